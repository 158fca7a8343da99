/*
 * Fills 16 bytes with getrandom, retrying on EINTR and continuing after short reads. It then sets
 * the version and variant bits and writes the bytes as lower-case hex with hyphens.
 */
#include "util/uuid.hpp"

#include <array>
#include <cerrno>
#include <system_error>

#include <sys/random.h>

#include <fmt/format.h>

namespace cti::uuid {

Result<std::string> random_v4() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(std::system_category().message(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  // The high nibble of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
  // the variant.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

} // namespace cti::uuid
