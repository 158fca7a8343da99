/*
 * Runs the frame loop's checks over a list of job slots: polling each one, and asking whether any
 * job runs, has an outcome waiting, or has a note to show.
 */
#include "gui/job_slot.hpp"

#include <algorithm>

namespace cti::gui {

bool poll_jobs(JobSlots slots) {
  bool applied = false;
  for (AnyJobSlot* slot : slots) {
    // The poll comes before the ||, so every slot is polled even after another has already applied
    // an outcome.
    applied = slot->poll() || applied;
  }
  return applied;
}

bool any_running(JobSlots slots) {
  return std::any_of(slots.begin(), slots.end(), [](const AnyJobSlot* slot) { return slot->running(); });
}

bool any_waiting(JobSlots slots) {
  return std::any_of(slots.begin(), slots.end(), [](const AnyJobSlot* slot) { return slot->message_waiting(); });
}

std::vector<std::string> running_notes(JobSlots slots) {
  std::vector<std::string> notes;
  for (const AnyJobSlot* slot : slots) {
    if (slot->running() && !slot->note.empty()) {
      notes.push_back(slot->note);
    }
  }
  return notes;
}

} // namespace cti::gui
