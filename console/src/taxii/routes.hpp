#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "taxii/access.hpp"
#include "taxii/answer.hpp"
#include "taxii/objects.hpp"

// The routes of the TAXII API and their answers.
namespace cti::taxii {

enum class Route { discovery, api_root, collections, collection, objects };

struct RouteMatch {
  Route route;
  std::string id; // the collection id, decoded; empty on the routes without one
};

// The route of `raw_path`, a request path as received: it is split on "/" before each segment
// is percent-decoded, so an encoded "/" stays inside its segment. None for a path of no route.
std::optional<RouteMatch> route_of(std::string_view raw_path);

// What the answer to a request depends on.
struct Request {
  std::string_view method;
  std::string_view target;                       // as received
  std::optional<std::string_view> authorization; // the first Authorization header's value
  std::span<const std::string_view> accept = {}; // every Accept header's value, in order
};

// A page of objects to read from the database; the one answer that may wait on it.
struct ObjectsRead {
  std::string id;
  PageBounds bounds;
  PageStart start;
};

// The answer to `request`, or, for a collection's objects, the read that gives it: 404 for a
// path of no route, 405 for a method other than GET and HEAD on one, 400 for an objects query
// that cannot be read, then 401 for a missing or wrong key on every route but the API root, 406
// for an Accept header that admits none of the server's answers, and 400 with a TAXII error
// document for a `next` this server did not give for the collection.
std::variant<Answer, ObjectsRead> respond(const TaxiiState& state, const Request& request);

// The objects page of `read` from the database of `state`, holding what `room` gives it;
// lines of failed reads go to `error_line`. A page that could not be read whole is a TAXII
// error, 500. None once `left` says the client has gone.
std::optional<Answer> objects_answer(const TaxiiState& state, const ObjectsRead& read, const ErrorLine& error_line,
                                     const std::stop_token& left, PageRoom& room);

// The answer to an objects request whose page could not be read: 500 with a TAXII error.
Answer objects_failure();

// The answer to an objects request that finds as many reads waiting as the server queues: 503
// with a TAXII error.
Answer objects_busy();

} // namespace cti::taxii
