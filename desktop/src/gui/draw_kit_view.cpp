/*
 * Holds the fonts and glyph pool the views draw with, reached through ImGui's IO user data:
 * attach_draw_kit() must run before any draw_kit() call, which otherwise aborts.
 */
#include "gui/draw_kit_view.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "gui/fonts_view.hpp"

namespace cti::gui {

DrawKit::DrawKit(ImFontAtlas& atlas, Fonts fonts) : fonts_(std::move(fonts)) {
  start_glyph_pool(glyphs_, atlas, fonts_);
}

std::vector<SpinnerMark>& DrawKit::spinner_marks() {
  // The first call in a new frame empties the list, so it holds only the marks added during the
  // current frame.
  if (const int frame = ImGui::GetFrameCount(); frame != marks_frame_) {
    marks_frame_ = frame;
    marks_.clear();
  }
  return marks_;
}

void attach_draw_kit(DrawKit& kit) {
  ImGuiIO& io = ImGui::GetIO();
  io.UserData = &kit;
  io.FontDefault = kit.fonts().body;
}

DrawKit& draw_kit() {
  auto* kit = static_cast<DrawKit*>(ImGui::GetIO().UserData);
  if (kit == nullptr) {
    std::fputs("no draw kit attached to the ImGui context\n", stderr);
    std::abort();
  }
  return *kit;
}

} // namespace cti::gui
