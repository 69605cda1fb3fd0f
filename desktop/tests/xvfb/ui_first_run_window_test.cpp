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
#include "testing/temp_dir.hpp"
#include "x_input.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// A sanitizer build is slow to start and to answer; limits, not delays.
constexpr auto kStep = 120s;

// Answers the page's requests until it reports its result; false with the reason when it cannot.
json drive(ChildProcess& app, XInput& input, const DesktopSession& session, std::string& problem) {
  for (int n = 1; n < 400; ++n) {
    const std::string tag = "REQ " + std::to_string(n) + " ";
    std::string line;
    // The page either asks for the next step or reports.
    const auto deadline = std::chrono::steady_clock::now() + kStep;
    for (;;) {
      if (auto found = app.wait_for_line(tag, 200ms, true)) {
        line = *found;
        break;
      }
      if (auto result = app.wait_for_line("RESULT ", 1ms, true)) {
        return json::parse(result->substr(result->find("RESULT ") + 7), nullptr, false);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        problem = "the page asked for nothing more after step " + std::to_string(n - 1);
        return json();
      }
    }
    std::istringstream words(line.substr(line.find(tag) + tag.size()));
    std::string what;
    words >> what;
    if (what == "probe") {
      const auto [x, y] = input.window_centre();
      input.click(x, y);
    } else if (what == "click") {
      int x = 0, y = 0;
      words >> x >> y;
      input.click(x, y);
    } else if (what == "type") {
      std::string text;
      std::getline(words, text);
      input.type(text.empty() ? text : text.substr(1));
    } else if (what == "key") {
      std::string name;
      words >> name;
      input.key(name);
    } else if (what == "shot") {
      std::string name;
      words >> name;
      EXPECT_TRUE(session.screenshot(fs::path(ORVANE_ARTIFACT_DIR) / (name + ".png"))) << name;
    } else {
      problem = "unknown request: " + line;
      return json();
    }
  }
  problem = "too many steps";
  return json();
}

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
    first = drive(app, input, session, problem);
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
    const json second = drive(app, input, session, problem);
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
