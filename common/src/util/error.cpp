/*
 * Builds and prints chains of error messages. wrap puts a new message above an inner error and
 * moves the inner message to the front of its causes, keeping its fault and file. with_causes
 * joins the chain on one line with ": ". print_error_report writes it as a multi-line report,
 * numbering the causes when there is more than one. name_refused_file appends the file name to the
 * innermost message of a storage fault, unless some message already contains it.
 */
#include "util/error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace cti {

Error wrap(std::string message, Error inner) {
  Error outer{std::move(message), {}, inner.fault, std::move(inner.file)};
  outer.causes.reserve(inner.causes.size() + 1);
  // An inner error with message "read" and causes ["denied"], wrapped as "load", gives message
  // "load" with causes ["read", "denied"].
  outer.causes.push_back(std::move(inner.message));
  for (auto& cause : inner.causes) {
    outer.causes.push_back(std::move(cause));
  }
  return outer;
}

Error name_refused_file(Error error) {
  if (error.fault != Fault::storage || error.file.empty()) {
    return error;
  }
  const auto names_file = [&error](const std::string& text) { return text.find(error.file) != std::string::npos; };
  if (names_file(error.message) || std::ranges::any_of(error.causes, names_file)) {
    return error;
  }
  // The innermost message is the last cause, or the message itself when there are no causes.
  std::string& innermost = error.causes.empty() ? error.message : error.causes.back();
  innermost += ": " + error.file;
  return error;
}

std::string with_causes(const Error& error) {
  std::string line = error.message;
  for (const std::string& cause : error.causes) {
    line += ": " + cause;
  }
  return line;
}

namespace {

// Writes `text`, putting `indent` before every line after the first.
void write_indented(std::ostream& out, std::string_view text, std::string_view indent) {
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const auto end = text.find('\n', start);
    if (!first) {
      // Each line of a multi-line cause after the first starts with `indent`, so it lines up under
      // the first.
      out << '\n' << indent;
    }
    out << text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    first = false;
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
}

} // namespace

void print_error_report(std::ostream& out, const Error& error) {
  out << "Error: " << error.message;
  if (!error.causes.empty()) {
    out << "\n\nCaused by:";
    if (error.causes.size() == 1) {
      out << "\n    ";
      write_indented(out, error.causes.front(), "    ");
    } else {
      for (std::size_t i = 0; i < error.causes.size(); ++i) {
        // Five columns, right-aligned, plus ": " give seven characters, the width of the indent
        // passed for the following lines.
        out << '\n' << fmt::format("{:>5}: ", i);
        write_indented(out, error.causes[i], "       ");
      }
    }
  }
  out << '\n';
}

} // namespace cti
