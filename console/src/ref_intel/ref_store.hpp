#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "util/error.hpp"

namespace cti::ref_intel {

// Inserts or updates the family `family_name` (used as written) with `malware_type` and
// `source_pack`, clearing its description and moving its `updated_at`; returns its id.
Result<std::int64_t> upsert_ref_malware(db::Db& db, std::string_view family_name,
                                        const std::optional<std::string>& malware_type,
                                        const std::optional<std::string>& source_pack);

// Sets `ref_metadata`[`key`] to `value`.
Result<void> set_ref_metadata(db::Db& db, std::string_view key, std::string_view value);

// Runs the statements of one pack import with `writes()` inside one write transaction (a
// savepoint when the caller holds one). It is committed whether `writes` succeeds or not: a
// failing statement is undone by the database on its own, the rows written before it stay,
// as they would with one commit per statement, at a fraction of the cost. A failure that cost the
// transaction (a full disk) takes every row of it. Returns the result of `writes`, or the error
// of beginning or committing.
template <class Writes> auto run_import_writes(db::Db& db, Writes&& writes) -> decltype(writes()) {
  if (db.in_transaction()) {
    TRY_ASSIGN(db::Savepoint savepoint, db::Savepoint::begin(db));
    auto result = writes();
    auto released = savepoint.release();
    if (result && !released) {
      return tl::unexpected(std::move(released).error());
    }
    return result;
  }
  // IMMEDIATE takes the write lock up front, so a concurrent start-up can never fail half-way
  // through on a lock upgrade.
  TRY_ASSIGN(auto tx, db::Tx::begin_immediate(db));
  auto result = writes();
  auto committed = tx.commit();
  if (result && !committed) {
    return tl::unexpected(std::move(committed).error());
  }
  return result;
}

// Resets `stmt`, binds `args` to ?1, ?2, ... and runs it; returns the number of rows changed.
template <class... Args> Result<int> run_stmt(db::Stmt& stmt, const Args&... args) {
  stmt.reset();
  TRY(stmt.bind_all(args...));
  return stmt.execute();
}

} // namespace cti::ref_intel
