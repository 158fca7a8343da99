#include "main/main_body.hpp"

#include "main/cli.hpp"

namespace cti::app {

Result<void> main_body(core::Runtime&, int argc, char** argv) {
  core::Cli cli = read_cli_args(argc, argv);
  (void)cli;
  return fail("the start-up sequence is not available yet");
}

} // namespace cti::app
