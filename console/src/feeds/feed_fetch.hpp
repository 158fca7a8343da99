#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "feeds/feed.hpp"
#include "util/error.hpp"

namespace cti::net {
class HttpClient;
}

namespace cti::feeds {

// GETs `url` with `client` and parses the body bytes as a feed. Fails with the client's error,
// its status error for 400-599, or "parse failed" (the parser's reason as the cause).
Result<ParsedFeed> fetch_and_parse(const net::HttpClient& client, const std::string& url);

// The article link of `entry`: the first "alternate" link (when its href is not empty), else the
// first link's href, else the id when it starts with "http://" or "https://"; none otherwise.
std::optional<std::string> entry_link(const FeedEntry& entry);

// The feed's title, else `feed_url`; a label that looks like a URL of the magazine's site becomes
// "Infosecurity Magazine".
std::string feed_source_label(const ParsedFeed& feed, std::string_view feed_url);

// "Infosecurity Magazine".
std::string infosecurity_source_label();

} // namespace cti::feeds
