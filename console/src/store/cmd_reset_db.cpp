#include "db/db.hpp"
#include "db/schema.hpp"
#include "store/commands.hpp"

namespace cti::store {

namespace {

// Item ids start again at 1 once `items` is re-created, so the child rows of the old items are
// deleted too: left in place they would attach to the new items.
constexpr std::string_view k_clear_items = R"sql(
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
)sql";

// One transaction: the store's other users never see it without its item tables, and a failure
// loses nothing. The new generation tells a writer running meanwhile (an ingest run) that what
// it read of the items is gone. VACUUM cannot run inside a transaction, so it follows the commit.
Result<void> clear_items(db::Db& db) {
  TRY_ASSIGN(db::Tx tx, db::Tx::begin_deferred(db));
  TRY(db.exec(k_clear_items));
  TRY(db::create_item_tables(db));
  TRY(db::advance_item_generation(db));
  TRY(tx.commit());
  return db.exec("VACUUM");
}

} // namespace

Result<void> run_reset_db(core::Context& ctx, const core::ResetDbArgs&) {
  db::Db& db = *ctx.db;
  // Foreign keys are switched outside the transaction, where the pragma takes effect, and are
  // back on whatever the clearing gave.
  TRY(db.exec("PRAGMA foreign_keys=OFF"));
  const Result<void> cleared = clear_items(db);
  const Result<void> restored = db.exec("PRAGMA foreign_keys=ON");
  return cleared ? restored : cleared;
}

} // namespace cti::store
