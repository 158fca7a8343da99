#pragma once

#include <string_view>
#include <vector>

struct ImFont;

namespace cti::gui {
struct ThemePalette;
}

namespace cti::summary {

struct SummaryState;

// The summary box's lines: `text` wrapped at `width` points by the words of `font` drawn at 12
// points, a glyph wider than the box on a line of its own; every line break of the text starts a
// new line, so blank lines are kept.
std::vector<std::string_view> summary_layout(const ImFont& font, std::string_view text, float width);

// The "Item Summary" window while `show_window` is set, its texts in the colours of `palette`: its
// close control and its "Close" button clear the flag; closing it leaves a run in flight going.
void draw_summary_window(SummaryState& summary, const gui::ThemePalette& palette);

} // namespace cti::summary
