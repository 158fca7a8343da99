#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "attack_flow/attack_flow.hpp"
#include "ioc/extract.hpp"
#include "observables/store.hpp"
#include "rules/rules_in_text.hpp"

// What the item analysers find in an item's text, found on every ingest road before the write
// lock is taken (ItemWriter then writes their rows).
namespace cti::ingest {

// Whether the analysis stores host observables and behaviours (PDF reports get none).
enum class Observables { store, skip };

// What the analysers find in an item's text: actor names, host observables and behaviours
// (unless skipped), the attack flow (or the error of writing its document), detection rules and
// the indicators that those rules give only as their references, which the item's indicators
// leave out.
struct ItemAnalysis {
  std::vector<std::string_view> actors;
  std::optional<observables::ItemObservables> observables;
  Result<std::optional<attack_flow::StoredFlow>> flow;
  std::vector<rules::FoundRule> rules;
  ioc::RuleReferences references;
};

// The analysis of `text`. The rule finders read `rule_text`: on the roads that read an article
// page, a text in which the page's code blocks keep their lines, its prose as drawn; elsewhere
// `text` itself, whose lines are kept (`rule_lines`). The references are those of the rules found
// (ioc::find_rule_references): a "key: value" line outside them is no rule's.
ItemAnalysis analyse_text(std::string_view text, std::string_view rule_text,
                          Observables observables = Observables::store,
                          rules::ProseLines rule_lines = rules::ProseLines::may_run_together);

} // namespace cti::ingest
