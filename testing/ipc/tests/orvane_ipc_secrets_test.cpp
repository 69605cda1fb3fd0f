// What leaves the process as text keeps secrets out, end to end: orvane_ipc
// at the most verbose trace level runs a command of every secret-bearing
// kind with marker values and receives malformed relay frames carrying a
// marker chat text; neither its standard output (the answers, the event
// dump's device log lines included) nor its standard error (the traces, the
// device log's echo, the UI events) holds a marker. And the trace sink it
// installs follows ORVANE_LOG onto standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/tree.hpp"
#include "testing/relay/relay_server.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
namespace tr = orvane::testing::relay;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// orvane_ipc as a child: records written to its standard input one at a
// time, its standard output and error going to files the test reads.
class IpcChild {
 public:
  IpcChild(const TempDir& tmp, const std::string& log_filter) : out_(tmp / "out.txt"), err_(tmp / "err.txt") {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v(*e);
      if (!v.starts_with("ORVANE_LOG=") && !v.starts_with("ASAN_OPTIONS=") && !v.starts_with("OCR_MODEL_BASE_URL=")) {
        env.emplace_back(v);
      }
    }
    env.push_back("ORVANE_LOG=" + log_filter);
    env.push_back("ORVANE_REGISTRY_URL=http://127.0.0.1:1");
    env.push_back("OCR_MODEL_BASE_URL=http://127.0.0.1:1");
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string data = (tmp / "data").string();
    char* argv[] = {const_cast<char*>(ORVANE_IPC_PATH), const_cast<char*>(data.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, ORVANE_IPC_PATH, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    in_ = fds[1];
  }
  ~IpcChild() {
    close_input();
    if (pid_ > 0) {
      // A child that did not end by itself is stopped (only this one, by its pid).
      for (int i = 0; i < 600 && ::waitpid(pid_, &status_, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
      if (::waitpid(pid_, &status_, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
      }
    }
  }
  // Sends one record line and waits for its answer line.
  std::string ask(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ++asked_;
    std::vector<std::string> answers;
    for (int i = 0; i < 1200; ++i) {
      answers = lines(read_file(out_));
      if (answers.size() >= asked_) return answers[asked_ - 1];
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "no answer to " << line;
    return {};
  }
  bool wait_for_err(const std::string& text) {
    for (int i = 0; i < 1200; ++i) {
      if (read_file(err_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }
  // Closes its input and waits for its exit status.
  int finish() {
    close_input();
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    if (!text.empty() && text.back() != '\n' && !out.empty()) out.pop_back();  // not finished yet
    return out;
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  int in_ = -1;
  int status_ = 0;
  std::size_t asked_ = 0;
};

// The text of a JSON string answer ("ok \"...\"") or of a member of an
// object answer.
std::string answer_text(const std::string& answer, const char* key = nullptr) {
  EXPECT_TRUE(answer.starts_with("ok ")) << answer;
  if (!answer.starts_with("ok ")) return {};
  const json::Tree t = json::Tree::parse(answer.substr(3));
  return key ? t[key].get<std::string>() : t.get<std::string>();
}

constexpr const char* kEverything = "orvane_core=trace,orvane_app_lib=trace,orvane_bridge=trace";

TEST(OrvaneIpcSecrets, NoMarkerLeavesTheProcessAtTheMostVerboseTraceLevel) {
  tr::Config config;
  config.rate_limit.enabled = false;
  tr::RelayServer relay(config);
  TempDir tmp;
  IpcChild ipc(tmp, kEverything);

  const std::string install = answer_text(ipc.ask(R"(query {"type":"GetInstallId"})"));
  const std::string room =
      answer_text(ipc.ask(R"(command {"type":"CreateThingsCollection","label":"Home"})"), "thingId");
  ASSERT_FALSE(room.empty());
  ipc.ask(R"(command {"type":"JoinThingsCollection","relay_url":")" + relay.ws_url() +
          R"(","things_collection_thing_id":")" + room + R"("})");
  ASSERT_TRUE(ipc.wait_for_err("event ws:connected")) << ipc.err();

  // Every command kind that carries a secret or bulk bytes.
  const std::vector<std::string> markers = {"PAIRTOKEN-7f3c9a-MARK",        "PAIRCODE-4821-MARK",
                                            "contact~CAPMARK-11~x",         "TUFSS0VSUEhPVE9CWVRFUy1NQVJL",
                                            "MARKERPHOTOBYTES-MARK",        "meet me at the MARKER mill",
                                            "the MARKER boathouse at noon", "MARKER plans for tonight"};
  ipc.ask(R"(command {"type":"RedeemPairToken","token":"PAIRTOKEN-7f3c9a-MARK"})");
  ipc.ask(R"(command {"type":"RedeemPairCode","code":"PAIRCODE-4821-MARK"})");
  ipc.ask(
      R"(command {"type":"ContactFromPublicListing","listing_id":"l1","contact_capability_id":"contact~CAPMARK-11~x"})");
  // "MARKERPHOTOBYTES-MARK" in base64.
  ipc.ask(R"(command {"type":"AddPhotoThing","parent_id":")" + room +
          R"(","source_bytes_base64":"TUFSS0VSUEhPVE9CWVRFUy1NQVJL","source_filename":"a.jpg"})");

  // Frames that do not read, each carrying a chat text.
  const std::string envelope =
      R"({"envelopeId":"env-x","thingsCollectionId":")" + room + R"(","thingId":")" + room +
      R"(","fromInstallId":"peer","createdTs":"2026-03-01T09:00:00Z","eventType":"ChatMessageSent","payloadJson":)" +
      json::Tree(R"({"type":"the MARKER boathouse at noon","thing_id":"x"})").dump() + "}";
  const std::vector<std::string> frames = {
      // Cut short.
      R"({"type":"push","thingsCollectionId":")" + room +
          R"(","envelopeId":"e1","thingId":"t","from":"peer","payload":"{\"text\":\"meet me at the MARKER mill)",
      // A chat text where a number belongs.
      R"({"type":"push","thingsCollectionId":")" + room +
          R"(","envelopeId":"e2","thingId":"t","from":"peer","payload":"p","sequenceId":"MARKER plans for tonight"})",
      // A frame that reads, with an envelope whose event does not.
      R"({"type":"push","thingsCollectionId":")" + room + R"(","envelopeId":"env-x","thingId":")" + room +
          R"(","from":"peer","relayTs":"2026-03-01T09:00:01Z","payload":)" + json::Tree(envelope).dump() + "}",
  };
  for (const auto& frame : frames) {
    bool sent = false;
    for (int i = 0; i < 400 && !sent; ++i) {
      sent = relay.send_raw(install, frame) == 1;
      if (!sent) std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(sent);
  }
  ASSERT_TRUE(ipc.wait_for_err("[push-in] import failed: ")) << ipc.err();
  ASSERT_TRUE(ipc.wait_for_err("invalid type: a string of 24 bytes, expected u64")) << ipc.err();

  // The device log and the reports, on standard output.
  const std::string dump = ipc.ask(R"(query {"type":"GetSyncEventDump"})");
  EXPECT_NE(dump.find("inbound parse error"), std::string::npos) << dump;
  ipc.ask(R"(query {"type":"GetSyncMailboxDebug"})");
  ASSERT_EQ(ipc.finish(), 0) << ipc.err();

  const std::string out = ipc.out();
  const std::string err = ipc.err();
  for (const auto& m : markers) {
    EXPECT_EQ(out.find(m), std::string::npos) << m << " on standard output:\n" << out;
    EXPECT_EQ(err.find(m), std::string::npos) << m << " on standard error:\n" << err;
  }
  EXPECT_EQ((out + err).find("MARKER"), std::string::npos);
  // The traces were on, and showed the masks.
  EXPECT_NE(err.find("RedeemPairToken { token: <redacted 21 bytes> }"), std::string::npos) << err;
  EXPECT_NE(err.find("RedeemPairCode { code: <redacted 18 bytes> }"), std::string::npos) << err;
  EXPECT_NE(err.find("contact_capability_id: <redacted 20 bytes>"), std::string::npos) << err;
  EXPECT_NE(err.find("source_bytes_base64: Some(<28 bytes>)"), std::string::npos) << err;
  EXPECT_NE(err.find("[ws] inbound parse error: "), std::string::npos) << err;
}

TEST(OrvaneIpcSecrets, TracesGoToStandardErrorAsOrvaneLogSays) {
  for (const std::string filter : {"orvane_core::trace=debug", "orvane_core=warn"}) {
    TempDir tmp;
    IpcChild ipc(tmp, filter);
    ipc.ask(R"(query {"type":"GetAppVersion"})");
    ipc.ask(R"(command {"type":"CreateThingsCollection","label":"Home"})");
    ASSERT_EQ(ipc.finish(), 0) << ipc.err();
    const std::string out = ipc.out();
    const std::string err = ipc.err();
    EXPECT_TRUE(out.starts_with("ok \"")) << out;
    EXPECT_EQ(out.find("orvane_core::trace"), std::string::npos) << out;
    const bool debug = filter.ends_with("debug");
    EXPECT_EQ(err.find("orvane_core::trace: query query=GetAppVersion") != std::string::npos, debug) << err;
    EXPECT_EQ(err.find("orvane_core::trace: command command=\"CreateThingsCollection {") != std::string::npos, debug)
        << err;
  }
}

}  // namespace
}  // namespace orvane::testing
