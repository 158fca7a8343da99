#pragma once

#include <string>
#include <string_view>

namespace cti::summarizer {

// The summary that summarize-one stores for the item titled `title` at `url` whose stored text
// is `content`: the text is first cleaned by the rules of the site that `url`'s host belongs to
// (none when `url` does not parse), then summarised by the site's builder or `build_summary`.
std::string summarize_item(std::string_view title, std::string_view url, std::string_view content);

} // namespace cti::summarizer
