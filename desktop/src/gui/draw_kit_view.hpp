#pragma once

#include <vector>

#include <imgui.h>

#include "gui/glyph_pool_view.hpp"
#include "gui/spinner_view.hpp"
#include "gui/text_style_view.hpp"

namespace cti::gui {

// A group frame begun and not yet ended (begin_group_frame).
struct OpenFrame {
  ImVec2 start;
  float width = 0;
  float margin = 0;
  float inner_right = 0; // screen x where texts inside wrap
};

// What the views draw with, one for each ImGui context and reached through it (draw_kit): the
// text styles with the emoji their fonts draw, the glyphs drawn on demand into their atlas, the
// group frames open in the frame being drawn and where that frame's spinners lie. Whoever makes
// a context makes its kit and attaches it, and keeps it until the context is destroyed.
class DrawKit {
public:
  // No text styles: the context's own font draws every text, without pooled glyphs or emoji.
  DrawKit() = default;
  // The text styles `fonts`, built into `atlas`, which keep the pooled glyphs in the region
  // `fonts.pool` of it until the kit goes.
  DrawKit(ImFontAtlas& atlas, Fonts fonts);
  DrawKit(const DrawKit&) = delete;
  DrawKit& operator=(const DrawKit&) = delete;

  const Fonts& fonts() const { return fonts_; }
  GlyphPool& glyphs() { return glyphs_; }
  // Innermost last.
  std::vector<OpenFrame>& open_frames() { return open_frames_; }
  // The spinners of the frame being drawn, begun afresh in each frame.
  std::vector<SpinnerMark>& spinner_marks();

private:
  Fonts fonts_;
  GlyphPool glyphs_;
  std::vector<OpenFrame> open_frames_;
  int marks_frame_ = -1;
  std::vector<SpinnerMark> marks_;
};

// Attaches `kit` to the current ImGui context, whose default font becomes its body font.
void attach_draw_kit(DrawKit& kit);

// The kit attached to the current ImGui context; a context without one ends the program.
DrawKit& draw_kit();

} // namespace cti::gui
