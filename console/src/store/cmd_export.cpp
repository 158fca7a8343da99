#include <array>

#include "db/db.hpp"
#include "store/commands.hpp"
#include "store/query_support.hpp"

namespace cti::store {

namespace {

// ?1 limit, ?2 include junk.
constexpr std::string_view k_export_items = R"sql(
SELECT published_at, source, title, author, country, confidence, item_url, summary
FROM items
WHERE datetime(COALESCE(published_at, first_seen_at)) >= datetime('now', '-14 days')
  AND (?2 OR is_junk = 0)
ORDER BY datetime(COALESCE(published_at, first_seen_at)) DESC
LIMIT ?1
)sql";

constexpr std::array<std::string_view, 8> k_header{"published_at", "source",     "title",    "author",
                                                   "country",      "confidence", "item_url", "summary"};

} // namespace

Result<void> run_export(core::Context& ctx, const core::ExportArgs& args) {
  TRY_ASSIGN(auto stmt, ctx.db->prepare(k_export_items));
  TRY(stmt.bind_all(limit_param(args.limit), args.include_junk ? 1 : 0));
  TRY(write_rows_csv(stmt, k_header, args.out));
  ctx.out << "[+] Exported to " << args.out << '\n';
  return {};
}

} // namespace cti::store
