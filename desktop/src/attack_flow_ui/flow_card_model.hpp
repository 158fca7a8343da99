#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "attack_flow_ui/flow_document_model.hpp"

namespace cti::attack_flow_ui {

// The icon of a step of `kind`, compared exactly with the eleven stage keys; "◆" for any other
// kind and for none.
std::string_view flow_icon(const std::optional<std::string>& kind);

// False when `term`, fully lower-cased and untrimmed, is one of the generic words that say
// nothing about this attack ("c2", "malware", "phishing", "command and control", ...).
bool is_specific_flow_term(std::string_view term);

// The terms of `terms` that pass is_specific_flow_term, in order.
std::vector<std::string> specific_flow_terms(const std::vector<std::string>& terms);

// The confidence bar of a step: the confidence clamped to 0 … 1, and its text
// "Confidence: N%" with N the clamped value × 100 in single precision, rounded half to even.
struct ConfidenceBar {
  float fraction = 0;
  std::string text;
};
ConfidenceBar confidence_bar(float confidence);

// What one card shows of step `node`, at 0-based position `index` in the flow.
struct FlowCard {
  std::string header;                    // icon, blank, number, ". ", label
  std::optional<std::string> title;      // the title, when it says more than the label
  std::optional<std::string> terms_line; // "Matched: " and the specific terms, or the detail
  std::optional<ConfidenceBar> bar;
  std::optional<std::string> evidence_id; // identity of the "Evidence" section, when it has entries
};
FlowCard flow_card(const UiFlowNode& node, std::size_t index);

// The evidence entries a card lists: the first three.
std::span<const UiEvidenceSnippet> shown_evidence(const std::vector<UiEvidenceSnippet>& evidence);

// One piece of an evidence sentence, shown plain or highlighted.
struct SentenceRun {
  std::string_view text;
  bool highlighted = false;
};

// `sentence` cut into runs, the occurrences of `terms` highlighted, found without regard to
// case: from the start, the earliest occurrence of any term is taken (of two that start at
// the same place, the earlier term), and the search goes on after it. Empty terms are ignored.
// Runs keep the sentence's own text and never split one of its characters. An empty sentence
// gives no run.
std::vector<SentenceRun> highlight_runs(std::string_view sentence, const std::vector<std::string>& terms);

} // namespace cti::attack_flow_ui
