#include "main/gui_main.hpp"

#include "db/schema.hpp"
#include "env/env.hpp"
#include "gui/console_job.hpp"
#include "gui/settings.hpp"
#include "keystore/secrets.hpp"
#include "paths/paths.hpp"

namespace fs = std::filesystem;

namespace cti::main {

namespace {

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

std::unique_ptr<TiApp> start_app() {
  keystore::sync_env_api_keys(keystore::read_env_keys());
  const fs::path given_path = gui_db_path();
  auto opened = db::Db::open(given_path.native()).map_error(context("open " + paths::path_text(given_path)));
  if (!opened) {
    // No other file stands in for it: the window shows why, and no store is read or written.
    auto app = std::make_unique<TiApp>(given_path, std::nullopt, gui::legacy_dark());
    app->start_failure = std::move(opened.error());
    return app;
  }
  db::Db conn = std::move(*opened);
  // The children and the jobs' own checks work on the file opened here, whatever their folder.
  const fs::path db_path = gui::pin_job_database(given_path);
  // The schema is the first read of the file: a file that is no database, or one locked past the
  // wait, is reported in the window, as a failed read of the lists is.
  auto schema = db::init_schema(conn).map_error(naming(paths::path_text(db_path)));
  const gui::ThemePalette& palette = schema ? gui::stored_theme(conn) : gui::legacy_dark();
  auto app = std::make_unique<TiApp>(db_path, std::move(conn), palette);
  if (!schema) {
    app->start_failure = std::move(schema.error());
  }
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
  const std::unique_ptr<TiApp> app = start_app();
  app->update.release_base_url = release_base_url;
  const auto ran = run_window(options, *app);
  if (const auto& failure = app->start_failure) {
    print_error_report(err, *failure);
  }
  if (!ran) {
    err << "GUI runner failed: " << one_line(ran.error()) << '\n';
  }
  return app->start_failure ? 1 : 0;
}

} // namespace cti::main
