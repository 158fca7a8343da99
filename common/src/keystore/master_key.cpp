/*
 * Finds, creates and reads the per-user master key. load_or_create_master_key initialises
 * libsodium and makes the key's folder private (0700, owned by the effective user). It then opens
 * the key file without following a symlink. An existing file must be a private regular file of
 * exactly the key's size; a missing one is made from random bytes in a temporary file, hard-linked
 * into place, and opened again. MasterKey zeroes its bytes when destroyed.
 */
#include "keystore/master_key.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "paths/paths.hpp"
#include "util/handle.hpp"

namespace fs = std::filesystem;

namespace cti::keystore {

namespace {

// Turns an errno value into its system message for the error texts below.
std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Owned by us, and no group or other permission bits.
Result<void> check_private(const struct stat& info, const fs::path& path, std::string_view what,
                           unsigned expected_mode) {
  // The owner is compared with the effective user, so a file left by another account is refused
  // whatever its mode.
  if (info.st_uid != ::geteuid()) {
    return fail(
        fmt::format("refusing the master key {} '{}': it belongs to another user", what, paths::path_text(path)));
  }
  const unsigned mode = info.st_mode & 07777;
  // Any group or other bit fails, as 040 in 0640 does. expected_mode only appears in the message,
  // so a stricter 0400 passes.
  if ((mode & 077) != 0) {
    return fail(fmt::format("refusing the master key {} '{}': its permissions {:04o} let other users in "
                            "(expected {:04o})",
                            what, paths::path_text(path), mode, expected_mode));
  }
  return {};
}

Result<void> ensure_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(
        fmt::format("cannot create the master key folder '{}': {}", paths::path_text(folder), errno_text(errno)));
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return fail(
        fmt::format("cannot inspect the master key folder '{}': {}", paths::path_text(folder), errno_text(errno)));
  }
  if (!S_ISDIR(info.st_mode)) {
    return fail(fmt::format("the master key folder '{}' is not a folder", paths::path_text(folder)));
  }
  return check_private(info, folder, "folder", 0700);
}

Result<MasterKey> read_key_file(int fd, const fs::path& file) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return fail(fmt::format("cannot inspect the master key file '{}': {}", paths::path_text(file), errno_text(errno)));
  }
  if (!S_ISREG(info.st_mode)) {
    return fail(fmt::format("the master key file '{}' is not a regular file", paths::path_text(file)));
  }
  TRY(check_private(info, file, "file", 0600));
  MasterKey key;
  std::size_t have = 0;
  // Reads until the key is full and retries on EINTR; an early end of file leaves `have` short.
  while (have < key.bytes.size()) {
    const ssize_t got = ::read(fd, key.bytes.data() + have, key.bytes.size() - have);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return fail(fmt::format("cannot read the master key file '{}': {}", paths::path_text(file), errno_text(errno)));
    }
    if (got == 0) {
      break;
    }
    have += static_cast<std::size_t>(got);
  }
  // With a 32-byte key, a 31-byte file fails on the count read and a 33-byte one fails on fstat's
  // size.
  if (have != key.bytes.size() || info.st_size != static_cast<off_t>(key.bytes.size())) {
    return fail(fmt::format("the master key file '{}' is damaged (expected {} bytes)", paths::path_text(file),
                            key.bytes.size()));
  }
  return key;
}

// Writes a fresh key beside `file` and links it into place, so two processes that start at
// once agree on one key: the loser of the race finds the winner's file.
Result<void> create_key_file(const fs::path& file) {
  // mkstemp rewrites the XXXXXX in this string, so afterwards it holds the real temporary name for
  // link and unlink.
  std::string temp = (file.parent_path() / ".master.key.XXXXXX").string();
  Fd fd(::mkstemp(temp.data())); // mode 0600
  if (!fd) {
    return fail(fmt::format("cannot create the master key file in '{}': {}", paths::path_text(file.parent_path()),
                            errno_text(errno)));
  }
  MasterKey key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  const bool written =
      ::write(fd.get(), key.bytes.data(), key.bytes.size()) == static_cast<ssize_t>(key.bytes.size()) &&
      ::fsync(fd.get()) == 0;
  // errno is saved at once, before link and unlink can overwrite it.
  const int write_error = errno;
  int link_error = 0;
  // EEXIST means another process linked its key first. That counts as success, and the caller's
  // next open reads the winner's key.
  if (written && ::link(temp.c_str(), file.c_str()) != 0) {
    link_error = errno;
  }
  ::unlink(temp.c_str());
  if (!written) {
    return fail(
        fmt::format("cannot write the master key file '{}': {}", paths::path_text(file), errno_text(write_error)));
  }
  if (link_error != 0 && link_error != EEXIST) {
    return fail(
        fmt::format("cannot create the master key file '{}': {}", paths::path_text(file), errno_text(link_error)));
  }
  return {};
}

} // namespace

MasterKey::~MasterKey() { sodium_memzero(bytes.data(), bytes.size()); }

Result<fs::path> master_key_path() {
  const std::optional<fs::path> dir = paths::user_dir("XDG_CONFIG_HOME", ".config");
  if (!dir) {
    return fail("cannot find the user's configuration folder: XDG_CONFIG_HOME and HOME are unset");
  }
  return *dir / "master.key";
}

Result<MasterKey> load_or_create_master_key() {
  if (sodium_init() < 0) {
    return fail("the cryptography library could not be initialised");
  }
  TRY_ASSIGN(const fs::path file, master_key_path());
  TRY(ensure_private_folder(file.parent_path()));
  // Two rounds suffice: a missing file is created once and reopened, and a second miss ends in the
  // failure below.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd) {
      return read_key_file(fd.get(), file);
    }
    // Only a missing file leads to creation. A symlink refused by O_NOFOLLOW, or any other error,
    // is reported.
    if (errno != ENOENT) {
      return fail(fmt::format("cannot open the master key file '{}': {}", paths::path_text(file), errno_text(errno)));
    }
    TRY(create_key_file(file));
  }
  return fail(fmt::format("cannot open the master key file '{}'", paths::path_text(file)));
}

} // namespace cti::keystore
