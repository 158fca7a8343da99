#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/file.hpp"

namespace cti::csv {

// Appends `field` to `out`, in double quotes only when it holds a comma, a double quote, a
// carriage return or a line feed; inside quotes every double quote is doubled.
void append_field(std::string& out, std::string_view field);

// One record: the fields joined by commas, then a line feed.
std::string format_record(std::span<const std::string_view> fields);

// Writes CSV records to a file: UTF-8 as given, no byte-order mark, LF after every record,
// through an 8 KiB buffer. Whatever is buffered is written out also when the writer is
// dropped after a failure, so the file keeps the records written before it.
class Writer {
public:
  // Creates `path`, truncating an existing file.
  static Result<Writer> create(const std::filesystem::path& path);

  Writer(Writer&&) noexcept = default;
  Writer& operator=(Writer&&) = delete;
  Writer(const Writer&) = delete;
  ~Writer();

  Result<void> write_record(std::span<const std::string_view> fields);
  // A NULL field (std::nullopt) is written as an empty field.
  Result<void> write_record(std::span<const std::optional<std::string>> fields);
  // Writes out the buffer and closes the file.
  Result<void> finish();

private:
  explicit Writer(file::OutFile file) : file_(std::move(file)) {}
  Result<void> flush_if_full();
  Result<void> flush();

  file::OutFile file_;
  std::string buffer_;
  bool finished_ = false;
};

} // namespace cti::csv
