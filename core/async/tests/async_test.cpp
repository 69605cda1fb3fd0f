#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/async/bounded.hpp"
#include "core/async/broadcast.hpp"
#include "core/async/mpsc.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/runtime.hpp"
#include "testing/wait.hpp"

using namespace orvane::async;
using namespace std::chrono_literals;

namespace {

template <class T>
std::vector<BroadcastRecv<T>> drain(BroadcastReceiver<T>& rx) {
  std::vector<BroadcastRecv<T>> out;
  while (auto r = rx.try_take()) {
    bool closed = std::holds_alternative<Closed>(*r);
    out.push_back(std::move(*r));
    if (closed) break;
  }
  return out;
}

TEST(Broadcast, DeliversInOrderToEveryReceiverCreatedBeforeThePublish) {
  auto [tx, first] = broadcast<int>(8);
  tx.send(1);
  auto late = tx.subscribe();
  tx.send(2);
  tx.send(3);
  EXPECT_EQ(drain(first), (std::vector<BroadcastRecv<int>>{1, 2, 3}));
  EXPECT_EQ(drain(late), (std::vector<BroadcastRecv<int>>{2, 3}));
}

TEST(Broadcast, ValuesPublishedWithoutReceiversAreDropped) {
  auto [tx, rx] = broadcast<int>(4);
  { auto dropped = std::move(rx); }
  EXPECT_EQ(tx.send(1), 0u);
  auto later = tx.subscribe();
  EXPECT_EQ(tx.send(2), 1u);
  EXPECT_EQ(drain(later), (std::vector<BroadcastRecv<int>>{2}));
}

TEST(Broadcast, SlowReceiverIsToldHowManyItMissedThenContinuesWithTheOldestHeld) {
  auto [tx, rx] = broadcast<int>(4);
  for (int i = 1; i <= 10; ++i) tx.send(i);
  EXPECT_EQ(drain(rx), (std::vector<BroadcastRecv<int>>{Lagged{6}, 7, 8, 9, 10}));
  tx.send(11);
  EXPECT_EQ(drain(rx), (std::vector<BroadcastRecv<int>>{11}));
}

TEST(Broadcast, ClosesOnceEverySenderIsGoneAfterDrainingWhatIsHeld) {
  auto [tx, rx] = broadcast<int>(4);
  auto tx2 = tx;
  tx.send(1);
  { auto gone = std::move(tx); }
  EXPECT_EQ(drain(rx), (std::vector<BroadcastRecv<int>>{1}));  // one sender is left
  tx2.send(2);
  { auto gone = std::move(tx2); }
  EXPECT_EQ(drain(rx), (std::vector<BroadcastRecv<int>>{2, Closed{}}));
}

TEST(Broadcast, ReceiveWaitsForAPublishFromAnotherThread) {
  Runtime rt(2);
  // The channel's state in hand: the publisher sends once the receiver waits.
  auto shared = std::make_shared<detail::BroadcastShared<std::string>>(16);
  BroadcastSender<std::string> tx(shared);
  BroadcastReceiver<std::string> rx(shared);
  std::thread publisher([&tx, &shared] {
    EXPECT_TRUE(orvane::testing::wait_until([&] {
      std::lock_guard lock(shared->mu);
      return shared->waiters.size() == 1;
    }));
    tx.send("a");
    tx.send("b");
    auto gone = std::move(tx);
  });
  auto got = rt.block_on([](BroadcastReceiver<std::string> rx) -> Task<std::vector<std::string>> {
    std::vector<std::string> out;
    while (true) {
      auto r = co_await rx.recv();
      if (auto* v = std::get_if<std::string>(&r)) {
        out.push_back(*v);
      } else {
        break;
      }
    }
    co_return out;
  }(std::move(rx)));
  publisher.join();
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

// Two publishers race a receiver that always waits on both channels; the wait
// that loses must leave its value in place, so every value arrives exactly
// once and each channel's values in order.
TEST(Broadcast, SelectingOverTwoChannelsLosesNothing) {
  constexpr int kCount = 3000;
  Runtime rt(4);
  auto [tx_a, rx_a] = broadcast<int>(kCount);
  auto [tx_b, rx_b] = broadcast<int>(kCount);
  std::thread pa([&, tx = std::move(tx_a)]() mutable {
    for (int i = 0; i < kCount; ++i) tx.send(i);
  });
  std::thread pb([&, tx = std::move(tx_b)]() mutable {
    for (int i = 0; i < kCount; ++i) tx.send(i);
  });
  auto [a, b] = rt.block_on(
      [](BroadcastReceiver<int> ra, BroadcastReceiver<int> rb) -> Task<std::pair<std::vector<int>, std::vector<int>>> {
        std::vector<int> a, b;
        bool a_open = true, b_open = true;
        while (a_open && b_open) {
          auto r = co_await select(ra, rb);
          if (r.index() == 0) {
            auto& v = std::get<0>(r);
            if (auto* x = std::get_if<int>(&v)) a.push_back(*x); else a_open = false;
          } else {
            auto& v = std::get<1>(r);
            if (auto* x = std::get_if<int>(&v)) b.push_back(*x); else b_open = false;
          }
        }
        while (a_open) {
          auto v = co_await ra.recv();
          if (auto* x = std::get_if<int>(&v)) a.push_back(*x); else a_open = false;
        }
        while (b_open) {
          auto v = co_await rb.recv();
          if (auto* x = std::get_if<int>(&v)) b.push_back(*x); else b_open = false;
        }
        co_return std::pair{a, b};
      }(std::move(rx_a), std::move(rx_b)));
  pa.join();
  pb.join();
  std::vector<int> expected(kCount);
  for (int i = 0; i < kCount; ++i) expected[i] = i;
  EXPECT_EQ(a, expected);
  EXPECT_EQ(b, expected);
}

TEST(Select, DeadlineWinsWhenNothingArrives) {
  Runtime rt(1);
  auto [tx, rx] = broadcast<int>(4);
  auto which = rt.block_on([](BroadcastReceiver<int> rx) -> Task<std::size_t> {
    Deadline d = Deadline::after(20ms);
    auto r = co_await select(rx, d);
    co_return r.index();
  }(std::move(rx)));
  EXPECT_EQ(which, 1u);
  tx.send(1);
}

TEST(Mpsc, ManyProducersOneConsumerEndsWhenAllSendersAreGone) {
  Runtime rt(2);
  auto [tx, rx] = unbounded_channel<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([tx = tx, p]() mutable {
      for (int i = 0; i < 500; ++i) tx.send(p * 1000 + i);
    });
  }
  { auto gone = std::move(tx); }
  auto got = rt.block_on([](UnboundedReceiver<int> rx) -> Task<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  }(std::move(rx)));
  for (auto& t : producers) t.join();
  ASSERT_EQ(got.size(), 2000u);
  std::vector<int> last(4, -1);
  for (int v : got) {  // each producer's values stay in its order
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
}

TEST(Mpsc, DroppingTheReceiverFailsSendsAndClosesQueuedReplies) {
  auto [tx, rx] = unbounded_channel<OneshotSender<int>>();
  auto [reply_tx, reply_rx] = oneshot<int>();
  ASSERT_TRUE(tx.send(std::move(reply_tx)));
  { auto gone = std::move(rx); }
  EXPECT_EQ(reply_rx.blocking_recv(), std::nullopt);
  auto [later_tx, later_rx] = oneshot<int>();
  EXPECT_FALSE(tx.send(std::move(later_tx)));
  EXPECT_EQ(later_rx.blocking_recv(), std::nullopt);
}

TEST(Mpsc, TimedReceiveTellsATimeoutFromTheEnd) {
  // The channel's state in hand: the value is sent once the receive waits.
  auto shared = std::make_shared<detail::MpscShared<int>>();
  UnboundedSender<int> tx(shared);
  UnboundedReceiver<int> rx(shared);
  EXPECT_EQ(rx.blocking_recv_for(1ms), std::nullopt);
  std::thread t([tx = tx, &shared]() mutable {
    EXPECT_TRUE(orvane::testing::wait_until([&] {
      std::lock_guard lock(shared->mu);
      return shared->blocked == 1;
    }));
    tx.send(3);
  });
  EXPECT_EQ(rx.blocking_recv_for(10s), std::optional<std::optional<int>>(3));
  t.join();
  tx.send(4);
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.blocking_recv_for(1ms), std::optional<std::optional<int>>(4));  // queued values outlive the senders
  EXPECT_EQ(rx.blocking_recv_for(10s), std::optional<std::optional<int>>(std::optional<int>()));
}

// Producers on the runtime's threads against a consumer that takes one value
// at a time: they wait for room, nothing is lost or reordered per producer,
// and the queue never holds more than its capacity.
TEST(Bounded, WaitingProducersLoseNothingAndStayWithinTheCapacity) {
  constexpr int kProducers = 4, kCount = 300;
  constexpr std::size_t kCapacity = 2;
  Runtime rt(4);
  auto [tx, rx] = bounded_channel<int>(kCapacity);
  std::atomic<int> refused{0};
  for (int p = 0; p < kProducers; ++p) {
    rt.spawn([](BoundedSender<int> tx, int p, std::atomic<int>* refused) -> Task<void> {
      for (int i = 0; i < kCount; ++i) {
        auto sent = tx.send(p * 1000 + i);
        if (!co_await std::move(sent)) refused->fetch_add(1);
      }
    }(tx, p, &refused));
  }
  { auto gone = std::move(tx); }
  auto [got, largest] = rt.block_on([](BoundedReceiver<int> rx) -> Task<std::pair<std::vector<int>, std::size_t>> {
    std::vector<int> out;
    std::size_t largest = 0;
    while (true) {
      largest = std::max(largest, rx.size());
      auto v = co_await rx.recv();
      if (!v) break;
      out.push_back(*v);
    }
    co_return std::pair{out, largest};
  }(std::move(rx)));
  EXPECT_EQ(refused.load(), 0);
  EXPECT_LE(largest, kCapacity);
  ASSERT_EQ(got.size(), std::size_t{kProducers * kCount});
  std::vector<int> last(kProducers, -1);
  for (int v : got) {
    EXPECT_EQ(v % 1000, last[v / 1000] + 1);
    last[v / 1000] = v % 1000;
  }
}

TEST(Bounded, TrySendTellsFullAndClosedAndLeavesTheValue) {
  auto [tx, rx] = bounded_channel<std::string>(1);
  std::string first = "a", second = "b";
  EXPECT_EQ(tx.try_send(first), TrySend::Sent);
  EXPECT_EQ(tx.try_send(second), TrySend::Full);
  EXPECT_EQ(second, "b");
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.try_send(second), TrySend::Closed);
  EXPECT_EQ(second, "b");
  EXPECT_TRUE(tx.is_closed());
}

// Whether the receiver goes before or while a sender waits for room, the
// sender is told; a reply sender that was queued is closed.
TEST(Bounded, DroppingTheReceiverEndsWaitingSendsAndClosesQueuedReplies) {
  Runtime rt(2);
  auto [tx, rx] = bounded_channel<OneshotSender<int>>(1);
  auto [queued_tx, queued_rx] = oneshot<int>();
  auto [waiting_tx, waiting_rx] = oneshot<int>();
  auto [sent_tx, sent_rx] = oneshot<bool>();
  ASSERT_TRUE(rt.block_on(tx.send(std::move(queued_tx))));
  rt.spawn([](BoundedSender<OneshotSender<int>> tx, OneshotSender<int> reply, OneshotSender<bool> sent) -> Task<void> {
    sent.send(co_await tx.send(std::move(reply)));
  }(tx, std::move(waiting_tx), std::move(sent_tx)));
  { auto gone = std::move(rx); }
  EXPECT_EQ(sent_rx.blocking_recv(), std::optional<bool>(false));
  EXPECT_EQ(queued_rx.blocking_recv(), std::nullopt);
  EXPECT_EQ(waiting_rx.blocking_recv(), std::nullopt);
}

TEST(Oneshot, DeliversTheValueOrNoneWhenTheSenderIsDropped) {
  Runtime rt(2);
  auto [tx, rx] = oneshot<std::string>();
  std::thread t([tx = std::move(tx)]() mutable { tx.send("done"); });
  EXPECT_EQ(rt.block_on(rx.recv()), std::optional<std::string>("done"));
  t.join();

  auto [tx2, rx2] = oneshot<std::string>();
  std::thread t2([tx = std::move(tx2)]() mutable { auto gone = std::move(tx); });
  EXPECT_EQ(rt.block_on(rx2.recv()), std::nullopt);
  t2.join();

  auto [tx3, rx3] = oneshot<int>();
  { auto gone = std::move(rx3); }
  EXPECT_FALSE(tx3.send(1));
}

TEST(Runtime, BlockingWorkAndTimersResumeTheCoroutine) {
  Runtime rt(2, 1);
  auto result = rt.block_on([]() -> Task<int> {
    auto start = Clock::now();
    co_await sleep_for(15ms);  // the timer itself is what is tested
    EXPECT_GE(Clock::now() - start, 15ms);
    int v = co_await spawn_blocking([] { return 41; });
    co_return v + 1;
  }());
  EXPECT_EQ(result, 42);
  EXPECT_THROW(rt.block_on([]() -> Task<void> {
    co_await spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
  }()),
               std::runtime_error);
}

TEST(Runtime, SpawnedTasksRunDetached) {
  Runtime rt(2);
  std::atomic<int> done{0};
  auto [tx, rx] = oneshot<int>();
  rt.spawn([](std::atomic<int>* done, OneshotSender<int> tx) -> Task<void> {
    co_await sleep_for(1ms);  // a suspension on a timer, which the detached task outlives
    done->fetch_add(1);
    tx.send(7);
  }(&done, std::move(tx)));
  EXPECT_EQ(rx.blocking_recv(), std::optional<int>(7));
  EXPECT_EQ(done.load(), 1);
}

// Freed memory is handed back by every thread of the runtime once per ask:
// idle ones are met for it, and one busy when asked does it once its job is
// over.
TEST(Runtime, EveryThreadReturnsFreedMemoryOncePerAsk) {
  Runtime rt(3, 2);
  const auto returns_reach = [&rt](std::uint64_t n) {
    orvane::testing::wait_until([&] { return rt.freed_memory_returns() >= n; }, 20s);
    return rt.freed_memory_returns();
  };
  // The runtime meets its threads on its own timers, every 10 ms of real
  // time for a few seconds: that none returns twice takes a fixed wait past
  // many of those meetings.
  constexpr auto kPastMeetings = 300ms;
  EXPECT_EQ(rt.freed_memory_returns(), 0u);
  rt.return_freed_memory();
  EXPECT_EQ(returns_reach(5), 5u);
  std::this_thread::sleep_for(kPastMeetings);
  EXPECT_EQ(rt.freed_memory_returns(), 5u);

  // A worker and a blocking thread busy when asked, for longer than the
  // others are met.
  std::atomic<bool> release{false};
  std::atomic<int> busy{0};
  const auto hold = [&] {
    busy.fetch_add(1);
    release.wait(false);
  };
  rt.post(hold);
  rt.post_blocking(hold);
  ASSERT_TRUE(orvane::testing::wait_until([&] { return busy.load() == 2; }));
  rt.return_freed_memory();
  EXPECT_EQ(returns_reach(8), 8u);
  std::this_thread::sleep_for(kPastMeetings);
  EXPECT_EQ(rt.freed_memory_returns(), 8u);
  // The busy ones return once their jobs are over.
  release.store(true);
  release.notify_all();
  EXPECT_EQ(returns_reach(10), 10u);
  std::this_thread::sleep_for(kPastMeetings);
  EXPECT_EQ(rt.freed_memory_returns(), 10u);
}

// Shutting a runtime down drops nothing queued: a task asleep on a timer is
// woken (its sleep ends early), work queued behind a busy worker runs, and a
// task that asks the blocking pool for work during the shutdown gets it.
TEST(Runtime, ShutdownRunsWhatIsQueuedAndWakesWhatSleeps) {
  std::atomic<int> woken{0};
  std::atomic<int> ran{0};
  std::atomic<int> blocking_done{0};
  {
    Runtime rt(1, 1);
    rt.spawn([](std::atomic<int>* woken, std::atomic<int>* blocking_done) -> Task<void> {
      co_await sleep_for(std::chrono::hours(1));
      woken->fetch_add(1);
      co_await spawn_blocking([blocking_done] { blocking_done->fetch_add(1); });
    }(&woken, &blocking_done));
    // The one worker runs what is posted in order: once this job has run,
    // the task above is asleep on its timer.
    auto [tx, rx] = oneshot<int>();
    rt.post([tx = std::move(tx)]() mutable { tx.send(1); });
    ASSERT_EQ(rx.blocking_recv(), std::optional<int>(1));
    // The worker is held while more work queues behind it; the blocking
    // pool lets it go only once the shutdown has begun waiting for it.
    auto [go_tx, go_rx] = oneshot<int>();
    rt.post([rx = std::move(go_rx)]() mutable { (void)rx.blocking_recv(); });
    for (int i = 0; i < 50; ++i) rt.post([&ran] { ran.fetch_add(1); });
    rt.post_blocking([&rt, tx = std::move(go_tx)]() mutable {
      EXPECT_TRUE(orvane::testing::wait_until([&] { return rt.stopping(); }));
      tx.send(1);
    });
  }
  EXPECT_EQ(woken.load(), 1);
  EXPECT_EQ(ran.load(), 50);
  EXPECT_EQ(blocking_done.load(), 1);
}

// What a task's frame holds: counts its release.
class Held {
 public:
  explicit Held(std::atomic<int>* released) : released_(released) {}
  Held(Held&& o) noexcept : released_(std::exchange(o.released_, nullptr)) {}
  Held& operator=(Held&&) = delete;
  ~Held() {
    if (released_) released_->fetch_add(1);
  }

 private:
  std::atomic<int>* released_;
};

// A task waiting on the blocking pool when the shutdown begins is resumed
// and runs to its end: the workers wait for what the job resumes.
TEST(Runtime, ShutdownRunsWhatBlockingWorkResumes) {
  std::atomic<int> released{0};
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  {
    Runtime rt(2, 1);
    rt.spawn([](Runtime* rt, [[maybe_unused]] Held held, std::atomic<bool>* started,
                std::atomic<bool>* finished) -> Task<void> {
      // The job outlasts the start of the shutdown.
      auto slow = [rt, started] {
        started->store(true);
        EXPECT_TRUE(orvane::testing::wait_until([rt] { return rt->stopping(); }));
      };
      auto job = spawn_blocking(std::move(slow));
      co_await std::move(job);
      finished->store(true);
    }(&rt, Held(&released), &started, &finished));
    ASSERT_TRUE(orvane::testing::wait_until([&] { return started.load(); }));
  }
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(released.load(), 1);
}

// What the shutdown cannot run is destroyed, never run: a task that keeps
// queueing itself past the drain limit, and one waiting on a channel whose
// sender outlives the runtime. Their frames release what they hold, and the
// waiting one leaves the channel (its sender finds no waiter to wake).
TEST(Runtime, ShutdownDestroysTheTasksItDoesNotRun) {
  std::atomic<int> released{0};
  std::atomic<int> spins{0};
  std::atomic<int> woke{0};
  auto [tx, rx] = oneshot<int>();
  {
    Runtime rt(1, 1, 50ms);
    rt.spawn([](Runtime* rt, [[maybe_unused]] Held held, std::atomic<int>* spins) -> Task<void> {
      for (;;) {
        spins->fetch_add(1);
        co_await detail::ResumeOn{rt};
      }
    }(&rt, Held(&released), &spins));
    rt.spawn([]([[maybe_unused]] Held held, OneshotReceiver<int> rx, std::atomic<int>* woke) -> Task<void> {
      auto value = rx.recv();
      co_await std::move(value);
      woke->fetch_add(1);
    }(Held(&released), std::move(rx), &woke));
    ASSERT_TRUE(orvane::testing::wait_until([&] { return spins.load() >= 100; }));
  }
  EXPECT_EQ(released.load(), 2);
  const int spun = spins.load();
  EXPECT_FALSE(tx.receiver_alive()) << "the receiver went with its task";
  { auto gone = std::move(tx); }  // closing wakes whoever still waits
  EXPECT_EQ(woke.load(), 0);
  EXPECT_EQ(spins.load(), spun);
}

}  // namespace

// Releasing what a destroyed task held may spawn (a clean-up task, say):
// the runtime is past running anything, so that task is destroyed unstarted
// and what it holds is released too.
TEST(Runtime, ShutdownDestroysATaskSpawnedWhileItDestroysUnstarted) {
  struct SpawnsWhenReleased {
    Runtime* rt;
    std::atomic<int>* released;
    std::atomic<int>* ran;
    SpawnsWhenReleased(Runtime* r, std::atomic<int>* rel, std::atomic<int>* n) : rt(r), released(rel), ran(n) {}
    SpawnsWhenReleased(SpawnsWhenReleased&& o) noexcept
        : rt(std::exchange(o.rt, nullptr)), released(o.released), ran(o.ran) {}
    SpawnsWhenReleased& operator=(SpawnsWhenReleased&&) = delete;
    ~SpawnsWhenReleased() {
      if (!rt) return;
      rt->spawn([]([[maybe_unused]] Held held, std::atomic<int>* ran) -> Task<void> {
        ran->fetch_add(1);
        co_return;
      }(Held(released), ran));
    }
  };
  std::atomic<int> released{0};
  std::atomic<int> ran{0};
  std::atomic<bool> waiting{false};
  auto [tx, rx] = oneshot<int>();
  {
    Runtime rt(1, 1, 50ms);
    rt.spawn([]([[maybe_unused]] SpawnsWhenReleased guard, OneshotReceiver<int> rx,
                std::atomic<bool>* waiting) -> Task<void> {
      waiting->store(true);
      auto value = rx.recv();
      co_await std::move(value);
    }(SpawnsWhenReleased(&rt, &released, &ran), std::move(rx), &waiting));
    ASSERT_TRUE(orvane::testing::wait_until([&] { return waiting.load(); }));
  }
  EXPECT_EQ(released.load(), 1) << "the clean-up task's captures were released";
  EXPECT_EQ(ran.load(), 0) << "the clean-up task never ran";
}
