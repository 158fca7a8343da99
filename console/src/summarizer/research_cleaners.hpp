#pragma once

#include <string>
#include <string_view>

// Cleaners of two threat-research blogs: one whose stored text carries tag-manager and
// monitoring script lines, banners and a language menu; one whose text still holds HTML,
// consent and subscription boxes and headings.
namespace cti::summarizer {

// The most prose-like paragraph of `text` once script, banner and punctuation-only lines are
// gone: the one of twenty words or more with the most letters (the earlier of a tie), else
// `pick_most_alphabetic` of all. Without any paragraph, `text` with its blank runs collapsed.
std::string filter_tracker_lines(std::string_view text);

// The key passage of `text` (`select_key_paragraphs`) once markup, consent, subscription, label
// and short heading paragraphs and repeats are gone; empty when nothing is left.
std::string clean_generic_article(std::string_view text);

// Up to three consecutive paragraphs of `text` (paragraphs separated by blank lines), starting
// at the first one past the opening 35 % that names a technical key term and has ten words or
// more; without one, up to three from the middle on. Empty when `text` has no paragraph.
std::string select_key_paragraphs(std::string_view text);

} // namespace cti::summarizer
