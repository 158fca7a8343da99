#include "ingest/item_analysis.hpp"

#include "actors/actor_tags.hpp"

namespace cti::ingest {

ItemAnalysis analyse_text(std::string_view text, std::string_view rule_text, Observables observables,
                          rules::ProseLines rule_lines) {
  ItemAnalysis analysis{actors::actors_in_text(text), std::nullopt, attack_flow::stored_flow(text),
                        rules::find_rules(rule_text, rule_lines)};
  if (observables == Observables::store) {
    analysis.observables = observables::find_item_observables(text);
  }
  return analysis;
}

} // namespace cti::ingest
