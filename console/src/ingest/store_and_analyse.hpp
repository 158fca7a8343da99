#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/db.hpp"
#include "ingest/item_analysis.hpp"
#include "ingest/lines.hpp"
#include "ingest/single_item.hpp"

namespace cti::ingest {

// One item as the analysers left it.
struct AnalysedItem {
  std::int64_t item_id = 0;
  std::size_t rules = 0; // detection rules added
};

// The step ingest-single and ingest-pdf-url take for their page: the analysis of its content (the
// rule finders read `rule_text`), then, in one write transaction, the page stored as an item
// (upsert_single_item) and the analysers' rows for it (write_item). Fails with the error of
// storing the page (nothing is stored then), with "Query returned no rows" when nothing is stored
// under its URL after the write, and with the error of the rule storage (the item and the other
// rows are stored then).
Result<AnalysedItem> store_and_analyse(db::Db& db, SingleItem page, std::string_view rule_text, Lines& lines,
                                       Observables observables = Observables::store);

} // namespace cti::ingest
