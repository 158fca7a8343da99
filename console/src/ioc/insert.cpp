/*
 * Stores an item's indicators through IocWriter: the first add opens a deferred transaction and
 * prepares one INSERT OR IGNORE, each add rebinds it, and commit ends the transaction.
 */
#include "ioc/insert.hpp"

#include "util/time.hpp"

namespace cti::ioc {

namespace {

constexpr std::string_view k_insert_ioc_at_time = R"sql(
INSERT OR IGNORE INTO iocs(item_id, type, value, first_seen_at, ingested_at) VALUES (?1, ?2, ?3, ?4, ?5)
)sql";

} // namespace

Result<void> IocWriter::add(const ParsedIoc& ioc) {
  if (!tx_) {
    // Taken once per writer, so every row of the transaction carries the same time in both
    // columns.
    now_ = time::now_rfc3339();
    TRY_ASSIGN(db::Tx tx, db::Tx::begin_deferred(db_));
    tx_.emplace(std::move(tx));
    TRY_ASSIGN(stmt_, db_.prepare(k_insert_ioc_at_time));
  }
  stmt_.reset();
  TRY(stmt_.bind_all(item_id_, ioc.type, ioc.value, now_, now_));
  TRY_ASSIGN(const int changed, stmt_.execute());
  // A row ignored as a duplicate changes 0 rows, so added_ counts only rows really inserted.
  added_ += static_cast<std::uint64_t>(changed);
  return {};
}

Result<std::uint64_t> IocWriter::commit() {
  if (tx_) {
    stmt_ = db::Stmt();
    TRY(tx_->commit());
  }
  return added_;
}

Result<std::uint64_t> insert_iocs(db::Db& db, std::int64_t item_id, const std::vector<ParsedIoc>& iocs) {
  IocWriter writer(db, item_id);
  for (const ParsedIoc& ioc : iocs) {
    TRY(writer.add(ioc));
  }
  return writer.commit();
}

} // namespace cti::ioc
