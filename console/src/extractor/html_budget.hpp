#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

#include "util/error.hpp"

// What myhtml may spend on one page. Its tree costs hundreds of bytes for each tag (start or end
// tag, comment, declaration) with the text after it and for each attribute, while text itself
// costs next to nothing, so a page of markup alone costs many times its size. So the parser reads
// no more of a page than its first k_max_html_items tags and attributes (HtmlDocument), which
// keeps any page under about 220 MB.
namespace cti::extractor {

inline constexpr std::size_t k_max_html_items = 400'000;

// The most nodes (elements, texts, comments) and attributes of nodes that the tree of a page
// holds, with their index about 180 MB. The budget of the page's tags
// and attributes alone does not bound the tree, since the tree builder makes nodes that no tag
// asked for: formatting elements (<b>, <i>, <a>, ...) left open are built again, whole and with
// their attributes, in every later paragraph or cell, so that a page of a few hundred of them and
// of paragraphs of one letter each would grow a tree of many gigabytes. HtmlDocument reads no
// more of a page than fills its tree.
inline constexpr std::size_t k_max_html_tree_items = 500'000;

// The tags and attributes of a page, as a scan of its markup counts them without parsing it.
struct HtmlItems {
  std::size_t count = 0; // at most the `max_items` asked for
  std::size_t end = 0;   // where the page's first `count` items end: its size when all of them fit
};

// Counts every "<" of `html` that opens a tag, an end tag, a comment or a declaration, and each
// attribute of a tag, reading names and values (quoted or not) as the parser does; the contents of
// comments, scripts and styles are skipped. Stops at `max_items`.
HtmlItems count_html_items(std::string_view html, std::size_t max_items = std::numeric_limits<std::size_t>::max());

// Refuses a page of more than k_max_html_items tags and attributes, saying so.
Result<void> check_html_budget(std::string_view html);

} // namespace cti::extractor
