// The relay client against the test relay on loopback.
//
// relay_client/connect: from connect_relay_session to the UI event
// "ws:connected" (socket, WebSocket handshake, welcome, join and its
// answer), one fresh session per sample; the session is ended outside the
// timing. relay_client/sync_rtt: one sync request's round trip through
// SyncRpcState on a joined session (request queued, paced, written, the
// relay's answer read and matched). p50_us and p99_us over kSamples samples
// per repetition. The client's pacing is scaled away (a window no frame
// waits for) and the relay's rate limit and frame log are off, so the
// figures are the transport's own.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_smoke.hpp"
#include "core/async/runtime.hpp"
#include "core/host/host.hpp"
#include "core/relay/catch_up_transport.hpp"
#include "core/relay/ws_client.hpp"
#include "core/state/app_state.hpp"
#include "testing/relay/relay_server.hpp"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;
namespace tr = orvane::testing::relay;

const int kSamples = bench::sized(1000, 20);

// Counts "ws:connected" events.
class ConnectedSink final : public host::EventSink {
 public:
  void emit_json(std::string_view name, const json::Tree&) override {
    if (name != "ws:connected") return;
    {
      std::lock_guard lock(mu_);
      ++connected_;
    }
    cv_.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return connected_ >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t connected_ = 0;
};

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

struct Rig {
  Rig() {
    tr::Config config;
    config.rate_limit.enabled = false;
    config.record_frames = false;
    relay = std::make_unique<tr::RelayServer>(config);
    relay::RelayTimings timings;
    timings.pace_window = std::chrono::nanoseconds(0);
    timings.pace_frames = 1u << 30;
    relay::WsClientOptions options;
    options.timings = timings;
    options.runtime = &rt;
    client = relay::WsClient::create(std::make_shared<relay::WsRelayTransport>(), options);
    state->install_id = "bench-install";
    state->event_sink = sink;
    state->relay_client = client;
  }
  ~Rig() {
    client->disconnect();
    while (client->tasks_in_flight() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void connect() { rt.block_on(client->connect_relay_session(state, relay->ws_url(), "bench-collection")); }

  async::Runtime rt{2};
  std::unique_ptr<tr::RelayServer> relay;
  std::shared_ptr<ConnectedSink> sink = std::make_shared<ConnectedSink>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<relay::WsClient> client;
};

void report(benchmark::State& state, std::vector<double>& micros) {
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = percentile(micros, 0.99);
}

void BM_Connect(benchmark::State& state) {
  Rig rig;
  std::vector<double> micros;
  std::size_t connected = 0;
  for (auto _ : state) {
    micros.clear();
    for (int i = 0; i < kSamples; ++i) {
      const auto start = Clock::now();
      rig.connect();
      if (!rig.sink->wait_for(++connected)) {
        state.SkipWithError("no ws:connected within 10 s");
        return;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  report(state, micros);
}
BENCHMARK(BM_Connect)->Name("relay_client/connect")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SyncRtt(benchmark::State& state) {
  Rig rig;
  rig.relay->inject_push({"bench-collection", "peer", "e1", "t1", "payload", {}});
  rig.connect();
  if (!rig.sink->wait_for(1)) {
    state.SkipWithError("no ws:connected within 10 s");
    return;
  }
  relay::WsCatchUpTransport transport(rig.client->sync_rpc());
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    for (int i = 0; i < kSamples; ++i) {
      const auto start = Clock::now();
      auto head = rig.rt.block_on(transport.things_collection_stream_head("bench-collection"));
      if (!head || *head != 1) {
        state.SkipWithError(head ? "wrong head" : head.error().message.c_str());
        return;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  report(state, micros);
}
BENCHMARK(BM_SyncRtt)->Name("relay_client/sync_rtt")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
