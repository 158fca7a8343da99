#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "feeds/feed.hpp"
#include "util/error.hpp"

namespace cti::net {
class HttpClient;
struct Response;
} // namespace cti::net

namespace cti::feeds {

// GETs `url` with `client` and parses the response (parse_feed_response). Fails with the client's
// error, its status error for 400-599, or "parse failed" (the parser's reason as the cause).
Result<ParsedFeed> fetch_and_parse(const net::HttpClient& client, const std::string& url);

// The feed of `response`: its body parsed with the charset its Content-Type names (parse_feed).
// Every feed command reads its feed through this.
Result<ParsedFeed> parse_feed_response(const net::Response& response);

// The feed's title, else `feed_url`; a label that looks like a URL of the magazine's site becomes
// "Infosecurity Magazine".
std::string feed_source_label(const ParsedFeed& feed, std::string_view feed_url);

// "Infosecurity Magazine".
std::string infosecurity_source_label();

} // namespace cti::feeds
