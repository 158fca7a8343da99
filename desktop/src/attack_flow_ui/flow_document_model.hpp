#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

namespace cti::attack_flow_ui {

// One evidence sentence of a step and the step's terms it holds.
struct UiEvidenceSnippet {
  std::string sentence;
  std::vector<std::string> matched_terms;
};

// One step of an item's attack flow, as the console program stored it.
struct UiFlowNode {
  std::optional<std::uint64_t> order;
  std::string label;
  std::optional<std::string> title;
  std::optional<std::string> detail;
  std::optional<std::string> kind;
  std::optional<float> confidence;
  std::optional<std::vector<std::string>> matched_terms;
  std::optional<std::vector<UiEvidenceSnippet>> evidence;
};

// The steps of the attack-flow document `json`, in document order; none when the text is not
// a readable document. Missing or null optional values are absent; anything else that departs
// from the format (a repeated field, a value of the wrong type, a required value missing or
// null, text after the array) makes the whole document unreadable. A step or evidence entry
// may also be written as an array of exactly its field values in declaration order.
std::optional<std::vector<UiFlowNode>> parse_attack_flow(std::string_view json);

// The attack flow of item `item_id` on `db`: none when the item has no document or the document is
// unreadable; a failure of the database read fails.
Result<std::optional<std::vector<UiFlowNode>>> load_attack_flow(db::Db& db, std::int64_t item_id);

} // namespace cti::attack_flow_ui
