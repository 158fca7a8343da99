#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "util/error.hpp"

// The common face of the enrichment services: one lookup per indicator, giving what the
// service knows or why it gave nothing.
namespace cti::enrich {

// What one lookup found; every field is optional and none means the service gave nothing.
struct EnrichResult {
  std::optional<std::uint64_t> url_count;
  std::optional<std::string> first_seen; // RFC 3339, from VirusTotal
  std::optional<std::string> urlhaus_status;
  std::optional<std::string> urlhaus_first_seen; // as URLhaus wrote it
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> urlhaus_reference;
  std::optional<std::int32_t> vt_score;
  std::optional<std::int32_t> vt_hits;
  bool operator==(const EnrichResult&) const = default;
};

// Why a lookup was skipped. The first three settle the indicator for this service (asking
// again would give the same); the others are passing and the indicator stays to be asked.
enum class SkipReason { no_key, type_not_served, not_found, rate_limited, refused, empty_answer };

// A lookup that gave no result.
struct EnrichError {
  enum class Kind { skipped, http, bad_status, json };
  Kind kind = Kind::skipped;
  std::string text;                       // empty for skipped
  SkipReason reason = SkipReason::no_key; // for skipped only

  static EnrichError skipped(SkipReason reason) { return {Kind::skipped, {}, reason}; }
  static EnrichError http(std::string text) { return {Kind::http, std::move(text), {}}; }
  static EnrichError bad_status(std::string text) { return {Kind::bad_status, std::move(text), {}}; }
  static EnrichError json(std::string text) { return {Kind::json, std::move(text), {}}; }

  // "skipped", or the kind's prefix ("http error: ", "bad http status: ", "json decode error: ")
  // followed by `text`.
  std::string display() const;
  bool operator==(const EnrichError&) const = default;
};

using EnrichOutcome = tl::expected<EnrichResult, EnrichError>;

// True when `outcome` settles the indicator for its service: a result (an empty one too), or a
// skip for no key, a type the service does not serve, or a value the service does not know.
bool settles(const EnrichOutcome& outcome);

// Lines a lookup reports, printed by the run to standard error once the lookup has ended.
using Notes = std::vector<std::string>;

// One enrichment service.
class EnrichProvider {
public:
  virtual ~EnrichProvider() = default;
  // Looks up the indicator `value` of type `type`, adding the lines it reports to `notes`.
  // Safe to call from several threads at once.
  virtual EnrichOutcome lookup(const std::string& value, const std::string& type, Notes& notes) const = 0;
  // A short fixed name of the service.
  virtual std::string_view name() const = 0;
};

// True when `key` can travel as a header value: it holds no CR, LF or NUL.
bool is_sendable_key(std::string_view key);

} // namespace cti::enrich
