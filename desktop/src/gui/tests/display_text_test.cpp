#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "gui/display_text.hpp"

namespace cti::gui {
namespace {

TEST(DisplayText, SwapsCodePointsAboveTheBasicPlane) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"📊 Show Stats", "▦ Show Stats"},
      {"📅 Weekly Report", "▤ Weekly Report"},
      {"🧬 Export Rules", "☣ Export Rules"},
      {"📧⚡📦💥", "✉⚡▣✹"},
      {"↻ Refresh ⚙ ✔ 勒索软件", "↻ Refresh ⚙ ✔ 勒索软件"},
      {"x😀y", "x\uFFFDy"},
      {"🦠 Malware", "☣ Malware"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_text(c.stored, {}), c.shown) << c.stored;
    EXPECT_EQ(needs_display_swap(c.stored), std::string_view(c.stored) != c.shown) << c.stored;
  }
}

TEST(DisplayText, EmojiWithGlyphsAreDrawnUnderTheirPrivateUseCode) {
  const struct {
    char32_t emoji;
    std::optional<std::size_t> slot;
  } cases[] = {
      {U'\U0001F300', 0},     {U'\U0001F600', 0x300}, {U'\U0001F6FF', 0x3FF}, {U'\U0001F900', 0x400},
      {U'\U0001F9FF', 0x4FF}, {U'\U0001F2FF', {}},    {U'\U0001F700', {}},    {U'\U0001FA70', {}},
      {U'\u263A', {}},        {U'\U0001F004', 0x500}, {U'\U0001F0CF', 0x501}, {U'\U0001F170', 0x502},
      {U'\U0001F1FA', 0x58C}, {U'\U0001F251', 0x5E3}, {U'\U0001F252', {}},    {U'\U0001F003', {}},
      {U'\U0001F16F', {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emoji_slot(c.emoji), c.slot) << std::hex << static_cast<std::uint32_t>(c.emoji);
    if (c.slot) {
      EXPECT_EQ(emoji_in_slot(*c.slot), c.emoji);
    }
  }
  EXPECT_EQ(emoji_glyph_code(0), u'\uE000');
  EXPECT_EQ(emoji_glyph_code(0x4FF), u'\uE4FF');

  // 😀 has a glyph, 📊 has none but a stand-in, 🚀 has neither.
  DrawableEmoji drawable(k_emoji_slots, false);
  drawable[0x300] = true;
  EXPECT_EQ(display_text("x😀y📊🚀", drawable), "x\uE300y▦\uFFFD");
  EXPECT_EQ(display_text("x😀", {}), "x\uFFFD");
}

TEST(DisplayText, DrawsRightToLeftTextInReadingOrderAndJoinsArabic) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"שלום", "םולש"},
      // A line that starts in Hebrew reads right to left; its Latin run and number keep their
      // own order, and the brackets face the text they enclose.
      {"(שלום) World 2024", "World 2024 (םולש)"},
      {"Hello שלום World", "Hello םולש World"},
      // Seen, lam-alef as one ligature joined to it, and a final meem on its own.
      {"سلام", "\uFEE1\uFEFC\uFEB3"},
      {"مرحبا بالعالم", "\uFEE2\uFEDF\uFE8E\uFECC\uFEDF\uFE8E\uFE91 \uFE8E\uFE92\uFEA3\uFEAE\uFEE3"},
      // Hebrew points, put in their canonical order, come before their letter, as drawn.
      {"\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD", "\u05DD\u05B9\u05D5\u05DC\u05C1\u05B8\u05E9"},
      // Each line on its own.
      {"שלום\nabc\nשלום", "םולש\nabc\nםולש"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_text(c.stored, {}), c.shown) << c.stored;
    EXPECT_TRUE(needs_display_swap(c.stored)) << c.stored;
    // Wrapped text is shaped first, broken into lines and each line reordered on its own.
    if (std::string_view(c.stored).find('\n') == std::string_view::npos) {
      EXPECT_EQ(visual_order(shaped_text(c.stored, {})), c.shown) << c.stored;
    }
  }
  // The shaped text keeps the logical order.
  EXPECT_EQ(shaped_text("سلام", {}), "\uFEB3\uFEFC\uFEE1");
  EXPECT_EQ(shaped_text("שלום abc", {}), "שלום abc");
}

// No directional control is obeyed: each is drawn as its mark, in the place it is stored, or, in
// prose, an implicit mark that changes no order is left out.
TEST(DisplayText, DirectionalControlsAreDrawnAsMarksAndNeverObeyed) {
  const struct {
    const char* stored;
    const char* prose;
    const char* value;
  } cases[] = {
      // The file-name trick of the right-to-left override, and its end.
      {"invoice\u202Egpj.exe.example", "invoice⟨RLO⟩gpj.exe.example", "invoice⟨RLO⟩gpj.exe.example"},
      {"\u202Eabc\u202C", "⟨RLO⟩abc⟨PDF⟩", "⟨RLO⟩abc⟨PDF⟩"},
      {"\u202Aa\u202Bb\u202Dc\u202C", "⟨LRE⟩a⟨RLE⟩b⟨LRO⟩c⟨PDF⟩", "⟨LRE⟩a⟨RLE⟩b⟨LRO⟩c⟨PDF⟩"},
      // Isolates, even where they would change nothing.
      {"\u2067APT29\u2069 report", "⟨RLI⟩APT29⟨PDI⟩ report", "⟨RLI⟩APT29⟨PDI⟩ report"},
      {"a\u2066b\u2068c\u2069", "a⟨LRI⟩b⟨FSI⟩c⟨PDI⟩", "a⟨LRI⟩b⟨FSI⟩c⟨PDI⟩"},
      // A mark that would turn the paragraph right to left and put the "!" first: shown in prose.
      {"\u200Fabc!", "⟨RLM⟩abc!", "⟨RLM⟩abc!"},
      // Marks that change no order: left out of prose, shown in a value.
      {"\u200Fabc", "abc", "⟨RLM⟩abc"},
      {"abc\u200E def\u061C", "abc def", "abc⟨LRM⟩ def⟨ALM⟩"},
      {"שלום\u200F עולם", "םלוע םולש", "םלוע ⟨RLM⟩םולש"},
      // In a right-to-left paragraph a mark reads in its place, right to left, its own letters
      // left to right; the text around it keeps its direction.
      {"שלום \u2066abc\u2069", "⟨PDI⟩abc⟨LRI⟩ םולש", "⟨PDI⟩abc⟨LRI⟩ םולש"},
      // Letters either side of a mark drawn are not joined across it; a mark left out joins them.
      {"سل\u061Cام", "\uFEE1\uFEFC\uFEB3", "\uFEE1\uFE8D⟨ALM⟩\uFEDE\uFEB3"},
      // Each paragraph on its own.
      {"\u200Fabc!\n\u200Fabc", "⟨RLM⟩abc!\nabc", "⟨RLM⟩abc!\n⟨RLM⟩abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_text(c.stored, {}, TextKind::prose), c.prose) << c.stored;
    EXPECT_EQ(display_text(c.stored, {}, TextKind::value), c.value) << c.stored;
    // The marks are measured and wrapped where they stand, and drawn where display_text draws
    // them.
    if (std::string_view(c.stored).find('\n') == std::string_view::npos) {
      EXPECT_EQ(visual_order(shaped_text(c.stored, {}, TextKind::value)), c.value) << c.stored;
    }
  }
  // Shaped text holds no control but the isolates around each mark, which keep its letters out of
  // the order of the text around it.
  EXPECT_EQ(shaped_text("\u202Eab", {}, TextKind::value), "\u2066⟨RLO⟩\u2069ab");
  EXPECT_TRUE(reads_right_to_left(shaped_text("\u200Eשלום", {}, TextKind::value)));
}

// Wrapped lines are reordered with the direction and levels of their whole paragraph, as the
// bidirectional algorithm orders the lines of a paragraph.
TEST(DisplayText, WrappedLinesKeepTheirParagraphsDirection) {
  const struct {
    const char* shaped;
    std::vector<std::pair<std::size_t, std::size_t>> lines; // first byte and size
    std::vector<std::string> shown;
  } cases[] = {
      // A right-to-left paragraph whose second line starts with a Latin word or a number.
      {"שלום עולם abc def גדול", {{0, 17}, {18, 16}}, {"םלוע םולש", "לודג abc def"}},
      {"שלום עולם 2024 גדול", {{0, 17}, {18, 13}}, {"םלוע םולש", "לודג 2024"}},
      // A left-to-right paragraph whose second line starts in Hebrew.
      {"Hello world שלום abc", {{0, 11}, {12, 12}}, {"Hello world", "םולש abc"}},
      // Each paragraph takes its own direction; an empty one stays empty.
      {"abc שלום\n\nשלום abc", {{0, 12}, {13, 0}, {14, 12}}, {"abc םולש", "", "abc םולש"}},
  };
  for (const auto& c : cases) {
    const std::string_view shaped = c.shaped;
    std::vector<std::string_view> lines;
    for (const auto& [first, size] : c.lines) {
      lines.push_back(shaped.substr(first, size));
    }
    EXPECT_EQ(visual_lines(shaped, lines), c.shown) << c.shaped;
  }
  // One line per paragraph reads as display_text() draws it.
  const std::string arabic = shaped_text("(مرحبا) World 2024", {});
  const std::string_view whole = arabic;
  EXPECT_EQ(visual_lines(arabic, std::vector{whole}), std::vector{display_text("(مرحبا) World 2024", {})});
}

TEST(DisplayText, TextCutToFitKeepsItsBeginningAndTheEllipsisWhereItWasCut) {
  const struct {
    const char* shaped;
    std::size_t kept;
    const char* shown;
  } cases[] = {
      {"abc def", 3, "abc…"},     {"שלום עולם", 9, "… םולש"},   {"שלום עולם", 3, "…ש"}, // back to the start of a letter
      {"abc שלום", 8, "abc לש…"}, {"שלום abc", 11, "…ab םולש"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visual_cut(c.shaped, c.kept), c.shown) << c.shaped << ' ' << c.kept;
  }
}

// A line made of pieces in several styles is reordered as one text; each piece keeps its style.
TEST(DisplayText, PiecesOfALineInReadingOrder) {
  const struct {
    std::vector<std::string_view> pieces;
    bool right_to_left;
    std::vector<std::size_t> order;
  } cases[] = {
      {{"Attackers used ", "PowerShell", " today"}, false, {0, 1, 2}},
      {{"שלום ", "עולם", " גדול"}, true, {2, 1, 0}},
      // A Latin word highlighted inside a right-to-left sentence keeps its own order.
      {{"התוקפים השתמשו ב", "PowerShell", " היום"}, true, {2, 1, 0}},
      // A run of one direction crossing two pieces: the Hebrew of both pieces reversed together.
      {{"Used by שלום ", "עולם", " today"}, false, {0, 1, 0, 2}},
      // The number is a run of its own, apart from the blank before it.
      {{"مرحبا ", "(عالم)", " 2024"}, true, {2, 2, 1, 0}},
  };
  for (const auto& c : cases) {
    const auto visual = visual_pieces(c.pieces, c.right_to_left);
    std::string joined;
    std::string logical;
    std::vector<std::size_t> order;
    for (const VisualPiece& piece : visual) {
      joined += piece.text;
      order.push_back(piece.piece);
    }
    for (const std::string_view piece : c.pieces) {
      logical += piece;
    }
    EXPECT_EQ(order, c.order) << logical;
    EXPECT_EQ(joined, visual_order(logical)) << logical;
    EXPECT_EQ(reads_right_to_left(logical), c.right_to_left) << logical;
  }
}

TEST(DisplayText, ComposesLettersAndDropsWhatDrawsNothing) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"e\u0301t\u00E9", "\u00E9t\u00E9"},
      {"Vie\u0323\u0302t Nam", "Vi\u1EC7t Nam"},
      {"\u1112\u1161\u11AB\u1100\u1173\u11AF", "한글"},
      {"⚠\uFE0F Alert", "⚠ Alert"},
      {"a\u200Db\u200Bc\u2060d\uFEFF", "abcd"},
      {"\U0001F469\u200D\U0001F4BB", "\uFFFD\uFFFD"},
      {"Ransom\u00ADware", "Ransomware"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_text(c.stored, {}), c.shown) << c.stored;
  }
  // Text the fonts draw as it is stored is passed by.
  for (const char* stored :
       {"plain ASCII", "Việt Nam", "勒索软件 攻擊", "한글", "Привет", "ภาษาไทย", "हिन्दी", "Ελληνικά"}) {
    EXPECT_FALSE(needs_display_swap(stored)) << stored;
    EXPECT_EQ(display_text(stored, {}), stored);
  }
}

} // namespace
} // namespace cti::gui
