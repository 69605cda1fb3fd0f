// The real application under Xvfb with a session bus, on a temporary data
// directory: a test page of the application's own origin drives the bridge,
// foreign frames and navigations are refused, a second launch hands its deep
// link to the running window, storage survives a restart, the window comes
// back where it was, and a failing composition stops before any window.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Sanitizer builds start slowly; the waits are limits, not delays.
constexpr auto kStart = 90s;

const std::filesystem::path kPageDir = std::filesystem::path(ORVANE_SOURCE_DIR) / "desktop/tests/xvfb/page";

std::vector<std::string> app_args(const std::filesystem::path& data, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {ORVANE_APP_PATH, "--data-dir", data.string(), "--test-page-dir", kPageDir.string()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

json result_of(ChildProcess& app) {
  // Console messages of test pages go to the application's standard error.
  auto line = app.wait_for_line("RESULT ", kStart, true);
  if (!line) return json();
  return json::parse(line->substr(line->find("RESULT ") + 7), nullptr, false);
}

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session.ok()) GTEST_SKIP() << "Xvfb or dbus-daemon could not start";
  }
  DesktopSession session;
  TempDir tmp;
};

TEST_F(ShellWindow, TheTestPageDrivesTheBridgeAndEverythingForeignIsRefused) {
  const auto data = tmp.path() / "data";
  ChildProcess app(app_args(data), session.env());
  const json r = result_of(app);
  ASSERT_TRUE(r.is_object()) << app.out() << app.err();
  EXPECT_TRUE(session.screenshot(std::filesystem::path(ORVANE_ARTIFACT_DIR) / "shell_window_test_page.png"));

  EXPECT_TRUE(app.wait_for_line("desktop_window: inner_size 800x1024", 1s, true)) << app.err();
  EXPECT_TRUE(
      app.wait_for_line("desktop_window: page_load finished orvane-app://localhost/__test/index.html", 1s, true));
  EXPECT_EQ(r["storage_before"], nullptr);
  EXPECT_EQ(r["secure_context"], true);
  EXPECT_EQ(r["bridge_frozen"], true);
  EXPECT_EQ(r["version"], json({{"value", "0.1.0"}}));
  EXPECT_EQ(r["shell_version"], json({{"value", "0.1.1"}}));
  EXPECT_EQ(r["deep_link_current"], json({{"value", nullptr}}));
  ASSERT_TRUE(r["create"].contains("value")) << r["create"];
  EXPECT_EQ(r["roots"], json::array({"Xvfb check"}));

  // Answers of the entry and the shell, word for word.
  const std::map<std::string, std::string> errors = {
      {"wrong_key", "invalid args `query` for command `handle_query`: command handle_query missing required key query"},
      {"bytes_payload",
       "invalid args `command` for command `handle_command`: command handle_command expected a value for key "
       "command but the IPC call used a bytes payload"},
      {"name_case", "Command Handle_command not found"},
      {"name_space", "Command handle_query  not found"},
      {"acl_refused", "Command plugin:deep-link|register not allowed by ACL"},
      {"acl_camera", "Command plugin:native-camera|take_picture not allowed by ACL"},
      {"opener_scope", "Not allowed to open url file:///etc/passwd"},
      {"not_offered", "plugin:tray|new is not available in this build"},
  };
  for (const auto& [key, text] : errors) EXPECT_EQ(r[key], json({{"error", text}})) << key;
  EXPECT_TRUE(r["unknown_kind"]["error"].get<std::string>().starts_with(
      "invalid args `query` for command `handle_query`: unknown variant `NoSuchQuery`"))
      << r["unknown_kind"];
  EXPECT_TRUE(r["handler_error"].contains("error")) << r["handler_error"];
  EXPECT_EQ(r["event_echo"], json({{"n", 7}}));
  EXPECT_TRUE(r["bad_event_name"].contains("error"));

  // The foreign frame has no bridge, and its calls were refused without
  // reaching the back end.
  const std::string refused = "IPC refused: the call does not come from the application's page";
  EXPECT_EQ(r["foreign_frame"], json({{"bridge", "undefined"}, {"without", refused}, {"guessed", refused}}));
  EXPECT_EQ(r["roots_after"], json::array({"Xvfb check"}));
  EXPECT_EQ(r["frame_navigation"], "about:blank");
  EXPECT_EQ(r["window_open"], "refused");
  EXPECT_TRUE(app.wait_for_line("[shell] navigation refused: https://example.invalid/", 1s, true)) << app.err();

  // A second launch for the same data directory hands its link over and
  // ends; the running window receives it as an event.
  ChildProcess second(app_args(data, {"orvane://pair?t=abc123"}), session.env());
  EXPECT_EQ(second.wait_exit(kStart), 0) << second.err();
  auto link = app.wait_for_line("DEEPLINK ", 20s, true);
  ASSERT_TRUE(link) << app.out();
  EXPECT_TRUE(link->ends_with("DEEPLINK [\"orvane://pair?t=abc123\"]")) << *link;

  app.signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit(30s));

  // A new start: storage kept, and the link it was started with is current.
  ChildProcess again(app_args(data, {"orvane://pair?t=later"}), session.env());
  const json r2 = result_of(again);
  ASSERT_TRUE(r2.is_object()) << again.out() << again.err();
  EXPECT_EQ(r2["storage_before"], "1");
  EXPECT_EQ(r2["deep_link_current"], json({{"value", json::array({"orvane://pair?t=later"})}}));
  EXPECT_EQ(r2["roots"], json::array({"Xvfb check", "Xvfb check"}));
}

TEST_F(ShellWindow, TheEmbeddedWebUiStartsAndReachesTheCore) {
  auto env = session.env();
  env["ORVANE_LOG"] = "orvane_core::trace=debug";  // every query the page sends, on standard output
  ChildProcess app({ORVANE_APP_PATH, "--data-dir", (tmp.path() / "data").string()}, env);
  ASSERT_TRUE(app.wait_for_line("desktop_window: page_load finished orvane-app://localhost/index.html", kStart, true))
      << app.err();
  // The list of Things collections is asked for once the page's scripts ran
  // under its policy and the bridge carried the calls before it.
  ASSERT_TRUE(app.wait_for_line(R"(query query="GetThings { parent_id: \"\" }")", kStart, false)) << app.out();
  EXPECT_TRUE(session.screenshot(std::filesystem::path(ORVANE_ARTIFACT_DIR) / "shell_window_web_ui.png"));
  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait_exit(30s));
}

// The size and place the window wrote to its data directory, once it is `want` (null: any).
json saved_window(const std::filesystem::path& data, const json& want = nullptr) {
  json seen;
  wait_until([&] {
    std::ifstream in(data / "window_state.json");
    if (!in) return false;
    seen = json::parse(in, nullptr, false);
    return seen.is_object() && (want.is_null() || seen == want);
  });
  return seen;
}

void write_window_state(const std::filesystem::path& data, const json& state) {
  std::ofstream(data / "window_state.json", std::ios::trunc) << state.dump();
}

TEST_F(ShellWindow, TheWindowComesBackWithItsLastSizeAndPlaceWhenTheyFitTheScreen) {
  const auto data = tmp.path() / "data";
  // The first start docks at the right edge of the 1280 x 1024 screen and writes where the window is.
  const json docked = {{"x", 480}, {"y", 0}, {"width", 800}, {"height", 1024}, {"maximized", false}};
  {
    ChildProcess app(app_args(data), session.env());
    ASSERT_TRUE(result_of(app).is_object()) << app.err();
    EXPECT_EQ(saved_window(data, docked), docked) << app.err();
    app.signal(SIGTERM);
    ASSERT_TRUE(app.wait_exit(30s));
  }
  // Moved and resized before the last close: the next start opens there.
  const json moved = {{"x", 100}, {"y", 60}, {"width", 640}, {"height", 700}, {"maximized", false}};
  write_window_state(data, moved);
  {
    ChildProcess app(app_args(data), session.env());
    ASSERT_TRUE(result_of(app).is_object()) << app.err();
    EXPECT_TRUE(app.wait_for_line("desktop_window: restored 640x700 at 100,60", 1s, true)) << app.err();
    EXPECT_TRUE(session.screenshot(std::filesystem::path(ORVANE_ARTIFACT_DIR) / "shell_window_restored.png"));
    // Where it opened is where it is.
    EXPECT_EQ(saved_window(data, moved), moved);
    app.signal(SIGTERM);
    ASSERT_TRUE(app.wait_exit(30s));
  }
  // A place off the screen (a monitor no longer there) is not used: the window docks again.
  write_window_state(data, {{"x", 3000}, {"y", 60}, {"width", 640}, {"height", 700}, {"maximized", false}});
  {
    ChildProcess app(app_args(data), session.env());
    ASSERT_TRUE(result_of(app).is_object()) << app.err();
    EXPECT_TRUE(app.wait_for_line("desktop_window: inner_size 800x1024", 1s, true)) << app.err();
    EXPECT_EQ(app.err().find("desktop_window: restored"), std::string::npos) << app.err();
    EXPECT_EQ(saved_window(data, docked), docked);
    app.signal(SIGTERM);
    ASSERT_TRUE(app.wait_exit(30s));
  }
}

TEST_F(ShellWindow, AFailingCompositionStopsTheStartWithItsMessageAndNoWindow) {
  // The data directory would have to be made inside a plain file.
  const auto blocker = tmp.write("file", "x");
  ChildProcess app(app_args(blocker / "data"), session.env());
  const auto status = app.wait_exit(kStart);
  ASSERT_TRUE(status) << app.err();
  EXPECT_NE(*status, 0);
  auto line = app.wait_for_line("Failed to setup app: ", 1s, true);
  ASSERT_TRUE(line) << app.err();
  EXPECT_TRUE(line->starts_with("Failed to setup app: error encountered during setup hook: io error: ")) << *line;
  EXPECT_EQ(app.err().find("page_load"), std::string::npos);
}

TEST(ShellStart, WithoutADisplayItSaysSoInOneLineAndStops) {
  TempDir tmp;
  ChildProcess app({ORVANE_APP_PATH, "--data-dir", (tmp.path() / "d").string()},
                   {{"PATH", "/usr/bin:/bin"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  EXPECT_EQ(app.wait_exit(kStart), 1);
  EXPECT_EQ(app.err(),
            "orvane_app needs a graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set); to run it without "
            "one, start it under xvfb-run: xvfb-run -a orvane_app --data-dir DIR\n");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "d"));
}

}  // namespace
}  // namespace orvane::testing
