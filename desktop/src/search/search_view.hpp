#pragma once

#include <cstdint>

namespace cti::gui {
struct Shell;
}

namespace cti::search {

struct SearchState;

// The search row of the Items tab: "Search:", a 260 × 24 field with the hint "keyword / IOC"
// and "Search". The button, or Enter in the field, runs the search with `limit`; while it runs,
// a spinner and "Searching…" follow the button, and while right-to-left text is typed, a preview
// of it in reading order (gui::text_field).
void draw_search_box(SearchState& search, gui::Shell& shell, std::int64_t limit);

} // namespace cti::search
