// Everyday use in the real desktop window under Xvfb, with the X server's own
// pointer and keys, against the test relay on loopback in this process and a
// second device composed here: the journey of ui/e2e/desktop/journey.js over
// two launches on one data directory. The first collection is made with the
// mouse, five things are added, a thing's actions are opened from the Plan
// and the Things tab still lists every row, a snapshot is saved through the
// page's own dialog and Back lists every row, and the relay is set; after a
// relaunch the window is back on that relay by itself, survives an outage of
// the relay (back within 30 s with no click), finds the other device's
// message from the Chat tab's badge, adds a photo another X client holds on
// the clipboard through the page's own dialog, which says why it is shown
// (the session bus offers no file chooser portal), and deletes the
// collection from its header after the Plan's actions. Screenshots of every
// step are kept as test artifacts.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../composed_device.hpp"
#include "../xvfb/desktop_session.hpp"
#include "../xvfb/page_requests.hpp"
#include "../xvfb/x_input.hpp"
#include "testing/relay/relay_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

// Last: Xlib's macros (None, Status, Bool) would rename words of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

// A small PNG (48 x 32, one colour) for the photo pasted from the clipboard.
constexpr unsigned char kPastedPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x30, 0x00, 0x00, 0x00, 0x20, 0x08, 0x02, 0x00, 0x00, 0x00, 0xdb, 0xb6, 0x6c, 0x4b, 0x00, 0x00, 0x00,
    0x31, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0xce, 0x41, 0x0d, 0x00, 0x00, 0x08, 0x04, 0xa0, 0x8b, 0x63,
    0x44, 0x23, 0x1a, 0xcb, 0x16, 0xce, 0x07, 0x1b, 0x01, 0xc8, 0x74, 0xbd, 0x12, 0x21, 0x21, 0x21, 0x21, 0x21,
    0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0xa1, 0x4b, 0x0b, 0x4d, 0x91, 0x70, 0x79,
    0xad, 0x79, 0xb7, 0x99, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Another X client holding an image on the clipboard, as an image viewer
// does after Copy: it owns CLIPBOARD and answers TARGETS and image/png.
class ClipboardImage {
 public:
  explicit ClipboardImage(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (!dpy_) return;
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    targets_ = XInternAtom(dpy_, "TARGETS", False);
    png_ = XInternAtom(dpy_, "image/png", False);
    XSetSelectionOwner(dpy_, clipboard_, window_, CurrentTime);
    XFlush(dpy_);
    owned_ = XGetSelectionOwner(dpy_, clipboard_) == window_;
    serve_ = std::thread([this] { serve(); });
  }
  ~ClipboardImage() {
    stop_ = true;
    if (serve_.joinable()) serve_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  ClipboardImage(const ClipboardImage&) = delete;
  ClipboardImage& operator=(const ClipboardImage&) = delete;
  bool ok() const { return owned_; }

 private:
  void serve() {
    pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
    while (!stop_) {
      if (XPending(dpy_) == 0) {
        ::poll(&fd, 1, 100);
        continue;
      }
      XEvent event;
      XNextEvent(dpy_, &event);
      if (event.type == SelectionRequest) answer(event.xselectionrequest);
    }
  }
  void answer(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    // An obsolete requestor names no property: the target stands for it.
    const Atom property = req.property == None ? req.target : req.property;
    reply.property = property;
    if (req.target == targets_) {
      const Atom offered[] = {targets_, png_};
      XChangeProperty(dpy_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
    } else if (req.target == png_) {
      XChangeProperty(dpy_, req.requestor, property, png_, 8, PropModeReplace, kPastedPng,
                      static_cast<int>(sizeof kPastedPng));
    } else {
      reply.property = None;
    }
    XSendEvent(dpy_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy_);
  }

  Display* dpy_;
  Window window_ = 0;
  Atom clipboard_ = 0, targets_ = 0, png_ = 0;
  bool owned_ = false;
  std::atomic<bool> stop_{false};
  std::thread serve_;
};

// The journey's own requests: the other device joins the collection and
// writes in a thing's thread, and the relay goes away and comes back.
struct Journey {
  testing::relay::RelayServer& relay;
  desktop::testkit::SecondDevice& other;
  std::string display;
  std::string collection;
  std::unique_ptr<ClipboardImage> clipboard;

  bool answer(const std::string& what, std::istringstream& words) {
    if (what == "collection") {
      words >> collection;
      const Tree joined = other.command({{"type", "JoinThingsCollection"},
                                         {"relay_url", relay.ws_url()},
                                         {"things_collection_thing_id", collection}});
      EXPECT_FALSE(joined.contains("error")) << joined.dump();
    } else if (what == "copy-photo") {
      clipboard = std::make_unique<ClipboardImage>(display);
      EXPECT_TRUE(clipboard->ok()) << "the clipboard could not be taken";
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
  Journey journey{relay, other, session.display(), {}, nullptr};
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
    EXPECT_EQ(second["photoLabel"], "pasted") << "the photo pasted in the page's own dialog";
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
