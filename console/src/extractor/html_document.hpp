#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <myhtml/myhtml.h>

#include "extractor/html_budget.hpp"

namespace cti::extractor {

// What one parse may spend (html_budget.hpp): pages are read with the defaults, which tests
// lower to show the cut on small pages.
struct HtmlLimits {
  std::size_t items = k_max_html_items;           // tags and attributes of the markup read
  std::size_t tree_items = k_max_html_tree_items; // nodes and attributes of the tree
};

// A parsed HTML page (modest's myhtml, lenient like a browser) with CSS-selector queries over
// modest's finder. Matches come back once each and in document order. Nothing here recurses
// over the tree, so deeply nested pages cannot exhaust the stack.
class HtmlDocument {
public:
  using Node = myhtml_tree_node_t*;

  explicit HtmlDocument(std::string_view html, HtmlLimits limits = {});
  ~HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  // The <html> element, or null when the page could not be parsed.
  Node root() const;

  // The elements below `scope` (`scope` itself excluded) that match the selector list
  // `selectors`; an invalid selector matches nothing.
  std::vector<Node> select(Node scope, std::string_view selectors) const;

  // The first element of the document in document order that matches `selectors`, or null.
  Node first(std::string_view selectors) const;

  // The text nodes below `node` in document order, joined with `separator` (but for two that a
  // <wbr> stands between, which are one word). Here and below, a text node is read without its
  // soft hyphens and zero-width spaces: wrap hints draw nothing (wrap_hints.hpp). Only a line that
  // draws nothing else keeps its zero-width spaces, as editors write an empty line of code.
  std::string text(Node node, std::string_view separator) const;

  // The size of text(node, ""), without building it.
  std::size_t text_bytes(Node node) const;

  // The text nodes below `node` in document order, each a piece of its own, and an empty piece
  // for each element that ends or starts a line (a <br>, a block's edges): between two pieces an
  // element starts or ends, which may draw nothing or a line break.
  std::span<const std::string_view> text_pieces(Node node) const;

  // Where the text nodes below an element lie among all of the page's, in document order: an
  // element holds those from `begin` up to (not including) `end`.
  struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  TextRange text_range(Node node) const;

  // The text nodes below `node` in document order, as lines: a <br> and the start and end of each
  // block (a <div>, <p>, <li>, table row or cell, heading, quote, section...) end the line they
  // stand in, so that the texts of two blocks never run together. White space is left as written.
  // The text of the ranges `skipped` (in document order, none inside another) is left out.
  std::string line_text(Node node, const std::vector<TextRange>& skipped = {}) const;

  // The lines of line_text as a page draws text outside <pre>: each run of white space (a line
  // break of the markup included) one blank, and none at the start or end of a line. A no-break
  // space is text, kept where it stands.
  std::string drawn_text(Node node, const std::vector<TextRange>& skipped = {}) const;

  // The text nodes below `node` in document order, joined as a code block shows them: a line
  // break for each <br> and before each table row once the block has text (an empty row is an
  // empty line); a block (as for line_text, and an element of a line class, `names_line_class`)
  // starts a line of its own once its line holds text, and the text after it starts another; a
  // <div> or <li> that holds no block and draws nothing is an empty line. White space that
  // a page draws nowhere is left out: the white space between the rows and cells of a table, and,
  // outside <pre> and <textarea>, a run of white space with a line break at the start or end of a
  // text beside the edge of a block (the layout of the markup). The text of the ranges `skipped`
  // (in document order, an outer range before those inside it) is left out, as line numbers beside
  // code are. In a paragraph, outside preformatted elements and inline code (<code>, <kbd>, <samp>,
  // <tt>), white space is drawn as pages draw it: each run one blank, none at a line's start.
  std::string code_text(Node node, const std::vector<TextRange>& skipped = {}) const;
  // The same for the text of `range`, the range of an element or of a run of sibling elements.
  std::string code_text(TextRange range, const std::vector<TextRange>& skipped = {}) const;

  // The element's tag id (MyHTML_TAG_...).
  static myhtml_tag_id_t tag(Node node);

  // The value of the element's attribute `name` as the parser read it (character references
  // decoded, quotes of the other kind kept); none when the element has no such attribute.
  static std::optional<std::string_view> attribute(Node node, std::string_view name);

  // True for the elements that a page draws as blocks of their own (a <div>, <p>, <li>, table
  // part, heading, section, quote...): white space beside their edges is not drawn, and they end
  // the line they stand in.
  static bool is_block(myhtml_tag_id_t tag);

  // True for the inline elements that set code apart within prose (<code>, <kbd>, <samp>, <tt>),
  // styled to keep their white space as often as not.
  static bool is_inline_code(myhtml_tag_id_t tag);

  // True when a class of `node` names one line of code, as highlighters and editors mark their
  // lines: "line", or a class ending in "-line" or "_line".
  static bool names_line_class(Node node);

private:
  // line_text, or drawn_text when `drawn` is set.
  std::string text_lines(Node node, const std::vector<TextRange>& skipped, bool drawn) const;

  // Indexes the tree; `items` (the tags and attributes read) bounds the elements it holds. Text
  // nodes are sought for wrap characters when `wrap_characters` is set.
  void index_tree(std::size_t items, bool wrap_characters);
  // Takes the zero-width spaces out of the texts of `spaces` (texts of zero-width spaces and blanks
  // alone, in document order) that stand on a line with other text.
  void draw_nothing_within_lines(const std::vector<std::size_t>& spaces);

  struct Parser;
  std::unique_ptr<Parser> parser_;
  // Where an element stands: its preorder position, and its slice of texts_.
  struct Placed {
    std::size_t order = 0;
    TextRange texts;
  };
  std::unordered_map<Node, Placed> placed_;
  std::vector<std::string_view> texts_;   // every text node and mark, in document order
  std::deque<std::string> unwrapped_;     // the text nodes that held wrap characters, without them
  std::vector<std::size_t> text_offsets_; // bytes of texts_ before each entry, and in all
  std::vector<std::string_view> drawn_;   // of each text of texts_, what code_text writes of it
  // Of each text of texts_, whether a page draws its white space as one blank: text in a paragraph,
  // outside preformatted elements and inline code.
  std::vector<bool> flowing_;
  // What each entry of texts_ stands for: a text node, a <br>, the start of a table row, the start
  // or end of a block, the start of an inline element of a line class, or a <wbr>, which joins
  // the texts beside it; `line_end` ends a <div> or <li> that holds no block, which draws a line
  // even when empty.
  enum class Entry : unsigned char { text, br, row, open, close, line_end, line_start, wbr };
  static std::optional<Entry> opening_entry(Node node);
  static std::string_view drawn_part(Node text, std::string_view data, bool in_preformatted);
  std::vector<Entry> entries_;
};

} // namespace cti::extractor
