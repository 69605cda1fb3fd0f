// bench_startup_fixture DATA_DIR [EVENTS]: the data directory the start-up
// benchmark launches the application on. EVENTS (default 100,000) events
// in "eventstore.sqlite3": ten Things collections whose trees grow up to six
// levels with renames, status and rank changes, and in the first collection
// one level of exactly 1,000 things; then the thing index is built and
// checkpointed in "projection_checkpoints.sqlite3", as a previous run
// leaves it. Prints {"parentId": ID} of the 1,000-thing level.
#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/projection/things_collection_purge.hpp"
#include "core/store/event_store.hpp"

namespace {

using namespace orvane;

struct ReadySink : host::EventSink {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  void emit_json(std::string_view name, const json::Tree&) override {
    if (name != "sync:thing-index-ready") return;
    std::lock_guard lock(mu);
    ready = true;
    cv.notify_all();
  }
};

class Log {
 public:
  std::vector<DomainEvent> events;

  std::string thing(const std::string& parent, int depth) {
    const std::string id = fmt::format("c9f0f895-fb98-4b91-99f5-{:012x}", things_.size());
    things_.push_back({id, depth});
    events.push_back(ThingCreated{id, parent, fmt::format("Thing {} of the plan", things_.size()), install(), "task",
                                  "", "en", ts()});
    events.push_back(ThingRankSet{event_id(), id, fmt::format("{:08}", things_.size()), install(), ts(), {}});
    return id;
  }

  // The level whose children must stay exactly as made.
  std::string fixed_level;

  void churn() {
    const Thing t = things_[rng_() % things_.size()];  // a copy: thing() grows the list
    switch (rng_() % 4) {
      case 0:
        events.push_back(ThingLabelSet{event_id(), t.id, fmt::format("Renamed {}", events.size()), install(), ts()});
        break;
      case 1:
        events.push_back(ThingStatusSet{event_id(), t.id, (rng_() & 1) ? "done" : "open", install(), ts()});
        break;
      case 2:
        events.push_back(ThingRankSet{event_id(), t.id, fmt::format("{:08}", rng_() % 100000000), install(), ts(), {}});
        break;
      default:
        if (t.depth < 6 && t.id != fixed_level) thing(t.id, t.depth + 1);
        break;
    }
  }

 private:
  struct Thing {
    std::string id;
    int depth;
  };
  std::string event_id() { return fmt::format("8f14e45f-ceea-467f-a0e6-{:012x}", ++ids_); }
  std::string install() { return fmt::format("install-{:08x}", rng_() % 3); }
  std::string ts() const {
    const std::size_t n = events.size();
    return fmt::format("2026-{:02}-{:02}T{:02}:{:02}:{:02}Z", 1 + n / 200000 % 12, 1 + n / 8000 % 28, n / 3600 % 24,
                       n / 60 % 60, n % 60);
  }
  std::mt19937_64 rng_{20261217};
  std::vector<Thing> things_;
  std::uint64_t ids_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_startup_fixture DATA_DIR [EVENTS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t total = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  async::Runtime runtime(4, 2);

  Log log;
  std::vector<std::string> roots;
  for (int i = 0; i < 10; ++i) roots.push_back(log.thing("", 0));
  const std::string level = log.thing(roots[0], 1);
  log.fixed_level = level;
  for (int i = 0; i < 1000; ++i) log.thing(level, 2);
  for (int i = 0; i < 9; ++i) log.thing(roots[1 + i % 9], 1);
  while (log.events.size() < total) log.churn();
  log.events.resize(total);

  EventStoreOptions options;
  options.purge_selector = things_collection_purge_selector();
  auto store = SqliteDomainEventStore::open(dir + "/eventstore.sqlite3", std::move(options)).value();
  for (std::size_t at = 0; at < log.events.size(); at += 5000) {
    const std::size_t end = std::min(log.events.size(), at + 5000);
    std::vector<DomainEvent> chunk(log.events.begin() + static_cast<std::ptrdiff_t>(at),
                                   log.events.begin() + static_cast<std::ptrdiff_t>(end));
    if (!runtime.block_on(store->append_batch(std::move(chunk)))) {
      std::fprintf(stderr, "append failed\n");
      return 1;
    }
  }
  auto sink = std::make_shared<ReadySink>();
  auto checkpoints = projection::ProjectionCheckpointStore::open(dir + "/projection_checkpoints.sqlite3").value();
  auto projection = projection::ThingIndexProjection::open(checkpoints, sync::DomainImportNotifier::create(sink));
  projection->start(store, &runtime);
  {
    std::unique_lock lock(sink->mu);
    sink->cv.wait(lock, [&] { return sink->ready; });
  }
  if (!runtime.block_on(projection->flush_checkpoint_now())) {
    std::fprintf(stderr, "checkpoint failed\n");
    return 1;
  }
  runtime.block_on(projection->shutdown());
  std::printf("{\"parentId\":\"%s\",\"events\":%zu}\n", level.c_str(), log.events.size());
  return 0;
}
