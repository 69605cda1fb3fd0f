// The block list and abuse reports: blanks, re-blocking, order, reports.

#include "core/contacts/block_store.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace orvane::contacts {
namespace {

TEST(BlockStore, BlocksAreKeptExactlyAndTheLatestFirst) {
  testing::TempDir dir;
  // The test does not make folder "a" itself, so open() has to create it.
  auto s = BlockStore::open(dir.path() / "a" / "blocked_installs.sqlite3").value();
  EXPECT_EQ(s->block("  ", std::nullopt, "t").error().display(), "install_id required");
  EXPECT_TRUE(s->list().value().empty());
  // Only an all-blank id is refused; others are stored untrimmed, and lookup respects both spaces
  // and case.
  ASSERT_TRUE(s->block(" spaced ", "spam", "2026-12-28T08:00:00Z"));
  EXPECT_TRUE(s->is_blocked(" spaced ").value());
  EXPECT_FALSE(s->is_blocked("spaced").value());
  EXPECT_FALSE(s->is_blocked(" SPACED ").value());

  ASSERT_TRUE(s->block("x", "first", "2026-12-28T09:00:00Z"));
  // Blocking x again replaces its row, even with an earlier time and no reason: "first" is gone
  // and 07:00 stands. That puts x below " spaced " at 08:00, with y at 10:00 on top.
  ASSERT_TRUE(s->block("x", std::nullopt, "2026-12-28T07:00:00Z"));
  ASSERT_TRUE(s->block("y", "later", "2026-12-28T10:00:00Z"));
  const auto list = s->list().value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (BlockedInstall{"y", "later", "2026-12-28T10:00:00Z"}));
  EXPECT_EQ(list[1].install_id, " spaced ");
  EXPECT_EQ(list[2], (BlockedInstall{"x", std::nullopt, "2026-12-28T07:00:00Z"}));
  EXPECT_TRUE(to_json(list[2])["reason"].is_null());

  s->connection_for_test().poison_for_test();
  EXPECT_EQ(s->is_blocked("x").error().display(), "lock poisoned");
}

TEST(BlockStore, ReportsAccumulateAndRefuseARepeatedId) {
  testing::TempDir dir;
  auto s = BlockStore::open(dir.path() / "blocked_installs.sqlite3").value();
  ASSERT_TRUE(s->record_abuse_report({"r1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "t"}));
  ASSERT_TRUE(s->record_abuse_report({"r2", "them", "coll", "p", "rude", "t2"}));
  // The repeated id fails inside the database, hence the "db: " prefix, and changes nothing: r1
  // keeps its empty target instead of taking "x".
  const auto again = s->record_abuse_report({"r1", "x", std::nullopt, std::nullopt, std::nullopt, "t3"});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().display().starts_with("db: ")) << again.error().display();
  const auto reports = s->abuse_reports().value();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].target_install_id, std::nullopt);
  EXPECT_EQ(reports[1].note, "rude");
}

}  // namespace
}  // namespace orvane::contacts
