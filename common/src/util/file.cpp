#include "util/file.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cti::file {

namespace {

tl::unexpected<Error> os_error(int code) { return fail(std::strerror(code)); }

// Regular files and pipes are read; anything else is refused by what it is.
Result<void> check_kind(const std::filesystem::path& path, const struct stat& info) {
  const mode_t mode = info.st_mode;
  if (S_ISREG(mode) || S_ISFIFO(mode)) {
    return {};
  }
  const std::string_view kind = S_ISDIR(mode)    ? "a folder"
                                : S_ISCHR(mode)  ? "a character device"
                                : S_ISBLK(mode)  ? "a block device"
                                : S_ISSOCK(mode) ? "a socket"
                                                 : "of an unknown kind";
  return fail(fmt::format("{} is {}, not a file", path.native(), kind));
}

std::string too_large(const std::filesystem::path& path, std::uint64_t max_bytes) {
  return fmt::format("{} is larger than the limit of {} bytes", path.native(), max_bytes);
}

} // namespace

Result<InputFile> InputFile::open(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Looked at before opening too, as opening a device can have effects of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return os_error(errno);
  }
  TRY(check_kind(path, info));
  // Without O_NONBLOCK, opening a pipe would wait for a writer for as long as none comes.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    return os_error(errno);
  }
  if (::fstat(fd.get(), &info) != 0) {
    return os_error(errno);
  }
  TRY(check_kind(path, info));
  if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return fail(too_large(path, max_bytes));
  }
  InputFile file(std::move(fd), path, max_bytes);
  if (S_ISFIFO(info.st_mode)) {
    // Without writers a read ends at once; with writers but nothing written yet it would block.
    char byte = 0;
    ssize_t n = 0;
    do {
      n = ::read(file.fd_.get(), &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      return fail(path.native() + " is a pipe with no writer");
    }
    if (n < 0 && errno != EAGAIN) {
      return os_error(errno);
    }
    if (n == 1) {
      file.first_ = byte;
      file.bytes_read_ = 1;
    }
  }
  const int flags = ::fcntl(file.fd_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return os_error(errno);
  }
  return file;
}

Result<std::size_t> InputFile::read(char* buffer, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  if (first_) {
    buffer[0] = *first_;
    first_.reset();
    return 1;
  }
  while (true) {
    const ssize_t n = ::read(fd_.get(), buffer, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return os_error(errno);
    }
    bytes_read_ += static_cast<std::uint64_t>(n);
    if (bytes_read_ > max_bytes_) {
      return fail(too_large(path_, max_bytes_));
    }
    return static_cast<std::size_t>(n);
  }
}

Result<std::string> InputFile::read_rest() {
  std::string content;
  // Sized up front for a regular file, so a large file is never held twice while it grows.
  if (struct stat info{}; ::fstat(fd_.get(), &info) == 0 && S_ISREG(info.st_mode)) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[64 * 1024];
  while (true) {
    TRY_ASSIGN(const std::size_t n, read(buffer, sizeof buffer));
    if (n == 0) {
      return content;
    }
    content.append(buffer, n);
  }
}

Result<std::string> read_input(const std::filesystem::path& path, std::uint64_t max_bytes) {
  TRY_ASSIGN(InputFile file, InputFile::open(path, max_bytes));
  return file.read_rest();
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string name = path.filename().string();
  name.insert(0, 1, '.');
  name += ".XXXXXX";
  std::string temp = (folder / name).string();
  Fd fd(::mkstemp(temp.data())); // mode 0600 until fchmod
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
