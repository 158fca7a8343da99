#include "main/entry.hpp"

#include <iostream>
#include <new>

#include "core/context.hpp"
#include "core/runtime.hpp"
#include "db/db.hpp"
#include "db/statistics.hpp"
#include "main/cli.hpp"
#include "main/dispatch.hpp"
#include "main/startup.hpp"
#include "text/terminal.hpp"

namespace cti::main {

namespace {

// Errors carry what servers and pages said (links, reply bodies), so they are printed
// terminal-safe.
Error terminal_safe(const Error& error) {
  Error safe{text::terminal_safe(error.message), {}};
  for (const std::string& cause : error.causes) {
    safe.causes.push_back(text::terminal_safe(cause));
  }
  return safe;
}

} // namespace

namespace {

// Parses the command line, runs the start-up sequence and dispatches the subcommand.
Result<void> main_body(core::Runtime& runtime, int argc, char** argv, const core::Waits& waits) {
  core::Cli cli = read_cli_args(argc, argv);
  TRY_ASSIGN(StartupState state, run_startup(cli, std::cerr));
  core::Context ctx{
      .out = std::cout,
      .err = std::cerr,
      .db_path = state.db_path_text,
      .db = &state.command,
      .http = &state.http,
      .feeds = std::move(state.feeds),
      .sources = std::move(state.sources),
      .concurrency = cli.concurrency,
      .runtime = &runtime,
      .env = std::move(state.env),
      .waits = waits,
  };
  const auto version_before = db::data_version(state.command);
  Result<void> result = dispatch(ctx, std::move(cli.command));
  // A command that changed the store, through this connection or the ingest tasks' own, leaves
  // the planner's statistics in step with it. They only guide the planner: a failure is no
  // failure of the command.
  const auto version_after = db::data_version(state.command);
  if (state.command.total_changes() > 0 || (version_before && version_after && *version_before != *version_after)) {
    (void)db::refresh_statistics(state.command);
  }
  return result;
}

} // namespace

int run_cli_entry(int argc, char** argv, const core::Waits& waits) {
  // A write waits for another program's, an import whole in one transaction, rather than failing
  // after the usual five seconds; the user hears why the command stands still.
  db::set_lock_wait_policy(db::LockWaitPolicy{
      .limit = waits.write_lock_limit,
      .notice_after = std::chrono::seconds(1),
      .notice = [] { std::cerr << "[db] waiting for another program's write to the database to end\n"
                               << std::flush; },
  });
  auto runtime = core::Runtime::create();
  if (!runtime) {
    // No command can run without the worker runtime. The status is none of success (0), a
    // failed command (1) and a usage error (2), so that the desktop program, which starts this
    // program and reads its status, tells an installation that cannot run apart from those.
    std::cerr << "Failed building the Runtime: " << runtime.error().message << '\n';
    return 101;
  }
  const Result<void> result = [&]() -> Result<void> {
    try {
      return main_body(**runtime, argc, argv, waits);
    } catch (const std::bad_alloc&) {
      // The transaction the command had open rolled back as the stack unwound, and what the
      // command held is free again for the report.
      return fail("out of memory");
    }
  }();
  runtime->reset();
  if (!result) {
    // Whichever road a write took to the disk that refused it, the report names the file.
    print_error_report(std::cerr, terminal_safe(name_refused_file(result.error())));
    return 1;
  }
  return 0;
}

} // namespace cti::main
