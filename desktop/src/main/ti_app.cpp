/*
 * Builds the application record: the shell takes the path, connection and theme, then every
 * feature's job slots go into the shell's single list, with the first screen's read first.
 */
#include "main/ti_app.hpp"

#include <array>
#include <utility>

namespace cti::main {

namespace {

// Appends each list in argument order through a fold over the comma operator.
template <class... Lists> std::vector<gui::AnyJobSlot*> joined(const Lists&... lists) {
  std::vector<gui::AnyJobSlot*> all;
  (all.insert(all.end(), lists.begin(), lists.end()), ...);
  return all;
}

} // namespace

TiApp::TiApp(std::filesystem::path path, std::optional<db::Db> connection, const gui::ThemePalette& theme)
    : shell(std::move(path), std::move(connection), theme) {
  shell.jobs = joined(std::array<gui::AnyJobSlot*, 1>{&first_screen}, update.jobs(), lists.jobs(), search.jobs(),
                      ingest.jobs(), rule_export.jobs(), weekly.jobs(), stats.jobs(), techniques.jobs(), summary.jobs(),
                      actors.jobs(), flow.jobs());
}

panel::Panel TiApp::central_panel() { return {shell, lists, search, actors, summary, techniques, flow}; }

} // namespace cti::main
