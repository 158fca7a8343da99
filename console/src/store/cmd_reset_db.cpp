#include "db/db.hpp"
#include "store/commands.hpp"

namespace cti::store {

namespace {

// Item ids start again at 1 once `items` is re-created, so the child rows of the old items are
// deleted too: left in place they would attach to the new items. The deletes and drops form
// one transaction so a failure loses nothing; foreign keys are switched outside it, where the
// pragma takes effect, and VACUUM cannot run inside one.
constexpr std::string_view k_reset = R"sql(
PRAGMA foreign_keys=OFF;
BEGIN;
DELETE FROM item_tags;
DELETE FROM artifacts;
DELETE FROM item_techniques;
DELETE FROM item_cves;
DELETE FROM item_malware;
DELETE FROM item_attack_flows;
DELETE FROM item_observables;
DELETE FROM item_behaviors;
DROP TABLE IF EXISTS iocs;
DROP TABLE IF EXISTS items;
COMMIT;
VACUUM;
PRAGMA foreign_keys=ON;
)sql";

} // namespace

Result<void> run_reset_db(core::Context& ctx, const core::ResetDbArgs&) {
  db::Db& db = *ctx.db;
  auto reset = db.exec(k_reset);
  if (!reset) {
    // A failure inside the transaction must not leave it open, nor foreign keys off.
    if (db.in_transaction()) {
      (void)db.exec("ROLLBACK");
    }
    (void)db.exec("PRAGMA foreign_keys=ON");
  }
  return reset;
}

} // namespace cti::store
