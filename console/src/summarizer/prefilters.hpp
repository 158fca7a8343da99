#pragma once

#include <span>
#include <string>
#include <string_view>

// Filters that take a news or research site's page furniture (bylines, share buttons, post
// metadata, related-story lists, the repeated title) out of a stored article text before its
// summary is built.
namespace cti::summarizer {

// `content` cut before its first "More Like This", "Top Stories", "Related Stories" or "Read
// More", without name, byline, share-button and short lower-case lines; neighbouring repeats
// made one; lines trimmed and joined with "\n".
std::string filter_byline_lines(std::string_view content);

// The one paragraph of `content` that carries the post: the first that begins with a
// month-day-year date, else the one with the most letters; a leading day-month-year date and
// "minute read" removed. Post metadata and short title-like lines do not count as text. Without
// any paragraph, `content` with its space runs collapsed.
std::string filter_meta_lines(std::string_view content);

// `content` from after its line equal to `title` (all lines when there is none), without a
// leading ISO date line and leading byline lines; blank lines dropped, lines trimmed.
std::string drop_title_line(std::string_view content, std::string_view title);

// The paragraph of `paragraphs` (not empty) with the most letters; the last of those tied.
const std::string& pick_most_alphabetic(std::span<const std::string> paragraphs);

} // namespace cti::summarizer
