#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>
#include <unicode/ubidi.h>
#include <unicode/ushape.h>
#include <unicode/ustring.h>

#include "gui/display_text.hpp"
#include "gui/draw_kit_view.hpp"
#include "gui/imgui_adapter_view.hpp"
#include "gui/job_window_view.hpp"
#include "gui/tests/headless_context.hpp"
#include "gui/text_style_view.hpp"
#include "gui/text_view.hpp"

namespace cti::gui {
namespace {

std::vector<std::string> split_shown_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      return lines;
    }
    start = end + 1;
  }
}

// A wrapped right-to-left paragraph is broken as it is read: its first line holds its first
// words, each line read right to left, never the paragraph reordered whole and then broken.
TEST(WrappedText, EachLineIsOrderedAfterTheBreak) {
  HeadlessContext context(ImVec2(800, 600));
  ImFont& font = *fonts().body;
  const struct {
    const char* stored;
    std::string first_line_has;
    std::string last_line_has;
  } cases[] = {
      {"שלום עולם גדול ויפה מאוד היום", "םלוע םולש", "םויה"},
      {"התוקפים השתמשו ב-PowerShell ו-Mimikatz כדי לגנוב סיסמאות", "ושמתשה םיפקותה", "תואמסיס"},
      {"مرحبا بالعالم هجوم فدية جديد اليوم", display_text("مرحبا بالعالم", {}), display_text("اليوم", {})},
  };
  for (const auto& c : cases) {
    const std::string shown = wrapped_display_text(font, font.FontSize, c.stored, 90.0f);
    const std::vector<std::string> lines = split_shown_lines(shown);
    ASSERT_GT(lines.size(), 1u) << c.stored;
    EXPECT_NE(lines.front().find(c.first_line_has), std::string::npos) << shown;
    EXPECT_NE(lines.back().find(c.last_line_has), std::string::npos) << shown;
    for (const std::string& line : lines) {
      EXPECT_LE(font.CalcTextSizeA(font.FontSize, 1e6f, 0, line.data(), line.data() + line.size()).x, 90.5f) << line;
    }
  }
  // Text that reads left to right is only broken.
  EXPECT_EQ(wrapped_display_text(font, font.FontSize, "alpha beta gamma delta", 60.0f), "alpha beta\ngamma\ndelta");
}

// A report of 600 lines of ten distinct ideographs each, more than the glyph region holds:
// scrolled to its end, the lines in sight draw their glyphs and the window settles.
TEST(TextBox, ALongTextDrawsTheGlyphsOfTheLinesInSight) {
  HeadlessContext context(ImVec2(800, 400));
  std::string report;
  for (char32_t c = 0x4E00; c < 0x4E00 + 6000; ++c) {
    report += static_cast<char>(0xE0 | (c >> 12));
    report += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    report += static_cast<char>(0x80 | (c & 0x3F));
    if ((c - 0x4E00) % 10 == 9) {
      report += '\n';
    }
  }
  const auto frame = [&](float scroll) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("report");
    draw_text_box(report, 22, nullptr);
    ImGui::SetScrollY(ImGui::GetScrollMaxY() * scroll);
    ImGui::End();
    ImGui::Render();
    return draw_kit().glyphs().flush();
  };
  const ImFont& font = *fonts().body;
  for (const float scroll : {0.0f, 1.0f}) {
    frame(scroll);
    frame(scroll);
    EXPECT_FALSE(frame(scroll)) << scroll;
    const char32_t line_start = scroll == 0.0f ? 0x4E00 : 0x4E00 + 5990;
    for (char32_t c = line_start; c < line_start + 10; ++c) {
      const ImFontGlyph* glyph = font.FindGlyphNoFallback(static_cast<ImWchar>(c));
      ASSERT_NE(glyph, nullptr);
      EXPECT_NE(glyph->U0, font.FallbackGlyph->U0) << scroll;
    }
  }
}

// A field's text in the width it has: whole when it fits, else the beginning of what is read
// and an ellipsis where it was cut, which stands on the left of a right-to-left text.
TEST(DisplayTextInWidth, KeepsTheBeginningOfWhatIsRead) {
  HeadlessContext context(ImVec2(800, 600));
  ImFont& font = *fonts().body;
  const float size = font.FontSize;
  const auto width_of = [&](const std::string& text) {
    return font.CalcTextSizeA(size, 1e6f, 0.0f, text.data(), text.data() + text.size()).x;
  };
  const struct {
    const char* stored;
    bool cut_at_left;
    const char* kept;
  } cases[] = {
      {"שלום עולם גדול ויפה מאוד היום", true, "םלוע םולש"},
      {"مرحبا بالعالم هجوم فدية جديد اليوم", true, nullptr},
      {"alpha beta gamma delta epsilon", false, "alpha beta"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_text_in_width(font, size, c.stored, 1000.0f, TextKind::value), display_text(c.stored, {}))
        << c.stored;
    const std::string cut = display_text_in_width(font, size, c.stored, 80.0f, TextKind::value);
    EXPECT_LE(width_of(cut), 80.5f) << cut;
    EXPECT_TRUE(c.cut_at_left ? cut.starts_with("…") : cut.ends_with("…")) << cut;
    const std::string kept = c.kept != nullptr ? std::string(c.kept) : display_text("مرحبا", {});
    EXPECT_TRUE(c.cut_at_left ? cut.ends_with(kept) : cut.starts_with(kept)) << cut;
  }
}

// ICU's display form of `text`: Arabic joined, then reordered by the bidirectional algorithm.
std::u32string icu_visual(std::string_view text) {
  std::u16string logical(text.size(), u'\0');
  int32_t size = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(logical.data(), static_cast<int32_t>(logical.size()), &size, text.data(),
                static_cast<int32_t>(text.size()), &status);
  logical.resize(static_cast<std::size_t>(size));
  std::u16string shaped(logical.size(), u'\0');
  shaped.resize(static_cast<std::size_t>(u_shapeArabic(
      logical.data(), static_cast<int32_t>(logical.size()), shaped.data(), static_cast<int32_t>(shaped.size()),
      U_SHAPE_LETTERS_SHAPE | U_SHAPE_LENGTH_GROW_SHRINK | U_SHAPE_TEXT_DIRECTION_LOGICAL, &status)));
  UBiDi* bidi = ubidi_open();
  ubidi_setPara(bidi, shaped.data(), static_cast<int32_t>(shaped.size()), UBIDI_DEFAULT_LTR, nullptr, &status);
  std::u16string visual(shaped.size(), u'\0');
  visual.resize(static_cast<std::size_t>(
      ubidi_writeReordered(bidi, visual.data(), static_cast<int32_t>(visual.size()), UBIDI_DO_MIRRORING, &status)));
  ubidi_close(bidi);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  return std::u32string(visual.begin(), visual.end()); // all within the Basic Multilingual Plane
}

// The code points whose glyphs window `name` drew in the last frame, in the order drawn: each
// glyph is a quad whose first two corners carry its texture's top edge. Blanks draw no glyph.
std::u32string drawn_code_points(std::string_view name) {
  std::map<std::pair<float, float>, const ImFontGlyph*> by_corner;
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    for (const ImFontGlyph& glyph : font->Glyphs) {
      if (glyph.Visible != 0) {
        by_corner.emplace(std::pair{glyph.U0, glyph.V0}, &glyph);
      }
    }
  }
  const std::vector<ImDrawVert> drawn = window_vertices(name);
  std::u32string out;
  for (std::size_t i = 0; i + 1 < drawn.size(); ++i) {
    const auto found = by_corner.find({drawn[i].uv.x, drawn[i].uv.y});
    if (found != by_corner.end() && drawn[i + 1].uv.x == found->second->U1 && drawn[i + 1].uv.y == found->second->V0) {
      out += static_cast<char32_t>(found->second->Codepoint);
      i += 3;
    }
  }
  return out;
}

// The code points of `text` that the body font draws a glyph for.
std::u32string inked(std::u32string text) {
  std::erase_if(text, [](char32_t c) {
    const ImFontGlyph* glyph = fonts().body->FindGlyphNoFallback(static_cast<ImWchar>(c));
    return glyph == nullptr || glyph->Visible == 0;
  });
  return text;
}

// A label is drawn glyph by glyph as ICU orders and joins it: right-to-left titles in reading
// order, and, since no directional control is obeyed, a controlled text as the text of its marks.
TEST(TextLabel, IsDrawnInIcusOrderWithDirectionalControlsAsMarks) {
  HeadlessContext context(ImVec2(1200, 200));
  const struct {
    const char* stored;
    TextKind kind;
    const char* as_icu_draws;
  } cases[] = {
      {"שלום עולם: מתקפת כופרה", TextKind::prose, "שלום עולם: מתקפת כופרה"},
      {"مرحبا بالعالم: هجوم فدية", TextKind::prose, "مرحبا بالعالم: هجوم فدية"},
      {"APT29 (مرحبا) 2024 report", TextKind::prose, "APT29 (مرحبا) 2024 report"},
      {"invoice\u202Egpj.exe.example", TextKind::prose, "invoice⟨RLO⟩gpj.exe.example"},
      {"\u2067APT29\u2069 report", TextKind::prose, "⟨RLI⟩APT29⟨PDI⟩ report"},
      {"\u200Fevil.example", TextKind::value, "⟨RLM⟩evil.example"},
      {"\u200Fevil.example", TextKind::prose, "evil.example"},
  };
  for (const auto& c : cases) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 100));
    ImGui::Begin("label", nullptr, ImGuiWindowFlags_NoDecoration);
    text_label(c.stored, c.kind);
    ImGui::End();
    ImGui::Render();
    EXPECT_EQ(drawn_code_points("label"), inked(icu_visual(c.as_icu_draws))) << c.stored;
  }
}

} // namespace
} // namespace cti::gui
