#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "util/error.hpp"

namespace cti::attack_flow {

// A sentence quoted from the text as evidence for a node, with the node's terms it contains.
struct EvidenceSnippet {
  std::string sentence;
  std::vector<std::string> matched_terms;
  bool operator==(const EvidenceSnippet&) const = default;
};

// One stage found in a text.
struct FlowNode {
  std::uint64_t order = 0; // 1-based place in the flow
  std::string label;       // the stage title
  std::string title;       // up to three non-weak terms joined by " → "
  std::string detail;      // "Observed: " and every non-weak term
  std::string kind;        // the stage key
  float confidence = 0;    // the stage's fixed confidence
  std::vector<std::string> matched_terms;
  std::vector<EvidenceSnippet> evidence; // at most two, best first
  bool operator==(const FlowNode&) const = default;
};

// The flow of `text`: a node per stage with at least one keyword in the text, in stage order,
// numbered from 1.
std::vector<FlowNode> flow_nodes(std::string_view text);

// Keeps the first node of each kind, in order.
void dedup_flow_nodes(std::vector<FlowNode>& nodes);

// The flow as the stored JSON document: two-blank indentation, raw UTF-8, no final line feed.
// Fails when a text is not valid UTF-8.
Result<std::string> flow_document(const std::vector<FlowNode>& nodes);

// A flow as it is stored: its document and its number of nodes.
struct StoredFlow {
  std::string document;
  std::size_t nodes = 0;
};

// The flow of `text` as it is stored; none when the text has fewer than two stages. Fails when
// the document cannot be written.
Result<std::optional<StoredFlow>> stored_flow(std::string_view text);

// Stores `flow` for the stored item `item_id` in item_attack_flows, generated now, replacing an
// earlier one.
Result<void> store_attack_flow(db::Db& db, std::int64_t item_id, const StoredFlow& flow);

// Builds the flow of the stored item `item_id` from its `text` and stores it in
// item_attack_flows, replacing an earlier one. A text with fewer than two stages stores
// nothing and gives 0; otherwise gives the number of nodes stored.
Result<std::size_t> build_attack_flow(db::Db& db, std::int64_t item_id, std::string_view text);

} // namespace cti::attack_flow
