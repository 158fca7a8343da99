#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/file.hpp"

// Text files named from outside: opened as file::InputFile::open does, taken as UTF-8 without a
// leading byte-order mark.
namespace cti::text {

// The error text of a file that is not well-formed UTF-8.
inline constexpr std::string_view k_invalid_utf8 = "stream did not contain valid UTF-8";

// The text of the file at `path`, at most file::k_max_text_file bytes, without a leading
// byte-order mark. Text that is not well-formed UTF-8 fails with k_invalid_utf8.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Reads a text file a line at a time, so that memory follows the longest line and not the file.
// Lines are the text between line feeds, a carriage return right before a line feed belonging
// to the break; a last line without a line feed counts. The first line loses a leading
// byte-order mark. A line longer than `max_line` bytes fails with an error naming the file and
// the line, and one that is not well-formed UTF-8 with k_invalid_utf8.
class LineReader {
public:
  static Result<LineReader> open(const std::filesystem::path& path, std::uint64_t max_bytes, std::size_t max_line);

  // The next line without its break, valid until the next call; none after the last.
  Result<std::optional<std::string_view>> next();

  // Fails, naming the file and the line, when `line` (the last one given) holds a NUL, which
  // would end the text early wherever a value taken from it is stored or shown.
  Result<void> refuse_nul(std::string_view line) const;

private:
  LineReader(file::InputFile file, std::size_t max_line) : file_(std::move(file)), max_line_(max_line) {}

  // Reads more of the file behind what is held; false at the end of the file.
  Result<bool> fill();
  Result<std::string_view> take(std::size_t end, std::size_t break_length);

  file::InputFile file_;
  std::size_t max_line_;
  std::string held_;         // bytes read and not yet handed out, from `start_` on
  std::size_t start_ = 0;    // where the next line starts in `held_`
  std::size_t searched_ = 0; // `held_` holds no line feed between `start_` and here
  std::uint64_t line_number_ = 0;
  bool at_end_ = false;
};

} // namespace cti::text
