#include "summarizer/fortiguard_cleaner.hpp"

#include <algorithm>
#include <array>

#include "summarizer/page_script_hosts.hpp"
#include "summarizer/text_units.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::summarizer {

namespace {

constexpr std::string_view k_agent_global = "NREUM";
constexpr std::array<std::string_view, 14> k_tracking_markers = {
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

constexpr std::size_t k_min_start_words = 12;

// Box labels, captions, bylines, sharing and report advertisements.
const text::Regex& noise() {
  static const text::Regex re = word_regex(
      R"((?i)\b(affected platforms|impact(ed)? users|impact:|severity level|severity:|summary:|author:|posted|)"
      R"(figure\b|victim industries|table of contents|read more|subscribe|share\b|copyright|)"
      R"(global threat landscape report|download now)\b)");
  return re;
}

const text::Regex& page_script() {
  static const text::Regex re =
      text::Regex::fixed(R"((?i)(?:window\.|function\s*\(|newrelic|google|gtag|)" +
                         host_pattern(k_browser_agent_beacon_labels) + R"(|licen[cs]e|nr-loader))");
  return re;
}

const text::Regex& field_label() {
  static const text::Regex re = text::Regex::fixed(R"((?i)^[A-Z][A-Za-z0-9 /()'-]{1,30}:\s+)");
  return re;
}

const text::Regex& heading() {
  static const text::Regex re = text::Regex::fixed(R"((?i)^\s{0,3}[A-Z][A-Za-z0-9 ,/()'\-\|]{1,80}\s*$)");
  return re;
}

const text::Regex& dated_report() {
  // A year and "report" on one line, in either order; asked at line starts only, so that no
  // start position rescans the rest of a long line.
  static const text::Regex re = word_regex(R"((?mi)^(?=.*\b20\d{2}\b)(?=.*\breport\b))");
  return re;
}

const text::Regex& threat_word() {
  static const text::Regex re = word_regex(
      R"((?i)\b(threat|attack|campaign|malware|botnet|iot|device|actor|adversar|exploit|vulnerab|fortiguard|)"
      R"(fortinet|observed|identified|infection|spread|propagat|registry|forensic|autologger|startup|boot|)"
      R"(persistence|dll|logging|wmi|event|timeline)\b)");
  return re;
}

bool is_furniture(std::string_view paragraph) {
  return noise().is_match(paragraph) || page_script().is_match(paragraph) || field_label().is_match(paragraph) ||
         dated_report().is_match(paragraph) || heading().is_match(paragraph) ||
         text::to_lower(paragraph).find("threat landscape report") != std::string::npos ||
         (paragraph.find('|') != std::string_view::npos && paragraph.find("20") != std::string_view::npos);
}

bool is_start(std::string_view paragraph) {
  return word_count(paragraph) >= k_min_start_words && paragraph.find('.') != std::string_view::npos &&
         threat_word().is_match(paragraph);
}

} // namespace

std::vector<std::string> clean_tracking_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (const std::string_view raw : text::lines(text)) {
    std::string line = normalise_line(raw);
    if (line.find(k_agent_global) != std::string::npos || contains_any(text::to_lower(line), k_tracking_markers)) {
      line.clear();
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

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
  if (kept.empty()) {
    return {};
  }
  const auto start = std::find_if(kept.begin(), kept.end(), [](const std::string& p) { return is_start(p); });
  return passage_from(kept, start == kept.end() ? 0 : static_cast<std::size_t>(start - kept.begin()));
}

} // namespace cti::summarizer
