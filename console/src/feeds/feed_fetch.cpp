/*
 * Fetches a feed over HTTP and parses it with the charset its response names, and labels a feed by
 * its title or its URL.
 */
#include "feeds/feed_fetch.hpp"

#include "feeds/feed_parser.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "sites/site_hosts.hpp"

namespace cti::feeds {

Result<ParsedFeed> fetch_and_parse(const net::HttpClient& client, const std::string& url) {
  TRY_ASSIGN(const net::Response response, client.get(url));
  TRY(response.error_for_status());
  return parse_feed_response(response).map_error(context("parse failed"));
}

Result<ParsedFeed> parse_feed_response(const net::Response& response) {
  // A response without a charset passes an empty one, and parse_feed then falls back to the
  // document's own encoding.
  return parse_feed(response.body, response.charset().value_or(""));
}

std::string feed_source_label(const ParsedFeed& feed, std::string_view feed_url) {
  std::string label = feed.title ? *feed.title : std::string(feed_url);
  // Only labels starting with "http" are checked; when such a title does not parse as a URL, the
  // feed URL's host is tested instead.
  if (label.starts_with("http")) {
    auto parsed = net::parse_url(label);
    if (!parsed) {
      parsed = net::parse_url(feed_url);
    }
    if (parsed && sites::is_site(parsed->host, sites::Site::label_magazine)) {
      return infosecurity_source_label();
    }
  }
  return label;
}

std::string infosecurity_source_label() { return "Infosecurity Magazine"; }

} // namespace cti::feeds
