#include "ingest/store_and_analyse.hpp"

#include <string>
#include <utility>

#include "ingest/item_writer.hpp"

namespace cti::ingest {

Result<AnalysedItem> store_and_analyse(db::Db& db, SingleItem page, std::string_view rule_text, Lines& lines,
                                       Observables observables) {
  ItemAnalysis analysis = analyse_text(page.content, rule_text, observables);
  std::string url = page.item_url;
  TRY_ASSIGN(const WrittenItem written,
             write_item(db, ItemWrite{std::move(url), std::move(page), RowFailure::ends_write, std::nullopt},
                        std::move(analysis), lines));
  if (!written.item_id) {
    return fail(std::string(db::k_no_rows));
  }
  TRY_ASSIGN(const std::size_t rules, written.rules);
  return AnalysedItem{*written.item_id, rules};
}

} // namespace cti::ingest
