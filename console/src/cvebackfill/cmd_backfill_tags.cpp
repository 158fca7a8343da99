#include <fmt/format.h>

#include "cvebackfill/backfill.hpp"
#include "cvebackfill/commands.hpp"

namespace cti::cvebackfill {

namespace {

// The window when DAYS is not given.
constexpr std::uint64_t k_default_days = 8;

constexpr std::string_view k_tag_tables = R"sql(PRAGMA foreign_keys=ON;
BEGIN;
CREATE TABLE IF NOT EXISTS item_cves (
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  cve     TEXT NOT NULL,
  PRIMARY KEY(item_id, cve)
);
CREATE TABLE IF NOT EXISTS item_malware (
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  family  TEXT NOT NULL,
  PRIMARY KEY(item_id, family)
);
CREATE INDEX IF NOT EXISTS idx_item_cves_cve ON item_cves(cve);
CREATE INDEX IF NOT EXISTS idx_item_malware_family ON item_malware(family);
CREATE INDEX IF NOT EXISTS idx_item_cves_item ON item_cves(item_id);
CREATE INDEX IF NOT EXISTS idx_item_malware_item ON item_malware(item_id);
COMMIT;)sql";

} // namespace

Result<void> run_backfill_tags(core::Context& ctx, const core::BackfillTagsArgs& args) {
  if (args.days && *args.days < 0) {
    return fail(fmt::format("DAYS out of range: {}", *args.days));
  }
  const std::uint64_t days = args.days ? static_cast<std::uint64_t>(*args.days) : k_default_days;
  db::Db& db = *ctx.db;
  if (auto created = db.exec(k_tag_tables); !created) {
    if (db.in_transaction()) {
      (void)db.exec("ROLLBACK");
    }
    return created;
  }
  TRY_ASSIGN(const std::uint64_t added, backfill_tags(db, days));
  ctx.out << "Backfill complete. Inserted/ignored " << added << " rows.\n";
  return {};
}

} // namespace cti::cvebackfill
