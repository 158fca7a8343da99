#include "main/entry.hpp"

#include <iostream>

#include "main/main_body.hpp"
#include "net/http_client.hpp"

namespace cti::main {

int run_cli_entry(int argc, char** argv) {
  net::global_init();
  auto runtime = core::Runtime::create();
  if (!runtime) {
    std::cerr << "Failed building the Runtime: " << runtime.error().message << '\n';
    return 101;
  }
  const Result<void> result = main_body(**runtime, argc, argv);
  runtime->reset();
  if (!result) {
    print_error_report(std::cerr, result.error());
    return 1;
  }
  return 0;
}

} // namespace cti::main
