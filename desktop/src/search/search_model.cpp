#include "search/search_model.hpp"

#include <memory>
#include <string>

#include "gui/database.hpp"
#include "gui/row_reads.hpp"
#include "gui/shell.hpp"
#include "text/unicode.hpp"

namespace cti::search {

namespace {

// The columns the Items table shows, nothing more: the text and summary an item is found by can
// be long, and are neither shown nor kept. Each item is tested once, however many IOCs it has,
// and the index on its publication time gives the order.
constexpr std::string_view k_search_items = R"sql(
SELECT i.id, i.title, i.item_url, i.confidence, i.source, i.published_at
FROM items i
WHERE lower(i.item_url) LIKE lower(?1)
   OR lower(COALESCE(i.content, '')) LIKE lower(?1)
   OR EXISTS (SELECT 1 FROM iocs io WHERE io.item_id = i.id AND lower(io.value) LIKE lower(?1))
ORDER BY datetime(i.published_at) DESC
LIMIT ?2
)sql";

Result<Item> read_item(db::Stmt& row) {
  using gui::opt_utf8_text;
  using gui::utf8_text;
  Item item;
  TRY_ASSIGN(item.id, row.get_int(0));
  TRY_ASSIGN(item.title, opt_utf8_text(row, 1));
  TRY_ASSIGN(item.item_url, utf8_text(row, 2));
  TRY_ASSIGN(item.confidence, opt_utf8_text(row, 3));
  TRY_ASSIGN(item.source, utf8_text(row, 4));
  TRY_ASSIGN(item.published_at, opt_utf8_text(row, 5));
  return item;
}

} // namespace

Result<std::vector<Item>> search_items(db::Db& db, std::string_view text, std::int64_t limit) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) {
    return std::vector<Item>{};
  }
  std::string pattern = "%";
  pattern += trimmed;
  pattern += '%';
  TRY_ASSIGN(auto stmt, db.prepare(k_search_items));
  TRY(stmt.bind_all(pattern, limit));
  return gui::collect_rows(stmt, read_item);
}

SearchOutcome search_database(const std::filesystem::path& db_path, std::string_view text, std::int64_t limit,
                              std::atomic<bool>& stop) {
  TRY_ASSIGN(auto db, gui::open_database(db_path));
  gui::interrupt_when_set(db, stop);
  return search_items(db, text, limit);
}

namespace {

// Stops the search in flight, whose outcome is then never taken.
void drop_search(SearchState& search) {
  if (search.cancel) {
    search.cancel->store(true, std::memory_order_relaxed);
    search.cancel.reset();
  }
  search.job.drop();
}

void leave_search_mode(SearchState& search) {
  search.results.clear();
  search.active = false;
}

} // namespace

void run_search(SearchState& search, gui::Shell& shell, std::int64_t limit) {
  drop_search(search);
  const std::string_view text = text::trim(search.text);
  if (text.empty()) {
    leave_search_mode(search);
    return;
  }
  search.cancel = std::make_shared<std::atomic<bool>>(false);
  search.job.start([path = shell.db_path, text = std::string(text), limit,
                    stop = search.cancel] { return search_database(path, text, limit, *stop); },
                   [&search, &shell](gui::Polled<SearchOutcome> polled) {
                     search.cancel.reset();
                     auto* found = std::get_if<SearchOutcome>(&polled);
                     if (found && *found) {
                       search.results = std::move(**found);
                       search.active = true;
                       return;
                     }
                     shell.status_text = "Search failed: " +
                                         (found ? found->error().message : std::string("search worker disconnected"));
                     leave_search_mode(search);
                     if (found && found->error().fault == Fault::missing) {
                       // The list the table would go back to was read from the file that is gone.
                       search.active = true;
                     }
                   });
}

void end_search(SearchState& search) {
  drop_search(search);
  search.text.clear();
  leave_search_mode(search);
}

} // namespace cti::search
