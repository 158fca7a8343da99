/*
 * Draws one button per rule kind, in the menu's order; a click starts that kind's export through
 * export_rules and closes the popup.
 */
#include "rules/rule_export_view.hpp"

#include <imgui.h>

#include "rules/rule_export_model.hpp"

namespace cti::rules {

void draw_export_rules_menu(RuleExportState& state, gui::Shell& shell) {
  for (const RuleKind kind : {RuleKind::yara, RuleKind::sigma, RuleKind::snort}) {
    if (ImGui::Button(std::string(rule_kind_label(kind)).c_str())) {
      export_rules(state, shell, kind);
      ImGui::CloseCurrentPopup();
    }
  }
}

} // namespace cti::rules
