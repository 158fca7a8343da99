/*
 * Reads the Items and IOC lists from the database and starts their background reloads. Each reload
 * runs its query on a worker that opens the database path itself. It hands the result to a
 * callback that updates the lists and a status message when the job is polled. The message is
 * written only if unchanged since the reload started, so a newer message set in between stays.
 */
#include "panel/list_reads.hpp"

#include "gui/database.hpp"
#include "gui/row_reads.hpp"
#include "gui/shell.hpp"

namespace cti::panel {

namespace {

// pub falls back from published_at to first_seen_at to the current time, and rows are ordered by
// it, newest first; a missing title is read as empty text.
constexpr std::string_view k_report_list = R"sql(
SELECT id,
       IFNULL(title, '') AS title,
       item_url AS url,
       confidence,
       source,
       COALESCE(published_at, first_seen_at, CURRENT_TIMESTAMP) AS pub
FROM items
ORDER BY datetime(pub) DESC
LIMIT ?1
)sql";

// URL IOCs are left out whatever the case of their type. Enrichment joins on both value and type,
// and an IOC without enrichment gets null columns.
constexpr std::string_view k_recent_iocs = R"sql(
SELECT i.item_id, i.value, i.type, e.vt_hits, e.first_seen, e.enriched_at
FROM iocs i
LEFT JOIN ioc_enrichment e
  ON e.ioc = i.value
 AND e.ioc_type = i.type
WHERE LOWER(i.type) != 'url'
ORDER BY i.id DESC
LIMIT ?1
)sql";

constexpr std::string_view k_item_count = R"sql(SELECT COUNT(*) FROM items)sql";

} // namespace

std::string format_pub(std::string_view pub, time::TimePoint now) {
  // A date that does not parse is shown as the current time.
  return time::format_utc_seconds(time::parse_rfc3339_relaxed(pub).value_or(now));
}

Result<std::vector<ReportRow>> query_report_list(db::Db& db, std::int64_t limit) {
  TRY_ASSIGN(auto stmt, db.prepare(k_report_list));
  TRY(stmt.bind(1, limit));
  // now is taken once, so every unparsable row gets the same time.
  const auto now = time::now();
  return gui::collect_rows(stmt, [&](db::Stmt& row) -> Result<ReportRow> {
    ReportRow r;
    TRY_ASSIGN(r.id, row.get_int(0));
    TRY_ASSIGN(r.title, gui::utf8_text(row, 1));
    TRY_ASSIGN(r.url, gui::utf8_text(row, 2));
    TRY_ASSIGN(r.confidence, gui::opt_utf8_text(row, 3));
    TRY_ASSIGN(r.source, gui::utf8_text(row, 4));
    TRY_ASSIGN(const std::string pub, gui::utf8_text(row, 5));
    r.pub = format_pub(pub, now);
    return r;
  });
}

Result<std::vector<IocRow>> query_recent_iocs(db::Db& db, std::int64_t limit) {
  TRY_ASSIGN(auto stmt, db.prepare(k_recent_iocs));
  TRY(stmt.bind(1, limit));
  return gui::collect_rows(stmt, [](db::Stmt& row) -> Result<IocRow> {
    IocRow r;
    TRY_ASSIGN(r.item_id, row.get_int(0));
    TRY_ASSIGN(r.value, gui::utf8_text(row, 1));
    TRY_ASSIGN(r.type, gui::utf8_text(row, 2));
    TRY_ASSIGN(r.vt_hits, row.get_opt_int(3));
    TRY_ASSIGN(r.first_seen, gui::opt_utf8_text(row, 4));
    TRY_ASSIGN(r.enriched_at, gui::opt_utf8_text(row, 5));
    return r;
  });
}

Result<std::int64_t> query_item_count(db::Db& db) {
  return db.query_row(k_item_count, [](db::Stmt& row) { return row.get_int(0); });
}

ItemsRead read_items(db::Db& db, std::int64_t limit) {
  // A failed count gives 0 instead of failing the read; the rows carry their own error.
  ItemsRead read{query_item_count(db).value_or(0), query_report_list(db, limit)};
  return read;
}

void reload_items(Lists& lists, gui::Shell& shell, ReadStatus status) {
  const bool report = status == ReadStatus::report;
  lists.items_read.start(
      [path = shell.db_path, limit = lists.items_limit] {
        auto db = gui::open_database(path);
        // A failure to open keeps the total at 0 and reports the open error as the rows' error.
        return db ? read_items(*db, limit) : ItemsRead{0, tl::unexpected(db.error())};
      },
      [&lists, &shell, report, at_start = shell.status_text](gui::Polled<ItemsRead> polled) {
        std::optional<std::string> message;
        if (auto* read = std::get_if<ItemsRead>(&polled)) {
          lists.item_total = read->total;
          if (read->rows) {
            lists.item_rows = std::move(*read->rows);
          } else {
            message = read->rows.error().message;
            // Only a missing database clears the shown rows; other failures keep the old rows next
            // to the message.
            if (read->rows.error().fault == Fault::missing) {
              lists.item_rows.clear();
            }
          }
        } else {
          message = "Items read worker disconnected";
        }
        // Reloads not asked to report never touch the status; a success writes an empty message,
        // clearing an earlier error.
        if (report && shell.status_text == at_start) {
          shell.status_text = std::move(message);
        }
      });
}

void refresh_iocs(Lists& lists, gui::Shell& shell) {
  lists.iocs_read.start(
      [path = shell.db_path, limit = lists.ioc_limit]() -> IocsRead {
        TRY_ASSIGN(auto db, gui::open_database(path));
        return query_recent_iocs(db, limit);
      },
      [&lists, &shell, at_start = shell.ioc_status](gui::Polled<IocsRead> polled) {
        std::optional<std::string> message;
        if (auto* read = std::get_if<IocsRead>(&polled)) {
          if (*read) {
            lists.ioc_rows = std::move(**read);
          } else {
            message = read->error().message;
            if (read->error().fault == Fault::missing) {
              lists.ioc_rows.clear();
            }
          }
        } else {
          message = "IOC read worker disconnected";
        }
        if (shell.ioc_status == at_start) {
          shell.ioc_status = std::move(message);
        }
      });
}

} // namespace cti::panel
