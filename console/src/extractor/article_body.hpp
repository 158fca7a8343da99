#pragma once

#include <string>
#include <string_view>

#include "extractor/html_document.hpp"

namespace cti::extractor {

// The article text of `html`: the paragraph-like blocks of the main content container (the
// first of article, main, [role=main], the usual content classes, else body), with tracking
// script, style rules and brace-only lines dropped, short and repeated blocks removed, leading
// bylines skipped and a repeated opening sentence removed; blocks separated by a blank line.
// Never fails; possibly empty.
std::string extract_article_body(std::string_view html);
// The same for a page parsed already.
std::string extract_article_body(const HtmlDocument& doc);

// The article text of `html` as extract_article_body gives it, and beside it the text that the
// detection-rule finders read. There each block of the container is read whole and as the page
// draws it, without the article text's filters: a line break of the markup is a blank, <br>s and
// blocks end lines, a no-break space is a blank, and a block of any length is kept wherever it
// stands and however often its text recurs, so that a rule written in a paragraph, or a paragraph
// per line (two such rules repeat lines: "{", "condition:"), reads as published; only a block inside
// a block of prose read before it (a paragraph in a list item, a <div> per line beside a label) is
// left out, as the same lines again. A code block keeps its lines as the page draws
// them (HtmlDocument::code_text) between two "```" lines: published rules
// sit in such blocks, and joined into one line they can no longer be told apart. A code block is a
// <pre>, <code> or <textarea>, a <div> that draws code a line per element (two or more <div>s or
// elements of a line class, holding no block, with nothing beside them but <br>s), or a block
// holding a <pre>, a <textarea>, a <br> or a table cell of code (a class naming "code"); the line
// numbers that highlighters write (the cells beside code cells, elements of the usual line-number
// and gutter classes that hold only numbers) are left out. A block whose text is all inside a code
// block, a code block inside another included, is read only there. Code blocks are sought only when
// the page may hold one (may_hold_code_blocks).
struct ArticleBody {
  std::string text;
  std::string rule_text;
};
// A page that may hold no rule (may_hold_rules) gives an empty rule text.
ArticleBody extract_article_body_and_code(std::string_view html);
// The same for `doc`, the page parsed from `html`.
ArticleBody extract_article_body_and_code(const HtmlDocument& doc, std::string_view html);

// The rule text of extract_article_body_and_code alone.
std::string extract_rule_text(const HtmlDocument& doc, std::string_view html);

// The rule text of `doc`, the page parsed from `html`, read whatever may_hold_rules says of it.
std::string read_rule_text(const HtmlDocument& doc, std::string_view html);

// may_hold_code_blocks(`html`), or a <div> of `doc`, the page parsed from `html`, that draws code
// a line per element (see extract_article_body_and_code).
bool may_hold_code_blocks(const HtmlDocument& doc, std::string_view html);

} // namespace cti::extractor
