#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "db/db.hpp"
#include "ingest/item_analysis.hpp"
#include "ingest/item_writer.hpp"
#include "ingest/lines.hpp"
#include "ingest/single_item.hpp"

namespace cti::ingest {

// One item as the analysers left it.
struct AnalysedItem {
  std::int64_t item_id = 0;
  std::size_t rules = 0;  // detection rules added
  std::uint64_t iocs = 0; // indicator inserts tried
};

// What ingest-single and ingest-pdf-url store with their page.
struct PageAnalysis {
  std::string_view rule_text; // what the rule finders read
  // How `rule_text` stands outside its code blocks: a report's text keeps its lines.
  rules::ProseLines rule_lines = rules::ProseLines::may_run_together;
  Observables observables = Observables::store;
  // The indicators of the page's text, found beforehand; those that only the references of its
  // rules give (ItemAnalysis::references) are not stored.
  std::optional<ItemIocs> iocs;
};

// The step ingest-single and ingest-pdf-url take for their page: the analysis of its content,
// then, in one write transaction on `db` (the database at `db_path`), the page stored as an item
// (upsert_single_item), the analysers' rows for it and its indicators (write_item). Fails with
// the error of storing the page, under "the item could not be stored in <db_path>" when the disk
// or the file refused a write (nothing is stored then), with "Query returned no rows" when
// nothing is stored under its URL after the write, and with the error of the rule storage (the
// item and the other rows are stored then).
Result<AnalysedItem> store_and_analyse(db::Db& db, std::string_view db_path, SingleItem page, PageAnalysis analysis,
                                       Lines& lines);

} // namespace cti::ingest
