#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "util/error.hpp"

// The offline import of one STIX 2.x bundle file as one item with its tags and IOCs.
namespace cti::offline_ingestion {

struct StixImportSummary {
  std::int64_t item_id = 0;
  std::uint64_t indicators_seen = 0; // objects of type "indicator"
  std::uint64_t iocs_inserted = 0;   // rows the indicator patterns added
  std::uint64_t tags_linked = 0;     // item_tags rows added

  bool operator==(const StixImportSummary&) const = default;
};

// One IOC of an indicator pattern: type name and value exactly as written in the pattern.
struct PatternIoc {
  std::string_view type;
  std::string value;

  bool operator==(const PatternIoc&) const = default;
};

// The IOCs of a STIX pattern: the comparisons of ipv4-addr, domain-name and url values and of
// SHA-256, SHA-1 and MD5 file hashes, rule by rule, each rule left to right.
std::vector<PatternIoc> pattern_iocs(std::string_view pattern);

// Imports the bundle at `path` in one transaction on `db` (which must not be in one): the
// bundle's item (found again by its id, else by the path), the tags of its malware, intrusion
// sets, tools, campaigns, vulnerabilities and ATT&CK attack patterns, and the IOCs of its
// indicator patterns and CVE vulnerabilities, every time column set to `timestamp`. A failure
// leaves nothing behind.
Result<StixImportSummary> import_stix_bundle(db::Db& db, const std::filesystem::path& path, std::string_view source,
                                             std::string_view source_url, std::string_view timestamp);

// "[+] STIX import OK: item_id=… indicators_seen=… iocs_inserted=… tags_linked=…".
std::string stix_summary_line(const StixImportSummary& summary);

} // namespace cti::offline_ingestion
