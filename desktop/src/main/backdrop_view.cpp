#include "main/backdrop_view.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#define GL_GLEXT_PROTOTYPES 1 // NOLINT(cppcoreguidelines-macro-usage): asks the header for the 3.0 functions
#include <GL/gl.h>
#include <GL/glext.h>
#include <backends/imgui_impl_opengl3.h>

namespace cti::main {

SpinnerBackdrop::~SpinnerBackdrop() {
  if (framebuffer_ != 0) {
    glDeleteFramebuffers(1, &framebuffer_);
  }
  if (texture_ != 0) {
    glDeleteTextures(1, &texture_);
  }
}

void SpinnerBackdrop::render_lists(int first, int end) const {
  ImDrawData part = *data_;
  part.CmdLists = data_->CmdLists + first;
  part.CmdListsCount = end - first;
  ImGui_ImplOpenGL3_RenderDrawData(&part);
}

void SpinnerBackdrop::keep_target(int width, int height) {
  if (texture_ != 0 && width == width_ && height == height_) {
    return;
  }
  if (texture_ == 0) {
    glGenTextures(1, &texture_);
    glGenFramebuffers(1, &framebuffer_);
  }
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  width_ = width;
  height_ = height;
}

void SpinnerBackdrop::copy_kept(const Area& a) const {
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(a.x, a.y, a.x + a.width, a.y + a.height, a.x, a.y, a.x + a.width, a.y + a.height,
                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void SpinnerBackdrop::draw_full(ImDrawData& data, int width, int height, ImVec4 clear,
                                const std::vector<gui::SpinnerMark>& spinners) {
  data_ = &data;
  first_spinning_list_ = -1;
  turning_.clear();
  for (const gui::SpinnerMark& mark : spinners) {
    ImDrawList** end = data.CmdLists + data.CmdListsCount;
    ImDrawList** found = std::find_if(data.CmdLists, end, [&](const ImDrawList* list) { return list == mark.list; });
    // A spinner of a window that is not drawn does not turn.
    if (found == end) {
      continue;
    }
    const int index = static_cast<int>(found - data.CmdLists);
    first_spinning_list_ = first_spinning_list_ < 0 ? index : std::min(first_spinning_list_, index);
    const ImDrawVert* drawn = (*found)->VtxBuffer.Data;
    turning_.push_back(
        Turning{mark, *found, std::vector<ImDrawVert>(drawn + mark.first_vertex, drawn + mark.end_vertex)});
  }
  glViewport(0, 0, width, height);
  glClearColor(clear.x, clear.y, clear.z, 1.0f);
  if (first_spinning_list_ < 0) {
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
    return;
  }
  // What lies beneath the spinners is drawn into the kept picture, which then goes to the window;
  // reading the window's own buffer back would make the renderer finish it part-way.
  keep_target(width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glClear(GL_COLOR_BUFFER_BIT);
  render_lists(0, first_spinning_list_);
  copy_kept(Area{0, 0, width, height});
  render_lists(first_spinning_list_, data.CmdListsCount);
  changed_ = area_of_lists(first_spinning_list_, data.CmdListsCount);
}

void SpinnerBackdrop::prepare(ImDrawData& data, int width, int height) {
  if (texture_ != 0) {
    return;
  }
  // A software renderer builds its code for a new target, and for copying from it, the first
  // time they are used: on a busy machine a good part of a second, which the first spinner's
  // frame would otherwise take out of the input's time.
  data_ = &data;
  keep_target(width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glViewport(0, 0, width, height);
  glClear(GL_COLOR_BUFFER_BIT);
  render_lists(0, data.CmdListsCount);
  copy_kept(Area{0, 0, width, height});
  data_ = nullptr;
}

SpinnerBackdrop::Area SpinnerBackdrop::area_of_lists(int first, int end) const {
  // The spinners turn inside the bounds of their own drawing, which their windows' drawing holds.
  ImVec2 low(FLT_MAX, FLT_MAX);
  ImVec2 high(-FLT_MAX, -FLT_MAX);
  for (int i = first; i < end; ++i) {
    for (const ImDrawVert& v : data_->CmdLists[i]->VtxBuffer) {
      low = ImVec2(std::min(low.x, v.pos.x), std::min(low.y, v.pos.y));
      high = ImVec2(std::max(high.x, v.pos.x), std::max(high.y, v.pos.y));
    }
  }
  if (low.x > high.x) {
    return {};
  }
  const ImVec2 scale = data_->FramebufferScale;
  const auto left = static_cast<int>(std::floor((low.x - data_->DisplayPos.x) * scale.x)) - 1;
  const auto top = static_cast<int>(std::floor((low.y - data_->DisplayPos.y) * scale.y)) - 1;
  const auto right = static_cast<int>(std::ceil((high.x - data_->DisplayPos.x) * scale.x)) + 1;
  const auto bottom = static_cast<int>(std::ceil((high.y - data_->DisplayPos.y) * scale.y)) + 1;
  const int x0 = std::clamp(left, 0, width_);
  const int x1 = std::clamp(right, 0, width_);
  const int y0 = std::clamp(top, 0, height_);
  const int y1 = std::clamp(bottom, 0, height_);
  return Area{x0, height_ - y1, x1 - x0, y1 - y0};
}

bool SpinnerBackdrop::kept(int width, int height) const {
  return first_spinning_list_ >= 0 && width == width_ && height == height_;
}

void SpinnerBackdrop::draw_animation(std::chrono::duration<float> since_full, Part part) {
  copy_kept(part == Part::whole ? Area{0, 0, width_, height_} : changed_);
  const float radians = since_full.count() * gui::k_spinner_speed;
  for (Turning& t : turning_) {
    gui::turn_spinner(t.mark, t.drawn.data(), t.list->VtxBuffer.Data + t.mark.first_vertex, radians);
  }
  render_lists(first_spinning_list_, data_->CmdListsCount);
}

} // namespace cti::main
