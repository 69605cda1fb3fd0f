// orvane_ipc DATA_DIR: the back end of the desktop application without its
// window, for scripted tests. It composes the same AppState (the same
// build_app_state, with headless host adapters over DATA_DIR) and answers
// one record per line of standard input:
//   command {"type":"AddThing",...}   ->  ok {"thingId":"..."}
//   query {"type":"GetThings",...}    ->  ok [...]   or   error MESSAGE
// Each emitted UI event is written to standard error as "event NAME JSON",
// and so are the trace events the application would write, filtered by
// ORVANE_LOG as the application's are (standard output carries only the
// answers).
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "core/async/runtime.hpp"
#include "core/base/trace.hpp"
#include "core/json/tree.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "desktop/bootstrap/bootstrap.hpp"
#include "desktop/ipc/ipc_entry.hpp"
#include "testing/ipc/host/headless_host.hpp"

namespace {

using namespace orvane;

// One line: the message's own line breaks would split the answer.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvane_ipc DATA_DIR\n");
    return 2;
  }
  orvane::trace::trace_init(stderr);
  std::mutex err_mu;
  auto paths = std::make_shared<testing::HeadlessRuntimePaths>(argv[1]);
  auto sink = std::make_shared<testing::CallbackEventSink>([&err_mu](std::string_view name, const json::Tree& payload) {
    const std::string line = "event " + std::string(name) + " " + json::write_tree(payload) + "\n";
    std::lock_guard lock(err_mu);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  });
  auto media = std::make_shared<host::PathPlatformMedia>(paths);
  auto* runtime = new async::Runtime(4, 4);  // lives until the process ends
  std::shared_ptr<AppState> state;
  {
    async::Runtime::Enter entered(*runtime);
    auto built = desktop::build_app_state(paths, sink, media);
    if (!built) {
      std::fprintf(stderr, "orvane_ipc: %s\n", built.error().message.c_str());
      std::fflush(stderr);
      _exit(1);
    }
    state = std::move(*built);
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string text = space == std::string::npos ? std::string() : line.substr(space + 1);
    std::string answer;
    if (word != "command" && word != "query") {
      answer = "error unknown record kind " + word + "; expected command or query";
    } else {
      const auto kind = word == "command" ? ipc::AppCallKind::Command : ipc::AppCallKind::Query;
      Result<json::Tree> reply = runtime->block_on(ipc::run_record(state, kind, text));
      answer = reply ? "ok " + json::write_tree(*reply) : "error " + one_line(reply.error().message);
    }
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  // The index's latest state is checkpointed so the next run starts warm;
  // then the process ends without winding down the stores' threads.
  (void)runtime->block_on(state->thing_index->flush_checkpoint_now());
  std::fflush(nullptr);
  _exit(0);
}
