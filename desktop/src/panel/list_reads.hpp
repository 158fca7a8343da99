#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "gui/job_slot.hpp"
#include "util/time.hpp"

namespace cti::gui {
struct Shell;
}

namespace cti::panel {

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

// The Items and IOC lists of the central panel, with their reads in flight.
struct Lists {
  std::vector<ReportRow> item_rows;
  std::int64_t item_total = 0;
  std::int64_t items_limit = 50;
  std::vector<IocRow> ioc_rows;
  std::int64_t ioc_limit = 100; // every reload after start-up; the first load takes 50
  std::string ioc_filter;
  // Each read runs off the frame loop on a connection of its own.
  gui::JobSlot<ItemsRead> items_read;
  gui::JobSlot<IocsRead> iocs_read;

  std::array<gui::AnyJobSlot*, 2> jobs() { return {&items_read, &iocs_read}; }
};

// Whether an Items read reports its outcome in the status text, or leaves it to a message the
// caller sets.
enum class ReadStatus { report, keep };

// Re-reads the item count and the Items list with `items_limit` from the shell's database off
// the frame loop; a read of the list still in flight is dropped. When the outcome comes,
// `item_total` takes the count (0 on failure) and a good read replaces the rows, while a failed
// one keeps them, unless the database file is gone, which empties them. With ReadStatus::report a good read clears the
// shell's `status_text` and a failed one shows the database's text there, unless another message has replaced the
// status since the read began.
void reload_items(Lists& lists, gui::Shell& shell, ReadStatus status = ReadStatus::report);

// Re-reads the IOC list with `ioc_limit` off the frame loop, as reload_items; a failure keeps
// the rows (empties them when the database file is gone) and shows the database's text in the shell's `ioc_status`, a
// good read clears it, unless another message has replaced it since the read began.
void refresh_iocs(Lists& lists, gui::Shell& shell);

} // namespace cti::panel
