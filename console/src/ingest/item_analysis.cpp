/*
 * Runs each analyser on an item's text: actors and the attack flow on `text`, rules on
 * `rule_text`, then the references within those rules' spans; host observables are found only when
 * asked.
 */
#include "ingest/item_analysis.hpp"

#include "actors/actor_tags.hpp"

namespace cti::ingest {

ItemAnalysis analyse_text(std::string_view text, std::string_view rule_text, Observables observables,
                          rules::ProseLines rule_lines) {
  std::vector<ioc::TextSpan> rules_at;
  ItemAnalysis analysis{actors::actors_in_text(text),
                        std::nullopt,
                        attack_flow::stored_flow(text),
                        rules::find_rules(rule_text, rule_lines, &rules_at),
                        {}};
  // Only after the aggregate's initialisation, in which find_rules fills rules_at.
  analysis.references = ioc::find_rule_references(rule_text, rules_at);
  if (observables == Observables::store) {
    analysis.observables = observables::find_item_observables(text);
  }
  return analysis;
}

} // namespace cti::ingest
