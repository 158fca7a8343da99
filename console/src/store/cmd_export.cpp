/*
 * Implements export. It prepares the recent-items query shared with list, hands it to
 * `write_rows_csv`, then confirms the path on `ctx.out`.
 */
#include <array>

#include "db/db.hpp"
#include "store/commands.hpp"
#include "store/query_support.hpp"
#include "store/recent_items.hpp"

namespace cti::store {

namespace {

// Each entry gives one CSV header and its column index from recent_items. Their order here sets
// the field order in the file, independent of the SELECT's order.
constexpr std::array<CsvColumn, 8> k_columns{{{"published_at", k_recent_published_at},
                                              {"source", k_recent_source},
                                              {"title", k_recent_title},
                                              {"author", k_recent_author},
                                              {"country", k_recent_country},
                                              {"confidence", k_recent_confidence},
                                              {"item_url", k_recent_item_url},
                                              {"summary", k_recent_summary}}};

} // namespace

Result<void> run_export(core::Context& ctx, const core::ExportArgs& args) {
  // The statement is prepared and bound before the file is created, so a failing query leaves any
  // file at `out` as it was.
  TRY_ASSIGN(auto stmt, prepare_recent_items(*ctx.db, k_default_window_days, args.include_junk, args.limit));
  TRY(write_rows_csv(stmt, k_columns, args.out));
  ctx.out << "[+] Exported to " << args.out << '\n';
  return {};
}

} // namespace cti::store
