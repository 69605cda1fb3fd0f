#include "desktop/config/window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.hpp"

namespace orvane::desktop {
namespace {

const WorkArea kWideScreen{0, 0, 1920, 1053, 1.0};

TEST(WindowState, ASavedStateIsReadBackAndAnUnreadableOneIsNone) {
  orvane::testing::TempDir tmp;
  const auto file = tmp.path() / std::string(kWindowStateFileName);
  EXPECT_EQ(load_window_state(file), std::nullopt) << "no file";
  const WindowState state{120, -40, 900, 700, true};
  ASSERT_TRUE(save_window_state(file, state));
  EXPECT_EQ(load_window_state(file), state);
  ASSERT_TRUE(save_window_state(file, WindowState{1, 2, 300, 400, false}));
  EXPECT_EQ(load_window_state(file), (WindowState{1, 2, 300, 400, false}));
  for (const char* text :
       {"", "{", "[]", R"({"x":1,"y":2,"width":3})", R"({"x":"1","y":2,"width":3,"height":4,"maximized":false})"}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(load_window_state(file), std::nullopt) << text;
  }
}

TEST(WindowState, AStateIsUsedWhereItStillFitsTheWorkArea) {
  // Inside: as saved.
  EXPECT_EQ(fit_window_state({100, 50, 800, 900, false}, kWideScreen), (WindowState{100, 50, 800, 900, false}));
  // Reaching past the right and bottom edges: shrunk to the work area.
  EXPECT_EQ(fit_window_state({1500, 800, 800, 900, false}, kWideScreen), (WindowState{1500, 800, 420, 253, false}));
  // A monitor unplugged or a smaller resolution: the corner lies off the work area.
  EXPECT_EQ(fit_window_state({2500, 10, 800, 900, false}, kWideScreen), std::nullopt);
  EXPECT_EQ(fit_window_state({-10, 10, 800, 900, false}, kWideScreen), std::nullopt);
  // Too small to use, as saved or once shrunk.
  EXPECT_EQ(fit_window_state({10, 10, 150, 900, false}, kWideScreen), std::nullopt);
  EXPECT_EQ(fit_window_state({1800, 10, 800, 900, false}, kWideScreen), std::nullopt);
  // The state is in logical pixels; a work area of scale 2 is half as wide in them.
  EXPECT_EQ(fit_window_state({1000, 0, 800, 500, false}, WorkArea{0, 0, 3840, 2106, 2.0}),
            (WindowState{1000, 0, 800, 500, false}));
  EXPECT_EQ(fit_window_state({2000, 0, 800, 500, false}, WorkArea{0, 0, 3840, 2106, 2.0}), std::nullopt);
  // A second monitor to the left of the first.
  EXPECT_EQ(fit_window_state({-1200, 40, 800, 600, true}, WorkArea{-1280, 32, 1280, 992, 1.0}),
            (WindowState{-1200, 40, 800, 600, true}));
}

}  // namespace
}  // namespace orvane::desktop
