#pragma once

#include <cstddef>
#include <vector>

#include "attack_flow_ui/flow_document_model.hpp"
#include "attack_flow_ui/flow_state.hpp"

// The "Attack Flow" window: an item's attack flow as a column of step cards joined by arrows.
namespace cti::attack_flow_ui {

// The window while `flow.open` holds; its close control clears the flag.
void show_attack_flow_window(FlowState& flow);

// The window's content: the flow read for its item, a spinner while it is read, or why there is
// none (flow_window_content). It reads nothing itself.
void draw_attack_flow_window(const FlowState& flow);

// One framed card per step in document order, an arrow between two cards.
void draw_attack_flow_view(const std::vector<UiFlowNode>& nodes);

// The card of `node` at 0-based position `index`.
void draw_attack_flow(const UiFlowNode& node, std::size_t index);

// "↓" in strong text at 22 points, centred.
void draw_flow_arrow();

// The first three evidence sentences, one bulleted row each.
void draw_evidence_list(const std::vector<UiEvidenceSnippet>& evidence);

// The sentence of `snippet`, its terms in strong text.
void draw_evidence_sentence(const UiEvidenceSnippet& snippet);

} // namespace cti::attack_flow_ui
