#include "gui/display_text.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ushape.h>
#include <unicode/ustring.h>

#include "text/utf8.hpp"
#include "util/handle.hpp"

namespace cti::gui {

namespace {

struct StandIn {
  char32_t from;
  std::string_view to;
};

// Code points above U+FFFF that the views draw, with the symbol shown in their place.
constexpr std::array<StandIn, 12> k_stand_ins{{
    {U'\U0001F310', "⊕"}, // globe
    {U'\U0001F4A5', "✹"}, // collision
    {U'\U0001F4C5', "▤"}, // calendar
    {U'\U0001F4CA', "▦"}, // bar chart
    {U'\U0001F4E4', "⇧"}, // outbox
    {U'\U0001F4E6', "▣"}, // package
    {U'\U0001F4E7', "✉"}, // e-mail
    {U'\U0001F501', "↺"}, // repeat
    {U'\U0001F50E', "⚲"}, // magnifier
    {U'\U0001F511', "⚷"}, // key
    {U'\U0001F9A0', "☣"}, // microbe
    {U'\U0001F9EC', "☣"}, // DNA
}};

struct EmojiBlock {
  char32_t first;
  char32_t last;
};

// The pictographs first, then the emoji among the game pieces and enclosed letters (🀄, 🃏, 🅰,
// 🆘, the regional indicators that spell flags, 🈁 to 🉑), each counted on from the one before.
constexpr std::array<EmojiBlock, 5> k_emoji_blocks{
    {{0x1F300, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F170, 0x1F251}}};
constexpr std::size_t slot_count() {
  std::size_t count = 0;
  for (const EmojiBlock& block : k_emoji_blocks) {
    count += block.last - block.first + 1;
  }
  return count;
}
static_assert(slot_count() == k_emoji_slots);

constexpr char16_t k_first_glyph_code = 0xE000;

// A break allowed inside a word: drawn as nothing, since the views do not break words there.
constexpr char32_t k_soft_hyphen = 0xAD;

// A directional control, the name its mark shows, and whether it is an implicit mark (LRM, RLM,
// ALM), which orders only the neutral characters beside it, rather than an embedding, override or
// isolate, which orders the text it encloses.
struct ControlMark {
  char16_t control;
  std::u16string_view name;
  bool implicit;
};

// Every character of the property Bidi_Control.
constexpr std::array<ControlMark, 12> k_control_marks{{
    {u'\u061C', u"ALM", true},
    {u'\u200E', u"LRM", true},
    {u'\u200F', u"RLM", true},
    {u'\u202A', u"LRE", false},
    {u'\u202B', u"RLE", false},
    {u'\u202C', u"PDF", false},
    {u'\u202D', u"LRO", false},
    {u'\u202E', u"RLO", false},
    {u'\u2066', u"LRI", false},
    {u'\u2067', u"RLI", false},
    {u'\u2068', u"FSI", false},
    {u'\u2069', u"PDI", false},
}};
constexpr char16_t k_lri = u'\u2066';
constexpr char16_t k_pdi = u'\u2069';

// True when drawing `c` takes more than its own glyph: it is written right to left, is a
// directional control, draws nothing, or is drawn composed with what stands around it.
bool display_changes(char32_t c) {
  if (c < 0x300) {
    return c == k_soft_hyphen;
  }
  const auto cp = static_cast<UChar32>(c);
  switch (u_charDirection(cp)) {
  case U_RIGHT_TO_LEFT:
  case U_RIGHT_TO_LEFT_ARABIC:
    return true;
  default:
    break;
  }
  return u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
         u_getIntPropertyValue(cp, UCHAR_NFC_QUICK_CHECK) != UNORM_YES;
}

// What the fonts draw in place of `c`, a code point above U+FFFF: its emoji glyph's private-use
// code when `emoji` holds it, its stand-in, or U+FFFD.
void append_swapped(std::u16string& out, char32_t c, const DrawableEmoji& emoji) {
  if (const auto slot = emoji_slot(c); slot && *slot < emoji.size() && emoji[*slot]) {
    out += emoji_glyph_code(*slot);
    return;
  }
  const auto found =
      std::find_if(k_stand_ins.begin(), k_stand_ins.end(), [&](const StandIn& s) { return s.from == c; });
  if (found == k_stand_ins.end()) {
    out += u'\uFFFD';
    return;
  }
  for (std::size_t pos = 0; pos < found->to.size();) {
    out += static_cast<char16_t>(text::decode_at(found->to, pos));
  }
}

// `text` as UTF-16 within the Basic Multilingual Plane, which is all ImGui draws: each
// code point above it swapped, each ill-formed byte U+FFFD.
std::u16string display_units(std::string_view text, const DrawableEmoji& emoji) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = text::decode_at(text, pos);
    if (cp > 0xFFFF) {
      append_swapped(out, cp, emoji);
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string to_utf8(const std::u16string& units) {
  std::string out;
  out.reserve(units.size() * 3);
  for (const char16_t c : units) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// `units` composed (NFC), so that a letter stored with its accents apart is drawn from the
// fonts' precomposed glyph, and Hangul jamo as their syllable.
std::u16string composed(std::u16string units) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  const auto size = static_cast<int32_t>(units.size());
  if (U_FAILURE(status) || unorm2_spanQuickCheckYes(nfc, units.data(), size, &status) == size) {
    return units;
  }
  status = U_ZERO_ERROR;
  const int32_t needed = unorm2_normalize(nfc, units.data(), size, nullptr, 0, &status);
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  unorm2_normalize(nfc, units.data(), size, out.data(), needed, &status);
  return U_SUCCESS(status) ? out : units;
}

bool is_arabic_letter_block(char16_t c) {
  return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF);
}

// `units` with its Arabic letters in the forms that join them to their neighbours (initial,
// medial, final or isolated; lam and alef as one ligature), still in logical order.
std::u16string joined_arabic(std::u16string units) {
  if (std::none_of(units.begin(), units.end(), is_arabic_letter_block)) {
    return units;
  }
  constexpr uint32_t k_options = U_SHAPE_LETTERS_SHAPE | U_SHAPE_LENGTH_GROW_SHRINK | U_SHAPE_TEXT_DIRECTION_LOGICAL;
  const auto size = static_cast<int32_t>(units.size());
  UErrorCode status = U_ZERO_ERROR;
  const int32_t needed = u_shapeArabic(units.data(), size, nullptr, 0, k_options, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    return units;
  }
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  out.resize(static_cast<std::size_t>(u_shapeArabic(units.data(), size, out.data(), needed, k_options, &status)));
  return U_SUCCESS(status) ? out : units;
}

bool orders_apart(char16_t c) {
  switch (u_charDirection(c)) {
  case U_RIGHT_TO_LEFT:
  case U_RIGHT_TO_LEFT_ARABIC:
    return true;
  default:
    return u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
  }
}

using BidiHandle = Handle<UBiDi, ubidi_close>;

std::string visual_line(const std::u16string& units, UBiDiLevel level = UBIDI_DEFAULT_LTR);

const ControlMark* control_mark(char16_t c) {
  const auto found = std::find_if(k_control_marks.begin(), k_control_marks.end(),
                                  [c](const ControlMark& m) { return m.control == c; });
  return found == k_control_marks.end() ? nullptr : &*found;
}

// What becomes of the implicit marks (LRM, RLM, ALM) of a paragraph: drawn, left out, or kept as
// controls for a look at what they would do.
enum class Implicit { shown, left_out, kept };

// `paragraph` with each embedding, override and isolate drawn as its mark, in an isolate of its
// own, and its implicit marks as `implicit` says.
std::u16string with_marks(std::u16string_view paragraph, Implicit implicit) {
  std::u16string out;
  out.reserve(paragraph.size());
  for (const char16_t c : paragraph) {
    const ControlMark* mark = control_mark(c);
    if (mark == nullptr || (mark->implicit && implicit == Implicit::kept)) {
      out += c;
    } else if (!mark->implicit || implicit == Implicit::shown) {
      out += k_lri;
      out += u'\u27E8';
      out += mark->name;
      out += u'\u27E9';
      out += k_pdi;
    }
  }
  return out;
}

// One paragraph with no directional control left to obey: every control drawn as its mark, or as
// `kind` says (TextKind).
std::u16string marked_paragraph(std::u16string_view paragraph, TextKind kind) {
  bool implicit = false;
  bool any = false;
  for (const char16_t c : paragraph) {
    if (const ControlMark* mark = control_mark(c)) {
      any = true;
      implicit = implicit || mark->implicit;
    }
  }
  if (!any) {
    return std::u16string(paragraph);
  }
  if (kind == TextKind::value || !implicit) {
    return with_marks(paragraph, Implicit::shown);
  }
  std::u16string left_out = with_marks(paragraph, Implicit::left_out);
  // The reordering removes the controls it obeyed but the Arabic letter mark.
  std::string obeyed = visual_line(with_marks(paragraph, Implicit::kept));
  for (std::size_t at = obeyed.find("\u061C"); at != std::string::npos; at = obeyed.find("\u061C", at)) {
    obeyed.erase(at, std::string_view("\u061C").size());
  }
  if (obeyed == visual_line(left_out)) {
    return left_out;
  }
  return with_marks(paragraph, Implicit::shown);
}

// `units` with the directional controls of each of its paragraphs drawn or left out (marked_paragraph).
std::u16string marked(const std::u16string& units, TextKind kind) {
  if (std::none_of(units.begin(), units.end(), [](char16_t c) { return control_mark(c) != nullptr; })) {
    return units;
  }
  std::u16string out;
  out.reserve(units.size() + 16);
  for (std::size_t start = 0; start <= units.size();) {
    const std::size_t end = std::min(units.find(u'\n', start), units.size());
    out += marked_paragraph(std::u16string_view(units).substr(start, end - start), kind);
    if (end == units.size()) {
      break;
    }
    out += u'\n';
    start = end + 1;
  }
  return out;
}

// `text` ready to measure and wrap, in logical order: composed, its directional controls drawn as
// marks or left out (marked), Arabic joined, and without the characters that draw nothing
// (variation selectors, joiners, ...). The marks are put in before the letters are joined, so
// that a letter on either side of one takes the form of a letter standing apart.
std::u16string prepared_text(std::string_view text, const DrawableEmoji& emoji, TextKind kind) {
  std::u16string units = joined_arabic(marked(composed(display_units(text, emoji)), kind));
  std::erase_if(units, [](char16_t c) {
    return (c >= 0x300 || c == k_soft_hyphen) && u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
           c != k_lri && c != k_pdi;
  });
  return units;
}

// `units` in the order it is drawn, left to right, once `bidi` holds them: right-to-left runs
// reversed with their brackets mirrored and their marks drawn first, at the letter's left edge,
// where the right-to-left fonts place them (fonts_view), and the
// directional controls removed. `units` as they are when the reordering fails.
std::string written_reordered(UBiDi* bidi, const char16_t* units, int32_t size, UErrorCode status) {
  std::u16string out(static_cast<std::size_t>(size), u'\0');
  if (U_SUCCESS(status)) {
    constexpr uint16_t k_options = UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS;
    out.resize(static_cast<std::size_t>(ubidi_writeReordered(bidi, out.data(), size, k_options, &status)));
  }
  return U_SUCCESS(status) ? to_utf8(out) : to_utf8(std::u16string(units, static_cast<std::size_t>(size)));
}

// One line of prepared text in the order it is drawn, by the Unicode bidirectional algorithm,
// read in direction `level` (UBIDI_DEFAULT_LTR: that of its first strong letter).
std::string visual_line(const std::u16string& units, UBiDiLevel level) {
  if (std::none_of(units.begin(), units.end(), orders_apart)) {
    return to_utf8(units);
  }
  const auto size = static_cast<int32_t>(units.size());
  UErrorCode status = U_ZERO_ERROR;
  const BidiHandle bidi(ubidi_openSized(size, 0, &status));
  if (bidi) {
    ubidi_setPara(bidi.get(), units.data(), size, level, nullptr, &status);
  }
  return written_reordered(bidi.get(), units.data(), size, bidi ? status : U_MEMORY_ALLOCATION_ERROR);
}

// The direction `units`, one paragraph, is read in: that of its first strong letter.
UBiDiLevel paragraph_level(const std::u16string& units) {
  const auto size = static_cast<int32_t>(units.size());
  UErrorCode status = U_ZERO_ERROR;
  const BidiHandle bidi(ubidi_openSized(size, 0, &status));
  if (bidi) {
    ubidi_setPara(bidi.get(), units.data(), size, UBIDI_DEFAULT_LTR, nullptr, &status);
  }
  return bidi && U_SUCCESS(status) ? ubidi_getParaLevel(bidi.get()) : UBiDiLevel{0};
}

// `text` as display_units() gives it, with the index of the first unit of each of its bytes that
// starts a code point (and of its end).
struct UnitsOfBytes {
  std::u16string units;
  std::vector<int32_t> unit_at;
};

UnitsOfBytes units_of_bytes(std::string_view text) {
  UnitsOfBytes out;
  out.units.reserve(text.size());
  out.unit_at.assign(text.size() + 1, 0);
  for (std::size_t pos = 0; pos < text.size();) {
    out.unit_at[pos] = static_cast<int32_t>(out.units.size());
    const char32_t cp = text::decode_at(text, pos);
    if (cp > 0xFFFF) {
      append_swapped(out.units, cp, {});
    } else {
      out.units += static_cast<char16_t>(cp);
    }
  }
  out.unit_at[text.size()] = static_cast<int32_t>(out.units.size());
  return out;
}

// The lines of one paragraph of prepared text, each starting `first` bytes into it and `size`
// long, in the order they are drawn: the bidirectional algorithm resolves the paragraph whole,
// so each line keeps the paragraph's direction and what its neighbours across a break decided.
void append_paragraph_lines(std::string_view paragraph, std::span<const std::pair<std::size_t, std::size_t>> lines,
                            std::vector<std::string>& out) {
  const UnitsOfBytes text = units_of_bytes(paragraph);
  const auto size = static_cast<int32_t>(text.units.size());
  UErrorCode status = U_ZERO_ERROR;
  BidiHandle bidi;
  if (std::any_of(text.units.begin(), text.units.end(), orders_apart)) {
    bidi.reset(ubidi_openSized(size, 0, &status));
  }
  if (bidi) {
    ubidi_setPara(bidi.get(), text.units.data(), size, UBIDI_DEFAULT_LTR, nullptr, &status);
  }
  for (const auto& [first, length] : lines) {
    const int32_t start = text.unit_at[first];
    const int32_t limit = text.unit_at[first + length];
    const std::u16string own(text.units, static_cast<std::size_t>(start), static_cast<std::size_t>(limit - start));
    if (!bidi || U_FAILURE(status) || start == limit) {
      out.push_back(to_utf8(own));
      continue;
    }
    UErrorCode line_status = U_ZERO_ERROR;
    const BidiHandle line(ubidi_openSized(limit - start, 0, &line_status));
    if (line) {
      ubidi_setLine(bidi.get(), start, limit, line.get(), &line_status);
    }
    out.push_back(
        written_reordered(line.get(), own.data(), limit - start, line ? line_status : U_MEMORY_ALLOCATION_ERROR));
  }
}

constexpr std::array<std::uint16_t, 57> k_text_ranges{
    0x0020, 0x036F, // Latin (Basic, Latin-1, Extended-A and -B, IPA), modifier letters, combining marks
    0x0370, 0x03FF, // Greek
    0x0400, 0x052F, // Cyrillic and its supplement
    0x1AB0, 0x1AFF, // combining marks extended
    0x1C80, 0x1C8F, // Cyrillic Extended-C
    0x1DC0, 0x1DFF, // combining marks supplement
    0x1E00, 0x1EFF, // Latin Extended Additional (Vietnamese, among others)
    0x1F00, 0x1FFF, // Greek Extended
    0x2000, 0x206F, // General Punctuation
    0x2070, 0x209F, // superscripts and subscripts
    0x20A0, 0x20CF, // currency signs
    0x20D0, 0x20FF, // combining marks for symbols
    0x2100, 0x214F, // letter-like symbols
    0x2150, 0x23FF, // number forms, arrows, mathematical operators, technical signs
    0x2460, 0x2473, // circled numbers
    0x2500, 0x27BF, // box drawing, shapes, miscellaneous symbols, dingbats
    0x27E8, 0x27E9, // angle brackets, around the marks of directional controls
    0x2934, 0x2935, // curved arrows
    0x2B05, 0x2B07, // arrows
    0x2B1B, 0x2B1C, // squares
    0x2B50, 0x2B50, // star
    0x2B55, 0x2B55, // circle
    0x2C60, 0x2C7F, // Latin Extended-C
    0x2DE0, 0x2DFF, // Cyrillic Extended-A
    0xA640, 0xA69F, // Cyrillic Extended-B
    0xA720, 0xA7FF, // Latin Extended-D
    0xFE20, 0xFE2F, // combining half marks
    0xFFFD, 0xFFFD, // replacement character
    0,
};

} // namespace

bool needs_display_swap(std::string_view text) {
  // ASCII is drawn as it is stored; only a soft hyphen or a code point from U+0300 on may need more.
  if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xCC; }) &&
      text.find("\u00AD") == std::string_view::npos) {
    return false;
  }
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = text::decode_at(text, pos);
    if (cp > 0xFFFF || display_changes(cp)) {
      return true;
    }
  }
  return false;
}

std::string display_text(std::string_view text, const DrawableEmoji& emoji, TextKind kind) {
  if (!needs_display_swap(text)) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out += visual_line(prepared_text(text.substr(start, end - start), emoji, kind));
    if (end == text.size()) {
      break;
    }
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string shaped_text(std::string_view text, const DrawableEmoji& emoji, TextKind kind) {
  if (!needs_display_swap(text)) {
    return std::string(text);
  }
  return to_utf8(prepared_text(text, emoji, kind));
}

std::string visual_order(std::string_view line) {
  if (!needs_display_swap(line)) {
    return std::string(line);
  }
  return visual_line(display_units(line, {}));
}

std::vector<std::string> visual_lines(std::string_view shaped, std::span<const std::string_view> lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  const auto inside = [&](std::string_view line) {
    return line.data() >= shaped.data() && line.data() + line.size() <= shaped.data() + shaped.size();
  };
  if (!std::all_of(lines.begin(), lines.end(), inside)) {
    for (const std::string_view line : lines) {
      out.push_back(visual_order(line));
    }
    return out;
  }
  std::size_t next = 0;
  for (std::size_t start = 0; next < lines.size();) {
    const std::size_t end = std::min(shaped.find('\n', start), shaped.size());
    std::vector<std::pair<std::size_t, std::size_t>> own;
    for (; next < lines.size(); ++next) {
      const auto first = static_cast<std::size_t>(lines[next].data() - shaped.data());
      if (first < start || first + lines[next].size() > end) {
        break;
      }
      own.emplace_back(first - start, lines[next].size());
    }
    append_paragraph_lines(shaped.substr(start, end - start), own, out);
    if (end == shaped.size()) {
      // Lines out of order or across a paragraph's end: each on its own.
      for (; next < lines.size(); ++next) {
        out.push_back(visual_order(lines[next]));
      }
      break;
    }
    start = end + 1;
  }
  return out;
}

bool reads_right_to_left(std::string_view shaped) {
  const std::u16string units = display_units(shaped.substr(0, shaped.find('\n')), {});
  return std::any_of(units.begin(), units.end(), orders_apart) && paragraph_level(units) == 1;
}

std::vector<VisualPiece> visual_pieces(std::span<const std::string_view> pieces, bool right_to_left) {
  std::u16string units;
  std::vector<int32_t> piece_start;
  for (const std::string_view piece : pieces) {
    piece_start.push_back(static_cast<int32_t>(units.size()));
    units += display_units(piece, {});
  }
  piece_start.push_back(static_cast<int32_t>(units.size()));
  const auto size = static_cast<int32_t>(units.size());
  UErrorCode status = U_ZERO_ERROR;
  BidiHandle bidi;
  if (std::any_of(units.begin(), units.end(), orders_apart)) {
    bidi.reset(ubidi_openSized(size, 0, &status));
  }
  if (bidi) {
    ubidi_setPara(bidi.get(), units.data(), size, right_to_left ? 1 : 0, nullptr, &status);
  }
  const int32_t runs = bidi && U_SUCCESS(status) ? ubidi_countRuns(bidi.get(), &status) : 0;
  std::vector<VisualPiece> out;
  if (!bidi || U_FAILURE(status)) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      out.push_back(VisualPiece{i, std::string(pieces[i])});
    }
    return out;
  }
  // The part of `piece` inside [start, limit), in the order drawn.
  const auto part = [&](std::size_t piece, int32_t start, int32_t limit, bool reversed) {
    const int32_t from = std::max(start, piece_start[piece]);
    const int32_t to = std::min(limit, piece_start[piece + 1]);
    std::u16string own(units, static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    if (reversed) {
      std::u16string turned(own.size(), u'\0');
      UErrorCode reverse_status = U_ZERO_ERROR;
      constexpr uint16_t k_options = UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS;
      turned.resize(static_cast<std::size_t>(ubidi_writeReverse(own.data(), static_cast<int32_t>(own.size()),
                                                                turned.data(), static_cast<int32_t>(turned.size()),
                                                                k_options, &reverse_status)));
      if (U_SUCCESS(reverse_status)) {
        own = std::move(turned);
      }
    } else {
      std::erase_if(own, [](char16_t c) { return u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL); });
    }
    if (!own.empty()) {
      out.push_back(VisualPiece{piece, to_utf8(own)});
    }
  };
  for (int32_t run = 0; run < runs; ++run) {
    int32_t start = 0;
    int32_t length = 0;
    const bool reversed = ubidi_getVisualRun(bidi.get(), run, &start, &length) == UBIDI_RTL;
    const int32_t limit = start + length;
    std::vector<std::size_t> crossed;
    for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
      if (piece_start[piece] < limit && piece_start[piece + 1] > start) {
        crossed.push_back(piece);
      }
    }
    if (reversed) {
      std::reverse(crossed.begin(), crossed.end());
    }
    for (const std::size_t piece : crossed) {
      part(piece, start, limit, reversed);
    }
  }
  return out;
}

std::string visual_cut(std::string_view shaped, std::size_t kept) {
  const std::u16string whole = display_units(shaped.substr(0, shaped.find('\n')), {});
  kept = std::min(kept, shaped.size());
  while (kept > 0 && kept < shaped.size() && (static_cast<unsigned char>(shaped[kept]) & 0xC0) == 0x80) {
    --kept;
  }
  const std::u16string cut = display_units(shaped.substr(0, kept), {}) + u'\u2026';
  if (std::none_of(whole.begin(), whole.end(), orders_apart)) {
    return to_utf8(cut);
  }
  return visual_line(cut, paragraph_level(whole));
}

std::optional<std::size_t> emoji_slot(char32_t c) {
  std::size_t slot = 0;
  for (const EmojiBlock& block : k_emoji_blocks) {
    if (c >= block.first && c <= block.last) {
      return slot + (c - block.first);
    }
    slot += block.last - block.first + 1;
  }
  return std::nullopt;
}

char32_t emoji_in_slot(std::size_t slot) {
  for (const EmojiBlock& block : k_emoji_blocks) {
    const std::size_t size = block.last - block.first + 1;
    if (slot < size) {
      return block.first + static_cast<char32_t>(slot);
    }
    slot -= size;
  }
  return 0;
}

char16_t emoji_glyph_code(std::size_t slot) { return static_cast<char16_t>(k_first_glyph_code + slot); }

std::vector<char16_t> zero_width_characters() {
  std::vector<char16_t> out;
  for (UChar32 c = 0; c <= 0xFFFF; ++c) {
    if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string_view drawn_symbols() {
  return "↻↓⇩⚙✔…→—–•◆↔⚡×−≥⟨⟩"
         "🧬📊📅📧📦🌐🔁🔑🔎📤💥";
}

std::span<const std::uint16_t> text_glyph_ranges() { return k_text_ranges; }

} // namespace cti::gui
