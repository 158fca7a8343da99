#pragma once

#include <string_view>

#include "extractor/html_document.hpp"

// Cheap tests that spare the rule text's work (extract_article_body_and_code) on pages that need
// none of it. Each reads the page once, in time linear in the page.
namespace cti::extractor {

// False only when the rule finders would take no rule from the rule text of `doc`: the page's text,
// as the parser gives it (every character reference decoded), holds none of the words that every
// rule holds. A Sigma rule's "detection:"; a YARA rule's "rule" beside one of "meta:", "strings:",
// "condition:" (each possibly ending a longer word), "$s", "$1" and "sha256"; a Snort rule's action
// and protocol with blanks between them. Blanks and letters are what the finders' patterns take
// for them: a blank is any character that their "\s" matches, and a letter, in either case, also
// any character that their case-insensitive matches take for it ("ſ" for "s"). An element may
// join two words or stand between them, so each word is sought both ways, and blanks and quotes
// may stand before a colon: the test may pass a page that gives no rule, never stop one that
// gives one.
bool may_hold_rules(const HtmlDocument& doc);

// False when `html` holds no start tag of a <pre>, <code>, <textarea> or <br> element, nor of a
// table cell whose tag names "code" within its first bytes, so that its rule text would be its
// article text: a cheap test of the markup, without parsing it. A tag inside a comment or a script
// still counts.
bool may_hold_code_blocks(std::string_view html);

} // namespace cti::extractor
