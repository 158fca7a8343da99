/*
 * Draws spinners as ImGui arcs and records each one's vertex range and centre in the shared draw
 * kit. Later, turn_spinner can rotate those recorded vertices about the centre without drawing the
 * arc again.
 */
#include "gui/spinner_view.hpp"

#include <cmath>
#include <numbers>

#include "gui/draw_kit_view.hpp"

namespace cti::gui {

void draw_spinner(float size) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // This keeps the 3-point stroke inside the square: a 20-point spinner gets radius 8 around a
  // centre 10 points in.
  const float radius = size * 0.5f - 2.0f;
  const ImVec2 centre(pos.x + size * 0.5f, pos.y + size * 0.5f);
  const float start = static_cast<float>(ImGui::GetTime()) * k_spinner_speed;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The vertex count before the arc is taken so that the mark covers only the vertices PathStroke
  // adds.
  const int first_vertex = draw->VtxBuffer.Size;
  draw->PathArcTo(centre, radius, start, start + std::numbers::pi_v<float> * 1.5f, 24);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), false, 3.0f);
  draw_kit().spinner_marks().push_back(SpinnerMark{draw, first_vertex, draw->VtxBuffer.Size, centre});
  ImGui::Dummy(ImVec2(size, size));
}

std::vector<SpinnerMark> spinner_marks() { return draw_kit().spinner_marks(); }

void turn_spinner(const SpinnerMark& mark, const ImDrawVert* from, ImDrawVert* to, float radians) {
  const float c = std::cos(radians);
  const float s = std::sin(radians);
  for (int i = 0; i < mark.end_vertex - mark.first_vertex; ++i) {
    const float x = from[i].pos.x - mark.centre.x;
    const float y = from[i].pos.y - mark.centre.y;
    // This copies uv and colour unchanged; only the position is rotated. A vertex 8 points right
    // of the centre, turned by π/2, lands 8 points below it, because ImGui's y grows downward.
    to[i] = from[i];
    to[i].pos = ImVec2(mark.centre.x + x * c - y * s, mark.centre.y + x * s + y * c);
  }
}

} // namespace cti::gui
