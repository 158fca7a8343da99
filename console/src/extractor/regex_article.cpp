/*
 * Pulls an article's readable text out of raw HTML with regular expressions alone.
 * extract_article_text strips links, scripts, styles, noscript blocks and comments, then looks for
 * an "Executive Summary" h1–h4 heading. When it finds one, summary_mode takes prose paragraphs
 * after it, up to the next h2 or h3. Otherwise page_mode joins the h2, h3 and <p> texts in page
 * order, falling back to the whole cleaned page. Both return empty below 120 letters.
 */
#include "extractor/regex_article.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "extractor/text_blocks.hpp"
#include "extractor/wrap_hints.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cti::extractor {

namespace {

// Paragraphs under 10 bytes are dropped in page mode. A first summary paragraph under 240 bytes
// gets the next one appended. Summaries are cut to 1500 bytes.
constexpr std::size_t k_min_letters = 120;
constexpr std::size_t k_min_paragraph_bytes = 10;
constexpr std::size_t k_short_summary_bytes = 240;
constexpr std::size_t k_max_summary_bytes = 1500;

// Patterns that run to a closing mark commit once they are inside an element: when no closing
// mark follows, none follows any later start either, and the search ends instead of rescanning
// the rest of the page from each one.
const text::Regex& any_tag() {
  static const text::Regex re = text::Regex::fixed(R"((?is)<[^>](*COMMIT)[^>]*>)");
  return re;
}

const text::Regex& horizontal_space() {
  // Vertical tab, form feed and carriage return collapse together with spaces and tabs, but line
  // feeds do not, so clean keeps the line structure.
  static const text::Regex re = text::Regex::fixed(R"([ \t\x0B\f\r]+)");
  return re;
}

const text::Regex& paragraph() {
  // The lazy, dotall body pairs each opening tag with the first </p> after it, so a nested or
  // unclosed <p> takes text up to the next close.
  static const text::Regex re = text::Regex::fixed(R"((?is)<p(*COMMIT)[^>]*>(.*?)</p>)");
  return re;
}

// "(?i)\b(words)\b" with the Unicode word definition of the boundaries.
text::Regex whole_words(std::string_view alternatives) {
  return text::Regex::fixed("(?i)" + std::string(text::k_no_word_before) + "(?:" + std::string(alternatives) + ")" +
                            std::string(text::k_no_word_after));
}

const text::Regex& page_noise() {
  static const text::Regex re = whole_words("video|seekbar|volume|read the article|subscribe|captcha");
  return re;
}

const text::Regex& summary_noise() {
  // The same words as page_noise plus "your email": a paragraph holding it is rejected from a
  // summary but kept in page mode.
  static const text::Regex re = whole_words("video|seekbar|volume|read the article|subscribe|captcha|your email");
  return re;
}

const text::Regex& vendor_products() {
  static const text::Regex re =
      whole_words(R"(related\s+products|code\s+to\s+cloud\s+platform|cortex|cortex\s+cloud|prisma|)"
                  R"(unit\s+42\s+incident\s+response|unit\s+42\s+ai\s+security\s+assessment)");
  return re;
}

// Tags become blanks, runs of blanks within a line one blank; line feeds stay.
std::string clean(std::string_view html) {
  // Tags are replaced before blanks collapse, so "a<b>c" becomes "a c" and two adjacent tags leave
  // one blank; both ends are then trimmed.
  const std::string untagged = any_tag().replace_all(html, " ");
  return std::string(text::trim(horizontal_space().replace_all(untagged, " ")));
}

// The page without links, scripts, styles, noscript blocks and comments.
std::string strip(std::string_view html) {
  static const std::vector<text::Regex> removed = {text::Regex::fixed(R"((?is)<link(*COMMIT)[^>]*>)"),
                                                   text::Regex::fixed(R"((?is)<script(*COMMIT)[^>]*>.*?</script>)"),
                                                   text::Regex::fixed(R"((?is)<style(*COMMIT)[^>]*>.*?</style>)"),
                                                   text::Regex::fixed(R"((?is)<noscript(*COMMIT)[^>]*>.*?</noscript>)"),
                                                   text::Regex::fixed(R"((?is)<!--(*COMMIT).*?-->)")};
  // Each pattern runs over the previous result in the listed order, so a script holding "<!--" is
  // already gone when comments are sought.
  std::string page(html);
  for (const text::Regex& re : removed) {
    page = re.replace_all(page, "");
  }
  return page;
}

bool is_summary_noise(std::string_view text) {
  return summary_noise().is_match(text) || vendor_products().is_match(text);
}

// The candidate paragraphs of a summary section: its <p> texts, else its line blocks.
std::vector<std::string> summary_paragraphs(std::string_view section) {
  std::vector<std::string> collected;
  for (const text::Captures& match : paragraph().captures_all(section)) {
    std::string text = clean(match.str(1));
    if (!text.empty() && !is_summary_noise(text)) {
      collected.push_back(std::move(text));
    }
  }
  if (!collected.empty()) {
    return collected;
  }
  const std::string broken = any_tag().replace_all(break_at_block_tags(section), " ");
  for (const std::string& block : detail::join_line_blocks(broken, horizontal_space())) {
    const std::string_view text = text::trim(block);
    if (!text.empty() && !is_summary_noise(text)) {
      collected.emplace_back(text);
    }
  }
  return collected;
}

std::string summary_mode(std::string_view rest) {
  // The first h2 or h3 element; each is searched alone, so that each may commit.
  static const text::Regex h2_element = text::Regex::fixed(R"((?is)<h2(*COMMIT)[^>]*>.*?</h2>)");
  static const text::Regex h3_element = text::Regex::fixed(R"((?is)<h3(*COMMIT)[^>]*>.*?</h3>)");
  // The section ends at whichever of the first h2 or first h3 comes earlier, or at the end of the
  // rest when neither exists.
  std::size_t end = rest.size();
  for (const text::Regex* element : {&h2_element, &h3_element}) {
    if (const auto found = element->find(rest)) {
      end = std::min(end, found->start);
    }
  }
  const std::vector<std::string> paragraphs = summary_paragraphs(rest.substr(0, end));

  const auto prose = [](const std::string& text) { return looks_like_prose(text); };
  const auto first = std::find_if(paragraphs.begin(), paragraphs.end(), prose);
  if (first == paragraphs.end()) {
    return {};
  }
  std::string summary = *first;
  // For example, a 200-byte first prose paragraph gets a blank and the next prose paragraph
  // appended, while a 300-byte one stands alone; at most two join.
  if (summary.size() < k_short_summary_bytes) {
    if (const auto next = std::find_if(first + 1, paragraphs.end(), prose); next != paragraphs.end()) {
      summary += ' ';
      summary += *next;
    }
  }
  // Counted after joining, so two short prose paragraphs may pass together; under 120 letters the
  // result is empty.
  if (text::letter_count(summary) < k_min_letters) {
    return {};
  }
  const std::string collapsed = horizontal_space().replace_all(text::trim(summary), " ");
  return std::string(text::cut_to_bytes(collapsed, k_max_summary_bytes));
}

std::string page_mode(std::string_view page) {
  static const text::Regex h2 = text::Regex::fixed(R"((?is)<h2(*COMMIT)[^>]*>(.*?)</h2>)");
  static const text::Regex h3 = text::Regex::fixed(R"((?is)<h3(*COMMIT)[^>]*>(.*?)</h3>)");

  struct Piece {
    std::size_t start;
    std::string text;
  };
  std::vector<Piece> pieces;
  for (const text::Regex* heading : {&h2, &h3}) {
    for (const text::Captures& match : heading->captures_all(page)) {
      if (std::string text = clean(match.str(1)); !text.empty()) {
        pieces.push_back({match.whole().start, std::move(text)});
      }
    }
  }
  for (const text::Captures& match : paragraph().captures_all(page)) {
    std::string text = clean(match.str(1));
    if (text.size() >= k_min_paragraph_bytes && !page_noise().is_match(text)) {
      pieces.push_back({match.whole().start, std::move(text)});
    }
  }
  if (!pieces.empty()) {
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });
    std::string joined;
    for (const Piece& piece : pieces) {
      if (!joined.empty()) {
        joined += "\n\n";
      }
      joined += piece.text;
    }
    // When the pieces hold fewer than 120 letters, the whole cleaned page is tried instead.
    if (text::letter_count(joined) >= k_min_letters) {
      return joined;
    }
  }
  std::string whole = clean(page);
  if (text::letter_count(whole) >= k_min_letters) {
    return whole;
  }
  return {};
}

} // namespace

// Prose needs 12 or more whitespace-separated words or a period, and at least a quarter of its
// letters lower-case. For example, "READ MORE NOW." has 11 letters and none lower-case, so it
// fails; "Read more now." has 10 of 11, so it passes. Text without letters always fails.
bool looks_like_prose(std::string_view text) {
  std::size_t letter_count = 0;
  std::size_t lower_count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = text::decode_at(text, pos);
    if (text::is_alphabetic(c)) {
      ++letter_count;
    }
    if (text::is_lowercase(c)) {
      ++lower_count;
    }
  }
  const bool sentence_like = text::split_whitespace(text).size() >= 12 || text.find('.') != std::string_view::npos;
  return sentence_like && letter_count > 0 &&
         static_cast<float>(lower_count) / static_cast<float>(letter_count) >= 0.25F;
}

std::string extract_article_text(std::string_view html) {
  // The blanks and tags before the words can be taken only whole, and every later start among
  // them would reach the same words: when the words are not there, the search goes on after them.
  static const text::Regex summary_heading = text::Regex::fixed(
      R"((?is)<h[1-4][^>]*+>\s*+(?:<[^>]++>)*+\s*+(*SKIP)Executive\s+Summary\s*+(?:<[^>]+>)*\s*</h[1-4]>)");
  // The heading is sought in the stripped page, so one inside a script or comment is not found.
  const std::string page = strip(without_wrap_hints(html));
  if (const auto heading = summary_heading.find(page)) {
    // Only what follows the heading's end is read, and an empty summary is returned as is, with no
    // fallback to page mode.
    return summary_mode(std::string_view(page).substr(heading->end));
  }
  return page_mode(page);
}

} // namespace cti::extractor
