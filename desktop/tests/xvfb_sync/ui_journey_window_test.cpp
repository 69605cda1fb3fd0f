// Everyday use in the real desktop window under Xvfb, with the X server's own
// pointer and keys, against the test relay on loopback in this process and a
// second device composed here: the journey of ui/e2e/desktop/journey.js over
// two launches on one data directory. The first collection is made with the
// mouse, five things are added, a thing's actions are opened from the Plan
// and the Things tab still lists every row, a snapshot is saved through the
// page's own dialog and Back lists every row, and the relay is set; after a
// relaunch the window is back on that relay by itself, survives an outage of
// the relay (back within 30 s with no click), finds the other device's
// message from the Chat tab's badge, opens the page's own photo dialog with
// its reason, the session bus offering no file chooser portal, and deletes the
// collection from its header after the Plan's actions. Screenshots of every
// step are kept as test artifacts.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "../composed_device.hpp"
#include "../xvfb/desktop_session.hpp"
#include "../xvfb/page_requests.hpp"
#include "../xvfb/x_input.hpp"
#include "testing/relay/relay_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using njson = nlohmann::json;
using Tree = ::orvane::json::Tree;
namespace fs = std::filesystem;

// A sanitizer build is slow to start and to answer; limits, not delays.
constexpr auto kStep = 180s;
constexpr std::string_view kMessage = "The oven needs cleaning on Saturday";
// The page's cap on the wait between tries, and what a connection takes to be set up on a loaded machine.
constexpr auto kReconnectCap = 30s;
constexpr auto kConnectSlack = 10s;

// The journey's own requests: the other device joins the collection and
// writes in a thing's thread, and the relay goes away and comes back.
struct Journey {
  testing::relay::RelayServer& relay;
  desktop::testkit::SecondDevice& other;
  std::string collection;

  bool answer(const std::string& what, std::istringstream& words) {
    if (what == "collection") {
      words >> collection;
      const Tree joined = other.command({{"type", "JoinThingsCollection"},
                                         {"relay_url", relay.ws_url()},
                                         {"things_collection_thing_id", collection}});
      EXPECT_FALSE(joined.contains("error")) << joined.dump();
    } else if (what == "outage") {
      EXPECT_TRUE(relay.set_offline(true));
    } else if (what == "relay-back") {
      EXPECT_TRUE(relay.set_offline(false));
    } else if (what == "message") {
      std::string thing;
      words >> thing;
      // Sent once the other device is on the relay and has the thing.
      EXPECT_TRUE(other.sink->wait_for_count("ws:connected", 1, 120s)) << "the other device never reached the relay";
      const bool arrived = wait_until(
          [&] {
            const Tree t = other.query({{"type", "GetThing"}, {"thing_id", thing}});
            return t.is_object() && t.contains("id");
          },
          120s);
      EXPECT_TRUE(arrived) << "the other device never had the thing";
      const Tree sent = other.command({{"type", "SendChat"}, {"text", std::string(kMessage)}, {"thing_id", thing}});
      EXPECT_FALSE(sent.contains("error")) << sent.dump();
    } else {
      return false;
    }
    return true;
  }
};

// The relay on a port below the system's ephemeral range: while it is away,
// no outgoing connection of this machine (the clients' own tries among them)
// is given its port, which it listens on again when it comes back.
std::unique_ptr<testing::relay::RelayServer> relay_off_the_ephemeral_ports() {
  testing::relay::Config config;
  config.rate_limit.enabled = false;
  const int base = 20000 + static_cast<int>(::getpid() % 1000) * 10;
  for (int port = base; port < base + 2000 && port < 32000; ++port) {
    config.port = port;
    try {
      return std::make_unique<testing::relay::RelayServer>(config);
    } catch (const std::runtime_error&) {
      // Taken: the next one.
    }
  }
  return nullptr;
}

TEST(UiJourneyWindow, EverydayUseWithTheMouseAcrossARelaunchARelayOutageAndASecondDevice) {
  DesktopSession session;
  if (!session.ok()) GTEST_SKIP() << "Xvfb or dbus-daemon could not start";
  XInput input(session.display());
  ASSERT_TRUE(input.ok()) << "the X server offers no XTest";
  ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1);
  std::unique_ptr<testing::relay::RelayServer> relay_owner = relay_off_the_ephemeral_ports();
  ASSERT_TRUE(relay_owner) << "no port for the relay";
  testing::relay::RelayServer& relay = *relay_owner;
  async::Runtime rt{3, 2};
  desktop::testkit::SecondDevice other(rt);
  ASSERT_TRUE(desktop::testkit::compose(rt, other));

  TempDir tmp;
  // The deployment's relay refuses: the relay the person sets is the one the window must come back to.
  const fs::path page = page_with_driver(
      tmp.path() / "page",
      {.driver = "journey.js",
       .driver_setup = "window.__ORVANE_JOURNEY__ = " +
                       njson{{"relay", relay.ws_url()}}.dump() + ";\n"});
  ASSERT_FALSE(page.empty());
  const fs::path data = tmp.path() / "data";
  const std::vector<std::string> args = {ORVANE_APP_PATH, "--data-dir", data.string(), "--test-page-dir",
                                         page.string()};
  auto env = session.env();
  env["UBSAN_OPTIONS"] = "print_stacktrace=1";
  // File dialogs through the desktop portal, which this session bus does not offer.
  env["GTK_USE_PORTAL"] = "1";
  Journey journey{relay, other, {}};
  const OwnRequest own = [&journey](const std::string& what, std::istringstream& words) {
    return journey.answer(what, words);
  };

  njson first;
  {
    ChildProcess app(args, env);
    std::string problem;
    first = answer_page(app, input, session, ORVANE_ARTIFACT_DIR, kStep, problem, own);
    if (!first.is_object() || first.contains("error")) {
      EXPECT_TRUE(session.screenshot(fs::path(ORVANE_ARTIFACT_DIR) / "ui_journey_first_failed.png"));
    }
    ASSERT_TRUE(first.is_object()) << problem << "\n" << app.err();
    ASSERT_FALSE(first.contains("error")) << first["error"].get<std::string>() << "\n" << app.err();
    const njson chores = njson::array({"Dishes", "Bins", "Floor", "Oven", "Fridge"});
    for (const char* when : {"afterPlan", "afterSnapshot"}) {
      for (const auto& chore : chores) {
        EXPECT_NE(std::find(first[when].begin(), first[when].end(), chore), first[when].end()) << when << ": " << chore;
      }
    }
    app.signal(SIGTERM);
    ASSERT_TRUE(app.wait_exit(30s));
  }
  {
    ChildProcess app(args, env);
    std::string problem;
    const njson second = answer_page(app, input, session, ORVANE_ARTIFACT_DIR, kStep, problem, own);
    if (!second.is_object() || second.contains("error")) {
      EXPECT_TRUE(session.screenshot(fs::path(ORVANE_ARTIFACT_DIR) / "ui_journey_second_failed.png"));
    }
    ASSERT_TRUE(second.is_object()) << problem << "\n" << app.err();
    ASSERT_FALSE(second.contains("error")) << second["error"].get<std::string>() << "\n" << app.err();
    EXPECT_EQ(second["relayField"], relay.ws_url()) << "the last relay, not the deployment's";
    const auto reconnect = std::chrono::milliseconds(second["reconnectMs"].get<std::int64_t>());
    EXPECT_LE(reconnect, kReconnectCap + kConnectSlack)
        << "back on the relay " << reconnect.count() << " ms after it returned";
    RecordProperty("reconnect_ms", std::to_string(reconnect.count()));
    std::printf("back on the relay %lld ms after it returned\n", static_cast<long long>(reconnect.count()));
    EXPECT_NE(second["message"].get<std::string>().find(kMessage), std::string::npos) << second["message"];
    EXPECT_EQ(second["topic"], "Message Oven…") << "the thread of the thing the message sits in";
    EXPECT_NE(second["photoReason"].get<std::string>().find("file chooser"), std::string::npos)
        << second["photoReason"];
    // The header's Delete after the Plan's actions deletes the collection, and says nothing failed.
    EXPECT_EQ(second["rootsAfterDelete"], 0);
    for (const auto& toast : second["toasts"]) {
      EXPECT_EQ(toast.get<std::string>().find("Failed"), std::string::npos) << toast;
    }
    app.signal(SIGTERM);
    EXPECT_TRUE(app.wait_exit(30s));
  }
}

}  // namespace
}  // namespace orvane::testing
