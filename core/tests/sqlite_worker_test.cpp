#include "core/sqlite/worker.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/async/runtime.hpp"
#include "core/tests/temp_dir.hpp"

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
  tests::TempDir dir;
  async::Runtime rt(2);
  auto w = Worker::start("sqlite-domain-event-store", "Test", opener_for(dir.file("a.sqlite3")));
  ASSERT_TRUE(w.has_value());
  // The kernel keeps 15 bytes of a thread name.
  auto named = (*w)->run_blocking([](Connection&) { return thread_named("sqlite-domain-e"); });
  EXPECT_EQ(named, std::optional<bool>(true));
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
      auto st = c.prepare("SELECT group_concat(a, '') FROM t");
      st->step();
      return std::stoll(std::string(st->column_text(0)));
    });
  }(w->get()));
  EXPECT_EQ(n, std::optional<std::int64_t>(123456789));
}

TEST(SqliteWorker, AWorkerThatCannotOpenAnswersNothingAndSaysWhy) {
  tests::TempDir dir;
  async::Runtime rt(1);
  ::testing::internal::CaptureStderr();
  auto w = Worker::start("sqlite-test", "TestStore", opener_for(dir.file("missing/a.sqlite3")));
  ASSERT_TRUE(w.has_value());
  auto r = rt.block_on((*w)->run([](Connection&) { return 1; }));
  EXPECT_EQ(r, std::nullopt);
  auto later = (*w)->run_blocking([](Connection&) { return 2; });
  EXPECT_EQ(later, std::nullopt);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("TestStore worker exited: db open error: ", 0), 0u) << err;
}

TEST(SqliteWorker, DestroyingTheWorkerFinishesQueuedRequestsFirst) {
  tests::TempDir dir;
  int done = 0;
  {
    auto w = Worker::start("sqlite-test", "Test", opener_for(dir.file("a.sqlite3")));
    ASSERT_TRUE(w.has_value());
    for (int i = 0; i < 50; ++i) (*w)->post([&done](Connection&) { ++done; });
  }
  EXPECT_EQ(done, 50);
}

}  // namespace
