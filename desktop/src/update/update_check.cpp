#include "update/update_check.hpp"

#include <chrono>
#include <utility>

#include "net/http_client.hpp"
#include "update/update_model.hpp"

namespace cti::update {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view k_invalid_response = "Invalid update response: error decoding response body";

} // namespace

std::string release_endpoint(std::string_view base_url) { return std::string(base_url) + "/releases/latest.json"; }

UpdateOutcome fetch_update(const std::string& endpoint) {
  net::ClientSettings settings;
  settings.user_agent = std::string(k_user_agent);
  settings.head_timeout = 30s;
  settings.body_timeout = 30s;
  // The document is a few hundred bytes; a host that sends more is not answering this check.
  settings.max_body_bytes = net::k_reply_body_limit;
  auto client = net::HttpClient::create(std::move(settings));
  if (!client) {
    return "Update client failed: " + client.error().message;
  }
  auto pending = client->open_get(endpoint, {{"Accept", std::string(k_accept)}});
  if (!pending) {
    return "Update check failed: " + pending.error().message;
  }
  if (const long status = pending->head().status; status < 200 || status > 299) {
    return "Update check failed: HTTP " + net::status_text(status);
  }
  // Neither the client's nor the parser's account of the fault is shown.
  const auto response = std::move(*pending).read_body();
  if (!response) {
    return std::string(k_invalid_response);
  }
  auto info = read_update_info(response->body);
  if (!info) {
    return std::string(k_invalid_response);
  }
  return std::move(*info);
}

} // namespace cti::update
