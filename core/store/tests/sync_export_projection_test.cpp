// The export outbox over a real file: row states and their transitions,
// listings, counts, and a worker that could not open its file.

#include "core/store/sync_export_projection.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/async/runtime.hpp"
#include "testing/temp_dir.hpp"

using namespace orvane;
using namespace orvane::sync;

namespace {

class ExportProjectionTest : public ::testing::Test {
 protected:
  ExportProjectionTest() {
    auto opened = ExportProjection::open(dir.file("eventstore.sqlite3"));
    EXPECT_TRUE(opened.has_value());
    outbox = *opened;
  }
  template <class T>
  T run(async::Task<T> t) {
    return rt.block_on(std::move(t));
  }
  void insert(const std::string& id, const std::string& tc = "c1") {
    ASSERT_EQ(run(outbox->insert_pending(id, "t-" + id, tc, "{\"e\":\"" + id + "\"}")), InsertPendingResult::Inserted);
  }
  ExportRow row(const std::string& id) {
    auto r = run(outbox->get_by_envelope_id(id));
    EXPECT_TRUE(r && *r) << id;
    return r && *r ? **r : ExportRow{};
  }
  std::vector<std::string> ids(const Result<std::vector<ExportRow>>& rows) {
    std::vector<std::string> out;
    if (rows) {
      for (const auto& r : *rows) out.push_back(r.envelope_id);
    }
    return out;
  }

  async::Runtime rt{1};
  orvane::testing::TempDir dir;
  std::shared_ptr<ExportProjection> outbox;
};

TEST_F(ExportProjectionTest, InsertIsOncePerEnvelopeWhateverTheRowsState) {
  insert("e1");
  EXPECT_EQ(row("e1"), (ExportRow{"e1", "t-e1", "c1", "{\"e\":\"e1\"}", ExportState::Pending, {}, {}, 0, {}}));
  ASSERT_TRUE(run(outbox->mark_relay_acked("e1", "R1")));
  EXPECT_EQ(run(outbox->insert_pending("e1", "other", "c9", "x")), InsertPendingResult::AlreadyPresent);
  EXPECT_EQ(row("e1").state, ExportState::RelayAcked);
  EXPECT_EQ(row("e1").thing_id, "t-e1");
}

TEST_F(ExportProjectionTest, TransitionsOfEveryOperation) {
  struct Step {
    const char* what;
    std::function<async::Task<Result<void>>(ExportProjection&)> op;
    ExportState state;
    std::int64_t attempts;
    std::optional<std::string> last_error;
    std::optional<std::string> acked_at;
  };
  insert("e");
  const std::vector<Step> steps = {
      {"attempt on pending counts", [](auto& o) { return o.record_attempt("e", "boom", "T1"); }, ExportState::Pending,
       1, "boom", {}},
      {"second attempt", [](auto& o) { return o.record_attempt("e", "again", "T2"); }, ExportState::Pending, 2,
       "again", {}},
      {"failed keeps the count", [](auto& o) { return o.mark_failed("e", "gave up", "T3"); }, ExportState::Failed, 2,
       "gave up", {}},
      {"attempt on failed changes nothing", [](auto& o) { return o.record_attempt("e", "x", "T4"); },
       ExportState::Failed, 2, "gave up", {}},
      {"acked after failed keeps the error", [](auto& o) { return o.mark_relay_acked("e", "R"); },
       ExportState::RelayAcked, 2, "gave up", "R"},
      {"attempt on acked changes nothing", [](auto& o) { return o.record_attempt("e", "y", "T5"); },
       ExportState::RelayAcked, 2, "gave up", "R"},
      {"failed after acked", [](auto& o) { return o.mark_failed("e", "late", "T6"); }, ExportState::Failed, 2,
       "late", "R"},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(run(s.op(*outbox))) << s.what;
    const ExportRow r = row("e");
    EXPECT_EQ(r.state, s.state) << s.what;
    EXPECT_EQ(r.attempt_count, s.attempts) << s.what;
    EXPECT_EQ(r.last_error, s.last_error) << s.what;
    EXPECT_EQ(r.relay_acked_at, s.acked_at) << s.what;
  }
  // Unknown ids: only the acknowledgement fails.
  EXPECT_TRUE(run(outbox->record_attempt("nope", "e", "T")));
  EXPECT_TRUE(run(outbox->mark_failed("nope", "e", "T")));
  EXPECT_EQ(run(outbox->mark_relay_acked("nope", "R")).error().message,
            "db open error: no export row for envelope nope");
  EXPECT_EQ(*run(outbox->get_by_envelope_id("nope")), std::optional<ExportRow>());
}

TEST_F(ExportProjectionTest, ListingsCountsAndResets) {
  insert("a", "c1");
  insert("b", "c2");
  insert("c", "c1");
  insert("d", "c3");
  ASSERT_TRUE(run(outbox->record_attempt("c", "x", "T")));
  ASSERT_TRUE(run(outbox->record_attempt("a", "x", "T")));
  ASSERT_TRUE(run(outbox->mark_relay_acked("b", "R")));
  ASSERT_TRUE(run(outbox->mark_failed("d", "f", "T")));
  ASSERT_TRUE(run(outbox->record_attempt("d", "x", "T")));

  EXPECT_EQ(ids(run(outbox->list_pending(10))), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ids(run(outbox->list_pending(1))), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ids(run(outbox->list_pending(-1))), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ids(run(outbox->list_pending_for_things_collection("c2", 10))), std::vector<std::string>{});
  EXPECT_EQ(ids(run(outbox->list_recent(std::nullopt, 10))), (std::vector<std::string>{"d", "c", "b", "a"}));
  EXPECT_EQ(ids(run(outbox->list_recent("c1", 1))), (std::vector<std::string>{"c"}));
  EXPECT_EQ(*run(outbox->queue_stats()), (ExportQueueStats{2, 1, 1}));
  // Only the acknowledged one of pending, acked, failed and unknown ids.
  EXPECT_EQ(*run(outbox->relay_acked_among({"a", "b", "d", "zz"})), (std::set<std::string>{"b"}));
  EXPECT_EQ(*run(outbox->relay_acked_among({})), std::set<std::string>{});

  EXPECT_EQ(*run(outbox->count_pending_unsubscribed({})), 2);
  EXPECT_EQ(*run(outbox->count_pending_unsubscribed({"c2"})), 2);
  EXPECT_EQ(*run(outbox->count_pending_unsubscribed({"c1", "c2"})), 0);

  EXPECT_EQ(*run(outbox->reset_pending_attempts(std::string("c2"))), 0u);
  EXPECT_EQ(*run(outbox->reset_pending_attempts(std::nullopt)), 2u);
  EXPECT_EQ(row("a").attempt_count, 0);
  EXPECT_EQ(row("a").last_error, std::nullopt);
  EXPECT_EQ(row("a").last_attempt_at, std::nullopt);
  EXPECT_EQ(row("d").attempt_count, 0);  // failed rows were never counted
  EXPECT_EQ(row("d").last_error, "f");
  // A failed row goes out again only when asked for, as a fresh pending one.
  EXPECT_EQ(*run(outbox->requeue_failed(std::string("c1"))), 0u);
  EXPECT_EQ(*run(outbox->requeue_failed(std::string("c3"))), 1u);
  EXPECT_EQ(row("d").state, ExportState::Pending);
  EXPECT_EQ(row("d").last_error, std::nullopt);
  EXPECT_EQ(*run(outbox->requeue_failed(std::nullopt)), 0u);

  ASSERT_TRUE(run(outbox->delete_things_collection("c1")));
  EXPECT_EQ(ids(run(outbox->list_recent(std::nullopt, 10))), (std::vector<std::string>{"d", "b"}));
  ASSERT_TRUE(run(outbox->wipe_all()));
  EXPECT_EQ(*run(outbox->queue_stats()), (ExportQueueStats{}));
}

TEST(ExportProjectionOpen, AFolderThatCannotBeMadeLeavesAHandleThatAnswersWorkerClosed) {
  orvane::testing::TempDir dir;
  { std::ofstream(dir.file("blocker")) << "x"; }
  auto opened = ExportProjection::open(dir.file("blocker") + "/sub/eventstore.sqlite3");
  ASSERT_TRUE(opened.has_value());
  async::Runtime rt{1};
  EXPECT_EQ(rt.block_on((*opened)->queue_stats()).error().message, "worker thread closed");
}

}  // namespace
