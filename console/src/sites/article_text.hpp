#pragma once

#include <string>
#include <string_view>

#include "extractor/article_body.hpp"
#include "extractor/unit42.hpp"
#include "net/url.hpp"

namespace cti::sites {

// Which feed road the page came by.
enum class ArticleTextMode {
  feed,        // an entry of an ingest or auto-export run
  feed_window, // an entry of an ingest-yesterday-only run
};

// The texts of the article page `page` fetched from `url` on a feed road. The text to store: the
// CSS-selector text (the selector news site's own container first on that site) when it holds 60
// words or more, else the article-body text, even when shorter; in `feed_window` the selector
// news site's selector text is kept even when short, unless blank. A URL that does not parse gets
// the article-body text alone. Then, for a link of the Unit 42 vendor's domain on the Unit 42
// research site, the Unit 42 step may replace the text, asking `fetch` for the page's AMP form.
// No other site sends a request. The text the rule finders read is the page's rule text (see
// extractor::extract_article_body_and_code) on every road, whichever text is stored, after the
// Unit 42 step's replacement when there is one.
extractor::ArticleBody feed_page_texts(std::string_view page, const net::ParsedUrl& url,
                                       const extractor::PageFetcher& fetch, ArticleTextMode mode);

// The texts of the page `page` of ingest-single, fetched from `url`: the article-body text to
// store, which the Unit 42 step may replace as on the feed roads, and the text the rule finders
// read, as on the feed roads.
extractor::ArticleBody single_page_texts(std::string_view page, std::string_view url,
                                         const extractor::PageFetcher& fetch);

} // namespace cti::sites
