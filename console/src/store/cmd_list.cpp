#include <string>
#include <vector>

#include "db/db.hpp"
#include "store/commands.hpp"
#include "store/query_support.hpp"
#include "util/table.hpp"

namespace cti::store {

namespace {

// ?1 limit, ?2 include junk.
constexpr std::string_view k_recent_items = R"sql(
SELECT source, title, author, published_at, country, confidence, item_url
FROM items
WHERE datetime(COALESCE(published_at, first_seen_at)) >= datetime('now', '-14 days')
  AND (?2 OR is_junk = 0)
ORDER BY datetime(COALESCE(published_at, first_seen_at)) DESC
LIMIT ?1
)sql";

Result<std::string> text_or(const db::Stmt& stmt, int column, std::string fallback) {
  TRY_ASSIGN(auto value, stmt.get_opt_text(column));
  return value ? std::move(*value) : std::move(fallback);
}

} // namespace

Result<void> run_list(core::Context& ctx, const core::ListArgs& args) {
  TRY_ASSIGN(auto stmt, ctx.db->prepare(k_recent_items));
  TRY(stmt.bind_all(limit_param(args.limit), args.include_junk ? 1 : 0));

  std::vector<std::vector<std::string>> rows;
  while (true) {
    TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) {
      break;
    }
    TRY_ASSIGN(auto source, stmt.get_text(0));
    TRY_ASSIGN(auto title, text_or(stmt, 1, ""));
    TRY_ASSIGN(auto author, text_or(stmt, 2, ""));
    TRY_ASSIGN(auto published, text_or(stmt, 3, ""));
    TRY_ASSIGN(auto country, text_or(stmt, 4, ""));
    TRY_ASSIGN(auto confidence, text_or(stmt, 5, "Medium"));
    TRY_ASSIGN(auto url, stmt.get_text(6));
    rows.push_back({std::to_string(rows.size() + 1), std::move(title), std::move(source), std::move(author),
                    std::move(published), std::move(confidence), std::move(country), std::move(url)});
  }

  ctx.out << table::render({"S.no", "Name", "Publisher", "Author", "Time", "Confidence", "Country", "URL"}, rows)
          << '\n';
  return {};
}

} // namespace cti::store
