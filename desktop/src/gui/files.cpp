/*
 * Wraps std::filesystem::create_directories in the program's Result, turning its error code into
 * the system error text.
 */
#include "gui/files.hpp"

#include <cerrno>

#include "util/process.hpp"

namespace cti::gui {

Result<void> create_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return fail(os_error_text(ec.value()));
  }
  return {};
}

} // namespace cti::gui
