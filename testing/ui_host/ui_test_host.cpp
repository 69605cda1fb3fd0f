// orvane_ui_test_host: the web UI in a browser against the real back end.
// Composes the same AppState as the desktop application (build_app_state
// with headless host adapters) on a data directory, temporary unless given,
// and serves the UI's build output on 127.0.0.1 with the HTTP-host contract:
// POST /rpc/query and /rpc/command through the IPC entry of the desktop
// shell, and the WebSocket /events carrying every event the back end emits.
//
//   orvane_ui_test_host --ui-dir DIST [--data-dir DIR] [--port N]
//                       [--seed-events N] [--test-endpoints] [--relay-url URL]
//
// --relay-url gives the page the relay it connects to by default (tests name
// their loopback relay, or one that refuses at once, so that nothing leaves
// the machine).
//
// With --test-endpoints, POST /test/emit pushes an event, POST
// /test/listing-context {"things_collection_thing_id", "listing_id"} makes
// the collection's listing context of a listing as answering the listing
// does, answering {"thingId"}, and POST /test/import-event {"event"} stores
// a domain event as one received from another device (another install's
// thing in a collection, say), answering {"seq"}.
//
// Prints "ready {base} {token}" on standard output once it answers, and the
// address to open (with the token in its fragment) on standard error. Ends
// when its standard input closes or on SIGINT/SIGTERM.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/async/runtime.hpp"
#include "core/events/domain.hpp"
#include "core/commands/command_support.hpp"
#include "core/processes/economic_deal.hpp"
#include "core/processes/process_engine.hpp"
#include "core/json/tree.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "desktop/bootstrap/bootstrap.hpp"
#include "desktop/ipc/ipc_entry.hpp"
#include "desktop/runtime/runtime_files.hpp"
#include "testing/ipc/host/headless_host.hpp"
#include "testing/ui_host/host_policy.hpp"
#include "testing/ui_host/seed/seed_store.hpp"
#include "testing/ui_host/ui_http_server.hpp"

namespace {

using namespace orvane;
namespace ui = orvane::testing::ui_host;

struct Args {
  std::filesystem::path ui_dir;
  std::optional<std::filesystem::path> data_dir;
  int port = 0;
  std::size_t seed_events = 0;
  bool test_endpoints = false;
  std::string relay_url;
};

[[noreturn]] void usage(std::string_view problem) {
  std::fprintf(stderr,
               "orvane_ui_test_host: %.*s\nusage: orvane_ui_test_host --ui-dir DIST [--data-dir DIR] [--port N] "
               "[--seed-events N] [--test-endpoints] [--relay-url URL]\n",
               static_cast<int>(problem.size()), problem.data());
  std::exit(2);
}

template <class T>
T number(std::string_view text, std::string_view what) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) usage(std::string(what) + " must be a number");
  return value;
}

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usage(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--ui-dir") a.ui_dir = value();
    else if (arg == "--data-dir") a.data_dir = std::filesystem::path(value());
    else if (arg == "--port") a.port = number<int>(value(), "--port");
    else if (arg == "--seed-events") a.seed_events = number<std::size_t>(value(), "--seed-events");
    else if (arg == "--test-endpoints") a.test_endpoints = true;
    else if (arg == "--relay-url") a.relay_url = value();
    else usage("unknown argument " + std::string(arg));
  }
  if (a.ui_dir.empty()) usage("--ui-dir is required");
  if (!std::filesystem::is_regular_file(a.ui_dir / "index.html")) usage("no index.html in " + a.ui_dir.string());
  if (a.port < 0 || a.port > 65535) usage("--port must be 0 to 65535");
  return a;
}

std::filesystem::path make_temp_data_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-ui-host-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("orvane_ui_test_host: mkdtemp");
    std::exit(1);
  }
  return pattern;
}

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char c = 's';
  (void)!write(signal_pipe[1], &c, 1);
}

// Waits until standard input closes or a stop signal arrives.
void wait_for_stop() {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
  char buffer[256];
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) return;  // closed: whoever started the host has gone
    }
  }
}

async::Task<void> answer(std::shared_ptr<AppState> state, ipc::AppCallKind kind, std::string record, ui::RpcDone done) {
  auto task = ipc::run_record_text(std::move(state), kind, record);
  Result<std::string> reply = co_await std::move(task);
  if (reply) {
    done({true, std::move(*reply)});
  } else {
    done({false, reply.error().message});
  }
}

// A domain event stored as received from a peer.
async::Task<void> import_event(std::shared_ptr<AppState> state, json::Tree body, ui::RpcDone done) {
  const json::Tree* event = body.is_object() && body.contains("event") ? &body["event"] : nullptr;
  if (event == nullptr || !event->is_object()) {
    done({false, "Expected {\"event\"}"});
    co_return;
  }
  auto read = read_domain_event_text(json::write_tree(*event));
  if (!read) {
    done({false, read.error().message});
    co_return;
  }
  auto task = state->event_store->import(std::move(*read));
  auto imported = co_await std::move(task);
  if (!imported) {
    done({false, imported.error().message()});
    co_return;
  }
  done({true, json::write_tree(json::Tree{{"seq", imported->seq}})});
}

// The test calls of --test-endpoints.
async::Task<void> test_call(std::shared_ptr<AppState> state, std::string record, ui::RpcDone done) {
  const json::Tree call = json::Tree::parse(record, nullptr, false);
  const std::string path = call.is_object() ? call.value("path", "") : "";
  if (path == "/test/import-event") {
    co_await import_event(std::move(state), call["body"], std::move(done));
    co_return;
  }
  if (path != "/test/listing-context") {
    done({false, "No such call"});
    co_return;
  }
  const json::Tree& body = call["body"];
  const std::string root = body.is_object() ? body.value("things_collection_thing_id", "") : "";
  const std::string listing = body.is_object() ? body.value("listing_id", "") : "";
  std::shared_ptr<processes::ProcessEngine> engine;
  for (const auto& e : state->command_engines) {
    if (auto p = std::dynamic_pointer_cast<processes::ProcessEngine>(e)) engine = p;
  }
  if (!engine || root.empty() || listing.empty()) {
    done({false, "Expected {\"things_collection_thing_id\", \"listing_id\"} and a process engine"});
    co_return;
  }
  commands::CommandEnv env{state, commands::projection_snapshots(state)};
  auto task = processes::ensure_listing_context(std::move(env), engine->deps().governed, engine->deps().listings, root,
                                                listing);
  auto context = co_await std::move(task);
  if (!context) {
    done({false, context.error().message});
    co_return;
  }
  done({true, json::write_tree(json::Tree{{"thingId", context->thing_id}})});
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  if (pipe(signal_pipe) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const bool temporary = !args.data_dir;
  const std::filesystem::path data_dir = temporary ? make_temp_data_dir() : *args.data_dir;
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  auto paths = std::make_shared<testing::HeadlessRuntimePaths>(data_dir);
  if (args.seed_events > 0) {
    auto store_file = desktop::domain_event_store_path(*paths);
    const std::string error = store_file ? ui::seed_event_store(*store_file, args.seed_events)
                                         : store_file.error().display();
    if (!error.empty()) {
      std::fprintf(stderr, "orvane_ui_test_host: %s\n", error.c_str());
      if (temporary) std::filesystem::remove_all(data_dir, ec);
      return 1;
    }
  }

  // Events emitted while composing find no server yet, and no page to tell.
  std::mutex server_mu;
  ui::UiHttpServer* server = nullptr;
  auto sink = std::make_shared<testing::CallbackEventSink>([&](std::string_view name, const json::Tree& payload) {
    std::lock_guard lock(server_mu);
    if (server) server->broadcast(name, json::write_tree(payload));
  });
  auto media = std::make_shared<host::PathPlatformMedia>(paths);
  auto* runtime = new async::Runtime(4, 4);  // lives until the process ends
  std::shared_ptr<AppState> state;
  {
    async::Runtime::Enter entered(*runtime);
    auto built = desktop::build_app_state(paths, sink, media);
    if (!built) {
      std::fprintf(stderr, "orvane_ui_test_host: %s\n", built.error().message.c_str());
      std::fflush(stderr);
      _exit(1);
    }
    state = std::move(*built);
  }

  const std::string token = ui::make_token();
  auto http = std::make_unique<ui::UiHttpServer>(
      ui::ServerOptions{args.ui_dir, args.port, token, args.test_endpoints,
                        args.relay_url.empty() ? std::string()
                                               : json::write_tree(json::Tree{{"defaultRelayUrl", args.relay_url}})},
      [state, runtime](ui::RpcKind kind, std::string record, ui::RpcDone done) {
        if (kind == ui::RpcKind::Test) {
          runtime->spawn(test_call(state, std::move(record), std::move(done)));
          return;
        }
        const auto k = kind == ui::RpcKind::Query ? ipc::AppCallKind::Query : ipc::AppCallKind::Command;
        runtime->spawn(answer(state, k, std::move(record), std::move(done)));
      },
      [&sink](std::string name, std::string payload_json) {
        // Emitted as the core emits: through the one event sink.
        json::Tree tree = json::Tree::parse(payload_json, nullptr, false);
        sink->emit_json(name, tree.is_discarded() ? json::Tree(nullptr) : tree);
      });
  {
    std::lock_guard lock(server_mu);
    server = http.get();
  }
  std::printf("ready %s %s\n", http->base_url().c_str(), token.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "orvane_ui_test_host: open %s#host-token=%s (data in %s)\n", http->base_url().c_str(),
               token.c_str(), data_dir.string().c_str());
  std::fflush(stderr);

  wait_for_stop();
  {
    std::lock_guard lock(server_mu);
    server = nullptr;
  }
  http.reset();
  // The index is checkpointed so a kept data directory starts warm; then the
  // process ends without winding down the stores' threads.
  (void)runtime->block_on(state->thing_index->flush_checkpoint_now());
  if (temporary) std::filesystem::remove_all(data_dir, ec);
  std::fflush(nullptr);
  _exit(0);
}
