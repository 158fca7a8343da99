/*
 * Looks up URLs, hosts and payload hashes at URLhaus by posting a form to the v1 endpoint that
 * route_of picks for the indicator type, then reads the JSON answer strictly into UrlResp,
 * HostResp or PayloadResp. lookup runs the whole path. It checks the type and key and sends the
 * request with the single client built in create. It then sorts out HTTP failures and non-JSON
 * bodies, decodes with the endpoint's reader, notes the query_status, and returns what to_result
 * maps when that status is "ok". The three readers share read_answer, which owns query_status, and
 * into, which stores each member they list.
 */
#include "enrich/urlhaus.hpp"

#include <limits>

#include <fmt/format.h>

#include "net/url.hpp"
#include "text/unicode.hpp"
#include "util/strict_json.hpp"

namespace cti::enrich {

namespace {

enum class Endpoint { url, host, payload };

// Where a type is sent: path is appended to base + "/v1/", and field names the form field that
// carries the value; e.g. "sha256" posts sha256_hash=<value> to .../v1/payload/.
struct Route {
  Endpoint endpoint;
  std::string_view path;
  std::string_view field;
};

// A type not listed gives none, which lookup answers with an empty result rather than an error;
// ip, fqdn, domain and hostname all share the host endpoint.
std::optional<Route> route_of(std::string_view type) {
  if (type == "url") {
    return Route{Endpoint::url, "url/", "url"};
  }
  if (type == "ip" || type == "fqdn" || type == "domain" || type == "hostname") {
    return Route{Endpoint::host, "host/", "host"};
  }
  if (type == "md5") {
    return Route{Endpoint::payload, "payload/", "md5_hash"};
  }
  if (type == "sha256") {
    return Route{Endpoint::payload, "payload/", "sha256_hash"};
  }
  return std::nullopt;
}

// A URL count given as text: decimal digits with an optional leading "+".
Result<std::uint64_t> parse_count_text(json::Reader& r, std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  // Only the text before stripping is tested here, so "+" alone passes and is caught by the
  // empty-digits check after the loop, with the invalid-digit message.
  if (text.empty()) {
    return tl::unexpected(r.error_at_last("cannot parse integer from empty string"));
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return tl::unexpected(r.error_at_last("invalid digit found in string"));
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Overflow is tested before multiplying: value * 10 + digit fits only while value <= (max -
    // digit) / 10; e.g. value 1844674407370955161 with digit 5 passes and gives
    // 18446744073709551615, while digit 6 fails.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return tl::unexpected(r.error_at_last("number too large to fit in target type"));
    }
    value = value * 10 + digit;
  }
  if (digits.empty()) {
    return tl::unexpected(r.error_at_last("invalid digit found in string"));
  }
  return value;
}

// `url_count`: a whole number, a decimal text, or null.
Result<std::optional<std::uint64_t>> read_num_or_str(json::Reader& r) {
  // The next token is only peeked: a string goes through parse_count_text, and anything else is
  // left to opt_u64, so "12" and 12 both give 12.
  if (r.next_kind() == json::Token::Kind::string) {
    return r.string()
        .and_then([&](const std::string& text) { return parse_count_text(r, text); })
        .map([](std::uint64_t n) { return std::optional<std::uint64_t>(n); });
  }
  return r.opt_u64();
}

Result<std::optional<std::vector<std::string>>> read_tags(json::Reader& r) {
  // The null must still be consumed with skip so the object reader moves on to the next member; it
  // yields none, not an empty list.
  if (r.next_kind() == json::Token::Kind::null) {
    r.skip();
    return std::optional<std::vector<std::string>>{};
  }
  std::vector<std::string> tags;
  // Every element must be a string; any other element fails the whole answer.
  TRY(r.array([&]() -> Result<void> {
    TRY_ASSIGN(auto tag, r.string());
    tags.push_back(std::move(tag));
    return {};
  }));
  return std::optional<std::vector<std::string>>(std::move(tags));
}

// Reads one answer object; `field(key)` reads the members the record lists and returns false
// for the others. `query_status` is read here, as every answer requires it.
template <class Field> Result<std::string> read_answer(json::Reader& r, Field&& field) {
  std::optional<std::string> query_status;
  // The callback returns true for a member it has read and false for one to be passed over;
  // query_status is handled here so each reader lists only its own members.
  TRY(r.object([&](std::string_view key) -> Result<bool> {
    if (key == "query_status") {
      TRY_ASSIGN(query_status, r.string());
      return true;
    }
    return field(key);
  }));
  // Checked only after the whole object is read, since query_status may stand at any position
  // among the members.
  if (!query_status) {
    return tl::unexpected(r.missing("query_status"));
  }
  return *query_status;
}

// Reads `target` with `read` and reports the member as consumed.
template <class T, class Read> Result<bool> into(T& target, Read&& read) {
  TRY_ASSIGN(target, read());
  return true;
}

// An answer's `query_status` and what it contributes.
using Decoded = std::pair<std::string, EnrichResult>;

// Unwraps a reader's result, passing its error on, and picks the to_result overload by Answer; the
// status is copied out next to the mapped result.
template <class Answer> Result<Decoded> decode(Result<Answer> answer) {
  TRY_ASSIGN(const Answer read, std::move(answer));
  return Decoded{read.query_status, to_result(read)};
}

EnrichOutcome skipped(SkipReason reason) { return tl::unexpected(EnrichError::skipped(reason)); }

} // namespace

// Parsing the text comes first, so a syntax error is returned before any member is read.
Result<UrlResp> read_url_resp(std::string text) {
  TRY_ASSIGN(auto r, json::Reader::parse(std::move(text)));
  UrlResp answer;
  // Shared by all the text members; each call reads at the reader's current position, so it is
  // only called from inside the member callback.
  const auto text_of = [&] { return r.opt_string(); };
  TRY_ASSIGN(answer.query_status, read_answer(r, [&](std::string_view key) -> Result<bool> {
               if (key == "url_status") {
                 return into(answer.url_status, text_of);
               }
               if (key == "date_added") {
                 return into(answer.date_added, text_of);
               }
               if (key == "host") {
                 return into(answer.host, text_of);
               }
               if (key == "tags") {
                 return into(answer.tags, [&] { return read_tags(r); });
               }
               if (key == "urlhaus_reference") {
                 return into(answer.urlhaus_reference, text_of);
               }
               return false;
             }));
  return answer;
}

Result<HostResp> read_host_resp(std::string text) {
  TRY_ASSIGN(auto r, json::Reader::parse(std::move(text)));
  HostResp answer;
  const auto text_of = [&] { return r.opt_string(); };
  TRY_ASSIGN(answer.query_status, read_answer(r, [&](std::string_view key) -> Result<bool> {
               if (key == "firstseen") {
                 return into(answer.firstseen, text_of);
               }
               if (key == "url_count") {
                 return into(answer.url_count, [&] { return read_num_or_str(r); });
               }
               if (key == "urlhaus_reference") {
                 return into(answer.urlhaus_reference, text_of);
               }
               if (key == "tags") {
                 return into(answer.tags, [&] { return read_tags(r); });
               }
               return false;
             }));
  return answer;
}

Result<PayloadResp> read_payload_resp(std::string text) {
  TRY_ASSIGN(auto r, json::Reader::parse(std::move(text)));
  PayloadResp answer;
  const auto text_of = [&] { return r.opt_string(); };
  TRY_ASSIGN(answer.query_status, read_answer(r, [&](std::string_view key) -> Result<bool> {
               if (key == "md5_hash") {
                 return into(answer.md5_hash, text_of);
               }
               if (key == "sha256_hash") {
                 return into(answer.sha256_hash, text_of);
               }
               if (key == "firstseen") {
                 return into(answer.firstseen, text_of);
               }
               if (key == "lastseen") {
                 return into(answer.lastseen, text_of);
               }
               if (key == "file_type") {
                 return into(answer.file_type, text_of);
               }
               if (key == "signature") {
                 return into(answer.signature, text_of);
               }
               if (key == "url_count") {
                 return into(answer.url_count, [&] { return read_num_or_str(r); });
               }
               if (key == "urlhaus_download") {
                 return into(answer.urlhaus_download, text_of);
               }
               return false; // `virustotal` too: any value goes
             }));
  return answer;
}

// url_status becomes urlhaus_status and date_added becomes the first-seen date; tags and the
// reference pass through unchanged.
EnrichResult to_result(const UrlResp& answer) {
  EnrichResult result;
  result.urlhaus_status = answer.url_status;
  result.urlhaus_first_seen = answer.date_added;
  result.tags = answer.tags;
  result.urlhaus_reference = answer.urlhaus_reference;
  return result;
}

EnrichResult to_result(const HostResp& answer) {
  EnrichResult result;
  result.urlhaus_first_seen = answer.firstseen;
  result.url_count = answer.url_count;
  result.tags = answer.tags;
  result.urlhaus_reference = answer.urlhaus_reference;
  return result;
}

// A payload hit is marked by the fixed status "payload"; only the first-seen date and url_count
// come from the answer.
EnrichResult to_result(const PayloadResp& answer) {
  EnrichResult result;
  result.urlhaus_status = "payload";
  result.urlhaus_first_seen = answer.firstseen;
  result.url_count = answer.url_count;
  return result;
}

// The client is built once here with the settings' timeout and then serves every lookup; a client
// that cannot be built fails creation.
Result<UrlhausProvider> UrlhausProvider::create(UrlhausSettings settings) {
  net::ClientSettings client_settings;
  client_settings.timeout = settings.timeout;
  TRY_ASSIGN(net::HttpClient client, net::HttpClient::create(std::move(client_settings)));
  return UrlhausProvider(std::move(settings), std::move(client));
}

EnrichOutcome UrlhausProvider::lookup(const std::string& value, const std::string& type, Notes& notes) const {
  const auto route = route_of(type);
  if (!route) {
    return EnrichResult{};
  }
  // A blank key is a skip, not an error; a key that cannot go in a header fails as an HTTP error
  // before any request is made.
  if (text::is_blank(settings_.key)) {
    return skipped(SkipReason::no_key);
  }
  if (!is_sendable_key(settings_.key)) {
    return tl::unexpected(EnrichError::http("API key is not a valid header value"));
  }
  const std::string url = settings_.base + "/v1/" + std::string(route->path);
  // The value travels form-encoded in the body under the route's field, and the key travels in the
  // Auth-Key header.
  const auto response =
      client_.post(url, net::form_urlencode({{std::string(route->field), value}}),
                   {{"Auth-Key", settings_.key}, {"Content-Type", "application/x-www-form-urlencoded"}});
  if (!response) {
    return tl::unexpected(EnrichError::http(with_causes(response.error())));
  }
  // Told apart by the code alone: the status text also holds the URL, whose digits mean nothing.
  if (response->status == 401) {
    return tl::unexpected(EnrichError::bad_status("401 Unauthorized (check URLHAUS_AUTH_KEY)"));
  }
  // 403 is a skip rather than an error; every other non-success code falls through to
  // error_for_status.
  if (response->status == 403) {
    return skipped(SkipReason::refused);
  }
  if (const auto status = response->error_for_status(); !status) {
    return tl::unexpected(EnrichError::bad_status(status.error().message));
  }

  std::string body = response->text();
  const std::string_view rest = text::trim_start(body);
  // An empty body, or one whose first non-blank character is '<' (an HTML page), counts as no
  // answer instead of reaching the JSON reader as an error.
  if (rest.empty() || rest.front() == '<') {
    return skipped(SkipReason::empty_answer);
  }
  // Drops the leading white space from the owned body so the reader starts at the JSON; e.g. a
  // 12-byte body whose trimmed rest is 10 bytes loses 2.
  body.erase(0, body.size() - rest.size());

  Result<Decoded> decoded = fail("");
  switch (route->endpoint) {
  case Endpoint::url:
    decoded = decode(read_url_resp(std::move(body)));
    break;
  case Endpoint::host:
    decoded = decode(read_host_resp(std::move(body)));
    break;
  case Endpoint::payload:
    decoded = decode(read_payload_resp(std::move(body)));
    break;
  }
  // Any reader failure (bad JSON, a missing query_status, a value of the wrong type) becomes a
  // JSON error carrying the reader's message.
  if (!decoded) {
    return tl::unexpected(EnrichError::json(decoded.error().message));
  }
  const auto& [query_status, found] = *decoded;
  // Written for every decoded answer, including those whose status is not ok.
  notes.push_back(fmt::format("[urlhaus] {} {} -> query_status={}", type, value, query_status));
  // Any status other than "ok", such as one for no results, gives an empty result, not an error.
  if (query_status != "ok") {
    return EnrichResult{};
  }
  return found;
}

// Only an empty key writes the notice; a key of blanks writes none here, though lookup still skips
// with it.
Result<UrlhausProvider> urlhaus_config(UrlhausSettings settings, std::ostream& err) {
  if (settings.key.empty()) {
    err << "[urlhaus] INFO: No URLHAUS auth key configured; some endpoints may return 401/limited data\n";
  }
  return UrlhausProvider::create(std::move(settings));
}

} // namespace cti::enrich
