// Pairing in the real desktop window under Xvfb: device A is a core composed
// in this process, joined to the test relay, that shares a collection; device
// B is the application's window on a data directory of its own (which knew
// the relay already). A second launch of the application hands B the deep
// link "orvane://pair?t=..."; the page asks about the invite's relay, runs the
// grouping survey, joins and shows A's things. The token reaches no output of
// the application.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "core/async/runtime.hpp"
#include "core/commands/handle_command.hpp"
#include "core/dto/command.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/relay/relay_config.hpp"
#include "core/relay/tests/relay_test_support.hpp"
#include "desktop/bootstrap/bootstrap.hpp"
#include "desktop_session.hpp"
#include "testing/ipc/host/headless_host.hpp"
#include "testing/relay/relay_server.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kScenario = 240s;  // a sanitizer build starts slowly; a limit, not a delay

// Device A: the application's core without a window.
class Host {
 public:
  explicit Host(const fs::path& data) {
    async::Runtime::Enter entered(rt_);
    auto paths = std::make_shared<HeadlessRuntimePaths>(data);
    auto built = desktop::build_app_state(paths, sink_, std::make_shared<host::PathPlatformMedia>(paths));
    if (built) state_ = *built;
    error_ = built ? "" : built.error().message;
  }
  ~Host() {
    if (!state_) return;
    state_->relay_client->disconnect();
    rt_.block_on(state_->thing_index->shutdown());
  }
  const std::string& error() const { return error_; }
  orvane::json::Tree command(const orvane::json::Tree& record) {
    auto read = read_command(orvane::json::from_tree(record));
    if (!read) return orvane::json::Tree{{"error", read.error().message}};
    auto answer = rt_.block_on(commands::handle_command(state_, std::move(*read)));
    if (!answer) return orvane::json::Tree{{"error", answer.error().message}};
    return *answer;
  }
  orvane::relay::testkit::RecordingSink& sink() { return *sink_; }
  const std::string& install_id() const { return state_->install_id; }

 private:
  async::Runtime rt_{3, 2};
  std::shared_ptr<orvane::relay::testkit::RecordingSink> sink_ =
      std::make_shared<orvane::relay::testkit::RecordingSink>();
  std::shared_ptr<AppState> state_;
  std::string error_;
};

TEST(UiPairWindow, ADeepLinkHandedToASecondLaunchJoinsTheSharedCollection) {
  DesktopSession session;
  if (!session.ok()) GTEST_SKIP() << "Xvfb or dbus-daemon could not start";
  ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1);
  TempDir tmp;
  orvane::testing::relay::Config config;
  config.rate_limit.enabled = false;
  orvane::testing::relay::RelayServer relay(config);

  // A shares "Groceries".
  Host a(tmp.path() / "a");
  ASSERT_EQ(a.error(), "");
  const std::string groceries = a.command({{"type", "AddThing"}, {"parent_id", ""}, {"label", "Groceries"}})["thingId"];
  a.command({{"type", "AddThing"}, {"parent_id", groceries}, {"label", "Milk"}});
  a.command({{"type", "AddThing"}, {"parent_id", groceries}, {"label", "Bread"}});
  a.command(
      {{"type", "JoinThingsCollection"}, {"relay_url", relay.ws_url()}, {"things_collection_thing_id", groceries}});
  ASSERT_TRUE(a.sink().wait_for_count("sync:catch-up-done", 1, 60s));
  const orvane::json::Tree invite =
      a.command({{"type", "CreateThingsCollectionPairInvite"}, {"things_collection_thing_id", groceries}});
  ASSERT_FALSE(invite.contains("error")) << invite.dump();
  const std::string deep_link = invite["deepLink"];
  const std::string token = deep_link.substr(deep_link.find("t=") + 2);

  // B's window, on a device that connected to this relay before under
  // another host name: it starts with that relay, connects and redeems
  // there, and the invite's host is not the one it is set to.
  const fs::path data = tmp.path() / "b";
  const std::string known_as = "ws://localhost:" + std::to_string(relay.port()) + "/ws";
  ASSERT_TRUE(orvane::relay::save_last_relay_url(orvane::relay::relay_config_path(data), known_as));
  const fs::path page = page_with_driver(tmp.path() / "page", {.driver = "pair.js"});
  ASSERT_FALSE(page.empty());
  auto args = [&](std::vector<std::string> more) {
    std::vector<std::string> v = {ORVANE_APP_PATH, "--data-dir", data.string(), "--test-page-dir", page.string()};
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  ChildProcess app(args({}), session.env());
  ASSERT_TRUE(app.wait_for_line("READY", kScenario, true)) << app.out() << app.err();

  // The link the landing page opens, handed to a second launch.
  ChildProcess second(args({deep_link}), session.env());
  EXPECT_EQ(second.wait_exit(kScenario), 0) << second.err();
  auto line = app.wait_for_line("RESULT ", kScenario, true);
  EXPECT_TRUE(session.screenshot(fs::path(ORVANE_ARTIFACT_DIR) / "ui_pair_window.png"));
  ASSERT_TRUE(line) << app.out() << app.err();
  const Json r = Json::parse(line->substr(line->find("RESULT ") + 7), nullptr, false);
  ASSERT_TRUE(r.is_object()) << *line;
  ASSERT_FALSE(r.contains("error")) << r["error"] << "\n" << app.err();
  EXPECT_EQ(r.value("askedForRelayHost", ""), "127.0.0.1:" + std::to_string(relay.port()));
  EXPECT_EQ(r["survey"], "You're joining Groceries. Was the device that shared it yours, or someone else's?");
  EXPECT_EQ(r["things"], Json::array({"Bread", "Milk"}));
  EXPECT_EQ(r["toast"], "Joined Things");
  EXPECT_EQ(r["rowShown"], true);
  EXPECT_EQ(r["rows"], Json::array({"Bread", "Milk"}));
  // "My device": A's install is under B's Me now.
  const Json me = r["meInstalls"];
  EXPECT_NE(std::find(me.begin(), me.end(), a.install_id()), me.end()) << me.dump();
  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait_exit(30s));
  for (const std::string& output : {app.out(), app.err(), second.out(), second.err()}) {
    EXPECT_EQ(output.find(token), std::string::npos) << "the token in the application's output";
  }
}

}  // namespace
}  // namespace orvane::testing
