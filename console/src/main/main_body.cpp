/*
 * Parses the command line, runs the start-up, and builds the command context from the start-up
 * state before dispatching. The context points into `state`, a local that outlives dispatch. The
 * `first` connection is never lent to the context.
 */
#include "main/main_body.hpp"

#include <iostream>

#include "core/context.hpp"
#include "main/cli.hpp"
#include "main/dispatch.hpp"
#include "main/startup.hpp"

namespace cti::main {

Result<void> main_body(core::Runtime& runtime, int argc, char** argv) {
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
  };
  return dispatch(ctx, std::move(cli.command));
}

} // namespace cti::main
