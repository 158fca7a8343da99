/*
 * Removes page furniture from stored article text in three separate passes built on small line
 * tests. filter_byline_lines cuts the text before related-story lists and finds the author on the
 * line after a lone "by". It then drops name, share-button, author and short lower-case lines, and
 * consecutive repeats. filter_meta_lines drops post metadata and short title-like lines, regroups
 * the rest into paragraphs, picks one and strips a leading day-month-year date. drop_title_line
 * skips up to the title line, then a date line and byline lines, with pick_most_alphabetic as the
 * shared fallback choice.
 */
#include "summarizer/prefilters.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "summarizer/text_units.hpp"
#include "text/ascii.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cti::summarizer {

namespace {

// ---- bylines of the news site ----

constexpr std::array<std::string_view, 4> k_story_list_markers = {"More Like This", "Top Stories", "Related Stories",
                                                                  "Read More"};
constexpr std::size_t k_max_lower_case_line_words = 3;

// One to four capitalised words and nothing else: a name or a button label.
const text::Regex& names_only() {
  static const text::Regex re = text::Regex::fixed(R"(^[A-Z][a-z]+(?:\s+[A-Z][a-z]+){0,3}\s*$)");
  return re;
}

const text::Regex& by_alone() {
  static const text::Regex re = text::Regex::fixed(R"((?i)^\s*by\s*$)");
  return re;
}

const text::Regex& share_button() {
  static const text::Regex re = text::Regex::fixed(R"((?i)^\s*(facebook|linkedin|twitter|copy link)\s*$)");
  return re;
}

// content.find gives npos for an absent marker, which exceeds any size, so std::min leaves the cut
// alone; with no marker the whole text is kept.
std::string_view cut_before_story_lists(std::string_view content) {
  std::size_t cut = content.size();
  for (const std::string_view marker : k_story_list_markers) {
    cut = std::min(cut, content.find(marker));
  }
  return content.substr(0, cut);
}

// The non-blank line right after the first line that is "by" alone.
std::optional<std::string_view> author_line(const std::vector<std::string_view>& lines) {
  // after_by is recomputed on every non-blank line, so only the line right after a lone "by" is
  // returned. Blank lines between the two are passed over.
  bool after_by = false;
  for (const std::string_view raw : lines) {
    const std::string_view line = text::trim(raw);
    if (line.empty()) {
      continue;
    }
    if (after_by) {
      return line;
    }
    after_by = by_alone().is_match(line);
  }
  return std::nullopt;
}

// True when the words of `line`, taken `author`'s word count at a time, give `author` twice.
bool repeats_author(std::string_view line, std::string_view author) {
  // Example: author "Alpha Beta" splits "Alpha Beta Alpha Beta" into two equal pairs, so the
  // result is true. A shorter trailing group never equals the author. This comparison is exact,
  // unlike the case-blind whole-line test in is_byline_furniture.
  const std::size_t group_size = word_count(author);
  const std::vector<std::string_view> words = text::split_whitespace(line);
  int equal_groups = 0;
  for (std::size_t first = 0; first < words.size(); first += group_size) {
    std::string group;
    for (std::size_t i = first; i < std::min(first + group_size, words.size()); ++i) {
      group += i == first ? "" : " ";
      group += words[i];
    }
    equal_groups += group == author ? 1 : 0;
  }
  return equal_groups >= 2;
}

bool has_upper_case(std::string_view line) {
  for (std::size_t pos = 0; pos < line.size();) {
    if (text::is_uppercase(text::decode_at(line, pos))) {
      return true;
    }
  }
  return false;
}

// Any single test drops the line. The last test catches lines of at most three words with no
// upper-case letter, such as "min read".
bool is_byline_furniture(std::string_view line, std::optional<std::string_view> author) {
  return line.empty() || names_only().is_match(line) || by_alone().is_match(line) ||
         (author && text::iequals_ascii(line, *author)) || (author && repeats_author(line, *author)) ||
         share_button().is_match(line) ||
         (word_count(line, k_max_lower_case_line_words + 1) <= k_max_lower_case_line_words && !has_upper_case(line));
}

// ---- post metadata of the research blog ----

constexpr std::size_t k_short_title_max_words = 3;
constexpr std::size_t k_short_title_max_bytes = 29;

const text::Regex& meta_line() {
  static const text::Regex re =
      word_regex(R"((?i)^\s*(posted on|thanks|categories:|tags:|share on|subscribe|author:)\b)");
  return re;
}

const text::Regex& short_title() {
  static const text::Regex re = text::Regex::fixed(R"((?i)^[A-Z][A-Za-z0-9 ./'()-]{1,25}$)");
  return re;
}

const text::Regex& leading_month_date() {
  static const text::Regex re = text::Regex::fixed(
      R"((?i)^\s*(on\s+)?(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)\.?\s+\d{1,2},?\s+\d{4})");
  return re;
}

const text::Regex& leading_day_date() {
  static const text::Regex re = word_regex(
      R"((?i)^\s*\d{1,2}\s+(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)\w*\s+\d{4}\s*(minute read\s*)?)");
  return re;
}

bool is_meta_furniture(std::string_view line) {
  return meta_line().is_match(line) ||
         (line.size() <= k_short_title_max_bytes &&
          word_count(line, k_short_title_max_words + 1) <= k_short_title_max_words && short_title().is_match(line));
}

// ---- title line of the blog ----

constexpr std::size_t k_max_byline_bytes = 80;
constexpr std::size_t k_max_byline_words = 4;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts only the ten-byte shape NNNN-NN-NN with ASCII digits; month and day ranges are not
// checked.
bool is_iso_date(std::string_view line) {
  if (line.size() != 10 || line[4] != '-' || line[7] != '-') {
    return false;
  }
  return std::all_of(line.begin(), line.begin() + 4, is_ascii_digit) && is_ascii_digit(line[5]) &&
         is_ascii_digit(line[6]) && is_ascii_digit(line[8]) && is_ascii_digit(line[9]);
}

// A capital followed only by letters and hyphens.
bool is_name_word(std::string_view word) {
  std::size_t pos = 0;
  if (!text::is_uppercase(text::decode_at(word, pos))) {
    return false;
  }
  while (pos < word.size()) {
    const char32_t c = text::decode_at(word, pos);
    if (c != '-' && !text::is_alphabetic(c)) {
      return false;
    }
  }
  return true;
}

// Example: "By Alpha Beta-Gamma" loses its prefix and passes as two name words, while "Alpha,
// Beta" fails on the comma. A title-case line of up to four words without those marks passes as
// well.
bool is_byline(std::string_view line) {
  std::string_view rest = line;
  if (rest.starts_with("By ")) {
    rest.remove_prefix(3);
  }
  if (rest.empty() || rest.size() > k_max_byline_bytes || rest.find_first_of(":,.") != std::string_view::npos) {
    return false;
  }
  const std::vector<std::string_view> words = text::split_whitespace(rest);
  return !words.empty() && words.size() <= k_max_byline_words && std::all_of(words.begin(), words.end(), is_name_word);
}

} // namespace

std::string filter_byline_lines(std::string_view content) {
  const std::vector<std::string_view> lines = text::lines(cut_before_story_lists(content));
  const std::optional<std::string_view> author = author_line(lines);
  std::vector<std::string> kept;
  for (const std::string_view raw : lines) {
    const std::string_view line = text::trim(raw);
    // Blank lines count as furniture, so the repeat test compares against the last kept line even
    // across blank lines.
    if (is_byline_furniture(line, author) || (!kept.empty() && kept.back() == line)) {
      continue;
    }
    kept.emplace_back(line);
  }
  return join(kept, "\n");
}

std::string filter_meta_lines(std::string_view content) {
  const std::string working = replace_nbsp(content);
  ParagraphJoiner joiner;
  for (const std::string_view raw : text::lines(working)) {
    std::string line = normalise_line(raw);
    if (line.empty() || !is_meta_furniture(line)) {
      joiner.add(std::move(line));
    }
  }
  const std::vector<std::string> paragraphs = std::move(joiner).paragraphs();
  if (paragraphs.empty()) {
    return std::string(text::trim(collapse_blanks(working)));
  }
  const auto dated = std::find_if(paragraphs.begin(), paragraphs.end(),
                                  [](const std::string& p) { return leading_month_date().is_match(p); });
  // A paragraph that opens with a month-day-year date wins over letter counts; the first such
  // paragraph is taken.
  const std::string& chosen = dated != paragraphs.end() ? *dated : pick_most_alphabetic(paragraphs);
  // The date pattern is anchored, so its one match can only open the paragraph.
  const auto date = leading_day_date().find(chosen);
  return std::string(text::trim(std::string_view(chosen).substr(date ? date->end : 0)));
}

std::string drop_title_line(std::string_view content, std::string_view title_text) {
  std::vector<std::string_view> lines = text::lines(content);
  const auto first = std::find_if_not(lines.begin(), lines.end(), text::is_blank);
  const auto last = std::find_if_not(lines.rbegin(), lines.rend(), text::is_blank).base();
  // first >= last holds when every line is blank, because both searches meet; the result is then
  // empty.
  if (first >= last) {
    return {};
  }
  lines = std::vector<std::string_view>(first, last);

  auto from = lines.begin();
  const std::string_view title = text::trim(title_text);
  if (!title.empty()) {
    const auto title_line =
        std::find_if(lines.begin(), lines.end(), [&](std::string_view line) { return text::trim(line) == title; });
    // The first line whose trimmed text equals the trimmed title is used. With no such line, no
    // lines are skipped on account of the title.
    from = title_line == lines.end() ? lines.begin() : title_line + 1;
  }
  from = std::find_if_not(from, lines.end(), text::is_blank);
  if (from != lines.end() && is_iso_date(text::trim(*from))) {
    ++from;
  }
  // Example after the title line: a blank line, an NNNN-NN-NN line, "By Alpha Beta", then prose.
  // The blank line and the single date line are skipped, the byline is skipped here, and output
  // starts at the prose.
  from = std::find_if(from, lines.end(),
                      [](std::string_view line) { return !text::is_blank(line) && !is_byline(text::trim(line)); });

  std::vector<std::string> kept;
  for (auto it = from; it != lines.end(); ++it) {
    if (!text::is_blank(*it)) {
      kept.emplace_back(text::trim(*it));
    }
  }
  return join(kept, "\n");
}

const std::string& pick_most_alphabetic(std::span<const std::string> paragraphs) {
  // paragraphs must not be empty, since front() is read. Because the test is ">=", a paragraph
  // with no letters can still be returned when every count is zero.
  const std::string* best = &paragraphs.front();
  std::size_t best_count = 0;
  for (const std::string& paragraph : paragraphs) {
    const std::size_t count = count_letters(paragraph);
    if (count >= best_count) {
      best = &paragraph;
      best_count = count;
    }
  }
  return *best;
}

} // namespace cti::summarizer
