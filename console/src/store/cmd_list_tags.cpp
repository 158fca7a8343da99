/*
 * Implements list-tags. It reads the tags linked to the item found by its URL and prints each name
 * with its kind under a header; an unknown URL prints only the header. The query has no ORDER BY,
 * so the tag order is whatever SQLite returns.
 */
#include "db/db.hpp"
#include "store/commands.hpp"
#include "text/terminal.hpp"

namespace cti::store {

namespace {

constexpr std::string_view k_item_tags = R"sql(
SELECT t.name, t.kind
FROM item_tags x JOIN tags t ON t.id = x.tag_id
WHERE x.item_id = (SELECT id FROM items WHERE item_url = ?1)
)sql";

} // namespace

Result<void> run_list_tags(core::Context& ctx, const core::ListTagsArgs& args) {
  TRY_ASSIGN(auto stmt, ctx.db->prepare(k_item_tags));
  TRY(stmt.bind_all(args.item_url));
  ctx.out << "Tags for " << args.item_url << '\n';
  while (true) {
    TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) {
      return {};
    }
    TRY_ASSIGN(auto name, stmt.get_text(0));
    TRY_ASSIGN(auto kind, stmt.get_text(1));
    // Both name and kind are stored text, so both pass through `terminal_safe` before printing.
    ctx.out << " - " << text::terminal_safe(name) << " (" << text::terminal_safe(kind) << ")\n";
  }
}

} // namespace cti::store
