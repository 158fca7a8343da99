#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/regex.hpp"

namespace cti::extractor {

// The short passage after the "Executive Summary" block of `page` (else after a "The Takeaway"
// block), read from the page by plain text substitution: it runs until more than three sentence
// marks are in, or a closing block ("Additional Resources", "About Unit 42", "Tags ...") comes;
// at most 1200 bytes. Nothing when the page has no such heading or nothing follows it.
std::optional<std::string> html_to_text_blocks(std::string_view page);

// `html` with its plain block tags ("</p>", "<div>", "<br>", ... exactly as written, without
// attributes) turned into blank lines, so the text of each block stays apart from its
// neighbours once the remaining tags are stripped.
std::string break_at_block_tags(std::string_view html);

namespace detail {

// The blocks of `text`: runs of non-empty lines (each trimmed, its runs of `blanks` made one
// space) joined with one space; empty lines separate blocks.
std::vector<std::string> join_line_blocks(std::string_view text, const text::Regex& blanks);

} // namespace detail

} // namespace cti::extractor
