#pragma once

#include <cstdint>
#include <ostream>

#include "db/db.hpp"
#include "summarizer/summary_builder.hpp"
#include "util/error.hpp"

namespace cti::summarizer {

// Writes the summaries of the `limit` newest items whose summary is missing or under 40
// characters and whose content is not empty, in one transaction on `db`; summaries that come
// out under 40 bytes are not written. An item whose title or content is stored as something
// other than text is skipped and named on `err`. Returns the number of rows written; on any
// other error the whole pass is rolled back.
Result<std::uint64_t> backfill_summaries(db::Db& db, const SummaryLimits& limits, std::int64_t limit,
                                         std::ostream& err);

} // namespace cti::summarizer
