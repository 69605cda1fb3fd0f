/*
 * Builds event logs in memory, folds them into a people tree and checks who ends up where, under
 * which label and in which order. Log supplies short builders for common events and refolds its
 * whole list on each tree() call, so a test can add events and compare again. The same logs also
 * drive PeopleFold one event at a time, which must agree with the whole fold at every step. The
 * last tests run the lookups and guards that read a finished tree, plus the text and locale
 * helpers.
 */
#include "core/people/people_projection.hpp"

#include <gtest/gtest.h>

namespace orvane::people {
namespace {

constexpr const char* kLocal = "local-install-0001";

// Numbers events from 1 without gaps, as size() + 1 is taken before the push. PeopleFold skips
// seqs it has already folded, so events must go in through add() and not straight into the vector.
struct Log {
  std::vector<StoredDomainEvent> events;
  void add(DomainEvent e) { events.push_back({static_cast<std::int64_t>(events.size() + 1), std::move(e)}); }
  PeopleTreeDto tree() const { return build_people_tree(events, kLocal); }

  void person(std::string id, std::string name, bool me = false, bool provisional = false,
              std::string ts = "2026-01-01T00:00:00Z") {
    add(PersonCreated{"pc-" + id, id, std::move(name), "seed-" + id, std::nullopt, me, provisional, std::nullopt,
                      std::move(ts)});
  }
  void persona(std::string person, std::string id, std::string name) {
    add(PersonaCreated{"pa-" + id, std::move(person), id, std::move(name), "2026-01-01T00:00:01Z"});
  }
  void assign(std::string install, std::string person, std::optional<std::string> persona = std::nullopt,
              std::string ts = "2026-01-02T00:00:00Z") {
    // The log size in the event id keeps repeated assignments of one install to one person
    // distinct.
    add(InstallIdAssigned{"as-" + install + person + std::to_string(events.size()), std::move(install),
                          std::move(person), std::move(persona), std::move(ts)});
  }
  // A chat message is how an install turns up in the log without being assigned to anyone; its
  // timestamp feeds first_seen and last_seen.
  void chat(std::string from, std::string ts) {
    add(ChatMessageSent{"t", "m" + std::to_string(events.size()), std::move(from), "hi", std::move(ts), std::nullopt});
  }
};

const PersonDto* find_person(const std::vector<PersonDto>& list, std::string_view id) {
  for (const auto& p : list) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// With no events there is no Me person, yet me_install_ids() still returns the local install, so
// callers get a usable list before the bootstrap.
TEST(PeopleTree, EmptyLogNeedsTheMeBootstrap) {
  const PeopleTreeDto tree = Log{}.tree();
  EXPECT_EQ(tree.local_install_id, kLocal);
  EXPECT_TRUE(tree.people.empty());
  EXPECT_FALSE(tree.me_person_id);
  EXPECT_TRUE(tree.needs_me_bootstrap);
  EXPECT_EQ(me_install_ids(tree, kLocal), std::vector<std::string>{kLocal});
}

TEST(PeopleTree, NamesAndLabelsOfPersonsPersonasAndDevices) {
  Log log;
  log.person("me", "Me", true);
  log.persona("me", "priv", "Private");
  log.assign(kLocal, "me", "priv");
  log.assign("other-me-device", "me");
  log.person("anna", "Anna", false, true);
  log.persona("anna", "work", "Work");
  log.assign("anna-phone", "anna", "work");
  // The assignment names a persona that was never created. The install must still land on Anna
  // herself rather than vanish.
  log.assign("anna-tablet", "anna", "no-such-persona");
  log.add(InstallSuggestedNameSet{"s1", "anna-phone", "Anna's phone", "T"});
  // The later timestamp is logged first on purpose: first_seen and last_seen have to be the
  // minimum and maximum of the timestamps, not the first and last entry in the log.
  log.chat("3f2a9c1e-7777-4444", "2026-01-03T00:00:00Z");
  log.chat("3f2a9c1e-7777-4444", "2026-01-01T00:00:00Z");
  log.chat("b0b0b0b0-1", "2026-01-05T00:00:00Z");
  log.add(InstallSuggestedNameSet{"s2", "b0b0b0b0-1", "Bob's phone", "T"});

  PeopleTreeDto tree = log.tree();
  ASSERT_EQ(tree.me_person_id, "me");
  // Me, Anna and the synthetic person that collects the two chat senders nobody was assigned.
  ASSERT_EQ(tree.people.size(), 3u);
  EXPECT_EQ(tree.people[0].id, "me");  // Me first
  EXPECT_EQ(tree.people[2].id, "__unknown__");

  const PersonDto& me = tree.people[0];
  ASSERT_EQ(me.personas.size(), 1u);
  ASSERT_EQ(me.personas[0].installs.size(), 1u);
  EXPECT_EQ(me.personas[0].installs[0].primary_label, "This device");
  EXPECT_TRUE(me.personas[0].installs[0].is_local);
  ASSERT_EQ(me.unassigned_installs.size(), 1u);
  // Without a label or suggested name, a placed install is plain "Device"; only the local one
  // reads "This device".
  EXPECT_EQ(me.unassigned_installs[0].primary_label, "Device");

  const PersonDto& anna = tree.people[1];
  // The stored name is still "Anna"; the "New person [...]" wrapper comes from the provisional
  // flag, and her persona gets a matching one.
  EXPECT_EQ(anna.name, "New person [Anna]");
  EXPECT_TRUE(anna.is_provisional);
  ASSERT_EQ(anna.personas.size(), 1u);
  EXPECT_EQ(anna.personas[0].name, "New persona [Work]");
  ASSERT_EQ(anna.personas[0].installs.size(), 1u);
  EXPECT_EQ(anna.personas[0].installs[0].primary_label, "Anna's phone");
  ASSERT_EQ(anna.unassigned_installs.size(), 1u);  // its persona does not exist
  EXPECT_EQ(anna.unassigned_installs[0].install_id, "anna-tablet");

  const PersonDto& unknown = tree.people[2];
  EXPECT_EQ(unknown.name, "Unknown Person");
  EXPECT_EQ(unknown.avatar_seed, "unknown");
  EXPECT_TRUE(unknown.is_provisional);
  ASSERT_EQ(unknown.unassigned_installs.size(), 2u);
  // The bracket holds the start of the install id, here "3f2a9c1e" from "3f2a9c1e-7777-4444". A
  // suggested name, as for the second install, goes between the prefix and the bracket.
  EXPECT_EQ(unknown.unassigned_installs[0].primary_label, "New device [3f2a9c1e]");
  EXPECT_EQ(unknown.unassigned_installs[0].first_seen, "2026-01-01T00:00:00Z");
  EXPECT_EQ(unknown.unassigned_installs[0].last_seen, "2026-01-03T00:00:00Z");
  EXPECT_EQ(unknown.unassigned_installs[1].primary_label, "New device · Bob's phone [b0b0b0b0]");

  // A rename clears the provisional names; a label beats a suggestion; the
  // local device's label shows after "This device: ".
  log.add(PersonRenamed{"r1", "anna", "Anna B", "2026-02-01T00:00:00Z"});
  log.add(InstallDeviceLabelSet{"l1", "anna-phone", "Work phone", "T"});
  log.add(InstallDeviceLabelSet{"l2", kLocal, "Laptop", "T"});
  // Replacing the tree ends the use of the references taken above into its old vectors, so Anna is
  // looked up again below.
  tree = log.tree();
  const PersonDto* renamed = find_person(tree.people, "anna");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Anna B");
  EXPECT_FALSE(renamed->is_provisional);
  // No event touched the persona: its "New persona" wrapper goes away because its person is no
  // longer provisional.
  EXPECT_EQ(renamed->personas[0].name, "Work");
  EXPECT_EQ(renamed->personas[0].installs[0].primary_label, "Work phone");
  EXPECT_EQ(tree.people[0].personas[0].installs[0].primary_label, "This device: Laptop");
}

TEST(PeopleTree, FoldRulesOfTheEdgeCases) {
  {
    SCOPED_TRACE("a rename before the person's creation still names it; equal times keep the first");
    Log log;
    // Both renames carry the same time, and the creation that follows in the log has the earlier
    // default stamp of 2026-01-01. So neither the second rename nor the late creation may replace
    // "First".
    log.add(PersonRenamed{"r1", "p", "First", "2026-01-05T00:00:00Z"});
    log.add(PersonRenamed{"r2", "p", "Second", "2026-01-05T00:00:00Z"});
    log.person("p", "Original");
    EXPECT_EQ(log.tree().people.at(0).name, "First");
  }
  {
    SCOPED_TRACE("assignment to a missing person leaves the install unplaced");
    Log log;
    log.person("p", "P");
    log.assign("dev", "p");
    // The newest assignment counts even though its target does not exist. The install does not
    // fall back to "p", its earlier holder.
    log.assign("dev", "ghost");
    const auto tree = log.tree();
    EXPECT_TRUE(tree.people.at(0).unassigned_installs.empty());
    EXPECT_EQ(tree.people.at(1).id, "__unknown__");
    EXPECT_EQ(tree.people.at(1).unassigned_installs.at(0).install_id, "dev");
  }
  {
    SCOPED_TRACE("merge into a missing target drops the source, its installs unplaced");
    Log log;
    log.person("src", "Src");
    log.assign("dev", "src");
    // The source disappears although nothing takes its place, so "dev" loses its holder and only
    // the unknown person is left in the tree.
    log.add(PersonsMerged{"m", "src", "ghost", "T"});
    const auto tree = log.tree();
    ASSERT_EQ(tree.people.size(), 1u);
    EXPECT_EQ(tree.people[0].id, "__unknown__");
  }
  {
    SCOPED_TRACE("merge keeps the target's own persona of the same id");
    Log log;
    log.person("a", "A");
    log.person("b", "B");
    // Both persons own a persona "x", while "y" exists on the source alone. After the merge "x"
    // keeps the target's name, and "y" is added behind it with its install still inside.
    log.persona("a", "x", "FromA");
    log.persona("b", "x", "FromB");
    log.persona("a", "y", "OnlyA");
    log.assign("dev", "a", "y");
    log.add(PersonsMerged{"m", "a", "b", "T"});
    const auto tree = log.tree();
    ASSERT_EQ(tree.people.size(), 1u);
    const auto& b = tree.people[0];
    ASSERT_EQ(b.personas.size(), 2u);
    EXPECT_EQ(b.personas[0].name, "FromB");
    EXPECT_EQ(b.personas[1].name, "OnlyA");
    EXPECT_EQ(b.personas[1].installs.at(0).install_id, "dev");
  }
  {
    SCOPED_TRACE("ignored installs: in archivedInstalls unless an archived person holds them");
    Log log;
    log.person("p", "P");
    log.person("gone", "Gone");
    log.persona("gone", "x", "Removed persona");
    // Two ignored installs with different fates: "dev-ignored" hangs on a living person and moves
    // to archived_installs, while "dev-archived" belongs to a person archived below and is listed
    // there instead.
    log.assign("dev-ignored", "p");
    log.assign("dev-archived", "gone", "x");
    log.add(InstallIgnored{"i1", "dev-ignored", "T"});
    log.add(InstallIgnored{"i2", "dev-archived", "T"});
    // The persona is removed before its person is archived, so the install has already left "x"
    // when the archived entry is built.
    log.add(PersonaRemoved{"pr", "x", "T"});
    log.add(PersonArchived{"pa", "gone", "T"});
    const auto tree = log.tree();
    ASSERT_EQ(tree.archived_installs.size(), 1u);
    EXPECT_EQ(tree.archived_installs[0].install_id, "dev-ignored");
    EXPECT_EQ(tree.archived_installs[0].primary_label, "Device");
    ASSERT_EQ(tree.archived_people.size(), 1u);
    // Hidden entries show for the archived person; the removed persona let
    // go of its install, which stays with the person directly.
    EXPECT_EQ(tree.archived_people[0].personas.size(), 1u);
    EXPECT_EQ(tree.archived_people[0].unassigned_installs.at(0).install_id, "dev-archived");
    EXPECT_TRUE(find_person(tree.people, "p")->unassigned_installs.empty());
  }
  {
    SCOPED_TRACE("an install held only by an archived person is also unplaced");
    Log log;
    log.person("gone", "Gone");
    log.assign("dev", "gone");
    log.add(PersonArchived{"pa", "gone", "T"});
    const auto tree = log.tree();
    EXPECT_EQ(tree.archived_people.at(0).unassigned_installs.at(0).install_id, "dev");
    // The same install is listed twice: under the archived person as a record, and under the
    // unknown person so that it can be assigned again.
    EXPECT_EQ(tree.people.at(0).unassigned_installs.at(0).install_id, "dev");
  }
  {
    SCOPED_TRACE("a blank avatar seed falls back to the person id");
    Log log;
    // The seed is two spaces, not an empty string, so the fallback has to look at the trimmed
    // text.
    log.add(PersonCreated{"pc", "p1", "P", "  ", std::nullopt, false, false, std::nullopt, "T"});
    EXPECT_EQ(log.tree().people.at(0).avatar_seed, "p1");
  }
}

// Follows contact requests with installs that are not assigned to any person. Each answer is
// credited to the party that is not the local install; where an answer leaves the candidate out, a
// ping on the same collection supplies it.
TEST(PeopleTree, PublicInteractions) {
  Log log;
  // A ping later in the log still names the redeemer of an earlier answer.
  log.add(ContactRequestAccepted{"a1", "coll-1", kLocal, std::nullopt, std::string("lst-1"), std::string(" Bikes "),
                                 std::nullopt, "2026-03-01T00:00:00Z"});
  // Links "coll-1" to "peer-1", which the acceptance above left open. The padded peer id and name
  // must be trimmed, or "peer-1" would become a second entry beside the one from the refusal
  // below.
  log.add(ContactRequestPing{"p1", "coll-1", "pend", "a", "b", "lst-1", std::string(" Rita "),
                             std::string(" peer-1 "), "2026-02-01T00:00:00Z"});
  // The local install as candidate: the actor is the peer, with no hint.
  log.add(ContactRequestRefused{"r1", "coll-2", "peer-2", std::string(kLocal), std::nullopt, std::nullopt,
                                std::string("Hidden"), "2026-03-02T00:00:00Z"});
  // Only the local install on both sides: skipped.
  log.add(ContactRequestRefused{"r2", "coll-3", kLocal, std::string(kLocal), std::nullopt, std::nullopt,
                                std::nullopt, "2026-03-03T00:00:00Z"});
  // An older answer for peer-1 arriving later keeps the newest outcome.
  log.add(ContactRequestRefused{"r3", "coll-4", kLocal, std::string("peer-1"), std::string("lst-1"),
                                std::string("Bikes"), std::string("Older hint"), "2026-01-01T00:00:00Z"});
  // A suggested name equal to the placeholder is no real name, so it must not become the hint for
  // "peer-2".
  log.add(InstallSuggestedNameSet{"s", "peer-2", "Unknown Person", "T"});

  const auto tree = log.tree();
  ASSERT_EQ(tree.public_interactions.size(), 2u);
  // Newest interaction first: "peer-2" was last active on 2026-03-02, "peer-1" on 2026-03-01.
  const auto& p2 = tree.public_interactions[0];
  EXPECT_EQ(p2.install_id, "peer-2");
  EXPECT_EQ(p2.last_outcome, "refused");
  EXPECT_EQ(p2.name_hint, std::nullopt);
  EXPECT_EQ(p2.avatar_seed, "peer-2");
  const auto& p1 = tree.public_interactions[1];
  EXPECT_EQ(p1.install_id, "peer-1");
  EXPECT_EQ(p1.last_outcome, "accepted");
  // The hint comes from the ping of 2026-02-01; the refusal of 2026-01-01 also has one, but it is
  // older.
  EXPECT_EQ(p1.name_hint, "Rita");
  // The refusal came last in the log but has the earliest date, so it moves the start back without
  // changing the outcome or the last interaction.
  EXPECT_EQ(p1.first_interaction_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(p1.last_interaction_at, "2026-03-01T00:00:00Z");
  // Acceptance, ping and refusal all name "lst-1", and the subject appears as " Bikes " and
  // "Bikes"; trimming and duplicate removal leave one of each.
  EXPECT_EQ(p1.listing_ids, std::vector<std::string>{"lst-1"});
  EXPECT_EQ(p1.listing_subjects, std::vector<std::string>{"Bikes"});
  EXPECT_EQ(p1.things_collection_thing_ids, (std::vector<std::string>{"coll-1", "coll-4"}));
  // Public peers are not unplaced devices.
  for (const auto& p : tree.people) EXPECT_NE(p.id, "__unknown__");
}

TEST(PeopleTree, FoldedOneEventAtATimeMatchesTheWholeFold) {
  Log log;
  log.person("me", "Me", true);
  log.assign(kLocal, "me");
  // This acceptance has no peer until the ping, two events later, names "peer-1". An incremental
  // fold therefore has to revisit answers it has already taken in.
  log.add(ContactRequestAccepted{"a1", "coll-1", kLocal, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 "2026-03-01T00:00:00Z"});
  log.chat("x-device", "2026-01-01T00:00:00Z");
  log.add(ContactRequestPing{"p1", "coll-1", "pend", "a", "b", "l", std::string("Rita"), std::string("peer-1"),
                             "2026-02-01T00:00:00Z"});
  log.add(InstallDeviceLabelSet{"l", "peer-1", "Label", "T"});
  log.person("z", "Zed");
  log.add(PersonsMerged{"m", "z", "me", "T"});

  PeopleFold fold{kLocal};
  for (std::size_t n = 0; n < log.events.size(); ++n) {
    fold.apply(log.events[n]);
    // Checks each prefix of the log, not just the end, so a wrong intermediate tree is caught even
    // if a later event would cover it up. For n = 2 the prefix is events 1 to 3.
    const auto prefix = std::span(log.events).first(n + 1);
    ASSERT_EQ(fold.snapshot()->tree, build_people_tree(prefix, kLocal)) << "after event " << n + 1;
  }
  // A held snapshot does not change with later events.
  const auto held = fold.snapshot();
  const PeopleTreeDto before = held->tree;
  log.chat("y-device", "2026-04-01T00:00:00Z");
  fold.apply(log.events.back());
  EXPECT_EQ(held->tree, before);
  EXPECT_NE(fold.snapshot()->tree, before);
  // Seqs already folded are skipped.
  fold.apply(log.events.front());
  EXPECT_EQ(fold.snapshot()->tree, log.tree());
  // Pings count wherever they stand in the log: the same log with its pings
  // moved to the front gives the same tree.
  Log pings_first;
  for (const auto& e : log.events) {
    // add() gives the copied events new seqs, so the ping moves from seq 5 to seq 1 and the
    // reordered log is again numbered without gaps.
    if (e.event.get_if<ContactRequestPing>()) pings_first.add(e.event);
  }
  for (const auto& e : log.events) {
    if (!e.event.get_if<ContactRequestPing>()) pings_first.add(e.event);
  }
  EXPECT_EQ(pings_first.tree(), log.tree());
  EXPECT_EQ(log.tree().public_interactions.at(0).name_hint, "Rita");
}

TEST(PeopleLookups, TextHelpers) {
  // The hint is trimmed first and then compared with the reserved names. That comparison is
  // case-sensitive: " Me " is dropped, "me" stays.
  EXPECT_EQ(sanitize_public_name_hint(std::string("  Anna ")), "Anna");
  EXPECT_EQ(sanitize_public_name_hint(std::string(" Me ")), std::nullopt);
  EXPECT_EQ(sanitize_public_name_hint(std::string("Unknown Person")), std::nullopt);
  EXPECT_EQ(sanitize_public_name_hint(std::string("me")), "me");
  EXPECT_EQ(sanitize_public_name_hint(std::nullopt), std::nullopt);
  std::vector<std::string> list;
  // Values are trimmed before they are compared, blank and missing ones are skipped, and the first
  // insertion fixes the order, so "b" stays ahead of "a".
  push_unique(list, std::string("b"));
  push_unique(list, std::string(" a "));
  push_unique(list, std::string("  b\t"));
  push_unique(list, std::string("   "));
  push_unique(list, std::nullopt);
  EXPECT_EQ(list, (std::vector<std::string>{"b", "a"}));
}

TEST(PeopleLookups, AssignmentsAndTheTwoMeGuards) {
  Log log;
  log.person("me", "  Me  ", true);
  log.persona("me", "priv", "Private");
  log.assign(kLocal, "me", "priv");
  log.person("bob", "Bob");
  log.assign("bob-phone", "bob");
  log.chat("stray", "T");
  const auto tree = log.tree();

  // The third argument is a person id that the lookup passes over. "stray" sits under the unknown
  // person, so it is not found while that one is excluded, but it is found when "me" is excluded
  // instead.
  EXPECT_EQ(find_install_assignment(tree, kLocal, kUnknownPersonId), (InstallAssignment{"me", "priv"}));
  EXPECT_EQ(find_install_assignment(tree, "bob-phone", kUnknownPersonId), (InstallAssignment{"bob", std::nullopt}));
  EXPECT_EQ(find_install_assignment(tree, "stray", kUnknownPersonId), std::nullopt);
  EXPECT_EQ(find_install_assignment(tree, "stray", "me"), (InstallAssignment{"__unknown__", std::nullopt}));
  const auto map = install_to_person_map(tree);
  // An unplaced install maps to its own id and not to the unknown person; otherwise separate
  // strays would look like one person.
  EXPECT_EQ(map.at("stray"), "stray");
  EXPECT_EQ(map.at("bob-phone"), "bob");
  EXPECT_EQ(map.at(kLocal), "me");
  EXPECT_EQ(me_install_ids(tree, kLocal), std::vector<std::string>{kLocal});
  EXPECT_EQ(me_person_display_name(tree), std::nullopt);  // "Me" is no public name

  EXPECT_TRUE(local_install_is_on_me(tree, kLocal));
  EXPECT_FALSE(local_install_is_on_me(tree, "bob-phone"));

  // Each guard refuses in a single case here: this device is on Me, and the change would take it
  // away. Moves of another device, or calls that keep this device on Me, pass. Both guards share
  // one error message.
  struct Case {
    const char* name;
    Result<void> got;
    bool ok;
  };
  const Case cases[] = {
      {"assign this device to Me", ensure_local_install_stays_on_me(tree, kLocal, "me"), true},
      {"assign this device to Bob", ensure_local_install_stays_on_me(tree, kLocal, "bob"), false},
      {"assign another device to Bob", ensure_local_install_stays_on_me(tree, "bob-phone", "me"), true},
      {"unassign this device from Me", ensure_local_install_not_removed_from_me(tree, kLocal, "me"), false},
      {"unassign this device from Bob", ensure_local_install_not_removed_from_me(tree, kLocal, "bob"), true},
      {"unassign another device from Me", ensure_local_install_not_removed_from_me(tree, "bob-phone", "me"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.has_value(), c.ok) << c.name;
    if (!c.got) {
      EXPECT_EQ(c.got.error().message, "This device must stay under your Me identity") << c.name;
    }
  }

  // Under another person or unplaced, this device may move anywhere.
  Log elsewhere;
  // The guards protect an existing place on Me, not the id of this device as such. With the device
  // on Bob, assigning it to him passes.
  elsewhere.person("me", "Me", true);
  elsewhere.person("bob", "Bob");
  elsewhere.assign(kLocal, "bob");
  EXPECT_FALSE(local_install_is_on_me(elsewhere.tree(), kLocal));
  EXPECT_TRUE(ensure_local_install_stays_on_me(elsewhere.tree(), kLocal, "bob").has_value());
  EXPECT_FALSE(local_install_is_on_me(Log{}.tree(), kLocal));

  log.assign("laptop-2", "me");
  log.add(PersonRenamed{"r", "me", "Kim", "T"});
  // "laptop-2" hangs directly on Me while the local install sits in the persona "priv", so both
  // places have to be collected.
  EXPECT_EQ(me_install_ids(log.tree(), kLocal), (std::vector<std::string>{"laptop-2", kLocal}));
  EXPECT_EQ(me_person_display_name(log.tree()), "Kim");
}

// The latest locale event of the asked install counts, and events of other installs are ignored.
// The value is trimmed, lowercased and cut to its language part, so "  NL " gives "nl" and
// "ZH-Hant" gives "zh". With no event, or with "ja", the answer is "en"; the earlier "zh" does not
// come back.
TEST(PeopleLookups, InstallContentLocale) {
  Log log;
  EXPECT_EQ(install_content_locale(log.events, "d"), "en");
  log.add(InstallLocaleSet{"l1", "d", "  NL ", "T"});
  log.add(InstallLocaleSet{"l2", "other", "fr", "T"});
  EXPECT_EQ(install_content_locale(log.events, "d"), "nl");
  log.add(InstallLocaleSet{"l3", "d", "ZH-Hant", "T"});
  EXPECT_EQ(install_content_locale(log.events, "d"), "zh");
  log.add(InstallLocaleSet{"l4", "d", "ja", "T"});
  EXPECT_EQ(install_content_locale(log.events, "d"), "en");
}

}  // namespace
}  // namespace orvane::people
