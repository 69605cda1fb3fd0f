// The web UI in the real desktop window under Xvfb, on a temporary data
// directory: a copy of the UI's page with a driver module adds a thing from
// the floating "+", renames one and drags one to the top, as a person would;
// what the page showed is checked against what the back end holds, and the
// window is kept as a screenshot. A second driver takes real clicks from the
// X server: a right-click on a row shows no menu of the web view, and the
// emoji icons of the item actions are drawn in colour. Through a desktop
// portal on the session bus, the shell's save dialog opens in the pictures
// folder, then where the last save went; without a portal the file dialogs
// say so.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "desktop_session.hpp"
#include "fake_portal.hpp"
#include "testing/temp_dir.hpp"
#include "x_input.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kScenario = 180s;  // a sanitizer build starts slowly; a limit, not a delay

TEST(UiEditWindow, AddsRenamesAndReordersThingsAsAPersonWould) {
  DesktopSession session;
  if (!session.ok()) GTEST_SKIP() << "Xvfb or dbus-daemon could not start";
  TempDir tmp;
  const fs::path page = page_with_driver(tmp.path() / "page", {.driver = "edit.js"});
  ASSERT_FALSE(page.empty()) << "the UI's page has no </body>";
  ChildProcess app({ORVANE_APP_PATH, "--data-dir", (tmp.path() / "data").string(), "--test-page-dir", page.string()},
                   session.env());
  auto line = app.wait_for_line("RESULT ", kScenario, true);
  EXPECT_TRUE(session.screenshot(fs::path(ORVANE_ARTIFACT_DIR) / "ui_edit_window.png"));
  ASSERT_TRUE(line) << app.out() << app.err();
  const json r = json::parse(line->substr(line->find("RESULT ") + 7), nullptr, false);
  ASSERT_TRUE(r.is_object()) << *line;
  ASSERT_FALSE(r.contains("error")) << r["error"] << "\n" << app.err();
  EXPECT_EQ(r["stored"], r["expected"]) << "the back end holds the dragged order";
  EXPECT_EQ(r["rows"], r["stored"]) << "the page shows what the back end holds";
  EXPECT_EQ(r["labels"], json::array({"Buy ten stamps", "Call plumber", "Post letter"}));
  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait_exit(30s));
}

TEST(UiEditWindow, OpensAPhotoInTheViewerInFullResolution) {
  DesktopSession session;
  if (!session.ok()) GTEST_SKIP() << "Xvfb or dbus-daemon could not start";
  TempDir tmp;
  const fs::path page = page_with_driver(tmp.path() / "page", {.driver = "photo.js"});
  ASSERT_FALSE(page.empty()) << "the UI's page has no </body>";
  ChildProcess app({ORVANE_APP_PATH, "--data-dir", (tmp.path() / "data").string(), "--test-page-dir", page.string()},
                   session.env());
  auto line = app.wait_for_line("RESULT ", kScenario, true);
  EXPECT_TRUE(session.screenshot(fs::path(ORVANE_ARTIFACT_DIR) / "ui_photo_window.png"));
  ASSERT_TRUE(line) << app.out() << app.err();
  const json r = json::parse(line->substr(line->find("RESULT ") + 7), nullptr, false);
  ASSERT_TRUE(r.is_object()) << *line;
  ASSERT_FALSE(r.contains("error")) << r["error"] << "\n" << app.err();
  EXPECT_EQ(r["width"], 640);
  EXPECT_EQ(r["height"], 480);
  EXPECT_EQ(r["label"], "dunes");
  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait_exit(30s));
}

// Pixels of a screen box that are clearly coloured (not grey, black or white):
// a colour emoji has many, a missing glyph's empty box has none.
int coloured_pixels(GdkPixbuf* shot, int x, int y, int w, int h) {
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  const int right = std::min(x + w, gdk_pixbuf_get_width(shot));
  const int bottom = std::min(y + h, gdk_pixbuf_get_height(shot));
  int count = 0;
  for (int py = std::max(0, y); py < bottom; ++py) {
    for (int px = std::max(0, x); px < right; ++px) {
      const guchar* p = pixels + py * stride + px * channels;
      const int hi = std::max({p[0], p[1], p[2]});
      const int lo = std::min({p[0], p[1], p[2]});
      if (hi - lo > 60) ++count;
    }
  }
  return count;
}

TEST(UiEditWindow, ARightClickOnARowShowsNoWebViewMenuAndTheIconsAreColourEmoji) {
  DesktopSession session;
  if (!session.ok()) GTEST_SKIP() << "Xvfb or dbus-daemon could not start";
  XInput input(session.display());
  ASSERT_TRUE(input.ok()) << "the X server offers no XTEST";
  TempDir tmp;
  const fs::path page = page_with_driver(tmp.path() / "page", {.driver = "right-click.js"});
  ASSERT_FALSE(page.empty()) << "the UI's page has no </body>";
  ChildProcess app({ORVANE_APP_PATH, "--data-dir", (tmp.path() / "data").string(), "--test-page-dir", page.string()},
                   session.env());
  auto ready = app.wait_for_line("READY ", kScenario, true);
  const fs::path png = fs::path(ORVANE_ARTIFACT_DIR) / "ui_right_click_window.png";
  if (!ready) EXPECT_TRUE(session.screenshot(png));  // what the page showed when it gave up
  ASSERT_TRUE(ready) << app.out() << app.err();
  const json at = json::parse(ready->substr(ready->find("READY ") + 6), nullptr, false);
  ASSERT_TRUE(at.is_object()) << *ready;
  const auto window = input.largest_toplevel();
  ASSERT_TRUE(window) << "no window on the display";
  const auto main = input.to_screen(*window, at["main"]["x"].get<int>(), at["main"]["y"].get<int>());
  const auto actions = input.to_screen(*window, at["actions"]["x"].get<int>(), at["actions"]["y"].get<int>());
  ASSERT_TRUE(main && actions);

  // A right-click on the row: the page hears it, and no menu window comes up.
  const std::vector<unsigned long> before = input.viewable_toplevels();
  input.click(main->first, main->second, 3);
  std::vector<unsigned long> appeared;
  for (int i = 0; i < 20 && appeared.empty(); ++i) {
    std::this_thread::sleep_for(100ms);  // a menu shows within a few frames; twenty looks are a limit
    for (unsigned long w : input.viewable_toplevels()) {
      if (std::find(before.begin(), before.end(), w) == before.end()) appeared.push_back(w);
    }
  }
  EXPECT_TRUE(appeared.empty()) << "a menu window appeared after the right-click";

  // A left click on the same row's actions zone opens its actions, and nothing else.
  input.click(actions->first, actions->second, 1);
  auto line = app.wait_for_line("RESULT ", kScenario, true);
  EXPECT_TRUE(session.screenshot(png));
  ASSERT_TRUE(line) << app.out() << app.err();
  const json r = json::parse(line->substr(line->find("RESULT ") + 7), nullptr, false);
  ASSERT_TRUE(r.is_object()) << *line;
  ASSERT_FALSE(r.contains("error")) << r["error"] << "\n" << app.err();
  EXPECT_EQ(r["contextMenuOnRow"], true) << "the right-click reached the row";
  EXPECT_EQ(r["itemActionsOpen"], true);
  EXPECT_EQ(r["addFormOpen"], false) << "a click after the right-click opened an add form";

  // The screenshot shows the icons as colour emoji, not as empty boxes.
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  ASSERT_NE(shot, nullptr);
  ASSERT_GE(r["emoji"].size(), 3u) << *line;
  for (const json& e : r["emoji"]) {
    const auto origin = input.to_screen(*window, e["x"].get<int>(), e["y"].get<int>());
    ASSERT_TRUE(origin);
    EXPECT_GE(coloured_pixels(shot, origin->first, origin->second, e["w"].get<int>(), e["h"].get<int>()), 10)
        << "the icon " << e["text"].get<std::string>() << " is not drawn in colour (see " << png << ")";
  }
  g_object_unref(shot);
  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait_exit(30s));
}

// What the page's dialogs.js reported.
json dialog_result(ChildProcess& app) {
  auto line = app.wait_for_line("RESULT ", kScenario, true);
  if (!line) return json();
  return json::parse(line->substr(line->find("RESULT ") + 7), nullptr, false);
}

TEST(UiEditWindow, TheSaveDialogOpensInThePicturesFolderAndThenWhereTheLastSaveWent) {
  DesktopSession session;
  if (!session.ok()) GTEST_SKIP() << "Xvfb or dbus-daemon could not start";
  auto env = session.env();
  FakeFileChooserPortal portal(env["DBUS_SESSION_BUS_ADDRESS"]);
  ASSERT_TRUE(portal.ok()) << "the portal's name could not be had on the session bus";
  TempDir tmp;
  // The person's pictures folder, as the desktop's user folders name it.
  const fs::path pictures = tmp.path() / "Pictures";
  const fs::path elsewhere = tmp.path() / "Elsewhere";
  fs::create_directories(pictures);
  fs::create_directories(elsewhere);
  fs::create_directories(tmp.path() / "config");
  std::ofstream(tmp.path() / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << pictures.string() << "\"\n";
  env["XDG_CONFIG_HOME"] = (tmp.path() / "config").string();
  // The person saves the second file in another folder.
  portal.answer(2, (elsewhere / "dunes.jpg").string());
  const fs::path page = page_with_driver(tmp.path() / "page",
                                         {.driver = "dialogs.js", .driver_setup = "window.__ORVANE_DIALOGS__ = {};\n"});
  ASSERT_FALSE(page.empty()) << "the UI's page has no </body>";
  ChildProcess app({ORVANE_APP_PATH, "--data-dir", (tmp.path() / "data").string(), "--test-page-dir", page.string()},
                   env);
  const json r = dialog_result(app);
  ASSERT_TRUE(r.is_object()) << app.out() << app.err();
  ASSERT_FALSE(r.contains("error")) << r["error"] << "\n" << app.err();
  EXPECT_EQ(r["first"], json({{"value", (pictures / "beach.jpg").string()}}));
  EXPECT_EQ(r["second"], json({{"value", (elsewhere / "dunes.jpg").string()}}));
  EXPECT_EQ(r["third"], json({{"value", (elsewhere / "cliffs.jpg").string()}}));
  // Where each dialog opened: a bare name in the pictures folder, then in the folder of the last save.
  const auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 3u);
  const std::vector<std::pair<fs::path, std::string>> opened = {
      {pictures, "beach.jpg"}, {pictures, "dunes.jpg"}, {elsewhere, "cliffs.jpg"}};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].method, "SaveFile") << i;
    EXPECT_EQ(calls[i].current_folder, opened[i].first.string()) << "save " << i + 1;
    EXPECT_EQ(calls[i].current_name, opened[i].second) << "save " << i + 1;
  }
  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait_exit(30s));
}

TEST(UiEditWindow, WithoutAFileChooserPortalTheFileDialogsSaySo) {
  DesktopSession session;
  if (!session.ok()) GTEST_SKIP() << "Xvfb or dbus-daemon could not start";
  TempDir tmp;
  // The application's file dialogs go through the desktop portal, which this session bus does not offer.
  const fs::path page =
      page_with_driver(tmp.path() / "page",
                       {.driver = "dialogs.js", .driver_setup = "window.__ORVANE_DIALOGS__ = {\"portal\": false};\n"});
  ASSERT_FALSE(page.empty()) << "the UI's page has no </body>";
  ChildProcess app({ORVANE_APP_PATH, "--data-dir", (tmp.path() / "data").string(), "--test-page-dir", page.string()},
                   session.env());
  const json r = dialog_result(app);
  ASSERT_TRUE(r.is_object()) << app.out() << app.err();
  ASSERT_FALSE(r.contains("error")) << r["error"] << "\n" << app.err();
  const json refused = {{"error", "no file chooser portal on this desktop"}};
  EXPECT_EQ(r["open"], refused);
  EXPECT_EQ(r["save"], refused);
  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait_exit(30s));
}

}  // namespace
}  // namespace orvane::testing
