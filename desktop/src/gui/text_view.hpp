#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "gui/display_text.hpp"

// The text helpers: every text the views show is shaped, ordered and measured here, with the emoji
// and the glyphs drawn on demand of the current ImGui context's draw kit, so that a text is never
// drawn before its glyphs are ready.
namespace cti::gui {

// Draws `text`, of `kind`, as one label, as display_text shows it, with its glyphs ready in the
// current font.
void text_label(std::string_view text, TextKind kind = TextKind::prose);

// `text` ready for a widget label in the current font: as display_text shows it, its glyphs
// ready, NUL-terminated.
std::string label(std::string_view text);

// Draws `text`, of `kind`, on one line in a cell `width` points wide, cut with an ellipsis when
// longer; a cut text is shown whole as a tooltip while the pointer is over it.
void draw_clipped_text(std::string_view text, float width, TextKind kind = TextKind::prose);

// A one-line text field `id` bound to `text`, with `hint` shown while it is empty (none when
// null). ImGui edits the text as it is stored, so while the field is being edited it shows it so;
// otherwise it shows it as a label draws a value (display_text: right-to-left in reading order,
// Arabic joined, directional controls as marks), cut with an ellipsis at the end of its reading
// when it is longer than the field. What is typed is stored as typed. True when ImGui's field
// returns true.
bool text_field(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags = 0);

// After the controls of the row of text field `id` (drawn this frame with `text`): while that
// field is being edited and its text is drawn otherwise than stored, the text as drawn when not
// edited, on the same line in the room left, cut as the field cuts it. Nothing otherwise.
void draw_text_field_preview(const char* id, std::string_view text);

// The display_text of `text`, of `kind`, in `width` at `size` pixels of `font`: whole when it
// fits, else its beginning, as it is read, and an ellipsis where it was cut.
std::string display_text_in_width(ImFont& font, float size, std::string_view text, float width, TextKind kind);

// `text` in logical order for lines the view breaks itself (shaped_text), the widths of its glyphs
// ready in `font`.
std::string shaped_for_layout(ImFont& font, std::string_view text);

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
// keep only their widths, so that a long text does not fill the glyph region with lines out of
// sight.
void ready_lines_in_sight(ImFont& font, std::string_view shown, ImVec2 top, float line_height);

// Draws the line `shown`, in the order drawn, with `font` at `size` pixels at `pos` in `draw`
// and `colour`, its glyphs readied when it lies in sight of the current window; returns its width.
float draw_line(ImDrawList& draw, ImFont& font, float size, ImVec2 pos, ImU32 colour, std::string_view shown);

} // namespace cti::gui
