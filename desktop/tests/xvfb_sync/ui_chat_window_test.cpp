// A chat between the real desktop window and a second device, under Xvfb:
// the test relay runs on loopback in this process, the second device is a
// core composed here (build_app_state on a data directory of its own) that
// shares a collection. A driver module in a copy of the UI's page joins that
// collection from Settings and sends a message from the composer; the other
// device reads it and answers; the window shows the receipts turn to
// "delivered" and "read" and the answer arrive. The window is kept as a
// screenshot.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "../composed_device.hpp"
#include "../xvfb/desktop_session.hpp"
#include "testing/relay/relay_server.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using njson = nlohmann::json;
using Tree = ::orvane::json::Tree;
namespace fs = std::filesystem;

constexpr auto kScenario = 240s;  // a sanitizer build starts slowly; a limit, not a delay
constexpr std::string_view kText = "Hello from the window";
constexpr std::string_view kAnswer = "Hello back from the other device";

// The window's environment, with a sanitizer's report carrying its stack.
std::map<std::string, std::string> app_env(const DesktopSession& session) {
  auto env = session.env();
  env["UBSAN_OPTIONS"] = "print_stacktrace=1";
  return env;
}

TEST(UiChatWindow, ChatsWithAnotherDeviceAndShowsDeliveredAndRead) {
  DesktopSession session;
  if (!session.ok()) GTEST_SKIP() << "Xvfb or dbus-daemon could not start";
  ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1);
  testing::relay::RelayServer relay;
  async::Runtime rt{3, 2};
  // The second device: a core of its own on the test relay.
  desktop::testkit::SecondDevice other(rt);
  ASSERT_TRUE(desktop::testkit::compose(rt, other));
  const Tree created = other.command({{"type", "CreateThingsCollection"}, {"label", "Window chat"}});
  ASSERT_TRUE(created.contains("thingId")) << created.dump();
  const std::string collection = created["thingId"];
  other.command({{"type", "JoinThingsCollection"}, {"relay_url", relay.ws_url()}, {"things_collection_thing_id", collection}});
  ASSERT_TRUE(other.sink->wait_for_count("ws:connected", 1, 60s));

  TempDir tmp;
  const fs::path page = page_with_driver(
      tmp.path() / "page",
      {.driver = "chat.js",
       .relay_url = relay.ws_url(),
       .driver_setup = "window.__ORVANE_CHAT_DRIVER__ = " +
                       njson{{"collection", collection}, {"text", kText}, {"answer", kAnswer}}.dump() + ";\n"});
  ASSERT_FALSE(page.empty()) << "the UI's page has no script or no </body>";
  ChildProcess app({ORVANE_APP_PATH, "--data-dir", (tmp.path() / "data").string(), "--test-page-dir", page.string()},
                   app_env(session));

  // The other device reads the window's message as soon as it has it, and answers.
  const fs::path shot = fs::path(ORVANE_ARTIFACT_DIR) / "ui_chat_window.png";
  ASSERT_TRUE(other.sink->wait_for(
      [](const auto& events) {
        for (const auto& e : events) {
          if (e.name == "chat:received" && e.payload["text"] == std::string(kText)) return true;
        }
        return false;
      },
      kScenario))
      << (session.screenshot(shot) ? "" : "(no screenshot)\n") << app.err();
  std::string message_id;
  for (const auto& e : other.sink->events_of("chat:received")) {
    if (e.payload["text"] == std::string(kText)) message_id = e.payload["id"];
  }
  other.command({{"type", "MarkChatReadUpTo"}, {"thing_id", collection}, {"message_id", message_id}});
  other.command({{"type", "SendChat"}, {"text", std::string(kAnswer)}, {"thing_id", collection}});

  auto line = app.wait_for_line("RESULT ", kScenario, true);
  EXPECT_TRUE(session.screenshot(shot));
  ASSERT_TRUE(line) << app.out() << app.err();
  const njson r = njson::parse(line->substr(line->find("RESULT ") + 7), nullptr, false);
  ASSERT_TRUE(r.is_object()) << *line;
  ASSERT_FALSE(r.contains("error")) << r["error"] << "\n" << app.err();
  EXPECT_EQ(r["connected"], "Connected");
  EXPECT_EQ(r["receipts"], "Read by all");
  // A device no one has named yet reads as a new device, not as its install id.
  EXPECT_EQ(r["answerSender"], "New device");
  EXPECT_EQ(r["composerEmpty"], true);
  EXPECT_EQ(r["stored"], njson::array({std::string(kText), std::string(kAnswer)}));
  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait_exit(30s));
}

}  // namespace
}  // namespace orvane::testing
