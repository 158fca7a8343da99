/*
 * Turns the release document into an UpdateInfo, compares its version with the program's own, and
 * drives the three outcome windows through the flags of UpdateState. start_update_check runs
 * fetch_update on a job thread, and the callback given to the job slot passes the outcome to
 * show_update_outcome, which sets exactly one of show_available, show_up_to_date and show_failed.
 * answer_update later clears show_available once the user has chosen. A failure text, a worker
 * gone without sending and a thread that cannot be started all end in show_failure.
 */
#include "update/update_model.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "util/strict_json.hpp"
#include "util/try.hpp"

namespace cti::update {

namespace {

// One text serves both a thread that cannot be started and a worker that disconnects without
// sending, so the user sees the same message for either.
constexpr std::string_view k_worker_gone = "Update check failed";

// A version piece as an unsigned 32-bit number; 0 for anything that is not one.
std::uint32_t piece_value(std::string_view piece) {
  // Only one leading "+" is dropped, so "+3" reads as 3, while "++3" fails the digit test below
  // and counts as 0.
  if (piece.starts_with('+')) {
    piece.remove_prefix(1);
  }
  // An empty piece counts as 0, as from "1..2", a trailing dot or a lone "+".
  if (piece.empty()) {
    return 0;
  }
  // The 64-bit sum is tested after every digit, so before the test it is at most 10 * (2^32 - 1) +
  // 9 and cannot wrap.
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') {
      return 0;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // A piece above 4294967295 counts as 0, not as its low bits: "4294967296" gives 0.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return 0;
    }
  }
  return static_cast<std::uint32_t>(value);
}

// The result always has at least one piece: "" gives {0}, and "1.2." gives {1, 2, 0}.
std::vector<std::uint32_t> version_pieces(std::string_view text) {
  std::vector<std::uint32_t> pieces;
  for (;;) {
    const auto dot = text.find('.');
    pieces.push_back(piece_value(text.substr(0, dot)));
    if (dot == std::string_view::npos) {
      return pieces;
    }
    text.remove_prefix(dot + 1);
  }
}

Result<UpdateInfo> read_object(json::Reader& reader) {
  UpdateInfo info;
  // The flags mark presence because an empty string is an accepted value and so cannot stand for a
  // missing member.
  bool has_version = false;
  bool has_download_url = false;
  TRY(reader.object([&](std::string_view key) -> Result<bool> {
    if (key == "version") {
      TRY_ASSIGN(info.version, reader.string());
      has_version = true;
    } else if (key == "download_url") {
      TRY_ASSIGN(info.download_url, reader.string());
      has_download_url = true;
    } else if (key == "changelog_url") {
      TRY_ASSIGN(info.changelog_url, reader.opt_string());
    } else if (key == "notes") {
      TRY_ASSIGN(info.notes, reader.opt_string());
    } else {
      return false;
    }
    return true;
  }));
  // Presence is checked only after the whole object is read; when both members are absent, the
  // error names version.
  if (!has_version) {
    return tl::unexpected(reader.missing("version"));
  }
  if (!has_download_url) {
    return tl::unexpected(reader.missing("download_url"));
  }
  return info;
}

// count goes up before each element is read, so a fifth element reaches the default case and fails
// at once, while a short array fails afterwards: two elements give "invalid length 2, expected 4
// elements".
Result<UpdateInfo> read_array(json::Reader& reader) {
  UpdateInfo info;
  int count = 0;
  TRY(reader.array([&]() -> Result<void> {
    switch (count++) {
    case 0: {
      TRY_ASSIGN(info.version, reader.string());
      return {};
    }
    case 1: {
      TRY_ASSIGN(info.download_url, reader.string());
      return {};
    }
    case 2: {
      TRY_ASSIGN(info.changelog_url, reader.opt_string());
      return {};
    }
    case 3: {
      TRY_ASSIGN(info.notes, reader.opt_string());
      return {};
    }
    default:
      return fail("invalid length, expected 4 elements");
    }
  }));
  if (count != 4) {
    return fail("invalid length " + std::to_string(count) + ", expected 4 elements");
  }
  return info;
}

// The failure window with `message`; the other two close.
void show_failure(UpdateState& update, std::string message) {
  update.message = std::move(message);
  update.show_available = false;
  update.show_up_to_date = false;
  update.show_failed = true;
}

} // namespace

// Padding makes "1.4" equal to "1.4.0", so neither is newer. Vector > compares pair by pair:
// {1,10,0} > {1,9,5} is decided by 10 > 9. "1.5-beta" compares as {1,0}, because "5-beta" is no
// number.
bool version_is_newer(std::string_view received, std::string_view own) {
  std::vector<std::uint32_t> theirs = version_pieces(received);
  std::vector<std::uint32_t> ours = version_pieces(own);
  const std::size_t length = std::max(theirs.size(), ours.size());
  theirs.resize(length, 0);
  ours.resize(length, 0);
  return theirs > ours;
}

Result<UpdateInfo> read_update_info(std::string_view body) {
  TRY_ASSIGN(json::Reader reader, json::Reader::parse(std::string(body)));
  // The parse has checked the syntax, so the first character that is not JSON white space
  // opens the document.
  const auto first = body.find_first_not_of(" \t\n\r");
  // Any document whose first character is not "[" goes to read_object.
  return first != std::string_view::npos && body[first] == '[' ? read_array(reader) : read_object(reader);
}

void start_update_check(UpdateState& update, const ThreadStarter& start) {
  // While a check runs, the call changes nothing, so windows already open stay open.
  if (update.job.running()) {
    return;
  }
  update.show_available = false;
  update.show_up_to_date = false;
  update.show_failed = false;
  // The endpoint is built on the calling thread and captured by value, so the worker never reads
  // update. The completion callback holds update by reference, so update must outlive the job.
  const bool started = update.job.try_start(
      [endpoint = release_endpoint(update.release_base_url)] { return fetch_update(endpoint); },
      [&update](gui::Polled<UpdateOutcome> outcome) { show_update_outcome(update, std::move(outcome)); }, start);
  if (!started) {
    show_failure(update, std::string(k_worker_gone));
  }
}

void show_update_outcome(UpdateState& update, gui::Polled<UpdateOutcome> outcome) {
  // Disconnected means the worker ended without sending an outcome.
  if (std::holds_alternative<gui::Disconnected>(outcome)) {
    show_failure(update, std::string(k_worker_gone));
    return;
  }
  auto& received = std::get<UpdateOutcome>(outcome);
  if (auto* failure = std::get_if<std::string>(&received)) {
    show_failure(update, std::move(*failure));
    return;
  }
  auto& info = std::get<UpdateInfo>(received);
  // The comparison reads info.version before it is moved into update; the moves below must stay
  // after it.
  const bool newer = version_is_newer(info.version, k_own_version);
  update.version = std::move(info.version);
  update.download_url = std::move(info.download_url);
  update.show_available = newer;
  update.show_up_to_date = !newer;
  update.show_failed = false;
}

void answer_update(UpdateState& update, UpdateAnswer answer, const UrlOpener& open) {
  // none is a frame without a press: the window stays open.
  if (answer == UpdateAnswer::none) {
    return;
  }
  // Without a stored address an empty string is opened. Both "Yes" and "No" reach the line that
  // closes the window.
  if (answer == UpdateAnswer::yes) {
    // Nothing is shown when the browser cannot be started.
    (void)open(update.download_url.value_or(""));
  }
  update.show_available = false;
}

} // namespace cti::update
