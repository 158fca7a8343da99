#include "util/file.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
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
