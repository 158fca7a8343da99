/*
 * Draws the update outcome windows each frame from the flags of UpdateState and turns the buttons
 * pressed into state changes. draw_update_windows opens each window whose flag is set and fills it
 * with the matching draw function. It calls End after every Begin, and it clears a flag only when
 * that window's own button is pressed. The "Update Available" answer goes to answer_update with
 * gui::open_url as the opener.
 */
#include "update/update_view.hpp"

#include <string>

#include <imgui.h>

#include "gui/links.hpp"
#include "gui/text_view.hpp"

namespace cti::update {

namespace {

// Extra room before the next widget, on top of the usual item spacing.
void add_space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

// Opens a window anchored at the screen's centre: it cannot be moved or resized and has no
// close button. Call ImGui::End() whatever it returns.
bool begin_centred_window(const char* title) {
  // The pivot of (0.5, 0.5) puts the window's centre on the viewport centre. ImGuiCond_Always
  // applies this every frame, so the window stays centred as its auto-sized contents change.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
  // A null p_open is what leaves the title bar without a close button.
  return ImGui::Begin(title, nullptr, flags);
}

} // namespace

UpdateAnswer draw_update_available_window(const UpdateState& update) {
  gui::text_label("Update available: " + std::string(k_own_version) + " → " + update.version.value_or(""));
  add_space(6.0f);
  ImGui::TextUnformatted("The update package will open in your browser.");
  ImGui::TextUnformatted("Please download it and run the installer manually.");
  add_space(6.0f);
  ImGui::TextUnformatted("Would you like to download it now?");
  add_space(10.0f);
  // "No" is tested last, so it would win if both buttons reported a press in the same frame.
  UpdateAnswer answer = UpdateAnswer::none;
  if (ImGui::Button("Yes")) {
    answer = UpdateAnswer::yes;
  }
  ImGui::SameLine();
  if (ImGui::Button("No")) {
    answer = UpdateAnswer::no;
  }
  return answer;
}

bool draw_up_to_date_window() {
  ImGui::TextUnformatted(("You are up to date (" + std::string(k_own_version) + ")").c_str());
  add_space(10.0f);
  return ImGui::Button("OK");
}

bool draw_update_failed_window(const UpdateState& update) {
  gui::text_label(update.message.value_or(""));
  add_space(10.0f);
  return ImGui::Button("OK");
}

void draw_update_windows(UpdateState& update) {
  if (update.show_available) {
    UpdateAnswer answer = UpdateAnswer::none;
    // When Begin returns false, answer stays none, so that frame changes nothing; End is still
    // required.
    if (begin_centred_window("Update Available")) {
      answer = draw_update_available_window(update);
    }
    ImGui::End();
    // This runs every frame, and with none it returns at once.
    answer_update(update, answer, [](std::string_view url) { return gui::open_url(url); });
  }
  if (update.show_up_to_date) {
    // The && skips drawing the button when Begin fails, so ok is false and the window stays open.
    const bool ok = begin_centred_window("No Updates") && draw_up_to_date_window();
    ImGui::End();
    if (ok) {
      update.show_up_to_date = false;
    }
  }
  if (update.show_failed) {
    const bool ok = begin_centred_window("Update Check Failed") && draw_update_failed_window(update);
    ImGui::End();
    if (ok) {
      update.show_failed = false;
    }
  }
}

} // namespace cti::update
