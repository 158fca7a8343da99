#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace cti::gui {

// Draws `text` as one label, as display_text shows it, with its glyphs ready in the current font.
void text_label(std::string_view text);

// `text` ready for a widget label in the current font: as display_text shows it, its glyphs
// ready, NUL-terminated.
std::string label(std::string_view text);

// The lines `text` (shaped_text, in logical order) breaks into between words to fit `width` at
// `size` pixels of `font`: one at least for each line of the text; a word wider than `width`
// is cut after as many characters as fit, one at least.
std::vector<std::string_view> wrapped_lines(const ImFont& font, float size, std::string_view text, float width);

// `text` as drawn wrapped to `width` at `size` pixels of `font`: broken into lines as it is read
// (wrapped_lines of its shaped_text), then each line in its reading order (visual_lines), the
// lines joined with "\n"; its glyphs ready in `font`, or only their widths when `draw_glyphs` is
// false, for a text that may be longer than a screen (ready_lines_in_sight then readies those
// seen).
std::string wrapped_display_text(ImFont& font, float size, std::string_view text, float width, bool draw_glyphs = true);

// Readies the glyphs of the lines of `shown` ("\n" apart) that lie in sight of the current
// window when its first line's top is at `top` and its lines `line_height` apart; the others
// keep only their widths (ensure_advances), so that a long text does not fill the glyph region
// with lines out of sight.
void ready_lines_in_sight(ImFont& font, std::string_view shown, ImVec2 top, float line_height);

} // namespace cti::gui
