#include "testing/ui_host/seed/seed_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/store/event_store.hpp"

namespace orvane::testing::ui_host {
namespace {

constexpr std::size_t kBatch = 5000;

class Generator {
 public:
  DomainEvent next() {
    ++n_;
    if (pending_rank_) {
      DomainEvent e = std::move(*pending_rank_);
      pending_rank_.reset();
      return e;
    }
    if (things_.size() < kSeedCollections) return create("");
    const unsigned roll = static_cast<unsigned>(rng_() % 100);
    if (roll < 40) return create(pick_parent());
    const std::string& thing = things_[rng_() % things_.size()];
    if (roll < 60) return ThingLabelSet{id(), thing, fmt::format("Renamed thing {}", n_), install(), ts()};
    if (roll < 80) {
      static constexpr const char* kStatus[] = {"open", "in_progress", "done", "blocked"};
      return ThingStatusSet{id(), thing, kStatus[rng_() % 4], install(), ts()};
    }
    if (roll < 90) return ThingColorSet{id(), thing, fmt::format("#{:06x}", rng_() % 0x1000000), install(), ts()};
    return ThingRankSet{id(), thing, rank(), install(), ts(), {}};
  }

 private:
  std::string id() { return fmt::format("5eed0000-0000-4000-8000-{:012x}", ++ids_); }
  // One second per event from 2026-01-01, wrapping after four weeks.
  std::string ts() const {
    const std::uint64_t s = n_ % (28 * 86'400);
    return fmt::format("2026-01-{:02}T{:02}:{:02}:{:02}Z", 1 + s / 86'400, s / 3600 % 24, s / 60 % 60, s % 60);
  }
  std::string install() { return fmt::format("5eed1000-0000-4000-8000-{:012x}", rng_() % 3); }
  std::string rank() { return fmt::format("{:08}", rng_() % 100'000'000); }

  std::string pick_parent() {
    // Mostly under recent things, so the tree grows deep as well as wide.
    if (rng_() % 4 == 0) return things_[rng_() % kSeedCollections];
    const std::size_t window = std::min<std::size_t>(things_.size(), 400);
    return things_[things_.size() - 1 - rng_() % window];
  }

  DomainEvent create(const std::string& parent) {
    const std::string thing = fmt::format("5eed7000-0000-4000-8000-{:012x}", things_.size());
    things_.push_back(thing);
    const std::string label =
        parent.empty() ? fmt::format("Collection {}", things_.size()) : fmt::format("Thing {}", things_.size());
    pending_rank_ = ThingRankSet{id(), thing, rank(), install(), ts(), {}};
    return ThingCreated{thing, parent, label, install(), "thing", "", "en", ts()};
  }

  std::mt19937_64 rng_{20260117};
  std::vector<std::string> things_;
  std::optional<DomainEvent> pending_rank_;
  std::uint64_t n_ = 0;
  std::uint64_t ids_ = 0;
};

}  // namespace

std::string seed_event_store(const std::filesystem::path& file, std::size_t events) {
  auto opened = SqliteDomainEventStore::open(file.string());
  if (!opened) return "cannot open the event store: " + opened.error().message();
  std::shared_ptr<SqliteDomainEventStore> store = std::move(*opened);
  async::Runtime runtime(1, 1);
  auto head = runtime.block_on(store->head_seq());
  if (!head) return "cannot read the event store: " + head.error().message();
  if (*head != 0) return "the event store already holds events; seed only a new data directory";
  Generator gen;
  for (std::size_t done = 0; done < events;) {
    std::vector<DomainEvent> batch;
    const std::size_t take = std::min(kBatch, events - done);
    batch.reserve(take);
    for (std::size_t i = 0; i < take; ++i) batch.push_back(gen.next());
    done += take;
    auto appended = runtime.block_on(store->append_batch(std::move(batch)));
    if (!appended) return "cannot append the seed events: " + appended.error().message();
  }
  return {};
}

}  // namespace orvane::testing::ui_host
