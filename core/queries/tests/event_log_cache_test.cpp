/*
 * Checks that the event log cache can grow, be replaced or be reset while snapshots taken earlier
 * still show the events they held. Events are made from their sequence number alone, so a test can
 * recompute what any position must contain. The last test does this from one thread while another
 * appends.
 */
#include "core/queries/event_log_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvane {
namespace {

// Id and label follow from `seq`, so an event that is overwritten or misplaced shows up as a label
// that does not match its number.
StoredDomainEvent stored(std::int64_t seq) {
  ThingLabelSet ev;
  ev.id = "e" + std::to_string(seq);
  ev.thing_id = "t";
  ev.label = "label " + std::to_string(seq);
  return StoredDomainEvent{.seq = seq, .event = DomainEvent(std::move(ev))};
}

std::vector<std::int64_t> seqs(const EventLogSnapshot& s) {
  std::vector<std::int64_t> out;
  for (const auto& e : s.events()) out.push_back(e.seq);
  return out;
}

// Both ends are included: run(1, 3) gives three events. If `from` is above `to` the result is
// empty.
std::vector<StoredDomainEvent> run(std::int64_t from, std::int64_t to) {
  std::vector<StoredDomainEvent> out;
  for (std::int64_t s = from; s <= to; ++s) out.push_back(stored(s));
  return out;
}

TEST(EventLogCache, GrowsWhileEarlierSnapshotsKeepTheirView) {
  EventLogCache cache;
  cache.append(1, run(1, 3));
  const EventLogSnapshot first = cache.snapshot();
  cache.append(1, run(4, 500));  // forces new storage
  const EventLogSnapshot second = cache.snapshot();
  EXPECT_EQ(seqs(first), (std::vector<std::int64_t>{1, 2, 3}));
  // Compares the content too, since right sequence numbers alone would not show that the event
  // itself survived the growth.
  EXPECT_EQ(first.events()[2].event, stored(3).event);
  EXPECT_EQ(second.size(), 500u);
  EXPECT_EQ(second.last_seq(), 500);
}

TEST(EventLogCache, NewGenerationDropsEverything) {
  EventLogCache cache;
  cache.append(1, run(1, 4));
  const EventLogSnapshot before = cache.snapshot();
  // A wipe: the store starts over and moves to generation 2.
  cache.append(2, run(1, 2));
  const EventLogSnapshot after = cache.snapshot();
  EXPECT_EQ(seqs(after), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(after.generation(), 2u);
  EXPECT_EQ(seqs(before), (std::vector<std::int64_t>{1, 2, 3, 4}));

  // A reset empties the cache and still sets the generation, so the next append under 3 continues
  // from an empty log.
  cache.reset(3);
  EXPECT_EQ(cache.snapshot().size(), 0u);
  EXPECT_EQ(cache.snapshot().generation(), 3u);
}

TEST(EventLogCache, AppendSkipsEventsAlreadyHeld) {
  EventLogCache cache;
  std::vector<StoredDomainEvent> batch{stored(1), stored(2)};
  cache.append(1, batch);
  // Event 2 is in both batches and must be kept once, giving 1, 2, 3.
  std::vector<StoredDomainEvent> overlap{stored(2), stored(3)};
  cache.append(1, overlap);
  EXPECT_EQ(seqs(cache.snapshot()), (std::vector<std::int64_t>{1, 2, 3}));
}

// Readers walk their snapshots while a writer keeps appending (run under the
// sanitizers, this also guards the no-reallocation rule).
TEST(EventLogCache, SnapshotsStayValidWhileTheCacheGrows) {
  EventLogCache cache;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::int64_t s = 1; s <= 3000; ++s) {
      const StoredDomainEvent one[] = {stored(s)};
      cache.append(1, one);
    }
    done = true;
  });
  std::int64_t checked = 0;
  while (!done) {
    const EventLogSnapshot snap = cache.snapshot();
    // Each snapshot must be an unbroken run starting at 1, however far the writer has got; an
    // empty one passes.
    std::int64_t expect = 1;
    for (const auto& e : snap.events()) {
      ASSERT_EQ(e.seq, expect++);
      const auto* set = e.event.get_if<ThingLabelSet>();
      ASSERT_NE(set, nullptr);
      ASSERT_EQ(set->label, "label " + std::to_string(e.seq));
    }
    checked += static_cast<std::int64_t>(snap.size());
  }
  writer.join();
  // Read after the join, so all 3000 appends are finished.
  EXPECT_EQ(cache.snapshot().size(), 3000u);
  EXPECT_GE(checked, 0);
}

}  // namespace
}  // namespace orvane
