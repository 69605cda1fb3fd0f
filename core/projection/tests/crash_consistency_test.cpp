// Crash consistency: a child process appends single events and batches to a
// real store while its thing index projection writes checkpoints, and is
// killed with SIGKILL at random points. After each kill the files must open
// (the checkpoints file may not exist yet after an early kill), pass SQLite's
// integrity check, hold every append the child saw
// acknowledged, hold each batch whole or not at all, and the index restored
// from the checkpoint and the log must equal a fold of the log alone.
//
// Its own test binary: fork() is only safe while this process runs a single
// thread, which the test checks before every round.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/projection/things_collection_purge.hpp"
#include "core/store/event_store.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace orvane::projection {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 50;

std::size_t threads_of_this_process() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Whether this process is down to its one thread. A joined thread can stay
// listed for a moment after the join returns (the kernel reaps it after it
// wakes the joiner), so the check gives the last ones time to go.
bool single_threaded() {
  return orvane::testing::wait_until([] { return threads_of_this_process() == 1; }, std::chrono::seconds(2));
}

// How long the parent waits for the child's next acknowledgement before it
// gives up on a child that hangs; only keeps a broken build from hanging.
constexpr int kAckGuardMs = 120'000;

// Writes one acknowledgement line; a line is below PIPE_BUF, so it arrives
// whole or not at all.
void ack(int fd, const std::string& line) {
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
}

// The events of the child of round `round`. Thing ids are "t{round}-{n}";
// event ids carry what the parent checks: "r{round}-s{n}" for a single
// append, "r{round}-b{batch}of{size}-{i}" for the i-th event of a batch.
class Workload {
 public:
  explicit Workload(int round) : round_(round), rng_(static_cast<std::uint32_t>(round) * 7919u + 1u) {}

  DomainEvent next(std::string event_id) {
    const std::uint32_t pick = rng_() % 10;
    if (things_.empty() || pick < 4) {
      std::string id = fmt::format("t{}-{}", round_, things_made_++);
      std::string parent = things_.empty() || pick == 0 ? std::string() : things_[rng_() % things_.size()];
      things_.push_back(id);
      return ThingCreated{.id = std::move(event_id),
                          .parent_id = std::move(parent),
                          .label = "made",
                          .creator = "crash-child",
                          .thing_type = "task",
                          .thing_type_version = "",
                          .content_locale = "en",
                          .created_ts = "2026-03-01T09:00:00Z"};
    }
    const std::string& thing = things_[rng_() % things_.size()];
    switch (pick) {
      case 4:
      case 5:
        return ThingLabelSet{.id = std::move(event_id),
                             .thing_id = thing,
                             .label = fmt::format("label {}", rng_()),
                             .set_by = "crash-child",
                             .timestamp = "2026-03-01T09:00:01Z"};
      case 6:
        return ThingStatusSet{.id = std::move(event_id),
                              .thing_id = thing,
                              .status = "done",
                              .set_by = "crash-child",
                              .timestamp = "2026-03-01T09:00:02Z"};
      case 7:
        return ThingRankSet{.id = std::move(event_id),
                            .thing_id = thing,
                            .rank = fmt::format("{:08x}|{}", rng_(), thing),
                            .set_by = "crash-child",
                            .timestamp = "2026-03-01T09:00:03Z",
                            .extra_indicator = std::nullopt};
      case 8:
        return ThingDeleted{.id = std::move(event_id),
                            .thing_id = thing,
                            .deleted_by = "crash-child",
                            .timestamp = "2026-03-01T09:00:04Z"};
      default:
        return ThingParentSet{.id = std::move(event_id),
                              .thing_id = thing,
                              .parent_id = things_[rng_() % things_.size()],
                              .set_by = "crash-child",
                              .timestamp = "2026-03-01T09:00:05Z"};
    }
  }
  std::uint32_t draw() { return rng_(); }

 private:
  int round_;
  std::mt19937 rng_;
  std::vector<std::string> things_;
  int things_made_ = 0;
};

async::Task<void> child_loop(std::shared_ptr<EventStore> store, std::shared_ptr<ThingIndexProjection> projection,
                             int round, int fd) {
  Workload work(round);
  for (int n = 0;; ++n) {
    const std::uint32_t kind = work.draw() % 8;
    if (kind < 4) {
      std::string id = fmt::format("r{}-s{}", round, n);
      auto task = store->append(work.next(id));
      auto r = co_await std::move(task);
      if (!r) ::_exit(4);
      ack(fd, id);
    } else {
      const std::size_t size = 2 + work.draw() % 6;
      std::vector<DomainEvent> batch;
      for (std::size_t i = 0; i < size; ++i)
        batch.push_back(work.next(fmt::format("r{}-b{}of{}-{}", round, n, size, i)));
      auto task = store->append_batch(std::move(batch));
      auto r = co_await std::move(task);
      if (!r) ::_exit(5);
      for (std::size_t i = 0; i < size; ++i) ack(fd, fmt::format("r{}-b{}of{}-{}", round, n, size, i));
    }
    // Now and then a checkpoint on demand, besides the debounced ones.
    if (kind == 7) {
      auto flush = projection->flush_checkpoint_now();
      (void)co_await std::move(flush);
    }
  }
}

[[noreturn]] void run_child(const std::string& dir, int round, int fd) {
  async::Runtime rt(2, 1);
  auto store = open_domain_event_store(dir + "/eventstore.sqlite3");
  auto checkpoints = ProjectionCheckpointStore::open(dir + "/projection_checkpoints.sqlite3");
  if (!store || !checkpoints) ::_exit(2);
  auto projection = ThingIndexProjection::open(*checkpoints, sync::DomainImportNotifier::create(nullptr),
                                               ThingIndexProjectionOptions{.flush_debounce = 2ms, .env = nullptr});
  projection->start(*store, &rt);
  rt.block_on(child_loop(*store, projection, round, fd));
  ::_exit(1);
}

std::string integrity(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open";
  }
  sqlite3_stmt* st = nullptr;
  std::string out;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// "r{round}-b{batch}of{size}-{i}": the batch's key and size; none for a
// single append's id.
std::optional<std::pair<std::string, int>> batch_of(const std::string& event_id) {
  const auto b = event_id.find("-b");
  const auto of = event_id.find("of", b == std::string::npos ? 0 : b);
  const auto dash = event_id.rfind('-');
  if (b == std::string::npos || of == std::string::npos || dash < of) return std::nullopt;
  return std::pair{event_id.substr(0, dash), std::stoi(event_id.substr(of + 2, dash - of - 2))};
}

TEST(CrashConsistency, KilledWritersLeaveWholeAppendsAndAConsistentIndex) {
  testing::TempDir dir;
  const std::string path = dir.file("eventstore.sqlite3");
  std::mt19937 rng(20260301);
  std::size_t total_acked = 0;
  bool checkpoints_made = false;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(single_threaded()) << "fork needs a single-threaded parent";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Never outlive a parent that was stopped (a test time-out).
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(6);
      ::close(fds[0]);
      run_child(dir.path().string(), round, fds[1]);
    }
    ::close(fds[1]);

    // Kill after a random number of acknowledgements and a random delay, so
    // the kill lands anywhere: inside a batch's transaction, a commit, a
    // checkpoint write, between appends.
    const std::size_t kill_after = 1 + rng() % 40;
    std::vector<std::string> acked;
    std::string pending;
    char buf[4096];
    bool killed = false;
    bool hung = false;
    while (true) {
      if (!killed && acked.size() >= kill_after) {
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));  // the random moment is the point
        ::kill(child, SIGKILL);
        killed = true;
      }
      pollfd readable{.fd = fds[0], .events = POLLIN, .revents = 0};
      const int ready = ::poll(&readable, 1, kAckGuardMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        if (killed) break;  // killed, yet the pipe stays open: give up
        ::kill(child, SIGKILL);
        killed = hung = true;
        continue;
      }
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // every writer is gone: the child is dead
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        acked.push_back(pending.substr(0, nl));
      }
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(hung) << "the child stopped acknowledging after " << acked.size() << " appends";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended on its own with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    total_acked += acked.size();

    ASSERT_EQ(integrity(path), "ok");
    // The checkpoint store creates its file on its worker thread after
    // open() returns, so a child killed before that thread ran leaves none:
    // a start without a checkpoint, which the restore below covers. Once a
    // run has made the file it must stay, and be sound.
    const std::string checkpoints_path = dir.file("projection_checkpoints.sqlite3");
    if (checkpoints_made || std::filesystem::exists(checkpoints_path)) {
      ASSERT_EQ(integrity(checkpoints_path), "ok");
    }
    {
      async::Runtime rt(2, 1);
      auto store = open_domain_event_store(path).value();
      auto events = rt.block_on(read_all_domain_events(store));
      ASSERT_TRUE(events.has_value()) << events.error().message;
      std::set<std::string> stored;
      std::map<std::string, int> batch_members;
      std::map<std::string, int> batch_sizes;
      for (const auto& e : *events) {
        const std::string event_id(id(e.event));
        stored.insert(event_id);
        if (auto batch = batch_of(event_id)) {
          ++batch_members[batch->first];
          batch_sizes[batch->first] = batch->second;
        }
      }
      for (const auto& a : acked) EXPECT_TRUE(stored.contains(a)) << "acknowledged " << a << " is gone";
      for (const auto& [batch, members] : batch_members) {
        EXPECT_EQ(members, batch_sizes[batch]) << "batch " << batch << " is half there";
      }

      auto checkpoints = ProjectionCheckpointStore::open(checkpoints_path).value();
      auto projection = ThingIndexProjection::open(checkpoints, sync::DomainImportNotifier::create(nullptr));
      projection->start(store, &rt);
      ASSERT_TRUE(rt.block_on(projection->wait_until_caught_up(store, 30s)));
      EXPECT_EQ(*projection->get(), build_thing_index(*events));
      rt.block_on(projection->shutdown());
      checkpoints_made = true;  // the start-up above loaded through the store's worker
    }
  }
  EXPECT_GT(total_acked, static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace orvane::projection
