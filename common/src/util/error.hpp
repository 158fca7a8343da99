#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace cti {

// What kind of failure an error is, where the caller acts on it: `storage` when the disk or the
// file refused a write (full, read-only, an I/O error), or a writer found the store reset under
// it, so that every later write would fail the same way.
enum class Fault { other, storage };

// A failure: its own message plus the chain of causes beneath it, outermost first.
struct Error {
  std::string message;
  std::vector<std::string> causes;
  Fault fault = Fault::other; // kept by `wrap`, so context does not hide it
};

// A value of T (nothing for void) or the Error that kept it from being made. It is marked
// [[nodiscard]] so that a call whose failure nobody reads does not compile in the Release build.
template <class T> class [[nodiscard]] Result : public tl::expected<T, Error> {
public:
  using tl::expected<T, Error>::expected;
  // What map, map_error and and_then hand back is the plain expected.
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(tl::expected<T, Error> plain) : tl::expected<T, Error>(std::move(plain)) {}
};

// An unexpected value carrying a new error with `message` and no causes.
inline tl::unexpected<Error> fail(std::string message) { return tl::unexpected<Error>(Error{std::move(message), {}}); }

// Wraps `inner` under the outer `message`: the inner message becomes the first cause, and its
// fault stays the error's.
Error wrap(std::string message, Error inner);

// A callable for `map_error` that wraps the error under `message`.
inline auto context(std::string message) {
  return [message = std::move(message)](Error inner) { return wrap(message, std::move(inner)); };
}

// Writes "Error: ", the message and, when there are causes, a blank line, "Caused by:" and
// one line per cause (one cause indented four blanks, several numbered from 0), then a line feed.
void print_error_report(std::ostream& out, const Error& error);

} // namespace cti

// Result is an expected in every use the library makes of one: a function given to and_then may
// return it.
template <class T> struct tl::detail::is_expected_impl<cti::Result<T>> : std::true_type {};

#include "util/try.hpp"
