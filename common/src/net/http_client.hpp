#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_status.hpp"
#include "net/url.hpp"
#include "util/error.hpp"

namespace cti::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Body limits of the program's downloads, counted on the decoded bytes.
inline constexpr std::size_t k_page_body_limit = std::size_t{16} << 20;    // feeds and article pages
inline constexpr std::size_t k_report_body_limit = std::size_t{256} << 20; // PDF reports
inline constexpr std::size_t k_reply_body_limit = std::size_t{1} << 20;    // webhook and API replies

// A size limit as messages write it: "4 GiB", "16 MiB", "4 KiB" or "1000 bytes".
std::string size_text(std::uint64_t bytes);

// Settings of one client, fixed when it is built.
struct ClientSettings {
  std::string user_agent;
  // Total time of one request; absent means no limit. Zero fails every request at once.
  std::optional<std::chrono::milliseconds> timeout;
  // Time until the response head has arrived, redirects included, and then a new allowance
  // for reading the body; absent means no limit of that kind.
  std::optional<std::chrono::milliseconds> head_timeout;
  std::optional<std::chrono::milliseconds> body_timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Time until the first byte of the body has arrived (or the response has ended without one),
  // redirects included: a server may send its head at once and its body long after, or take
  // long for both. Absent means no limit of that kind.
  std::optional<std::chrono::milliseconds> first_byte_timeout;
  // Abort a transfer slower than `low_speed_bytes` per second for `low_speed_time`.
  std::optional<std::pair<long, std::chrono::seconds>> low_speed;
  // The same for the body alone: once its first byte has arrived, abort a body of which fewer
  // than `first` bytes a second arrive over the last `second`. The wait for the head and the
  // body's first byte is not counted (bound that with `first_byte_timeout`).
  std::optional<std::pair<long, std::chrono::seconds>> body_low_speed;
  bool decompress = true; // gzip, deflate and brotli
  // When false, a redirect is answered as it came (status and `Location`, see
  // `Response::redirect_url`), so the caller decides whether to follow it.
  bool follow_redirects = true;
  long max_redirects = 10;
  // A body that decodes to more bytes fails to read; nothing of it is kept.
  std::size_t max_body_bytes = k_page_body_limit;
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
  std::string url;  // the final URL after redirects, normalised
  Headers headers;  // names in lower case, in arrival order
  std::string body; // the decoded bytes

  // The first header called `name` (compared without case).
  std::optional<std::string> header(std::string_view name) const;
  // The charset parameter of its Content-Type, lower-cased and unquoted (possibly empty); none
  // without one.
  std::optional<std::string> charset() const;
  // The body as UTF-8: decoded from the encoding its byte-order mark names (text::byte_order_mark,
  // the mark left out), else converted from the Content-Type charset, else from `document_charset`
  // (what the document says of itself, as an HTML page's <meta>), else read as UTF-8; an unknown
  // charset counts as none, and invalid bytes are replaced by U+FFFD.
  std::string text(const std::optional<std::string>& document_charset = std::nullopt) const;
  // Fails for 400-599 with "HTTP status client error (404 Not Found) for url (<url>)".
  Result<void> error_for_status() const;
  bool is_success() const { return status >= 200 && status <= 299; }
  // For a redirect (3xx with a `Location`), where it points, resolved against `url`.
  std::optional<std::string> redirect_url() const;
};

struct Transfer;

// A response whose head has arrived and whose body has not been read yet. Reading the body
// can still fail (the connection ends early, the content does not decode, the body passes the
// client's limit, the transfer stalls or runs out of time). Dropping it unread closes the
// connection.
class PendingResponse {
public:
  PendingResponse(PendingResponse&&) noexcept;
  PendingResponse& operator=(PendingResponse&&) noexcept;
  ~PendingResponse();

  // Status, final URL and headers; the body is empty.
  const Response& head() const { return head_; }
  // The whole response, or the failure that ended the body ("error reading response body for
  // url (<url>)", "error decoding response body for url (<url>)", or "response body larger
  // than <limit> for url (<url>)").
  Result<Response> read_body() &&;

private:
  friend class HttpClient;
  PendingResponse(std::unique_ptr<Transfer> transfer, Response head);
  std::unique_ptr<Transfer> transfer_;
  Response head_;
};

// An HTTP client over libcurl: http and https only, TLS verification on, redirects followed
// unless the settings say otherwise. Sending a request is safe from several threads at once
// (each call uses its own handle).
class HttpClient {
public:
  static Result<HttpClient> create(ClientSettings settings);

  // Sends `request` and waits for the response head. Fails only before the head has arrived:
  // the request cannot be built, the connection, TLS, sending or a redirect fails, or the time
  // runs out ("builder error ...", "error sending request for url (<url>)", "error following
  // redirect for url (<url>)").
  Result<PendingResponse> open(const Request& request) const;
  // `open` for a GET of `url`.
  Result<PendingResponse> open_get(std::string url, Headers headers = {}) const;
  // The same for a URL parsed already: its scheme is read from its parts.
  Result<PendingResponse> open_get(const ParsedUrl& url, Headers headers = {}) const;
  // `open`, then the whole body.
  Result<Response> send(const Request& request) const;
  Result<Response> get(std::string url, Headers headers = {}) const;
  Result<Response> post(std::string url, std::string body, Headers headers = {}) const;

  const ClientSettings& settings() const { return settings_; }

private:
  explicit HttpClient(ClientSettings settings) : settings_(std::move(settings)) {}
  // `open` once the scheme of the request's URL is known to be allowed or not.
  Result<PendingResponse> open_checked(const Request& request, bool allowed_scheme) const;
  ClientSettings settings_;
};

// A URL in the normalised form used in messages ("http://host/" for a bare host); the input
// unchanged when it does not parse.
std::string normalize_url(std::string_view url);

} // namespace cti::net
