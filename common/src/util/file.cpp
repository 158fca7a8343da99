#include "util/file.hpp"

#include <cerrno>
#include <optional>
#include <random>
#include <utility>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/process.hpp"

namespace cti::file {

namespace {

tl::unexpected<Error> os_error(int code) { return fail(os_error_message(code)); }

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

namespace detail {

void RemoveFile::operator()(std::filesystem::path* path) const noexcept {
  ::unlink(path->c_str());
  delete path; // NOLINT(cppcoreguidelines-owning-memory): the deleter of the unique_ptr that owns it
}

} // namespace detail

namespace {

tl::unexpected<Error> out_file_error(int error_number, OsErrorText text) {
  const bool storage = error_number == ENOSPC || error_number == EDQUOT || error_number == EIO ||
                       error_number == EROFS || error_number == EFBIG;
  return tl::unexpected(
      Error{text == OsErrorText::with_code ? os_error_text(error_number) : os_error_message(error_number),
            {},
            storage ? Fault::storage : Fault::other});
}

constexpr std::string_view k_temp_letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t k_temp_suffix = 6;

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

// Whether `name` is that of a temporary file for the file named `file_name`:
// ".<file_name>.<six letters>".
bool is_temp_name(std::string_view name, std::string_view file_name) {
  if (name.size() != file_name.size() + 2 + k_temp_suffix || !name.starts_with('.') ||
      name.substr(1, file_name.size()) != file_name || name[file_name.size() + 1] != '.') {
    return false;
  }
  return name.substr(file_name.size() + 2).find_first_not_of(k_temp_letters) == std::string_view::npos;
}

// Whether the open file `fd` is still the one named `path`: a cleaner that locked it before its
// writer did may have removed it.
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// A writer holds its temporary file locked until the file is renamed or removed; one whose
// process was killed midway left it unlocked, and nothing else would ever remove it. The lock
// dies with the process, so a file that can be locked is no live writer's.
void remove_abandoned_temps(const std::filesystem::path& target) {
  const std::string file_name = target.filename().native();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder_of(target), ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& candidate = it->path();
    if (!is_temp_name(candidate.filename().native(), file_name)) {
      continue;
    }
    const Fd fd(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // Locked, it is no live writer's, unless its writer renamed it into place and let go of it
    // since it was opened here: then the name no longer leads to it.
    if (fd && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && still_named(fd.get(), candidate)) {
      ::unlink(candidate.c_str());
    }
  }
}

// A file of its own beside `target`, for the file that will replace it: ".<name>.<six letters>",
// held locked while it is written; else the error number.
tl::expected<std::pair<Fd, std::filesystem::path>, int> create_beside(const std::filesystem::path& target,
                                                                      mode_t mode) {
  const std::filesystem::path folder = folder_of(target);
  const std::string file_name = target.filename().native();
  std::random_device entropy;
  for (int attempt = 0;; ++attempt) {
    std::string name(1, '.');
    name.append(file_name).append(1, '.');
    for (std::size_t i = 0; i < k_temp_suffix; ++i) {
      name += k_temp_letters[entropy() % k_temp_letters.size()];
    }
    std::filesystem::path temp = folder / name;
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd) {
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && still_named(fd.get(), temp)) {
        return std::pair{std::move(fd), std::move(temp)};
      }
      // Taken for an abandoned file by another write of the same target: it removes it.
      errno = EEXIST;
    }
    if (errno != EEXIST || attempt == 100) {
      return tl::unexpected(errno);
    }
  }
}

// The file a write to `path` replaces: a symbolic link's target (the link stays).
std::filesystem::path replaced_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    if (auto target = std::filesystem::canonical(path, ec); !ec) {
      return target;
    }
  }
  return path;
}

} // namespace

Result<OutFile> OutFile::create(const std::filesystem::path& path, std::optional<mode_t> mode, OsErrorText text) {
  const auto failed = [text](int error_number) { return out_file_error(error_number, text); };
  std::filesystem::path target = replaced_file(path);
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    Fd fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd) {
      return failed(errno);
    }
    return OutFile(std::move(fd), std::move(target), nullptr, text);
  }
  remove_abandoned_temps(target);
  // A new file gets what the umask leaves of 0666 from the system; one that replaces a file keeps
  // that file's permissions.
  auto created = create_beside(target, mode.value_or(0666));
  if (!created) {
    return failed(created.error());
  }
  auto& [fd, temp] = *created;
  TempName name(new std::filesystem::path(std::move(temp))); // NOLINT(cppcoreguidelines-owning-memory)
  if (!mode && exists) {
    mode = existing.st_mode & 07777;
  }
  if (mode && ::fchmod(fd.get(), *mode) != 0) {
    return failed(errno);
  }
  return OutFile(std::move(fd), std::move(target), std::move(name), text);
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
      return out_file_error(errno, text_);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> OutFile::commit() {
  if (!fd_) {
    return fail("commit of a closed file");
  }
  // On disk before it takes the earlier file's place, so that a crash leaves one or the other.
  if (temp_ && ::fsync(fd_.get()) != 0) {
    return out_file_error(errno, text_);
  }
  // Renamed while it is still held locked: unlocked under its temporary name, it would be taken
  // for an abandoned file by another write of the same target, which would remove it.
  if (temp_) {
    if (::rename(temp_->c_str(), target_.c_str()) != 0) {
      return out_file_error(errno, text_);
    }
    delete temp_.release(); // NOLINT(cppcoreguidelines-owning-memory): renamed, nothing to remove
  }
  if (::close(fd_.release()) != 0 && errno != EINTR) {
    return out_file_error(errno, text_);
  }
  return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content, std::optional<mode_t> mode,
                               OsErrorText text) {
  TRY_ASSIGN(OutFile file, OutFile::create(path, mode, text));
  TRY(file.write(content));
  return file.commit();
}

} // namespace cti::file
