#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "summarizer/summary_builder.hpp"

// The summary builder of FreeBuf articles, which are in Chinese: it works on lines, knows the
// Chinese sentence marks, joins sentences without spaces and drops repeated sentences.
namespace cti::summarizer {

// The summary of the item titled `title` whose cleaned article text is `text`; possibly empty.
std::string build_summary_alt(std::string_view title, std::string_view text, const SummaryLimits& limits);

// The sentences of `text`, each ending at '.', '!', '?', '。', '！' or '？' (the last one may
// not), trimmed and non-empty.
std::vector<std::string> split_cjk_sentences(std::string_view text);

// True for the portal's header line or a line of three or more channel-menu words within 60
// characters.
bool is_freebuf_header_line(std::string_view line);

// True when `line` holds none of the markers of navigation, related-reading, tag, copyright,
// source and social lines.
bool is_freebuf_body_line(std::string_view line);

} // namespace cti::summarizer
