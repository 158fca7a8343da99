#pragma once

#include <vector>

#include <imgui.h>

namespace cti::gui {

// A turning arc `size` points square at the cursor, in the text colour; it moves with the
// ImGui's clock. The window keeps it turning (spinner_marks) until a frame draws none.
void draw_spinner(float size);

// Where a spinner of the frame lies in ImGui's drawing: its draw list, the range of its
// vertices there and the centre it turns about.
struct SpinnerMark {
  const ImDrawList* list = nullptr;
  int first_vertex = 0;
  int end_vertex = 0;
  ImVec2 centre;
};

// The spinners drawn in the current frame of the current ImGui context, in the order drawn.
std::vector<SpinnerMark> spinner_marks();

// Turns the vertices `from` of a spinner drawn at `mark` by `radians` about its centre, into
// `to` (the same number of vertices).
void turn_spinner(const SpinnerMark& mark, const ImDrawVert* from, ImDrawVert* to, float radians);

// How fast a spinner turns, in radians a second.
inline constexpr float k_spinner_speed = 6.0f;

} // namespace cti::gui
