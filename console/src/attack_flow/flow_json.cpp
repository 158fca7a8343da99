#include <nlohmann/json.hpp>

#include "attack_flow/attack_flow.hpp"

namespace cti::attack_flow {

namespace {

// Members keep their insertion order, and confidences are held as 32-bit floats so that they
// print as the short decimals of the stage table (0.82, not 0.8199999928474426).
using FlowJson =
    nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;

FlowJson serialize_evidence_snippet(const EvidenceSnippet& snippet) {
  FlowJson object = FlowJson::object();
  object["sentence"] = snippet.sentence;
  object["matched_terms"] = snippet.matched_terms;
  return object;
}

FlowJson serialize_flow_node(const FlowNode& node) {
  FlowJson evidence = FlowJson::array();
  for (const EvidenceSnippet& snippet : node.evidence) {
    evidence.push_back(serialize_evidence_snippet(snippet));
  }
  FlowJson object = FlowJson::object();
  object["order"] = node.order;
  object["label"] = node.label;
  object["title"] = node.title;
  object["detail"] = node.detail;
  object["kind"] = node.kind;
  object["confidence"] = node.confidence;
  object["matched_terms"] = node.matched_terms;
  object["evidence"] = std::move(evidence);
  return object;
}

} // namespace

Result<std::string> flow_document(const std::vector<FlowNode>& nodes) {
  FlowJson document = FlowJson::array();
  for (const FlowNode& node : nodes) {
    document.push_back(serialize_flow_node(node));
  }
  try {
    // Non-ASCII text is written as raw UTF-8; ill-formed text is refused.
    return document.dump(2, ' ', false, FlowJson::error_handler_t::strict);
  } catch (const FlowJson::exception& e) {
    return fail(e.what());
  }
}

} // namespace cti::attack_flow
