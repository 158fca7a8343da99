#include "util/file.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cti::file {

namespace {

tl::unexpected<Error> os_error(int code) { return fail(std::strerror(code)); }

} // namespace

Result<std::string> read_all(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return os_error(errno);
  }
  std::string content;
  // Sized up front for a regular file, so a large file is never held twice while it grows.
  if (struct stat info {}; ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return os_error(errno);
    }
    if (n == 0) {
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string name = path.filename().string();
  name.insert(0, 1, '.');
  name += ".XXXXXX";
  std::string temp = (folder / name).string();
  Fd fd(::mkstemp(temp.data()));  // mode 0600 until fchmod
  if (!fd) {
    return os_error(errno);
  }
  auto replaced = [&]() -> Result<void> {
    if (::fchmod(fd.get(), mode) != 0) {
      return os_error(errno);
    }
    for (std::string_view rest = content; !rest.empty();) {
      const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0 && errno != EINTR) {
        return os_error(errno);
      }
      rest.remove_prefix(n < 0 ? 0 : static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
      return os_error(errno);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      return os_error(errno);
    }
    return {};
  }();
  if (!replaced) {
    ::unlink(temp.c_str());
  }
  return replaced;
}

Result<OutFile> OutFile::create(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) {
    return os_error(errno);
  }
  return OutFile(std::move(fd));
}

Result<void> OutFile::write(std::string_view data) {
  if (!fd_) {
    return fail("write to a closed file");
  }
  while (!data.empty()) {
    const ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return os_error(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> OutFile::close() {
  if (!fd_) {
    return {};
  }
  if (::close(fd_.release()) != 0 && errno != EINTR) {
    return os_error(errno);
  }
  return {};
}

} // namespace cti::file
