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

gui::UpdateOutcome fetch_update(const std::string& endpoint) {
  net::ClientSettings settings;
  settings.user_agent = std::string(k_user_agent);
  settings.timeout = 30s;
  auto client = net::HttpClient::create(std::move(settings));
  if (!client) {
    return "Update client failed: " + client.error().message;
  }
  auto response = client->get(endpoint, {{"Accept", std::string(k_accept)}});
  if (!response) {
    return "Update check failed: " + response.error().message;
  }
  if (!response->is_success()) {
    return "Update check failed: HTTP " + net::status_text(response->status);
  }
  // The parser's own account of the fault is not shown.
  auto info = read_update_info(response->body);
  if (!info) {
    return std::string(k_invalid_response);
  }
  return std::move(*info);
}

void check_for_update(gui::Sender<gui::UpdateOutcome> sender, const std::string& endpoint) {
  sender.send(fetch_update(endpoint));
}

} // namespace cti::update
