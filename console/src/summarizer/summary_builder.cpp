/*
 * Turns article text into a short summary. build_summary first looks for a line that opens with a
 * summary heading and returns its first sentence. Otherwise it removes furniture lines and a
 * leading title, byline and date, takes the first sentence of each paragraph up to the paragraph
 * limit, and tops up with body sentences when there are too few. It then drops the first sentence
 * of the joined result and cuts it to the byte limit. split_sentences is the shared splitter: it
 * works on decoded characters with their byte offsets and never splits at decimals, listed
 * abbreviations or marks inside defanged indicators.
 */
#include "summarizer/summary_builder.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "summarizer/text_units.hpp"
#include "text/ascii.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cti::summarizer {

namespace {

constexpr std::size_t k_npos = std::string_view::npos;

// ---- sentences ----

constexpr std::array<std::string_view, 20> k_abbreviations = {"mr",  "ms",  "dr",  "sr",  "jr",  "st",  "vs",
                                                              "no",  "al",  "pp",  "mrs", "etc", "i.e", "e.g",
                                                              "u.s", "u.k", "inc", "ltd", "fig", "prof"};
// Lower-casing shrinks a character to a third at most (the Kelvin sign becomes "k"), so a longer
// word can never be one of the abbreviations.
constexpr std::size_t k_longest_abbreviation_bytes = 12;

bool is_mark(char32_t c) { return c == '.' || c == '!' || c == '?'; }

bool is_closer(char32_t c) {
  // Quotes, brackets, the right guillemet and the right curly quotes that may follow a mark; they
  // stay with the sentence they close.
  return c == '"' || c == '\'' || c == ')' || c == ']' || c == 0x00BB || c == 0x2019 || c == 0x201D;
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Characters kept when the word before a mark is stripped at its ends.
bool is_word_core(char32_t c) { return c == '.' || text::is_alphabetic(c) || text::is_decimal_digit(c); }

bool is_abbreviation(std::string_view word) {
  if (word.size() > k_longest_abbreviation_bytes) {
    return false;
  }
  const std::string lower = text::to_lower(word);
  return std::find(k_abbreviations.begin(), k_abbreviations.end(), lower) != k_abbreviations.end();
}

// A mark written between brackets is a defanged dot ("194.26.29[.]113", "evil(.)com"), never the
// end of a sentence.
bool is_bracketed(const std::vector<char32_t>& chars, std::size_t i) {
  // Needs a character on each side, so a mark at either end of the text is never bracketed.
  if (i == 0 || i + 1 >= chars.size()) {
    return false;
  }
  const char32_t open = chars[i - 1];
  const char32_t close = chars[i + 1];
  return (open == '[' && close == ']') || (open == '(' && close == ')') || (open == '{' && close == '}');
}

// Whether the token (a run without white space) is a defanged indicator: it holds "[.]", "(.)",
// "{.}", "[dot]", "(dot)", "[:]" or "hxxp" (any letter case).
bool is_defanged(std::string_view token) {
  static constexpr std::array<std::string_view, 7> k_defangs = {"[.]", "(.)", "{.}", "[dot]", "(dot)", "[:]", "hxxp"};
  if (token.find_first_of("[({xX") == std::string_view::npos) {
    return false; // every form holds one of these: most words are passed without a copy
  }
  const std::string lower = text::to_lower_ascii(token);
  return std::any_of(k_defangs.begin(), k_defangs.end(),
                     [&lower](std::string_view defang) { return lower.find(defang) != std::string::npos; });
}

// For each character, whether it lies in a defanged token; one pass over the text.
std::vector<bool> defanged_tokens(std::string_view text, const std::vector<char32_t>& chars,
                                  const std::vector<std::size_t>& offsets) {
  std::vector<bool> defanged(chars.size(), false);
  // Tokens are runs between white space. offsets holds one more entry than chars, so offsets[end]
  // is valid when a token runs to the end of the text.
  for (std::size_t first = 0; first < chars.size();) {
    if (text::is_white_space(chars[first])) {
      ++first;
      continue;
    }
    std::size_t end = first;
    while (end < chars.size() && !text::is_white_space(chars[end])) {
      ++end;
    }
    if (is_defanged(text.substr(offsets[first], offsets[end] - offsets[first]))) {
      std::fill(defanged.begin() + static_cast<std::ptrdiff_t>(first),
                defanged.begin() + static_cast<std::ptrdiff_t>(end), true);
    }
    first = end;
  }
  return defanged;
}

// No-break spaces become spaces; zero-width spaces, joiners and byte-order marks go.
std::string normalise_for_sentences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = text::decode_at(text, pos);
    if (c == 0x00A0) {
      out += ' ';
    } else if (c != 0x200B && c != 0x200C && c != 0x200D && c != 0xFEFF) {
      out.append(text, start, pos - start);
    }
  }
  return out;
}

// ---- summary section ----

constexpr std::array<std::string_view, 9> k_section_headings = {"executive summary", "summary",      "overview",
                                                                "highlights",        "key findings", "key takeaways",
                                                                "key points",        "at a glance",  "in brief"};
// A section sentence without a final '.' must be at least 30 bytes. Any section is then cut to
// 1000 bytes and must still hold five words.
constexpr std::size_t k_section_min_unfinished_bytes = 30;
constexpr std::size_t k_section_max_bytes = 1000;
constexpr std::size_t k_section_min_words = 5;

bool is_section_lead_char(char32_t c) {
  return c == ':' || c == '-' || c == 0x2013 || c == 0x2014 || text::is_white_space(c);
}

// The heading that `line` (leading white space already gone) starts with, in ASCII case.
std::optional<std::string_view> section_heading(std::string_view line) {
  // Only as many bytes as the first heading are lowered, so that entry must stay the longest. It
  // is listed before "summary" so the longer heading wins. Any line that starts with a heading
  // word matches, whatever follows it.
  const std::string head = text::to_lower_ascii(line.substr(0, k_section_headings[0].size()));
  for (const std::string_view heading : k_section_headings) {
    if (std::string_view(head).starts_with(heading)) {
      return heading;
    }
  }
  return std::nullopt;
}

// ---- boilerplate lines ----

constexpr std::size_t k_short_share_line_bytes = 39;
constexpr std::size_t k_min_line_bytes = 6;

// Lines of bylines, dates, times, reading times, share widgets and editorial furniture.
const text::Regex& furniture_line() {
  static constexpr std::array<std::string_view, 18> k_lines = {
      R"re(^\s*by\s+[A-Za-z][\w\-\.' ]{0,80}\s*$)re",
      R"re(^\s*\d{1,2}\s+(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)\w*\s+\d{4}.*$)re",
      R"re(^\s*\d{1,2}:\d{2}\s*(am|pm)?\b.*$)re",
      R"re(^\s*minute read\s*$)re",
      R"re(^\s*table of contents\s*$)re",
      R"re(^\s*authors?\s*$)re",
      R"re(^\s*share( this)?\s*$)re",
      R"re(^\s*(flipboard|reddit|whatsapp|email|twitter|facebook|linkedin)\s*$)re",
      R"re(^\s*(flipboard|reddit|whatsapp|email|twitter|facebook|linkedin)\s*[:\-]?$)re",
      R"re(^\s*by\s+[A-Z][\w\.\-’' ]{1,80}\s*$)re",
      R"re(^\s*(updated|published|last\s+updated)\s*:?.*$)re",
      R"re(^\s*(\d{1,2}\s+[A-Za-z]{3,9}\s+\d{4})(.*)$)re",
      R"re(^\s*(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)\w*\s+\d{1,2},\s+\d{4}.*$)re",
      R"re(^\s*\d{1,2}:\d{2}(\s*[ap]m)?\s*(ist|utc|gmt|et|pt)?\b.*$)re",
      R"re(^\s*minute\s+read\s*$)re",
      R"re(^\s*table\s+of\s+contents\s*$)re",
      R"re(^\s*editor[’']s\s+note\s*:?.*$)re",
      R"re(^\s*(get\s+in\s+touch|learn\s+more|talk\s+to\s+a\s+chrome(?:os)?\s*expert)\s*$)re",
  };
  static const text::Regex re = [] {
    std::string pattern = "(?i)";
    for (const std::string_view line : k_lines) {
      // Each branch gets its own group. The first branch needs no leading '|' because the pattern
      // still holds only the four bytes "(?i)".
      pattern += pattern.size() > 4 ? "|(?:" : "(?:";
      pattern += line;
      pattern += ')';
    }
    return word_regex(pattern);
  }();
  return re;
}

const text::Regex& share_word() {
  static const text::Regex re =
      word_regex(R"re((?i)\b(flipboard|reddit|whatsapp|email|share|twitter|facebook|linkedin)\b)re");
  return re;
}

bool is_summary_furniture(std::string_view line) {
  // Drops any line under six bytes, and any line of at most 39 bytes that holds a share word
  // anywhere, such as "Share on Reddit".
  return furniture_line().is_match(line) || (line.size() <= k_short_share_line_bytes && share_word().is_match(line)) ||
         line.size() < k_min_line_bytes || is_symbol_line(line);
}

// ---- leading title, byline and date ----

constexpr std::size_t k_title_ascii_compare_bytes = 200;

const text::Regex& leading_byline() {
  static const text::Regex re =
      word_regex(R"re((?is)^\s*(?:written\s+by|by)\s+[A-Z][\w .,'’\-]{2,80}\s*(?:[-–—|]\s*)?)re");
  return re;
}

const text::Regex& leading_date() {
  static const text::Regex re = word_regex(
      R"re((?is)^\s*[-–—]?\s*\d{1,2}[/-]\d{1,2}[/-]\d{2,4}\s*(?:[-–—]\s*in\s+[A-Za-z0-9 &/]+)?\s*(?:[-–—]\s*(download|read more))?\s*)re");
  return re;
}

// True when `text` begins with `title` regardless of letter case and cutting `title.size()`
// bytes from it leaves whole characters. Lower-casing can change byte lengths ("K" for the
// Kelvin sign), so a match under it does not promise a clean cut on its own.
bool begins_with_title(std::string_view text, std::string_view title) {
  // The ASCII comparison covers at most 200 bytes and rejects most texts early; the full
  // lower-cased comparison below decides.
  const std::size_t compared = std::min(title.size(), k_title_ascii_compare_bytes);
  if (title.size() > text.size() || !text::iequals_ascii(text.substr(0, compared), title.substr(0, compared)) ||
      text::floor_char_boundary(text, title.size()) != title.size()) {
    return false;
  }
  return text::to_lower(text).starts_with(text::to_lower(title));
}

std::string_view remove_first_match(const text::Regex& re, std::string_view text) {
  // Both patterns passed here are anchored at the start, so only a prefix is ever removed.
  if (const auto match = re.find(text)) {
    return text.substr(match->end);
  }
  return text;
}

// ---- summary ----

// The line of `paragraph` that continues a lead ending in ':', without its list marker: the
// second non-blank line.
std::string continuation_line(std::string_view paragraph) {
  // Example: "Steps:\n1) Open the file" gives "Open the file". A paragraph with a single non-blank
  // line gives an empty string.
  int non_blank = 0;
  for (const std::string_view line : text::lines(paragraph)) {
    if (text::is_blank(line) || ++non_blank < 2) {
      continue;
    }
    std::string_view rest = text::trim(line);
    std::size_t pos = 0;
    while (pos < rest.size()) {
      std::size_t next = pos;
      const char32_t c = text::decode_at(rest, next);
      if (c != ' ' && c != '*' && c != '-' && c != ')' && c != '.' && !is_ascii_digit(c) && c != 0x2022) {
        break;
      }
      pos = next;
    }
    return std::string(text::trim(rest.substr(pos)));
  }
  return {};
}

// Empty pieces are kept: "a\n\n\n\nb" gives "a", "" and "b". build_summary passes over the empty
// piece because it yields no sentences.
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != k_npos; at = text.find(separator, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

} // namespace

std::vector<std::string> split_sentences(std::string_view input) {
  const std::string normalised = normalise_for_sentences(input);
  // Normalising before trimming lets a text made only of no-break or zero-width spaces come out
  // empty.
  const std::string_view text = text::trim(normalised);
  std::vector<std::string> sentences;
  if (text.empty()) {
    return sentences;
  }
  std::vector<char32_t> chars;
  std::vector<std::size_t> offsets;
  for (std::size_t pos = 0; pos < text.size();) {
    offsets.push_back(pos);
    chars.push_back(text::decode_at(text, pos));
  }
  const std::size_t n = chars.size();
  offsets.push_back(text.size());
  // emit trims each span and drops empty ones, so white space between sentences never becomes a
  // sentence.
  auto emit = [&](std::size_t from, std::size_t to) {
    const std::string_view sentence = text::trim(text.substr(offsets[from], offsets[to] - offsets[from]));
    if (!sentence.empty()) {
      sentences.emplace_back(sentence);
    }
  };

  const std::vector<bool> defanged = defanged_tokens(text, chars, offsets);
  // Inside a defanged indicator a mark with more of the indicator right after it
  // ("hxxp://evil[.]com/Dl.Exe") is part of it.
  const auto within_indicator = [&](std::size_t i) {
    // A mark belongs to an indicator when it is bracketed, or when it lies in a defanged token and
    // the next character is in that token and is not a closer. A '.' ending a defanged token
    // before a space can still end the sentence.
    return is_bracketed(chars, i) || (defanged[i] && i + 1 < n && defanged[i + 1] && !is_closer(chars[i + 1]));
  };

  std::size_t start = 0;
  // Tracked while walking: the last non-white-space character, and the stretch of the current
  // word between its first and last letter, digit or '.'.
  std::size_t previous_solid = k_npos;
  std::size_t core_first = k_npos;
  std::size_t core_last = k_npos;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = chars[i];
    if (is_mark(c)) {
      std::size_t next_solid = i + 1;
      while (next_solid < n && text::is_white_space(chars[next_solid])) {
        ++next_solid;
      }
      // Digits on both sides of a mark, even across spaces, block a split: "3.5" and "version 2.
      // 5" both stay whole.
      const bool decimal = previous_solid != k_npos && next_solid < n && is_ascii_digit(chars[previous_solid]) &&
                           is_ascii_digit(chars[next_solid]);
      // Example: at the last '.' of "(e.g." the core runs from 'e' to 'g', giving "e.g", which is
      // listed; the '(' lies outside the core.
      const bool abbreviation =
          core_first != k_npos &&
          is_abbreviation(text.substr(offsets[core_first], offsets[core_last + 1] - offsets[core_first]));
      if (!decimal && !abbreviation && !within_indicator(i)) {
        std::size_t end = i + 1;
        while (end < n && is_closer(chars[end])) {
          ++end;
        }
        std::size_t next_start = end;
        bool line_feed = false;
        while (next_start < n && text::is_white_space(chars[next_start])) {
          line_feed = line_feed || chars[next_start] == '\n';
          ++next_start;
        }
        // A split needs the text to end, or the next part to start with an upper-case letter or
        // digit, or a line feed in the gap. So "ran. then" stays joined, while "ran.\nthen"
        // splits.
        if (next_start == n || text::is_uppercase(chars[next_start]) || is_ascii_digit(chars[next_start]) ||
            line_feed) {
          emit(start, end);
          start = next_start;
        }
      }
    }
    if (text::is_white_space(c)) {
      // Core tracking is updated after the mark test, so the word checked at a mark never includes
      // that mark.
      core_first = core_last = k_npos;
    } else {
      previous_solid = i;
      if (is_word_core(c)) {
        core_first = core_first == k_npos ? i : core_first;
        core_last = i;
      }
    }
  }
  // Whatever follows the last split becomes one more sentence, whether or not it ends in a mark.
  if (start < n) {
    emit(start, n);
  }
  return sentences;
}

std::optional<std::string> find_summary_section(std::string_view input) {
  const std::string text = text::replace_all(text::replace_all(input, "\r\n", "\n"), "\r", "\n");
  std::size_t rest_start = k_npos;
  // The "<=" lets the empty line after a final line feed be tested too. The first heading line
  // ends the search, and a failure after it returns nullopt rather than trying later headings.
  for (std::size_t line_start = 0; line_start <= text.size();) {
    std::size_t line_end = text.find('\n', line_start);
    line_end = line_end == k_npos ? text.size() : line_end;
    const std::string_view line(text.data() + line_start, line_end - line_start);
    const std::string_view stripped = text::trim_start(line);
    if (const auto heading = section_heading(stripped)) {
      // rest_start points just past the heading word inside its own line, so reading begins with
      // the rest of that line.
      rest_start = line_start + (line.size() - stripped.size()) + heading->size();
      break;
    }
    line_start = line_end + 1;
  }
  if (rest_start == k_npos) {
    return std::nullopt;
  }

  const std::string_view rest(std::string_view(text).substr(rest_start));
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t next = pos;
    if (!is_section_lead_char(text::decode_at(rest, next))) {
      break;
    }
    pos = next;
  }
  // A heading followed by nothing but separators and white space to the end of the text gives no
  // section.
  if (pos == rest.size()) {
    return std::nullopt;
  }
  std::string copy;
  bool in_space = false;
  // The copy crosses line breaks, turning each white-space run into one space, and stops after the
  // first '.'. Example: "Summary:\nThe group used a new loader. More" gives "The group used a new
  // loader."
  while (pos < rest.size()) {
    const std::size_t start = pos;
    const char32_t c = text::decode_at(rest, pos);
    if (text::is_white_space(c)) {
      if (!in_space) {
        copy += ' ';
      }
      in_space = true;
      continue;
    }
    in_space = false;
    copy.append(rest, start, pos - start);
    if (c == '.') {
      break;
    }
  }
  std::string sentence(text::trim(copy));
  // An unfinished sentence passes only from 30 bytes on; a finished one of any length passes here
  // and then faces the five-word test.
  if (sentence.empty() || (!sentence.ends_with('.') && sentence.size() < k_section_min_unfinished_bytes)) {
    return std::nullopt;
  }
  sentence = std::string(text::cut_to_bytes(sentence, k_section_max_bytes));
  if (word_count(sentence) < k_section_min_words) {
    return std::nullopt;
  }
  return sentence;
}

std::string strip_share_lines(std::string_view text) {
  std::string out;
  bool pending_break = false;
  for (const std::string_view raw : text::lines(text)) {
    const std::string_view line = text::trim(raw);
    if (line.empty()) {
      // A blank line marks a paragraph break only once something has been written, and skipped
      // furniture lines in between do not clear it.
      pending_break = !out.empty();
      continue;
    }
    if (is_summary_furniture(line)) {
      continue;
    }
    if (!out.empty()) {
      out += pending_break ? "\n\n" : "\n";
    }
    pending_break = false;
    out += line;
  }
  return std::string(text::trim(out));
}

std::string strip_byline_prefix(std::string_view title_text, std::string_view input) {
  std::string_view text = text::trim(input);
  const std::string_view title = text::trim(title_text);
  // Order matters: the byline is matched only after the title is gone, and the date only after the
  // byline, since both patterns are anchored at the start.
  if (!title.empty() && begins_with_title(text, title)) {
    text = text::trim_start(text.substr(title.size()));
  }
  text = remove_first_match(leading_byline(), text);
  text = remove_first_match(leading_date(), text);
  return std::string(text::trim_start(text));
}

std::string build_summary(std::string_view title, std::string_view content, const SummaryLimits& limits) {
  // A usable section is returned as it is, so the limits below never apply to it.
  if (auto section = find_summary_section(content)) {
    return std::move(*section);
  }
  const std::string body = strip_byline_prefix(title, strip_share_lines(content));

  std::vector<std::string> pieces;
  for (const std::string_view paragraph : split_at(body, "\n\n")) {
    std::vector<std::string> sentences = split_sentences(paragraph);
    if (sentences.empty()) {
      continue;
    }
    std::string lead = std::move(sentences.front());
    // A lead ending in ':' gets its paragraph's second non-blank line appended, with the list
    // marker removed.
    if (lead.ends_with(':')) {
      const std::string next = continuation_line(paragraph);
      if (!next.empty()) {
        lead += ' ';
        lead += next;
      }
    }
    pieces.push_back(std::move(lead));
    // The check follows the push, so at most max_paragraphs leads are taken when that limit is at
    // least one.
    if (pieces.size() == limits.max_paragraphs) {
      break;
    }
  }
  if (pieces.size() < limits.min_sentences) {
    // Top-up sentences are taken from the start of the whole body until min_sentences pieces
    // exist.
    for (std::string& sentence : split_sentences(body)) {
      if (pieces.size() >= limits.min_sentences) {
        break;
      }
      pieces.push_back(std::move(sentence));
    }
  }

  const std::string joined = join(pieces, " ");
  const std::vector<std::string> sentences = split_sentences(joined);
  // Example: pieces "A one." and "B two." rejoin to two sentences, so the summary is "B two."; a
  // single sentence is kept as it is.
  std::string summary = sentences.size() >= 2 ? join(std::span(sentences).subspan(1), " ") : joined;
  if (summary.size() > limits.max_len) {
    // cut_to_bytes returns a prefix of summary, so resizing to its length keeps exactly that
    // prefix.
    summary.resize(text::cut_to_bytes(summary, limits.max_len).size());
  }
  return std::string(text::trim(summary));
}

} // namespace cti::summarizer
