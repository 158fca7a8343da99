#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "util/time.hpp"

namespace cti::gui {

struct TiApp;

// One row of the Items list.
struct ReportRow {
  std::int64_t id = 0;
  std::string title; // empty when the item has none
  std::string url;
  std::optional<std::string> confidence;
  std::string source;
  std::string pub; // published (else first seen) time, "YYYY-MM-DDTHH:MM:SSZ"
};

// One row of the IOC list, with its enrichment when there is one.
struct IocRow {
  std::int64_t item_id = 0;
  std::string value;
  std::string type;
  std::optional<std::int64_t> vt_hits;
  std::optional<std::string> first_seen;
  std::optional<std::string> enriched_at;
};

// The stored `pub` text re-written in UTC with whole seconds; `now` when it is no lenient
// RFC 3339 date-time with an offset.
std::string format_pub(std::string_view pub, time::TimePoint now);

// The `limit` newest items by publication time (junk included). Any value of another storage
// class than its field allows, or invalid UTF-8, fails the whole read.
Result<std::vector<ReportRow>> query_report_list(db::Db& db, std::int64_t limit);

// The `limit` most recently stored IOCs other than type url (in any case), joined with their
// enrichment by exact value and type.
Result<std::vector<IocRow>> query_recent_iocs(db::Db& db, std::int64_t limit);

// The number of all items.
Result<std::int64_t> query_item_count(db::Db& db);

// Re-reads the item count (0 on failure) and the Items list with `items_limit`. A failed list
// read keeps the rows and shows the database's text in `status_text`; a good one clears it.
void reload_items(TiApp& app);

// Re-reads the IOC list with `ioc_limit`; a failure keeps the rows and sets `ioc_status`.
void refresh_iocs(TiApp& app);

} // namespace cti::gui
