/*
 * Draws the "Attack Flow" window with Dear ImGui, once per frame. show_attack_flow_window places
 * and sizes the window. draw_attack_flow_window then asks flow_window_content whether to show a
 * spinner, a message or the step list. draw_attack_flow_view frames one card per step and
 * draw_attack_flow lays out the pieces that flow_card computed. An open "Evidence" section lists
 * sentences whose matched terms are cut out by highlight_runs. Every text and layout decision
 * comes from flow_card_model; this file only turns those values into ImGui calls.
 */
#include "attack_flow_ui/attack_flow_view.hpp"

#include <algorithm>
#include <cfloat>
#include <string>

#include <imgui.h>

#include "attack_flow_ui/flow_card_model.hpp"
#include "gui/spinner_view.hpp"
#include "gui/text_style_view.hpp"
#include "gui/text_view.hpp"

namespace cti::attack_flow_ui {

namespace {

using gui::fonts;

// Inner margin handed to gui::begin_group_frame for each step card.
constexpr float k_card_margin = 12.0f;
constexpr float k_bar_width = 240.0f;
// Font size in pixels of the arrow glyph, and also the height reserved for it.
constexpr float k_arrow_size = 22.0f;
const ImVec2 k_window_size{720.0f, 620.0f};
// The window first opens this far from the screen's top-left corner and keeps at least as far
// from its other edges, so that it lies inside every screen the program allows.
constexpr float k_screen_margin = 60.0f;

const ImVec4 k_error_colour{220 / 255.0f, 66 / 255.0f, 66 / 255.0f, 1.0f};

ImVec4 text_colour() { return ImGui::GetStyle().Colors[ImGuiCol_Text]; }

} // namespace

void show_attack_flow_window(FlowState& flow) {
  if (!flow.open) {
    return;
  }
  const ImGuiViewport* screen = ImGui::GetMainViewport();
  // With ImGuiCond_FirstUseEver, position and size apply only while the window has no saved
  // settings, so a user's later move or resize is kept.
  ImGui::SetNextWindowPos(ImVec2(screen->WorkPos.x + k_screen_margin, screen->WorkPos.y + k_screen_margin),
                          ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(k_window_size, ImGuiCond_FirstUseEver);
  // The maximum size is the work area less a margin on each side: a 1280×800 work area allows at
  // most 1160×680. The max with 0 keeps the limit non-negative when the work area is narrower than
  // two margins.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f),
                                      ImVec2(std::max(0.0f, screen->WorkSize.x - 2.0f * k_screen_margin),
                                             std::max(0.0f, screen->WorkSize.y - 2.0f * k_screen_margin)));
  // End is called whether or not Begin returned true, as ImGui requires. Passing &flow.open lets
  // the close button clear the flag, so the next frame returns early.
  if (ImGui::Begin("Attack Flow", &flow.open)) {
    draw_attack_flow_window(flow);
  }
  ImGui::End();
}

void draw_attack_flow_window(const FlowState& flow) {
  const FlowWindowContent content = flow_window_content(flow);
  // content.steps points into flow.steps, which cannot change during this call because flow is
  // const here.
  if (content.steps != nullptr) {
    draw_attack_flow_view(*content.steps);
  } else if (content.loading) {
    ImGui::AlignTextToFramePadding();
    gui::text_label("Loading…");
    ImGui::SameLine();
    gui::draw_spinner(ImGui::GetTextLineHeight());
  } else if (content.failed) {
    gui::wrapped_label(content.message, k_error_colour);
  } else {
    gui::text_label(content.message);
  }
}

void draw_attack_flow_view(const std::vector<UiFlowNode>& nodes) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    gui::begin_group_frame(k_card_margin);
    draw_attack_flow(nodes[i], i);
    gui::end_group_frame();
    // Arrows go only between cards, so n cards get n-1 arrows.
    if (i + 1 < nodes.size()) {
      draw_flow_arrow();
    }
  }
}

void draw_attack_flow(const UiFlowNode& node, std::size_t index) {
  const FlowCard card = flow_card(node, index);
  gui::heading_label(card.header);
  if (card.title) {
    gui::strong_label(*card.title);
  }
  if (card.terms_line) {
    gui::wrapped_label(*card.terms_line, text_colour());
  }
  if (card.bar) {
    ImGui::ProgressBar(card.bar->fraction, ImVec2(k_bar_width, 0.0f), card.bar->text.c_str());
  }
  if (card.evidence_id) {
    gui::separator_line();
    // "###" makes the identity the section's own text, whatever the header says.
    if (ImGui::TreeNode(("Evidence###" + *card.evidence_id).c_str())) {
      // node.evidence holds a value here because flow_card sets evidence_id only for non-empty
      // evidence.
      draw_evidence_list(*node.evidence);
      ImGui::TreePop();
    }
  }
}

void draw_flow_arrow() {
  constexpr std::string_view k_arrow = "↓";
  // Falls back to the current font when no strong font was loaded.
  ImFont* font = fonts().strong ? fonts().strong : ImGui::GetFont();
  const float width =
      font->CalcTextSizeA(k_arrow_size, FLT_MAX, 0.0f, k_arrow.data(), k_arrow.data() + k_arrow.size()).x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // room is the width from the cursor to the line's right edge. With room 400 and an arrow 20
  // wide, the arrow starts 190 in. The max with 0 left-aligns it in a column narrower than the
  // glyph.
  const float room = gui::line_right_edge() - at.x;
  const ImVec2 pos(at.x + std::max(0.0f, (room - width) * 0.5f), at.y);
  // Text added to the draw list does not move the cursor; the Dummy below reserves the arrow's
  // space so the next card starts beneath it.
  ImGui::GetWindowDrawList()->AddText(font, k_arrow_size, pos, ImGui::GetColorU32(ImGuiCol_Text), k_arrow.data(),
                                      k_arrow.data() + k_arrow.size());
  ImGui::Dummy(ImVec2(room, k_arrow_size));
}

void draw_evidence_list(const std::vector<UiEvidenceSnippet>& evidence) {
  for (const UiEvidenceSnippet& snippet : shown_evidence(evidence)) {
    draw_evidence_sentence(snippet);
  }
}

void draw_evidence_sentence(const UiEvidenceSnippet& snippet) {
  // The row's left edge is taken before the bullet and passed to rich_text. BeginGroup/EndGroup
  // make the bullet and the sentence one layout item.
  const float row_left = ImGui::GetCursorScreenPos().x;
  ImGui::BeginGroup();
  ImGui::TextUnformatted("•");
  ImGui::SameLine();
  std::vector<gui::StyledRun> runs;
  for (const SentenceRun& run : highlight_runs(snippet.sentence, snippet.matched_terms)) {
    // Both formats are the 12-point proportional text; the highlight is the strong one.
    runs.push_back(run.highlighted ? gui::StyledRun{run.text, fonts().strong, text_colour()}
                                   : gui::StyledRun{run.text, fonts().body, text_colour()});
  }
  gui::rich_text(runs, row_left);
  ImGui::EndGroup();
}

} // namespace cti::attack_flow_ui
