// The marketplace queries and the publisher on a folder store of 100,000
// listings in 1,000 partitions of 100 records each (about 80,000 source
// things, a fifth of them with a replacement, some withdrawn; coordinates
// spread over about 200 km around a centre; subjects, tags and names drawn
// from a small vocabulary).
//
// dataset/near_100k: MarketplaceQuery::near, 25 km, limit 50.
// dataset/text_100k: MarketplaceQuery::by_subject("bike"), limit 50.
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
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_report.hpp"
#include "bench_temp_dir.hpp"
#include "dataset-publish/plane.hpp"
#include "dataset-publish/publish.hpp"
#include "dataset-publish/query.hpp"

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

// One plane with its listings, made once for the whole run.
struct Fixture {
  bench::TempDir dir{"orvane-bench-dataset"};
  std::unique_ptr<Publisher> publisher;
  std::size_t listings = 0;

  Fixture() {
    auto plane = open_plane(dir.path() / "dataset-plane", PlaneConfig{"public-listings", std::nullopt});
    if (!plane) std::abort();
    publisher = std::make_unique<Publisher>(std::move(*plane));
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> spread(-1.0, 1.0);
    auto doc = publisher->catalog().get_or_create(kListingsDatasetId, "1", DatasetVisibility::PublicRead);
    if (!doc) std::abort();
    const int things = partitions() * kPerPartition * 4 / 5;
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
      auto put = publisher->store().put_immutable(
          fmt::format("{}/listings/2026-05-01/u33d/batch-{}.ndjson", kListingsDatasetId, p), body);
      if (!put) std::abort();
      doc->partitions.push_back(PartitionMeta{fmt::format("2026-05-01/u33d/batch-{}", p), put->url,
                                              static_cast<std::uint64_t>(kPerPartition), std::nullopt, std::nullopt,
                                              put->content_hash});
    }
    if (!publisher->catalog().put(*doc)) std::abort();
    listings = static_cast<std::size_t>(partitions() * kPerPartition);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

template <class Query>
void run_query(benchmark::State& st, Query query) {
  Fixture& f = fixture();
  const MarketplaceQuery q(f.publisher->catalog(), f.publisher->store());
  std::vector<double> us;
  std::size_t hits = 0;
  for (auto _ : st) {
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
  bench::report_percentiles(st, us, f.listings);
}

void BM_Near(benchmark::State& st) {
  run_query(st, [](const MarketplaceQuery& q) { return q.near(kLat, kLon, 25, 50); });
}

void BM_Text(benchmark::State& st) {
  run_query(st, [](const MarketplaceQuery& q) { return q.by_subject("bike", 50); });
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
BENCHMARK(BM_Text)->Name("dataset/text_100k")->Iterations(iterations())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Publish)->Name("dataset/publish")->Iterations(smoke() ? 3 : 500)->Unit(benchmark::kMillisecond);

}  // namespace
