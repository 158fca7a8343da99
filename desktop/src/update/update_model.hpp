#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/job_channel.hpp"
#include "util/error.hpp"

namespace cti::gui {
struct TiApp;
struct Frame;
} // namespace cti::gui

namespace cti::update {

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
Result<gui::UpdateInfo> read_update_info(std::string_view body);

using gui::ThreadStarter;

// Starts one check of `app.release_base_url` through `start` unless one is under way: closes
// the outcome windows and keeps the receiving end in `update_rx`. When no thread can be
// started, the failure window opens at once with "Update check failed".
void start_update_check(gui::TiApp& app, const ThreadStarter& start = gui::start_detached_thread);

// Takes the check's one message when it has arrived and opens the window for it: "Update
// Available" for a newer version, "No Updates" for any other document, "Update Check Failed"
// for a failure text or a worker gone without sending. Never waits.
void poll_update_check(gui::TiApp& app, gui::Frame& frame);

// What the user chose in the "Update Available" window.
enum class UpdateAnswer { none, yes, no };

// Opens an address in the browser.
using UrlOpener = std::function<Result<void>(std::string_view)>;

// "Yes" hands `update_download_url` to `open` (a failure is dropped) and closes the window;
// "No" closes it.
void answer_update(gui::TiApp& app, UpdateAnswer answer, const UrlOpener& open);

} // namespace cti::update
