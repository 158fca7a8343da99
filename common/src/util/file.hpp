#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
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

namespace detail {
// Removes the file it names when dropped.
struct RemoveFile {
  void operator()(std::filesystem::path* path) const noexcept;
};
} // namespace detail

// How a failure of the system is told: its message alone ("No space left on device"), or with
// the number after it ("No space left on device (os error 28)").
enum class OsErrorText { plain, with_code };

// A file written whole under a temporary name beside `path` and put in its place by commit(),
// so that `path` holds the earlier file or the complete new one, never a part of it: a write the
// disk refuses leaves the earlier file as it was. Dropped without commit(), the temporary file is
// removed; one that a killed process left is removed by the next write of the same `path`. A
// `path` that exists and is not a regular file (a device, a pipe) is written in place.
// Failures carry the system's error text as `text` says; a full disk and the like are of the
// fault `Fault::storage`. The caller names the file.
class OutFile {
public:
  // For `path`, to get the permissions of the file it replaces (else 0666 less the umask), or
  // `mode` when given.
  static Result<OutFile> create(const std::filesystem::path& path, std::optional<mode_t> mode = std::nullopt,
                                OsErrorText text = OsErrorText::plain);

  // Writes all of `data`, retrying short writes.
  Result<void> write(std::string_view data);
  // Makes the file durable and puts it in the place of `path`.
  Result<void> commit();

private:
  using TempName = std::unique_ptr<std::filesystem::path, detail::RemoveFile>;
  OutFile(Fd fd, std::filesystem::path target, TempName temp, OsErrorText text)
      : fd_(std::move(fd)), target_(std::move(target)), temp_(std::move(temp)), text_(text) {}

  Fd fd_;
  std::filesystem::path target_; // the file replaced: `path`, or the file a symbolic link names
  TempName temp_;                // the temporary file until it is renamed; none when writing in place
  OsErrorText text_;
};

// Replaces `path` with `content` as OutFile does.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                               std::optional<mode_t> mode = std::nullopt, OsErrorText text = OsErrorText::plain);

} // namespace cti::file
