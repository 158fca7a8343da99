#pragma once

namespace cti::gui {
struct TiApp;
}

namespace cti::rules {

// The content of the "🧬 Export Rules" menu: "YARA", "SIGMA" and "SNORT", each running its export
// on the spot and then closing the menu.
void draw_export_rules_menu(gui::TiApp& app);

} // namespace cti::rules
