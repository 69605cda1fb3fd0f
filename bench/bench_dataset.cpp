// The marketplace queries and the publisher on a folder store of 100,000
// listings in 1,000 partitions of 100 records each (about 80,000 source
// things, a fifth of them with a replacement, some withdrawn; coordinates
// spread over about 200 km around a centre; subjects, tags and names drawn
// from a small vocabulary).
//
// dataset/near_100k: MarketplaceQuery::near, 25 km, limit 50, each query
// reading every partition file again (in a database of the query's own that
// keeps no rows; the first query opens it).
// dataset/text_100k: MarketplaceQuery::by_subject("bike"), limit 50, the same.
// dataset/near_100k_kept and dataset/text_100k_kept: the same queries
// through the plane's kept listings table in its folder, as the application
// holds it (loaded once, before the timing; the near row reports that load
// of every partition into an empty folder as load_ms).
// dataset/first_query_after_restart_100k: the near query of a process that
// opens the plane and that kept table (filled by an earlier process) and
// asks once: the time of that first query, in a fresh process per
// iteration.
// dataset/near_100k_s3_cold and dataset/near_100k_s3_warm: the same query on
// a plane of the S3 store holding the same partitions in s3rver on loopback
// (started by the benchmark), with an empty cache (every partition is
// fetched and verified) and with the cache filled by an earlier query (the
// catalog is still pulled once per query). The warm row also reports
// "vs_folder": its p50 over that of dataset/near_100k in the same run.
// dataset/publish: Publisher::publish_listing of one new listing into that
// plane (its object and the catalog document of 1,000+ partitions).
// Each reports p50_us and p99_us; the query rows also first_query_ms (the
// first of their queries).
//
// listings/publish_to_findable: an application core composed by
// build_app_state on a folder store that already holds 10,000 published
// listings (one partition each, as publishing makes them): the time from
// the command PublishPublicListing for a new economic intent (which
// registers its contact capability at the test relay on loopback) until the
// query MarketplaceListingsNear around its place finds the listing (the
// public plane engine puts it in the background; the query is asked again
// until it does). p50_us and p99_us. The application keeps the listing rows
// in its data directory: a first start reads all 10,000 partitions, a
// restart only those the catalog added since. Before the iterations the
// core is composed once and asked once (first_query_unkept_ms, the load of
// every partition), shut down and composed again on the same directory,
// and asked once more as the marketplace screen would: first_query_ms, the
// first query after a restart.
//
// ORVANE_BENCH_SMOKE=1 (the ctest bench_smoke_bench_dataset): 1,000 listings in 10
// partitions (50 for the listings row) and a few iterations, to keep the
// benchmark working.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_child.hpp"
#include "bench_report.hpp"
#include "bench_temp_dir.hpp"
#include "core/async/runtime.hpp"
#include "core/commands/handle_command.hpp"
#include "core/dataset/plane.hpp"
#include "core/dataset/publish.hpp"
#include "core/dataset/query.hpp"
#include "core/dataset/s3_impl.hpp"
#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/relay/relay_config.hpp"
#include "core/sync/sync_engine.hpp"
#include "core/sync/sync_tasks.hpp"
#include "desktop/bootstrap/bootstrap.hpp"
#include "testing/ipc/host/headless_host.hpp"
#include "testing/relay/relay_server.hpp"
#include "testing/s3/s3rver.hpp"

namespace {

using namespace orvane;
using namespace orvane::dataset;
using Clock = std::chrono::steady_clock;

constexpr double kLat = 52.52;
constexpr double kLon = 13.405;
constexpr std::string_view kWords[] = {"Mountain bike", "city bike", "lamp",         "red chair",     "oak table",
                                       "sofa",          "bookshelf", "garden tools", "piano lessons", "kayak"};
constexpr std::string_view kTags[] = {"bike", "furniture", "wood", "music", "outdoor", "repair"};

bool smoke() {
  const char* v = std::getenv("ORVANE_BENCH_SMOKE");
  return v != nullptr && std::string_view(v) == "1";
}
int partitions() { return smoke() ? 10 : 1000; }
constexpr int kPerPartition = 100;
int iterations() { return smoke() ? 3 : 200; }

// The partitions of the benchmark: the same bodies for every store.
std::vector<std::string> partition_bodies() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> spread(-1.0, 1.0);
  const int things = partitions() * kPerPartition * 4 / 5;
  std::vector<std::string> bodies;
  for (int p = 0; p < partitions(); ++p) {
    std::string body;
    for (int i = 0; i < kPerPartition; ++i) {
      const int n = p * kPerPartition + i;
      ListingRecord r;
      r.listing_id = fmt::format("{:08}-0000-4000-8000-000000000000", n);
      r.source_thing_id = fmt::format("thing-{}", static_cast<int>(rng() % static_cast<std::uint64_t>(things)));
      r.definition_id = "@orvane/economic-intent@1";
      r.direction = n % 3 == 0 ? "ask" : "offer";
      r.subject_text = std::string(kWords[rng() % std::size(kWords)]);
      r.tags = {std::string(kTags[rng() % std::size(kTags)]), std::string(kTags[rng() % std::size(kTags)])};
      r.lat = kLat + spread(rng);
      r.lon = kLon + spread(rng) * 1.5;
      r.geo_hash = "u33d";
      r.published_ts =
          fmt::format("2026-05-{:02}T{:02}:{:02}:{:02}Z", 1 + n % 28, n / 3600 % 24, n / 60 % 60, n % 60);
      r.contact_capability_id = fmt::format("cap-{}", n);
      r.publisher_public_name_hint = n % 5 == 0 ? "Bike shop" : "Ana";
      r.display_rows = {{"price", "Price", "25 EUR"}};
      r.suggested_deal_terms.give_leg = SuggestedDealLeg{25, "@orvane/eur", "Euro", "EUR"};
      if (n % 17 == 0) r = ListingRecord::tombstone_of(r.listing_id, r, r.published_ts);
      body += r.to_json();
      body.push_back('\n');
    }
    bodies.push_back(std::move(body));
  }
  return bodies;
}

// Puts the partitions into the plane's store and lists them in its catalog.
void fill(const Publisher& publisher, const std::vector<std::string>& bodies) {
  auto doc = publisher.catalog().get_or_create(kListingsDatasetId, "1", DatasetVisibility::PublicRead);
  if (!doc) std::abort();
  for (std::size_t p = 0; p < bodies.size(); ++p) {
    auto put = publisher.store().put_immutable(
        fmt::format("{}/listings/2026-05-01/u33d/batch-{}.ndjson", kListingsDatasetId, p), bodies[p]);
    if (!put) {
      std::fprintf(stderr, "bench_dataset: %s\n", put.error().message().c_str());
      std::abort();
    }
    doc->partitions.push_back(PartitionMeta{fmt::format("2026-05-01/u33d/batch-{}", p), put->url,
                                            static_cast<std::uint64_t>(kPerPartition), std::nullopt, std::nullopt,
                                            put->content_hash});
  }
  if (auto put = publisher.catalog().put(*doc); !put) {
    std::fprintf(stderr, "bench_dataset: %s\n", put.error().message().c_str());
    std::abort();
  }
}

// One plane with its listings, made once for the whole run.
struct Fixture {
  bench::TempDir dir{"orvane-bench-dataset"};
  std::unique_ptr<Publisher> publisher;
  std::size_t listings = 0;
  // The plane's kept table, made on first use, and how long its first load
  // took.
  std::unique_ptr<ListingsTable> kept;
  double kept_load_ms = 0;

  Fixture() {
    auto plane = open_plane(plane_dir(), PlaneConfig{.bucket = "public-listings"});
    if (!plane) std::abort();
    publisher = std::make_unique<Publisher>(std::move(*plane));
    fill(*publisher, partition_bodies());
    listings = static_cast<std::size_t>(partitions() * kPerPartition);
  }

  std::filesystem::path plane_dir() const { return dir.path() / "dataset-plane"; }

  // The kept table, loaded.
  ListingsTable* kept_table() {
    if (!kept) {
      const bool first = kept_load_ms == 0;
      const auto start = Clock::now();
      kept = std::make_unique<ListingsTable>(plane_dir() / kPlaneListingsTableDir);
      if (auto loaded = kept->refresh(publisher->catalog(), publisher->store()); !loaded) {
        std::fprintf(stderr, "bench_dataset: %s\n", loaded.error().message().c_str());
        std::abort();
      }
      if (first) kept_load_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    return kept.get();
  }
};

// The same partitions on the S3 store, in s3rver on loopback.
struct S3Fixture {
  bench::TempDir dir{"orvane-bench-dataset-s3"};
  orvane::testing::S3rver server;
  std::unique_ptr<Publisher> publisher;
  std::size_t listings = 0;

  S3Fixture() {
    const auto& o = server.options();
    auto plane = open_plane(dir.path() / "dataset-plane",
                            PlaneConfig{.bucket = "public-listings",
                                        .s3 = S3PlaneSettings{server.endpoint(), o.region, o.access_key_id,
                                                              o.secret_access_key, S3StoreOptions{}}});
    if (!plane) {
      std::fprintf(stderr, "bench_dataset: %s\n", plane.error().message().c_str());
      std::abort();
    }
    publisher = std::make_unique<Publisher>(std::move(*plane));
    fill(*publisher, partition_bodies());
    listings = static_cast<std::size_t>(partitions() * kPerPartition);
  }

  void empty_cache() const {
    for (const auto& entry : std::filesystem::directory_iterator(publisher->store().query_root())) {
      std::filesystem::remove(entry.path());
    }
  }
};

S3Fixture& s3_fixture() {
  static S3Fixture f;
  return f;
}

// The p50 of dataset/near_100k in this run, for the warm row's ratio.
double folder_near_p50 = 0;

Fixture& fixture() {
  static Fixture f;
  return f;
}

template <class Query>
void run_query(benchmark::State& st, const Publisher& publisher, std::size_t listings, Query query,
               const std::function<void()>& before_each = {}, ListingsTable* kept = nullptr) {
  const MarketplaceQuery q(publisher.catalog(), publisher.store(), kept);
  std::vector<double> us;
  std::size_t hits = 0;
  for (auto _ : st) {
    if (before_each) {
      st.PauseTiming();
      before_each();
      st.ResumeTiming();
    }
    const auto start = Clock::now();
    auto result = query(q);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!result) {
      st.SkipWithError(result.error().message().c_str());
      return;
    }
    hits = result->size();
    benchmark::DoNotOptimize(result);
  }
  st.counters["hits"] = static_cast<double>(hits);
  if (!us.empty()) st.counters["first_query_ms"] = us.front() / 1000;
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()));
  bench::report_percentiles(st, us, listings);
}

auto near_query() {
  return [](const MarketplaceQuery& q) { return q.near(kLat, kLon, 25, 50); };
}

void BM_Near(benchmark::State& st) {
  Fixture& f = fixture();
  run_query(st, *f.publisher, f.listings, near_query());
  if (st.counters.contains("p50_us")) folder_near_p50 = st.counters["p50_us"];
}

void BM_NearS3Cold(benchmark::State& st) {
  S3Fixture& f = s3_fixture();
  run_query(st, *f.publisher, f.listings, near_query(), [&] { f.empty_cache(); });
}

void BM_NearS3Warm(benchmark::State& st) {
  S3Fixture& f = s3_fixture();
  // Fills the cache.
  if (auto filled = MarketplaceQuery(f.publisher->catalog(), f.publisher->store()).near(kLat, kLon, 25, 50); !filled) {
    st.SkipWithError(filled.error().message().c_str());
    return;
  }
  run_query(st, *f.publisher, f.listings, near_query());
  if (folder_near_p50 > 0 && st.counters.contains("p50_us")) {
    st.counters["vs_folder"] = st.counters["p50_us"] / folder_near_p50;
  }
}

void BM_Text(benchmark::State& st) {
  Fixture& f = fixture();
  run_query(st, *f.publisher, f.listings, [](const MarketplaceQuery& q) { return q.by_subject("bike", 50); });
}

void BM_NearKept(benchmark::State& st) {
  Fixture& f = fixture();
  run_query(st, *f.publisher, f.listings, near_query(), {}, f.kept_table());
  st.counters["load_ms"] = f.kept_load_ms;
}

void BM_TextKept(benchmark::State& st) {
  Fixture& f = fixture();
  run_query(st, *f.publisher, f.listings, [](const MarketplaceQuery& q) { return q.by_subject("bike", 50); }, {},
            f.kept_table());
}

// A process of its own opens the plane in this folder and its kept table,
// asks once and writes the time it took (see BM_FirstQueryAfterRestart).
constexpr const char* kChildPlane = "ORVANE_BENCH_CHILD_PLANE";
constexpr const char* kChildOut = "ORVANE_BENCH_CHILD_OUT";

// The child's part (registered only in the child): the first query of a
// start, from the opening of the kept table.
void BM_FirstQueryInChild(benchmark::State& st) {
  const std::filesystem::path plane_dir = std::getenv(kChildPlane);
  auto plane = open_plane(plane_dir, PlaneConfig{.bucket = "public-listings"});
  if (!plane) {
    st.SkipWithError(plane.error().message().c_str());
    return;
  }
  for (auto _ : st) {
    const auto start = Clock::now();
    ListingsTable kept(plane_dir / kPlaneListingsTableDir);
    auto hits = MarketplaceQuery(plane->catalog(), plane->store(), &kept).near(kLat, kLon, 25, 50);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!hits || hits->empty() || !kept.in_file()) {
      st.SkipWithError(hits ? "the kept table was not used" : hits.error().message().c_str());
      return;
    }
    std::ofstream(std::getenv(kChildOut)) << ms << '\n';
  }
}

const bool child_registered = [] {
  if (std::getenv(kChildPlane) == nullptr || std::getenv(kChildOut) == nullptr) return false;
  benchmark::RegisterBenchmark("first_query_in_child", BM_FirstQueryInChild)->Iterations(1);
  return true;
}();

// Runs first_query_in_child in a new process of this binary; its time.
std::optional<double> first_query_of_a_start(const std::filesystem::path& plane_dir) {
  const std::string out = (plane_dir.parent_path() / "child_first_query.txt").string();
  std::error_code ec;
  std::filesystem::remove(out, ec);
  // Only the child's own benchmark, with its report left out of this one.
  if (!bench::run_in_child("^first_query_in_child/", {fmt::format("{}={}", kChildPlane, plane_dir.string()),
                                                      fmt::format("{}={}", kChildOut, out)})) {
    return std::nullopt;
  }
  double ms = 0;
  if (!(std::ifstream(out) >> ms)) return std::nullopt;
  return ms;
}

void BM_FirstQueryAfterRestart(benchmark::State& st) {
  Fixture& f = fixture();
  // Filled, then closed, as by the application's previous run.
  f.kept_table();
  f.kept.reset();
  std::vector<double> us;
  for (auto _ : st) {
    auto ms = first_query_of_a_start(f.plane_dir());
    if (!ms) {
      st.SkipWithError("the child process did not answer its first query");
      return;
    }
    us.push_back(*ms * 1000);
    st.SetIterationTime(*ms / 1000);
  }
  st.counters["first_query_ms"] = us.empty() ? 0 : us[us.size() / 2] / 1000;
  bench::report_percentiles(st, us, f.listings);
}

void BM_Publish(benchmark::State& st) {
  Fixture& f = fixture();
  static int next = 0;
  std::vector<double> us;
  for (auto _ : st) {
    ListingRecord r;
    r.listing_id = fmt::format("pub-{}", next++);
    r.source_thing_id = r.listing_id;
    r.definition_id = "@orvane/economic-intent@1";
    r.direction = "offer";
    r.subject_text = "Mountain bike";
    r.lat = kLat;
    r.lon = kLon;
    r.geo_hash = "u33dc1";
    r.published_ts = "2026-06-01T10:00:00Z";
    const auto start = Clock::now();
    auto put = f.publisher->publish_listing(r);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!put) {
      st.SkipWithError(put.error().message().c_str());
      return;
    }
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()));
  bench::report_percentiles(st, us, f.listings);
}

// An application core over a data directory whose dataset plane holds the
// already published listings.
struct ListingsFixture {
  bench::TempDir dir{"orvane-bench-listings"};
  // Each publication registers its contact capability here, on loopback.
  orvane::testing::relay::RelayServer relay{[] {
    orvane::testing::relay::Config c;
    c.rate_limit.enabled = false;
    return c;
  }()};
  async::Runtime rt{4, 4};
  std::shared_ptr<AppState> state;
  std::string root;
  std::size_t listings = 0;

  static int seeded() { return smoke() ? 50 : 10'000; }

  ListingsFixture() {
    ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1);
    ::unsetenv("S3_ENDPOINT");
    seed();
    if (!orvane::relay::save_last_relay_url(orvane::relay::relay_config_path(dir.path()), relay.ws_url())) std::abort();
    // The run before: its first query loads every partition into the kept
    // table.
    compose();
    auto start = Clock::now();
    if (near().contains("error")) std::abort();
    first_query_unkept_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    shut_down();
    // The restart the figures are about.
    compose();
    start = Clock::now();
    if (near().contains("error")) std::abort();
    first_query_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    root = command({{"type", "CreateThingsCollection"}, {"label", "Market"}}).value("thingId", "");
  }
  double first_query_ms = 0;
  double first_query_unkept_ms = 0;

  void compose() {
    async::Runtime::Enter entered(rt);
    auto paths = std::make_shared<orvane::testing::HeadlessRuntimePaths>(dir.path());
    auto sink = std::make_shared<orvane::testing::CallbackEventSink>([](std::string_view, const json::Tree&) {});
    auto composed = desktop::build_app_state(paths, sink, std::make_shared<host::PathPlatformMedia>(paths));
    if (!composed) {
      std::fprintf(stderr, "build_app_state: %s\n", composed.error().message.c_str());
      std::abort();
    }
    state = *composed;
  }
  void shut_down() {
    std::dynamic_pointer_cast<sync::SyncEngine>(state->sync_engine)->shutdown();
    rt.block_on(state->thing_index->shutdown());
    (void)std::dynamic_pointer_cast<sync::SyncEngine>(state->sync_engine)->tasks()->wait_ended(std::chrono::seconds(60));
    state.reset();
  }

  json::Tree near() {
    return query({{"type", "MarketplaceListingsNear"}, {"center_lat", kLat}, {"center_lng", kLon}, {"radius_km", 1},
                  {"limit", 200}});
  }
  ~ListingsFixture() { shut_down(); }

  // One partition per listing, as the publisher writes them, and the
  // catalog document naming them all (written once).
  void seed() {
    auto plane = open_plane(dir.path() / "dataset-plane", PlaneConfig{"public-listings", std::nullopt});
    if (!plane) std::abort();
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> spread(-1.0, 1.0);
    auto doc = plane->catalog().get_or_create(kListingsDatasetId, "1", DatasetVisibility::PublicRead);
    if (!doc) std::abort();
    for (int n = 0; n < seeded(); ++n) {
      ListingRecord r;
      r.listing_id = fmt::format("{:08}-0000-4000-8000-000000000001", n);
      r.source_thing_id = fmt::format("seed-{}", n);
      r.definition_id = "@orvane/economic-intent@1.1.0";
      r.direction = n % 3 == 0 ? "request" : "offer";
      r.subject_text = std::string(kWords[rng() % std::size(kWords)]);
      r.tags = {std::string(kTags[rng() % std::size(kTags)])};
      r.lat = kLat + spread(rng);
      r.lon = kLon + spread(rng) * 1.5;
      r.geo_hash = "u33d";
      r.published_ts = fmt::format("2026-05-{:02}T{:02}:{:02}:{:02}Z", 1 + n % 28, n / 3600 % 24, n / 60 % 60, n % 60);
      r.publisher_public_name_hint = "Ana";
      r.display_rows = {{"subject", "Subject", *r.subject_text}};
      const std::string key = listing_object_key(r);
      auto put = plane->store().put_immutable(key, r.to_json());
      if (!put) std::abort();
      doc->partitions.push_back(PartitionMeta{listing_partition_key(r), put->url, 1, r.published_ts, r.published_ts,
                                              put->content_hash});
    }
    if (!plane->catalog().put(*doc)) std::abort();
    listings = static_cast<std::size_t>(seeded());
  }

  json::Tree command(const json::Tree& record) {
    auto read = read_command(json::from_tree(record));
    if (!read) std::abort();
    auto answer = rt.block_on(commands::handle_command(state, std::move(*read)));
    if (!answer) return json::Tree{{"error", answer.error().message}};
    return *answer;
  }
  json::Tree query(const json::Tree& record) {
    auto read = read_query(json::from_tree(record));
    if (!read) std::abort();
    auto answer = rt.block_on(handle_query(*state->query_context, std::move(*read)));
    if (!answer) return json::Tree{{"error", answer.error().message}};
    return *answer;
  }

  // A new offer at the centre, moved on to its publish step.
  std::string offer(int n) {
    const std::string subject =
        command({{"type", "AddThing"}, {"parent_id", root}, {"label", fmt::format("Bench bike {}", n)}}).value("thingId", "");
    const std::string intent = command({{"type", "CreateGovernedThing"},
                                        {"parent_id", root},
                                        {"definition_id", "@orvane/economic-intent@1.1.0"},
                                        {"label", "Bike"}})
                                   .value("thingId", "");
    command({{"type", "SetThingLocation"}, {"thing_id", intent}, {"precision", "exact"}, {"lat", kLat}, {"lng", kLon}});
    json::Tree patches = json::Tree::array();
    patches.push_back({{"fieldId", "direction"}, {"valueJson", "\"offer\""}});
    patches.push_back({{"fieldId", "subject"}, {"valueJson", "\"" + subject + "\""}});
    json::Tree form = query({{"type", "GetNextForm"}, {"thing_id", intent}, {"staged_fields", patches}});
    std::string decision;
    for (const auto& d : form.value("decisions", json::Tree::array())) {
      if (d.value("enabled", false)) decision = d.value("id", "");
    }
    command({{"type", "ApplySubjectChange"}, {"thing_id", intent}, {"decision_id", decision},
             {"field_patches", patches}, {"selected_advance_to", json::Tree::array()}});
    return intent;
  }
};

void BM_PublishToFindable(benchmark::State& st) {
  static ListingsFixture f;
  std::vector<double> us;
  int n = 0;
  int queries = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const std::string intent = f.offer(n++);
    st.ResumeTiming();
    const auto start = Clock::now();
    json::Tree published = f.command({{"type", "PublishPublicListing"}, {"thing_id", intent}});
    const std::string listing = published.value("listingId", "");
    if (listing.empty()) {
      st.SkipWithError(published.dump().c_str());
      return;
    }
    bool found = false;
    while (!found) {
      json::Tree hits = f.near();
      ++queries;
      if (hits.contains("error")) {
        st.SkipWithError(hits.dump().c_str());
        return;
      }
      for (const auto& h : hits["items"]) found = found || h.value("listing_id", "") == listing;
      if (Clock::now() - start > std::chrono::seconds(60)) {
        st.SkipWithError("the listing was not found within a minute");
        return;
      }
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  st.counters["queries_per_publish"] = static_cast<double>(queries) / static_cast<double>(us.size());
  st.counters["first_query_ms"] = f.first_query_ms;
  st.counters["first_query_unkept_ms"] = f.first_query_unkept_ms;
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()));
  bench::report_percentiles(st, us, f.listings);
}

BENCHMARK(BM_Near)->Name("dataset/near_100k")->Iterations(iterations())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearS3Cold)
    ->Name("dataset/near_100k_s3_cold")
    ->Iterations(smoke() ? 1 : 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearS3Warm)->Name("dataset/near_100k_s3_warm")->Iterations(iterations())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Text)->Name("dataset/text_100k")->Iterations(iterations())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearKept)->Name("dataset/near_100k_kept")->Iterations(iterations())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextKept)->Name("dataset/text_100k_kept")->Iterations(iterations())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstQueryAfterRestart)
    ->Name("dataset/first_query_after_restart_100k")
    ->Iterations(smoke() ? 1 : 5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_Publish)->Name("dataset/publish")->Iterations(smoke() ? 3 : 500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublishToFindable)
    ->Name("listings/publish_to_findable")
    ->Iterations(smoke() ? 2 : 100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
