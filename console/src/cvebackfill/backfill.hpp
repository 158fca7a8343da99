#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

// Bulk CVE and malware-family tags for stored items: only ever adds rows, never removes one.
namespace cti::cvebackfill {

// The family names of the backfill, in this order and spelled so; the reference pack is not
// consulted.
inline constexpr std::array<std::string_view, 26> k_backfill_malware_families{
    "Emotet",   "QakBot",  "IcedID", "TrickBot", "AsyncRAT",      "Remcos",        "AgentTesla",
    "FormBook", "Vidar",   "Lumma",  "RedLine",  "SmokeLoader",   "Cobalt Strike", "Raspberry Robin",
    "BlackCat", "LockBit", "Cl0p",   "Raccoon",  "Gootloader",    "Ryuk",          "Conti",
    "Hive",     "Mirai",   "Quasar", "Xworm",    "Snakekeylogger"};

// The start of a window of `days` days ending at `now`, as "YYYY-MM-DD HH:MM:SS" (UTC, whole
// seconds); an error naming the value when the span overflows or the start would fall before
// 0001-01-01 00:00:00.
Result<std::string> window_start(time::TimePoint now, std::uint64_t days);

// Scans every item that is not junk (with `days`, only those published, or when never
// published first seen, within the last `days` days) for CVE identifiers, the backfill family
// names and names with a family-type suffix, and adds the missing `item_cves` and
// `item_malware` rows in one deferred transaction. Returns the number of rows added; on an
// error none of this call's rows stay. `db` must not be inside a transaction.
Result<std::uint64_t> backfill_tags(db::Db& db, std::optional<std::uint64_t> days);

} // namespace cti::cvebackfill
