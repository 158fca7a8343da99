/*
 * Splits queued input into frames, in arrival order.
 */
#include "main/input_queue.hpp"

#include <algorithm>

namespace cti::main {

std::vector<InputEvent> InputQueue::take_for_frame() {
  std::vector<InputEvent> taken;
  std::vector<int> changed; // the keys this frame already sees pressed or released
  while (!waiting_.empty()) {
    const InputEvent& next = waiting_.front();
    if (next.kind == InputEvent::Kind::key && (next.action == k_key_press || next.action == k_key_release)) {
      // A key already pressed or released this frame stops the take, and it and every later event
      // stay for the next frame; repeats and characters never stop it.
      if (std::find(changed.begin(), changed.end(), next.key) != changed.end()) {
        break;
      }
      changed.push_back(next.key);
    }
    taken.push_back(next);
    waiting_.pop_front();
  }
  return taken;
}

} // namespace cti::main
