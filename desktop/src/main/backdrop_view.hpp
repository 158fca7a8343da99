#pragma once

#include <chrono>
#include <vector>

#include <imgui.h>

#include "gui/spinner_view.hpp"

namespace cti::main {

// Draws ImGui's frames to the window and keeps, from a full frame that drew spinners, the
// picture beneath the lowest of them: while nothing but the spinners changes, an animation frame
// puts that picture back and draws only the windows from the spinners' on, with the spinners
// turned, instead of laying out and drawing the whole window again. Needs the window's OpenGL
// context current and ImGui's renderer set up.
class SpinnerBackdrop {
public:
  SpinnerBackdrop() = default;
  SpinnerBackdrop(const SpinnerBackdrop&) = delete;
  SpinnerBackdrop& operator=(const SpinnerBackdrop&) = delete;
  ~SpinnerBackdrop();

  // Draws a full frame's `data` on `clear`, `width` × `height` pixels, with `spinners` drawn in
  // it; keeps the picture beneath them when there are any, from the frame after the first on.
  void draw_full(ImDrawData& data, int width, int height, ImVec4 clear, const std::vector<gui::SpinnerMark>& spinners);

  // Once, after a full frame of `data` in `width` × `height` pixels has been put on screen: draws
  // it again the way a frame with spinners is drawn, into the back buffer that the next frame
  // draws over, so the renderer has made ready what that needs before a spinner shows.
  void prepare(ImDrawData& data, int width, int height);

  // True when an animation frame of `width` × `height` pixels can be drawn.
  bool kept(int width, int height) const;

  // A part of the window in framebuffer pixels, counted from the bottom left as OpenGL does.
  struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };

  // What an animation frame changes: the squares the spinners turn in.
  Area changed_area() const { return changed_; }

  // Draws the kept picture and the windows over it, the spinners turned as `since_full` after
  // the full frame: into the whole back buffer, or into `changed_area` alone (`Part::changed`)
  // when only that part is put on screen. The full frame's drawing must be untouched (no
  // ImGui frame begun since); Part::changed clips it to the changed area for good.
  enum class Part { whole, changed };
  void draw_animation(std::chrono::duration<float> since_full, Part part);

private:
  // Makes the kept picture `width` × `height` pixels.
  void keep_target(int width, int height);
  // Puts `area` of the kept picture into the window's back buffer.
  void copy_kept(const Area& area) const;
  void render_lists(int first, int end) const;
  // Finds the squares the spinners turn in, in points and in pixels.
  void find_spin_area();
  // Clips the drawing of the windows from the lowest spinner's on to those squares.
  void clip_to_spin_area();

  unsigned int texture_ = 0;
  unsigned int framebuffer_ = 0;
  int width_ = 0;
  int height_ = 0;
  // Of the last full frame: its drawing, the first list holding a spinner (none kept: -1), the
  // spinners and their vertices as drawn.
  ImDrawData* data_ = nullptr;
  int first_spinning_list_ = -1;
  ImVec4 spin_area_; // the squares the spinners turn in, as a clip rectangle: left, top, right, bottom
  Area changed_;
  bool clipped_ = false;
  struct Turning {
    gui::SpinnerMark mark;
    ImDrawList* list;
    std::vector<ImDrawVert> drawn;
  };
  std::vector<Turning> turning_;
};

} // namespace cti::main
