#include "taxii_ingest/taxii_client.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "net/url.hpp"
#include "text/ascii.hpp"
#include "text/terminal.hpp"
#include "util/bounded_json.hpp"
#include "util/strict_json.hpp"
#include "util/time.hpp"

namespace cti::taxii_ingest {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view k_user_agent = "Corvane-TI/0.9 (+https://corvane.io)";
constexpr std::string_view k_taxii_accept = "application/taxii+json;version=2.1";
constexpr long k_max_redirects = 10;
constexpr std::chrono::milliseconds k_timer_slack{10};
// How much of a remote text an error quotes.
constexpr std::size_t k_body_excerpt = 400;
constexpr std::size_t k_url_excerpt = 1000;
constexpr std::size_t k_object_excerpt = 200;

bool same_origin(const std::string& from, const std::string& to) {
  const auto a = net::parse_url(from);
  const auto b = net::parse_url(to);
  return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

// TAXII answers are JSON: "application/json" or a JSON-based type such as
// "application/taxii+json" (and the "vnd.oasis" types of TAXII 2.0), parameters aside.
bool is_json_media_type(std::string_view content_type) {
  const std::string type = text::to_lower_ascii(text::trim_ascii(content_type.substr(0, content_type.find(';'))));
  constexpr std::string_view k_application = "application/";
  if (!type.starts_with(k_application)) {
    return false;
  }
  const std::string_view subtype = std::string_view(type).substr(k_application.size());
  return subtype == "json" || subtype.ends_with("+json");
}

std::string url_excerpt(std::string_view url) { return text::terminal_excerpt(url, k_url_excerpt); }

Error decode_error(const TaxiiAnswer& answer, const Error& parse) {
  return Error{fmt::format("JSON decode failed for {}: {}\nBody: {}", url_excerpt(answer.url), parse.message,
                           text::terminal_excerpt(answer.body, k_body_excerpt)),
               {}};
}

std::string json_excerpt(const nlohmann::json& value) {
  return text::terminal_excerpt(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), k_object_excerpt);
}

bool has_string(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string();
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

// The paging members of an envelope.
struct Paging {
  bool more = false;
  std::optional<std::string> next; // when `more`
};

Error no_envelope(const TaxiiAnswer& answer) {
  return Error{fmt::format("the answer of {} is no TAXII envelope, an object whose `objects` is a list; nothing was "
                           "stored\nBody: {}",
                           url_excerpt(answer.url), text::terminal_excerpt(answer.body, k_body_excerpt)),
               {}};
}

// The paging of page `page`, `document` as parsed from `answer`, or why it is no envelope. An
// envelope without objects holds nothing but paging members, or is a STIX bundle, which leaves
// `objects` out when it has none (as TAXII 2.0 servers answer an empty collection): an error
// document, or any other object, answered with 200 is no empty page. A member that is null
// counts as absent.
Result<Paging> read_paging(const nlohmann::json& document, const TaxiiAnswer& answer, std::size_t page) {
  if (!document.is_object()) {
    return tl::unexpected(no_envelope(answer));
  }
  const auto member = [&](const char* key) -> const nlohmann::json* {
    const auto it = document.find(key);
    return it == document.end() || it->is_null() ? nullptr : &*it;
  };
  const auto paging_only = [&] {
    return std::all_of(document.items().begin(), document.items().end(), [](const auto& item) {
      return item.key() == "objects" || item.key() == "more" || item.key() == "next";
    });
  };
  const auto bundle = [&] {
    const nlohmann::json* type = member("type");
    return type != nullptr && *type == "bundle";
  };
  const nlohmann::json* objects = member("objects");
  if (objects != nullptr ? !objects->is_array() : !paging_only() && !bundle()) {
    return tl::unexpected(no_envelope(answer));
  }
  Paging paging;
  if (const auto* more = member("more")) {
    if (!more->is_boolean()) {
      return fail(fmt::format("page {} of {} gives `more` as {}, which is neither true nor false; nothing was stored",
                              page, url_excerpt(answer.url), json_excerpt(*more)));
    }
    paging.more = more->get<bool>();
  }
  if (const auto* next = member("next"); next != nullptr && paging.more) {
    if (!next->is_string()) {
      return fail(fmt::format("page {} of {} gives `next` as {}, which is not text; nothing was stored", page,
                              url_excerpt(answer.url), json_excerpt(*next)));
    }
    paging.next = next->get<std::string>();
  }
  return paging;
}

// The X-TAXII-Date-Added-Last header of `answer`, when it has one that is not empty.
std::optional<std::string> date_added_last(const TaxiiAnswer& answer) {
  for (const auto& [name, value] : answer.headers) {
    if (name == "x-taxii-date-added-last" && !value.empty()) {
      return value;
    }
  }
  return std::nullopt;
}

} // namespace

std::string join_path(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) {
    base.remove_suffix(1);
  }
  while (path.starts_with('/')) {
    path.remove_prefix(1);
  }
  return fmt::format("{}/{}", base, path);
}

std::string discovery_url(std::string_view server) {
  return server.ends_with('/') ? std::string(server) : fmt::format("{}/", server);
}

std::string collections_url(std::string_view server, std::string_view api_root) {
  return join_path(join_path(server, api_root), "collections/");
}

std::string objects_url(std::string_view server, std::string_view api_root, std::string_view id) {
  // The id comes from the remote server: as one path segment it cannot lead elsewhere.
  return collections_url(server, api_root) + net::encode_path_segment(id) + "/objects/";
}

TaxiiSession::TaxiiSession(const PullLimits& limits, net::ClientSettings settings, net::Headers headers)
    : limits_(limits), settings_(std::move(settings)), headers_(std::move(headers)),
      deadline_(Clock::now() + limits.time) {}

Result<TaxiiSession> TaxiiSession::create(const PullLimits& limits, std::optional<std::string> authorization) {
  net::ClientSettings settings;
  settings.user_agent = k_user_agent;
  settings.connect_timeout = 30s;
  // A server may compute a whole page before it sends a byte of it, before its head or after
  // it: the stall rule waits for the body to begin.
  settings.first_byte_timeout = limits.first_byte;
  settings.body_low_speed = std::pair<long, std::chrono::seconds>{k_min_answer_speed, limits.stall};
  settings.follow_redirects = false;
  // A collection served in one answer can be tens of megabytes (the ATT&CK collections are).
  settings.max_body_bytes = net::k_report_body_limit;
  net::Headers headers{{"Accept", std::string(k_taxii_accept)}};
  if (authorization) {
    headers.emplace_back("Authorization", std::move(*authorization));
  }
  // Refuses what could never be sent before the first request.
  TRY(net::HttpClient::create(settings));
  return TaxiiSession(limits, std::move(settings), std::move(headers));
}

Error TaxiiSession::out_of_time(std::optional<Error> cut) const {
  Error error{fmt::format("the pull did not end within {}, the longest one pull may take; nothing was stored",
                          time::duration_text(limits_.time)),
              {}};
  if (cut) {
    error.causes.push_back(std::move(cut->message));
    std::move(cut->causes.begin(), cut->causes.end(), std::back_inserter(error.causes));
  }
  return error;
}

Result<TaxiiAnswer> TaxiiSession::get(std::string url) const {
  for (long redirects = 0;; ++redirects) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left <= 0ms) {
      return tl::unexpected(out_of_time(std::nullopt));
    }
    // The client is a set of settings; each request gets a transfer of its own anyway.
    net::ClientSettings settings = settings_;
    settings.timeout = left;
    TRY_ASSIGN(const net::HttpClient client, net::HttpClient::create(std::move(settings)));
    auto response = client.get(url, headers_);
    if (!response) {
      // The client counts its time-out in whole milliseconds from a moment of its own, so its cut
      // may come a millisecond or two before the deadline it was given.
      if (Clock::now() + k_timer_slack >= deadline_) {
        return tl::unexpected(out_of_time(std::move(response.error())));
      }
      return tl::unexpected(std::move(response.error()));
    }
    if (const auto target = response->redirect_url()) {
      // The bearer key goes along, so only the same server may be asked again.
      if (!same_origin(url, *target)) {
        return fail(
            fmt::format("redirect from {} to another server refused: {}", url_excerpt(url), url_excerpt(*target)));
      }
      if (redirects == k_max_redirects) {
        return fail(fmt::format("too many redirects for {}", url_excerpt(url)));
      }
      url = *target;
      continue;
    }
    std::string body = response->text();
    if (!response->is_success()) {
      return fail(fmt::format("HTTP {} for {}: {}", net::status_text(response->status), url_excerpt(url),
                              text::terminal_excerpt(body, k_body_excerpt)));
    }
    if (const auto type = response->header("content-type"); type && !is_json_media_type(*type)) {
      return fail(fmt::format("{} answered with Content-Type {}, which is neither TAXII nor JSON", url_excerpt(url),
                              text::terminal_excerpt(*type, k_body_excerpt)));
    }
    return TaxiiAnswer{std::move(url), std::move(body), std::move(response->headers)};
  }
}

Result<nlohmann::json> decode(const TaxiiAnswer& answer) {
  auto document = json::parse_bounded(answer.body);
  if (!document) {
    return tl::unexpected(decode_error(answer, document.error()));
  }
  return document;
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

Result<std::uint64_t> pull_objects(const TaxiiSession& session, const std::string& objects_url, PageSink& sink) {
  std::uint64_t stored = 0;
  std::uint64_t bytes = 0;
  std::size_t first_page_size = 0;
  std::size_t pages_without_new = 0;
  // Where the next page starts: the `next` of the page before, and the `added_after` of the pages
  // since one said `more` without a `next`.
  std::optional<std::string> added_after;
  std::string url = objects_url;
  for (std::size_t page = 1;; ++page) {
    TRY_ASSIGN(const TaxiiAnswer answer, session.get(url));
    bytes += answer.body.size();
    if (bytes > session.limits().bytes) {
      return fail(fmt::format("the collection's pages passed {}, the most one pull reads; nothing was stored",
                              net::size_text(session.limits().bytes)));
    }
    std::size_t position = 0;
    std::size_t new_objects = 0;
    std::optional<std::string> last_date_added;
    bool refused = false;
    const json::ElementSink each = [&](const nlohmann::json& object) -> Result<void> {
      ++position;
      for (const char* member : {"id", "type"}) {
        if (!object.is_object() || !has_string(object, member)) {
          refused = true;
          return fail(fmt::format("object {} on page {} of {} has no string `{}`: {}", position, page,
                                  url_excerpt(answer.url), member, json_excerpt(object)));
        }
      }
      auto kept = sink.add(object);
      if (!kept) {
        refused = true;
        return tl::unexpected(std::move(kept.error()));
      }
      new_objects += *kept ? 1 : 0;
      ++stored;
      last_date_added =
          has_string(object, "date_added") ? std::optional(object.at("date_added").get<std::string>()) : std::nullopt;
      return {};
    };
    auto document = json::parse_bounded(answer.body, "objects", each);
    if (!document) {
      return tl::unexpected(refused ? std::move(document.error()) : decode_error(answer, document.error()));
    }
    TRY_ASSIGN(const Paging paging, read_paging(*document, answer, page));
    if (page == 1) {
      first_page_size = position;
    }
    if (!paging.more) {
      return stored;
    }
    // A server going round in its pages would hold the pull until its time runs out.
    pages_without_new = new_objects == 0 ? pages_without_new + 1 : 0;
    if (pages_without_new == k_max_pages_without_new_objects) {
      return fail(fmt::format("{} pages in a row, up to page {} of {}, brought no new object though each said there "
                              "was more: the pages go round; nothing was stored",
                              pages_without_new, page, url_excerpt(answer.url)));
    }
    if (!paging.next) {
      added_after = date_added_last(answer).value_or(std::move(last_date_added).value_or(""));
      if (added_after->empty()) {
        return fail(fmt::format("page {} of {} says there is more, but gives neither `next` nor the "
                                "X-TAXII-Date-Added-Last header to go on from; nothing was stored",
                                page, url_excerpt(answer.url)));
      }
    }
    // Some servers refuse `next` without the `limit` it was given for.
    std::vector<std::pair<std::string, std::string>> query;
    if (first_page_size > 0) {
      query.emplace_back("limit", std::to_string(first_page_size));
    }
    if (added_after) {
      query.emplace_back("added_after", *added_after);
    }
    if (paging.next) {
      query.emplace_back("next", *paging.next);
    }
    url = objects_url + (objects_url.find('?') == std::string::npos ? "?" : "&") + net::form_urlencode(query);
  }
}

} // namespace cti::taxii_ingest
