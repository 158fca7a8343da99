#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sandbox.hpp"

namespace cti::test {

// A folder whose files meet a full disk once they hold more than a given room, in one of two
// ways. Where the test may mount a file system (as root), the folder is a small tmpfs of its own,
// filled up to the room, and writes fail with "No space left on device". Elsewhere (an
// unprivileged CI), the program runs with the size of the files it writes limited to the room
// (RLIMIT_FSIZE, with SIGXFSZ ignored), and writes past it fail with "File too large": the same
// failed write, as the program meets it. A test runs each kind that available() gives, so that
// it passes for the same reasons with both.
class SmallDisk {
public:
  enum class Kind { file_system, file_size_limit };

  // The size limit always; a file system of its own first when this process can mount one.
  static std::vector<Kind> available();

  // A disk of `capacity` bytes, all of it room.
  SmallDisk(Kind kind, std::uint64_t capacity);
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk();

  const std::filesystem::path& dir() const { return dir_; }
  // "tmpfs" or "file size limit", for the test's trace.
  std::string name() const;

  // Leaves `room` more bytes to the writes of the next runs.
  void leave_room(std::uint64_t room);

  // Runs `box`'s program as Sandbox::run does, meeting this disk's limit.
  RunResult run(const Sandbox& box, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}) const;

private:
  Kind kind_;
  std::filesystem::path dir_;
  std::uint64_t room_; // the file size limit
};

} // namespace cti::test
