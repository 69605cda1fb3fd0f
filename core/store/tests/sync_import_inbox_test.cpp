// The import inbox over a real file: repeat deliveries, state changes,
// listings and counts.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/async/runtime.hpp"
#include "core/store/sync_import_inbox.hpp"
#include "testing/temp_dir.hpp"

using namespace orvane;
using namespace orvane::sync;

namespace {

class ImportInboxTest : public ::testing::Test {
 protected:
  ImportInboxTest() {
    auto opened = ImportInbox::open(dir.file("eventstore.sqlite3"));
    EXPECT_TRUE(opened.has_value());
    inbox = *opened;
  }
  template <class T>
  T run(async::Task<T> t) {
    return rt.block_on(std::move(t));
  }
  void insert(const std::string& id, const std::string& tc = "c1", const std::string& payload = "p") {
    ASSERT_TRUE(run(inbox->insert_pending(id, tc, "t", "from", payload, "T")));
  }
  std::vector<std::string> listed(Result<std::vector<ImportInboxRow>> rows) {
    std::vector<std::string> out;
    for (const auto& r : *rows) {
      out.push_back(r.envelope_id + (r.state == ImportState::Imported   ? ":imported"
                                     : r.state == ImportState::Rejected ? ":rejected"
                                                                        : ":pending"));
    }
    return out;
  }

  async::Runtime rt{1};
  orvane::testing::TempDir dir;
  std::shared_ptr<ImportInbox> inbox;
};

TEST_F(ImportInboxTest, ARepeatDeliveryKeepsTheFirstRowAndItsState) {
  insert("e1", "c1", "first");
  ASSERT_TRUE(run(inbox->mark_imported("e1")));
  insert("e1", "c2", "second");
  auto rows = run(inbox->list_recent(std::nullopt, 10));
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front(), (ImportInboxRow{"e1", "c1", "t", "from", "first", "T", ImportState::Imported}));
  // A deleted envelope comes back as a fresh pending row.
  ASSERT_TRUE(run(inbox->delete_envelope("e1")));
  insert("e1", "c2", "second");
  EXPECT_EQ(listed(run(inbox->list_recent(std::nullopt, 10))), std::vector<std::string>{"e1:pending"});
  EXPECT_EQ(run(inbox->list_recent(std::nullopt, 10))->front().payload_json, "second");
}

TEST_F(ImportInboxTest, StatesListingsAndCounts) {
  EXPECT_EQ(*run(inbox->queue_stats()), (ImportInboxStats{}));
  // Marking an id without a row succeeds and creates nothing.
  ASSERT_TRUE(run(inbox->mark_rejected("ghost")));
  insert("a");
  insert("b", "c2");
  insert("c");
  insert("d");
  ASSERT_TRUE(run(inbox->mark_rejected("a")));
  ASSERT_TRUE(run(inbox->mark_rejected("c")));
  ASSERT_TRUE(run(inbox->mark_rejected("d")));
  ASSERT_TRUE(run(inbox->mark_imported("d")));  // rejected rows can become imported
  EXPECT_EQ(listed(run(inbox->list_rejected(10))), (std::vector<std::string>{"a:rejected", "c:rejected"}));
  EXPECT_EQ(listed(run(inbox->list_rejected(1))), (std::vector<std::string>{"a:rejected"}));
  EXPECT_EQ(listed(run(inbox->list_recent("c1", 10))),
            (std::vector<std::string>{"d:imported", "c:rejected", "a:rejected"}));
  // The imported ones among the newest rows of a collection: the limit
  // counts rows in every state, as list_recent's does.
  insert("e");
  ASSERT_TRUE(run(inbox->mark_imported("e")));
  insert("g", "c2");
  ASSERT_TRUE(run(inbox->mark_imported("g")));
  EXPECT_EQ(*run(inbox->imported_among_recent("c1", 10)), (std::vector<std::string>{"e", "d"}));
  EXPECT_EQ(*run(inbox->imported_among_recent("c1", 1)), (std::vector<std::string>{"e"}));
  insert("f");
  EXPECT_EQ(*run(inbox->imported_among_recent("c1", 2)), (std::vector<std::string>{"e"}));
  EXPECT_EQ(*run(inbox->imported_among_recent("c2", 10)), (std::vector<std::string>{"g"}));
  EXPECT_TRUE(run(inbox->imported_among_recent("c3", 10))->empty());
  for (const char* id : {"e", "f", "g"}) ASSERT_TRUE(run(inbox->delete_envelope(id)));
  EXPECT_EQ(*run(inbox->queue_stats()), (ImportInboxStats{1, 1, 2}));
  ASSERT_TRUE(run(inbox->delete_things_collection("c1")));
  EXPECT_EQ(listed(run(inbox->list_recent(std::nullopt, -1))), std::vector<std::string>{"b:pending"});
  ASSERT_TRUE(run(inbox->wipe_all()));
  EXPECT_EQ(*run(inbox->queue_stats()), (ImportInboxStats{}));
}

}  // namespace

// record_and_mark writes each envelope once, with the state it ends with; it
// must leave every row as insert_pending_batch followed by mark_states does.
TEST(ImportInboxRecordAndMark, EndsAsTheInsertsFollowedByTheMarks) {
  using S = ImportState;
  using Marks = std::vector<std::pair<std::string, ImportState>>;
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, S>> before;  // rows already there, with their states
    std::vector<std::pair<std::string, S>> rows;    // arrivals (Rejected or Pending)
    Marks marks;
  };
  const std::vector<Case> cases = {
      {"new rows marked imported", {}, {{"a", S::Pending}, {"b", S::Pending}}, {{"a", S::Imported}, {"b", S::Imported}}},
      {"new rows left unmarked stay pending", {}, {{"a", S::Pending}}, {}},
      {"a refused arrival without a mark", {}, {{"a", S::Rejected}, {"b", S::Pending}}, {{"b", S::Imported}}},
      {"an existing row keeps its state without a mark", {{"a", S::Imported}}, {{"a", S::Pending}}, {}},
      {"an existing rejected row becomes imported", {{"a", S::Rejected}}, {{"a", S::Pending}}, {{"a", S::Imported}}},
      {"an existing imported row refused again", {{"a", S::Imported}}, {{"a", S::Rejected}}, {}},
      {"one envelope twice: refused, then accepted",
       {},
       {{"a", S::Rejected}, {"a", S::Pending}},
       {{"a", S::Imported}, {"a", S::Rejected}}},
      {"one envelope twice: accepted, then refused",
       {},
       {{"a", S::Pending}, {"a", S::Rejected}},
       {{"a", S::Imported}, {"a", S::Rejected}}},
      {"a mark of an envelope with no arrival", {{"z", S::Pending}}, {{"a", S::Pending}}, {{"z", S::Imported}, {"a", S::Imported}}},
      {"a mark of an envelope held nowhere", {}, {{"a", S::Pending}}, {{"ghost", S::Imported}, {"a", S::Imported}}},
  };
  async::Runtime rt{1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvane::testing::TempDir dir;
    std::vector<std::vector<ImportInboxRow>> listed;
    for (int way = 0; way < 2; ++way) {
      auto inbox = *ImportInbox::open(dir.file(fmt::format("inbox-{}.sqlite3", way)));
      std::vector<ImportInboxRow> before;
      Marks before_marks;
      for (const auto& [id, state] : c.before) {
        before.push_back({id, "c1", "t", "from", "old " + id, "T0", ImportState::Pending});
        before_marks.emplace_back(id, state);
      }
      ASSERT_TRUE(rt.block_on(inbox->insert_pending_batch(before)));
      ASSERT_TRUE(rt.block_on(inbox->mark_states(before_marks)));
      std::vector<ImportInboxRow> rows;
      for (std::size_t i = 0; i < c.rows.size(); ++i) {
        const auto& [id, state] = c.rows[i];
        rows.push_back({id, "c1", "t", "from", fmt::format("new {} {}", id, i), "T1", state});
      }
      if (way == 0) {
        ASSERT_TRUE(rt.block_on(inbox->record_and_mark(rows, c.marks)));
      } else {
        ASSERT_TRUE(rt.block_on(inbox->insert_pending_batch(rows)));
        ASSERT_TRUE(rt.block_on(inbox->mark_states(c.marks)));
      }
      auto all = rt.block_on(inbox->list_recent(std::nullopt, -1));
      ASSERT_TRUE(all);
      listed.push_back(std::move(*all));
    }
    EXPECT_EQ(listed[0], listed[1]);
  }
}
