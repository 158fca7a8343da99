#pragma once

#include <imgui.h>

#include "gui/fonts_view.hpp"

namespace cti::gui {

// An ImGui context of its own with the program's text styles on a built font atlas and a
// screen of `size`, without a window: whole frames are drawn into the toolkit's lists only.
// For tests and benchmarks of the drawing code.
class HeadlessContext {
public:
  explicit HeadlessContext(ImVec2 size) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    install_fonts_and_style(io, ImGui::GetStyle());
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.DisplaySize = size;
  }
  ~HeadlessContext() { ImGui::DestroyContext(); }
  HeadlessContext(const HeadlessContext&) = delete;
  HeadlessContext& operator=(const HeadlessContext&) = delete;
};

} // namespace cti::gui
