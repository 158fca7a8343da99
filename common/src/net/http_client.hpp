#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace cti::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Initialises libcurl once; call from main before any thread starts.
void global_init();

// The standard reason phrase of `status`, or "<unknown status code>".
std::string_view reason_phrase(long status);

// "404 Not Found": the code, a blank and its reason phrase.
std::string status_text(long status);

// Settings of one client, fixed when it is built.
struct ClientSettings {
  std::string user_agent;
  // Total time of one request; absent means no limit. Zero fails every request at once.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Abort a transfer slower than `low_speed_bytes` per second for `low_speed_time`.
  std::optional<std::pair<long, std::chrono::seconds>> low_speed;
  bool decompress = true;  // gzip, deflate and brotli
  // When false, a redirect is answered as it came (status and `Location`, see
  // `Response::redirect_url`), so the caller decides whether to follow it.
  bool follow_redirects = true;
  long max_redirects = 10;
  Headers default_headers;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
};

struct Response {
  long status = 0;
  std::string url;      // the final URL after redirects, normalised
  Headers headers;      // names in lower case, in arrival order
  std::string body;     // the decoded bytes

  // The first header called `name` (compared without case).
  std::optional<std::string> header(std::string_view name) const;
  // The body as UTF-8: converted from the Content-Type charset (UTF-8 when absent or unknown),
  // invalid bytes replaced by U+FFFD.
  std::string text() const;
  // Fails for 400-599 with "HTTP status client error (404 Not Found) for url (<url>)".
  Result<void> error_for_status() const;
  bool is_success() const { return status >= 200 && status <= 299; }
  // For a redirect (3xx with a `Location`), where it points, resolved against `url`.
  std::optional<std::string> redirect_url() const;
};

// An HTTP client over libcurl: http and https only, TLS verification on, redirects followed.
// Sending a request is safe from several threads at once (each call uses its own handle).
class HttpClient {
public:
  static Result<HttpClient> create(ClientSettings settings);

  Result<Response> send(const Request& request) const;
  Result<Response> get(std::string url, Headers headers = {}) const;
  Result<Response> post(std::string url, std::string body, Headers headers = {}) const;

  const ClientSettings& settings() const { return settings_; }

private:
  explicit HttpClient(ClientSettings settings) : settings_(std::move(settings)) {}
  ClientSettings settings_;
};

// A URL in the normalised form used in messages ("http://host/" for a bare host); the input
// unchanged when it does not parse.
std::string normalize_url(std::string_view url);

} // namespace cti::net
