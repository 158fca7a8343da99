/*
 * Provides Unicode helpers over UTF-8 views. Character properties come from ICU, with ASCII
 * answered directly. Trimming, splitting, counting and cutting walk the text with decode_at, so
 * ill-formed bytes are stepped over as characters of their own instead of failing. Lowering uses
 * one root-locale ICU case map created on first use. to_lower sends ICU only the
 * white-space-bounded pieces that hold non-ASCII bytes, while LowerCased lowers the whole text and
 * records ICU's edits so that offsets in the lowered text map back to the source. Pieces given to
 * ICU are cut at character boundaries under INT32_MAX bytes, because ICU takes 32-bit lengths.
 */
#include "text/unicode.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "util/handle.hpp"

namespace cti::text {

namespace {

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

bool is_ascii_white_space(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The start of the character that ends right before `end` (which must be above 0).
std::size_t previous_char_start(std::string_view text, std::size_t end) {
  // Backs over up to three continuation bytes. For "ab€" with `end` 5, start goes from 4 back to
  // the lead at 2, decoding from 2 ends at 5, and 2 is returned.
  std::size_t start = end - 1;
  const std::size_t lowest = end >= 4 ? end - 4 : 0;
  while (start > lowest && (byte_at(text, start) & 0xC0) == 0x80) {
    --start;
  }
  std::size_t pos = start;
  decode_at(text, pos);
  // A lead byte whose sequence does not end exactly at `end` leaves the last byte on its own.
  return pos == end ? start : end - 1;
}

using CaseMap = Handle<UCaseMap, ucasemap_close>;

const UCaseMap* root_case_map() {
  // A function-local static is built once, even across threads. The empty locale name selects
  // ICU's root locale, so there is no Turkish mapping of "I". Without a map no text could be
  // lowered, so a failure ends the process.
  static const CaseMap map = [] {
    UErrorCode status = U_ZERO_ERROR;
    CaseMap created(ucasemap_open("", 0, &status));
    if (U_FAILURE(status) || !created) {
      fmt::print(stderr, "internal error: ICU case map unavailable: {}\n", u_errorName(status));
      std::abort();
    }
    return created;
  }();
  return map.get();
}

// Lower-cases one piece of at most INT32_MAX bytes with ICU.
void append_lower(std::string& out, std::string_view piece) {
  // Callers cut pieces to INT32_MAX / 2 bytes, so both this cast and the first capacity below,
  // about 9/8 of the length, fit in int32.
  const auto length = static_cast<std::int32_t>(piece.size());
  const std::size_t base = out.size();
  // An 80-byte piece first gets 80 + 10 + 16 = 106 bytes. On overflow, ICU returns the length it
  // needs in `written`, and the second attempt uses exactly that.
  std::int32_t capacity = length + length / 8 + 16;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(base + static_cast<std::size_t>(capacity));
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t written =
        ucasemap_utf8ToLower(root_case_map(), out.data() + base, capacity, piece.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = written;
      continue;
    }
    if (U_FAILURE(status)) {
      // Only an allocation failure inside ICU gets here; keep the text rather than lose it.
      out.resize(base);
      out.append(piece);
      return;
    }
    out.resize(base + static_cast<std::size_t>(written));
    return;
  }
}

} // namespace

bool is_white_space(char32_t c) {
  // Tab through carriage return plus space are exactly the ASCII characters with the Unicode
  // White_Space property.
  if (c < 0x80) {
    return is_ascii_white_space(c);
  }
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

bool is_uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0; }

bool is_lowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0; }

bool is_decimal_digit(char32_t c) {
  if (c < 0x80) {
    return c >= '0' && c <= '9';
  }
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  const auto code = static_cast<UChar32>(c);
  // Above ASCII, a word character is Alphabetic or Join_Control, or falls in the Mark,
  // decimal-digit or connector-punctuation categories.
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC) || u_hasBinaryProperty(code, UCHAR_JOIN_CONTROL)) {
    return true;
  }
  const auto category = U_GET_GC_MASK(code);
  return (category & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    // Decodes into a copy, so `pos` moves only past characters that are white space.
    if (!is_white_space(decode_at(text, next))) {
      break;
    }
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = previous_char_start(text, end);
    std::size_t pos = start;
    const char32_t c = decode_at(text, pos);
    // Stops at the first character that is not white space, or that does not end exactly at `end`.
    // An ill-formed tail such as "a\xC2" is therefore kept.
    if (pos != end || !is_white_space(c)) {
      break;
    }
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Empty text is blank as well.
bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  // A character's lower case depends on its neighbours only through a final sigma, whose context
  // never crosses white space: ASCII is lowered byte by byte, and only the pieces between ASCII
  // white space that hold other characters go to ICU.
  const auto append_ascii = [&out](std::string_view ascii) {
    const std::size_t base = out.size();
    out.append(ascii);
    for (std::size_t i = base; i < out.size(); ++i) {
      if (out[i] >= 'A' && out[i] <= 'Z') {
        out[i] = static_cast<char>(out[i] - 'A' + 'a');
      }
    }
  };
  // Half of INT32_MAX, so the capacity append_lower first tries stays within int32.
  constexpr std::size_t k_piece = INT32_MAX / 2;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto other = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end(),
                                    [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
    if (other == text.end()) {
      append_ascii(text.substr(pos));
      break;
    }
    // Widens the first non-ASCII byte to its run between ASCII white space. In "A ΣΑ b", ICU gets
    // only the four bytes of "ΣΑ" (offsets 2 to 6), and the rest is lowered byte by byte.
    std::size_t start = static_cast<std::size_t>(other - text.begin());
    std::size_t end = start;
    while (start > pos && !is_ascii_white_space(static_cast<unsigned char>(text[start - 1]))) {
      --start;
    }
    while (end < text.size() && !is_ascii_white_space(static_cast<unsigned char>(text[end]))) {
      ++end;
    }
    append_ascii(text.substr(pos, start - pos));
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty()) {
      const std::size_t cut = piece.size() <= k_piece ? piece.size() : floor_char_boundary(piece, k_piece);
      append_lower(out, piece.substr(0, cut));
      piece.remove_prefix(cut);
    }
    // `end` is white space or the end of the text, so the next search starts outside the piece.
    pos = end;
  }
  return out;
}

LowerCased::LowerCased(std::string_view original) : source_size_(original.size()) {
  // Lowering pure ASCII keeps every offset, so changes_ stays empty and to_source maps each offset
  // to itself.
  if (std::all_of(original.begin(), original.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
    lower_ = to_lower_ascii(original);
    return;
  }
  constexpr std::size_t k_piece = INT32_MAX / 2;
  std::size_t source_base = 0;
  while (source_base < original.size()) {
    std::string_view piece = original.substr(source_base);
    if (piece.size() > k_piece) {
      piece = piece.substr(0, floor_char_boundary(piece, k_piece));
    }
    const std::size_t lower_base = lower_.size();
    UErrorCode status = U_ZERO_ERROR;
    icu::Edits edits;
    // The sink appends to lower_, so each piece's output follows the previous one. lower_base and
    // source_base shift ICU's piece-relative indexes.
    icu::StringByteSink<std::string> sink(&lower_);
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())), sink,
                              &edits, status);
    if (U_FAILURE(status)) {
      // Only an allocation failure inside ICU gets here; keep the piece as it is.
      lower_.resize(lower_base);
      lower_.append(piece);
    } else {
      // The fine iterator yields only the spans that changed, each character separately. Because
      // pieces are handled in order, changes_ stays sorted by `lower`, which upper_bound in
      // to_source needs.
      icu::Edits::Iterator change = edits.getFineChangesIterator();
      while (change.next(status)) {
        changes_.push_back(Change{lower_base + static_cast<std::size_t>(change.destinationIndex()),
                                  static_cast<std::size_t>(change.newLength()),
                                  source_base + static_cast<std::size_t>(change.sourceIndex()),
                                  static_cast<std::size_t>(change.oldLength())});
      }
    }
    source_base += piece.size();
  }
}

// In the test text, "İ" covers source 1 to 3 and lowers to "i̇" at 1 to 4. Offset 2 lies inside
// it, so it maps to 1 rounding down and to 3 rounding up.
std::size_t LowerCased::to_source(std::size_t offset, bool round_up) const {
  offset = std::min(offset, lower_.size());
  // The last change that starts at or before `offset`.
  const auto after = std::upper_bound(changes_.begin(), changes_.end(), offset,
                                      [](std::size_t at, const Change& c) { return at < c.lower; });
  if (after == changes_.begin()) {
    // Before the first change, the two texts agree byte for byte.
    return std::min(offset, source_size_);
  }
  const Change& c = *std::prev(after);
  if (offset == c.lower) {
    return c.source;
  }
  if (offset < c.lower + c.lower_size) {
    return round_up ? c.source + c.source_size : c.source;
  }
  // Past the change, the texts agree byte for byte up to the next one.
  return std::min(c.source + c.source_size + (offset - c.lower - c.lower_size), source_size_);
}

std::size_t floor_char_boundary(std::string_view text, std::size_t index) {
  // Any index at or past the end gives the whole length, which is how cut_to_bytes keeps a short
  // text whole.
  if (index >= text.size()) {
    return text.size();
  }
  if ((byte_at(text, index) & 0xC0) != 0x80) {
    return index;
  }
  // `index` sits on a continuation byte: it is inside a character only when a well-formed
  // sequence that starts at most three bytes earlier reaches past it.
  const std::size_t lowest = index >= 3 ? index - 3 : 0;
  // The condition tests before decrementing, so `start` runs from index − 1 down to `lowest`. In
  // "a\x82\x82b" at index 2, the nearest non-continuation byte is "a" at 0, whose sequence ends at
  // 1, so 2 stays a boundary.
  for (std::size_t start = index; start-- > lowest;) {
    if ((byte_at(text, start) & 0xC0) != 0x80) {
      std::size_t pos = start;
      decode_at(text, pos);
      return pos > index ? start : index;
    }
  }
  // No lead byte within three bytes back, so the continuation byte stands alone.
  return index;
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  return text.substr(0, floor_char_boundary(text, max_bytes));
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // ASCII takes one byte; otherwise each decode_at step counts one, which makes each stray byte
    // in "a\x82\x82b" count as a character.
    if (byte_at(text, pos) < 0x80) {
      ++pos;
    } else {
      decode_at(text, pos);
    }
    ++count;
  }
  return count;
}

std::size_t letter_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // decode_at advances `pos` by itself, so the loop has no increment.
    if (is_alphabetic(decode_at(text, pos))) {
      ++count;
    }
  }
  return count;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    // Only a line feed breaks a line; a lone carriage return stays in the line's text. A final
    // line feed opens no empty line, so "a\n\n" gives "a" and "", and empty text gives none.
    const std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    std::size_t end = newline;
    // `end > start` keeps the check inside the current line.
    if (end > start && text[end - 1] == '\r') {
      --end;
    }
    out.push_back(text.substr(start, end - start));
    start = newline + 1;
  }
  return out;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t here = pos;
    // `here` keeps where the character starts, so a word ends before the white space that closes
    // it.
    const bool space = is_white_space(decode_at(text, pos));
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, here - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  // A word that runs to the end has no white space to close it.
  if (word_start != std::string_view::npos) {
    words.push_back(text.substr(word_start));
  }
  return words;
}

} // namespace cti::text
