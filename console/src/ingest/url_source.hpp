#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/url.hpp"
#include "util/error.hpp"

namespace cti::ingest {

// Where an item stored from one URL named by the analyst comes from.
struct UrlSource {
  std::string label;     // the item's `source`
  std::string site_root; // the item's `source_url`
};

// The label is `given_label`, else the URL's host, else `fallback`. The site root is scheme,
// "://", host (else `fallback`) and "/", port, path and query dropped; `url_text` itself when
// the URL does not parse (`parsed` holds an error).
UrlSource url_source(std::string_view url_text, const Result<net::Url>& parsed,
                     const std::optional<std::string>& given_label, std::string_view fallback);

} // namespace cti::ingest
