#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/job_slot.hpp"
#include "update/update_check.hpp"
#include "util/error.hpp"

namespace cti::update {

// The update check: the release host asked, the check in flight and what its outcome windows
// show.
struct UpdateState {
  std::string release_base_url; // the release host this build asks, fixed at build time
  gui::JobSlot<UpdateOutcome> job;
  std::optional<std::string> message; // the failure window's text
  std::optional<std::string> version;
  std::optional<std::string> download_url;
  bool show_available = false;
  bool show_up_to_date = false;
  bool show_failed = false;

  std::array<gui::AnyJobSlot*, 1> jobs() { return {&job}; }
};

// The version this program compares and shows.
inline constexpr std::string_view k_own_version = CTI_VERSION;

// True when `received` is newer than `own`: both split at every "."; each piece an unsigned
// 32-bit decimal with one optional leading "+", anything else 0; the shorter list padded with
// zeros; the first unequal pair decides.
bool version_is_newer(std::string_view received, std::string_view own);

// The release document: an object with `version` and `download_url` (strings) and optional
// `changelog_url` and `notes` (string or null), members in any order, unknown ones skipped; or
// an array of exactly those four values in that order. A repeated member, a missing or wrongly
// typed value, a byte-order mark or anything but white space after the document is an error.
Result<UpdateInfo> read_update_info(std::string_view body);

using gui::ThreadStarter;

// Starts one check of `release_base_url` through `start` unless one is under way, and closes the
// outcome windows. When no thread can be started, the failure window opens at once with "Update
// check failed". Its outcome is applied by show_update_outcome.
void start_update_check(UpdateState& update, const ThreadStarter& start = gui::start_detached_thread);

// The check's outcome opens the window for it: "Update Available" for a newer version, "No
// Updates" for any other document, "Update Check Failed" for a failure text or a worker gone
// without sending.
void show_update_outcome(UpdateState& update, gui::Polled<UpdateOutcome> outcome);

// What the user chose in the "Update Available" window.
enum class UpdateAnswer { none, yes, no };

// Opens an address in the browser.
using UrlOpener = std::function<Result<void>(std::string_view)>;

// "Yes" hands `download_url` to `open` (a failure is dropped) and closes the window; "No"
// closes it.
void answer_update(UpdateState& update, UpdateAnswer answer, const UrlOpener& open);

} // namespace cti::update
