/*
 * Gives tests a folder that runs out of room in one of two ways: a tmpfs mounted on a fresh
 * temporary folder and padded with a filler file, or a per-run RLIMIT_FSIZE passed through
 * Sandbox::run_limited. available() probes once per process whether mounting works. leave_room()
 * acts on the next runs: for tmpfs it fills the disk now, for the limit it only changes the value
 * each run passes on.
 */
#include "small_disk.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "util/handle.hpp"

namespace fs = std::filesystem;

namespace cti::test {

namespace {

bool mount_tmpfs(const fs::path& dir, std::uint64_t capacity) {
  const std::string options = "size=" + std::to_string(capacity) + ",mode=0700";
  return ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

// Fills the file system of `dir` until `room` bytes are free; the filler stays.
void fill_up_to(const fs::path& dir, std::uint64_t room) {
  struct statvfs info {};
  if (::statvfs(dir.c_str(), &info) != 0) {
    throw std::runtime_error("statvfs failed");
  }
  // f_bavail counts blocks free to unprivileged writers; times the fragment size it gives bytes.
  const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  if (free <= room) {
    return;
  }
  // Each fill starts from a different free count, so the names differ and O_EXCL does not refuse a
  // later filler.
  const fs::path filler = dir / ("filler-" + std::to_string(free));
  const Fd fd(::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    throw std::runtime_error("cannot create " + filler.string());
  }
  const std::string block(64 * 1024, 'f');
  // Example: 1,000,000 bytes free and room 200,000 writes 800,000 bytes, as twelve 65,536-byte
  // blocks and a last chunk of 13,568.
  for (std::uint64_t left = free - room; left > 0;) {
    const std::size_t chunk = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    const ssize_t n = ::write(fd.get(), block.data(), chunk);
    if (n <= 0) {
      throw std::runtime_error("cannot fill " + dir.string() + ": " + std::strerror(errno));
    }
    left -= static_cast<std::uint64_t>(n);
  }
}

} // namespace

std::vector<SmallDisk::Kind> SmallDisk::available() {
  // The static lambda mounts a 1 MiB tmpfs only once per process, then detaches it and removes the
  // probe folder.
  static const bool can_mount = [] {
    const fs::path probe = make_temp_dir("cti-disk");
    const bool mounted = mount_tmpfs(probe, 1024 * 1024);
    if (mounted) {
      ::umount2(probe.c_str(), MNT_DETACH);
    }
    std::error_code ec;
    fs::remove(probe, ec);
    return mounted;
  }();
  if (can_mount) {
    return {Kind::file_system, Kind::file_size_limit};
  }
  return {Kind::file_size_limit};
}

SmallDisk::SmallDisk(Kind kind, std::uint64_t capacity)
    : kind_(kind), dir_(make_temp_dir("cti-disk")), room_(capacity) {
  if (kind_ == Kind::file_system && !mount_tmpfs(dir_, capacity)) {
    throw std::runtime_error("cannot mount a tmpfs at " + dir_.string());
  }
}

SmallDisk::~SmallDisk() {
  if (kind_ == Kind::file_system) {
    ::umount2(dir_.c_str(), MNT_DETACH);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string SmallDisk::name() const { return kind_ == Kind::file_system ? "tmpfs" : "file size limit"; }

void SmallDisk::leave_room(std::uint64_t room) {
  room_ = room;
  if (kind_ == Kind::file_system) {
    fill_up_to(dir_, room);
  }
}

RunResult SmallDisk::run(const Sandbox& box, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) const {
  if (kind_ == Kind::file_system) {
    return box.run(args, env);
  }
  // `room_` becomes the file size limit in bytes; memory is left unlimited.
  return box.run_limited(RunLimits{.file_bytes = room_, .memory_bytes = std::nullopt}, args, env);
}

} // namespace cti::test
