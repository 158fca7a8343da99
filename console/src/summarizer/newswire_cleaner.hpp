#pragma once

#include <string>
#include <string_view>

namespace cti::summarizer {

// The summary of an advisory or news release stored with a header (release date, related
// topics) and a footer (recommendations, the publisher's box, links, tags): the body's first
// paragraphs up to their sixth sentence end. Without a body, `content` trimmed.
std::string clean_newswire_text(std::string_view content);

} // namespace cti::summarizer
