#pragma once

#include <string>
#include <string_view>

#include "extractor/html_document.hpp"

namespace cti::extractor {

// Which containers `extract_by_selectors` tries.
enum class SelectorRules {
  generic,              // the usual content containers
  site_container_first, // first the "td-post-content" theme container of the selector news site
};

// The article text of `html` picked by CSS selectors: with `site_container_first`, the blocks of
// the theme container up to its tag list when they hold 60 words or more; else the first of the
// generic content containers whose blocks hold 60 words or more, else every text node of the
// page joined with blanks. Never fails; possibly empty.
std::string extract_by_selectors(std::string_view html, SelectorRules rules);
// The same for a page parsed already.
std::string extract_by_selectors(const HtmlDocument& doc, SelectorRules rules);

// The number of words of `text`: maximal runs of characters that are not Unicode white space.
std::size_t count_words(std::string_view text);

} // namespace cti::extractor
