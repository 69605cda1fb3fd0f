#include "core/projection/checkpoint_store.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "core/async/runtime.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::projection {
namespace {

ProjectionCheckpointRow row(std::string name, std::int64_t seq, std::string state) {
  return ProjectionCheckpointRow{std::move(name), 1, 1, seq, seq, std::move(state)};
}

TEST(ProjectionCheckpointStore, LoadUpsertRemoveWipe) {
  testing::TempDir dir;
  async::Runtime rt(2);
  const std::string path = dir.file("nested/folder/projection_checkpoints.sqlite3");
  {
    auto store = ProjectionCheckpointStore::open(path);
    ASSERT_TRUE(store);
    auto& s = **store;
    auto none = rt.block_on(s.load("thing_index"));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
    ASSERT_TRUE(rt.block_on(s.upsert(row("thing_index", 5, "{}"))));
    ASSERT_TRUE(rt.block_on(s.upsert(row("thing_index", 9, "{\"x\":1}"))));
    ASSERT_TRUE(rt.block_on(s.upsert(row("other", 2, "[]"))));
    EXPECT_EQ(rt.block_on(s.load("thing_index")).value(), row("thing_index", 9, "{\"x\":1}"));
    EXPECT_TRUE(rt.block_on(s.remove("never written")));
    ASSERT_TRUE(rt.block_on(s.remove("other")));
    EXPECT_EQ(rt.block_on(s.load("other")).value(), std::nullopt);
  }
  // A later run keeps the rows.
  auto again = ProjectionCheckpointStore::open(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(rt.block_on((*again)->load("thing_index")).value(), row("thing_index", 9, "{\"x\":1}"));
  ASSERT_TRUE(rt.block_on((*again)->wipe_all()));
  EXPECT_EQ(rt.block_on((*again)->load("thing_index")).value(), std::nullopt);
  EXPECT_TRUE(rt.block_on((*again)->wipe_all()));
}

// A batch lands whole: its upserts in order, then the seq updates (which
// leave the rest of a row, and rows not there, alone), then the removals.
TEST(ProjectionCheckpointStore, WriteBatchUpsertsUpdatesSeqsAndRemoves) {
  testing::TempDir dir;
  async::Runtime rt(2);
  auto store = ProjectionCheckpointStore::open(dir.file("projection_checkpoints.sqlite3"));
  ASSERT_TRUE(store);
  auto& s = **store;
  ASSERT_TRUE(rt.block_on(s.upsert(row("base", 4, "{\"big\":1}"))));
  ASSERT_TRUE(rt.block_on(s.upsert(row("old", 1, "[]"))));
  const std::uint64_t before = s.bytes_written();
  CheckpointBatch batch;
  batch.upserts = {row("delta", 6, "[1]"), row("delta", 7, "[1,2]"), row("list", 7, "{}")};
  batch.seq_updates = {{"base", 7}, {"nowhere", 7}};
  batch.removals = {"old", "never written"};
  ASSERT_TRUE(rt.block_on(s.write_batch(std::move(batch))));
  EXPECT_EQ(s.bytes_written() - before, 3u + 5u + 2u);
  EXPECT_EQ(rt.block_on(s.load("delta")).value(), row("delta", 7, "[1,2]"));
  EXPECT_EQ(rt.block_on(s.load("list")).value(), row("list", 7, "{}"));
  EXPECT_EQ(rt.block_on(s.load("base")).value(), (ProjectionCheckpointRow{"base", 1, 1, 7, 4, "{\"big\":1}"}));
  EXPECT_EQ(rt.block_on(s.load("nowhere")).value(), std::nullopt);
  EXPECT_EQ(rt.block_on(s.load("old")).value(), std::nullopt);
}

// A streamed batch stores each row as it is made, after the prefix
// removals (which take only rows starting with the prefix) and before the
// upserts; a stream that fails leaves every row as it was.
TEST(ProjectionCheckpointStore, AStreamedBatchStoresItsRowsAsMadeOrNothing) {
  testing::TempDir dir;
  async::Runtime rt(2);
  auto store = ProjectionCheckpointStore::open(dir.file("projection_checkpoints.sqlite3"));
  ASSERT_TRUE(store);
  auto& s = **store;
  for (const char* name : {"state", "state.part.1", "state.part.2", "state.parts", "statement", "other"}) {
    ASSERT_TRUE(rt.block_on(s.upsert(row(name, 1, "old"))));
  }
  auto loaded = [&](const char* name) { return rt.block_on(s.load(name)).value(); };
  auto streamed = [](int fail_after) {
    CheckpointBatch batch;
    batch.prefix_removals = {"state.part"};
    batch.stream = [fail_after](const CheckpointRowSink& sink) -> Result<void> {
      for (int i = 0; i < 3; ++i) {
        if (i == fail_after) return fail("encoding failed");
        auto r = sink(row(i ? "state.part." + std::to_string(i) : "state", 2, std::string(5, 'a' + i)));
        if (!r) return r;
      }
      return {};
    };
    batch.upserts = {row("list", 2, "[5,5]")};
    batch.removals = {"other"};
    return batch;
  };
  const std::uint64_t before = s.bytes_written();
  auto failed = rt.block_on(s.write_batch(streamed(2)));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "encoding failed");
  EXPECT_EQ(s.bytes_written(), before);
  for (const char* name : {"state", "state.part.1", "state.part.2", "state.parts", "other"}) {
    EXPECT_EQ(loaded(name), row(name, 1, "old")) << name;
  }
  EXPECT_EQ(loaded("list"), std::nullopt);

  ASSERT_TRUE(rt.block_on(s.write_batch(streamed(-1))));
  EXPECT_EQ(s.bytes_written() - before, 3u * 5u + 5u);
  EXPECT_EQ(loaded("state"), row("state", 2, "aaaaa"));
  EXPECT_EQ(loaded("state.part.1"), row("state.part.1", 2, "bbbbb"));
  EXPECT_EQ(loaded("state.part.2"), row("state.part.2", 2, "ccccc"));
  EXPECT_EQ(loaded("state.parts"), std::nullopt);
  EXPECT_EQ(loaded("statement"), row("statement", 1, "old"));
  EXPECT_EQ(loaded("list"), row("list", 2, "[5,5]"));
  EXPECT_EQ(loaded("other"), std::nullopt);
}

// The checkpoints hold the whole history: the folders the store creates and
// its files are the user's alone, as the event store's are.
TEST(ProjectionCheckpointStore, FoldersAndFilesItCreatesArePrivate) {
  testing::TempDir dir;
  async::Runtime rt(2);
  const std::string path = dir.file("data/sub/projection_checkpoints.sqlite3");
  auto store = ProjectionCheckpointStore::open(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(rt.block_on((*store)->upsert(row("thing_index", 1, "{}"))));
  const auto mode = [](const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(dir.file("data")), 0700u);
  EXPECT_EQ(mode(dir.file("data/sub")), 0700u);
  EXPECT_EQ(mode(path), 0600u);
  EXPECT_EQ(mode(path + "-wal"), 0600u);
}

TEST(ProjectionCheckpointStore, StatesOfEverySizeLoadByteForByte) {
  testing::TempDir dir;
  async::Runtime rt(1);
  auto store = ProjectionCheckpointStore::open(dir.file("projection_checkpoints.sqlite3"));
  ASSERT_TRUE(store);
  // Empty, within one page, and spread over many overflow pages.
  std::string large;
  for (int i = 0; large.size() < 3'000'000; ++i) large += "{\"k\":\"\u00e9" + std::to_string(i) + "\"},";
  // Binary states too (NUL bytes, invalid UTF-8).
  std::string binary("\0\xff\xfe\x80 OV", 8);
  for (int i = 0; i < 100000; ++i) binary.push_back(static_cast<char>(i * 131));
  for (const std::string& state : {std::string(), std::string("{\"x\":1}"), large, binary}) {
    ASSERT_TRUE(rt.block_on((*store)->upsert(row("thing_index", 3, state))));
    auto loaded = rt.block_on((*store)->load("thing_index"));
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(**loaded, row("thing_index", 3, state)) << state.size();
    // The head: the row without its state, and the state's size.
    auto head = rt.block_on((*store)->load_head("thing_index"));
    ASSERT_TRUE(head);
    ASSERT_TRUE(*head);
    EXPECT_EQ((*head)->row, row("thing_index", 3, ""));
    EXPECT_EQ((*head)->state_bytes, state.size());
    // Into a larger buffer at an offset: the bytes around it stay.
    auto into = std::make_shared<std::string>(state.size() + 6, '#');
    auto placed = rt.block_on((*store)->load_into("thing_index", into, 3, state.size()));
    ASSERT_TRUE(placed);
    ASSERT_TRUE(*placed);
    EXPECT_EQ((*placed)->row, row("thing_index", 3, ""));
    EXPECT_EQ((*placed)->state_bytes, state.size());
    EXPECT_EQ(*into, "###" + state + "###") << state.size();
  }
  auto none = rt.block_on((*store)->load_head("never written"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto buffer = std::make_shared<std::string>(8, '#');
  auto absent = rt.block_on((*store)->load_into("never written", buffer, 0, 8));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

// A state of another size than asked for is not read into the buffer (its
// size tells the caller why), and a buffer too short for what is asked is
// refused before anything is read.
TEST(ProjectionCheckpointStore, LoadIntoReadsOnlyAStateOfTheSizeAskedFor) {
  testing::TempDir dir;
  async::Runtime rt(1);
  auto store = ProjectionCheckpointStore::open(dir.file("projection_checkpoints.sqlite3"));
  ASSERT_TRUE(store);
  ASSERT_TRUE(rt.block_on((*store)->upsert(row("piece", 3, "abcdef"))));
  auto buffer = std::make_shared<std::string>(8, '#');
  auto other = rt.block_on((*store)->load_into("piece", buffer, 0, 5));
  ASSERT_TRUE(other);
  ASSERT_TRUE(*other);
  EXPECT_EQ((*other)->state_bytes, 6u);
  EXPECT_EQ(*buffer, "########");
  for (const auto& [offset, bytes] : {std::pair<std::size_t, std::size_t>{3, 6}, {9, 0}, {0, 9}}) {
    auto refused = rt.block_on((*store)->load_into("piece", buffer, offset, bytes));
    ASSERT_FALSE(refused) << offset << " " << bytes;
    EXPECT_NE(refused.error().message.find("does not fit"), std::string::npos);
  }
  EXPECT_EQ(*buffer, "########");
}

// A save of many megabytes is one transaction, so the write-ahead log grows
// to its size while it is written; once the save is stored the log file is
// emptied again instead of staying as large as the checkpoint. A reader of
// another connection that holds the log back keeps it until the next write.
TEST(ProjectionCheckpointStore, TheLogFileIsSmallAgainAfterALargeSave) {
  testing::TempDir dir;
  async::Runtime rt(2);
  const std::string path = dir.file("projection_checkpoints.sqlite3");
  auto store = ProjectionCheckpointStore::open(path);
  ASSERT_TRUE(store);
  auto& s = **store;
  constexpr std::uintmax_t kSmall = 16u << 20;
  constexpr int kPieces = 40;
  const auto piece = [](int i, int round) { return std::string(1 << 20, static_cast<char>('a' + (i + round) % 26)); };
  const auto save = [&](int round) {
    CheckpointBatch batch;
    batch.prefix_removals = {"state"};
    batch.stream = [&piece, round](const CheckpointRowSink& sink) -> Result<void> {
      for (int i = 0; i < kPieces; ++i) {
        if (auto r = sink(row("state." + std::to_string(i), round, piece(i, round))); !r) return r;
      }
      return {};
    };
    return rt.block_on(s.write_batch(std::move(batch)));
  };
  const auto log_bytes = [&] {
    // Served after what the last write queued.
    EXPECT_TRUE(rt.block_on(s.load_head("state.0")));
    return std::filesystem::file_size(path + "-wal");
  };
  const auto holds_round = [&](int round) {
    for (int i : {0, kPieces - 1}) {
      auto loaded = rt.block_on(s.load("state." + std::to_string(i)));
      ASSERT_TRUE(loaded);
      ASSERT_TRUE(*loaded);
      EXPECT_EQ(**loaded, row("state." + std::to_string(i), round, piece(i, round)));
    }
  };

  ASSERT_TRUE(save(1));
  EXPECT_LE(log_bytes(), kSmall);
  holds_round(1);

  {
    // A reader that began before the save keeps the log until it ends.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM projection_checkpoints;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(save(2));
    EXPECT_GT(log_bytes(), kSmall);
    holds_round(2);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
  }
  ASSERT_TRUE(rt.block_on(s.upsert(row("other", 3, "{}"))));
  EXPECT_LE(log_bytes(), kSmall);
  holds_round(2);

  // A later run reads the last save.
  store->reset();
  auto again = ProjectionCheckpointStore::open(path);
  ASSERT_TRUE(again);
  auto loaded = rt.block_on((*again)->load("state.7"));
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, row("state.7", 2, piece(7, 2)));
}

// The log a large save left is cut down a step at a time, each step a
// request of its own: writes that come meanwhile are served between steps
// (each finds the log smaller than the save left it and still past the size
// kept), never behind the whole trim, and every write and the save stay
// readable, then and after a reopen.
TEST(ProjectionCheckpointStore, WritesAfterALargeSaveAreServedBetweenTrimSteps) {
  testing::TempDir dir;
  async::Runtime rt(2);
  const std::string path = dir.file("projection_checkpoints.sqlite3");
  auto store = ProjectionCheckpointStore::open(path, 1 << 20);
  ASSERT_TRUE(store);
  auto& s = **store;
  constexpr std::uintmax_t kSmall = 16u << 20;
  constexpr int kPieces = 40;
  const auto piece = [](int i) { return std::string(1 << 20, static_cast<char>('a' + i % 26)); };
  CheckpointBatch batch;
  batch.stream = [&piece](const CheckpointRowSink& sink) -> Result<void> {
    for (int i = 0; i < kPieces; ++i) {
      if (auto r = sink(row("state." + std::to_string(i), 1, piece(i))); !r) return r;
    }
    return {};
  };
  ASSERT_TRUE(rt.block_on(s.write_batch(std::move(batch))));
  // The save queues the first trim step before it returns: the step may
  // already have run.
  const std::uintmax_t saved = std::filesystem::file_size(path + "-wal");
  ASSERT_GT(saved, kSmall + (4u << 20));

  std::vector<std::uintmax_t> seen;
  for (int i = 0; i < 400 && (seen.empty() || seen.back() > kSmall); ++i) {
    ASSERT_TRUE(rt.block_on(s.upsert(row("edit." + std::to_string(i), i, "{}"))));
    seen.push_back(std::filesystem::file_size(path + "-wal"));
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_GT(seen.front(), kSmall) << "the first write waited for the whole trim";
  EXPECT_LE(seen.front(), saved);
  EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
  EXPECT_LE(seen.back(), kSmall);
  // Writes were served between the steps: they saw the log at several sizes
  // on its way down.
  const std::set<std::uintmax_t> sizes_above(seen.begin(), std::find_if(seen.begin(), seen.end(), [](auto n) {
                                               return n <= kSmall;
                                             }));
  EXPECT_GE(sizes_above.size(), 3u);

  store->reset();
  auto again = ProjectionCheckpointStore::open(path);
  ASSERT_TRUE(again);
  for (const auto& [name, state] : {std::pair<std::string, std::string>{"state.0", piece(0)},
                                    {"state." + std::to_string(kPieces - 1), piece(kPieces - 1)},
                                    {"edit.0", "{}"},
                                    {"edit." + std::to_string(seen.size() - 1), "{}"}}) {
    auto loaded = rt.block_on((*again)->load(name));
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(*loaded) << name;
    EXPECT_EQ((**loaded).state_json, state) << name;
  }
}

TEST(ProjectionCheckpointStore, AFolderThatCannotBeCreatedClosesTheWorker) {
  testing::TempDir dir;
  async::Runtime rt(1);
  const std::string blocker = dir.file("file");
  FILE* f = std::fopen(blocker.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ::testing::internal::CaptureStderr();
  auto store = ProjectionCheckpointStore::open(blocker + "/sub/projection_checkpoints.sqlite3");
  ASSERT_TRUE(store);
  auto r = rt.block_on((*store)->load("thing_index"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "worker thread closed");
  EXPECT_EQ(err.rfind("ProjectionCheckpointStore worker exited: db open error: ", 0), 0u) << err;
  EXPECT_EQ(rt.block_on((*store)->upsert(row("x", 1, "{}"))).error().message, "worker thread closed");
}

}  // namespace
}  // namespace orvane::projection
