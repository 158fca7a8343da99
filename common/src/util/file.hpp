#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "util/error.hpp"
#include "util/handle.hpp"

namespace cti::file {

inline constexpr std::uint64_t k_mib = 1024 * 1024;

// The stated limits of files named from outside: a text read whole (settings, rule files,
// reference packs), a data file read as a stream (STIX bundles, IOC lists) and a line of a file
// read a line at a time.
inline constexpr std::uint64_t k_max_text_file = 16 * k_mib;
inline constexpr std::uint64_t k_max_data_file = 1024 * k_mib;
inline constexpr std::size_t k_max_line = k_mib;

// A file named from outside (a command's argument, a setting), opened for reading: a regular file
// of at most `max_bytes`, or a pipe that has a writer. Folders, devices, sockets, a pipe nobody
// writes to and a larger file are refused with an error that names the file, and so is a pipe or
// a growing file that goes on past `max_bytes`; the operating system's own failures carry its
// error text alone.
class InputFile {
public:
  static Result<InputFile> open(const std::filesystem::path& path, std::uint64_t max_bytes);

  // Reads up to `size` bytes into `buffer`; 0 at the end of the file.
  Result<std::size_t> read(char* buffer, std::size_t size);
  // The rest of the file.
  Result<std::string> read_rest();

  const std::filesystem::path& path() const { return path_; }

private:
  InputFile(Fd fd, std::filesystem::path path, std::uint64_t max_bytes)
      : fd_(std::move(fd)), path_(std::move(path)), max_bytes_(max_bytes) {}

  Fd fd_;
  std::filesystem::path path_;
  std::uint64_t max_bytes_;
  std::uint64_t bytes_read_ = 0;
  std::optional<char> first_; // the byte a pipe gave when its writer was looked for
};

// The whole content of the file at `path`, opened as InputFile::open does.
Result<std::string> read_input(const std::filesystem::path& path, std::uint64_t max_bytes);

// Replaces `path` with `content` through a temporary file in the same folder that is renamed
// over it, so a reader sees the old or the new content, never a mix; the file gets `mode`.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content, mode_t mode);

// A file opened for writing, created or truncated. Writes go straight to the descriptor.
class OutFile {
public:
  // Creates `path` (mode 0666 before the umask), truncating an existing file.
  static Result<OutFile> create(const std::filesystem::path& path);

  // Writes all of `data`, retrying short writes.
  Result<void> write(std::string_view data);
  // Closes the file, reporting a failed close (a late write error on some file systems).
  Result<void> close();

private:
  explicit OutFile(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

} // namespace cti::file
