/*
 * Wraps internal ImGui state and functions behind small named operations: treating the last item
 * as a button, reading cursor, clip, table and window facts, and steering keyboard navigation by
 * writing the context's navigation fields directly. Most of them read or write the global context,
 * so a current context is needed; those using the current window must run while a window is being
 * built. The static_assert stops the build on any other ImGui version.
 */
#include "gui/imgui_adapter_view.hpp"

#include <algorithm>
#include <climits>
#include <string>

#include <imgui_internal.h>

// The fields and functions below are ImGui 1.86's; another version may have renamed, moved or
// changed them. See the header for what to run once they are checked.
static_assert(IMGUI_VERSION_NUM == 18600, "imgui_adapter_view.cpp was written for ImGui 1.86: check it against this "
                                          "version, then run the tests its header names");

namespace cti::gui {

namespace {

ImGuiWindow* window_named(std::string_view name) { return ImGui::FindWindowByName(std::string(name).c_str()); }

} // namespace

// Registers the last item's rectangle under `id` and runs button behaviour on it, pressing on
// click rather than on release. When the item is clipped out, it returns false with `hovered` left
// false.
bool item_as_button(ImGuiID id, bool& hovered) {
  hovered = false;
  const ImRect bb(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (!ImGui::ItemAdd(bb, id)) {
    return false;
  }
  bool held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
  ImGui::RenderNavHighlight(bb, id);
  return pressed;
}

// A negative wrap position means wrapping is off; zero or more wraps.
bool text_wraps() { return ImGui::GetCurrentWindow()->DC.TextWrapPos >= 0.0f; }

// The baseline offset lines text up with framed items on the same line.
ImVec2 text_position() {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  return ImVec2(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
}

// ItemSize advances the layout cursor; ItemAdd then registers the rectangle with id 0, so it takes
// no interaction. Returns false when the rectangle is clipped out.
bool add_item(ImVec2 at, ImVec2 size) {
  ImGui::ItemSize(size, 0.0f);
  return ImGui::ItemAdd(ImRect(at, ImVec2(at.x + size.x, at.y + size.y)), 0);
}

void draw_text_cut(ImVec2 min, ImVec2 max, std::string_view text, ImVec2 text_size) {
  ImGui::RenderTextEllipsis(ImGui::GetCurrentWindow()->DrawList, min, max, max.x, max.x, text.data(),
                            text.data() + text.size(), &text_size);
}

std::pair<float, float> window_clip_y() {
  const ImRect& clip = ImGui::GetCurrentWindow()->ClipRect;
  return {clip.Min.y, clip.Max.y};
}

ImGuiID last_item_id() { return ImGui::GetItemID(); }

bool typing_into(ImGuiID id) { return ImGui::TempInputIsActive(id); }

void bring_window_to_front() { ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow()); }

void vertical_separator() { ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical); }

float table_header_height() { return ImGui::TableGetHeaderRowHeight(); }

// The requested width adds the outer padding on both sides, the spacing between each pair of
// columns, and each column's width plus its cell padding. For example, with padding 4, spacing 4 +
// 4 and two columns requesting 100, that is 8 + 8 + 2 × 108 = 232. The result is the larger of
// this and the auto-fit width.
std::optional<float> table_needed_width(const char* id) {
  const ImGuiTable* table = ImGui::TableFindByID(ImGui::GetID(id));
  if (table == nullptr) {
    return std::nullopt;
  }
  float requested = table->OuterPaddingX * 2.0f +
                    (table->CellSpacingX1 + table->CellSpacingX2) * static_cast<float>(table->ColumnsCount - 1);
  for (int i = 0; i < table->ColumnsCount; ++i) {
    requested += table->Columns[i].WidthRequest + table->CellPaddingX * 2.0f;
  }
  return std::max(table->ColumnsAutoFitWidth, requested);
}

// Returns an empty name when no window has navigation focus.
std::string focused_root_window() {
  const ImGuiContext& g = *GImGui;
  return g.NavWindow != nullptr ? g.NavWindow->RootWindow->Name : "";
}

std::string focused_nav_root() {
  const ImGuiContext& g = *GImGui;
  return g.NavWindow != nullptr ? g.NavWindow->RootWindowForNav->Name : "";
}

// Focus is shown when a window has navigation focus and either the highlight is enabled or a
// control is active.
bool focus_shown() {
  const ImGuiContext& g = *GImGui;
  return g.NavWindow != nullptr && !(g.NavDisableHighlight && g.ActiveId == 0);
}

bool control_active() { return GImGui->ActiveId != 0; }

void release_active_control() { ImGui::ClearActiveID(); }

bool switching_windows() { return GImGui->NavWindowingTarget != nullptr; }

// Submits a tabbing move in `direction` (positive means forward), cancelling any move already
// submitted this frame.
void request_tab_move(int direction, bool from_edge) {
  ImGuiContext& g = *GImGui;
  if (g.NavMoveSubmitted) {
    ImGui::NavMoveRequestCancel(); // ImGui's own Tab, which stops only at text fields
  }
  ImGui::NavMoveRequestSubmit(ImGuiDir_None, direction > 0 ? ImGuiDir_Down : ImGuiDir_Up,
                              ImGuiNavMoveFlags_Tabbing | ImGuiNavMoveFlags_FocusApi,
                              ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
  g.NavTabbingDir = direction;
  // Forward, the count ends at the first control, or at the one after the focused control, where
  // it starts again at one; back, every control before the focused one is kept, the last winning.
  g.NavTabbingCounter = direction > 0 && !from_edge ? INT_MAX : 1;
  // Cleared so that no candidate from an earlier request is taken as this one's result.
  g.NavTabbingResultFirst.Clear();
}

// True while a submitted move is still scoring items in a focused window.
bool tab_move_ran_out() {
  const ImGuiContext& g = *GImGui;
  return g.NavMoveSubmitted && g.NavMoveScoringItems && g.NavWindow != nullptr;
}

void cancel_move() { ImGui::NavMoveRequestCancel(); }

// Only a window that was active in the last frame can be focused. Zeroing NavId then leaves no
// control in it focused.
bool focus_window_alone(std::string_view name) {
  ImGuiWindow* window = window_named(name);
  if (window == nullptr || !window->WasActive) {
    return false;
  }
  ImGui::FocusWindow(window);
  GImGui->NavId = 0;
  return true;
}

// Acts only when no control is active and the focus highlight is shown. It sets the activate, down
// and pressed ids to the focused control, as a keyboard activation would.
void press_focused_control() {
  ImGuiContext& g = *GImGui;
  if (g.ActiveId == 0 && g.NavId != 0 && !g.NavDisableHighlight) {
    g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
  }
}

// Turning off mouse hover keeps the mouse from taking over the highlighted control until it moves.
void show_focus() {
  ImGuiContext& g = *GImGui;
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

std::optional<WindowFacts> window_facts(std::string_view name) {
  const ImGuiWindow* window = window_named(name);
  if (window == nullptr) {
    return std::nullopt;
  }
  return WindowFacts{window->Pos,           window->Size,          window->WindowPadding,
                     window->InnerRect.Min, window->InnerRect.Max, window->DC.CursorStartPos,
                     window->Active,        window->ScrollbarX,    window->ScrollMax.x};
}

void set_window_scroll_x(std::string_view name, float x) { ImGui::SetScrollX(window_named(name), x); }

// The id is hashed from `label` on that window's id stack, so it matches the id a widget of that
// label inside the window gets.
ImGuiID control_id(std::string_view window, std::string_view label) {
  return window_named(window)->GetID(label.data(), label.data() + label.size());
}

ImGuiID hovered_control() { return GImGui->HoveredId; }

ImGuiID active_control() { return GImGui->ActiveId; }

std::pair<std::string, ImGuiID> focused_control() { return {focused_root_window(), GImGui->NavId}; }

// Returns the first table, in the context's pool order, that has `columns` columns; none when no
// such table exists.
std::optional<TableFacts> table_with_columns(int columns) {
  ImGuiContext& g = *GImGui;
  for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
    const ImGuiTable* table = g.Tables.TryGetMapData(i);
    if (table == nullptr || table->ColumnsCount != columns) {
      continue;
    }
    TableFacts facts{table->OuterRect.Min, table->OuterRect.Max, {}, table->InnerWindow->InnerRect.Max.x};
    for (int c = 0; c < table->ColumnsCount; ++c) {
      const ImGuiTableColumn& column = table->Columns[c];
      facts.columns.push_back(TableFacts::Column{column.MinX, column.MaxX, column.WidthGiven});
    }
    return facts;
  }
  return std::nullopt;
}

// Copies the window's vertices from its draw list, or returns none for an unknown window.
std::vector<ImDrawVert> window_vertices(std::string_view name) {
  const ImGuiWindow* window = window_named(name);
  if (window == nullptr) {
    return {};
  }
  return {window->DrawList->VtxBuffer.begin(), window->DrawList->VtxBuffer.end()};
}

} // namespace cti::gui
