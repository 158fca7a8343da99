#pragma once

#include <imgui.h>

#include "gui/draw_kit_view.hpp"
#include "gui/fonts_view.hpp"

namespace cti::gui {

// An ImGui context of its own with the program's text styles on a built font atlas and a
// screen of `size`, without a window: whole frames are drawn into ImGui's lists only.
// For tests and benchmarks of the drawing code. Every context of the process draws with one
// atlas, built at the first: building it is most of a context's cost, and drawing only reads it.
class HeadlessContext {
public:
  explicit HeadlessContext(ImVec2 size) : kit_(*shared_atlas().atlas, shared_atlas().fonts) {
    ImGui::CreateContext(shared_atlas().atlas);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    install_fonts_and_style(kit_);
    io.DisplaySize = size;
  }
  ~HeadlessContext() { ImGui::DestroyContext(); }
  HeadlessContext(const HeadlessContext&) = delete;
  HeadlessContext& operator=(const HeadlessContext&) = delete;

private:
  struct SharedAtlas {
    ImFontAtlas* atlas;
    Fonts fonts;
  };

  // Built with no context current, as the program builds its own: ImGui counts an allocation in
  // the context current when it is made. Kept to the end of the process.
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

  DrawKit kit_;
};

} // namespace cti::gui
