// The test relay's fan-out on loopback: one client pushes 10,000 envelopes
// into a Things collection, two others (one joined to it, one subscribed)
// receive every one. items_per_second counts pushes; p50_us and p99_us are
// the times from handing a push to the sending client until a subscriber's
// client has read it, over both subscribers and every iteration. The sender
// keeps at most kWindow pushes unacknowledged, as a device's outbox would
// rather than flooding the socket. The rate limit is off. relay/fanout runs
// the relay as a benchmark would, without its frame log; relay/fanout_recorded
// keeps the log as tests do (emptied between iterations, outside the timing).
// relay_cpu_us is the relay thread's own CPU time per push: its capacity on
// one free core is 1e6 / relay_cpu_us pushes a second, however loaded the
// machine is.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "bench_smoke.hpp"
#include "testing/relay/relay_server.hpp"
#include "testing/relay/relay_test_client.hpp"

namespace {

using namespace orvane::testing::relay;
using Clock = std::chrono::steady_clock;

const int kPushes = orvane::bench::sized(10000, 200);
constexpr int kWindow = 64;

// Freed memory stays in the process between iterations: the clients' frame
// lists are emptied each time, and faulting their pages in again would be
// timed as the relay's work.
const bool kKeepFreedMemory = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  return true;
}();

// The push's number from its envelope id "e{iteration}-{n}".
int push_number(std::string_view text) {
  constexpr std::string_view key = "\"envelopeId\":\"";
  auto at = text.find(key);
  if (at == std::string_view::npos) return -1;
  auto dash = text.find('-', at + key.size());
  int n = -1;
  std::from_chars(text.data() + dash + 1, text.data() + text.size(), n);
  return n;
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void fanout(benchmark::State& state, bool record_frames) {
  Config config;
  config.rate_limit.enabled = false;
  config.record_frames = record_frames;
  RelayServer server(config);
  RelayTestClient sender(server.port());
  RelayTestClient joined(server.port());
  RelayTestClient subscribed(server.port());
  sender.join("room", "sender");
  joined.join("room", "joined");
  subscribed.join("elsewhere", "subscribed");
  subscribed.subscribe("room");
  if (!sender.next_of_type("joined") || !joined.next_of_type("joined") || !subscribed.next_of_type("subscribed")) {
    state.SkipWithError("clients did not join");
    return;
  }
  // The payload of an envelope of ordinary size.
  const std::string payload(400, 'p');
  std::vector<double> latencies_us;
  std::vector<Clock::time_point> sent(kPushes);
  int iteration = 0;
  sender.clear_received();
  joined.clear_received();
  subscribed.clear_received();

  // One fan-out; false when pushes went missing.
  auto one_fanout = [&](bool timed) {
    // Built in steps: g++ 12 warns falsely on `"e" + std::to_string(n) + "-"`.
    std::string prefix = "e";
    prefix += std::to_string(iteration++);
    prefix += '-';
    for (int i = 0; i < kPushes; ++i) {
      if (i >= kWindow) sender.wait_for_count("pushAck", static_cast<std::size_t>(i - kWindow + 1));
      sent[static_cast<std::size_t>(i)] = Clock::now();
      sender.push("room", prefix + std::to_string(i), "thing", payload);
    }
    if (!sender.wait_for_count("pushAck", kPushes, std::chrono::seconds(30)) ||
        !joined.wait_for_count("push", kPushes, std::chrono::seconds(30)) ||
        !subscribed.wait_for_count("push", kPushes, std::chrono::seconds(30))) {
      return false;
    }
    if (timed) {
      state.PauseTiming();
      for (auto* client : {&joined, &subscribed}) {
        for (const auto& f : client->received()) {
          int n = push_number(f.text);
          if (f.type != "push" || n < 0 || n >= kPushes) continue;
          latencies_us.push_back(
              std::chrono::duration<double, std::micro>(f.at - sent[static_cast<std::size_t>(n)]).count());
        }
      }
    }
    for (auto* client : {&sender, &joined, &subscribed}) client->clear_received();
    server.clear_frames();
    if (timed) state.ResumeTiming();
    return true;
  };

  // A fresh relay and fresh clients first grow their memory, which a test
  // pays once per process; the first fan-out is not timed.
  if (!one_fanout(false)) {
    state.SkipWithError("pushes went missing");
    return;
  }
  const auto cpu_before = server.network_cpu_time();
  for (auto _ : state) {
    if (!one_fanout(true)) {
      state.SkipWithError("pushes went missing");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPushes);
  state.counters["p50_us"] = percentile(latencies_us, 0.50);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
  state.counters["relay_cpu_us"] =
      std::chrono::duration<double, std::micro>(server.network_cpu_time() - cpu_before).count() /
      static_cast<double>(state.iterations() * kPushes);
}
BENCHMARK_CAPTURE(fanout, unrecorded, false)->Name("relay/fanout")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fanout, recorded, true)
    ->Name("relay/fanout_recorded")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
