#pragma once

// Compiles YARA rules with libyara, as the scanners that take the stored rules do. Only the
// test programs link libyara: include this header from their tests alone.

#include <string>

#include <yara.h>

#include "util/handle.hpp"

namespace cti::test {

// The errors libyara reports compiling `rules` on their own, one line each; empty when they
// compile.
inline std::string yara_compile_errors(const std::string& rules) {
  static const bool started = yr_initialize() == ERROR_SUCCESS;
  if (!started) {
    return "libyara did not start\n";
  }
  YR_COMPILER* created = nullptr;
  if (yr_compiler_create(&created) != ERROR_SUCCESS) {
    return "libyara made no compiler\n";
  }
  const Handle<YR_COMPILER, yr_compiler_destroy> compiler(created);
  std::string errors;
  yr_compiler_set_callback(
      compiler.get(),
      [](int level, const char*, int line, const YR_RULE*, const char* message, void* out) {
        if (level == YARA_ERROR_LEVEL_ERROR) {
          *static_cast<std::string*>(out) += "line " + std::to_string(line) + ": " + message + "\n";
        }
      },
      &errors);
  if (yr_compiler_add_string(compiler.get(), rules.c_str(), nullptr) != 0 && errors.empty()) {
    errors = "libyara refused the rules\n";
  }
  return errors;
}

} // namespace cti::test
