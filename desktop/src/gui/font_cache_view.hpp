#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <imgui.h>

#include "gui/text_style_view.hpp"

// A built font atlas kept in a file of the user's cache folder: its texture, and every font's
// metrics and glyphs, loaded back at the next start instead of building the atlas from the font
// files again. The file is only ever a copy of what this very build made from these very font
// files and libraries: anything else is not used.
namespace cti::gui::font_cache {

// What a kept atlas must have been made by to be used: this build (its GNU build id), the loaded
// libraries (ImGui and its rasteriser among them) and the font files at `font_files`, each
// as found on disk (size, time, file number; a missing one as missing). None when the program
// carries no build id: nothing is kept then.
std::optional<std::string> key_for(std::span<const char* const> font_files);

// Writes the built `atlas` with its text styles `fonts` to `path` under `key`, whole or not at
// all, creating its folder. The file only saves work: a failure to write it is not reported.
void save(const std::filesystem::path& path, const std::string& key, const ImFontAtlas& atlas, const Fonts& fonts);

// Loads the atlas kept at `path` under `key` into `atlas` (new, with nothing added to it) and
// returns its text styles with the emoji it draws; none, with `atlas`
// left empty, when there is no such file, it was kept under another key or is not whole.
std::optional<Fonts> load(const std::filesystem::path& path, const std::string& key, ImFontAtlas& atlas);

} // namespace cti::gui::font_cache
