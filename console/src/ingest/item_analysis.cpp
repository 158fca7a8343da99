#include "ingest/item_analysis.hpp"

#include "observables/store.hpp"
#include "rules/rules_in_text.hpp"

namespace cti::ingest {

Result<std::size_t> analyse_item(db::Db& db, std::int64_t item_id, std::string_view text, Observables observables) {
  // Every ingest road calls the analysers through here, in the order above; detection rules
  // come last.
  if (observables == Observables::store) {
    // A failure here is dropped: the analysers after it still run.
    (void)cti::observables::store_item_observables(db, item_id, text);
  }
  return rules::extract_rules_from_text(db, item_id, text);
}

} // namespace cti::ingest
