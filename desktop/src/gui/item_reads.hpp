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

// What a read of the Items list sends: the number of all items (0 when the count failed) and
// the rows, or the failure of their read.
struct ItemsRead {
  std::int64_t total = 0;
  Result<std::vector<ReportRow>> rows;
};

// What a read of the IOC list sends.
using IocsRead = Result<std::vector<IocRow>>;

// The item count and the `limit` newest items on `db`.
ItemsRead read_items(db::Db& db, std::int64_t limit);

// Whether an Items read reports its outcome in `status_text`, or leaves it to a message the
// caller sets.
enum class ReadStatus { report, keep };

// Re-reads the item count and the Items list with `items_limit` off the frame loop, on a
// connection of its own; a read of the list still in flight is dropped. When the outcome comes
// (poll_list_reads), `item_total` takes the count (0 on failure) and a good read replaces the
// rows, while a failed one keeps them. With ReadStatus::report a good read clears
// `status_text` and a failed one shows the database's text there, unless another message has
// replaced the status since the read began.
void reload_items(TiApp& app, ReadStatus status = ReadStatus::report);

// Re-reads the IOC list with `ioc_limit` off the frame loop, as reload_items; a failure keeps
// the rows and sets `ioc_status`, a good read clears it.
void refresh_iocs(TiApp& app);

// Applies the outcome of each list read that has come; true when one did.
bool poll_list_reads(TiApp& app);

} // namespace cti::gui
