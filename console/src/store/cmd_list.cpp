/*
 * Implements list. It steps through the shared recent-items query and turns each row into eight
 * display strings led by a 1-based serial number. Every cell passes through `terminal_safe` before
 * all rows are rendered as one table.
 */
#include <string>
#include <vector>

#include "db/db.hpp"
#include "store/commands.hpp"
#include "store/recent_items.hpp"
#include "text/terminal.hpp"
#include "util/table.hpp"

namespace cti::store {

namespace {

// Reads a nullable text column, giving `fallback` when it is NULL.
Result<std::string> text_or(const db::Stmt& stmt, int column, std::string fallback) {
  TRY_ASSIGN(auto value, stmt.get_opt_text(column));
  return value ? std::move(*value) : std::move(fallback);
}

} // namespace

Result<void> run_list(core::Context& ctx, const core::ListArgs& args) {
  TRY_ASSIGN(auto stmt, prepare_recent_items(*ctx.db, k_default_window_days, args.include_junk, args.limit));

  std::vector<std::vector<std::string>> rows;
  while (true) {
    TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) {
      break;
    }
    TRY_ASSIGN(auto source, stmt.get_text(k_recent_source));
    TRY_ASSIGN(auto title, text_or(stmt, k_recent_title, ""));
    TRY_ASSIGN(auto author, text_or(stmt, k_recent_author, ""));
    TRY_ASSIGN(auto published, text_or(stmt, k_recent_published_at, ""));
    TRY_ASSIGN(auto country, text_or(stmt, k_recent_country, ""));
    // Only confidence has a non-empty fallback: a NULL shows as "Medium".
    TRY_ASSIGN(auto confidence, text_or(stmt, k_recent_confidence, "Medium"));
    TRY_ASSIGN(auto url, stmt.get_text(k_recent_item_url));
    // Cell order follows the header list below, not the query's columns. `rows.size() + 1` numbers
    // the rows from 1.
    std::vector<std::string> row{
        std::to_string(rows.size() + 1), std::move(title),   std::move(source), std::move(author), std::move(published),
        std::move(confidence),           std::move(country), std::move(url)};
    for (std::string& cell : row) {
      cell = text::terminal_safe(cell);
    }
    rows.push_back(std::move(row));
  }

  // The rendered table ends with its bottom border and one line feed.
  ctx.out << table::render({"S.no", "Name", "Publisher", "Author", "Time", "Confidence", "Country", "URL"}, rows);
  return {};
}

} // namespace cti::store
