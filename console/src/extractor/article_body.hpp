#pragma once

#include <string>
#include <string_view>

namespace cti::extractor {

// The article text of `html`: the paragraph-like blocks of the main content container (the
// first of article, main, [role=main], the usual content classes, else body), with tracking
// script, style rules and brace-only lines dropped, short and repeated blocks removed, leading
// bylines skipped and a repeated opening sentence removed; blocks separated by a blank line.
// Never fails; possibly empty.
std::string extract_article_body(std::string_view html);

} // namespace cti::extractor
