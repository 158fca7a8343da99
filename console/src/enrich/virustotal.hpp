#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "enrich/provider.hpp"

// Indicator lookups at the VirusTotal API, version 3.
namespace cti::enrich {

// The API origin when VT_BASE does not name another.
inline constexpr std::string_view k_vt_default_base = "https://www.virustotal.com";

struct VtSettings {
  std::string key;                   // sent as held; blank means every lookup is skipped
  std::string base;                  // scheme and host, used unchanged
  std::chrono::milliseconds timeout; // for the whole request
};

// The VirusTotal service: an ip, a domain or a file hash, looked up by its own request.
class VtProvider final : public EnrichProvider {
public:
  explicit VtProvider(VtSettings settings) : settings_(std::move(settings)) {}

  EnrichOutcome lookup(const std::string& value, const std::string& type, Notes& notes) const override;
  std::string_view name() const override { return "virustotal"; }

private:
  VtSettings settings_;
};

// Verdict count and score from an answer's `data.attributes`: `malicious` + `suspicious` of
// `last_analysis_stats` (each 0 unless a JSON integer), 5 points per verdict up to 100. Both
// none when `last_analysis_stats` is not an object.
struct VtVerdict {
  std::optional<std::int32_t> score;
  std::optional<std::int32_t> hits;
};
VtVerdict vt_verdict(const nlohmann::json& attributes);

// The first-seen date of `attributes` for an indicator of `type`, as "YYYY-MM-DDTHH:MM:SS+00:00":
// `creation_date`, else `whois_date`, for ip and domain; `first_submission_date` for hashes.
// Only a JSON integer of Unix seconds within the years 0 to 9999 gives a date.
std::optional<std::string> vt_first_seen(const nlohmann::json& attributes, std::string_view type);

} // namespace cti::enrich
