#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cti::panel {

struct IocRow;

// The VirusTotal web interface that IOC values link to.
inline constexpr std::string_view k_virustotal_web = "https://www.virustotal.com";

// The VirusTotal page of an IOC: types "ip", "domain", "md5", "sha1" and "sha256" (compared
// exactly) link to their page with the value appended as stored; other types have none.
std::optional<std::string> vt_gui_link(std::string_view type, std::string_view value);

// The IOC filter's key for `filter`: trimmed of white space and fully lower-cased.
std::string ioc_filter_key(std::string_view filter);

// True when `row` is shown under the filter `key` (from ioc_filter_key): the key is empty, or
// the lower-cased value or type, or the decimal item id, holds it.
bool ioc_passes_filter(const IocRow& row, std::string_view key);

// The cells of the enrichment columns, with their stand-ins for missing values.
struct EnrichmentCells {
  std::string vt_hits;          // "-" when absent
  bool high_hits = false;       // more than 20 hits: drawn in the warning red
  std::string_view first_seen;  // "-" when absent
  std::string_view enriched_at; // "Not enriched" when absent
};

// The enrichment cells of `row`; the views point into `row`.
EnrichmentCells enrichment_cells(const IocRow& row);

} // namespace cti::panel
