/*
 * Implements find-by-tag. It binds the tag name, day window and junk flag to a query capped at 200
 * rows. It prints each match as two lines, with a NULL title or date shown empty.
 */
#include <fmt/format.h>

#include "db/db.hpp"
#include "store/commands.hpp"
#include "store/query_support.hpp"
#include "text/terminal.hpp"

namespace cti::store {

namespace {

// ?1 tag name, ?2 window modifier, ?3 include junk. The window's items come before their tags
// (CROSS JOIN), whether or not the planner has statistics.
constexpr std::string_view k_items_by_tag = R"sql(
SELECT it.source, it.title, it.item_url, it.published_at
FROM items it
CROSS JOIN item_tags x ON x.item_id = it.id
JOIN tags t ON t.id = x.tag_id
WHERE t.name = ?1
  AND datetime(COALESCE(it.published_at, it.first_seen_at)) >= datetime('now', ?2)
  AND (?3 OR it.is_junk = 0)
ORDER BY datetime(COALESCE(it.published_at, it.first_seen_at)) DESC
LIMIT 200
)sql";

} // namespace

Result<void> run_find_by_tag(core::Context& ctx, const core::FindByTagArgs& args) {
  TRY_ASSIGN(auto stmt, ctx.db->prepare(k_items_by_tag));
  // Unlike export-artifacts there is no check for days >= 1 here; `days_back` is bound as given.
  // For example, 30 binds "-30 days".
  TRY(stmt.bind_all(args.name, days_back(args.days), args.include_junk ? 1 : 0));
  ctx.out << "[+] Items tagged '" << args.name << "':\n";
  while (true) {
    TRY_ASSIGN(bool has_row, stmt.step());
    // The header line has already been printed, so a tag with no matches still prints it.
    if (!has_row) {
      return {};
    }
    TRY_ASSIGN(auto source, stmt.get_text(0));
    TRY_ASSIGN(auto title, stmt.get_opt_text(1));
    TRY_ASSIGN(auto url, stmt.get_text(2));
    TRY_ASSIGN(auto published, stmt.get_opt_text(3));
    // The whole formatted entry goes through `terminal_safe`, covering source and URL as well as
    // the title.
    ctx.out << text::terminal_safe(
        fmt::format(" - [{}] {}  ({})\n   {}\n", source, title.value_or(""), published.value_or(""), url));
  }
}

} // namespace cti::store
