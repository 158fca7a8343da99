#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "util/error.hpp"

// The TAXII 2.1 client of the collection pull.
namespace cti::taxii_ingest {

// A client for TAXII requests: its user agent, 30 seconds to connect, an abort when less than a
// byte per second arrives for `stall`, bodies up to 256 MB; redirects are left to `taxii_get`.
Result<net::HttpClient> make_taxii_client(std::chrono::seconds stall);

// An answer read as JSON, and the URL that gave it.
struct TaxiiAnswer {
  std::string url;
  nlohmann::json document;
  std::string body;
};

// GETs `url` asking for TAXII 2.1 JSON, with `authorization` when there is one, following
// redirects that stay on the same scheme, host and port with the same headers. Fails for a
// status outside 200-299 ("HTTP <status> for <url>: <body>") and for a body that is not JSON.
Result<TaxiiAnswer> taxii_get(const net::HttpClient& client, std::string url,
                              const std::optional<std::string>& authorization);

struct Collection {
  std::string id;
  std::optional<std::string> title;
};

struct CollectionList {
  std::vector<Collection> collections;
};

// Reads the collections answer strictly: `collections` is required, each entry needs an `id`;
// other members are skipped, and a repeated member or a value of the wrong type fails.
Result<CollectionList> collection_list_from_json(std::string text);

// The objects of a collection, gathered over its pages.
struct PulledObjects {
  std::vector<nlohmann::json> objects;
  bool any_list = false; // whether some page had an `objects` list at all
};

// The most pages one pull follows.
inline constexpr std::size_t k_max_pages = 1000;

// Fetches `objects_url` and, while a page says `more` and gives a `next`, the following pages,
// asked with that `next` and a `limit` of the first page's size.
Result<PulledObjects> pull_objects(const net::HttpClient& client, const std::string& objects_url,
                                   const std::optional<std::string>& authorization);

} // namespace cti::taxii_ingest
