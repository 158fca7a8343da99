#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "gui/job_slot.hpp"
#include "gui/theme.hpp"

namespace cti::gui {

// What the central panel shows.
enum class ViewTab { items, iocs, actors };

// A short confirmation shown centred until it is three seconds old.
struct Toast {
  std::string text;
  std::chrono::steady_clock::time_point set_at;
};

// Opens a folder for the user; its failures are not reported.
using FolderOpener = std::function<void(const std::filesystem::path&)>;

// What every part of the window shares, owned and touched by the UI thread only: the database,
// the theme, the tab shown with the tabs' message lines, the toast, and the slot of every job of
// the program. Job threads get copies of what they need and the sending end of a channel, never
// this record.
struct Shell {
  // Opens folders with open_path.
  Shell(std::filesystem::path path, std::optional<db::Db> connection, const ThemePalette& theme);

  std::filesystem::path db_path;
  // The UI thread's connection, with the main schema run on it; none when the file could not be
  // opened, and then start-up has failed and nothing reads the store.
  std::optional<db::Db> conn;
  ThemePalette palette;
  ViewTab tab = ViewTab::items;
  std::optional<Toast> toast;
  // The message line of each tab: the outcome of a job started on it, and on the Items tab the
  // search's failure and a failed read of the list, on the IOCs tab a failed read of theirs.
  std::optional<std::string> status_text; // Items
  std::optional<std::string> ioc_status;
  std::optional<std::string> actors_status;
  // Opens the folder a finished export wrote.
  FolderOpener open_folder;
  // Every job slot of the program, in the order a frame polls them; set where the features'
  // states are put together, which then stay where they are.
  std::vector<AnyJobSlot*> jobs;
};

// The message line of `tab` in `shell`.
std::optional<std::string>& tab_message(Shell& shell, ViewTab tab);

} // namespace cti::gui
