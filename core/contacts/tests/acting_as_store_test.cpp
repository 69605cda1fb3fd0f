// Acting-as handles: the default handle, order, focus, creation rules and
// the relationship key.

#include "core/contacts/acting_as_store.hpp"

#include <gtest/gtest.h>

#include "core/sqlite/connection.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::contacts {
namespace {

// Stores opened here share one file in the test's own folder, so a second open() sees what the
// first one wrote. The id counter belongs to the fixture and not to a store, so numbering runs on
// across reopening: "id-1", then "id-2".
class ActingAsTest : public ::testing::Test {
 protected:
  std::shared_ptr<ActingAsStore> open() {
    auto s = ActingAsStore::open(path(), [this] { return "id-" + std::to_string(++ids); });
    EXPECT_TRUE(s) << s.error().display();
    return *s;
  }
  std::filesystem::path path() const { return dir.path() / "acting_as.sqlite3"; }
  testing::TempDir dir;
  int ids = 0;
};

TEST_F(ActingAsTest, AnEmptyStoreGetsOneFocusedPrivateHandleOnce) {
  {
    auto s = open();
    EXPECT_EQ(s->list().value(), (std::vector<ActingAsHandle>{{"id-1", "Private", ActingAsKind::Private}}));
    EXPECT_EQ(s->focused_id().value(), "id-1");
  }
  // Opening a file that already has a handle must not seed a second one.
  auto s = open();
  EXPECT_EQ(s->list().value().size(), 1u);
  // Handles but no focus: nothing is added, the first private one stands in.
  auto conn = sqlite::Connection::open(path().string());
  // A second connection to the same file removes the focus while the handle row stays.
  ASSERT_TRUE(conn->exec("DELETE FROM acting_as_settings"));
  EXPECT_EQ(s->focused_id().value(), std::nullopt);
  // The Work handle gives the fallback something to pass over: focused_id reports the missing
  // focus as it is, while resolve_focused_or_default still finds the private id-1.
  ASSERT_TRUE(s->create("Alpha", ActingAsKind::Work, std::nullopt));
  EXPECT_EQ(s->resolve_focused_or_default().value().id, "id-1");
}

TEST_F(ActingAsTest, HandlesListByKindTextThenLabelInByteOrder) {
  auto s = open();
  ASSERT_TRUE(s->create("Alpha", ActingAsKind::Work, std::nullopt));
  ASSERT_TRUE(s->create("beta", ActingAsKind::Private, std::nullopt));
  ASSERT_TRUE(s->create("Zed", ActingAsKind::Private, std::nullopt));
  ASSERT_TRUE(s->create("Shop", ActingAsKind::OnBehalfOf, std::nullopt));
  std::vector<std::string> labels;
  const auto handles = s->list().value();
  for (const auto& h : handles) labels.push_back(h.label);
  // The on-behalf-of handle comes first, then the private ones, then work. Within the private
  // group bytes decide: 'P' (0x50), 'Z' (0x5A), 'b' (0x62), so "Zed" stands before "beta".
  EXPECT_EQ(labels, (std::vector<std::string>{"Shop", "Private", "Zed", "beta", "Alpha"}));

  auto conn = sqlite::Connection::open(path().string());
  // One row with an unknown kind fails the whole list, and also the focus lookup, although the
  // focused id-1 is itself readable.
  ASSERT_TRUE(conn->exec("INSERT INTO acting_as_handles VALUES ('odd', 'Odd', 'Work')"));
  EXPECT_EQ(s->list().error().display(), "unknown acting-as kind: Work");
  EXPECT_EQ(s->resolve_focused_or_default().error().display(), "unknown acting-as kind: Work");
}

TEST_F(ActingAsTest, CreateTrimsAndRefusesBlanksAndTakenIdsAndFocusNeedsAKnownHandle) {
  auto s = open();
  EXPECT_EQ(s->create("   ", ActingAsKind::Work, std::nullopt).error().display(), "label required");
  // The label is trimmed and a blank id counts as none given. The generated id is "id-2", so the
  // refused blank label above used up no number.
  EXPECT_EQ(s->create(" Desk ", ActingAsKind::Work, std::string("  ")).value(),
            (ActingAsHandle{"id-2", "Desk", ActingAsKind::Work}));
  EXPECT_EQ(s->create("Shop", ActingAsKind::OnBehalfOf, std::string(" shop-1 ")).value().id, "shop-1");
  EXPECT_EQ(s->create("Again", ActingAsKind::Work, std::string("shop-1")).error().display(),
            "acting-as id already exists");
  EXPECT_EQ(s->focused_id().value(), "id-1");

  EXPECT_EQ(s->set_focused("nobody").error().display(), "unknown acting-as handle");
  // Unlike create, set_focused does not trim: " shop-1" is unknown though "shop-1" exists. A
  // refused call leaves the old focus in place.
  EXPECT_EQ(s->set_focused(" shop-1").error().display(), "unknown acting-as handle");
  EXPECT_EQ(s->focused_id().value(), "id-1");
  ASSERT_TRUE(s->set_focused("shop-1"));
  EXPECT_EQ(s->resolve_focused_or_default().value().label, "Shop");
  EXPECT_EQ(to_json(s->resolve_focused_or_default().value()),
            (json::Tree{{"id", "shop-1"}, {"kind", "on_behalf_of"}, {"label", "Shop"}}));
  EXPECT_EQ(parse_acting_as_kind("Work").error().message, "unknown acting-as kind: Work");
}

TEST(OrderedPair, TheKeyIsTheSameFromEitherSide) {
  EXPECT_EQ(ordered_pair("b", "a"), (OrderedPair{"a|b", "a", "b"}));
  EXPECT_EQ(ordered_pair("a", "b"), (OrderedPair{"a|b", "a", "b"}));
  EXPECT_EQ(ordered_pair("ab", "a"), (OrderedPair{"a|ab", "a", "ab"}));
  EXPECT_EQ(ordered_pair("a", "a"), (OrderedPair{"a|a", "a", "a"}));
  // Comparison is by byte, so 'B' (0x42) goes before 'a' (0x61).
  EXPECT_EQ(ordered_pair("B", "a"), (OrderedPair{"B|a", "B", "a"}));
}

}  // namespace
}  // namespace orvane::contacts
