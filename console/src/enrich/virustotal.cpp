/*
 * Looks up an ip, a domain or a file hash at VirusTotal v3 with one GET to the collection its type
 * maps to, and turns the answer's data.attributes into a score, a hit count and a first-seen date.
 * lookup checks the key and type and builds a fresh client for the request. It notes the HTTP
 * status, maps 404 and 429 to skips and other non-200 codes to errors, then parses the body with a
 * size-bounded reader. member lets the attribute reads pass over missing or non-object parts
 * without failing, while vt_verdict and vt_first_seen do the mapping.
 */
#include "enrich/virustotal.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "net/url.hpp"
#include "text/unicode.hpp"
#include "util/bounded_json.hpp"
#include "util/time.hpp"

namespace cti::enrich {

namespace {

constexpr std::string_view k_user_agent = "Corvane-TI/0.1";

// The seconds of 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr std::int64_t k_earliest_date = -62167219200;
// date_of rejects seconds outside these bounds, so formatting only ever sees a year from 0 to
// 9999.
constexpr std::int64_t k_latest_date = 253402300799;

// A type not listed gives none, which lookup turns into a type_not_served skip; all three hash
// types share files/.
std::optional<std::string_view> collection_of(std::string_view type) {
  if (type == "ip") {
    return "ip_addresses/";
  }
  if (type == "domain") {
    return "domains/";
  }
  if (type == "md5" || type == "sha1" || type == "sha256") {
    return "files/";
  }
  return std::nullopt;
}

// A JSON integer that fits signed 64 bits.
std::optional<std::int64_t> int64_of(const nlohmann::json& value) {
  // nlohmann stores a non-negative integer as unsigned, so that case is checked first and accepted
  // only up to the int64 maximum; e.g. 9223372036854775808 gives none, as do floats and
  // non-numbers.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

// Returns a shared static null for a non-object or a missing key, so reads can be chained, as in
// member(member(d, "data"), "attributes"), with no checks in between.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json k_null;
  if (!object.is_object()) {
    return k_null;
  }
  const auto it = object.find(key);
  return it == object.end() ? k_null : *it;
}

std::optional<std::string> date_of(const nlohmann::json& value) {
  const auto seconds = int64_of(value);
  if (!seconds || *seconds < k_earliest_date || *seconds > k_latest_date) {
    return std::nullopt;
  }
  return time::format_rfc3339(time::TimePoint(std::chrono::seconds(*seconds)));
}

// Written into the notes as Some(n) or None.
std::string shown(const std::optional<std::int32_t>& value) { return value ? fmt::format("Some({})", *value) : "None"; }

} // namespace

VtVerdict vt_verdict(const nlohmann::json& attributes) {
  const nlohmann::json& stats = member(attributes, "last_analysis_stats");
  if (!stats.is_object()) {
    return {};
  }
  // Each count keeps the low 32 bits of its value; the sum wraps as 32-bit arithmetic does.
  const auto count = [&](const char* key) {
    // A missing or non-integer count is 0, and a value is cut to its low 32 bits; e.g. 4294967298
    // counts as 2.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(int64_of(member(stats, key)).value_or(0)));
  };
  const auto hits = static_cast<std::int32_t>(count("malicious") + count("suspicious"));
  // Widened before multiplying so 5 * hits cannot overflow; e.g. 3 malicious and 2 suspicious give
  // hits 5 and score 25, and 20 hits or more give 100.
  const std::int64_t score = 5 * static_cast<std::int64_t>(hits);
  return {static_cast<std::int32_t>(score < 100 ? score : 100), hits};
}

// For ip and domain, creation_date wins when it yields a date, and whois_date is tried only when
// it does not; other types give none.
std::optional<std::string> vt_first_seen(const nlohmann::json& attributes, std::string_view type) {
  if (type == "ip" || type == "domain") {
    if (auto date = date_of(member(attributes, "creation_date"))) {
      return date;
    }
    return date_of(member(attributes, "whois_date"));
  }
  if (type == "md5" || type == "sha1" || type == "sha256") {
    return date_of(member(attributes, "first_submission_date"));
  }
  return std::nullopt;
}

EnrichOutcome VtProvider::lookup(const std::string& value, const std::string& type, Notes& notes) const {
  // The key is checked before the type here, so a blank key skips even types that are not served.
  if (text::is_blank(settings_.key)) {
    return tl::unexpected(EnrichError::skipped(SkipReason::no_key));
  }
  const auto collection = collection_of(type);
  if (!collection) {
    return tl::unexpected(EnrichError::skipped(SkipReason::type_not_served));
  }
  if (!is_sendable_key(settings_.key)) {
    return tl::unexpected(EnrichError::http("API key is not a valid header value"));
  }
  // The value is one path segment, so no stored text can send the key to another address.
  const std::string url = settings_.base + "/api/v3/" + std::string(*collection) + net::encode_path_segment(value);

  net::ClientSettings client_settings;
  client_settings.user_agent = k_user_agent;
  client_settings.timeout = settings_.timeout;
  // A new client per lookup, carrying the user agent and timeout; failing to build one is an HTTP
  // error.
  auto client = net::HttpClient::create(std::move(client_settings));
  if (!client) {
    return tl::unexpected(EnrichError::http(with_causes(client.error())));
  }
  const auto response = client->get(url, {{"x-apikey", settings_.key}});
  if (!response) {
    return tl::unexpected(EnrichError::http(with_causes(response.error())));
  }
  // Noted before the status checks, so 404, 429 and every other code are recorded too.
  notes.push_back(fmt::format("[vt] {} {} -> http_status={}", type, value, net::status_text(response->status)));
  if (response->status == 404) {
    return tl::unexpected(EnrichError::skipped(SkipReason::not_found));
  }
  if (response->status == 429) {
    return tl::unexpected(EnrichError::skipped(SkipReason::rate_limited));
  }
  if (response->status != 200) {
    return tl::unexpected(EnrichError::http(fmt::format("VT {} {}", net::status_text(response->status), url)));
  }

  auto decoded = json::parse_bounded(response->text());
  if (!decoded) {
    return tl::unexpected(EnrichError::json(fmt::format("error decoding response body: {}", decoded.error().message)));
  }
  const nlohmann::json& document = *decoded;
  // A missing data or attributes leaves a null here, so score, hits and date come back none
  // instead of failing.
  const nlohmann::json& attributes = member(member(document, "data"), "attributes");
  const VtVerdict verdict = vt_verdict(attributes);

  EnrichResult result;
  result.vt_score = verdict.score;
  result.vt_hits = verdict.hits;
  result.first_seen = vt_first_seen(attributes, type);
  notes.push_back(
      fmt::format("[vt] {} {} -> vt_score={} vt_hits={}", type, value, shown(verdict.score), shown(verdict.hits)));
  return result;
}

} // namespace cti::enrich
