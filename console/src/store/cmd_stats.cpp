/*
 * Runs stats by passing the connection, the output stream, the day count and the junk flag to
 * `show_stats`.
 */
#include "store/commands.hpp"
#include "store/stats.hpp"

namespace cti::store {

Result<void> run_stats(core::Context& ctx, const core::StatsArgs& args) {
  return show_stats(*ctx.db, ctx.out, args.days, args.include_junk);
}

} // namespace cti::store
