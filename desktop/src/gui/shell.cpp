/*
 * Builds the UI thread's shared record and maps each view tab to the message line it writes.
 */
#include "gui/shell.hpp"

#include <utility>

#include "gui/links.hpp"

namespace cti::gui {

Shell::Shell(std::filesystem::path path, std::optional<db::Db> connection, const ThemePalette& theme)
    : db_path(std::move(path)), conn(std::move(connection)), palette(theme),
      open_folder([](const std::filesystem::path& folder) { (void)open_path(folder); }) {}

// Items has no field of its own; it, and any value outside the three listed, falls through to
// status_text.
std::optional<std::string>& tab_message(Shell& shell, ViewTab tab) {
  switch (tab) {
  case ViewTab::iocs:
    return shell.ioc_status;
  case ViewTab::actors:
    return shell.actors_status;
  case ViewTab::items:
    break;
  }
  return shell.status_text;
}

} // namespace cti::gui
