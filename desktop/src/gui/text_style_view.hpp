#pragma once

#include <span>
#include <string_view>

#include <imgui.h>

#include "gui/display_text.hpp"
#include "gui/glyph_pool_view.hpp"

// The named text styles of the views (heading, strong, small, monospace, weak) and the group
// frame that outlines a block of them.
namespace cti::gui {

// The text styles; any of them may be null (the current font is used then) or ImGui's own font
// when a font file is missing.
struct Fonts {
  ImFont* body = nullptr;
  ImFont* heading = nullptr;
  ImFont* strong = nullptr; // bold, at the body's size
  ImFont* small = nullptr;
  ImFont* monospace = nullptr;
  // The atlas region kept free for the glyphs drawn on demand.
  GlyphPoolArea pool;
  // The emoji the fonts have glyphs for.
  DrawableEmoji emoji;
};

// The text styles of the current ImGui context (its draw kit's; all null without any).
const Fonts& fonts();

// Pushes `font` when it is there; the matching pop_font pops only what was pushed.
bool push_font(ImFont* font);
void pop_font(bool pushed);

// The weak text colour: the text colour halfway to the window fill.
ImVec4 weak_text_colour();
// The faint background put behind chips: the text colour at a tenth of its strength.
ImVec4 faint_background();

// One label each, in the named style and the current text colour unless given one.
void heading_label(std::string_view text);
void strong_label(std::string_view text);
void strong_label(std::string_view text, const ImVec4& colour);
void small_label(std::string_view text, const ImVec4& colour);
void weak_label(std::string_view text);
void coloured_label(std::string_view text, const ImVec4& colour);
// A label that wraps at the current wrap position (the frame's inner edge inside a group frame).
void wrapped_label(std::string_view text, const ImVec4& colour);

// A chip: `text` in `font` on the faint background.
void chip(std::string_view text, ImFont* font);

// Lays out items left to right, each on the line of the one before when it fits before the
// right edge (the frame's inner edge, else the window's), else on a new line.
class WrapRow {
public:
  WrapRow();
  // Call before drawing an item `width` wide.
  void place(float width);

private:
  float right_;
  bool first_ = true;
};

// The screen x where the current line ends: the innermost group frame's inner edge, else the
// window's content edge.
float line_right_edge();

// Moves the next item `points` further down, on top of the usual item spacing.
void add_space(float points);

// A horizontal rule from the cursor to the line's right edge (a group frame's inner edge).
void separator_line();

// The width an item showing `text` in `font` takes.
float text_width(std::string_view text, ImFont* font);

// One piece of a text drawn in its own font (the current one when null) and colour.
struct StyledRun {
  std::string_view text;
  ImFont* font = nullptr;
  ImVec4 colour;
};

// Draws `runs` as one text from the cursor on, wrapping between words at the line's right
// edge; lines after the first, and those after a line feed, start at `wrap_left` (a screen x).
void rich_text(std::span<const StyledRun> runs, float wrap_left);

// A group frame: an outline in the border colour with rounded corners, `margin` points inside
// it on every side, no fill. It is `width` wide (the available width when 0) and as tall as
// its content. Texts inside wrap at its inner edge. Every begin needs its end.
void begin_group_frame(float margin, float width = 0.0f);
void end_group_frame();

} // namespace cti::gui
