/*
 * Formats CSV fields and records, and writes records to a file through a string buffer. Each
 * write_record appends one record to the buffer and writes the buffer out once it reaches
 * k_buffer_size; finish writes what is left and only then commits the file, so it has to be the
 * last call. Any write or commit failure is wrapped with the file's path.
 */
#include "util/csv.hpp"

namespace cti::csv {

namespace {

// Buffer size at which flush_if_full writes the buffer out; a record may push the buffer past it.
constexpr std::size_t k_buffer_size = 8 * 1024;

} // namespace

void append_field(std::string& out, std::string_view field) {
  // A field with none of these characters is copied as it is; otherwise a"b becomes "a""b".
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') {
      out += '"';
    }
    out += c;
  }
  out += '"';
}

std::string format_record(std::span<const std::string_view> fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    append_field(out, fields[i]);
  }
  out += '\n';
  return out;
}

Result<Writer> Writer::create(const std::filesystem::path& path) {
  TRY_ASSIGN(auto file, file::OutFile::create(path));
  return Writer(std::move(file), path);
}

Error Writer::write_failed(Error error) const {
  return wrap("writing " + path_.string() + " failed", std::move(error));
}

Result<void> Writer::write_record(std::span<const std::string_view> fields) {
  buffer_ += format_record(fields);
  return flush_if_full();
}

Result<void> Writer::write_record(std::span<const std::optional<std::string>> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) {
      buffer_ += ',';
    }
    // A std::nullopt field is written exactly like an empty string.
    append_field(buffer_, fields[i] ? std::string_view(*fields[i]) : std::string_view());
  }
  buffer_ += '\n';
  return flush_if_full();
}

Result<void> Writer::finish() {
  TRY(flush());
  return file_.commit().map_error([this](Error error) { return write_failed(std::move(error)); });
}

Result<void> Writer::flush_if_full() {
  if (buffer_.size() < k_buffer_size) {
    return {};
  }
  return flush();
}

Result<void> Writer::flush() {
  if (buffer_.empty()) {
    return {};
  }
  auto written = file_.write(buffer_);
  // The buffer is cleared whether or not the write succeeded.
  buffer_.clear();
  return written.map_error([this](Error error) { return write_failed(std::move(error)); });
}

} // namespace cti::csv
