/*
 * Opens a font file with stb_truetype and reports its full vertical extent measured in ems.
 */
#include "gui/font_metrics.hpp"

#include <stb_truetype.h>

#include "util/file.hpp"

namespace cti::gui {

std::optional<float> height_per_em(const std::filesystem::path& path) {
  const auto data = file::read_input(path, file::k_max_data_file);
  const auto* bytes = data ? reinterpret_cast<const unsigned char*>(data->data()) : nullptr;
  // -1 stands for a missing or empty file, or one in which stb_truetype finds no font at index 0.
  const int offset = bytes != nullptr && !data->empty() ? stbtt_GetFontOffsetForIndex(bytes, 0) : -1;
  stbtt_fontinfo info{};
  if (offset < 0 || !stbtt_InitFont(&info, bytes, offset)) {
    return std::nullopt;
  }
  int ascent = 0;
  int descent = 0;
  int gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  // In stb_truetype the descent is negative, so ascent - descent is the full height. A 1 px em
  // scales by 1 / units per em: ascent 1900, descent -500 and 2048 units give 2400 / 2048 ≈ 1.17.
  return static_cast<float>(ascent - descent) * stbtt_ScaleForMappingEmToPixels(&info, 1.0f);
}

} // namespace cti::gui
