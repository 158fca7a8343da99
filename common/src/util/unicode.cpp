/*
 * Tests, splits, trims and lower-cases UTF-8 text with ICU's Unicode properties. split_white_space
 * walks the text one code point at a time through next and space_at. trim reuses the split,
 * spanning from the start of the first piece to the end of the last, so white space inside is
 * kept.
 */
#include "util/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace cti::unicode {

namespace {

// The code point starting at byte `i` of `text` and the index just after it.
std::pair<UChar32, std::size_t> next(std::string_view text, std::size_t i) {
  UChar32 c = 0;
  auto at = static_cast<int32_t>(i);
  // U8_NEXT moves `at` past the sequence and sets c negative for ill-formed bytes.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()), c);
  return {c, static_cast<std::size_t>(at)};
}

bool space_at(std::string_view text, std::size_t i, std::size_t* after) {
  const auto [c, end] = next(text, i);
  *after = end;
  // A negative c from ill-formed bytes is not white space, so those bytes stay inside a piece.
  return c >= 0 && u_isUWhiteSpace(c);
}

} // namespace

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t after = 0;
    if (space_at(text, i, &after)) {
      if (i > start) {
        pieces.push_back(text.substr(start, i - start));
      }
      start = after;
    }
    i = after;
  }
  if (start < text.size()) {
    pieces.push_back(text.substr(start));
  }
  return pieces;
}

std::string_view trim(std::string_view text) {
  const auto pieces = split_white_space(text);
  if (pieces.empty()) {
    // Empty or all-blank text gives an empty view at the start of `text`.
    return text.substr(0, 0);
  }
  const auto begin = static_cast<std::size_t>(pieces.front().data() - text.data());
  const auto end = static_cast<std::size_t>(pieces.back().data() + pieces.back().size() - text.data());
  return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
  auto value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  value.toLower(icu::Locale::getRoot());
  std::string out;
  value.toUTF8String(out);
  return out;
}

} // namespace cti::unicode
