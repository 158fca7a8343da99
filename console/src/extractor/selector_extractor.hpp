#pragma once

#include <string>
#include <string_view>

namespace cti::extractor {

// The news site whose article body sits in a "td-post-content" theme container.
inline constexpr std::string_view k_selector_site_host = "securityaffairs.com";

// The article text of `html` picked by CSS selectors: the site's own container for
// `k_selector_site_host`, else the first of the generic content containers whose blocks hold
// 60 words or more, else every text node of the page joined with blanks. `url_host` is the
// host of the article URL as the URL parser gives it. Never fails; possibly empty.
std::string extract_by_selectors(std::string_view url_host, std::string_view html);

// The number of words of `text`: maximal runs of characters that are not Unicode white space.
std::size_t count_words(std::string_view text);

} // namespace cti::extractor
