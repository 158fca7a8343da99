#pragma once

#include <filesystem>
#include <optional>

namespace cti::gui {

// How tall the font in the TrueType or OpenType file at `path` is over its em square: ascent
// plus descent divided by units per em. ImGui sizes a font by that whole height, so two
// fonts at the same pixel size differ in the size of their letters by this ratio. None when the
// file cannot be read as a font.
std::optional<float> height_per_em(const std::filesystem::path& path);

} // namespace cti::gui
