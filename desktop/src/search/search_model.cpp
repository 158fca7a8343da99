#include "search/search_model.hpp"

#include <memory>
#include <string>

#include "gui/database.hpp"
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

gui::SearchOutcome search_database(const std::filesystem::path& db_path, std::string_view text, std::int64_t limit,
                                   std::atomic<bool>& stop) {
  TRY_ASSIGN(auto db, gui::open_database(db_path));
  gui::interrupt_when_set(db, stop);
  return search_items(db, text, limit);
}

namespace {

// Stops the search in flight, whose outcome is then never taken.
void drop_search(gui::TiApp& app) {
  if (app.search_cancel) {
    app.search_cancel->store(true, std::memory_order_relaxed);
    app.search_cancel.reset();
  }
  app.search_rx.reset();
}

void leave_search_mode(gui::TiApp& app) {
  app.search_results.clear();
  app.search_active = false;
}

} // namespace

void run_search(gui::TiApp& app) {
  drop_search(app);
  const std::string_view text = text::trim(app.search_text);
  if (text.empty()) {
    leave_search_mode(app);
    return;
  }
  app.search_cancel = std::make_shared<std::atomic<bool>>(false);
  gui::start_job(app.search_rx, [path = app.db_path, text = std::string(text), limit = app.items_limit,
                                 stop = app.search_cancel] { return search_database(path, text, limit, *stop); });
}

bool poll_search(gui::TiApp& app) {
  auto polled = gui::take_message(app.search_rx);
  if (!polled) {
    return false;
  }
  app.search_cancel.reset();
  auto* found = std::get_if<gui::SearchOutcome>(&*polled);
  if (found && *found) {
    app.search_results = std::move(**found);
    app.search_active = true;
    return true;
  }
  app.status_text = "Search failed: " + (found ? found->error().message : std::string("search worker disconnected"));
  leave_search_mode(app);
  return true;
}

void end_search(gui::TiApp& app) {
  drop_search(app);
  app.search_text.clear();
  leave_search_mode(app);
}

} // namespace cti::search
