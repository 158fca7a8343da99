#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "net/url.hpp"
#include "util/error.hpp"

// Unit 42 research pages often arrive as a shell of inline scripts; these pick the text to
// store for them, fetching the page's AMP form when the page itself has no readable text.
namespace cti::extractor {

// Sends one GET for a URL; the client's own settings apply.
using PageFetcher = std::function<Result<net::Response>(const std::string& url)>;

// A fetcher over `client` (which must outlive it).
PageFetcher fetcher_of(const net::HttpClient& client);

// True when the first 800 characters of `text` hold a script marker ("var ", "function(",
// "document.", ...) and under 0.45 of their bytes are letters.
bool looks_like_script_line(std::string_view text);

// The AMP form of the page at `url`: tries "<url>/amp/", "<url>?amp" and "<url>?output=amp"
// (trailing "/" of the URL dropped first) one at a time, and takes the first 2xx body that
// holds "<html amp" or "<amp-" or is longer than 5000 bytes. Failures move on silently.
std::optional<std::string> fetch_article_html(const PageFetcher& fetch, const net::Url& url);

// The text to store for the Unit 42 page `page` at `url`, given the `text` extracted so far:
// the page's (or its AMP form's) executive summary or regex-extracted text where that is better
// than `text`. Which links are Unit 42 pages is for the site rules to say. Never fails.
std::string extract_unit42(std::string text, const PageFetcher& fetch, const net::Url& url, std::string_view page);

} // namespace cti::extractor
