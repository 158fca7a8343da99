#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "util/error.hpp"

namespace cti::main {

// A window icon: 8-bit red, green, blue and alpha, row by row from the top.
struct IconData {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The bytes of assets/icon.png, compiled into the program.
std::span<const unsigned char> embedded_icon_png();

// Decodes a PNG image into 8-bit RGBA.
Result<IconData> decode_icon(std::span<const unsigned char> png);

// The program's own icon; a decode failure names "assets/icon.png".
Result<IconData> load_window_icon();

} // namespace cti::main
