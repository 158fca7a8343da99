#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <imgui.h>

#include "gui/draw_kit_view.hpp"
#include "gui/tests/headless_context.hpp"
#include "panel/item_table_model.hpp"
#include "panel/table_view.hpp"
#include "text/utf8.hpp"

namespace cti::panel {
namespace {

std::string ideographs(char32_t first, int count) {
  std::string out;
  for (char32_t c = first; c < first + static_cast<char32_t>(count); ++c) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// True when every ideograph of `text` draws its own bitmap rather than the fallback box.
bool drawn(const ImFont& font, std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = text::decode_at(text, pos);
    const ImFontGlyph* glyph = font.FindGlyphNoFallback(static_cast<ImWchar>(c));
    if (glyph == nullptr || glyph->U0 == font.FallbackGlyph->U0) {
      return false;
    }
  }
  return true;
}

// Draws one frame of the table scrolled to `scroll` (of its maximum); whether the frame asks
// for another to draw glyphs it could not.
bool table_frame(const std::vector<ItemCells>& rows, float scroll) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("table");
  draw_items_table(rows);
  ImGui::SetScrollY(ImGui::GetScrollMaxY() * scroll);
  ImGui::End();
  ImGui::Render();
  return gui::draw_kit().glyphs().flush();
}

// A thousand rows whose titles hold 8,000 distinct ideographs, more than the glyph region holds:
// the rows in sight draw all theirs, and the window settles instead of drawing frame after frame.
TEST(ItemsTable, ManyDistinctIdeographsDrawWhereSeenAndTheFramesSettle) {
  gui::HeadlessContext context(ImVec2(1000, 700));
  std::vector<std::string> titles;
  std::vector<ItemCells> rows;
  for (int i = 0; i < 1000; ++i) {
    titles.push_back(ideographs(0x4E00 + static_cast<char32_t>(i * 8), 8));
  }
  for (int i = 0; i < 1000; ++i) {
    rows.push_back(
        ItemCells{i + 1, titles[static_cast<std::size_t>(i)], "https://example.org/", "High", "feed", "2026-01-01"});
  }
  const ImFont& font = *gui::fonts().body;
  for (const float scroll : {0.0f, 1.0f, 0.5f, 0.0f}) {
    int frames = 0;
    bool again = true;
    for (; again && frames < 4; ++frames) {
      again = table_frame(rows, scroll);
    }
    // One frame scrolls, the next draws what came into sight.
    table_frame(rows, scroll);
    EXPECT_FALSE(table_frame(rows, scroll)) << scroll;
    const auto row = static_cast<std::size_t>(scroll * 999.0f);
    EXPECT_TRUE(drawn(font, titles[row])) << scroll;
  }
}

} // namespace
} // namespace cti::panel
