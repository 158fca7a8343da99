#include "main/first_screen.hpp"

#include "gui/database.hpp"
#include "main/ti_app.hpp"
#include "paths/paths.hpp"
#include "ref_intel_ui/actor_model.hpp"

namespace cti::main {

namespace {

// The first screen holds this many items and IOCs; later IOC reloads use `ioc_limit`.
constexpr std::int64_t k_first_rows = 50;

void show_first_screen(TiApp& app, gui::Polled<Result<FirstScreen>> outcome) {
  auto* read = std::get_if<Result<FirstScreen>>(&outcome);
  if (read == nullptr) {
    app.start_failure = Error{"First read worker disconnected", {}};
    return;
  }
  if (!*read) {
    app.start_failure = naming(paths::path_text(app.shell.db_path))(std::move(read->error()));
    return;
  }
  app.lists.item_rows = std::move((*read)->item_rows);
  app.lists.ioc_rows = std::move((*read)->ioc_rows);
  app.actors.rows = std::move((*read)->actor_rows);
  // The count of all items takes a while on a large store: the rows show first.
  panel::reload_items(app.lists, app.shell);
}

} // namespace

Result<FirstScreen> read_first_screen(db::Db& db) {
  FirstScreen first;
  TRY_ASSIGN(first.item_rows, panel::query_report_list(db, k_first_rows));
  TRY_ASSIGN(first.ioc_rows, panel::query_recent_iocs(db, k_first_rows));
  first.actor_rows = ref_intel_ui::query_actor_list(db).value_or(std::vector<ref_intel_ui::ActorRow>{});
  return first;
}

void start_first_screen(TiApp& app) {
  app.first_screen.start(
      [path = app.shell.db_path]() -> Result<FirstScreen> {
        TRY_ASSIGN(auto db, gui::open_database(path));
        return read_first_screen(db);
      },
      [&app](gui::Polled<Result<FirstScreen>> outcome) { show_first_screen(app, std::move(outcome)); });
}

} // namespace cti::main
