#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "db/db.hpp"
#include "ingest/item_analysis.hpp"
#include "ingest/lines.hpp"

namespace cti::ingest {

// One item as the analysers left it.
struct AnalysedItem {
  std::int64_t item_id = 0;
  std::size_t rules = 0; // detection rules added
};

// The step ingest-single, ingest-single-feed and ingest-pdf-url take for each item: the analysis
// of `text` (the rule finders read `rule_text`), then, in one write transaction, `write` storing
// the item under `url` and the analysers' rows for it (write_item). Fails with the error of
// `write` (nothing is stored then), with "Query returned no rows" when nothing is stored under
// `url` after the write, and with the error of the rule storage (the item and the other rows are
// stored then).
Result<AnalysedItem> store_and_analyse(db::Db& db, std::string_view url, std::string_view text,
                                       std::string_view rule_text, const std::function<Result<void>()>& write,
                                       Lines& lines, Observables observables = Observables::store);

} // namespace cti::ingest
