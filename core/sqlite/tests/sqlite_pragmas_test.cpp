/*
 * Exercises the connection settings, the column helpers and the retrying opener against real
 * database files in temporary folders. The settings and column tests open a Connection themselves
 * and read the outcome back through SQL. The retry tests pass open_and_migrate a policy whose
 * sleeper notes the waits instead of sleeping, while a forked child process holds the lock that
 * makes attempts fail. The database file has to exist and be closed before that child is forked.
 */
#include "core/sqlite/sqlite_pragmas.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "testing/temp_dir.hpp"

using namespace orvane;
using namespace orvane::sqlite_pragmas;
using namespace std::chrono_literals;

namespace {

std::string query_text(Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st.has_value());
  auto row = st->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  // The text is copied because column_text() is a view into the statement, which dies on return.
  return std::string(st->column_text(0));
}

SqlResult<void> no_migration(Connection&) { return {}; }

TEST(SqlitePragmas, ApplyLeavesTheFourSettings) {
  orvane::testing::TempDir dir;
  auto c = Connection::open(dir.file("a.sqlite3"));
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(apply(*c).has_value());
  EXPECT_EQ(query_text(*c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_text(*c, "PRAGMA synchronous"), "1");
  EXPECT_EQ(query_text(*c, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(query_text(*c, "PRAGMA busy_timeout"), "10000");
}

TEST(SqlitePragmas, ColumnExistsIsExactAndCaseSensitive) {
  orvane::testing::TempDir dir;
  auto c = Connection::open(dir.file("a.sqlite3"));
  ASSERT_TRUE(c->exec("CREATE TABLE t(room_id TEXT)").has_value());
  EXPECT_EQ(column_exists(*c, "t", "room_id"), true);
  EXPECT_EQ(column_exists(*c, "t", "ROOM_ID"), false);
  EXPECT_EQ(column_exists(*c, "t", "room"), false);
  // table_info yields no rows for an unknown table, so the answer is false and not an error;
  // comparing the whole result with false would fail on an error too.
  EXPECT_EQ(column_exists(*c, "missing", "room_id"), false);
}

TEST(SqlitePragmas, RenameColumnOnlyWhenTheOldOneIsThereAndTheNewOneIsNot) {
  orvane::testing::TempDir dir;
  auto c = Connection::open(dir.file("a.sqlite3"));
  ASSERT_TRUE(c->exec("CREATE TABLE old(room_id TEXT); INSERT INTO old VALUES('r1');"
                      "CREATE TABLE both_(room_id TEXT, things_collection_id TEXT);")
                  .has_value());
  ASSERT_TRUE(rename_column_if_present(*c, "old", "room_id", "things_collection_id").has_value());
  EXPECT_EQ(query_text(*c, "SELECT things_collection_id FROM old"), "r1");
  EXPECT_EQ(column_exists(*c, "old", "room_id"), false);

  ASSERT_TRUE(rename_column_if_present(*c, "both_", "room_id", "things_collection_id").has_value());
  EXPECT_EQ(column_exists(*c, "both_", "room_id"), true);
  EXPECT_EQ(column_exists(*c, "both_", "things_collection_id"), true);

  EXPECT_TRUE(rename_column_if_present(*c, "nope", "room_id", "things_collection_id").has_value());
}

// Stands in for sleeping: the requested waits land in `waits`. The sleeper keeps a pointer to this
// object, so it must outlive the policy.
struct Recorder {
  std::vector<std::chrono::milliseconds> waits;
  RetryPolicy policy() {
    RetryPolicy p;
    // Without a busy wait a locked file fails at once. apply() sets journal_mode first, so a
    // locked attempt ends before the 10000 ms timeout is set.
    p.open_busy_timeout_ms = 0;
    p.sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
    return p;
  }
};

TEST(SqlitePragmas, FailuresThatAreNotBusyAreReturnedWithoutWaiting) {
  orvane::testing::TempDir dir;
  Recorder rec;
  auto missing_folder = open_and_migrate(dir.file("nope/a.sqlite3"), no_migration, rec.policy());
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error().code, SQLITE_CANTOPEN);

  auto relative = open_and_migrate("relative.sqlite3", no_migration, rec.policy());
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().code, SQLITE_CANTOPEN);

  auto syntax = open_and_migrate(dir.file("a.sqlite3"), [](Connection& c) { return c.exec("CREATE TABLE ("); },
                                 rec.policy());
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error().code, SQLITE_ERROR);
  EXPECT_TRUE(rec.waits.empty());
}

TEST(SqlitePragmas, RunningTheSameMigrationTwiceChangesNothing) {
  orvane::testing::TempDir dir;
  auto migrate = [](Connection& c) { return c.exec("CREATE TABLE IF NOT EXISTS t(a TEXT)"); };
  auto schema = [&] {
    // Each call opens afresh and closes on return, so the second run migrates a file that already
    // has the table.
    auto c = open_and_migrate(dir.file("a.sqlite3"), migrate);
    EXPECT_TRUE(c.has_value());
    return query_text(*c, "SELECT group_concat(sql, ';') FROM sqlite_master");
  };
  std::string first = schema();
  EXPECT_EQ(schema(), first);
}

// A second process that holds an exclusive lock on a database file until
// told to let go.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    // to_parent carries one byte telling whether the lock was taken; to_child carries the release
    // signal.
    int to_child[2], to_parent[2];
    if (pipe(to_child) != 0 || pipe(to_parent) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child[1]);
      close(to_parent[0]);
      sqlite3* db = nullptr;
      char ok = 1;
      if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
          sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        ok = 0;
      }
      (void)!write(to_parent[1], &ok, 1);
      // Blocks until release() writes a byte; the end of the pipe, should the parent die, ends the
      // wait too.
      char c;
      (void)!read(to_child[0], &c, 1);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      _exit(0);
    }
    close(to_child[0]);
    close(to_parent[1]);
    release_fd_ = to_child[1];
    char ok = 0;
    // The constructor returns only once the lock is held, so tests need no delay.
    if (read(to_parent[0], &ok, 1) != 1 || ok != 1) std::abort();
    close(to_parent[0]);
  }
  void release() {
    if (pid_ <= 0) return;
    char c = 0;
    (void)!write(release_fd_, &c, 1);
    close(release_fd_);
    // Waiting for the child's exit ensures the lock is gone on return; pid_ = -1 then makes the
    // destructor's call do nothing.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~LockHolder() { release(); }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

// Leaves the file in rollback-journal mode, where an exclusive transaction also shuts out readers;
// a WAL file would let them in.
void make_plain_database(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(a TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(SqlitePragmas, ALockHeldThroughoutIsTriedAHundredTimesWithGrowingWaits) {
  orvane::testing::TempDir dir;
  std::string path = dir.file("locked.sqlite3");
  make_plain_database(path);
  LockHolder holder(path);
  Recorder rec;
  auto c = open_and_migrate(path, no_migration, rec.policy());
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(c.error().is_busy_or_locked()) << c.error().display();
  // The hundredth attempt returns its error without a wait, so 100 attempts leave 99 waits: 25 *
  // (1 + ... + 99) = 25 * 4950 = 123750 ms.
  ASSERT_EQ(rec.waits.size(), 99u);
  long total = 0;
  for (std::size_t i = 0; i < rec.waits.size(); ++i) {
    EXPECT_EQ(rec.waits[i].count(), 25 * static_cast<long>(i + 1));
    total += rec.waits[i].count();
  }
  EXPECT_EQ(total, 123750);
}

TEST(SqlitePragmas, OpensOnceTheLockIsReleased) {
  orvane::testing::TempDir dir;
  std::string path = dir.file("locked.sqlite3");
  make_plain_database(path);
  LockHolder holder(path);
  std::vector<std::chrono::milliseconds> waits;
  RetryPolicy p;
  p.open_busy_timeout_ms = 0;
  p.sleep = [&](std::chrono::milliseconds d) {
    waits.push_back(d);
    // Released during the third wait, so the fourth attempt is the first to find the file free.
    if (waits.size() == 3) holder.release();
  };
  auto c = open_and_migrate(path, no_migration, p);
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{25ms, 50ms, 75ms}));
}

}  // namespace
