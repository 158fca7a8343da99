#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

#include "text/terminal.hpp"
#include "text/unicode.hpp"

namespace cti::ingest {

// The two output streams of a run, shared by its tasks: each call writes one whole line, so
// lines of tasks running at the same time never interleave. Lines carry text from outside
// (titles, links, server replies), so they are written terminal-safe.
class Lines {
public:
  Lines(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  // Writes `line` and a line break to standard output.
  void out(std::string_view line) { write(out_, line); }
  // Writes `line` and a line break to standard error.
  void err(std::string_view line) { write(err_, line); }
  // Writes each line of `report` to standard error, as `err` does.
  void err_each(std::string_view report) {
    for (const std::string_view line : text::lines(report)) {
      err(line);
    }
  }

private:
  void write(std::ostream& stream, std::string_view line) {
    std::lock_guard lock(mutex_);
    stream << text::terminal_safe(line) << '\n';
    stream.flush();
  }

  std::mutex mutex_;
  std::ostream& out_;
  std::ostream& err_;
};

} // namespace cti::ingest
