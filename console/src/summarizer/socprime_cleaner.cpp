#include "summarizer/socprime_cleaner.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "sites/site_hosts.hpp"
#include "summarizer/text_units.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::summarizer {

namespace {

// Image auto-sizing style, the theme's page-script variables and JSON-LD.
const std::array<std::string, 4>& page_code() {
  static const std::array<std::string, 4> markers = {
      R"(img:is([sizes="auto")", "contain-intrinsic-size",
      fmt::format("templateUrl = 'https://{}/wp-content/themes/socprime'",
                  sites::site_domain(sites::Site::page_code_blog)),
      R"({"@context":"https://schema.org")"};
  return markers;
}

constexpr std::size_t k_min_words = 20;
constexpr std::size_t k_max_semicolons = 5;
constexpr std::size_t k_max_braces = 3;
constexpr std::size_t k_max_json_keys = 3;
constexpr std::size_t k_max_bytes = 2000;

const text::Regex& vendor_products() {
  static const text::Regex re = word_regex(
      R"((?i)\b(threat detection marketplace|fortify siem posture|accelerate mdr services|hyperscale siem migration|)"
      R"(bear fence|professional services overview|mitre att&ck audit|custom content engineering|why soc prime)\b)");
  return re;
}

std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

bool is_prose(std::string_view paragraph) {
  return word_count(paragraph) >= k_min_words &&
         std::none_of(page_code().begin(), page_code().end(),
                      [&](const std::string& marker) { return paragraph.find(marker) != std::string_view::npos; }) &&
         !consent_words().is_match(paragraph) && !vendor_products().is_match(paragraph) &&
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
  const std::string_view chosen = prose != paragraphs.end() ? text::trim(*prose) : text::trim(working);
  return std::string(text::cut_to_bytes(chosen, k_max_bytes));
}

} // namespace cti::summarizer
