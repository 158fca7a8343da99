#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "util/error.hpp"
#include "util/handle.hpp"

namespace cti::file {

// The whole content of the file at `path`; a failure carries the operating system's error text.
Result<std::string> read_all(const std::filesystem::path& path);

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
