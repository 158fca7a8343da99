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
// through an 8 KiB buffer. The file takes the place of an earlier one only when finish()
// succeeds (file::OutFile): a writer dropped after a failure leaves the earlier file as it was.
// A failure to write is "writing <path> failed" over the system's error text.
class Writer {
public:
  // Begins the file that will replace `path`; a failure carries the system's error text alone.
  static Result<Writer> create(const std::filesystem::path& path);

  Writer(Writer&&) noexcept = default;
  Writer& operator=(Writer&&) = delete;
  Writer(const Writer&) = delete;

  Result<void> write_record(std::span<const std::string_view> fields);
  // A NULL field (std::nullopt) is written as an empty field.
  Result<void> write_record(std::span<const std::optional<std::string>> fields);
  // Writes out the buffer and puts the file in the place of `path`.
  Result<void> finish();

private:
  Writer(file::OutFile file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}
  Result<void> flush_if_full();
  Result<void> flush();

  Error write_failed(Error error) const;

  file::OutFile file_;
  std::filesystem::path path_;
  std::string buffer_;
};

} // namespace cti::csv
