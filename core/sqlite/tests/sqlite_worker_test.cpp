/*
 * Drives the SQLite worker and the deferred checkpoints of Connection against real files. Requests
 * are lambdas handed to a Worker, which runs them with its Connection on a thread of its own;
 * run() and run_blocking() bring back a result or nullopt, and post() is used where no answer is
 * needed. Checkpoints are observed from outside, by the growth of the database file, since
 * committed pages stay in the log until one copies them over. The write counts are chosen around
 * page thresholds, so they depend on one row filling one page. Syncs are traced to threads by
 * replacing SQLite's default VFS.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/sqlite/sqlite_pragmas.hpp"
#include "core/sqlite/worker.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

using namespace orvane;
using namespace orvane::sqlite;

namespace {

Worker::Opener opener_for(std::string path) {
  return [path = std::move(path)]() -> Result<Connection> {
    auto c = Connection::open(path);
    if (!c) return fail("db open error: " + c.error().display());
    return std::move(*c);
  };
}

bool thread_named(const std::string& name) {
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) return true;
  }
  return false;
}

TEST(SqliteWorker, RunsRequestsInOrderOnItsNamedThread) {
  orvane::testing::TempDir dir;
  async::Runtime rt(2);
  auto w = Worker::start("sqlite-domain-event-store", "Test", opener_for(dir.file("a.sqlite3")));
  ASSERT_TRUE(w.has_value());
  // The kernel keeps 15 bytes of a thread name.
  auto named = (*w)->run_blocking([](Connection&) { return thread_named("sqlite-domain-e"); });
  EXPECT_EQ(named, std::optional<bool>(true));
  // The worker comes in as a parameter because a coroutine keeps parameters in its frame, while
  // captures would live in the temporary closure.
  auto n = rt.block_on([](Worker* w) -> async::Task<std::optional<std::int64_t>> {
    co_await w->run([](Connection& c) { return c.exec("CREATE TABLE t(a INTEGER)").has_value(); });
    for (int i = 0; i < 10; ++i) {
      co_await w->run([i](Connection& c) {
        auto st = c.prepare("INSERT INTO t VALUES(?1)");
        st->bind(1, std::int64_t{i});
        return st->run().has_value();
      });
    }
    co_return co_await w->run([](Connection& c) {
      // Joining the rows 0 to 9 without a separator gives 0123456789, which reads as 123456789;
      // inserts out of order would change the number.
      auto st = c.prepare("SELECT group_concat(a, '') FROM t");
      st->step();
      return std::stoll(std::string(st->column_text(0)));
    });
  }(w->get()));
  EXPECT_EQ(n, std::optional<std::int64_t>(123456789));
}

TEST(SqliteWorker, AWorkerThatCannotOpenAnswersNothingAndSaysWhy) {
  orvane::testing::TempDir dir;
  async::Runtime rt(1);
  ::testing::internal::CaptureStderr();
  auto w = Worker::start("sqlite-test", "TestStore", opener_for(dir.file("missing/a.sqlite3")));
  // start() succeeds even though the file can't be opened: the failure shows only in the
  // unanswered requests and on stderr.
  ASSERT_TRUE(w.has_value());
  auto r = rt.block_on((*w)->run([](Connection&) { return 1; }));
  EXPECT_EQ(r, std::nullopt);
  auto later = (*w)->run_blocking([](Connection&) { return 2; });
  EXPECT_EQ(later, std::nullopt);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("TestStore worker exited: db open error: ", 0), 0u) << err;
}

TEST(SqliteWorker, DestroyingTheWorkerFinishesQueuedRequestsFirst) {
  orvane::testing::TempDir dir;
  // Incremented on the worker's thread and read here only after the worker is destroyed, so it
  // must be declared outside the scope.
  int done = 0;
  {
    auto w = Worker::start("sqlite-test", "Test", opener_for(dir.file("a.sqlite3")));
    ASSERT_TRUE(w.has_value());
    for (int i = 0; i < 50; ++i) (*w)->post([&done](Connection&) { ++done; });
  }
  EXPECT_EQ(done, 50);
}

// A file with the common settings (write-ahead log) and one table.
Connection open_wal(const std::string& path, bool defer) {
  auto c = Connection::open(path);
  EXPECT_TRUE(c.has_value());
  EXPECT_TRUE(sqlite_pragmas::apply(*c).has_value());
  EXPECT_TRUE(c->exec("CREATE TABLE t(b BLOB)").has_value());
  if (defer) c->defer_wal_checkpoints();
  return std::move(*c);
}

// One commit of `pages` rows that fill a page each.
void write_pages(Connection& c, int pages) {
  // A single statement is a single commit. With 4096-byte pages a 4000-byte blob leaves no room
  // for a second row, so 1200 rows put at least 1200 pages in the log.
  ASSERT_TRUE(c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(pages) + ") INSERT INTO t SELECT zeroblob(4000) FROM n")
                  .has_value());
}

Worker::Opener deferring_opener_for(std::string path) {
  return [path = std::move(path)]() -> Result<Connection> { return open_wal(path, true); };
}

TEST(SqliteConnection, DeferredCheckpointsLeaveTheCommitAndRunWhenAsked) {
  orvane::testing::TempDir dir;
  using Due = Connection::WalCheckpoint;
  {
    // SQLite's own checkpoint runs inside the commit that crosses its
    // threshold: the pages reach the database file at once.
    const std::string path = dir.file("auto.sqlite3");
    Connection c = open_wal(path, false);
    const auto before = std::filesystem::file_size(path);
    write_pages(c, 1200);
    EXPECT_GT(std::filesystem::file_size(path), before + 1000 * 4096);
    EXPECT_EQ(c.wal_checkpoint_due(), Due::NotDue);
  }
  const std::string path = dir.file("deferred.sqlite3");
  Connection c = open_wal(path, true);
  const auto before = std::filesystem::file_size(path);
  write_pages(c, 1200);
  // The 1200 pages are committed but sit in the log alone; the database file has not changed.
  EXPECT_EQ(std::filesystem::file_size(path), before);
  EXPECT_EQ(c.wal_checkpoint_due(), Due::WhenIdle);
  ASSERT_TRUE(c.checkpoint_wal().has_value());
  EXPECT_GT(std::filesystem::file_size(path), before + 1000 * 4096);
  EXPECT_EQ(c.wal_checkpoint_due(), Due::NotDue);

  // Had the log gone on growing, it would hold over 1210 pages and be due again; starting over, it
  // holds only about 10.
  write_pages(c, 10);
  EXPECT_EQ(c.wal_checkpoint_due(), Due::NotDue);  // the log started over after the checkpoint
  write_pages(c, 8200);
  EXPECT_EQ(c.wal_checkpoint_due(), Due::Overdue);
  auto st = c.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(st.has_value());
  auto row = st->step();
  ASSERT_TRUE(row.has_value() && *row);
  EXPECT_EQ(st->column_int64(0), 1200 + 10 + 8200);
}

TEST(SqliteWorker, RunsADueCheckpointOnceIdleAndAnOverdueOneWithoutWaitingForIdle) {
  orvane::testing::TempDir dir;
  const std::string path = dir.file("a.sqlite3");
  auto w = Worker::start("sqlite-test", "Test", deferring_opener_for(path));
  ASSERT_TRUE(w.has_value());
  // Asked through the worker so that the opener has run: file_size() throws on a missing file, and
  // start() does not report whether the open worked.
  const auto before = (*w)->run_blocking([&](Connection&) { return std::filesystem::file_size(path); });
  ASSERT_TRUE(before.has_value());

  (*w)->post([](Connection& c) { write_pages(c, 1200); });
  // The checkpoint grows the file page by page; wait for all of them.
  orvane::testing::wait_until([&] { return std::filesystem::file_size(path) > *before + 1000 * 4096; });
  EXPECT_GT(std::filesystem::file_size(path), *before + 1000 * 4096);

  (*w)->post([](Connection& c) { write_pages(c, 8200); });
  // The 8200 pages made a checkpoint overdue; by the time this request runs it has been run or
  // handed over, and either clears the due state until the next commit.
  auto due = (*w)->run_blocking([](Connection& c) { return c.wal_checkpoint_due(); });
  EXPECT_EQ(due, std::optional(Connection::WalCheckpoint::NotDue));
  // Requests keep coming, closer than the idle wait: the overdue checkpoint runs all the same.
  const auto overdue_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Both writes add 9400 pages, so passing 9000 needs the second checkpoint: the first accounts
  // for about 1200. The deadline ends the loop if it never comes, and the check below then fails.
  while (std::filesystem::file_size(path) <= *before + 9000 * 4096 && std::chrono::steady_clock::now() < overdue_deadline) {
    (void)(*w)->run_blocking([](Connection&) { return 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the requests' pace is the point
  }
  EXPECT_GT(std::filesystem::file_size(path), *before + 9000 * 4096);
}

// Writes queued back to back never leave the worker idle, and a checkpoint
// run beside them always finds a newer commit: the log must still start over
// and its file stay near the limit, not grow with everything written.
TEST(SqliteWorker, SteadyWritesKeepTheLogNearItsLimit) {
  orvane::testing::TempDir dir;
  const std::string path = dir.file("a.sqlite3");
  auto w = Worker::start("sqlite-test", "Test", deferring_opener_for(path));
  ASSERT_TRUE(w.has_value());
  constexpr int kLimitFrames = 32'000;  // Connection's own
  constexpr int kPagesPerCommit = 200;
  constexpr int kCommits = 300;  // about twice the limit in all
  for (int i = 0; i < kCommits; ++i) (*w)->post([](Connection& c) { write_pages(c, kPagesPerCommit); });
  // The commits are all queued ahead of this count, which therefore sees 300 * 200 = 60000 rows.
  const auto rows = (*w)->run_blocking([](Connection& c) {
    auto st = c.prepare("SELECT count(*) FROM t");
    return st && st->step().value_or(false) ? st->column_int64(0) : -1;
  });
  EXPECT_EQ(rows, std::optional<std::int64_t>(kCommits * kPagesPerCommit));
  // The file keeps the size of the longest log (a frame is a page and its header).
  const auto wal = std::filesystem::file_size(path + "-wal");
  // Four commits of slack over the limit give (32000 + 800) * 4120 = 135136000 bytes; a log that
  // never started over would hold at least 60000 frames, or 247200000 bytes.
  EXPECT_LT(wal, std::uintmax_t{kLimitFrames + 4 * kPagesPerCommit} * (4096 + 24));
  // Destroyed only after the measurement, because closing the last connection normally deletes the
  // log file.
  w->reset();
}

// The default VFS with a note of the threads that sync a main database
// file: with a write-ahead log and synchronous=NORMAL only a checkpoint
// does. Registered as the default while it lives.
class SyncWatch {
 public:
  SyncWatch() {
    real_ = sqlite3_vfs_find(nullptr);
    // Copying the whole struct keeps the calls that involve no open file, and their private data,
    // those of the real VFS; only the name, file size and open are replaced.
    vfs_ = *real_;
    vfs_.zName = "sync-watch";
    // SQLite allocates szOsFile bytes for each open file: the File header first, the real VFS's
    // file behind it.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = &open;
    methods_ = {};
    // Version 3 promises SQLite the shared-memory calls, which WAL needs, and xFetch and xUnfetch.
    // Calls are forwarded unchecked, so the real methods must be version 3 as well.
    methods_.iVersion = 3;
    methods_.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
    methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); };
    methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      return real(f)->pMethods->xWrite(real(f), b, n, o);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); };
    methods_.xSync = [](sqlite3_file* f, int flags) {
      if (reinterpret_cast<File*>(f)->main_db) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mu_);
        syncs_.emplace_back(name);
      }
      return real(f)->pMethods->xSync(real(f), flags);
    };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); };
    methods_.xLock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); };
    methods_.xUnlock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); };
    methods_.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); };
    methods_.xShmMap = [](sqlite3_file* f, int i, int n, int w, void volatile** p) {
      return real(f)->pMethods->xShmMap(real(f), i, n, w, p);
    };
    methods_.xShmLock = [](sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); };
    methods_.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
    methods_.xShmUnmap = [](sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); };
    methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real(f)->pMethods->xFetch(real(f), o, n, p); };
    methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); };
    // As the default VFS it is picked up by connections that name none, so it must be registered
    // before the worker opens its file.
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~SyncWatch() { sqlite3_vfs_unregister(&vfs_); }

  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(syncs_, {});
  }

 private:
  // `base` must come first, because SQLite sees a File only through its sqlite3_file pointer;
  // real() skips one File to reach the wrapped one.
  struct File {
    sqlite3_file base;
    bool main_db;
  };
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<File*>(f) + 1); }
  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    auto* file = reinterpret_cast<File*>(f);
    file->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = real_->xOpen(real_, name, real(f), flags, out);
    // SQLite closes a file whose pMethods is set even when the open failed, so this mirrors the
    // real file: null there means no xClose here.
    file->base.pMethods = real(f)->pMethods ? &methods_ : nullptr;
    return rc;
  }

  // Static because the captureless lambdas and open() become plain C function pointers without an
  // object. The state is thus shared, and only one SyncWatch may live at a time.
  static inline sqlite3_vfs* real_ = nullptr;
  static inline sqlite3_vfs vfs_{};
  static inline sqlite3_io_methods methods_{};
  static inline std::mutex mu_;
  static inline std::vector<std::string> syncs_;
};

bool grows_past(const std::string& path, std::uintmax_t size) {
  return orvane::testing::wait_until([&] { return std::filesystem::file_size(path) > size; });
}

TEST(SqliteWorker, CheckpointsRunOnAThreadOfTheirOwnNotBeforeTheWorkersNextRequest) {
  // Declared first so that it is destroyed last, after the worker has closed its connection.
  SyncWatch watch;
  orvane::testing::TempDir dir;
  const std::string path = dir.file("a.sqlite3");
  auto w = Worker::start("sqlite-test", "Test", deferring_opener_for(path));
  ASSERT_TRUE(w.has_value());
  const auto before = (*w)->run_blocking([&](Connection&) { return std::filesystem::file_size(path); });
  ASSERT_TRUE(before.has_value());
  watch.take();  // turning the log on synced the file on the worker's thread

  // Overdue, and idle: both are handed over, the worker's thread syncs nothing.
  (*w)->post([](Connection& c) { write_pages(c, 8200); });
  const auto rows = (*w)->run_blocking([](Connection& c) {
    auto st = c.prepare("SELECT count(*) FROM t");
    return st && st->step().value_or(false) ? st->column_int64(0) : -1;
  });
  EXPECT_EQ(rows, std::optional<std::int64_t>(8200));
  ASSERT_TRUE(grows_past(path, *before + 8000 * 4096));
  const auto grown = std::filesystem::file_size(path);
  (*w)->post([](Connection& c) { write_pages(c, 1200); });
  ASSERT_TRUE(grows_past(path, grown + 1000 * 4096));

  // Taken before the worker is destroyed, since closing the last connection checkpoints the log on
  // the closing thread.
  const std::vector<std::string> syncs = watch.take();
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(syncs.empty());
  // "sqlite-test" is cut to ten characters so that "-ckpt" fits into the kernel's 15 bytes: 10 +
  // 5.
  for (const auto& thread : syncs) EXPECT_EQ(thread, "sqlite-tes-ckpt");
  w->reset();
}

}  // namespace
