#include "search/search_model.hpp"

#include <string>

#include "gui/row_reads.hpp"
#include "gui/ti_app.hpp"
#include "text/unicode.hpp"

namespace cti::search {

namespace {

// Every column comes from `items`, so DISTINCT keeps one row per item however many of its
// IOCs match.
constexpr std::string_view k_search_items = R"sql(
SELECT DISTINCT i.id, i.source, i.source_url, i.item_url, i.title, i.author, i.ingested_at,
       i.published_at, i.first_seen_at, i.is_junk, i.country, i.confidence, i.content, i.summary
FROM items i
LEFT JOIN iocs io ON io.item_id = i.id
WHERE lower(i.item_url) LIKE lower(?1)
   OR lower(COALESCE(i.content, '')) LIKE lower(?1)
   OR lower(COALESCE(io.value, '')) LIKE lower(?1)
ORDER BY datetime(i.published_at) DESC
LIMIT ?2
)sql";

Result<gui::Item> read_item(db::Stmt& row) {
  using gui::opt_utf8_text;
  using gui::utf8_text;
  gui::Item item;
  TRY_ASSIGN(item.id, row.get_int(0));
  TRY_ASSIGN(item.source, utf8_text(row, 1));
  TRY_ASSIGN(item.source_url, utf8_text(row, 2));
  TRY_ASSIGN(item.item_url, utf8_text(row, 3));
  TRY_ASSIGN(item.title, opt_utf8_text(row, 4));
  TRY_ASSIGN(item.author, opt_utf8_text(row, 5));
  TRY_ASSIGN(item.ingested_at, opt_utf8_text(row, 6));
  TRY_ASSIGN(item.published_at, opt_utf8_text(row, 7));
  TRY_ASSIGN(item.first_seen_at, opt_utf8_text(row, 8));
  TRY_ASSIGN(item.is_junk, row.get_int(9));
  TRY_ASSIGN(item.country, opt_utf8_text(row, 10));
  TRY_ASSIGN(item.confidence, opt_utf8_text(row, 11));
  TRY_ASSIGN(item.content, opt_utf8_text(row, 12));
  TRY_ASSIGN(item.summary, opt_utf8_text(row, 13));
  return item;
}

} // namespace

Result<std::vector<gui::Item>> search_items(db::Db& db, std::string_view text, std::int64_t limit) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) {
    return std::vector<gui::Item>{};
  }
  std::string pattern = "%";
  pattern += trimmed;
  pattern += '%';
  TRY_ASSIGN(auto stmt, db.prepare(k_search_items));
  TRY(stmt.bind_all(pattern, limit));
  return gui::collect_rows(stmt, read_item);
}

void run_search(gui::TiApp& app) {
  const std::string_view text = text::trim(app.search_text);
  if (text.empty()) {
    app.search_results.clear();
    app.search_active = false;
    return;
  }
  if (auto found = search_items(app.conn, text, app.items_limit)) {
    app.search_results = std::move(*found);
    app.search_active = true;
  } else {
    app.status_text = "Search failed: " + found.error().message;
    app.search_results.clear();
    app.search_active = false;
  }
}

void end_search(gui::TiApp& app) {
  app.search_text.clear();
  app.search_results.clear();
  app.search_active = false;
}

} // namespace cti::search
