/*
 * Cleans FortiGuard article text into a summary passage. Markup and non-breaking spaces are
 * removed and lines carrying tracking or page-script markers are blanked. The remaining lines are
 * joined into paragraphs, and paragraphs judged as furniture are dropped along with repeats:
 * labels, headings, bylines, sharing and report adverts, script text and dated report mentions.
 * The passage starts at the first paragraph that reads as threat prose, or at the first kept
 * paragraph when none does. Several tests try cheap ASCII needles on a lower-cased copy before
 * running a regex.
 */
#include "summarizer/fortiguard_cleaner.hpp"

#include <algorithm>

#include "summarizer/markup.hpp"
#include "summarizer/page_script_hosts.hpp"
#include "summarizer/text_scan.hpp"
#include "summarizer/text_units.hpp"
#include "text/ascii.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cti::summarizer {

namespace {

// Searched case-sensitively in the original line, since the marker needles below are all lower
// case.
constexpr std::string_view k_agent_global = "NREUM";

// Lower-case needles searched in each ASCII-lowercased line; a hit anywhere blanks the whole line.
const Needles& tracking_markers() {
  static const Needles markers = {
      k_browser_agent_collector_host,
      k_browser_agent_beacon_labels,
      "newrelic",
      "window.",
      "function(",
      "function (",
      "function loadadbtgt",
      "document.createelement('script'",
      R"(document.createelement("script")",
      "/etc/designs/fortinet/adb-target",
      "table.details-tbl",
      "table.",
      "tr th {",
      "tr td {",
  };
  return markers;
}

// A start paragraph needs at least this many words; the same number is passed to word_count as its
// limit.
constexpr std::size_t k_min_start_words = 12;

// Box labels, captions, bylines, sharing and report advertisements:
// "(?i)\b(affected platforms|impact(ed)? users|impact:|severity level|severity:|summary:|author:|posted|
// figure\b|victim industries|table of contents|read more|subscribe|share\b|copyright|
// global threat landscape report|download now)\b".
const WordTerms& noise() {
  static const WordTerms terms = {"affected platforms",
                                  "impact users",
                                  "impacted users",
                                  "impact:",
                                  "severity level",
                                  "severity:",
                                  "summary:",
                                  "author:",
                                  "posted",
                                  "figure",
                                  "victim industries",
                                  "table of contents",
                                  "read more",
                                  "subscribe",
                                  "share",
                                  "copyright",
                                  "global threat landscape report",
                                  "download now"};
  return terms;
}

const text::Regex& page_script() {
  static const text::Regex re =
      text::Regex::fixed(R"((?i)(?:window\.|function\s*\(|newrelic|google|gtag|)" +
                         host_pattern(k_browser_agent_beacon_labels) + R"(|licen[cs]e|nr-loader))");
  return re;
}

// Texts that every match of `page_script` starts with, in ASCII lower case.
const Needles& page_script_texts() {
  static const Needles texts = {"window.", "function", "newrelic", "google", "gtag", k_browser_agent_beacon_labels,
                                "licence", "license",  "nr-loader"};
  return texts;
}

// `lower`: `paragraph` lower-cased for ASCII tests, so with the same offsets when the paragraph
// holds no case exception.
bool names_page_script(std::string_view paragraph, std::string_view lower) {
  // With a case exception the lower-cased copy may not line up with the paragraph, so the regex
  // runs over the whole paragraph.
  if (has_case_exceptions(paragraph)) {
    return page_script().is_match(paragraph);
  }
  // Every match begins with one of the needles, so no needle hit means no match. Otherwise the
  // regex searches from the first hit and skips the text before it.
  const auto first = page_script_texts().find(lower);
  return first && page_script().find(paragraph, first->pos);
}

const text::Regex& fortiguard_field_label() {
  // A short label followed by a colon and whitespace at the paragraph start, such as "Affected
  // Platforms: "; under (?i) the first letter may be of either case.
  static const text::Regex re = text::Regex::fixed(R"((?i)^[A-Z][A-Za-z0-9 /()'-]{1,30}:\s+)");
  return re;
}

const text::Regex& heading() {
  static const text::Regex re = text::Regex::fixed(R"((?i)^\s{0,3}[A-Z][A-Za-z0-9 ,/()'\-\|]{1,80}\s*$)");
  return re;
}

// True where "(?i)\b20\d{2}\b.*\breport\b|\breport\b.*\b20\d{2}\b" matches: a year of this century and
// the word "report" in one stretch of `paragraph` that holds no line break and no ill-formed
// byte (which "." does not cross); `lower` is `paragraph` lower-cased for ASCII tests. One pass,
// where the pattern would go back over the rest of the paragraph from every year.
bool names_dated_report(std::string_view paragraph, std::string_view lower) {
  // Both words must be there; the letters of "report" have no case exception.
  if (paragraph.find("20") == std::string_view::npos || lower.find("report") == std::string_view::npos) {
    return false;
  }
  bool year = false;
  bool report = false;
  // Stops as soon as one stretch holds both a year and the word.
  for (std::size_t pos = 0; pos < paragraph.size() && !(year && report);) {
    const auto c = static_cast<unsigned char>(paragraph[pos]);
    // A line break starts a new stretch and forgets what the last one held.
    if (c == '\n') {
      year = report = false;
      ++pos;
      continue;
    }
    // A multibyte sequence is decoded in one step. Only a single byte decoded as the replacement
    // character ends the stretch, so a well-formed U+FFFD, three bytes long, does not.
    if (c >= 0x80) {
      const std::size_t start = pos;
      if (text::decode_at(paragraph, pos) == text::k_replacement_char && pos - start == 1) {
        year = report = false;
      }
      continue;
    }
    // "20" counts as a year only with no word character before it, exactly two decimal digits
    // after it and no word character after those. "2024" counts; "20245" and "x2024" do not.
    if (c == '2' && paragraph.substr(pos, 2) == "20" && !word_char_before(paragraph, pos)) {
      std::size_t end = pos + 2;
      bool digits = true;
      for (int i = 0; i < 2 && digits; ++i) {
        digits = decimal_digit_at(paragraph, end);
      }
      year = year || (digits && !word_char_at(paragraph, end));
    } else if ((c | 0x20U) == 'r' && text::iequals_ascii(paragraph.substr(pos, 6), "report") &&
               !word_char_before(paragraph, pos) && !word_char_at(paragraph, pos + 6)) {
      report = true;
    }
    ++pos;
  }
  return year && report;
}

// "(?i)\b(threat|attack|campaign|malware|botnet|iot|device|actor|adversar|exploit|vulnerab|fortiguard|
// fortinet|observed|identified|infection|spread|propagat|registry|forensic|autologger|startup|boot|
// persistence|dll|logging|wmi|event|timeline)\b".
const WordTerms& threat_word() {
  static const WordTerms terms = {"threat",   "attack",   "campaign",   "malware",   "botnet",   "iot",
                                  "device",   "actor",    "adversar",   "exploit",   "vulnerab", "fortiguard",
                                  "fortinet", "observed", "identified", "infection", "spread",   "propagat",
                                  "registry", "forensic", "autologger", "startup",   "boot",     "persistence",
                                  "dll",      "logging",  "wmi",        "event",     "timeline"};
  return terms;
}

bool is_furniture(std::string_view paragraph) {
  // A heading holds no full stop, which most prose does.
  if ((paragraph.find('|') != std::string_view::npos && paragraph.find("20") != std::string_view::npos) ||
      fortiguard_field_label().is_match(paragraph) ||
      (paragraph.find('.') == std::string_view::npos && heading().is_match(paragraph))) {
    return true;
  }
  // The lower-cased copy is built only after the cheap regex tests have failed, and is shared by
  // the needle tests below.
  const std::string lower = lower_for_ascii_tests(paragraph);
  return lower.find("threat landscape report") != std::string::npos || noise().matches(paragraph) ||
         names_page_script(paragraph, lower) || names_dated_report(paragraph, lower);
}

// The cheap full-stop test runs first, then the word count, then the threat-word search.
bool is_start(std::string_view paragraph) {
  return paragraph.find('.') != std::string_view::npos &&
         word_count(paragraph, k_min_start_words) >= k_min_start_words && threat_word().matches(paragraph);
}

} // namespace

// Each input line gives exactly one output line; a tracked line becomes empty rather than being
// dropped.
std::vector<std::string> clean_tracking_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (const std::string_view raw : text::lines(text)) {
    std::string line = normalise_line(raw);
    if (line.find(k_agent_global) != std::string::npos || tracking_markers().any_in(lower_for_ascii_tests(line))) {
      line.clear();
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Keeps a trimmed copy of each text and drops texts that are empty once trimmed.
std::vector<std::string> trimmed_nonempty(std::span<const std::string> texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    const std::string_view trimmed = text::trim(t);
    if (!trimmed.empty()) {
      out.emplace_back(trimmed);
    }
  }
  return out;
}

std::string clean_fortiguard_text(std::string_view input) {
  const std::string text = strip_markup(replace_nbsp(input));
  const std::vector<std::string> paragraphs = join_paragraphs(clean_tracking_lines(text));
  const std::vector<std::string> kept = keep_unique(trimmed_nonempty(paragraphs), is_furniture);
  // When every paragraph is furniture or empty, the result is empty text.
  if (kept.empty()) {
    return {};
  }
  const auto start = std::find_if(kept.begin(), kept.end(), [](const std::string& p) { return is_start(p); });
  // With no start paragraph found, the passage begins at the first kept paragraph.
  return passage_from(kept, start == kept.end() ? 0 : static_cast<std::size_t>(start - kept.begin()));
}

} // namespace cti::summarizer
