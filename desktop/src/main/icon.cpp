/*
 * Decodes the PNG compiled into the program into window-icon pixels: load_window_icon passes the
 * embedded bytes to decode_icon and names the asset in any failure.
 */
#include "main/icon.hpp"

#include <limits>
#include <memory>

#include <stb_image.h>

#include "util/handle.hpp"

namespace cti::main {

Result<IconData> decode_icon(std::span<const unsigned char> png) {
  // stb_image takes the length as an int, so a larger span is refused before the cast.
  if (png.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail("image too large");
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  const Handle<stbi_uc, stbi_image_free> pixels(
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4));
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    return fail(reason ? reason : "cannot decode image");
  }
  // Four channels were asked for, so the buffer holds width × height × 4 bytes: 16 × 16 gives
  // 1024.
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  return IconData{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                  std::vector<std::uint8_t>(pixels.get(), pixels.get() + bytes)};
}

Result<IconData> load_window_icon() {
  return decode_icon(embedded_icon_png()).map_error(context("decoding the window icon assets/icon.png failed"));
}

} // namespace cti::main
