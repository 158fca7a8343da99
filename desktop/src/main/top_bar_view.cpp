/*
 * Measures and draws the top bar's three pieces: the title with its tabs and Refresh, the ingest
 * job buttons, and the report buttons. top_bar_layout measures each piece with the fonts, labels
 * and paddings its drawing uses, then passes the widths to top_bar_rows. draw_top_bar draws the
 * pieces on those rows, and the menu controls close the first row. piece_width must change along
 * with the draw functions, or pieces wrap too early or run under the menu controls.
 */
#include "main/top_bar_view.hpp"

#include <array>
#include <span>
#include <string>
#include <utility>

#include <imgui.h>

#include "gui/fonts_view.hpp"
#include "gui/imgui_adapter_view.hpp"
#include "gui/text_view.hpp"
#include "ingest/ingest_view.hpp"
#include "ingest/stats_model.hpp"
#include "main/menu_view.hpp"
#include "main/ti_app.hpp"
#include "main/top_bar_model.hpp"
#include "panel/panel_model.hpp"
#include "rules/rule_export_view.hpp"
#include "weekly_report/weekly_report_model.hpp"

namespace cti::main {

namespace {

constexpr const char* k_title = "Corvane Cyber Threat Intelligence (UTC)";
constexpr const char* k_refresh = "↻ Refresh";
constexpr std::array<const char*, 3> k_report_buttons{"🧬 Export Rules", "📊 Show Stats", "📅 Weekly Report"};

constexpr std::array<std::pair<const char*, gui::ViewTab>, 3> k_tabs{{
    {"Items", gui::ViewTab::items},
    {"IOCs", gui::ViewTab::iocs},
    {"Actors", gui::ViewTab::actors},
}};

// The pieces of the bar that stay together on one row, left to right.
enum class Piece { title_and_tabs, jobs, reports };
constexpr std::array<Piece, 3> k_pieces{Piece::title_and_tabs, Piece::jobs, Piece::reports};

float spacing() { return ImGui::GetStyle().ItemSpacing.x; }

// Measures the text gui::label makes of the string, which is the same text the buttons are given,
// so widths match what is drawn.
float text_width(const char* text) {
  const std::string shown = gui::label(text);
  return ImGui::CalcTextSize(shown.c_str()).x;
}

// Each button is its text plus frame padding on both sides, and n buttons have n - 1 gaps: three
// 60-point buttons with padding 4 and spacing 8 take 3 × 68 + 2 × 8 = 220 points.
float buttons_width(std::span<const char* const> texts) {
  float total = 0;
  for (const char* text : texts) {
    total += text_width(text) + ImGui::GetStyle().FramePadding.x * 2.0f;
  }
  return total + spacing() * static_cast<float>(texts.size() - 1);
}

float piece_width(Piece piece) {
  switch (piece) {
  case Piece::title_and_tabs: {
    // The title is drawn in the heading font, so it is measured in that font too.
    const bool pushed = gui::push_font(gui::fonts().heading);
    float width = text_width(k_title);
    gui::pop_font(pushed);
    // Two separators, each a point wide with spacing on both sides, the tabs and "↻ Refresh".
    width += 2.0f * (1.0f + spacing() * 2.0f);
    // Each tab adds its text and the spacing of the SameLine before it.
    for (const auto& [name, tab] : k_tabs) {
      width += text_width(name) + spacing();
    }
    return width + buttons_width(std::array{k_refresh});
  }
  case Piece::jobs:
    return buttons_width(ingest::k_job_buttons);
  case Piece::reports:
    return buttons_width(k_report_buttons);
  }
  return 0;
}

void draw_title() {
  const bool pushed = gui::push_font(gui::fonts().heading);
  gui::text_label(k_title);
  gui::pop_font(pushed);
}

void vertical_separator() {
  ImGui::SameLine();
  gui::vertical_separator();
}

// The tab labels; the central panel shows a newly chosen tab from the next frame on.
void draw_tabs(TiApp& app) {
  for (const auto& [name, tab] : k_tabs) {
    ImGui::SameLine();
    // Sizing the selectable to its text keeps each tab as wide as its label rather than the rest
    // of the row.
    if (ImGui::Selectable(name, app.shell.tab == tab, 0, ImGui::CalcTextSize(name))) {
      app.shell.tab = tab;
    }
  }
}

void draw_title_and_tabs(TiApp& app) {
  ImGui::AlignTextToFramePadding();
  draw_title();
  vertical_separator();
  draw_tabs(app);
  vertical_separator();
  ImGui::SameLine();
  if (ImGui::Button(gui::label(k_refresh).c_str())) {
    panel::refresh_current_tab(app.central_panel());
  }
}

// "🧬 Export Rules" with its menu, "📊 Show Stats" and "📅 Weekly Report".
void draw_report_buttons(TiApp& app) {
  constexpr const char* k_rules_popup = "export_rules_menu";
  if (ImGui::Button(gui::label(k_report_buttons[0]).c_str())) {
    ImGui::OpenPopup(k_rules_popup);
  }
  // Places the popup under the Export Rules button's lower-left corner, read from the last item
  // drawn, each time the popup appears.
  ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y), ImGuiCond_Appearing);
  if (ImGui::BeginPopup(k_rules_popup)) {
    rules::draw_export_rules_menu(app.rule_export, app.shell);
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(gui::label(k_report_buttons[1]).c_str())) {
    app.stats.show_window = true;
    ingest::request_stats(app.stats);
  }
  ImGui::SameLine();
  if (ImGui::Button(gui::label(k_report_buttons[2]).c_str())) {
    app.weekly.open = true;
    weekly_report::regenerate_weekly_report(app.weekly, app.shell);
  }
}

void draw_piece(Piece piece, TiApp& app, gui::Frame& frame) {
  switch (piece) {
  case Piece::title_and_tabs:
    draw_title_and_tabs(app);
    return;
  case Piece::jobs:
    ingest::draw_job_buttons(app.ingest, app.lists, app.shell, frame);
    return;
  case Piece::reports:
    draw_report_buttons(app);
    return;
  }
}

} // namespace

std::vector<std::size_t> top_bar_layout(float width) {
  std::array<float, k_pieces.size()> widths{};
  for (std::size_t i = 0; i < k_pieces.size(); ++i) {
    widths[i] = piece_width(k_pieces[i]);
  }
  // The first row gives up the menu controls and one spacing before them: a window 800 wide with a
  // 150-point menu and spacing 8 leaves 642 for the pieces, and each later row has all 800.
  return top_bar_rows(widths, spacing(), width - menu_bar_width() - spacing(), width);
}

void draw_top_bar(TiApp& app, gui::Frame& frame, const std::vector<std::size_t>& rows) {
  std::size_t row = 0;
  for (std::size_t i = 0; i < k_pieces.size(); ++i) {
    // rows must hold one entry per piece. A later piece on the current row follows on the same
    // line, and a piece with a new row number starts a line below.
    if (rows[i] == row && i > 0) {
      ImGui::SameLine();
    } else if (rows[i] != row) {
      // The menu controls close the first row; a new row starts below.
      if (row == 0) {
        draw_menu_bar(app);
      }
      row = rows[i];
    }
    draw_piece(k_pieces[i], app, frame);
  }
  // When every piece shared row 0, the loop never drew the menu controls, so they close that row
  // here.
  if (row == 0) {
    draw_menu_bar(app);
  }
}

} // namespace cti::main
