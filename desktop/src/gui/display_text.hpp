#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cti::gui {

// True when drawing `text` takes display_text: it holds a code point above U+FFFF, which the
// ImGui cannot draw, right-to-left letters, characters that draw nothing, or characters that
// compose with their neighbours.
bool needs_display_swap(std::string_view text);

// Which emoji the fonts draw, one flag per emoji slot (k_emoji_slots, emoji_slot); empty: none.
using DrawableEmoji = std::vector<bool>;

// What a text is, for drawing the directional controls it stores (U+061C, U+200E, U+200F, U+202A
// to U+202E, U+2066 to U+2069). None is ever obeyed: each is drawn as its mark, "⟨RLO⟩" for
// U+202E, or left out, so a control can never draw a text otherwise than it is stored.
enum class TextKind {
  // Text to read (titles, messages, descriptions): embeddings, overrides and isolates are drawn
  // as marks; the marks LRM, RLM and ALM are drawn only in a paragraph whose order they change.
  prose,
  // A value shown as it is stored (an indicator, a text field's text): every control drawn as
  // its mark.
  value,
};

// `text` as it is drawn, left to right, each line (split at "\n") on its own: each code point
// above U+FFFF replaced, by the private-use code point its emoji glyph is drawn under when
// `emoji` holds it (emoji_slot), else by its stand-in from the Basic Multilingual Plane
// (📧 → ✉, 🧬 → ☣, 📊 → ▦, 📅 → ▤, ...), else by U+FFFD; composed (NFC); the directional
// controls drawn as marks or left out as `kind` says; Arabic letters in their joined forms;
// characters that draw nothing (variation selectors, joiners) removed; and Hebrew and Arabic in
// reading order by the Unicode bidirectional algorithm, the left-to-right runs of a mixed line kept
// in their order. Texts keep their own form everywhere else (stored, copied, searched); only
// drawing goes through this.
std::string display_text(std::string_view text, const DrawableEmoji& emoji, TextKind kind = TextKind::prose);

// For text that the view wraps itself: display_text() in two steps. shaped_text() does all but
// the reordering and keeps the logical order, so the text is measured and broken into lines as it
// is read; visual_order() then turns one line of it into the order it is drawn in. A mark stands
// in an isolate of its own (U+2066 ... U+2069, the only controls shaped text holds), so that its
// letters leave the order and direction of the text around it as they are.
std::string shaped_text(std::string_view text, const DrawableEmoji& emoji, TextKind kind = TextKind::prose);
std::string visual_order(std::string_view line);

// The `lines` of `shaped` (views into it, in order, none across a "\n") in the order each is
// drawn: the bidirectional algorithm resolves each paragraph whole and each line is then
// reordered with what it resolved, so a line of a right-to-left paragraph that starts with a
// Latin word or a number still reads right to left.
std::vector<std::string> visual_lines(std::string_view shaped, std::span<const std::string_view> lines);

// One piece of a line in the order drawn: the piece it was (its index among those given) and its
// text, reversed and mirrored when it reads right to left.
struct VisualPiece {
  std::size_t piece = 0;
  std::string text;
};

// True when `shaped` reads right to left: its first strong letter is Hebrew or Arabic.
bool reads_right_to_left(std::string_view shaped);

// The pieces of one line of shaped text, in logical order and each in its own style, in the order
// they are drawn, left to right: the line is reordered as one text read in the paragraph's
// direction, and a piece that a run of the other direction crosses is split there. Their texts
// joined are visual_order() of the pieces' texts joined (with the paragraph's direction).
std::vector<VisualPiece> visual_pieces(std::span<const std::string_view> pieces, bool right_to_left);

// The first `kept` bytes of the first line of `shaped` (back to a code point's start) and an
// ellipsis at their logical end, in the order drawn, read in the direction of the whole line: a
// text cut to fit keeps its beginning, and the ellipsis stands where it was cut (on the left of a
// right-to-left line).
std::string visual_cut(std::string_view shaped, std::size_t kept);

// The emoji blocks the fonts may draw: Miscellaneous Symbols and Pictographs, Emoticons and
// Transport and Map Symbols (U+1F300 to U+1F6FF), Supplemental Symbols and Pictographs
// (U+1F900 to U+1F9FF), then the emoji of the game pieces (U+1F004, U+1F0CF) and of the
// enclosed letters and ideographs (U+1F170 to U+1F251, the regional indicators among them).
// Each code point of them has a slot, counted from 0 in this order.
inline constexpr std::size_t k_emoji_slots = 0x5E4;

// The slot of `c`, none when it is not in the emoji blocks.
std::optional<std::size_t> emoji_slot(char32_t c);
// The code point of the emoji in `slot` (below k_emoji_slots).
char32_t emoji_in_slot(std::size_t slot);
// The private-use code point from U+E000 on under which the glyph of `slot` is drawn.
char16_t emoji_glyph_code(std::size_t slot);

// The characters of the Basic Multilingual Plane that draw nothing wherever they stand (variation
// selectors, joiners, directional controls, the soft hyphen, ...): display_text() removes them
// (or draws a directional control's mark), and a text field, which draws its text as it is stored
// while it is edited, is given an empty glyph for each the fonts lack (the soft hyphen, which they
// have, shows there as a hyphen, as an editor shows it).
std::vector<char16_t> zero_width_characters();

// Every non-ASCII symbol that the program's own labels use, in their stored form.
std::string_view drawn_symbols();

// Code point ranges (pairs of first and last, ending with 0) built into the text fonts: Latin
// with its extensions and the combining marks, Greek and Cyrillic with theirs, punctuation,
// arrows, mathematical and technical signs, shapes, symbols, dingbats, the angle brackets of the
// directional controls' marks and U+FFFD. The stand-ins are among them.
std::span<const std::uint16_t> text_glyph_ranges();

} // namespace cti::gui
