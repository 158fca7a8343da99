#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "util/error.hpp"

// Exports of the stored IOCs with their enrichment: a STIX 2.1 bundle of the IOCs that
// VirusTotal found malicious enough, and a CSV file of every IOC.
namespace cti::ioc {

// `value` for a single-quoted STIX pattern string: backslashes doubled, then every single quote
// preceded by a backslash.
std::string stix_quote(std::string_view value);

// "VT score: <score>" and "VT hits: <hits>", those present, joined by " | ".
std::string enrichment_summary(std::optional<std::int32_t> vt_score, std::optional<std::int32_t> vt_hits);

// 100 above 19 hits, 80 above 9, 60 above 4, else 30.
int stix_confidence(std::int32_t vt_hits);

// The STIX pattern of an IOC of `type`, or none for a type without one.
std::optional<std::string> stix_pattern(std::string_view type, std::string_view value);

// The indicator labels of an IOC of `type`.
std::vector<std::string_view> stix_labels(std::string_view type);

// Writes the IOCs whose enrichment has more than 2 VirusTotal hits, newest 70 rows, as
// indicators of one STIX 2.1 bundle to `out_path` (missing parent folders created), and prints
// "[+] Exported STIX 2.1 bundle: <out_path>" on `out`.
Result<void> export_stix_bundle(db::Db& db, const std::string& out_path, std::ostream& out);

// Writes every IOC with its enrichment columns, ordered by type and value, as CSV to `out_path`
// (its folder must exist) and prints "[+] Exported IOC CSV: <out_path>" on `out`.
Result<void> export_iocs_csv(db::Db& db, const std::string& out_path, std::ostream& out);

namespace detail {

// Column `index` as a signed 32-bit integer, none when NULL; a value of another storage class or
// out of range is an error.
Result<std::optional<std::int32_t>> get_opt_i32(const db::Stmt& row, int index);

} // namespace detail

} // namespace cti::ioc
