#include "update/update_model.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "gui/frame_model.hpp"
#include "gui/ti_app.hpp"
#include "update/update_check.hpp"
#include "util/strict_json.hpp"
#include "util/try.hpp"

namespace cti::update {

namespace {

constexpr std::string_view k_worker_gone = "Update check failed";

// A version piece as an unsigned 32-bit number; 0 for anything that is not one.
std::uint32_t piece_value(std::string_view piece) {
  if (piece.starts_with('+')) {
    piece.remove_prefix(1);
  }
  if (piece.empty()) {
    return 0;
  }
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') {
      return 0;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return 0;
    }
  }
  return static_cast<std::uint32_t>(value);
}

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

Result<gui::UpdateInfo> read_object(json::Reader& reader) {
  gui::UpdateInfo info;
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
  if (!has_version) {
    return tl::unexpected(reader.missing("version"));
  }
  if (!has_download_url) {
    return tl::unexpected(reader.missing("download_url"));
  }
  return info;
}

Result<gui::UpdateInfo> read_array(json::Reader& reader) {
  gui::UpdateInfo info;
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
void show_failure(gui::TiApp& app, std::string message) {
  app.update_message = std::move(message);
  app.show_update_available = false;
  app.show_up_to_date = false;
  app.show_update_failed = true;
}

} // namespace

bool version_is_newer(std::string_view received, std::string_view own) {
  std::vector<std::uint32_t> theirs = version_pieces(received);
  std::vector<std::uint32_t> ours = version_pieces(own);
  const std::size_t length = std::max(theirs.size(), ours.size());
  theirs.resize(length, 0);
  ours.resize(length, 0);
  return theirs > ours;
}

Result<gui::UpdateInfo> read_update_info(std::string_view body) {
  TRY_ASSIGN(json::Reader reader, json::Reader::parse(std::string(body)));
  // The parse has checked the syntax, so the first character that is not JSON white space
  // opens the document.
  const auto first = body.find_first_not_of(" \t\n\r");
  return first != std::string_view::npos && body[first] == '[' ? read_array(reader) : read_object(reader);
}

void start_update_check(gui::TiApp& app, const ThreadStarter& start) {
  if (app.update_checking) {
    return;
  }
  app.update_checking = true;
  app.show_update_available = false;
  app.show_up_to_date = false;
  app.show_update_failed = false;
  const bool started = gui::try_start_job(
      app.update_rx, [endpoint = release_endpoint(app.release_base_url)] { return fetch_update(endpoint); }, start);
  if (!started) {
    app.update_checking = false;
    show_failure(app, std::string(k_worker_gone));
  }
}

void poll_update_check(gui::TiApp& app, gui::Frame& frame) {
  auto polled = gui::take_outcome(app.update_rx, app.update_checking);
  if (!polled) {
    return;
  }
  if (std::holds_alternative<gui::Disconnected>(*polled)) {
    show_failure(app, std::string(k_worker_gone));
    return;
  }
  auto& outcome = std::get<gui::UpdateOutcome>(*polled);
  if (auto* failure = std::get_if<std::string>(&outcome)) {
    show_failure(app, std::move(*failure));
  } else {
    auto& info = std::get<gui::UpdateInfo>(outcome);
    const bool newer = version_is_newer(info.version, k_own_version);
    app.update_version = std::move(info.version);
    app.update_download_url = std::move(info.download_url);
    app.show_update_available = newer;
    app.show_up_to_date = !newer;
    app.show_update_failed = false;
  }
  frame.request_repaint();
}

void answer_update(gui::TiApp& app, UpdateAnswer answer, const UrlOpener& open) {
  if (answer == UpdateAnswer::none) {
    return;
  }
  if (answer == UpdateAnswer::yes) {
    // Nothing is shown when the browser cannot be started.
    (void)open(app.update_download_url.value_or(""));
  }
  app.show_update_available = false;
}

} // namespace cti::update
