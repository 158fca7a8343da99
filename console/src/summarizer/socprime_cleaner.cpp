/*
 * Picks the first paragraph of a stored page that passes a set of prose tests, after lines are
 * trimmed and regrouped into paragraphs. is_prose rejects short paragraphs, page code and
 * structured data, and consent or product-menu text. It also rejects text heavy in semicolons,
 * braces or JSON keys, and requires a ". " somewhere. With no such paragraph the whole trimmed
 * text is used instead, and either result is cut to 2000 bytes.
 */
#include "summarizer/socprime_cleaner.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "sites/site_hosts.hpp"
#include "summarizer/text_scan.hpp"
#include "summarizer/text_units.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::summarizer {

namespace {

// Image auto-sizing style, the theme's page-script variables and JSON-LD.
const Needles& socprime_page_code() {
  // The theme path is built from sites::site_domain for the page-code site, so this needle follows
  // whatever domain that call gives.
  static const Needles markers = {R"(img:is([sizes="auto")", "contain-intrinsic-size",
                                  fmt::format("templateUrl = 'https://{}/wp-content/themes/socprime'",
                                              sites::site_domain(sites::Site::page_code_blog)),
                                  R"({"@context":"https://schema.org")"};
  return markers;
}

constexpr std::size_t k_min_words = 20;
constexpr std::size_t k_max_semicolons = 5;
constexpr std::size_t k_max_braces = 3;
constexpr std::size_t k_max_json_keys = 3;
constexpr std::size_t k_socprime_max_bytes = 2000;

// "(?i)\b(threat detection marketplace|fortify siem posture|accelerate mdr services|hyperscale siem migration|
// bear fence|professional services overview|mitre att&ck audit|custom content engineering|why soc prime)\b".
const WordTerms& vendor_products() {
  static const WordTerms terms = {"threat detection marketplace",
                                  "fortify siem posture",
                                  "accelerate mdr services",
                                  "hyperscale siem migration",
                                  "bear fence",
                                  "professional services overview",
                                  "mitre att&ck audit",
                                  "custom content engineering",
                                  "why soc prime"};
  return terms;
}

std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  // Matches never overlap, because the search restarts after each found needle: "::" is counted
  // once in ":::".
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

bool is_prose(std::string_view paragraph) {
  // Example: a paragraph holding {"a":1,"b":2} has two braces and two "\": pairs, within both
  // limits. Two more braces, or a fourth key, would reject it.
  return word_count(paragraph, k_min_words) >= k_min_words && !socprime_page_code().any_in(paragraph) &&
         !consent_words().matches(paragraph) && !vendor_products().matches(paragraph) &&
         occurrences(paragraph, ";") <= k_max_semicolons &&
         occurrences(paragraph, "{") + occurrences(paragraph, "}") <= k_max_braces &&
         occurrences(paragraph, "\":") <= k_max_json_keys && paragraph.find(". ") != std::string_view::npos;
}

} // namespace

std::string clean_socprime_text(std::string_view input) {
  const std::string working = replace_nbsp(input);
  std::vector<std::string> lines;
  for (const std::string_view line : text::lines(working)) {
    lines.emplace_back(text::trim(line));
  }
  const std::vector<std::string> paragraphs = join_paragraphs(lines);
  if (paragraphs.empty()) {
    return {};
  }
  const auto prose =
      std::find_if(paragraphs.begin(), paragraphs.end(), [](const std::string& p) { return is_prose(text::trim(p)); });
  // The fallback is the whole normalised text trimmed, not the joined paragraphs.
  const std::string_view chosen = prose != paragraphs.end() ? text::trim(*prose) : text::trim(working);
  return std::string(text::cut_to_bytes(chosen, k_socprime_max_bytes));
}

} // namespace cti::summarizer
