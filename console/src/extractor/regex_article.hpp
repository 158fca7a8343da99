#pragma once

#include <string>
#include <string_view>

namespace cti::extractor {

// The article text of `html`, read with regular expressions alone. A page with an "Executive
// Summary" heading gives one or two prose paragraphs of that section (at most 1500 bytes);
// any other page gives its h2/h3 headings and paragraphs in document order, separated by blank
// lines, or failing that its whole text. Empty when the result would hold under 120 letters.
std::string extract_article_text(std::string_view html);

// True when `text` reads like prose: at least 12 words or a full stop, at least one letter,
// and at least a quarter of its letters in lower case.
bool looks_like_prose(std::string_view text);

} // namespace cti::extractor
