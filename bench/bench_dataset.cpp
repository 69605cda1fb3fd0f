// The marketplace queries and the publisher on a folder store of 100,000
// listings in 1,000 partitions of 100 records each (about 80,000 source
// things, a fifth of them with a replacement, some withdrawn; coordinates
// spread over about 200 km around a centre; subjects, tags and names drawn
// from a small vocabulary).
//
// dataset/near_100k: MarketplaceQuery::near, 25 km, limit 50.
// dataset/text_100k: MarketplaceQuery::by_subject("bike"), limit 50.
// dataset/near_100k_s3_cold and dataset/near_100k_s3_warm: the same query on
// a plane of the S3 store holding the same partitions in s3rver on loopback
// (started by the benchmark), with an empty cache (every partition is
// fetched and verified) and with the cache filled by an earlier query (the
// catalog is still pulled once per query). The warm row also reports
// "vs_folder": its p50 over that of dataset/near_100k in the same run.
// dataset/publish: Publisher::publish_listing of one new listing into that
// plane (its object and the catalog document of 1,000+ partitions).
// Each reports p50_us and p99_us.
//
// ORVANE_BENCH_SMOKE=1 (the ctest bench_dataset_smoke): 1,000 listings in 10
// partitions and a few iterations, to keep the benchmark working.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_report.hpp"
#include "bench_temp_dir.hpp"
#include "dataset-publish/plane.hpp"
#include "dataset-publish/publish.hpp"
#include "dataset-publish/query.hpp"
#include "dataset-publish/s3_impl.hpp"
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

  Fixture() {
    auto plane = open_plane(dir.path() / "dataset-plane", PlaneConfig{.bucket = "public-listings"});
    if (!plane) std::abort();
    publisher = std::make_unique<Publisher>(std::move(*plane));
    fill(*publisher, partition_bodies());
    listings = static_cast<std::size_t>(partitions() * kPerPartition);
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
               const std::function<void()>& before_each = {}) {
  const MarketplaceQuery q(publisher.catalog(), publisher.store());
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

BENCHMARK(BM_Near)->Name("dataset/near_100k")->Iterations(iterations())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearS3Cold)
    ->Name("dataset/near_100k_s3_cold")
    ->Iterations(smoke() ? 1 : 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearS3Warm)->Name("dataset/near_100k_s3_warm")->Iterations(iterations())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Text)->Name("dataset/text_100k")->Iterations(iterations())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Publish)->Name("dataset/publish")->Iterations(smoke() ? 3 : 500)->Unit(benchmark::kMillisecond);

}  // namespace
