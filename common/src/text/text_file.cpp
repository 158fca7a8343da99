/*
 * Reads text files as UTF-8. read_text_file loads a whole file, checks it and drops a leading
 * byte-order mark, while LineReader hands out one line per next call. next looks for a line feed
 * in the held bytes, checks an unbroken run against the limit, and calls fill for another chunk
 * when it finds none. take cuts the line, numbers it, checks its size and encoding, and moves
 * start_ past the break. fill first drops the bytes already handed out, so a line from next lasts
 * only until the following call.
 */
#include "text/text_file.hpp"

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace cti::text {

namespace {

constexpr std::size_t k_chunk = 64 * 1024;

std::string too_long(const file::InputFile& file, std::uint64_t line_number, std::size_t max_line) {
  return fmt::format("line {} of {} is longer than {} bytes", line_number, file.path().native(), max_line);
}

} // namespace

Result<std::string> read_text_file(const std::filesystem::path& path) {
  TRY_ASSIGN(std::string content, file::read_input(path, file::k_max_text_file));
  if (!is_valid_utf8(content)) {
    return fail(std::string(k_invalid_utf8));
  }
  // without_bom returns a suffix, so the size difference is the mark's length, or zero when there
  // is none.
  if (const std::size_t bom = content.size() - without_bom(content).size(); bom > 0) {
    content.erase(0, bom);
  }
  return content;
}

Result<LineReader> LineReader::open(const std::filesystem::path& path, std::uint64_t max_bytes, std::size_t max_line) {
  TRY_ASSIGN(file::InputFile file, file::InputFile::open(path, max_bytes));
  return LineReader(std::move(file), max_line);
}

Result<std::optional<std::string_view>> LineReader::next() {
  while (true) {
    if (const std::size_t feed = held_.find('\n', searched_); feed != std::string::npos) {
      // `feed > start_` keeps the check within the current line, so a line that is only "\n" has
      // no carriage return.
      const bool crlf = feed > start_ && held_[feed - 1] == '\r';
      TRY_ASSIGN(const std::string_view line, take(crlf ? feed - 1 : feed, crlf ? 2 : 1));
      return std::optional<std::string_view>(line);
    }
    searched_ = held_.size();
    // A carriage return may yet turn out to belong to the break, and a byte-order mark before
    // the first line is none of it.
    if (held_.size() - start_ > max_line_ + (line_number_ == 0 ? 4 : 1)) {
      return fail(too_long(file_, line_number_ + 1, max_line_));
    }
    TRY_ASSIGN(const bool more, fill());
    if (!more) {
      if (start_ == held_.size()) {
        return std::optional<std::string_view>();
      }
      // End of file with bytes left: they form a last line with no break.
      TRY_ASSIGN(const std::string_view line, take(held_.size(), 0));
      return std::optional<std::string_view>(line);
    }
  }
}

Result<void> LineReader::refuse_nul(std::string_view line) const {
  if (line.find('\0') == std::string_view::npos) {
    return {};
  }
  return fail(fmt::format("line {} of {}: NUL character is not allowed", line_number_, file_.path().native()));
}

Result<bool> LineReader::fill() {
  if (at_end_) {
    return false;
  }
  // What was handed out goes, so that the held bytes stay within a line and a read.
  held_.erase(0, start_);
  searched_ -= start_;
  start_ = 0;
  const std::size_t old_size = held_.size();
  held_.resize(old_size + k_chunk);
  auto n = file_.read(held_.data() + old_size, k_chunk);
  // Shrinks to what was actually read, on error as well, so held_ never holds unread garbage.
  held_.resize(old_size + (n ? *n : 0));
  if (!n) {
    return tl::unexpected(std::move(n).error());
  }
  // A zero-byte read marks the end, and later calls return false without reading.
  at_end_ = *n == 0;
  return !at_end_;
}

Result<std::string_view> LineReader::take(std::size_t end, std::size_t break_length) {
  std::string_view line(held_.data() + start_, end - start_);
  ++line_number_;
  if (line_number_ == 1) {
    // The mark is dropped before the size check, so it never counts toward max_line_.
    line = without_bom(line);
  }
  if (line.size() > max_line_) {
    return fail(too_long(file_, line_number_, max_line_));
  }
  if (!is_valid_utf8(line)) {
    return fail(std::string(k_invalid_utf8));
  }
  start_ = end + break_length;
  // The next search starts at the new line, since nothing past the old feed has been searched yet.
  searched_ = start_;
  return line;
}

} // namespace cti::text
