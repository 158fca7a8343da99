#include "taxii_ingest/taxii_client.hpp"

#include <fmt/format.h>

#include "net/url.hpp"
#include "util/bounded_json.hpp"
#include "util/strict_json.hpp"

namespace cti::taxii_ingest {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view k_user_agent = "Corvane-TI/0.9 (+https://corvane.io)";
constexpr std::string_view k_taxii_accept = "application/taxii+json;version=2.1";
constexpr long k_max_redirects = 10;

bool same_origin(const std::string& from, const std::string& to) {
  const auto a = net::parse_url(from);
  const auto b = net::parse_url(to);
  return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

Result<Collection> read_collection(json::Reader& r) {
  Collection collection;
  bool has_id = false;
  TRY(r.object([&](std::string_view key) -> Result<bool> {
    if (key == "id") {
      TRY_ASSIGN(collection.id, r.string());
      has_id = true;
      return true;
    }
    if (key == "title") {
      TRY_ASSIGN(collection.title, r.opt_string());
      return true;
    }
    return false;
  }));
  if (!has_id) {
    return tl::unexpected(r.missing("id"));
  }
  return collection;
}

} // namespace

Result<net::HttpClient> make_taxii_client(std::chrono::seconds stall) {
  net::ClientSettings settings;
  settings.user_agent = k_user_agent;
  settings.connect_timeout = 30s;
  settings.low_speed = std::pair<long, std::chrono::seconds>{1, stall};
  settings.follow_redirects = false;
  // A collection served in one answer can be tens of megabytes (the ATT&CK collections are).
  settings.max_body_bytes = net::k_report_body_limit;
  return net::HttpClient::create(std::move(settings));
}

Result<TaxiiAnswer> taxii_get(const net::HttpClient& client, std::string url,
                              const std::optional<std::string>& authorization) {
  net::Headers headers{{"Accept", std::string(k_taxii_accept)}};
  if (authorization) {
    headers.emplace_back("Authorization", *authorization);
  }
  for (long redirects = 0;; ++redirects) {
    TRY_ASSIGN(net::Response response, client.get(url, headers));
    if (const auto target = response.redirect_url()) {
      // The bearer key goes along, so only the same server may be asked again.
      if (!same_origin(url, *target)) {
        return fail(fmt::format("redirect from {} to another server refused: {}", url, *target));
      }
      if (redirects == k_max_redirects) {
        return fail(fmt::format("too many redirects for {}", url));
      }
      url = *target;
      continue;
    }
    std::string body = response.text();
    if (!response.is_success()) {
      return fail(fmt::format("HTTP {} for {}: {}", net::status_text(response.status), url, body));
    }
    auto document = json::parse_bounded(body);
    if (!document) {
      return fail(fmt::format("JSON decode failed for {}: {}\nBody: {}", url, document.error().message, body));
    }
    return TaxiiAnswer{std::move(url), std::move(*document), std::move(body)};
  }
}

Result<CollectionList> collection_list_from_json(std::string text) {
  TRY_ASSIGN(auto r, json::Reader::parse(std::move(text)));
  CollectionList list;
  bool has_collections = false;
  auto read = r.object([&](std::string_view key) -> Result<bool> {
    if (key != "collections") {
      return false;
    }
    has_collections = true;
    TRY(r.array([&]() -> Result<void> {
      TRY_ASSIGN(auto collection, read_collection(r));
      list.collections.push_back(std::move(collection));
      return {};
    }));
    return true;
  });
  TRY(read);
  if (!has_collections) {
    return tl::unexpected(r.missing("collections"));
  }
  return list;
}

Result<PulledObjects> pull_objects(const net::HttpClient& client, const std::string& objects_url,
                                   const std::optional<std::string>& authorization) {
  PulledObjects pulled;
  std::size_t first_page_size = 0;
  std::string url = objects_url;
  for (std::size_t page = 1;; ++page) {
    TRY_ASSIGN(TaxiiAnswer answer, taxii_get(client, url, authorization));
    nlohmann::json& document = answer.document;
    std::size_t size = 0;
    if (const auto objects = document.find("objects");
        document.is_object() && objects != document.end() && objects->is_array()) {
      pulled.any_list = true;
      size = objects->size();
      for (auto& object : *objects) {
        pulled.objects.push_back(std::move(object));
      }
    }
    if (page == 1) {
      first_page_size = size;
    }
    const auto more = document.is_object() ? document.find("more") : document.end();
    const auto next = document.is_object() ? document.find("next") : document.end();
    if (more == document.end() || !more->is_boolean() || !more->get<bool>() || next == document.end() ||
        !next->is_string()) {
      return pulled;
    }
    if (page == k_max_pages) {
      return fail(fmt::format("the collection still had more objects after {} pages; nothing was stored", k_max_pages));
    }
    // Some servers refuse `next` without the `limit` it was given for.
    std::vector<std::pair<std::string, std::string>> query;
    if (first_page_size > 0) {
      query.emplace_back("limit", std::to_string(first_page_size));
    }
    query.emplace_back("next", next->get<std::string>());
    url = objects_url + (objects_url.find('?') == std::string::npos ? "?" : "&") + net::form_urlencode(query);
  }
}

} // namespace cti::taxii_ingest
