// Query latency on a seeded log of 200,000 events over 20,000 things, served
// through handle_query_shared (as the IPC boundary does) over an in-memory
// QueryContext: a prebuilt thing index (as the projection hands out) and the
// log held in memory with a by-thing lookup (as the store's worker serves
// it), the parsed-event cache warm. Each sample is one handle_query_shared
// call on the runtime plus writing its reply text, so the figures are the
// back end's share of a UI round trip, without SQLite or the IPC shell.
//
// Shape: 8 Things collections; the first has 1,000 children with 4 children
// each, the other seven hold the rest in random trees up to 7 deep; 4,000
// things are located within about 20 km; the remaining events are renames,
// status changes and chat.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_report.hpp"
#include "bench_smoke.hpp"
#include "core/async/runtime.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/queries/handle_query.hpp"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

const int kThings = bench::sized(20'000, 6'000);
const int kEvents = bench::sized(200'000, 20'000);
constexpr int kCollections = 8;

std::string thing_id(int n) { return fmt::format("5b0e4d2c-7a41-4c8e-9f3a-{:012x}", n); }
std::string ts(int n) { return fmt::format("2026-{:02}-{:02}T{:02}:{:02}:{:02}Z", 1 + n / 2'000'000 % 12, 1 + n / 80'000 % 28, n / 3600 % 24, n / 60 % 60, n % 60); }

class BenchContext final : public QueryContext {
 public:
  BenchContext() {
    std::mt19937 rng(20261216);
    std::vector<std::string> ids;
    std::vector<int> depth;
    std::vector<std::vector<int>> by_collection(kCollections);
    auto add = [&](DomainEvent e) {
      log_.push_back(StoredDomainEvent{.seq = static_cast<std::int64_t>(log_.size()) + 1, .event = std::move(e)});
    };
    auto create = [&](int parent) {
      const int n = static_cast<int>(ids.size());
      ids.push_back(thing_id(n));
      depth.push_back(parent < 0 ? 0 : depth[parent] + 1);
      add(ThingCreated{.id = ids.back(), .parent_id = parent < 0 ? "" : ids[parent],
                       .label = fmt::format("Thing number {}", n), .creator = "install-bench",
                       .thing_type = n % 7 == 0 ? "task" : "thing", .thing_type_version = "", .content_locale = "",
                       .created_ts = ts(n)});
      add(ThingRankSet{.id = fmt::format("rank-{}", n), .thing_id = ids.back(),
                       .rank = fmt::format("{:08x}|{}", rng() % 0xffffff, ids.back()), .set_by = "install-bench",
                       .timestamp = ts(n), .extra_indicator = std::nullopt});
      return n;
    };
    for (int c = 0; c < kCollections; ++c) by_collection[c].push_back(create(-1));
    wide_parent_ = ids[0];
    for (int i = 0; i < 1000; ++i) {
      const int child = create(0);
      for (int k = 0; k < 4; ++k) create(child);
    }
    while (static_cast<int>(ids.size()) < kThings) {
      const int c = 1 + static_cast<int>(rng() % (kCollections - 1));
      auto& members = by_collection[c];
      int parent = members[rng() % members.size()];
      if (depth[parent] >= 6) parent = members[0];
      members.push_back(create(parent));
    }
    std::uniform_real_distribution<double> offset(-0.1, 0.1);
    for (int i = 0; i < 4000; ++i) {
      const int n = static_cast<int>(rng() % kThings);
      add(ThingLocationSet{.id = fmt::format("loc-{}", i), .thing_id = ids[n], .precision = "exact",
                           .lat = fmt::format("{:.6f}", 48.1 + offset(rng)),
                           .lng = fmt::format("{:.6f}", 11.5 + offset(rng)), .geohash = std::nullopt,
                           .radius_m = static_cast<std::uint32_t>(rng() % 200), .place_label = std::nullopt,
                           .set_by = "install-bench", .timestamp = ts(i)});
    }
    for (int i = 0; static_cast<int>(log_.size()) < kEvents; ++i) {
      const int n = static_cast<int>(rng() % kThings);
      switch (i % 4) {
        case 0:
          add(ThingLabelSet{.id = fmt::format("label-{}", i), .thing_id = ids[n],
                            .label = fmt::format("Renamed thing {} ({})", n, i), .set_by = "install-bench",
                            .timestamp = ts(kThings + i)});
          break;
        case 1:
          add(ThingStatusSet{.id = fmt::format("status-{}", i), .thing_id = ids[n], .status = i % 8 == 1 ? "done" : "open",
                             .set_by = "install-bench", .timestamp = ts(kThings + i)});
          break;
        default:
          add(ChatMessageSent{.thing_id = ids[rng() % kCollections], .message_id = fmt::format("msg-{}", i),
                              .from = "install-peer", .text = fmt::format("Message {} about the plan", i),
                              .created_ts = ts(kThings + i), .relay_ts = std::nullopt});
      }
    }
    for (std::size_t i = 0; i < log_.size(); ++i) by_thing_[std::string(orvane::thing_id(log_[i].event))].push_back(i);
    index_ = std::make_shared<const ThingIndex>(build_thing_index_silent(log_));
    ids_ = std::move(ids);
    // The deepest thing, for GetThing.
    deep_thing_ = ids_[static_cast<std::size_t>(std::max_element(depth.begin(), depth.end()) - depth.begin())];
  }

  const std::string& id(int n) const { return ids_[static_cast<std::size_t>(n)]; }
  const std::string& wide_parent() const { return wide_parent_; }
  const std::string& deep_thing() const { return deep_thing_; }
  std::int64_t head() const { return log_.back().seq; }
  // A new snapshot of the same things, as the projection hands out after
  // any change: the next query derives its view afresh. The projection
  // hands out one of a few pooled buffers, caught up in place; so do these
  // two copies, made once rather than per sample.
  void renew_index() {
    if (!spare_index_) spare_index_ = std::make_shared<const ThingIndex>(*index_);
    std::swap(index_, spare_index_);
  }

  std::string_view install_id() const override { return "install-bench"; }
  async::Task<Result<std::vector<StoredDomainEvent>>> read_after_sequence(std::int64_t after_seq,
                                                                         std::int64_t limit) override {
    co_return slice(after_seq, limit);
  }
  async::Task<Result<LogPage>> read_log_page(std::int64_t after_seq, std::int64_t limit) override {
    LogPage page;
    page.events = slice(after_seq, limit);
    page.rows_scanned = static_cast<std::int64_t>(page.events.size());
    page.last_scanned_seq = page.events.empty() ? after_seq : page.events.back().seq;
    co_return page;
  }
  async::Task<Result<std::vector<StoredDomainEvent>>> read_by_thing_id(std::string thing_id) override {
    std::vector<StoredDomainEvent> out;
    if (auto it = by_thing_.find(thing_id); it != by_thing_.end()) {
      for (std::size_t i : it->second) out.push_back(log_[i]);
    }
    co_return out;
  }
  std::uint64_t log_generation() override { return 1; }
  EventLogCache& event_log_cache() override { return cache_; }
  ThingViewCache& thing_view_cache() override { return views_; }
  ChatPreviewIndex& chat_preview_index() override { return chats_; }
  async::Task<std::shared_ptr<const ThingIndex>> thing_index() override { co_return index_; }
  std::int64_t last_applied_seq() const override { return head(); }
  async::Task<bool> wait_until_caught_up(std::chrono::milliseconds) override { co_return true; }
  Result<std::filesystem::path> app_data_dir() const override { return fail("no data directory"); }
  const BlobPresence& blobs() const override { return blobs_; }
  async::Task<Result<std::unique_ptr<AppearanceSource>>> governed_appearance() override {
    co_return std::unique_ptr<AppearanceSource>();
  }

 private:
  std::vector<StoredDomainEvent> slice(std::int64_t after_seq, std::int64_t limit) const {
    auto first = std::upper_bound(log_.begin(), log_.end(), after_seq,
                                  [](std::int64_t s, const StoredDomainEvent& e) { return s < e.seq; });
    const auto n = std::min<std::int64_t>(limit, log_.end() - first);
    return std::vector<StoredDomainEvent>(first, first + std::max<std::int64_t>(n, 0));
  }

  std::vector<StoredDomainEvent> log_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_thing_;
  std::shared_ptr<const ThingIndex> index_, spare_index_;
  std::vector<std::string> ids_;
  std::string wide_parent_, deep_thing_;
  EventLogCache cache_;
  ThingViewCache views_;
  ChatPreviewIndex chats_;
  NoLocalBlobs blobs_;
};

struct Shared {
  async::Runtime rt{4, 1};
  BenchContext ctx;
  Shared() { (void)rt.block_on(load_domain_events(ctx)); }
};

Shared& shared() {
  static Shared s;
  return s;
}

Query parse(const std::string& json) {
  auto q = read_query_arg({IpcBody::Kind::Json, R"({"query":)" + json + "}"});
  if (!q) std::abort();
  return std::move(*q);
}

// As the IPC boundary answers: the shared reply's text, copied into the
// reply it sends.
std::size_t answer_size(Shared& s, Query q) {
  auto reply = s.rt.block_on(handle_query_shared(s.ctx, std::move(q)));
  if (!reply) std::abort();
  std::string text = (*reply)->text();
  benchmark::DoNotOptimize(text.data());
  return text.size();
}

void report(benchmark::State& state, bench::Latencies& us) {
  us.report(state);
  state.SetItemsProcessed(state.iterations());
}

void run_query(benchmark::State& state, std::function<std::string(const BenchContext&, std::size_t)> make) {
  Shared& s = shared();
  bench::Latencies us;
  std::size_t n = 0, bytes = 0;
  for (auto _ : state) {
    Query q = parse(make(s.ctx, n++));
    const auto start = Clock::now();
    bytes += answer_size(s, std::move(q));
    us.stop(start);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  report(state, us);
}

void BM_GetThings_root(benchmark::State& state) {
  run_query(state, [](const BenchContext&, std::size_t) { return std::string(R"({"type":"GetThings","parent_id":""})"); });
}
// The first list query after the index changed, which pays for the
// snapshot's view.
void BM_GetThings_root_after_change(benchmark::State& state) {
  Shared& s = shared();
  bench::Latencies us;
  for (auto _ : state) {
    s.ctx.renew_index();
    Query q = parse(R"({"type":"GetThings","parent_id":""})");
    const auto start = Clock::now();
    benchmark::DoNotOptimize(answer_size(s, std::move(q)));
    us.stop(start);
  }
  report(state, us);
}
void BM_GetThings_1000_children(benchmark::State& state) {
  run_query(state, [](const BenchContext& c, std::size_t) {
    return fmt::format(R"({{"type":"GetThings","parent_id":"{}"}})", c.wide_parent());
  });
}
void BM_GetThing(benchmark::State& state) {
  run_query(state, [](const BenchContext& c, std::size_t) {
    return fmt::format(R"({{"type":"GetThing","thing_id":"{}"}})", c.deep_thing());
  });
}
void BM_GetThingActivity(benchmark::State& state) {
  run_query(state, [](const BenchContext& c, std::size_t n) {
    return fmt::format(R"({{"type":"GetThingActivity","thing_id":"{}"}})", c.id(static_cast<int>(n * 7919 % kThings)));
  });
}
void BM_GetThingsNear(benchmark::State& state) {
  run_query(state, [](const BenchContext&, std::size_t) {
    return std::string(R"({"type":"GetThingsNear","center_lat":48.1,"center_lng":11.5,"radius_km":2})");
  });
}

// The queries the UI sends at once when it opens, answered concurrently; one
// sample is the time until the last of them has answered.
void BM_startup_burst(benchmark::State& state) {
  Shared& s = shared();
  std::vector<std::string> burst = {
      R"({"type":"GetAppVersion"})",
      R"({"type":"GetInstallId"})",
      R"({"type":"GetWelcomeFirstRunSeen"})",
      R"({"type":"GetPresenceThingsCollectionId"})",
      R"({"type":"GetConnectionStatus"})",
      R"({"type":"WaitForThingIndexReady","timeout_ms":8000})",
      R"({"type":"GetThings","parent_id":""})",
      fmt::format(R"({{"type":"GetThings","parent_id":"{}"}})", s.ctx.wide_parent()),
      fmt::format(R"({{"type":"GetThing","thing_id":"{}"}})", s.ctx.deep_thing()),
      fmt::format(R"({{"type":"GetDomainEventsSince","since_seq":{},"limit":500}})", s.ctx.head() - 500),
  };
  for (int c = 0; c < kCollections; ++c) {
    burst.push_back(fmt::format(R"({{"type":"GetThingsCollectionChatPreview","things_collection_thing_id":"{}"}})",
                                s.ctx.id(c)));
  }
  bench::Latencies us;
  for (auto _ : state) {
    std::vector<Query> queries;
    for (const auto& text : burst) queries.push_back(parse(text));
    std::latch done(static_cast<std::ptrdiff_t>(queries.size()));
    const auto start = Clock::now();
    for (auto& q : queries) {
      s.rt.spawn([](BenchContext& ctx, Query query, std::latch& latch) -> async::Task<void> {
        auto reply = co_await handle_query(ctx, std::move(query));
        if (reply) benchmark::DoNotOptimize(json::write_tree(*reply));
        latch.count_down();
      }(s.ctx, std::move(q), done));
    }
    done.wait();
    us.stop(start);
  }
  report(state, us);
}

}  // namespace

BENCHMARK(BM_GetThings_root)
    ->Name("query/GetThings_root")
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::min_time(2.0))
    ->UseRealTime();
BENCHMARK(BM_GetThings_root_after_change)
    ->Name("query/GetThings_root_after_change")
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::min_time(1.0))
    ->UseRealTime();
BENCHMARK(BM_GetThings_1000_children)
    ->Name("query/GetThings_1000_children")
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::min_time(2.0))
    ->UseRealTime();
BENCHMARK(BM_GetThing)
    ->Name("query/GetThing")
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::min_time(1.0))
    ->UseRealTime();
BENCHMARK(BM_GetThingActivity)
    ->Name("query/GetThingActivity")
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::min_time(1.0))
    ->UseRealTime();
BENCHMARK(BM_GetThingsNear)
    ->Name("query/GetThingsNear")
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::min_time(1.0))
    ->UseRealTime();
BENCHMARK(BM_startup_burst)
    ->Name("startup_burst")
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::min_time(2.0))
    ->UseRealTime();
