// The test relay as a process of its own, for tests that start it as a
// child. It prints its WebSocket URL on one line of standard output once it
// listens, then serves until SIGTERM or SIGINT (or, with --watch-stdin, until
// its standard input closes, so it ends with a parent that dies). With
// --watch-stdin, the line "offline" on its input makes it go away as a
// restarting relay does (RelayServer::set_offline) and "online" brings it
// back on the same port, streams kept; each is answered with the same word
// on standard output once done ("online failed" when the port is gone).
//
// usage: test_relay [--port N] [--no-rate-limit] [--rate-limit FRAMES:WINDOW_MS]
//                   [--refuse-sync-api] [--ack-delay-ms N] [--drop-acks N]
//                   [--drop-pushes N] [--reorder-pushes] [--close-after-frames N]
//                   [--route-fault METHOD:PATH:STATUS|close] [--build-id TEXT]
//                   [--pairing-limit FAILURES:WINDOW_MS]
//                   [--wire-proto N] [--watch-stdin]

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "testing/relay/relay_server.hpp"

namespace {

using namespace orvane::testing::relay;

std::optional<long> number(std::string_view s) {
  long v = 0;
  auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (err != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

int usage(const char* why) {
  std::cerr << "test_relay: " << why << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Config config;
  Faults faults;
  std::vector<RouteFault> route_faults;
  bool watch_stdin = false;
  std::optional<PairingLimits> pairing_limits;

  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    auto count = [&]() -> std::optional<long> {
      auto v = value();
      return v ? number(*v) : std::nullopt;
    };
    if (a == "--port") {
      auto n = count();
      if (!n || *n > 65535) return usage("--port needs a port number");
      config.port = static_cast<int>(*n);
    } else if (a == "--no-rate-limit") {
      config.rate_limit.enabled = false;
    } else if (a == "--rate-limit") {
      auto v = value();
      auto colon = v ? v->find(':') : std::string_view::npos;
      if (colon == std::string_view::npos) return usage("--rate-limit needs FRAMES:WINDOW_MS");
      auto frames = number(v->substr(0, colon));
      auto window = number(v->substr(colon + 1));
      if (!frames || !window) return usage("--rate-limit needs FRAMES:WINDOW_MS");
      config.rate_limit.max_frames = static_cast<std::uint32_t>(*frames);
      config.rate_limit.window = std::chrono::milliseconds(*window);
    } else if (a == "--refuse-sync-api") {
      faults.refuse_sync_api = true;
    } else if (a == "--ack-delay-ms") {
      auto n = count();
      if (!n) return usage("--ack-delay-ms needs a number");
      faults.ack_delay = std::chrono::milliseconds(*n);
    } else if (a == "--drop-acks" || a == "--drop-pushes" || a == "--close-after-frames") {
      auto n = count();
      if (!n) return usage("a count is missing");
      auto c = static_cast<std::uint32_t>(*n);
      (a == "--drop-acks" ? faults.drop_acks : a == "--drop-pushes" ? faults.drop_pushes : faults.close_after_frames) = c;
    } else if (a == "--reorder-pushes") {
      faults.reorder_pushes = true;
    } else if (a == "--route-fault") {
      auto v = value();
      if (!v) return usage("--route-fault needs METHOD:PATH:STATUS");
      auto first = v->find(':');
      auto last = v->rfind(':');
      const bool close = last != std::string_view::npos && v->substr(last + 1) == "close";
      auto status = last == std::string_view::npos || close ? std::nullopt : number(v->substr(last + 1));
      if (first == last || (!status && !close)) return usage("--route-fault needs METHOD:PATH:STATUS");
      RouteFault f;
      f.method = std::string(v->substr(0, first));
      f.path = std::string(v->substr(first + 1, last - first - 1));
      f.status = status ? static_cast<int>(*status) : 0;
      f.close_connection = close;
      route_faults.push_back(std::move(f));
    } else if (a == "--build-id") {
      auto v = value();
      if (!v) return usage("--build-id needs a text");
      config.build_id = std::string(*v);
    } else if (a == "--wire-proto") {
      auto n = count();
      if (!n) return usage("--wire-proto needs a number");
      config.wire_proto = static_cast<std::uint32_t>(*n);
    } else if (a == "--pairing-limit") {
      auto v = value();
      auto colon = v ? v->find(':') : std::string_view::npos;
      if (colon == std::string_view::npos) return usage("--pairing-limit needs FAILURES:WINDOW_MS");
      auto failures = number(v->substr(0, colon));
      auto window = number(v->substr(colon + 1));
      if (!failures || !window) return usage("--pairing-limit needs FAILURES:WINDOW_MS");
      pairing_limits = PairingLimits{static_cast<std::uint32_t>(*failures), std::chrono::milliseconds(*window)};
    } else if (a == "--watch-stdin") {
      watch_stdin = true;
    } else {
      return usage("unknown option");
    }
  }

  // Signals are taken synchronously by this thread, not by handlers.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    RelayServer server(config);
    server.set_faults(faults);
    for (auto& f : route_faults) server.add_route_fault(std::move(f));
    if (pairing_limits) server.set_pairing_limits(*pairing_limits);
    std::cout << server.ws_url() << std::endl;

    std::string input;
    while (true) {
      timespec tick{0, 50 * 1000 * 1000};
      if (sigtimedwait(&signals, nullptr, &tick) > 0) break;
      if (watch_stdin) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
          char buf[256];
          const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
          if (n <= 0) break;
          input.append(buf, static_cast<std::size_t>(n));
          for (auto nl = input.find('\n'); nl != std::string::npos; nl = input.find('\n')) {
            const std::string line = input.substr(0, nl);
            input.erase(0, nl + 1);
            if (line == "offline") {
              server.set_offline(true);
              std::cout << "offline" << std::endl;
            } else if (line == "online") {
              std::cout << (server.set_offline(false) ? "online" : "online failed") << std::endl;
            }
          }
        }
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "test_relay: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
