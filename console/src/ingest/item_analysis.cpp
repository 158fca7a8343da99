#include "ingest/item_analysis.hpp"

#include "actors/actor_tags.hpp"
#include "attack_flow/attack_flow.hpp"
#include "observables/store.hpp"
#include "rules/rules_in_text.hpp"

namespace cti::ingest {

Result<std::size_t> analyse_item(db::Db& db, std::int64_t item_id, std::string_view text, std::string_view rule_text,
                                 Observables observables) {
  // Every ingest road calls the analysers through here, in the order above; detection rules
  // come last. A failure of the first three is dropped: the analysers after it still run.
  (void)actors::tag_actors_in_item(db, item_id, text);
  if (observables == Observables::store) {
    (void)cti::observables::store_item_observables(db, item_id, text);
  }
  (void)attack_flow::build_attack_flow(db, item_id, text);
  return rules::extract_rules_from_text(db, item_id, rule_text);
}

} // namespace cti::ingest
