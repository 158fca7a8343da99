#include "gui/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "util/handle.hpp"
#include "util/process.hpp"

namespace cti::gui {

namespace {

tl::unexpected<Error> errno_failure(int code) { return fail(os_error_text(code)); }

} // namespace

Result<void> create_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return fail(os_error_text(ec.value()));
  }
  return {};
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view content) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) {
    return errno_failure(errno);
  }
  while (!content.empty()) {
    const ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno_failure(errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd.release()) != 0 && errno != EINTR) {
    return errno_failure(errno);
  }
  return {};
}

} // namespace cti::gui
