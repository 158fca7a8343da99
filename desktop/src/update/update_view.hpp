#pragma once

#include "update/update_model.hpp"

namespace cti::update {

// The contents of the "Update Available" window: the versions, the three lines and the "Yes"
// and "No" buttons; returns the button pressed this frame.
UpdateAnswer draw_update_available_window(const UpdateState& update);

// The contents of the "No Updates" window; true when "OK" was pressed.
bool draw_up_to_date_window();

// The contents of the "Update Check Failed" window: `message`; true when "OK" was pressed.
bool draw_update_failed_window(const UpdateState& update);

// The open outcome windows, in the order "Update Available", "No Updates", "Update Check
// Failed": centred, fixed, without a close button; only their own buttons close them.
void draw_update_windows(UpdateState& update);

} // namespace cti::update
