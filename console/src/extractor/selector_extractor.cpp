/*
 * Picks article text from parsed HTML by CSS selectors. It tries an optional site rule first, then
 * a fixed list of generic containers, then the page's whole text. Each rule selects the
 * container's block elements in document order, takes each block's text and joins the non-empty
 * ones with newlines. A rule wins only when those blocks hold at least k_min_words words, so a
 * near-empty container falls through to the next.
 */
#include "extractor/selector_extractor.hpp"

#include <optional>
#include <vector>

#include "extractor/html_document.hpp"
#include "text/unicode.hpp"

namespace cti::extractor {

namespace {

// Both rules compare their blocks' word count against this threshold: 59 words fall through, 60
// win.
constexpr std::size_t k_min_words = 60;

constexpr std::string_view k_site_containers = "div.td-post-content, article .td-post-content";
constexpr std::string_view k_site_blocks = "p, h2, h3, li";
// A block whose trimmed text starts with this ends the site container's blocks; it and every later
// block are left out.
constexpr std::string_view k_site_stop_marker = "TAGS";

// Tried in this order; the first one whose blocks reach the word threshold wins, even when a later
// one holds more.
constexpr std::string_view k_generic_containers[] = {
    "article", ".entry-content", ".post-content", ".single-content", ".td-post-content", ".article-content", "#content",
};
constexpr std::string_view k_generic_blocks = "p, h1, h2, h3, h4, h5, h6, li, pre, blockquote, figcaption, tr";

// Puts a newline between blocks and none at the end; an empty vector gives an empty string.
std::string join_lines(const std::vector<std::string>& blocks) {
  std::string out;
  for (const auto& block : blocks) {
    if (!out.empty()) {
      out += '\n';
    }
    out += block;
  }
  return out;
}

// Runs of white space become one blank; the ends are trimmed.
std::string normalize_space(std::string_view text) {
  std::string out;
  for (const auto word : text::split_whitespace(text)) {
    if (!out.empty()) {
      out += ' ';
    }
    out.append(word);
  }
  return out;
}

// Only the first matching container is read. Its blocks are trimmed but keep their inner white
// space, unlike the generic rule. nullopt sends the caller on to the generic containers.
std::optional<std::string> site_rule(const HtmlDocument& doc) {
  HtmlDocument::Node container = doc.first(k_site_containers);
  if (container == nullptr) {
    return std::nullopt;
  }
  std::vector<std::string> blocks;
  for (HtmlDocument::Node block : doc.select(container, k_site_blocks)) {
    const std::string text(text::trim(doc.text(block, " ")));
    if (text.empty()) {
      continue;
    }
    if (text.starts_with(k_site_stop_marker)) {
      break;
    }
    blocks.push_back(text);
  }
  std::string joined = join_lines(blocks);
  if (count_words(joined) >= k_min_words) {
    return joined;
  }
  return std::nullopt;
}

} // namespace

std::size_t count_words(std::string_view text) { return text::split_whitespace(text).size(); }

std::string extract_by_selectors(std::string_view html, SelectorRules rules) {
  // One parse serves both rules: parsing is deterministic, so a second parse would give the
  // same tree.
  return extract_by_selectors(HtmlDocument(html), rules);
}

std::string extract_by_selectors(const HtmlDocument& doc, SelectorRules rules) {
  if (rules == SelectorRules::site_container_first) {
    if (auto text = site_rule(doc)) {
      return std::move(*text);
    }
  }
  for (const std::string_view selector : k_generic_containers) {
    HtmlDocument::Node container = doc.first(selector);
    if (container == nullptr) {
      continue;
    }
    std::vector<std::string> blocks;
    std::size_t words = 0;
    for (HtmlDocument::Node block : doc.select(container, k_generic_blocks)) {
      // The text is collapsed to single blanks before counting, so blocks made only of white space
      // are dropped.
      std::string text = normalize_space(doc.text(block, " "));
      if (!text.empty()) {
        words += count_words(text);
        blocks.push_back(std::move(text));
      }
    }
    if (words >= k_min_words) {
      return join_lines(blocks);
    }
  }
  // As a last resort, all text of the root is joined with blanks, unfiltered and uncounted; a
  // document without a root gives an empty string.
  HtmlDocument::Node root = doc.root();
  return root == nullptr ? std::string() : doc.text(root, " ");
}

} // namespace cti::extractor
