#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "ioc/classify.hpp"
#include "util/error.hpp"

namespace cti::ioc {

// Stores the IOCs of one item as they come, with INSERT OR IGNORE in one deferred transaction
// that the first IOC opens, all rows stamped with one current time as `first_seen_at` and
// `ingested_at`. Destroyed before commit(), it leaves nothing of its rows. `db` must not be
// inside a transaction.
class IocWriter {
public:
  IocWriter(db::Db& db, std::int64_t item_id) : db_(db), item_id_(item_id) {}

  Result<void> add(const ParsedIoc& ioc);
  // True once an IOC was given.
  bool started() const { return tx_.has_value(); }
  // Commits and returns the number of rows really added; 0 without a transaction when no IOC
  // was given.
  Result<std::uint64_t> commit();

private:
  db::Db& db_;
  std::int64_t item_id_;
  std::string now_;
  std::optional<db::Tx> tx_;
  db::Stmt stmt_; // after tx_, so that it is finalized first
  std::uint64_t added_ = 0;
};

// Stores `iocs` for `item_id` through one IocWriter. Returns the number of rows really added; on
// any failure nothing of the call remains and the error is returned.
Result<std::uint64_t> insert_iocs(db::Db& db, std::int64_t item_id, const std::vector<ParsedIoc>& iocs);

} // namespace cti::ioc
