#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "db/db.hpp"
#include "ingest/item_analysis.hpp"

namespace cti::ingest {

// One item as the analysers left it.
struct AnalysedItem {
  std::int64_t item_id = 0;
  std::size_t rules = 0; // detection rules added
};

// The step ingest-single, ingest-single-feed and ingest-pdf-url take for each item: `write`
// stores it under `url`, then the stored item is handed with `text` and `rule_text` to
// `analyse_item`. Fails with the error of `write` or of the analysis, and with "Query returned
// no rows" when nothing is stored under `url` after the write.
Result<AnalysedItem> store_and_analyse(db::Db& db, std::string_view url, std::string_view text,
                                       std::string_view rule_text, const std::function<Result<void>()>& write,
                                       Observables observables = Observables::store);

} // namespace cti::ingest
