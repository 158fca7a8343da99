#include "ioc/insert.hpp"

#include "util/time.hpp"

namespace cti::ioc {

namespace {

constexpr std::string_view k_insert_ioc = R"sql(
INSERT OR IGNORE INTO iocs(item_id, type, value, first_seen_at, ingested_at) VALUES (?1, ?2, ?3, ?4, ?5)
)sql";

} // namespace

Result<std::uint64_t> insert_iocs(db::Db& db, std::int64_t item_id, const std::vector<ParsedIoc>& iocs) {
  if (iocs.empty()) {
    return 0;
  }
  const std::string now = time::now_rfc3339();
  TRY_ASSIGN(auto tx, db::Tx::begin_deferred(db));
  std::uint64_t added = 0;
  {
    TRY_ASSIGN(auto stmt, db.prepare(k_insert_ioc));
    for (const auto& ioc : iocs) {
      stmt.reset();
      TRY(stmt.bind_all(item_id, ioc.type, ioc.value, now, now));
      TRY_ASSIGN(const int changed, stmt.execute());
      added += static_cast<std::uint64_t>(changed);
    }
  }
  TRY(tx.commit());
  return added;
}

} // namespace cti::ioc
