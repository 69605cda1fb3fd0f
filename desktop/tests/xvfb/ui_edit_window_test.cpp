// The web UI in the real desktop window under Xvfb, on a temporary data
// directory: a copy of the UI's page with a driver module adds a thing from
// the floating "+", renames one and drags one to the top, as a person would;
// what the page showed is checked against what the back end holds, and the
// window is kept as a screenshot.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "desktop_session.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kScenario = 180s;  // a sanitizer build starts slowly; a limit, not a delay

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The UI's build output with the driver added to its page.
fs::path page_with_driver(const fs::path& dir, const std::string& driver) {
  fs::copy(ORVANE_UI_DIST, dir, fs::copy_options::recursive);
  fs::copy_file(fs::path(ORVANE_SOURCE_DIR) / "ui/e2e/desktop" / driver, dir / "driver.js");
  std::string html = read_text(dir / "index.html");
  const auto body_end = html.rfind("</body>");
  if (body_end == std::string::npos) return {};
  html.insert(body_end, "<script type=\"module\" src=\"./driver.js\"></script>\n");
  std::ofstream(dir / "index.html", std::ios::binary | std::ios::trunc) << html;
  return dir;
}

TEST(UiEditWindow, AddsRenamesAndReordersThingsAsAPersonWould) {
  DesktopSession session;
  if (!session.ok()) GTEST_SKIP() << "Xvfb or dbus-daemon could not start";
  TempDir tmp;
  const fs::path page = page_with_driver(tmp.path() / "page", "edit.js");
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

}  // namespace
}  // namespace orvane::testing
