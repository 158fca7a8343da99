#pragma once

#include <cstdint>
#include <vector>

#include "db/db.hpp"
#include "ioc/classify.hpp"
#include "util/error.hpp"

namespace cti::ioc {

// Stores `iocs` for `item_id` with INSERT OR IGNORE in one deferred transaction, all rows
// stamped with one current time as `first_seen_at` and `ingested_at`. Returns the number of
// rows really added; on any failure nothing of the call remains and the error is returned.
// `db` must not be inside a transaction.
Result<std::uint64_t> insert_iocs(db::Db& db, std::int64_t item_id, const std::vector<ParsedIoc>& iocs);

} // namespace cti::ioc
