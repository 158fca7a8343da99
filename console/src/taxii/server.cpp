#include "taxii/server.hpp"

#include <array>
#include <mutex>
#include <regex>

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "taxii/documents.hpp"
#include "taxii/objects.hpp"
#include "text/terminal.hpp"

namespace cti::taxii {

namespace {

// Requests are served by a pool of this many threads; a kept-alive connection holds one.
constexpr std::size_t k_worker_threads = 32;

enum class Route { discovery, api_root, collections, collection, objects };

struct RouteSpec {
  Route route;
  const char* pattern; // matched against the percent-decoded path; ([^/]+) is the id
};

constexpr std::array<RouteSpec, 5> k_routes{{
    {Route::discovery, "/taxii2/"},
    {Route::api_root, "/taxii2/api/"},
    {Route::collections, "/taxii2/api/collections/?"},
    {Route::collection, "/taxii2/api/collections/([^/]+)/?"},
    {Route::objects, "/taxii2/api/collections/([^/]+)/objects/?"},
}};

std::optional<Route> route_of(const std::string& path) {
  static const std::array<std::regex, k_routes.size()> patterns = [] {
    std::array<std::regex, k_routes.size()> compiled;
    for (std::size_t i = 0; i < k_routes.size(); ++i) {
      compiled[i] = std::regex(k_routes[i].pattern);
    }
    return compiled;
  }();
  for (std::size_t i = 0; i < k_routes.size(); ++i) {
    if (std::regex_match(path, patterns[i])) {
      return k_routes[i].route;
    }
  }
  return std::nullopt;
}

QueryParams params_of(const httplib::Request& req) {
  return QueryParams(req.params.begin(), req.params.end());
}

bool is_header_text(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
      return false;
    }
  }
  return true;
}

std::array<unsigned char, EVP_MAX_MD_SIZE> digest_of(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

// Every route but the API root is checked; a refused request is a bare 401.
bool allowed(const TaxiiState& state, const httplib::Request& req, httplib::Response& res) {
  const std::optional<std::string> authorization =
      req.has_header("Authorization") ? std::optional<std::string>(req.get_header_value("Authorization"))
                                      : std::nullopt;
  if (check_bearer_auth(authorization, state.api_key)) {
    return true;
  }
  res.status = 401;
  return false;
}

void answer(httplib::Response& res, const std::string& body, int status = 200) {
  res.status = status;
  res.set_content(body, std::string(k_taxii_media_type));
}

} // namespace

bool check_bearer_auth(const std::optional<std::string>& authorization, const std::optional<std::string>& key) {
  if (!key) {
    return true;
  }
  if (!authorization || authorization->empty() || !is_header_text(*authorization)) {
    return false;
  }
  const std::string_view value = *authorization;
  if (value.size() <= 6 || !(value.starts_with("Bearer ") || value.starts_with("bearer "))) {
    return false;
  }
  // Equal digests of equal length: the comparison takes the same time wherever they differ.
  const auto offered = digest_of(value.substr(7));
  const auto expected = digest_of(*key);
  return CRYPTO_memcmp(offered.data(), expected.data(), offered.size()) == 0;
}

std::unique_ptr<httplib::Server> make_taxii_server(std::shared_ptr<const TaxiiState> state, std::ostream& err) {
  auto server = std::make_unique<httplib::Server>();
  server->new_task_queue = [] { return new httplib::ThreadPool(k_worker_threads); };
  server->set_keep_alive_max_count(1000);
  // Headers and body go out as separate writes; without this the body waits for the
  // client's delayed acknowledgement, some 40 ms per answer.
  server->set_tcp_nodelay(true);

  // Answers the HTTP layer gives before any handler: 405 for another method on a route path,
  // and 400 for an objects query that cannot be read, before the access check.
  server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    const auto route = route_of(req.path);
    if (!route) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      res.status = 405;
      res.set_header("Allow", "GET, HEAD");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string reason;
    if (*route == Route::objects && !read_objects_query(params_of(req), reason)) {
      res.status = 400;
      res.set_content("Failed to deserialize query string: " + reason, "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server->Get(k_routes[0].pattern, [state](const httplib::Request& req, httplib::Response& res) {
    if (allowed(*state, req, res)) {
      answer(res, discovery_document(state->base_url));
    }
  });
  server->Get(k_routes[1].pattern,
              [](const httplib::Request&, httplib::Response& res) { answer(res, api_root_document()); });
  server->Get(k_routes[2].pattern, [state](const httplib::Request& req, httplib::Response& res) {
    if (allowed(*state, req, res)) {
      answer(res, collections_document());
    }
  });
  server->Get(k_routes[3].pattern, [state](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(*state, req, res)) {
      return;
    }
    if (const auto document = collection_document(req.matches[1].str())) {
      answer(res, *document);
    } else {
      answer(res, not_found_document(), 404);
    }
  });
  auto error_line = [&err, mutex = std::make_shared<std::mutex>()](const std::string& line) {
    std::lock_guard lock(*mutex);
    err << text::terminal_safe(line) << '\n';
    err.flush();
  };
  server->Get(k_routes[4].pattern, [state, error_line](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(*state, req, res)) {
      return;
    }
    std::string reason;
    const auto query = read_objects_query(params_of(req), reason); // checked before routing
    const std::uint32_t limit = row_limit(query ? query->limit : std::nullopt);
    answer(res, objects_envelope(state->db_path, req.matches[1].str(), limit, time::now(), error_line));
  });
  return server;
}

} // namespace cti::taxii
