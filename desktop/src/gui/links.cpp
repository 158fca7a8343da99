#include "gui/links.hpp"

#include "text/ascii.hpp"
#include "text/unicode.hpp"
#include "util/process.hpp"

namespace cti::gui {

namespace {

// The opener gets the address or folder as one element of its argument vector, never through a
// shell, so no text can run a command; the "https://" rule keeps an address from reading as an
// option.
Result<void> start_opener(const std::string& target) {
  auto started = spawn_detached({"xdg-open", target});
  if (!started) {
    return fail("xdg-open failed: " + started.error().message);
  }
  return {};
}

} // namespace

Result<std::string> browser_address(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) {
    return fail("empty URL");
  }
  std::string address(trimmed);
  if (!address.starts_with("http://") && !address.starts_with("https://")) {
    address.insert(0, "https://");
  }
  return text::replace_all(address, " ", "%20");
}

Result<void> open_url(std::string_view text) {
  TRY_ASSIGN(const std::string address, browser_address(text));
  return start_opener(address);
}

Result<void> open_path(const std::filesystem::path& dir) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
  return start_opener((ec ? dir : absolute).string());
}

} // namespace cti::gui
