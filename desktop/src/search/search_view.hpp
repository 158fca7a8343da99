#pragma once

namespace cti::gui {
struct TiApp;
}

namespace cti::search {

// The search row of the Items tab: "Search:", a 260 × 24 field with the hint "keyword / IOC"
// and "Search". The button, or Enter in the field, runs the search; while it runs, a spinner
// and "Searching…" follow the button.
void draw_search_box(gui::TiApp& app);

} // namespace cti::search
