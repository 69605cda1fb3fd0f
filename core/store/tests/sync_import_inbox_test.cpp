// The import inbox over a real file: repeat deliveries, state changes,
// listings and counts.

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
  EXPECT_EQ(*run(inbox->queue_stats()), (ImportInboxStats{1, 1, 2}));
  ASSERT_TRUE(run(inbox->delete_things_collection("c1")));
  EXPECT_EQ(listed(run(inbox->list_recent(std::nullopt, -1))), std::vector<std::string>{"b:pending"});
  ASSERT_TRUE(run(inbox->wipe_all()));
  EXPECT_EQ(*run(inbox->queue_stats()), (ImportInboxStats{}));
}

}  // namespace
