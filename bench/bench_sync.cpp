// Replication figures.
//
// sync/paced_backlog: a backlog of 300 outbox rows drained by the real drain
// loop at the pace limits (30 send attempts per 5 s), against a push
// transport the relay acknowledges at once. The loop's clock is virtual:
// each timer fires at once and moves the clock to its due time, so the run
// takes no real waiting while every wait the loop makes is counted.
// pacing_share = pushes / (the 5 s windows the backlog took, the one of its
// last push included) / (30 / 5 s): 1 when every window is used in full.
//
// sync/unpaced_e2e: two application cores (build_app_state, two data
// directories) through the test relay on loopback, the replication clock
// running 1000 times faster than real time so that the pace windows no
// longer bind (and the session's frame pacing set out of reach, the relay's
// rate limit off). items_per_second: events appended on A per second until
// B emitted "sync:domain-imported" for each.
//
// sync/catch_up_100k: a new device joins a collection whose 100,000 events
// the relay holds and imports them through the real catch-up, page by page
// over the session's sync requests. The session's frame pacing is set out of
// reach and the relay's rate limit is off: under the relay's limit of 60
// frames per 5 s, pages of 100 events bound a catch-up at about 1,200
// events/s. items_per_second: events imported per second, from the join
// until the thing index holds them all; peak_rss_mb: the largest growth of
// the process's resident set (sampled every 5 ms) above what it was before
// the join, until the run has ended: its relay-validated snapshot and the
// delivery receipts it writes after its done notice included.
//
// sync/converge_3_devices: a convergence run (testing/convergence): three
// cores on one relay, 10,000 events made on them and replicated (the run
// waits until the devices agree on them), then a seeded schedule of edits,
// relay faults, offline periods and restarts. settle_s: from the heal of the
// last fault (every fault taken back, every connection cut as a relay
// restart does) until the three thing indexes are equal, the outboxes empty
// and the cursors at the relay's head; the median of five seeds.
// sync/converge_3_devices/bulk_in_flight: the same without the wait, so the
// schedule starts while the 10,000 events are still on their way and the
// settle includes sending what is left of them at the outbox's pace.
//
// ORVANE_BENCH_SMOKE=1 runs both on a tiny data set, one round.
//
// sync/chat_latency: the import of one live chat message on a store of
// 100,000 events, from ingest to its "chat:received" (the history lookups
// of the notice included); p50_us and p99_us over 1,000 messages. The
// earlier chat of the store is spread over the collection's things, the
// live messages go to one of them.
//
// diagnostics/mailbox_report_100k: GetSyncMailboxDebug through handle_query
// of a core composed by build_app_state on a store of 100,000 imported
// events (things of three collections, their labels and a chat) and an
// outbox of 1,000 rows (pending, acknowledged and failed, over the three
// collections, one of them subscribed); p50_us and p99_us over 50 reports.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_report.hpp"
#include "bench_smoke.hpp"
#include "bench_temp_dir.hpp"
#include "core/async/runtime.hpp"
#include "core/base/device_log.hpp"
#include "core/commands/handle_command.hpp"
#include "core/dto/command.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/relay/push_ack.hpp"
#include "core/store/event_store.hpp"
#include "core/sync/import_pipeline.hpp"
#include "core/sync/sync_engine.hpp"
#include "core/sync/sync_plugin.hpp"
#include "desktop/bootstrap/bootstrap.hpp"
#include "testing/convergence/convergence.hpp"
#include "testing/ipc/host/headless_host.hpp"
#include "testing/relay/relay_server.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace tr = orvane::testing::relay;

// A clock whose timers fire at once (on the runtime, never inside call_at),
// moving the clock to their due time. While paused, timers wait until
// resume().
class VirtualEnv final : public Env, public async::TimerClock, public std::enable_shared_from_this<VirtualEnv> {
 public:
  explicit VirtualEnv(async::Runtime& rt) : rt_(rt) {}
  Timestamp now() override {
    std::lock_guard lock(mu_);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(mono_.time_since_epoch()).count();
    return Timestamp{1772355600 + ns / 1000000000, static_cast<std::uint32_t>(ns % 1000000000), 0};
  }
  std::string new_uuid() override { return fmt::format("00000000-0000-4000-8000-{:012x}", ++ids_); }
  Clock::time_point monotonic_now() override {
    std::lock_guard lock(mu_);
    return mono_;
  }
  std::shared_ptr<async::TimerClock> timer_clock() override { return shared_from_this(); }
  // Idle time between two backlogs.
  void advance(Clock::duration d) {
    std::lock_guard lock(mu_);
    mono_ += d;
  }
  void call_at(Clock::time_point at, std::move_only_function<void()> fire) override {
    {
      std::lock_guard lock(mu_);
      if (paused_) {
        held_.emplace_back(at, std::move(fire));
        return;
      }
      mono_ = std::max(mono_, at);
    }
    rt_.post(std::move(fire));
  }
  void pause() {
    std::lock_guard lock(mu_);
    paused_ = true;
  }
  void resume() {
    std::vector<std::pair<Clock::time_point, std::move_only_function<void()>>> held;
    {
      std::lock_guard lock(mu_);
      paused_ = false;
      held.swap(held_);
      for (auto& [at, f] : held) mono_ = std::max(mono_, at);
    }
    for (auto& [at, f] : held) rt_.post(std::move(f));
  }

 private:
  async::Runtime& rt_;
  std::mutex mu_;
  Clock::time_point mono_{};
  std::atomic<std::uint64_t> ids_{0};
  bool paused_ = false;
  std::vector<std::pair<Clock::time_point, std::move_only_function<void()>>> held_;
};

// The steady clock run `scale` times faster; timers on the runtime's.
class ScaledEnv final : public Env, public async::TimerClock, public std::enable_shared_from_this<ScaledEnv> {
 public:
  explicit ScaledEnv(int scale) : scale_(scale) {}
  Timestamp now() override { return system_env()->now(); }
  std::string new_uuid() override { return system_env()->new_uuid(); }
  Clock::time_point monotonic_now() override { return start_ + (Clock::now() - start_) * scale_; }
  std::shared_ptr<async::TimerClock> timer_clock() override { return shared_from_this(); }
  void call_at(Clock::time_point at, std::move_only_function<void()> fire) override {
    const auto real = (at - monotonic_now()) / scale_;
    async::Runtime* rt = async::Runtime::current();
    if (real <= Clock::duration::zero() || !rt) {
      fire();
      return;
    }
    rt->post_after(real, std::move(fire));
  }

 private:
  const Clock::time_point start_ = Clock::now();
  const int scale_;
};

// Acknowledges every push at once, as the relay would; counts the
// acknowledgements still being handled, which must end before the runtime.
class AckingTransport final : public sync::RelayTransport {
 public:
  std::weak_ptr<sync::SyncEngine> engine;
  std::atomic<std::uint64_t> pushes{0};
  std::atomic<int> acks_in_flight{0};
  std::mutex mu;
  std::condition_variable cv;

  static async::Task<void> ack(std::shared_ptr<sync::SyncEngine> e, std::string id, std::atomic<int>* in_flight) {
    auto handled = relay::on_push_ack(std::move(e), std::move(id), "R");
    co_await std::move(handled);
    --*in_flight;
  }
  async::Task<Result<void>> send_push(const sync::SyncEnvelope& envelope) override {
    if (auto e = engine.lock()) {
      ++acks_in_flight;
      async::Runtime::current()->spawn(ack(std::move(e), envelope.envelope_id, &acks_in_flight));
    }
    {
      std::lock_guard lock(mu);
      ++pushes;
    }
    cv.notify_all();
    co_return Result<void>{};
  }
  void wait_for(std::uint64_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return pushes >= n; });
  }
};

void BM_PacedBacklog(benchmark::State& st) {
  bench::TempDir dir("bench-sync-paced");
  async::Runtime rt{2, 1};
  auto env = std::make_shared<VirtualEnv>(rt);
  auto outbox = *sync::ExportProjection::open((dir.path() / "eventstore.sqlite3").string());
  auto transport = std::make_shared<AckingTransport>();
  auto engine = sync::SyncEngine::create({outbox, transport, env, nullptr, nullptr, nullptr, {}});
  transport->engine = engine;
  env->pause();
  engine->start(&rt);
  rt.block_on(engine->set_things_collection_subscribed("c1", true));
  const int kRows = bench::sized(300, 20);
  double pushed = 0, virtual_secs = 0;
  int round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    rt.block_on(outbox->wipe_all());
    for (int i = 0; i < kRows; ++i) {
      const std::string id = fmt::format("r{}-{}", round, i);
      sync::SyncEnvelope e{id, "c1", "t", "me", "2026-03-01T09:00:00Z", "ThingLabelSet", "{}", i};
      (void)rt.block_on(outbox->insert_pending(id, "t", "c1", *e.to_json()));
    }
    ++round;
    const std::uint64_t before = transport->pushes;
    env->advance(std::chrono::seconds(10));
    const auto t0 = env->monotonic_now();
    st.ResumeTiming();
    env->resume();
    engine->wake();
    transport->wait_for(before + kRows);
    env->pause();
    const auto t1 = env->monotonic_now();
    pushed += kRows;
    // The pace windows the backlog took, the one of its last push included.
    const double elapsed = std::chrono::duration<double>(t1 - t0).count();
    virtual_secs += (std::floor(elapsed / 5.0) + 1.0) * 5.0;
  }
  const double limit = 30.0 / 5.0;
  st.counters["pacing_share"] = virtual_secs > 0 ? (pushed / virtual_secs) / limit : 0;
  st.counters["virtual_s_per_backlog"] = virtual_secs / std::max(1, round);
  env->resume();
  engine->shutdown();
  while (sync::sync_tasks_in_flight() > 0 || transport->acks_in_flight > 0) std::this_thread::sleep_for(1ms);
}
BENCHMARK(BM_PacedBacklog)
    ->Name("sync/paced_backlog")
    ->Iterations(bench::rounds(3))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Records named UI events with their arrival time.
class CountingSink final : public host::EventSink {
 public:
  void emit_json(std::string_view name, const json::Tree&) override {
    std::lock_guard lock(mu_);
    ++counts_[std::string(name)];
    cv_.notify_all();
  }
  bool wait_for(std::string_view name, std::size_t n, std::chrono::seconds limit = 120s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      auto it = counts_.find(std::string(name));
      return it != counts_.end() && it->second >= n;
    });
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lock(mu_);
    auto it = counts_.find(std::string(name));
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::size_t, std::less<>> counts_;
};

struct Core {
  std::filesystem::path dir;
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<sync::SyncPlugin> plugin;
};

json::Tree run_command(async::Runtime& rt, Core& c, const json::Tree& record) {
  auto read = read_command(json::from_tree(record));
  auto answer = rt.block_on(commands::handle_command(c.state, std::move(*read)));
  return answer ? *answer : json::Tree{{"error", answer.error().message}};
}

void BM_UnpacedEndToEnd(benchmark::State& st) {
  ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1);
  bench::TempDir dir("bench-sync-e2e");
  tr::Config config;
  config.rate_limit.enabled = false;
  config.record_frames = false;
  tr::RelayServer relay(config);
  async::Runtime rt{4, 2};
  auto env = std::make_shared<ScaledEnv>(1000);
  relay::RelayTimings timings;
  timings.pace_frames = 1000000;
  Core a{dir.path() / "a"}, b{dir.path() / "b"};
  for (Core* c : {&a, &b}) {
    async::Runtime::Enter entered(rt);
    auto paths = std::make_shared<orvane::testing::HeadlessRuntimePaths>(c->dir);
    auto state = desktop::build_app_state(paths, c->sink, std::make_shared<host::PathPlatformMedia>(paths),
                                          {env, timings});
    if (!state) {
      st.SkipWithError(state.error().message.c_str());
      return;
    }
    c->state = *state;
    for (const auto& e : c->state->command_engines) {
      if (auto p = std::dynamic_pointer_cast<sync::SyncPlugin>(e)) c->plugin = p;
    }
  }
  const std::string room = run_command(rt, a, {{"type", "AddThing"}, {"parent_id", ""}, {"label", "Room"}})["thingId"];
  for (Core* c : {&a, &b}) {
    (void)c->plugin->services().stream_cursors->mark_validated_current(room, sync::ROOM_STREAM_INSTALL_ID);
    run_command(rt, *c,
                {{"type", "JoinThingsCollection"}, {"relay_url", relay.ws_url()}, {"things_collection_thing_id", room}});
    c->sink->wait_for("ws:connected", 1);
  }
  // B has the room once its first catch-up is done (a catch-up's imports
  // give no domain notices of their own).
  b.sink->wait_for("sync:catch-up-done", 1, 30s);
  const int kEvents = bench::sized(2000, 50);
  std::size_t seen = b.sink->count("sync:domain-imported");
  double events = 0, secs = 0;
  int round = 0;
  for (auto _ : st) {
    std::vector<DomainEvent> batch;
    for (int i = 0; i < kEvents; ++i) {
      batch.push_back(ThingLabelSet{fmt::format("l{}-{}", round, i), room, fmt::format("label {}", i),
                                    a.state->install_id, "2026-03-01T09:00:00Z"});
    }
    ++round;
    const auto t0 = Clock::now();
    (void)rt.block_on(a.state->event_store->append_batch(std::move(batch)));
    a.state->sync_engine->wake();
    if (!b.sink->wait_for("sync:domain-imported", seen + kEvents)) {
      st.SkipWithError("B did not import every event in time");
      break;
    }
    secs += std::chrono::duration<double>(Clock::now() - t0).count();
    seen += kEvents;
    events += kEvents;
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  st.counters["items_per_second"] = secs > 0 ? events / secs : 0;
  for (Core* c : {&a, &b}) {
    c->plugin->services().engine->shutdown();
    c->state->relay_client->disconnect();
    rt.block_on(c->state->thing_index->shutdown());
  }
  for (Core* c : {&a, &b}) {
    auto client = c->plugin->services().relay_client;
    while (client->tasks_in_flight() > 0) std::this_thread::sleep_for(1ms);
    (void)c->plugin->services().engine->tasks()->wait_ended(60s);
    c->plugin.reset();
    c->state.reset();
  }
}
BENCHMARK(BM_UnpacedEndToEnd)
    ->Name("sync/unpaced_e2e")
    ->Iterations(bench::rounds(3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

class LatencySink final : public host::EventSink {
 public:
  void emit_json(std::string_view name, const json::Tree&) override {
    if (name == "chat:received") received_at = Clock::now();
  }
  Clock::time_point received_at{};
};

void BM_ChatLatency(benchmark::State& st) {
  bench::TempDir dir("bench-sync-chat");
  async::Runtime rt{2, 1};
  const std::string path = (dir.path() / "eventstore.sqlite3").string();
  auto store = std::shared_ptr<EventStore>(*SqliteDomainEventStore::open(path));
  // 100,000 events: things of one collection, their labels and a chat.
  const int kEvents = bench::sized(100000, 5000);
  for (int base = 0; base < kEvents; base += 5000) {
    std::vector<DomainEvent> batch;
    for (int i = base; i < base + 5000; ++i) {
      if (i % 4 == 0) {
        batch.push_back(ThingCreated{fmt::format("t{}", i), i == 0 ? "" : "t0", fmt::format("thing {}", i), "peer",
                                     "thing", "", "en", "2026-03-01T09:00:00Z"});
      } else if (i % 4 == 3) {
        batch.push_back(ChatMessageSent{fmt::format("t{}", i - i % 4), fmt::format("m{}", i), "peer", "earlier",
                                        "2026-03-01T09:00:00Z", std::nullopt});
      } else {
        batch.push_back(ThingLabelSet{fmt::format("l{}", i), fmt::format("t{}", i - i % 4), "x", "peer",
                                      "2026-03-01T09:00:00Z"});
      }
    }
    (void)rt.block_on(store->append_batch(std::move(batch)));
  }
  auto sink = std::make_shared<LatencySink>();
  auto cursors = *sync::StreamCursorStore::open((dir.path() / "sync_inbox_cursors.sqlite3").string());
  (void)cursors->mark_validated_current("t0", sync::ROOM_STREAM_INSTALL_ID);
  sync::ImportPipelineOptions o;
  o.install_id = "me";
  o.inbox = *sync::ImportInbox::open(path);
  o.event_store = store;
  o.domain_import_notifier = sync::DomainImportNotifier::create(nullptr);
  o.event_sink = sink;
  o.stream_cursors = cursors;
  sync::ImportPipeline pipeline(std::move(o));
  const int kSamples = bench::sized(1000, 20);
  bench::Latencies us;
  int n = 0;
  for (auto _ : st) {
    for (int i = 0; i < kSamples; ++i, ++n) {
      const DomainEvent chat = ChatMessageSent{"t0", fmt::format("live{}", n), "peer", "hi", "2026-03-01T10:00:00Z",
                                               std::nullopt};
      auto e = sync::SyncEnvelope::from_domain_event(chat, "t0", "peer", std::nullopt);
      std::string payload = *e->to_json();
      const auto t0 = Clock::now();
      auto r = rt.block_on(pipeline.ingest_push("t0", "peer", e->envelope_id, "t0", std::move(payload),
                                                sync::ImportDelivery::Live));
      if (!r) {
        st.SkipWithError(r.error().message.c_str());
        return;
      }
      us.add(std::chrono::duration<double, std::micro>(sink->received_at - t0).count());
    }
  }
  us.report(st);
}
BENCHMARK(BM_ChatLatency)->Name("sync/chat_latency")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MailboxReport(benchmark::State& st) {
  ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1);
  bench::TempDir dir("bench-sync-mailbox");
  async::Runtime rt{4, 2};
  const int kEvents = bench::sized(100000, 5000);
  const int kRows = bench::sized(1000, 40);
  const std::array<std::string, 3> rooms = {"t0", "t4", "t8"};
  {
    auto store = std::shared_ptr<EventStore>(*SqliteDomainEventStore::open((dir.path() / "eventstore.sqlite3").string()));
    for (int base = 0; base < kEvents; base += 5000) {
      std::vector<DomainEvent> batch;
      for (int i = base; i < base + 5000; ++i) {
        const std::string thing = fmt::format("t{}", i - i % 4);
        if (i % 4 == 0) {
          batch.push_back(ThingCreated{thing, i < 3 * 4 ? "" : rooms[(i / 4) % 3], fmt::format("thing {}", i), "peer",
                                       "thing", "", "en", "2026-03-01T09:00:00Z"});
        } else if (i % 4 == 3) {
          batch.push_back(ChatMessageSent{thing, fmt::format("m{}", i), "peer", "earlier", "2026-03-01T09:00:00Z",
                                          std::nullopt});
        } else {
          batch.push_back(ThingLabelSet{fmt::format("l{}", i), thing, "x", "peer", "2026-03-01T09:00:00Z"});
        }
      }
      (void)rt.block_on(store->import_batch(std::move(batch)));
    }
  }
  Core c{dir.path()};
  {
    async::Runtime::Enter entered(rt);
    auto paths = std::make_shared<orvane::testing::HeadlessRuntimePaths>(c.dir);
    auto state = desktop::build_app_state(paths, c.sink, std::make_shared<host::PathPlatformMedia>(paths));
    if (!state) {
      st.SkipWithError(state.error().message.c_str());
      return;
    }
    c.state = *state;
    for (const auto& e : c.state->command_engines) {
      if (auto p = std::dynamic_pointer_cast<sync::SyncPlugin>(e)) c.plugin = p;
    }
  }
  (void)rt.block_on(c.state->thing_index->wait_until_caught_up(c.state->event_store, std::chrono::seconds(120)));
  // The drain loop stays still, so the rows keep their states.
  const auto& s = c.plugin->services();
  s.engine->shutdown();
  (void)s.engine->tasks()->wait_ended(60s);
  rt.block_on(s.engine->set_things_collection_subscribed("t0", true));
  std::vector<sync::ExportProjection::PendingExport> rows;
  for (int i = 0; i < kRows; ++i) {
    const std::string& room = rooms[i % 3];
    const DomainEvent e = ThingLabelSet{fmt::format("x{}", i), room, "label", c.state->install_id,
                                        "2026-03-01T09:00:00Z"};
    auto envelope = sync::SyncEnvelope::from_domain_event(e, room, c.state->install_id, std::nullopt);
    rows.push_back({envelope->envelope_id, room, room, *envelope->to_json()});
  }
  (void)rt.block_on(s.outbox->insert_pending_batch(rows));
  for (int i = 0; i < kRows; i += 4) {
    (void)rt.block_on(s.outbox->mark_relay_acked(rows[i].envelope_id, "2026-03-01T09:00:01Z"));
    (void)rt.block_on(s.outbox->record_attempt(rows[i + 1].envelope_id, "pushAck timeout", "2026-03-01T09:00:02Z"));
  }
  (void)rt.block_on(s.outbox->mark_failed(rows[2].envelope_id, "gave up", "2026-03-01T09:00:03Z"));
  const auto stats = rt.block_on(s.outbox->queue_stats());
  if (!stats || stats->pending + stats->relay_acked + stats->failed != kRows) {
    st.SkipWithError("the outbox does not hold the rows the report is to read");
    return;
  }

  const int kReports = bench::sized(50, 2);
  bench::Latencies us;
  for (auto _ : st) {
    for (int i = 0; i < kReports; ++i) {
      auto q = read_query(json::from_tree(json::Tree{{"type", "GetSyncMailboxDebug"}}));
      const auto t0 = Clock::now();
      auto answer = rt.block_on(handle_query(*c.state->query_context, std::move(*q)));
      const auto t1 = Clock::now();
      if (!answer) {
        st.SkipWithError(answer.error().message.c_str());
        return;
      }
      benchmark::DoNotOptimize(answer);
      us.add(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  us.report(st);
  st.counters["items_per_second"] = benchmark::Counter(kReports, benchmark::Counter::kIsIterationInvariantRate);
  c.state->relay_client->disconnect();
  rt.block_on(c.state->thing_index->shutdown());
  while (s.relay_client->tasks_in_flight() > 0) std::this_thread::sleep_for(1ms);
  c.plugin.reset();
  c.state.reset();
}
BENCHMARK(BM_MailboxReport)
    ->Name("diagnostics/mailbox_report_100k")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The process's resident set now, in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The largest resident set seen while it lives.
class RssSampler {
 public:
  RssSampler() : peak_(resident_bytes()), thread_([this] {
    while (!stop_.load()) {
      const std::size_t now = resident_bytes();
      std::size_t seen = peak_.load();
      while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(5ms);
    }
  }) {}
  ~RssSampler() {
    stop_ = true;
    thread_.join();
  }
  std::size_t peak() const { return peak_.load(); }

 private:
  std::atomic<std::size_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_CatchUp100k(benchmark::State& st) {
  ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1);
  const int events = bench::sized(100000, 2000);
  bench::TempDir dir("bench-sync-catch-up");
  tr::Config config;
  config.rate_limit.enabled = false;
  config.record_frames = false;
  tr::RelayServer relay(config);
  // The room's history, as other devices pushed it: the collection, then
  // things and their renames.
  const std::string room = "00000000-0000-4000-8000-00000000c0de";
  const std::string peer = "00000000-0000-4000-8000-0000000000ee";
  for (int i = 0; i < events; ++i) {
    DomainEvent e = i == 0 ? DomainEvent(ThingCreated{room, "", "Room", peer, "thing", "", "en", "2026-03-01T09:00:00Z"})
                    : i % 2 ? DomainEvent(ThingCreated{fmt::format("t{}", i), room, fmt::format("thing {}", i), peer,
                                                       "thing", "", "en", "2026-03-01T09:00:00Z"})
                            : DomainEvent(ThingLabelSet{fmt::format("l{}", i), fmt::format("t{}", i - 1),
                                                        fmt::format("renamed {}", i), peer, "2026-03-01T09:00:01Z"});
    auto envelope = sync::SyncEnvelope::from_domain_event(e, room, peer, std::nullopt);
    relay.inject_push({room, peer, envelope->envelope_id, envelope->thing_id, *envelope->to_json(), {}});
  }
  async::Runtime rt{4, 2};
  relay::RelayTimings timings;
  timings.pace_frames = 1000000;
  double secs = 0, peak_mb = 0;
  int round = 0;
  for (auto _ : st) {
    Core c{dir.path() / fmt::format("device-{}", round++)};
    {
      async::Runtime::Enter entered(rt);
      auto paths = std::make_shared<orvane::testing::HeadlessRuntimePaths>(c.dir);
      auto state = desktop::build_app_state(paths, c.sink, std::make_shared<host::PathPlatformMedia>(paths),
                                            {nullptr, timings});
      if (!state) {
        st.SkipWithError(state.error().message.c_str());
        return;
      }
      c.state = *state;
      for (const auto& e : c.state->command_engines) {
        if (auto p = std::dynamic_pointer_cast<sync::SyncPlugin>(e)) c.plugin = p;
      }
    }
    (void)rt.block_on(c.state->thing_index->wait_until_caught_up(c.state->event_store, 10s));
    const std::size_t before = resident_bytes();
    std::size_t peak = before;
    const auto t0 = Clock::now();
    {
      RssSampler sampler;
      run_command(rt, c, {{"type", "JoinThingsCollection"}, {"relay_url", relay.ws_url()},
                          {"things_collection_thing_id", room}});
      bool done = false;
      for (int i = 0; i < 6000 && !done; ++i) {
        done = c.sink->count("sync:catch-up-done") > 0 && c.state->thing_index->last_applied_seq() >= events;
        if (!done) std::this_thread::sleep_for(10ms);
      }
      if (!done) {
        st.SkipWithError("the catch-up did not import every event in time");
        break;
      }
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      st.SetIterationTime(s);
      secs += s;
      // The run goes on after its done notice (the receipts it owes).
      bool ended = false;
      for (int i = 0; i < 3000 && !ended; ++i) {
        for (const auto& line : device_log::recent(device_log::kCapacity)) {
          if (line.find("[catch-up] done room=" + room) != std::string::npos) ended = true;
        }
        if (!ended) std::this_thread::sleep_for(10ms);
      }
      if (!ended) {
        st.SkipWithError("the catch-up run did not end in time");
        break;
      }
      peak = sampler.peak();
    }
    peak_mb = std::max(peak_mb, static_cast<double>(peak - std::min(peak, before)) / (1024.0 * 1024.0));
    c.plugin->services().engine->shutdown();
    c.state->relay_client->disconnect();
    rt.block_on(c.state->thing_index->shutdown());
    auto client = c.plugin->services().relay_client;
    while (client->tasks_in_flight() > 0) std::this_thread::sleep_for(1ms);
    (void)c.plugin->services().engine->tasks()->wait_ended(60s);
    c.plugin.reset();
    c.state.reset();
  }
  st.counters["items_per_second"] = secs > 0 ? events * static_cast<double>(round) / secs : 0;
  st.counters["peak_rss_mb"] = peak_mb;
}
BENCHMARK(BM_CatchUp100k)->Name("sync/catch_up_100k")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void converge_3_devices(benchmark::State& st, bool bulk_replicated_first) {
  namespace cv = orvane::testing::convergence;
  ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1);
  std::vector<double> settles;
  std::uint64_t seed = 1;
  for (auto _ : st) {
    bench::TempDir dir("bench-sync-converge");
    cv::ScheduleOptions schedule_options;
    schedule_options.steps = bench::sized(60, 20);
    const cv::Schedule schedule = cv::draw_schedule(seed++, schedule_options);
    cv::RunOptions options;
    options.work_dir = dir.path();
    options.bulk_events = bench::sized(10000, 600);
    options.clock_scale = 100;
    options.bulk_replicated_first = bulk_replicated_first;
    const cv::RunResult r = cv::run_schedule(schedule, options);
    if (!r.ok) {
      const std::string why = "seed " + std::to_string(schedule.seed) + ": " + r.failure;
      st.SkipWithError(why.c_str());
      return;
    }
    st.SetIterationTime(r.settle_seconds);
    settles.push_back(r.settle_seconds);
  }
  std::sort(settles.begin(), settles.end());
  st.counters["settle_s"] = settles.empty() ? 0 : settles[settles.size() / 2];
}
void BM_Converge3Devices(benchmark::State& st) { converge_3_devices(st, true); }
void BM_Converge3DevicesBulkInFlight(benchmark::State& st) { converge_3_devices(st, false); }
BENCHMARK(BM_Converge3Devices)
    ->Name("sync/converge_3_devices")
    ->Iterations(bench::rounds(5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Converge3DevicesBulkInFlight)
    ->Name("sync/converge_3_devices/bulk_in_flight")
    ->Iterations(bench::rounds(5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
