/*
 * Builds each ImGui frame of the main window. update_frame reads keyboard state, starts the
 * first-screen read once, applies the theme and polls every job before anything is drawn. It then
 * shows either the start-up failure alone, or the top bar and central panel followed by busy
 * overlays, the floating windows and the toast. The panels are fixed windows sized from the
 * viewport so that together they fill it. Overlays and the toast bring themselves to the front as
 * they are drawn, so the call order in update_frame decides what covers what.
 */
#include "main/frame_view.hpp"

#include <cfloat>
#include <cmath>
#include <sstream>
#include <string>

#include <imgui.h>

#include "attack_flow_ui/attack_flow_view.hpp"
#include "gui/fonts_view.hpp"
#include "gui/imgui_adapter_view.hpp"
#include "gui/spinner_view.hpp"
#include "gui/text_style_view.hpp"
#include "gui/text_view.hpp"
#include "gui/theme_view.hpp"
#include "ingest/stats_view.hpp"
#include "main/first_screen.hpp"
#include "main/keyboard_view.hpp"
#include "main/menu_view.hpp"
#include "main/ti_app.hpp"
#include "main/top_bar_view.hpp"
#include "mitretech/techniques_view.hpp"
#include "panel/central_panel_view.hpp"
#include "summary/summary_view.hpp"
#include "update/update_view.hpp"
#include "weekly_report/weekly_report_view.hpp"

namespace cti::main {

namespace {

// Panels stay where draw_panels puts them, keep no saved layout and do not rise above the floating
// windows when clicked.
constexpr ImGuiWindowFlags k_panel_flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                           ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
const ImVec2 k_top_panel_padding{8.0f, 4.0f};
// Lower bound for the top panel, used when the frame height and heading are very small.
constexpr float k_top_panel_min_height = 20.0f;

// Channels are 0–255, so rgba(0, 0, 0, 160) is black at about 0.63 opacity.
ImVec4 rgba(int r, int g, int b, int a = 255) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }

// Opens a panel window over `pos` and `size`, filled with the theme's panel colour, square and
// without a border, so the panels together cover the whole window.
bool begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImVec2 padding, const gui::ThemePalette& palette,
                 ImGuiWindowFlags extra) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, gui::panel_fill(palette));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  // The pushed style is read when the window begins, so it can be popped right away. The caller
  // must still call ImGui::End whatever Begin returns, as ImGui requires.
  const bool open = ImGui::Begin(id, nullptr, k_panel_flags | extra);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  return open;
}

// The top panel's height for `rows` rows of the bar: the first holds the heading, the others
// buttons only.
float top_panel_height(std::size_t rows) {
  // The first row must fit either a button or the heading font, whichever is taller.
  const float first = std::max(ImGui::GetFrameHeight(), gui::fonts().heading ? gui::fonts().heading->FontSize : 0.0f);
  const float more = static_cast<float>(rows - 1) * (ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeight());
  // With frame height 19, heading size 20 and item spacing 8: one row gives 20 + 0 + 8 = 28, and
  // two rows give 28 + 8 + 19 = 55.
  return std::max(k_top_panel_min_height, first + more + k_top_panel_padding.y * 2.0f);
}

void draw_panels(TiApp& app, gui::Frame& frame) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The layout's last entry plus one is passed as the row count, and the width excludes the
  // horizontal padding on both sides.
  const auto rows = top_bar_layout(viewport->Size.x - k_top_panel_padding.x * 2.0f);
  const float top_height = top_panel_height(rows.back() + 1);
  if (begin_panel(k_top_panel_window, viewport->Pos, ImVec2(viewport->Size.x, top_height), k_top_panel_padding,
                  app.shell.palette, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    draw_top_bar(app, frame, rows);
  }
  ImGui::End();
  const ImVec2 central_pos(viewport->Pos.x, viewport->Pos.y + top_height);
  // Clamped at zero so a window shorter than the top panel does not give a negative height.
  const ImVec2 central_size(viewport->Size.x, std::max(0.0f, viewport->Size.y - top_height));
  if (begin_panel(k_central_panel_window, central_pos, central_size, ImGui::GetStyle().WindowPadding, app.shell.palette,
                  ImGuiWindowFlags_HorizontalScrollbar)) {
    panel::draw_central_panel(app.central_panel());
  }
  ImGui::End();
}

// The whole window once start-up has failed: the report that goes to standard error when the
// program ends, its first line naming the database, in the theme's error colour.
void draw_start_failure(const TiApp& app, const Error& failure) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  if (begin_panel(k_central_panel_window, viewport->Pos, viewport->Size, ImGui::GetStyle().WindowPadding,
                  app.shell.palette, 0)) {
    std::ostringstream report;
    // The same report text that print_error_report produces is shown wrapped in the error colour.
    print_error_report(report, failure);
    gui::wrapped_label(report.str(), gui::to_imvec4(app.shell.palette.slot(gui::k_slot_error)));
  }
  ImGui::End();
}

// Moves the cursor so that an item `width` wide sits centred in the window's content.
void centre_next(float width) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // When the item is as wide as the space or wider, the cursor stays at the left. With 200
  // available and width 28, it moves right by 86.
  if (avail > width) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5f);
  }
}

void draw_toast(TiApp& app, gui::Frame& frame) {
  // age_toast gives no alpha once there is no toast or it has faded out, and then nothing is
  // drawn.
  const auto alpha = gui::age_toast(app.shell, frame);
  if (!alpha) {
    return;
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Pivot 0.5, 0.5 puts the toast's centre, not its corner, at the viewport's centre.
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, rgba(20, 20, 20, *alpha));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0f, 10.0f));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("export_toast_center", nullptr, flags)) {
    // Drawn after the busy overlays, so it stays in front of them.
    gui::bring_window_to_front();
    draw_toasts(app.shell.toast->text);
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  // The fade runs without input.
  frame.request_repaint();
}

} // namespace

void draw_toasts(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, rgba(255, 255, 255));
  gui::text_label(text);
  ImGui::PopStyleColor();
}

void draw_busy_overlay(std::string_view word) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const std::string name(word);
  const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;

  // The dimming layer: paint only, clicks pass through.
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, rgba(0, 0, 0, 160));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // The word is part of both window names, so the Ingesting and Enriching overlays are separate
  // windows and can both show at once.
  ImGui::Begin(("##busy_dim_" + name).c_str(), nullptr, fixed | ImGuiWindowFlags_NoInputs);
  gui::bring_window_to_front();
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();

  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // The card is at least 240 × 120 and otherwise grows to fit the spinner and the word.
  ImGui::SetNextWindowSizeConstraints(ImVec2(240.0f, 120.0f), ImVec2(FLT_MAX, FLT_MAX));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, rgba(24, 24, 24));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20.0f, 16.0f));
  ImGui::Begin(("##busy_card_" + name).c_str(), nullptr, fixed | ImGuiWindowFlags_AlwaysAutoResize);
  gui::bring_window_to_front();
  constexpr float k_spinner = 28.0f;
  centre_next(k_spinner);
  gui::draw_spinner(k_spinner);
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  // Centring measures the same text that text_label then draws.
  centre_next(ImGui::CalcTextSize(name.c_str()).x);
  gui::text_label(word);
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

void run_first_frame(TiApp& app, gui::Frame& frame) {
  // Runs on the first frame only; the flag is set before the read starts, so a later frame never
  // starts it again.
  if (app.first_frame_done) {
    return;
  }
  app.first_frame_done = true;
  // A start-up that failed before the window reads nothing more: the window shows why.
  if (!app.start_failure) {
    start_first_screen(app);
  }
  // A second frame is asked for right away rather than waiting for input.
  frame.request_repaint();
}

// Order matters: jobs are polled before drawing so this frame shows their outcomes. The busy
// overlays come after the panels, and the toast after the overlays, each brought to the front as
// it is drawn.
void update_frame(TiApp& app, gui::Frame& frame) {
  begin_keyboard_frame(app, frame);
  run_first_frame(app, frame);
  gui::apply_theme_visuals(app.shell.palette, ImGui::GetStyle());
  // Every outcome that has come is taken before anything is drawn, so this frame shows it.
  if (gui::poll_jobs(app.shell.jobs)) {
    frame.request_repaint();
  }
  // A failure replaces all other drawing, but the keyboard frame is still ended on this path.
  if (app.start_failure) {
    draw_start_failure(app, *app.start_failure);
    end_keyboard_frame(app, frame);
    return;
  }
  draw_panels(app, frame);
  if (app.ingest.ingest.running()) {
    draw_busy_overlay("Ingesting…");
  }
  if (app.ingest.enrich.running()) {
    draw_busy_overlay("Enriching…");
  }
  weekly_report::draw_weekly_report_window(app.weekly, app.shell, frame);
  ingest::draw_stats_report_window(app.stats, gui::fonts().monospace);
  draw_about_window(app);
  draw_toast(app, frame);
  summary::draw_summary_window(app.summary, app.shell.palette);
  update::draw_update_windows(app.update);
  attack_flow_ui::show_attack_flow_window(app.flow);
  mitretech::show_techniques_window(app.techniques);
  end_keyboard_frame(app, frame);
}

} // namespace cti::main
