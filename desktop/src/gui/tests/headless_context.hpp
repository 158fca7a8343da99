#pragma once

#include <imgui.h>

#include "gui/fonts_view.hpp"
#include "gui/glyph_pool_view.hpp"

namespace cti::gui {

// An ImGui context of its own with the program's text styles on a built font atlas and a
// screen of `size`, without a window: whole frames are drawn into the toolkit's lists only.
// For tests and benchmarks of the drawing code. Every context of the process draws with one
// atlas, built at the first: building it is most of a context's cost, and drawing only reads it.
class HeadlessContext {
public:
  explicit HeadlessContext(ImVec2 size) {
    const SharedAtlas& shared = shared_atlas();
    ImGui::CreateContext(shared.atlas);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    install_fonts_and_style(io, ImGui::GetStyle(), shared.fonts);
    io.DisplaySize = size;
  }
  ~HeadlessContext() {
    stop_glyph_pool();
    ImGui::DestroyContext();
  }
  HeadlessContext(const HeadlessContext&) = delete;
  HeadlessContext& operator=(const HeadlessContext&) = delete;

private:
  struct SharedAtlas {
    ImFontAtlas* atlas;
    Fonts fonts;
  };

  // Built with no context current, as the program builds its own: the toolkit counts an
  // allocation in the context current when it is made. Kept to the end of the process.
  static const SharedAtlas& shared_atlas() {
    static const SharedAtlas shared = [] {
      ImGuiContext* const current = ImGui::GetCurrentContext();
      ImGui::SetCurrentContext(nullptr);
      auto* atlas = new ImFontAtlas();
      const Fonts fonts = build_fonts(*atlas);
      unsigned char* pixels = nullptr;
      int width = 0;
      int height = 0;
      atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
      ImGui::SetCurrentContext(current);
      return SharedAtlas{atlas, fonts};
    }();
    return shared;
  }
};

} // namespace cti::gui
