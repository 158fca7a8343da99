#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "util/error.hpp"

// The TAXII 2.1 client of the collection pull.
namespace cti::taxii_ingest {

// The most bytes the object pages of one pull may hold together. The largest public
// collections (ATT&CK's, some tens of thousands of objects) are well under 100 MB, and a feed of
// millions of indicators stays under it, while a server that never ends its pages is stopped
// long before it fills a disk.
inline constexpr std::uint64_t k_max_pull_bytes = std::uint64_t{4} << 30;

// An answer that moves slower than this many bytes a second for the pull's stall time ends it.
inline constexpr long k_min_answer_speed = 1024;

// The bounds of one pull.
struct PullLimits {
  std::chrono::milliseconds time;         // the whole pull, from discovery to its last page
  std::chrono::milliseconds first_byte;   // from a request to the first byte of its answer's body
  std::chrono::seconds stall;             // a body begun, under k_min_answer_speed this long, fails
  std::uint64_t bytes = k_max_pull_bytes; // the object pages' bodies together
};

// Pages in a row that bring no object new to the pull, each saying there is more, after which the
// pull ends, whatever `next` they give: a server going round in its pages would otherwise hold it
// until its time runs out. A server may give the same `next` on every page (one paging record
// per client): the pull goes on as long as its pages bring new objects.
inline constexpr std::size_t k_max_pages_without_new_objects = 10;

// `base` and `path` joined with one "/" between them, whatever slashes either has where they meet.
std::string join_path(std::string_view base, std::string_view path);

// The discovery URL `server` as TAXII writes it, ending in "/": people type it without.
std::string discovery_url(std::string_view server);

// The collections of the API root `api_root` (a path below `server`): "<server>/<api root>/collections/".
std::string collections_url(std::string_view server, std::string_view api_root);

// The objects of the collection `id` there, the id as one path segment:
// "<server>/<api root>/collections/<id>/objects/".
std::string objects_url(std::string_view server, std::string_view api_root, std::string_view id);

// An answer of a TAXII server, and the URL that gave it.
struct TaxiiAnswer {
  std::string url;
  std::string body;     // UTF-8
  net::Headers headers; // names in lower case
};

// The requests of one pull. Each asks for TAXII 2.1 JSON with the pull's `Authorization` when
// there is one, within what is left of the pull's time; the first byte of its answer's body must
// come within the first byte's wait, head or no head, and the body then at the least speed of
// its limits. Redirects that stay on the same scheme, host and port are followed.
class TaxiiSession {
public:
  static Result<TaxiiSession> create(const PullLimits& limits, std::optional<std::string> authorization);

  // GETs `url`. Fails for a status outside 200-299 ("HTTP <status> for <url>: <body>"), a
  // Content-Type that is neither TAXII nor JSON, and once the pull's time has run out; the
  // remote body is quoted as a short excerpt.
  Result<TaxiiAnswer> get(std::string url) const;

  // The bounds the session was made with.
  const PullLimits& limits() const { return limits_; }

private:
  TaxiiSession(const PullLimits& limits, net::ClientSettings settings, net::Headers headers);
  // The failure of a pull whose time has run out, with what was cut as its cause.
  Error out_of_time(std::optional<Error> cut) const;

  PullLimits limits_;
  net::ClientSettings settings_;
  net::Headers headers_;
  std::chrono::steady_clock::time_point deadline_;
};

// `answer`'s body as JSON, or "JSON decode failed for <url>: <error>\nBody: <excerpt>".
Result<nlohmann::json> decode(const TaxiiAnswer& answer);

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

// Where the pages of one pull go.
class PageSink {
public:
  virtual ~PageSink() = default;
  // Takes one pulled STIX object, whose `id` and `type` are strings; true when no object of the
  // pull had its id before.
  virtual Result<bool> add(const nlohmann::json& object) = 0;
};

// Fetches the objects of `objects_url` and, while a page says `more`, the following pages, each
// asked with a `limit` of the first page's size: with the `next` the page gives, or, when it
// gives none, with `added_after` set to its X-TAXII-Date-Added-Last header (or else its last
// object's `date_added`). Each object goes to `sink` as its page is read, so that no more than a
// page is held at once. Fails, naming the page's URL, for an answer that is no envelope (a JSON
// object whose `objects`, when there, is an array; without it, a STIX bundle or one of `more` and
// `next` alone), a `more` that is not a boolean, a `next` that is not text, a page that says
// `more` but gives no way on, and an object without a string `id` and `type` (naming its
// position); once the pages pass the session's bytes; and once k_max_pages_without_new_objects
// pages in a row bring no object new to the pull. Gives the number of objects stored.
Result<std::uint64_t> pull_objects(const TaxiiSession& session, const std::string& objects_url, PageSink& sink);

} // namespace cti::taxii_ingest
