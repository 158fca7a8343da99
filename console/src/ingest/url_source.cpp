/*
 * Builds an item's source label and site root from a URL the analyst names.
 */
#include "ingest/url_source.hpp"

namespace cti::ingest {

UrlSource url_source(std::string_view url_text, const Result<net::Url>& parsed,
                     const std::optional<std::string>& given_label, std::string_view fallback) {
  const std::string host = parsed && !parsed->host.empty() ? parsed->host : std::string(fallback);
  UrlSource source;
  source.label = given_label ? *given_label : host;
  source.site_root = parsed ? parsed->scheme + "://" + host + "/" : std::string(url_text);
  return source;
}

} // namespace cti::ingest
