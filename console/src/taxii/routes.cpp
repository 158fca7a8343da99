/*
 * Matches a request path to one of five TAXII routes and decides what to answer. respond checks
 * the route, the method, the objects query, the bearer key and the Accept header, in that order,
 * and returns either a finished Answer or, for a collection's objects, an ObjectsRead to be run
 * later. objects_answer runs that read against the database: a failed read becomes
 * objects_failure's 500, and a client that has gone gets no answer. objects_busy is a ready-made
 * 503 TAXII error.
 */
#include "taxii/routes.hpp"

#include <array>
#include <vector>

#include "taxii/accept.hpp"
#include "taxii/documents.hpp"
#include "taxii/http_head.hpp"
#include "util/time.hpp"

namespace cti::taxii {

namespace {

// The body is sent as the TAXII media type, and the status is 200 unless another is given.
Answer taxii_answer(std::string body, int status = 200) { return Answer{status, k_taxii_media_type, std::move(body)}; }

// Carries only a status, with no content type and an empty body; respond uses it for 404, 405, 401
// and 406.
Answer bare(int status) { return Answer{status, {}, {}}; }

} // namespace

std::optional<RouteMatch> route_of(std::string_view raw_path) {
  if (!raw_path.starts_with('/')) {
    return std::nullopt;
  }
  // Every segment after the leading "/"; a trailing "/" gives a last empty one.
  std::vector<std::string_view> raw;
  // Splits on "/", so "/taxii2/api/" gives the segments "taxii2", "api" and "".
  for (std::string_view rest = raw_path.substr(1);;) {
    const auto slash = rest.find('/');
    raw.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) {
      break;
    }
    rest = rest.substr(slash + 1);
  }
  // A trailing "/" is optional from the collection list on, and required before it.
  const bool trailing = raw.size() > 1 && raw.back().empty();
  if (trailing) {
    raw.pop_back();
  }
  // Each segment is decoded only when it is compared, so a "%2F" inside a segment never splits it.
  const auto is = [&](std::size_t i, std::string_view word) { return percent_decode(raw[i]) == word; };
  if (raw.empty() || !is(0, "taxii2")) {
    return std::nullopt;
  }
  if (raw.size() == 1) {
    // "/taxii2" with no trailing slash has one segment and no trailing flag, so it matches
    // nothing.
    return trailing ? std::optional(RouteMatch{Route::discovery, {}}) : std::nullopt;
  }
  if (!is(1, "api")) {
    return std::nullopt;
  }
  if (raw.size() == 2) {
    return trailing ? std::optional(RouteMatch{Route::api_root, {}}) : std::nullopt;
  }
  if (!is(2, "collections")) {
    return std::nullopt;
  }
  // Matches both "/taxii2/api/collections" and "/taxii2/api/collections/".
  if (raw.size() == 3) {
    return RouteMatch{Route::collections, {}};
  }
  // Rejects an empty id such as in "/taxii2/api/collections//objects".
  if (raw[3].empty()) {
    return std::nullopt;
  }
  if (raw.size() == 4) {
    return RouteMatch{Route::collection, percent_decode(raw[3])};
  }
  // "/taxii2/api/collections/x/objects/" drops its trailing empty segment and is left with exactly
  // five.
  if (raw.size() == 5 && is(4, "objects")) {
    return RouteMatch{Route::objects, percent_decode(raw[3])};
  }
  return std::nullopt;
}

std::variant<Answer, ObjectsRead> respond(const TaxiiState& state, const Request& request) {
  const TargetParts target = split_target(request.target);
  const std::optional<RouteMatch> match = route_of(target.path);
  if (!match) {
    return bare(404);
  }
  // This runs only after a route has matched, so a POST to an unknown path gets 404, not 405.
  if (request.method != "GET" && request.method != "HEAD") {
    return bare(405);
  }
  std::optional<ObjectsQuery> query;
  if (match->route == Route::objects) {
    std::string reason;
    // The query is read before the key is checked, so a malformed objects query gets 400 even
    // without a key.
    query = read_objects_query(form_fields(target.query), reason);
    if (!query) {
      return Answer{400, k_plain_text, "Failed to deserialize query string: " + reason};
    }
  }
  // The API root is the only route served without a key.
  if (match->route != Route::api_root && !check_bearer_auth(request.authorization, state.api_key)) {
    return bare(401);
  }
  if (!accepts_taxii(request.accept)) {
    return bare(406);
  }
  switch (match->route) {
  case Route::discovery:
    return taxii_answer(discovery_document(state.base_url));
  case Route::api_root:
    return taxii_answer(api_root_document());
  case Route::collections:
    return taxii_answer(collections_document());
  case Route::collection:
    if (auto document = collection_document(match->id)) {
      return taxii_answer(std::move(*document));
    }
    return taxii_answer(not_found_document(), 404);
  case Route::objects:
    break;
  }
  PageStart start;
  // Without next, start keeps its default value.
  if (query->next) {
    const std::optional<PageStart> read = read_next(match->id, *query->next);
    if (!read) {
      return taxii_answer(error_document("Invalid next",
                                         "the next value was not given by this server for this collection; "
                                         "start again without next",
                                         400),
                          400);
    }
    start = *read;
  }
  return ObjectsRead{match->id, PageBounds{.limit = row_limit(query->limit)}, start};
}

std::optional<Answer> objects_answer(const TaxiiState& state, const ObjectsRead& read, const ErrorLine& error_line,
                                     const std::stop_token& left, PageRoom& room) {
  auto envelope =
      objects_envelope(state.db_path, read.id, read.bounds, read.start, time::now(), error_line, left, room);
  // The error is logged before the generic 500 is returned, so the client never sees the message.
  if (!envelope) {
    error_line(envelope.error().message);
    return objects_failure();
  }
  // An empty optional inside a success means the stop token fired, so no answer is written.
  if (!*envelope) {
    return std::nullopt;
  }
  return taxii_answer(std::move(**envelope));
}

Answer objects_failure() {
  return taxii_answer(error_document("Objects could not be read",
                                     "reading the collection failed on the server; ask for the same page again", 500),
                      500);
}

Answer objects_busy() {
  return taxii_answer(
      error_document("Server busy", "too many pages are waiting to be read; ask for this one again in a moment", 503),
      503);
}

} // namespace cti::taxii
