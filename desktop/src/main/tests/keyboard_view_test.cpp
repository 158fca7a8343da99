/*
 * Drives whole frames through the KeyboardFrames fixture, with its two seeded items, to check
 * keyboard navigation of the main window. One test walks the Tab order across the top bar and
 * central panel and back with Shift+Tab. Another checks that Enter activates the focused control
 * and that Escape closes only the focused window. A third checks that Ctrl+F moves focus to the
 * search field from another tab.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "gui/imgui_adapter_view.hpp"
#include "gui/text_view.hpp"
#include "main/frame_view.hpp"
#include "main/tests/keyboard_frames.hpp"

namespace cti::main {

namespace {

using gui::label;

TEST_F(KeyboardFrames, TabVisitsEveryControlInOrderAndComesRound) {
  // Lets the layout settle so that every control exists before the first Tab.
  frames(3);
  std::vector<std::pair<std::string, ImGuiID>> visited;
  // Sixty presses bound the walk in case focus never comes back. The loop stops as soon as focus
  // returns to the first control visited, so `visited` holds one full round.
  for (int i = 0; i < 60; ++i) {
    press(GLFW_KEY_TAB);
    if (!visited.empty() && focused() == visited.front()) {
      break;
    }
    visited.push_back(focused());
  }
  const std::vector<std::string> top_bar{"Items",
                                         "IOCs",
                                         "Actors",
                                         label("↻ Refresh"),
                                         label("↓ Ingest (yesterday)"),
                                         "Enrich IOCs",
                                         label("⇩ Export STIX"),
                                         label("🧬 Export Rules"),
                                         label("📊 Show Stats"),
                                         label("📅 Weekly Report"),
                                         "⚙",
                                         "?"};
  // Makes sure the round is long enough that the indexed checks below stay in range.
  ASSERT_GT(visited.size(), top_bar.size() + 3);
  for (std::size_t i = 0; i < top_bar.size(); ++i) {
    EXPECT_EQ(visited[i], std::pair(std::string(k_top_panel_window), id_in(k_top_panel_window, top_bar[i]))) << i;
  }
  // Then the central panel: the limits 50, 100 and 250, the search field and its button, and the
  // rows' controls: a title link and four buttons each.
  const std::vector<std::string> central{"50", "100", "250", "##search", "Search"};
  for (std::size_t i = 0; i < central.size(); ++i) {
    EXPECT_EQ(visited[top_bar.size() + i],
              std::pair(std::string(k_central_panel_window), id_in(k_central_panel_window, central[i])))
        << central[i];
  }
  // For example, 12 top-bar controls, 5 central controls and 2 rows of 5 give 27 stops in one
  // round.
  EXPECT_EQ(visited.size(), top_bar.size() + central.size() + 2 * 5);
  // The loop broke on the press that came back to the first control, so focus is still there.
  EXPECT_EQ(focused(), visited.front()) << "round to the first control";
  // Focusing a control presses nothing.
  EXPECT_FALSE(app().ingest.ingest.running() || app().ingest.enrich.running() || app().stats.job.running() ||
               app().weekly.job.running() || app().show_about || app().summary.show_window || app().techniques.open ||
               app().flow.open);

  // Shift+Tab goes back: from the first control to the central panel's last, and back again.
  press(GLFW_KEY_TAB, true);
  // Shift+Tab from the first control wraps to the last stop of the round.
  EXPECT_EQ(focused(), visited.back());
  press(GLFW_KEY_TAB, true);
  EXPECT_EQ(focused(), visited[visited.size() - 2]);
  // Two forward presses from the second-to-last stop reach the last stop and then wrap to the
  // first.
  press(GLFW_KEY_TAB);
  press(GLFW_KEY_TAB);
  EXPECT_EQ(focused(), visited.front());
}

TEST_F(KeyboardFrames, EnterPressesTheFocusedControlAndEscapeClosesTheFocusedWindow) {
  frames(3);
  // "?" is the top bar's last control: back from the central panel's first.
  for (int i = 0; i < 13; ++i) {
    // Thirteen presses pass the 12 top-bar controls and land on the central panel's first control,
    // "50".
    press(GLFW_KEY_TAB);
  }
  press(GLFW_KEY_TAB, true);
  ASSERT_EQ(focused().second, id_in(k_top_panel_window, "?"));
  press(GLFW_KEY_ENTER);
  EXPECT_TRUE(app().show_about);
  EXPECT_EQ(focused().first, "About");
  press(GLFW_KEY_ESCAPE);
  EXPECT_FALSE(app().show_about);

  // Escape closes only the focused window: nothing while a panel has the focus.
  app().flow.item = 7;
  // Opens the Attack Flow window over the central panel, with item 7 taken from the seed.
  app().flow.open = true;
  frames(3);
  // Gives focus to the panel while the flow window is still open, so the Escape below lands on the
  // panel.
  ASSERT_TRUE(gui::focus_window_alone(k_central_panel_window));
  frames();
  press(GLFW_KEY_ESCAPE);
  EXPECT_TRUE(app().flow.open);
  ASSERT_TRUE(gui::focus_window_alone("Attack Flow"));
  frames();
  press(GLFW_KEY_ESCAPE);
  EXPECT_FALSE(app().flow.open);
}

TEST_F(KeyboardFrames, CtrlFTakesTheKeyboardToTheSearchFieldFromAnyTab) {
  frames(3);
  // Starts on the IOCs tab so the test can show that Ctrl+F switches back to Items.
  app().shell.tab = gui::ViewTab::iocs;
  frames();
  press(GLFW_KEY_F, false, true);
  EXPECT_EQ(app().shell.tab, gui::ViewTab::items);
  EXPECT_EQ(gui::active_control(), id_in(k_central_panel_window, "##search"));
  type("First");
  EXPECT_EQ(app().search.text, "First");
  press(GLFW_KEY_ENTER);
  // Either outcome counts: the search may still be running, or it may already have finished and
  // become active.
  EXPECT_TRUE(app().search.job.running() || app().search.active);
}

} // namespace
} // namespace cti::main
