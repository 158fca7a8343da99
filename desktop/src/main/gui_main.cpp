#include "main/gui_main.hpp"

#include "db/schema.hpp"
#include "env/env.hpp"
#include "gui/console_job.hpp"
#include "gui/settings.hpp"
#include "keystore/secrets.hpp"
#include "paths/paths.hpp"
#include "ref_intel_ui/actor_model.hpp"

namespace fs = std::filesystem;

namespace cti::main {

namespace {

// The first screen holds this many items and IOCs; later IOC reloads use `ioc_limit`.
constexpr std::int64_t k_first_rows = 50;

// The error with its causes on one line, for the runner's failure report.
std::string one_line(const Error& error) {
  std::string line = error.message;
  for (const auto& cause : error.causes) {
    line += ": " + cause;
  }
  for (char& c : line) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return line;
}

} // namespace

fs::path gui_db_path() {
  if (const auto value = env::non_empty("CORVANE_TI_DB")) {
    return fs::path(*value);
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return (ec ? fs::path(".") : cwd) / "ti.db";
}

Result<std::unique_ptr<TiApp>> start_app() {
  keystore::sync_env_api_keys(keystore::read_env_keys());
  const fs::path given_path = gui_db_path();
  TRY_ASSIGN(db::Db conn, db::Db::open(given_path.native()).map_error(context("open " + paths::path_text(given_path))));
  // The children and the jobs' own checks work on the file opened here, whatever their folder.
  const fs::path db_path = gui::pin_job_database(given_path);
  TRY(db::init_schema(conn));
  TRY_ASSIGN(auto item_rows, panel::query_report_list(conn, k_first_rows));
  TRY_ASSIGN(auto ioc_rows, panel::query_recent_iocs(conn, k_first_rows));
  // A file the console program never opened has no reference tables: no actors, no message.
  auto actor_rows = ref_intel_ui::query_actor_list(conn).value_or(std::vector<ref_intel_ui::ActorRow>{});
  const gui::ThemePalette& palette = gui::stored_theme(conn);

  auto app = std::make_unique<TiApp>(db_path, std::move(conn), palette);
  app->lists.item_rows = std::move(item_rows);
  app->lists.ioc_rows = std::move(ioc_rows);
  app->actors.rows = std::move(actor_rows);
  return app;
}

int run_gui_main(const WindowRunner& run_window, std::ostream& err, std::string_view release_base_url) {
  WindowOptions options;
  auto icon = load_window_icon();
  if (!icon) {
    print_error_report(err, icon.error());
    return 1;
  }
  options.icon = std::move(*icon);
  auto app = start_app();
  if (!app) {
    print_error_report(err, app.error());
    return 1;
  }
  (*app)->update.release_base_url = release_base_url;
  if (auto ran = run_window(options, **app); !ran) {
    err << "GUI runner failed: " << one_line(ran.error()) << '\n';
  }
  return 0;
}

} // namespace cti::main
