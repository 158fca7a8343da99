#pragma once

namespace cti::gui {
struct Shell;
}

namespace cti::rules {

struct RuleExportState;

// The content of the "🧬 Export Rules" menu: "YARA", "SIGMA" and "SNORT", each running its export
// on the spot and then closing the menu.
void draw_export_rules_menu(RuleExportState& state, gui::Shell& shell);

} // namespace cti::rules
