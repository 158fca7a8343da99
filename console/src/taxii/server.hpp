#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace httplib {
class Server;
}

// The read-only TAXII 2.1 server: routes, access check and answers.
namespace cti::taxii {

// What every request of a server shares; never changed while it serves.
struct TaxiiState {
  std::string db_path;                // the database the objects route opens
  std::optional<std::string> api_key; // the bearer key; none means open access
  std::string base_url;               // "http://" and the --bind text as written
};

// True when a request with the first `authorization` header (none when it has none) may pass:
// always without a key; otherwise the value holds only tab and visible ASCII and is "Bearer " or
// "bearer " followed by exactly the key (compared in constant time).
bool check_bearer_auth(const std::optional<std::string>& authorization, const std::optional<std::string>& key);

// A server with the eight routes under "/taxii2/": HEAD answers as GET without the body, other
// methods on a route path 405, unknown paths 404, an unreadable objects query 400. Lines of
// failed database reads go to `err`.
std::unique_ptr<httplib::Server> make_taxii_server(std::shared_ptr<const TaxiiState> state, std::ostream& err);

} // namespace cti::taxii
