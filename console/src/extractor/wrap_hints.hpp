#pragma once

#include <string>
#include <string_view>

// Wrap hints: a <wbr> element, a soft hyphen (U+00AD, "&shy;") or a zero-width space (U+200B,
// "&#8203;") marks where a long word may break at the end of a line, and draws nothing inside one.
// A page or feed that writes them into a digest, a URL or a rule's string means the word without
// them, so no text read from one keeps them. The joiners (U+200C, U+200D) and the word joiner
// (U+2060) are no wrap hints: the first change how the characters beside them join, the last
// forbids a break.
namespace cti::extractor {

// The wrap hints that are characters, in UTF-8.
inline constexpr std::string_view k_soft_hyphen = "\u00AD";
inline constexpr std::string_view k_zero_width_space = "\u200B";

// True when `text` holds a soft hyphen or a zero-width space.
bool holds_wrap_characters(std::string_view text);

// `text` without its soft hyphens and zero-width spaces.
std::string without_wrap_characters(std::string_view text);

// The markup `html` without its wrap hints: each <wbr> tag, each soft hyphen and zero-width space,
// and each character reference to one ("&shy;", "&#173;", "&#xAD;", "&#8203;", "&#x200B;",
// "&ZeroWidthSpace;"..., zero-padded or without the semicolon where HTML reads them so), read once
// from front to back as HTML reads them: a reference split by a <wbr> stays text. For the texts
// that are read as markup without parsing it.
std::string without_wrap_hints(std::string_view html);
// The same in place.
void remove_wrap_hints(std::string& html);

} // namespace cti::extractor
