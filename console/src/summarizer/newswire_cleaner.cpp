/*
 * Reduces a stored advisory or press release to its opening sentences. Lines are trimmed, and the
 * header is taken to end at the first line that names a release date or related topics.
 * body_paragraphs then collects prose from the next line until it meets a footer line.
 * clean_newswire_text joins those paragraphs until more than three sentence ends are seen, then
 * cuts the result after its sixth sentence end. Both counts use is_sentence_end, so they agree.
 * When no prose is found, the whole text trimmed is returned.
 */
#include "summarizer/newswire_cleaner.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "summarizer/text_units.hpp"
#include "text/unicode.hpp"

namespace cti::summarizer {

namespace {

constexpr std::array<std::string_view, 3> k_header_markers = {"released", "release date", "related topics"};
constexpr std::array<std::string_view, 3> k_footer_prefixes = {"key recommendations", "about cisa", "### about cisa"};
constexpr std::array<std::string_view, 2> k_footer_anywhere = {"privacy & use", "notification"};
constexpr std::string_view k_footer_line = "tags";
constexpr std::string_view k_skipped_prefix = "read guidance";
constexpr std::array<std::string_view, 3> k_punctuation = {".", "!", "?"};
constexpr std::array<std::string_view, 2> k_opening_words = {"today", "washington"};

// Paragraphs are gathered until their sentence ends pass this count.
constexpr std::size_t k_lead_sentence_ends = 3;
constexpr std::size_t k_summary_sentence_ends = 6;

// Footer test on a line that is already lower-cased: it holds when the line opens with a footer
// prefix, contains a footer phrase anywhere, or is exactly "tags".
bool ends_body(std::string_view lower) {
  return std::any_of(k_footer_prefixes.begin(), k_footer_prefixes.end(),
                     [&](std::string_view prefix) { return lower.starts_with(prefix); }) ||
         contains_any(lower, k_footer_anywhere) || lower == k_footer_line;
}

// True at a '!' or '?', and at a '.' followed by a space, a line feed or the end, except the
// full stop that closes "U.S.".
bool is_sentence_end(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == '!' || c == '?') {
    return true;
  }
  if (c != '.') {
    return false;
  }
  const bool at_break = i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n';
  // A '.' with a letter right after it, as in "v1.2" or the inner dots of "U.S.", never counts.
  // For the last dot of "U.S.", the three bytes before the mark are compared.
  return at_break && !(i >= 3 && text.substr(i - 3, 3) == "U.S");
}

std::size_t sentence_ends(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    count += is_sentence_end(text, i) ? 1 : 0;
  }
  return count;
}

// The trimmed paragraphs of the body that starts at `lines[start]` with the first line that
// reads as prose, and ends at the footer.
std::vector<std::string> body_paragraphs(const std::vector<std::string_view>& lines, std::size_t start) {
  std::vector<std::string> body;
  // Once any line contains '.', '!' or '?', or the words "today" or "washington", every later line
  // up to the footer is kept, blank ones included. Short header fragments before that point are
  // dropped.
  bool open = false;
  for (std::size_t i = start; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string lower = text::to_lower(line);
    if (ends_body(lower)) {
      break;
    }
    if (std::string_view(lower).starts_with(k_skipped_prefix)) {
      continue;
    }
    open = open || contains_any(line, k_punctuation) || contains_any(lower, k_opening_words);
    if (open) {
      body.emplace_back(line);
    }
  }
  return join_paragraphs(body);
}

} // namespace

std::string clean_newswire_text(std::string_view content) {
  std::vector<std::string_view> lines = text::lines(content);
  for (std::string_view& line : lines) {
    line = text::trim(line);
  }
  const auto header_end = std::find_if(lines.begin(), lines.end(), [](std::string_view line) {
    return contains_any(text::to_lower(line), k_header_markers);
  });
  // Without any header marker the first line is still skipped; with a marker, the body search
  // starts on the line after it.
  const std::size_t start = header_end == lines.end() ? 1 : static_cast<std::size_t>(header_end - lines.begin()) + 1;

  std::string lead;
  std::size_t ends = 0;
  for (const std::string& paragraph : body_paragraphs(lines, start)) {
    if (!lead.empty()) {
      lead += ' ';
    }
    lead += paragraph;
    ends += sentence_ends(paragraph);
    // Worked case: paragraphs with 2 and then 3 sentence ends give totals of 2 and then 5. Since 5
    // > 3, two paragraphs are joined and the loop stops.
    if (ends > k_lead_sentence_ends) {
      break;
    }
  }
  if (text::is_blank(lead)) {
    return std::string(text::trim(content));
  }
  // Continuing that case, the lead has 5 ends, fewer than six, so nothing is cut. A lead with 8
  // ends is cut right after its sixth mark.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < lead.size(); ++i) {
    if (is_sentence_end(lead, i) && ++seen == k_summary_sentence_ends) {
      lead.resize(i + 1);
      break;
    }
  }
  return std::string(text::trim(lead));
}

} // namespace cti::summarizer
