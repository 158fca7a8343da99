/*
 * Checks how apply_theme_visuals writes a theme into an ImGuiStyle. Legacy Dark sets only the
 * window background and border, and it leaves the other colours at ImGui's dark defaults even over
 * a style that another theme changed. High Contrast maps its slots onto text, frame, header,
 * button and border colours at full alpha. Item spacing is kept.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include "gui/theme_view.hpp"

namespace cti::gui {
namespace {

// Rounds each channel to 0..255 and packs red, green and blue into 24 bits; for example, 0.5 gives
// 127.5 + 0.5 = 128.
std::uint32_t rgb(const ImVec4& c) {
  const auto channel = [](float v) { return static_cast<std::uint32_t>(v * 255.0f + 0.5f); };
  return (channel(c.x) << 16) | (channel(c.y) << 8) | channel(c.z);
}

TEST(ThemeVisuals, LegacyDarkSetsOnlyWindowsAndBorders) {
  ImGuiStyle dark;
  ImGui::StyleColorsDark(&dark);
  ImGuiStyle style;
  style.ItemSpacing = ImVec2(6.0f, 8.0f);
  // High Contrast is applied first, so the checks below show that Legacy Dark restores the colours
  // it does not set.
  apply_theme_visuals(theme_by_name("High Contrast"), style);
  apply_theme_visuals(legacy_dark(), style);
  EXPECT_EQ(rgb(style.Colors[ImGuiCol_WindowBg]), 0x181818u);
  EXPECT_EQ(rgb(style.Colors[ImGuiCol_Border]), 0x3C3C3Cu);
  EXPECT_EQ(rgb(panel_fill(legacy_dark())), 0x181818u);
  for (const ImGuiCol kept :
       {ImGuiCol_Text, ImGuiCol_FrameBg, ImGuiCol_Header, ImGuiCol_ButtonHovered, ImGuiCol_Button, ImGuiCol_PopupBg}) {
    EXPECT_EQ(rgb(style.Colors[kept]), rgb(dark.Colors[kept])) << kept;
  }
  EXPECT_EQ(style.ItemSpacing.y, 8.0f);
}

TEST(ThemeVisuals, OtherThemesMapTheirSlots) {
  ImGuiStyle dark;
  ImGui::StyleColorsDark(&dark);
  ImGuiStyle style;
  apply_theme_visuals(theme_by_name("High Contrast"), style);
  const struct {
    ImGuiCol col;
    std::uint32_t colour;
  } cases[] = {
      {ImGuiCol_Text, 0xFFFFFF},           {ImGuiCol_WindowBg, 0x141414},       {ImGuiCol_FrameBg, 0x191919},
      {ImGuiCol_Header, 0xFF7800},         {ImGuiCol_TextSelectedBg, 0xFF7800}, {ImGuiCol_ButtonHovered, 0xFFA032},
      {ImGuiCol_FrameBgHovered, 0xFFA032}, {ImGuiCol_HeaderHovered, 0xFFA032},  {ImGuiCol_ButtonActive, 0xDC5A00},
      {ImGuiCol_FrameBgActive, 0xDC5A00},  {ImGuiCol_HeaderActive, 0xDC5A00},   {ImGuiCol_Border, 0x787878},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rgb(style.Colors[c.col]), c.colour) << c.col;
    EXPECT_EQ(style.Colors[c.col].w, 1.0f) << c.col;
  }
  // For High Contrast the panel fill differs from WindowBg, while for Legacy Dark the two are
  // equal.
  EXPECT_EQ(rgb(panel_fill(theme_by_name("High Contrast"))), 0x0A0A0Au);
  for (const ImGuiCol kept :
       {ImGuiCol_Button, ImGuiCol_PopupBg, ImGuiCol_TitleBg, ImGuiCol_CheckMark, ImGuiCol_PlotHistogram}) {
    EXPECT_EQ(rgb(style.Colors[kept]), rgb(dark.Colors[kept])) << kept;
  }
}

} // namespace
} // namespace cti::gui
