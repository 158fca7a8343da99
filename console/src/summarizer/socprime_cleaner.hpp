#pragma once

#include <string>
#include <string_view>

namespace cti::summarizer {

// The first paragraph of a stored SOC Prime page that reads as article prose (twenty words or
// more, two sentences, no page code, consent banner or product menu), else the whole text
// trimmed; at most 2000 bytes either way.
std::string clean_socprime_text(std::string_view text);

} // namespace cti::summarizer
