#pragma once

#include <string>
#include <string_view>

// Wrap hints: a <wbr> element or a soft hyphen (U+00AD, "&shy;") marks where a long word may
// break at the end of a line, and draws nothing inside one. A page that writes them into a
// digest, a URL or a rule's string means the word without them, so no page text keeps them.
namespace cti::extractor {

// The soft hyphen, U+00AD, in UTF-8.
inline constexpr std::string_view k_soft_hyphen = "\u00AD";

// `text` without its soft hyphens.
std::string without_soft_hyphens(std::string_view text);

// The markup `html` without its wrap hints: each <wbr> tag, each soft hyphen and each character
// reference to one ("&shy;", "&#173;", "&#xAD;", zero-padded or without the semicolon, as HTML
// reads them). For the extractors that read markup as text without parsing it.
std::string without_wrap_hints(std::string_view html);

} // namespace cti::extractor
