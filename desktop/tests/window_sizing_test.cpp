/*
 * Checks how the main window is sized and docked, using literal work areas and environment values
 * so that no display is needed. plan_main_window takes an optional work area and the demo
 * variables and returns flags, a size and the log lines. The table compares the rounded size
 * through those lines, while two separate tests read the unrounded numbers and the case without a
 * monitor. dock_position is checked separately.
 */
#include "desktop/config/window_sizing.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::desktop {
namespace {

const WorkArea kFullHd{0, 0, 1920, 1053, 1.0};
const std::string kDemoLine =
    "desktop_window: ORVANE_DEMO_UNDECORATED \u2014 no title bar; size matches phone-chrome screen (override with "
    "ORVANE_DEMO_WIDTH / ORVANE_DEMO_HEIGHT)";

TEST(WindowSizing, TheDemoSwitchReadsTheFourWordsOnly) {
  // Case and surrounding whitespace are ignored, but a space inside the word is not, so "t rue"
  // counts as off.
  for (const char* on : {"1", "on", "yes", "true", " TRUE ", "Yes\n", "\tOn"}) EXPECT_TRUE(demo_switch_on(on)) << on;
  for (const char* off : {"2", "y", "enabled", "", "0", "false", "t rue"}) EXPECT_FALSE(demo_switch_on(off)) << off;
  EXPECT_FALSE(demo_switch_on(std::nullopt));
}

TEST(WindowSizing, SizesFollowTheModeTheWorkAreaAndTheVariables) {
  struct Case {
    const char* name;
    std::optional<WorkArea> area;
    DemoEnvironment env;
    std::string size_line;  // empty: none
    bool demo;
  };
  const std::optional<std::string> on = "1";
  // Logical height is the work area divided by its scale: 1053 / 1.25 = 842.4, logged as 842. A
  // 500 high area still gives 600, the lower bound. Demo sizes keep the ratio 446 to 938, so a
  // height of 700 alone gives 700 * 446 / 938 = 332.8, logged as 333.
  const std::vector<Case> cases = {
      {"desktop, scale 1.25", WorkArea{0, 0, 1920, 1053, 1.25}, {}, "800x842", false},
      {"desktop, short work area", WorkArea{0, 0, 1920, 500, 1.0}, {}, "800x600", false},
      {"desktop ignores the demo sizes", kFullHd, {std::nullopt, "600", "700"}, "800x1053", false},
      {"demo default fits", kFullHd, {on, std::nullopt, std::nullopt}, "446x938", true},
      {"demo width only, scaled to fit", kFullHd, {on, "600", std::nullopt}, "501x1053", true},
      {"demo refused width still derives the height", kFullHd, {on, "300", std::nullopt}, "446x938", true},
      {"demo height only", kFullHd, {on, std::nullopt, "700"}, "333x700", true},
      {"demo both", kFullHd, {on, " 400 ", "900"}, "400x900", true},
      {"demo unreadable values", kFullHd, {on, "wide", "inf"}, "446x938", true},
      {"demo too tall for a small area",
       WorkArea{0, 0, 1000, 469, 1.0},
       {on, std::nullopt, std::nullopt},
       "223x469",
       true},
  };
  for (const Case& c : cases) {
    const WindowPlan plan = plan_main_window(c.area, c.env);
    EXPECT_EQ(plan.demo, c.demo) << c.name;
    // The whole list is compared, so an extra line or a changed order fails too: the demo notice
    // must come before the size.
    std::vector<std::string> want;
    if (c.demo) want.push_back(kDemoLine);
    want.push_back("desktop_window: inner_size " + c.size_line);
    EXPECT_EQ(plan.lines, want) << c.name;
  }
}

TEST(WindowSizing, TheWidthOnlyCaseKeepsTheExactScaledFigures) {
  const WindowPlan plan = plan_main_window(kFullHd, {std::string("1"), std::string("600"), std::nullopt});
  EXPECT_DOUBLE_EQ(plan.height, 1053.0);
  // Width 600 asks for a height of about 1261.9, so both sides shrink by 1053 / 1261.9 and the
  // width becomes about 500.7. The log rounds this to 501; the plan must not.
  EXPECT_NEAR(plan.width, 600 * (1053.0 / (600 * 938.0 / 446.0)), 1e-9);
}

TEST(WindowSizing, WithoutAMonitorTheEntrySizeStaysAndNothingIsSized) {
  const WindowPlan plan = plan_main_window(std::nullopt, {});
  EXPECT_FALSE(plan.sized);
  EXPECT_EQ(plan.width, 800);
  EXPECT_EQ(plan.height, 600);
  EXPECT_EQ(plan.lines, std::vector<std::string>{"desktop_window: no monitor detected at startup; using config "
                                                 "defaults (window may need manual repositioning)"});
}

TEST(WindowSizing, DockingPutsTheRightEdgeOnTheWorkAreasRightEdge) {
  // x is the area's left edge plus its width minus the window's: 0 + 1920 - 816 = 1104, and below
  // -1280 + 1280 - 800 = -800.
  EXPECT_EQ(dock_position(WorkArea{0, 0, 1920, 1053, 1.0}, 816).x, 1104);
  EXPECT_EQ(dock_position(WorkArea{0, 0, 1920, 1053, 1.0}, 816).y, 0);
  // A second monitor to the left, a top panel.
  const DockPosition p = dock_position(WorkArea{-1280, 32, 1280, 992, 1.0}, 800);
  EXPECT_EQ(p.x, -800);
  EXPECT_EQ(p.y, 32);
}

}  // namespace
}  // namespace orvane::desktop
