/*
 * Runs the single-item road: the page text is analysed without a lock, indicators already held by
 * the rules' references are dropped, write_item stores page, analysis and indicators, and its
 * outcome becomes an AnalysedItem or an error.
 */
#include "ingest/store_and_analyse.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

namespace cti::ingest {

Result<AnalysedItem> store_and_analyse(db::Db& db, std::string_view db_path, SingleItem page, PageAnalysis analysis,
                                       Lines& lines) {
  ItemAnalysis found = analyse_text(page.content, analysis.rule_text, analysis.observables, analysis.rule_lines);
  if (analysis.iocs) {
    // Removes each indicator that `found.references` holds, so only the page's own indicators are
    // stored.
    std::erase_if(analysis.iocs->found, [&](const ioc::FoundIoc& ioc) { return found.references.hold(ioc); });
  }
  // The URL is copied before `page` is moved into the ItemWrite in the same expression.
  std::string url = page.item_url;
  auto written = write_item(
      db, ItemWrite{std::move(url), std::move(page), RowFailure::ends_write, std::nullopt, std::move(analysis.iocs)},
      std::move(found), lines);
  if (!written) {
    if (written.error().fault == Fault::storage) {
      return tl::unexpected(wrap(fmt::format("the item could not be stored in {}", db_path), written.error()));
    }
    return tl::unexpected(written.error());
  }
  if (!written->item_id) {
    return fail(std::string(db::k_no_rows));
  }
  TRY_ASSIGN(const std::size_t rules, written->rules);
  return AnalysedItem{*written->item_id, rules, written->iocs};
}

} // namespace cti::ingest
