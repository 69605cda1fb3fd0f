// A person's first run in the real desktop window under Xvfb, with the X
// server's own pointer and keyboard: the welcome, Get started, the first
// collection made with the mouse and named, three things added, one found
// with the header search, the theme switched in Settings; then the
// application is restarted on the same data directory and everything is
// still there. The page (a copy of the UI's page with a watching module,
// ui/e2e/desktop/first-run.js) asks for each click and key with a console
// line; this test gives them as real input events. Screenshots of every
// step are kept.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "page_requests.hpp"
#include "testing/temp_dir.hpp"
#include "x_input.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// A sanitizer build is slow to start and to answer; limits, not delays.
constexpr auto kStep = 120s;

TEST(UiFirstRunWindow, AFirstRunWithTheMouseIsKeptAcrossARestart) {
  DesktopSession session;
  if (!session.ok()) GTEST_SKIP() << "Xvfb or dbus-daemon could not start";
  XInput input(session.display());
  ASSERT_TRUE(input.ok()) << "the X server offers no XTest";
  TempDir tmp;
  const fs::path page = page_with_driver(tmp.path() / "page", {.driver = "first-run.js"});
  ASSERT_FALSE(page.empty()) << "the UI's page has no </body>";
  const fs::path data = tmp.path() / "data";
  const std::vector<std::string> args = {ORVANE_APP_PATH, "--data-dir", data.string(), "--test-page-dir", page.string()};
  // A sanitizer report of the application names where it came from.
  auto env = session.env();
  env["UBSAN_OPTIONS"] = "print_stacktrace=1";

  json first;
  {
    ChildProcess app(args, env);
    std::string problem;
    first = answer_page(app, input, session, ORVANE_ARTIFACT_DIR, kStep, problem);
    if (!first.is_object() || first.contains("error")) {
      EXPECT_TRUE(session.screenshot(fs::path(ORVANE_ARTIFACT_DIR) / "ui_first_run_failed.png"));
    }
    ASSERT_TRUE(first.is_object()) << problem << "\n" << app.err();
    ASSERT_FALSE(first.contains("error")) << first["error"].get<std::string>() << "\n" << app.err();
    EXPECT_EQ(first["found"], "Bread");
    EXPECT_EQ(first["labels"].size(), 3u) << first;
    app.signal(SIGTERM);
    ASSERT_TRUE(app.wait_exit(30s));
    EXPECT_EQ(app.err().find("token refused"), std::string::npos) << "the shell's stray debug line";
  }
  {
    ChildProcess app(args, env);
    std::string problem;
    const json second = answer_page(app, input, session, ORVANE_ARTIFACT_DIR, kStep, problem);
    ASSERT_TRUE(second.is_object()) << problem << "\n" << app.err();
    ASSERT_FALSE(second.contains("error")) << second["error"].get<std::string>() << "\n" << app.err();
    EXPECT_EQ(second["welcome"], false) << "the welcome was seen";
    EXPECT_EQ(second["theme"], first["theme"]) << "the theme is kept";
    EXPECT_EQ(second["collection"], "Groceries");
    EXPECT_EQ(second["labels"], first["labels"]) << "the things are kept";
    EXPECT_EQ(second["rows"], second["labels"]) << "and shown as stored";
    app.signal(SIGTERM);
    EXPECT_TRUE(app.wait_exit(30s));
    EXPECT_EQ(app.err().find("token refused"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::testing
