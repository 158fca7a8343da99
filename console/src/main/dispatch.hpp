#pragma once

#include <cstdint>
#include <ostream>
#include <type_traits>

#include "core/commands.hpp"
#include "core/context.hpp"
#include "util/error.hpp"

namespace cti::main {

// Runs the body of the parsed subcommand with the run-wide values of `ctx`, writes the
// dispatcher's confirmation line for the few bodies that print none themselves, and returns
// the body's result unchanged.
Result<void> dispatch(core::Context& ctx, core::Commands command);

// Passes `body` on; on success first writes `line(value)` (`line()` for a body without a
// value) and a line break to `out`.
template <class T, class Line> Result<void> confirm(Result<T> body, std::ostream& out, Line&& line) {
  if (!body) {
    return tl::unexpected(std::move(body).error());
  }
  if constexpr (std::is_void_v<T>) {
    out << line() << '\n';
  } else {
    out << line(*body) << '\n';
  }
  return {};
}

} // namespace cti::main
