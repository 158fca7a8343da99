/*
 * Reads a pack file whole through POSIX open and read, then refuses it unless it is valid UTF-8;
 * read_pack_text is the checked entry and read_file_bytes the raw read.
 */
#include "ref_intel/pack_reading.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "text/utf8.hpp"
#include "util/handle.hpp"

namespace cti::ref_intel {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return fail(std::system_category().message(errno));
  }
  std::string text;
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A read cut short by a signal is retried rather than failed.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return fail(std::system_category().message(errno));
    }
    // Zero bytes read means end of file.
    if (n == 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

Result<std::string> read_pack_text(const std::filesystem::path& path) {
  TRY_ASSIGN(auto text, read_file_bytes(path));
  if (!text::is_valid_utf8(text)) {
    return fail("stream did not contain valid UTF-8");
  }
  return text;
}

} // namespace cti::ref_intel
