#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace cti {

// What kind of failure an error is, where the caller acts on it: `storage` when the disk or the
// file refused a write (full, read-only, an I/O error), or a writer found the store reset under
// it, so that every later write would fail the same way; `missing` when the file worked on is not
// there, so that nothing read from it before holds any more.
enum class Fault { other, storage, missing };

// A failure: its own message plus the chain of causes beneath it, outermost first.
struct Error {
  std::string message;
  std::vector<std::string> causes;
  Fault fault = Fault::other; // kept by `wrap`, so context does not hide it
  // For a storage fault, the file that refused, where the failing layer knows it (a database
  // connection knows its file); kept by `wrap`. Not printed: `name_refused_file` names it.
  std::string file{};
};

template <class T> class Result;

namespace detail {
// The Result a chain step hands back, whether the step returns a Result or a plain expected.
// NOLINTBEGIN(readability-identifier-naming): `type`, as the standard library's traits say it
template <class R> struct ResultOf;
template <class U> struct ResultOf<Result<U>> { using type = Result<U>; };
template <class U> struct ResultOf<tl::expected<U, Error>> { using type = Result<U>; };
// NOLINTEND(readability-identifier-naming)
} // namespace detail

// A value of T (nothing for void) or the Error that kept it from being made. It is [[nodiscard]],
// and so is what `map`, `map_error` and `and_then` make of it: a call or a chain whose failure
// nobody reads does not compile in the Release build (cmake/ResultNodiscard.cmake proves it).
template <class T> class [[nodiscard]] Result : public tl::expected<T, Error> {
  using Plain = tl::expected<T, Error>;

public:
  using Plain::Plain;
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(Plain plain) : Plain(std::move(plain)) {}

  template <class F> auto map(F&& f) & { return lift(plain().map(std::forward<F>(f))); }
  template <class F> auto map(F&& f) const& { return lift(plain().map(std::forward<F>(f))); }
  template <class F> auto map(F&& f) && { return lift(std::move(plain()).map(std::forward<F>(f))); }

  template <class F> auto map_error(F&& f) & { return lift(plain().map_error(std::forward<F>(f))); }
  template <class F> auto map_error(F&& f) const& { return lift(plain().map_error(std::forward<F>(f))); }
  template <class F> auto map_error(F&& f) && { return lift(std::move(plain()).map_error(std::forward<F>(f))); }

  // `f` takes the value (nothing for void) and returns a Result or an expected of Error.
  template <class F> auto and_then(F&& f) & { return chain(*this, std::forward<F>(f)); }
  template <class F> auto and_then(F&& f) const& { return chain(*this, std::forward<F>(f)); }
  template <class F> auto and_then(F&& f) && { return chain(std::move(*this), std::forward<F>(f)); }

private:
  Plain& plain() & { return *this; }
  const Plain& plain() const& { return *this; }

  template <class U> static Result<U> lift(tl::expected<U, Error> plain) { return Result<U>(std::move(plain)); }

  template <class Self, class F> static decltype(auto) call(Self&& self, F&& f) {
    if constexpr (std::is_void_v<T>) {
      return std::invoke(std::forward<F>(f));
    } else {
      return std::invoke(std::forward<F>(f), *std::forward<Self>(self));
    }
  }

  template <class Self, class F> static auto chain(Self&& self, F&& f) {
    using Next = typename detail::ResultOf<std::decay_t<decltype(call(std::forward<Self>(self), f))>>::type;
    if (!self.has_value()) {
      return Next(tl::unexpect, std::forward<Self>(self).error());
    }
    return Next(call(std::forward<Self>(self), std::forward<F>(f)));
  }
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

// A callable for `map_error` that names the error's subject after its own message, as in
// "Query returned no rows: item_id=7", unless the message names it already; the causes and the
// fault stay.
inline auto naming(std::string subject) {
  return [subject = std::move(subject)](Error error) {
    if (error.message.find(subject) == std::string::npos) {
      error.message += ": " + subject;
    }
    return error;
  };
}

// `error` with the file of its storage fault named after its innermost message, as `naming`
// names a subject ("database or disk is full: /data/ti.db"), unless its message or a cause
// names that file already; any other error unchanged. For a final report, which then names
// the file that refused once, whatever context the roads to it added.
Error name_refused_file(Error error);

// The text of `error` on one line: its message and each cause, joined by ": ".
std::string with_causes(const Error& error);

// Writes "Error: ", the message and, when there are causes, a blank line, "Caused by:" and
// one line per cause (one cause indented four blanks, several numbered from 0), then a line feed.
void print_error_report(std::ostream& out, const Error& error);

} // namespace cti

#include "util/try.hpp"
