/*
 * Runs the backfill-tags command: it checks DAYS, makes sure the tag tables exist on the command
 * connection, backfills the window and prints the count of rows added.
 */
#include <fmt/format.h>

#include "cvebackfill/backfill.hpp"
#include "cvebackfill/commands.hpp"
#include "db/schema.hpp"

namespace cti::cvebackfill {

namespace {

// The window when DAYS is not given.
constexpr std::uint64_t k_default_days = 8;

} // namespace

Result<void> run_backfill_tags(core::Context& ctx, const core::BackfillTagsArgs& args) {
  // A negative DAYS gets the same message that window_start gives for a value too large, for
  // example "DAYS out of range: -1".
  if (args.days && *args.days < 0) {
    return fail(fmt::format("DAYS out of range: {}", *args.days));
  }
  const std::uint64_t days = args.days ? static_cast<std::uint64_t>(*args.days) : k_default_days;
  db::Db& db = *ctx.db;
  TRY(db::init_tag_tables(db));
  TRY_ASSIGN(const std::uint64_t added, backfill_tags(db, days));
  ctx.out << "Backfill complete. Inserted/ignored " << added << " rows.\n";
  return {};
}

} // namespace cti::cvebackfill
