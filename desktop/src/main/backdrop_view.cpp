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
  // The window's first frame goes on screen before the renderer is made ready to keep a picture
  // (prepare): one that shows a spinner is kept from the next full frame on.
  const std::size_t kept_marks = texture_ != 0 ? spinners.size() : 0;
  for (std::size_t i = 0; i < kept_marks; ++i) {
    const gui::SpinnerMark& mark = spinners[i];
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
  find_spin_area();
  clipped_ = false;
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

void SpinnerBackdrop::find_spin_area() {
  // A spinner turns about its centre inside the circle through its farthest vertex.
  ImVec4 area(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (const Turning& t : turning_) {
    float radius = 0.0f;
    for (const ImDrawVert& v : t.drawn) {
      radius = std::max(radius, std::hypot(v.pos.x - t.mark.centre.x, v.pos.y - t.mark.centre.y));
    }
    area = ImVec4(std::min(area.x, t.mark.centre.x - radius), std::min(area.y, t.mark.centre.y - radius),
                  std::max(area.z, t.mark.centre.x + radius), std::max(area.w, t.mark.centre.y + radius));
  }
  area = ImVec4(area.x - 1.0f, area.y - 1.0f, area.z + 1.0f, area.w + 1.0f);
  spin_area_ = area;
  const ImVec2 scale = data_->FramebufferScale;
  const ImVec2 origin = data_->DisplayPos;
  const int x0 = std::clamp(static_cast<int>(std::floor((area.x - origin.x) * scale.x)), 0, width_);
  const int y0 = std::clamp(static_cast<int>(std::floor((area.y - origin.y) * scale.y)), 0, height_);
  const int x1 = std::clamp(static_cast<int>(std::ceil((area.z - origin.x) * scale.x)), 0, width_);
  const int y1 = std::clamp(static_cast<int>(std::ceil((area.w - origin.y) * scale.y)), 0, height_);
  changed_ = Area{x0, height_ - y1, x1 - x0, y1 - y0};
}

void SpinnerBackdrop::clip_to_spin_area() {
  for (int i = first_spinning_list_; i < data_->CmdListsCount; ++i) {
    for (ImDrawCmd& cmd : data_->CmdLists[i]->CmdBuffer) {
      cmd.ClipRect = ImVec4(std::max(cmd.ClipRect.x, spin_area_.x), std::max(cmd.ClipRect.y, spin_area_.y),
                            std::min(cmd.ClipRect.z, spin_area_.z), std::min(cmd.ClipRect.w, spin_area_.w));
    }
  }
  clipped_ = true;
}

bool SpinnerBackdrop::kept(int width, int height) const {
  return first_spinning_list_ >= 0 && width == width_ && height == height_;
}

void SpinnerBackdrop::draw_animation(std::chrono::duration<float> since_full, Part part) {
  if (part == Part::whole) {
    copy_kept(Area{0, 0, width_, height_});
  } else {
    // Only the spinners' squares change: the windows over the kept picture are drawn there alone.
    copy_kept(changed_);
    if (!clipped_) {
      clip_to_spin_area();
    }
  }
  const float radians = since_full.count() * gui::k_spinner_speed;
  for (Turning& t : turning_) {
    gui::turn_spinner(t.mark, t.drawn.data(), t.list->VtxBuffer.Data + t.mark.first_vertex, radians);
  }
  render_lists(first_spinning_list_, data_->CmdListsCount);
}

} // namespace cti::main
