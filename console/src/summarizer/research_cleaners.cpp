/*
 * Cleans stored text from two research blogs. filter_tracker_lines normalises each line, drops
 * script, banner and symbol-only lines, regroups the rest into paragraphs and returns the richest
 * prose paragraph. clean_generic_article strips markup, drops furniture paragraphs and repeats,
 * then passes the rest to select_key_paragraphs. That function passes over an opening share of
 * paragraphs and starts its passage at the first technical one. Tracker detection pairs a combined
 * regex with a list of lower-case needles, so the regex is run only on lines that can match.
 */
#include "summarizer/research_cleaners.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "summarizer/markup.hpp"
#include "summarizer/page_script_hosts.hpp"
#include "summarizer/prefilters.hpp"
#include "summarizer/text_scan.hpp"
#include "summarizer/text_units.hpp"
#include "text/ascii.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::summarizer {

namespace {

// ---- tracker lines ----

const Needles& script_paragraph_markers() {
  // These markers are searched in the ASCII-lowered paragraph, so mixed-case forms such as
  // "dataLayer" are found through "datalayer".
  static const Needles markers = {"window.", k_tag_manager_name, "datalayer", "boomerang", "gtm-", "boomr", "<iframe"};
  return markers;
}

constexpr std::size_t k_min_prose_words = 20;

// Tag-manager and monitoring script, inline SVG style, the site's banner lines and its language
// menu.
const text::Regex& tracker_line() {
  static const text::Regex re =
      word_regex(R"((?i)window\.addEventListener|CustomEvent\(|)" + host_pattern(k_tag_manager_host) +
                 R"(|\bGTM-[A-Z0-9]+|BOOMR|)" + host_pattern(k_boomerang_beacon_host) +
                 R"(|dataLayer|<iframe|\.cls-1\{fill:)"
                 R"(|Award-winning news, views, and insight from the ESET security community|WeLiveSecurity)"
                 R"(|ESET Research Blogposts Podcasts White papers Threat reports)"
                 R"(|English Español Deutsch Português Français)");
  return re;
}

// Texts that every match of `tracker_line` starts with, in ASCII lower case: a line without any
// of them is no tracker line, and the pattern needs asking only from the first of them on.
const Needles& tracker_line_texts() {
  // Must stay in step with tracker_line: a pattern branch without a needle here is never tried for
  // lines that take the needle path. "english espa" stops before the non-ASCII letter, which ASCII
  // lower-casing leaves as it is.
  static const Needles texts = {"window.addeventlistener",
                                "customevent(",
                                k_tag_manager_host,
                                "gtm-",
                                "boomr",
                                k_boomerang_beacon_host,
                                "datalayer",
                                "<iframe",
                                ".cls-1{fill:",
                                "award-winning news, views, and insight from the eset security community",
                                "welivesecurity",
                                "eset research blogposts podcasts white papers threat reports",
                                "english espa"};
  return texts;
}

bool is_tracker_line(std::string_view line) {
  // Lines for which has_case_exceptions holds bypass the needle search and run the full pattern
  // from the start.
  if (has_case_exceptions(line)) {
    return tracker_line().is_match(line);
  }
  // ASCII lower-casing keeps every byte in place, so the needle's position in the lowered copy is
  // also a valid start in line for the regex search.
  const auto first = tracker_line_texts().find(text::to_lower_ascii(line));
  return first && tracker_line().find(line, first->pos);
}

// ---- research articles ----

constexpr std::size_t k_max_heading_bytes = 64;
constexpr float k_opening_share = 0.35F;
constexpr std::size_t k_min_candidate_words = 10;
constexpr std::size_t k_fallback_paragraphs = 3;

// "(?i)\b(subscribe|register|captcha|your email)\b".
const WordTerms& subscription() {
  static const WordTerms terms = {"subscribe", "register", "captcha", "your email"};
  return terms;
}

const text::Regex& field_label() {
  static const text::Regex re = text::Regex::fixed(R"((?i)^[A-Z][A-Za-z0-9 /()'-]{1,40}:\s+)");
  return re;
}

const text::Regex& research_heading() {
  static const text::Regex re = text::Regex::fixed(R"((?i)^\s{0,3}[A-Z][A-Za-z0-9 ,/()'\-]{1,60}\s*$)");
  return re;
}

// "(?i)\b(windows|graphics|gdi|rce|code execution|memory|exposure|cve|vulnerab|exploit|heap|overflow|
// out-of-bounds|checkpoint research|technical details)\b".
const WordTerms& key_term() {
  static const WordTerms terms = {"windows",
                                  "graphics",
                                  "gdi",
                                  "rce",
                                  "code execution",
                                  "memory",
                                  "exposure",
                                  "cve",
                                  "vulnerab",
                                  "exploit",
                                  "heap",
                                  "overflow",
                                  "out-of-bounds",
                                  "checkpoint research",
                                  "technical details"};
  return terms;
}

bool is_article_furniture(std::string_view paragraph) {
  return field_label().is_match(paragraph) ||
         (paragraph.size() <= k_max_heading_bytes && research_heading().is_match(paragraph)) ||
         consent_words().matches(paragraph) || subscription().matches(paragraph);
}

// The share of the opening paragraphs that are passed over, rounded half away from zero. It is
// figured in single precision, where 30 × 0.35 comes out as 10.5 and so 11.
std::size_t opening_paragraphs(std::size_t paragraphs) {
  // Example: 20 paragraphs give 20 × 0.35 = 7, so the first seven are passed over.
  return static_cast<std::size_t>(std::lround(static_cast<float>(paragraphs) * k_opening_share));
}

} // namespace

std::string filter_tracker_lines(std::string_view input) {
  const std::string working = replace_nbsp(input);
  ParagraphJoiner joiner;
  for (const std::string_view raw : text::lines(working)) {
    std::string line = normalise_line(raw);
    // Blank lines are always handed on. Non-blank lines are kept only when they are neither
    // tracker nor symbol-only lines.
    if (line.empty() || (!is_tracker_line(line) && !is_symbol_line(line))) {
      joiner.add(std::move(line));
    }
  }
  const std::vector<std::string> paragraphs = std::move(joiner).paragraphs();
  if (paragraphs.empty()) {
    return std::string(text::trim(collapse_blanks(working)));
  }
  const std::string* best = nullptr;
  std::size_t best_score = 0;
  for (const std::string& paragraph : paragraphs) {
    // Only paragraphs of at least twenty words with no script marker are scored. The strict ">"
    // keeps the earlier of equal scores, and a paragraph with no letters never wins here.
    if (word_count(paragraph, k_min_prose_words) < k_min_prose_words ||
        script_paragraph_markers().any_in(lower_for_ascii_tests(paragraph))) {
      continue;
    }
    if (const std::size_t score = count_letters(paragraph); score > best_score) {
      best = &paragraph;
      best_score = score;
    }
  }
  // When no paragraph qualifies, the letter count over all paragraphs decides, even among short
  // paragraphs or ones with script markers.
  return best != nullptr ? *best : pick_most_alphabetic(paragraphs);
}

std::string clean_generic_article(std::string_view input) {
  const std::vector<std::string> paragraphs = normalised_paragraphs(strip_markup(replace_nbsp(input)));
  const std::vector<std::string> kept = keep_unique(paragraphs, is_article_furniture);
  if (kept.empty()) {
    return {};
  }
  return select_key_paragraphs(join(kept, "\n\n"));
}

std::string select_key_paragraphs(std::string_view text) {
  const std::vector<std::string> paragraphs = normalised_paragraphs(replace_nbsp(text));
  if (paragraphs.empty()) {
    return {};
  }
  // The share is below one, so skipped never exceeds the count; std::min keeps the iterator offset
  // within range regardless.
  const std::size_t skipped = std::min(opening_paragraphs(paragraphs.size()), paragraphs.size());
  const auto candidate = std::find_if(
      paragraphs.begin() + static_cast<std::ptrdiff_t>(skipped), paragraphs.end(), [](const std::string& p) {
        return word_count(p, k_min_candidate_words) >= k_min_candidate_words && key_term().matches(p);
      });
  if (candidate != paragraphs.end()) {
    // If an equal paragraph appeared earlier, even inside the skipped opening, the passage starts
    // at that first copy.
    const auto start = std::find(paragraphs.begin(), candidate, *candidate);
    return passage_from(paragraphs, static_cast<std::size_t>(start - paragraphs.begin()));
  }
  // Fallback example: 5 paragraphs give middle 2 and end min(5, 5) = 5, so paragraphs 2 to 4 are
  // joined. A single paragraph gives middle 0, end 1, so that paragraph alone is returned.
  const std::size_t middle = paragraphs.size() / 2;
  const std::size_t end = std::min(paragraphs.size(), middle + k_fallback_paragraphs);
  return join(std::span(paragraphs).subspan(middle, end - middle), "\n\n");
}

} // namespace cti::summarizer
