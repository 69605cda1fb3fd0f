// The contact consent store: the merge rules of upsert, the migration of
// older files, tolerant reading of stored words, the pending list and the
// poisoned lock.

#include "core/contacts/contact_consent_store.hpp"

#include <gtest/gtest.h>

#include "core/sqlite/connection.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::contacts {
namespace {

// Fills the identity, state, role and both times; the optional fields stay empty, which upsert
// treats as "not given" rather than "clear this".
ContactConsentRecord row(std::string id, ContactConsentState state = ContactConsentState::Pending,
                         ContactRole role = ContactRole::Publisher) {
  ContactConsentRecord r;
  r.things_collection_thing_id = std::move(id);
  r.consent_state = state;
  r.role = role;
  r.first_seen_at = "2026-12-28T08:00:00Z";
  r.updated_at = "2026-12-28T08:00:00Z";
  return r;
}

class ConsentStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<ContactConsentStore> open() {
    auto s = ContactConsentStore::open(dir.path() / "sub" / "contact_consent.sqlite3");
    EXPECT_TRUE(s) << s.error().display();
    return *s;
  }
  // The first value() throws on a store error and the second on a missing record, so either one
  // fails the test.
  ContactConsentRecord get(ContactConsentStore& s, const std::string& id) { return s.get(id).value().value(); }
  testing::TempDir dir;
};

TEST_F(ConsentStoreTest, UpsertKeepsStoredOptionalsAndRestartsOnlyForAnotherListing) {
  auto s = open();
  EXPECT_EQ(s->get("none").value(), std::nullopt);
  // The baseline for the cases below: it sets the optionals whose survival they check.
  ContactConsentRecord first = row("c");
  first.pending_id = "p1";
  first.listing_id = "L1";
  first.listing_subject_hint = "Bike";
  first.counterparty_install_id = "them";
  first.redeemer_public_name_hint = "Ann";
  ASSERT_TRUE(s->upsert(first));
  EXPECT_EQ(get(*s, "c"), first);

  // The cases run in order on the same row, so each starts from what the one before left behind;
  // reordering them changes the wanted values. A missing listing counts as the same listing.
  // Moving from L1 to L2 drops "Bike" and restarts first_seen_at at 10:00, yet keeps the
  // counterparty "them". The last case stays on L2, so it stores "Car" while first_seen_at remains
  // 10:00 and pending_id remains "p2".
  struct Case {
    const char* what;
    std::optional<std::string> listing, hint, pending, counterparty;
    const char* first_seen;
    std::optional<std::string> want_listing, want_hint, want_pending, want_counterparty;
    const char* want_first_seen;
  } cases[] = {
      {"same listing, no hint", "L1", std::nullopt, std::nullopt, std::nullopt, "2026-12-28T09:00:00Z", "L1", "Bike",
       "p1", "them", "2026-12-28T08:00:00Z"},
      {"no listing", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "2026-12-28T09:30:00Z", "L1", "Bike", "p1",
       "them", "2026-12-28T08:00:00Z"},
      {"another listing clears the hint", "L2", std::nullopt, "p2", std::nullopt, "2026-12-28T10:00:00Z", "L2",
       std::nullopt, "p2", "them", "2026-12-28T10:00:00Z"},
      {"a new hint for the same listing", "L2", "Car", std::nullopt, "other", "2026-12-28T11:00:00Z", "L2", "Car",
       "p2", "other", "2026-12-28T10:00:00Z"},
  };
  for (const auto& c : cases) {
    ContactConsentRecord next = row("c", ContactConsentState::Refused, ContactRole::Publisher);
    next.listing_id = c.listing;
    next.listing_subject_hint = c.hint;
    next.pending_id = c.pending;
    next.counterparty_install_id = c.counterparty;
    next.first_seen_at = c.first_seen;
    // Both times get the same new value, so the checks can tell them apart: updated_at follows
    // each upsert, while first_seen_at moves only with a change of listing.
    next.updated_at = c.first_seen;
    ASSERT_TRUE(s->upsert(next)) << c.what;
    const ContactConsentRecord got = get(*s, "c");
    EXPECT_EQ(got.listing_id, c.want_listing) << c.what;
    EXPECT_EQ(got.listing_subject_hint, c.want_hint) << c.what;
    EXPECT_EQ(got.pending_id, c.want_pending) << c.what;
    EXPECT_EQ(got.counterparty_install_id, c.want_counterparty) << c.what;
    EXPECT_EQ(got.first_seen_at, c.want_first_seen) << c.what;
    EXPECT_EQ(got.updated_at, c.first_seen) << c.what;
    // State has no "not given" form: the incoming Refused replaces the stored Pending each time.
    EXPECT_EQ(got.consent_state, ContactConsentState::Refused) << c.what;
    // No case passes a name hint, so "Ann" must survive them all, even the change of listing that
    // clears the subject hint.
    EXPECT_EQ(got.redeemer_public_name_hint, "Ann") << c.what;
  }
}

TEST_F(ConsentStoreTest, ThePendingListHoldsPublisherRequestsNewestFirst) {
  auto s = open();
  // Only first_seen_at varies; updated_at is the same in every row and so cannot decide the order.
  // A failed ASSERT in here leaves just the lambda, not the test.
  auto add = [&](std::string id, ContactConsentState st, ContactRole role, std::string seen) {
    ContactConsentRecord r = row(std::move(id), st, role);
    r.first_seen_at = seen;
    ASSERT_TRUE(s->upsert(r));
  };
  add("old", ContactConsentState::Pending, ContactRole::Publisher, "2026-12-01T00:00:00Z");
  add("new", ContactConsentState::Pending, ContactRole::Publisher, "2026-12-03T00:00:00Z");
  add("accepted", ContactConsentState::Accepted, ContactRole::Publisher, "2026-12-04T00:00:00Z");
  add("refused", ContactConsentState::Refused, ContactRole::Publisher, "2026-12-05T00:00:00Z");
  // The newest row of all, but with the requester role, so it must stay out of the publisher's
  // list.
  add("mine", ContactConsentState::Pending, ContactRole::Requester, "2026-12-06T00:00:00Z");
  auto list = s->list_pending_publisher();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].things_collection_thing_id, "new");
  EXPECT_EQ((*list)[1].things_collection_thing_id, "old");
  const json::Tree j = to_json((*list)[0]);
  // Empty optionals are written as null and not left out, so the number of keys stays at 12.
  EXPECT_EQ(j.size(), 12u);
  EXPECT_TRUE(j["listingId"].is_null());
  EXPECT_EQ(j["consentState"], "pending");
  EXPECT_EQ(j["role"], "publisher");
}

TEST_F(ConsentStoreTest, WordsAreParsedExactlyAndUnknownStoredWordsReadAsTheDefaults) {
  // Parsing neither folds case nor trims, and the message repeats the rejected word as given,
  // leading space included.
  EXPECT_EQ(parse_consent_state("Pending").error().message, "unknown contact consent state: Pending");
  EXPECT_EQ(parse_contact_role(" publisher").error().message, "unknown contact role:  publisher");
  EXPECT_EQ(parse_consent_state("refused").value(), ContactConsentState::Refused);
  {
    auto s = open();
    ASSERT_TRUE(s->upsert(row("c")));
  }
  auto conn = sqlite::Connection::open((dir.path() / "sub" / "contact_consent.sqlite3").string());
  ASSERT_TRUE(conn);
  // Written past the store, because upsert takes enum values and could not produce these words.
  // 'Accepted' with a capital is unknown, so it reads as Pending and does not count as consent;
  // 'owner' reads as Requester.
  ASSERT_TRUE(conn->exec("UPDATE contact_consent SET consent_state = 'Accepted', role = 'owner'"));
  auto s = open();
  const ContactConsentRecord r = get(*s, "c");
  EXPECT_EQ(r.consent_state, ContactConsentState::Pending);
  EXPECT_EQ(r.role, ContactRole::Requester);
  // SQLite keeps a blob as a blob even in a TEXT column. A value of the wrong type is a database
  // error, unlike an unknown word, which falls back to a default.
  ASSERT_TRUE(conn->exec("UPDATE contact_consent SET updated_at = x'41'"));
  auto unreadable = s->get("c");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, SideStoreError::Kind::Db);
}

TEST_F(ConsentStoreTest, AnOlderFileGetsFirstSeenAtFromUpdatedAt) {
  const auto path = dir.path() / "old.sqlite3";
  {
    auto conn = sqlite::Connection::open(path.string());
    ASSERT_TRUE(conn);
    // The table is built by hand without first_seen_at, so the open below has to add the column
    // and fill it from updated_at.
    ASSERT_TRUE(conn->exec(
        "CREATE TABLE contact_consent (things_collection_thing_id TEXT PRIMARY KEY, consent_state TEXT NOT NULL,"
        " role TEXT NOT NULL, pending_id TEXT, listing_id TEXT, listing_subject_hint TEXT, redeemer_acting_as TEXT,"
        " publisher_acting_as TEXT, redeemer_public_name_hint TEXT, counterparty_install_id TEXT,"
        " updated_at TEXT NOT NULL);"
        "INSERT INTO contact_consent (things_collection_thing_id, consent_state, role, updated_at)"
        " VALUES ('a', 'pending', 'publisher', '2026-01-01T00:00:00Z')"));
  }
  {
    auto s = ContactConsentStore::open(path);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ((*s)->get("a").value()->first_seen_at, "2026-01-01T00:00:00Z");
  }
  {
    auto conn = sqlite::Connection::open(path.string());
    // Now the column exists but is empty. Opening again must fill it too, so the repair cannot
    // depend on the column being missing.
    ASSERT_TRUE(conn->exec("UPDATE contact_consent SET first_seen_at = ''"));
  }
  auto s = ContactConsentStore::open(path);
  ASSERT_TRUE(s);
  // Reads the file directly, to show that opening changed the stored row and not merely the value
  // the store hands out.
  auto conn = sqlite::Connection::open(path.string());
  auto st = conn->prepare("SELECT first_seen_at FROM contact_consent");
  ASSERT_TRUE(st && st->step().value());
  EXPECT_EQ(st->column_text(0), "2026-01-01T00:00:00Z");
}

TEST_F(ConsentStoreTest, APoisonedLockRefusesEveryOperation) {
  auto s = open();
  // Sets the same flag that an exception inside GuardedConnection::with would set; reads are
  // refused as well as writes.
  s->connection_for_test().poison_for_test();
  EXPECT_EQ(s->upsert(row("c")).error().display(), "lock poisoned");
  EXPECT_EQ(s->get("c").error().display(), "lock poisoned");
  EXPECT_EQ(s->list_pending_publisher().error().display(), "lock poisoned");
}

}  // namespace
}  // namespace orvane::contacts
