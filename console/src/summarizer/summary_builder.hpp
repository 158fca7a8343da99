#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Extractive summaries of stored article text: the sentence after a summary heading, or the
// lead sentences of the first paragraphs once page furniture is gone.
namespace cti::summarizer {

// The limits of a summary builder.
struct SummaryLimits {
  std::size_t max_paragraphs = 8; // paragraph leads collected at most
  std::size_t min_sentences = 5;  // pieces below which sentences of the whole text are added
  std::size_t max_len = 1800;     // bytes of the summary before the final trim
};

// The limits both summary commands pass.
inline constexpr SummaryLimits k_summary_limits{};

// The summary of the item titled `title` whose stored text is `content`; possibly empty.
std::string build_summary(std::string_view title, std::string_view content, const SummaryLimits& limits);

// The first sentence after the first line that starts with a summary-like heading ("Executive
// Summary", "Overview", "Key findings", ...), when it is at least five words long.
std::optional<std::string> find_summary_section(std::string_view text);

// `text` without byline, date, share-widget and punctuation-only lines; its paragraphs
// separated by one blank line.
std::string strip_share_lines(std::string_view text);

// `text` without a leading copy of `title` (any letter case), a leading byline and a leading
// date stamp.
std::string strip_byline_prefix(std::string_view title, std::string_view text);

// The sentences of `text`, each trimmed and non-empty. A '.', '!' or '?' ends a sentence unless
// it is a decimal point, closes a known abbreviation or belongs to a defanged indicator
// ("194.26.29[.]113", "hxxp://evil[.]com/a.B"), or the next word starts in lower case on the
// same line; closing quotes and brackets stay with the sentence they close.
std::vector<std::string> split_sentences(std::string_view text);

} // namespace cti::summarizer
