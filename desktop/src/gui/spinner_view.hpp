#pragma once

namespace cti::gui {

// A turning arc `size` points square at the cursor, in the text colour; it moves with the
// toolkit's clock, so the frame that shows it should ask for the next one.
void draw_spinner(float size);

} // namespace cti::gui
