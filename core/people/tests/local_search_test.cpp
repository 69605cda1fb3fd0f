// Local search over a fixture log: things (with ancestors, OCR text, an
// appearance title, a deleted and an archived thing, a located one), the
// people tree and chat messages; the four orders, the scopes and the limit.

#include "core/people/local_search.hpp"

#include <gtest/gtest.h>

#include "core/projection/thing_index_fold.hpp"

namespace orvane::people {
namespace {

constexpr const char* kLocal = "local-install-0001";
// An install that no event assigns or names, so it shows as "New device" with its first eight
// characters. The 4000 in its middle serves the check that only the start of an id matches.
constexpr const char* kStray = "3f2a9c1e-0000-4000-8000-000000000001";

// The constructor lays down one shared log; a test may add to it and then has to take new
// snapshots, because inputs() does not follow the log.
struct Fixture {
  std::vector<StoredDomainEvent> log;
  void add(DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); }
  void thing(std::string id, std::string parent, std::string label, std::string ts, std::string type = "thing") {
    add(ThingCreated{id, parent, label, kLocal, type, "", "", ts});
  }
  // The relay time is separate from the sender's time and, when present, is the one that search
  // shows and sorts by.
  void chat(std::string thing, std::string id, std::string from, std::string text, std::string ts,
            std::optional<std::string> relay = std::nullopt) {
    add(ChatMessageSent{thing, id, from, text, ts, relay});
  }

  Fixture() {
    thing("C1", "", "Home", "2026-01-01T00:00:00Z");
    thing("K", "C1", "Kitchen", "2026-01-02T00:00:00Z");
    thing("L1", "K", "Red lamp", "2026-01-03T00:00:00Z");
    add(PhotoOcrTextSet{"o1", "L1", "Warranty card", kLocal, "T"});
    // Its own label is "governed", but its type names the fields that give title and subtitle, so
    // the hit must read "Desk lamp".
    thing("G1", "K", "governed", "2026-01-04T00:00:00Z", "@a/lamp@1.0.0");
    add(ThingTypeVersionPublished{
        "v1", "G1", "@a/lamp@1.0.0", "1.0.0",
        R"({"id":"@a/lamp@1.0.0","fields":[],"appearance":{"title":["name"],"subtitle":["room"]}})", kLocal, "T"});
    // Field values are stored as JSON text, hence the quotes inside the raw string.
    add(ThingFieldValueSet{"f1", "G1", "name", R"("Desk lamp")", "@a/lamp@1.0.0", std::nullopt, kLocal, "T"});
    add(ThingFieldValueSet{"f2", "G1", "room", R"("Study")", "@a/lamp@1.0.0", std::nullopt, kLocal, "T"});
    thing("D1", "C1", "Old lamp", "2026-01-05T00:00:00Z");
    add(ThingDeleted{"del", "D1", kLocal, "T"});
    // Nothing in the log marks C2 as archived; that comes from the set in inputs(), and it covers
    // A1 and the message m4 below it too.
    thing("C2", "", "Attic", "2026-01-06T00:00:00Z");
    thing("A1", "C2", "Lamp shade", "2026-01-07T00:00:00Z");
    thing("R1", "", "Rita", "2026-01-08T00:00:00Z", "Coordination");
    thing("P1", "C1", "Map pin", "2026-01-09T00:00:00Z");
    // Coordinates are logged as text and come out of the search as JSON numbers, 52.1 and 4.3.
    add(ThingLocationSet{"loc", "P1", "exact", std::string("52.1"), std::string("4.3"), std::nullopt, 10,
                         std::string("Dam"), kLocal, "T"});
    // Has a latitude but no longitude, so it must not count as located.
    thing("P2", "C1", "Half pin", "2026-01-09T00:00:01Z");
    add(ThingLocationSet{"loc2", "P2", "exact", std::string("52.1"), std::nullopt, std::nullopt, 10, std::nullopt,
                         kLocal, "T"});

    add(PersonCreated{"pc1", "me", "Me", "s", std::nullopt, true, false, std::nullopt, "2026-01-01T00:00:00Z"});
    add(PersonaCreated{"pa1", "me", "priv", "Private", "T"});
    add(InstallIdAssigned{"as1", kLocal, "me", std::string("priv"), "2026-01-10T00:00:00Z"});
    add(InstallDeviceLabelSet{"dl", kLocal, "Laptop", "T"});
    add(PersonCreated{"pc2", "bob", "Bob", "s", std::nullopt, false, false, std::nullopt, "2026-01-01T00:00:00Z"});
    // Assigned to Bob without a persona; the name it suggests for itself is what message subtitles
    // show.
    add(InstallIdAssigned{"as2", "bob-phone", "bob", std::nullopt, "2026-01-11T00:00:00Z"});
    add(InstallSuggestedNameSet{"sn", "bob-phone", "Bob's phone", "T"});
    add(ContactRequestAccepted{"ca", "R1", kLocal, std::string("peer-77aa"), std::string("lst"),
                               std::string("Lamps"), std::string("Rita"), "2026-01-12T00:00:00Z"});

    chat("C1", "m1", "bob-phone", "The lamp is broken, re-order?", "2026-01-13T00:00:00Z");
    // Sent on the 14th but relayed on the 20th, and padded with spaces that the hit's label must
    // lose.
    chat("K", "m2", kStray, "  Replace the bulb  ", "2026-01-14T00:00:00Z", "2026-01-20T00:00:00Z");
    chat("K", "m3", kStray, " \t ", "2026-01-15T00:00:00Z");
    chat("A1", "m4", kLocal, "lamp in the attic, re", "2026-01-16T00:00:00Z");
    // One letter longer than the 72 that a message label keeps.
    chat("K", "m5", kLocal, std::string(73, 'x'), "2026-01-17T00:00:00Z");
  }

  // Folds the log anew on each call and so returns new snapshots every time. A test of the cache
  // must therefore keep one SearchInputs and replace single members of it.
  SearchInputs inputs() const {
    SearchInputs in;
    in.index = std::make_shared<const ThingIndex>(build_thing_index_silent(log));
    in.governed = std::make_shared<const GovernedState>(build_governed_state(log));
    PeopleFold people{kLocal};
    people.apply_all(log);
    in.people = people.snapshot();
    ChatFold chat;
    chat.apply_all(log);
    in.chat = chat.snapshot();
    in.archived = std::make_shared<const std::unordered_set<std::string>>(std::unordered_set<std::string>{"C2"});
    return in;
  }
};

// Leaves the flags and the limit at their defaults; tests set those on the returned request.
SearchRequest request(std::string query, SearchScope scope = SearchScope::All, SearchSort sort = SearchSort::Newest) {
  SearchRequest r;
  r.query = std::move(query);
  r.scope = scope;
  r.sort = sort;
  return r;
}

std::vector<std::string> ids(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.id);
  return out;
}

using Ids = std::vector<std::string>;

TEST(LocalSearch, TokensAreLowerCasedPiecesBetweenUnicodeWhiteSpace) {
  // The no-break space and the tab separate tokens just as the plain space does, and outer spaces
  // give no empty tokens.
  EXPECT_EQ(normalize_query_tokens("  LAMP\u00A0Red\tre "), (Ids{"lamp", "red", "re"}));
  EXPECT_EQ(normalize_query_tokens("\u2003 "), Ids{});
  EXPECT_EQ(normalize_query_tokens("\u00C9T\u00C9 \u0130"), (Ids{"\u00E9t\u00E9", "i\u0307"}));
  // The capital sigma at the end of a word becomes the final form, so lower-casing has to look at
  // the neighbours and cannot map letter by letter.
  EXPECT_EQ(unicode_lower("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");
}

TEST(LocalSearch, ThingHitsByTitleAncestorsOcrAndAppearance) {
  const Fixture f;
  const auto in = f.inputs();
  // Token order and case do not matter; substrings match.
  EXPECT_EQ(ids(search_local(in, request("LAMP red", SearchScope::Things))), Ids{"L1"});
  // "Old lamp" and "Lamp shade" contain the piece as well, but the one is deleted and the other
  // archived.
  EXPECT_EQ(ids(search_local(in, request("amp", SearchScope::Things, SearchSort::Alphabetical))),
            (Ids{"G1", "L1", "R1"}));  // "Desk lamp", "Red lamp", and the relationship's subject "Lamps"
  EXPECT_EQ(ids(search_local(in, request("warranty", SearchScope::Things))), Ids{"L1"});
  // "Study" is the value of the subtitle field, so both parts of the appearance are searched.
  EXPECT_EQ(ids(search_local(in, request("study", SearchScope::Things))), Ids{"G1"});
  // Each token must be found, but they may come from different labels: K has "Kitchen" itself and
  // "Home" from its parent. C1 has only "Home" and is left out.
  EXPECT_EQ(ids(search_local(in, request("home kitchen", SearchScope::Things, SearchSort::Oldest))),
            (Ids{"K", "L1", "G1"}));

  // at(0) throws when there is no hit, so a failed search ends the test there instead of reading
  // past the end.
  const auto lamp = search_local(in, request("red lamp", SearchScope::Things)).at(0);
  EXPECT_EQ(lamp.kind, SearchHitKind::Thing);
  EXPECT_EQ(lamp.label, "Red lamp");
  // The path runs from the collection down to the parent and leaves out the thing's own label.
  EXPECT_EQ(lamp.subtitle, "Home \u203A Kitchen");
  EXPECT_EQ(lamp.things_collection_id, "C1");
  EXPECT_EQ(search_hit_json(lamp), json::Tree::parse(R"({"kind":"thing","id":"L1","label":"Red lamp",
      "subtitle":"Home \u203A Kitchen","thingsCollectionId":"C1","createdTs":"2026-01-03T00:00:00Z",
      "thingType":"thing","navigation":{"thingId":"L1","thingsCollectionId":"C1"}})"));
  const auto desk = search_local(in, request("desk", SearchScope::Things)).at(0);
  EXPECT_EQ(desk.label, "Desk lamp");

  // Oldest first puts C1 ahead of the things below it, which match "home" through their ancestor.
  // A root is reported as a collection, and its navigation has no thingId.
  const auto home = search_local(in, request("home", SearchScope::Things, SearchSort::Oldest)).at(0);
  EXPECT_EQ(search_hit_json(home), json::Tree::parse(R"({"kind":"thingsCollection","id":"C1","label":"Home",
      "subtitle":"Things collection","thingsCollectionId":"C1","createdTs":"2026-01-01T00:00:00Z",
      "thingType":"thing","navigation":{"thingsCollectionId":"C1"}})"));
}

TEST(LocalSearch, DeletedArchivedAndLocatedThings) {
  const Fixture f;
  const auto in = f.inputs();
  // The label matches D1 exactly, so the empty result is due to the deletion alone.
  EXPECT_EQ(ids(search_local(in, request("old lamp", SearchScope::Things))), Ids{});
  auto r = request("old lamp", SearchScope::Things);
  r.include_deleted = true;
  EXPECT_EQ(ids(search_local(in, r)), Ids{"D1"});

  // With the default scope this leaves out both A1 and the message m4 in its chat, as the same
  // query with archived items included shows.
  EXPECT_EQ(ids(search_local(in, request("shade"))), Ids{});
  r = request("shade");
  r.include_archived = true;
  // The message is found by its chat's label, "Lamp shade".
  EXPECT_EQ(ids(search_local(in, r)), (Ids{"m4", "A1"}));
  // The archived collection's messages too.
  EXPECT_EQ(ids(search_local(in, request("attic", SearchScope::Chat))), Ids{});

  // An empty query with require_location: located things only, whatever the scope.
  r = request("  ", SearchScope::Chat);
  r.require_location = true;
  const auto located = search_local(in, r);
  // P2 is absent for want of a longitude, and the Chat scope did not keep P1 out.
  ASSERT_EQ(ids(located), Ids{"P1"});
  EXPECT_EQ(search_hit_json(located[0])["location"],
            json::Tree::parse(R"({"precision":"exact","placeLabel":"Dam","lat":52.1,"lng":4.3,"radiusM":10})"));
  // Without the location condition a blank query finds nothing, rather than everything.
  EXPECT_EQ(ids(search_local(in, request("  "))), Ids{});
}

TEST(LocalSearch, PeopleDevicesRelationshipsAndMessages) {
  const Fixture f;
  const auto in = f.inputs();
  // "me" finds the own person and its persona and device (besides anything
  // else containing "me").
  EXPECT_EQ(ids(search_local(in, request("me", SearchScope::People, SearchSort::Alphabetical))),
            (Ids{"me", "priv", kLocal}));
  // The device's createdTs is the time of its last message, m5 on the 17th, not that of its
  // assignment on the 10th. The subtitle gives person and persona.
  const auto device = search_local(in, request("laptop", SearchScope::People)).at(0);
  EXPECT_EQ(search_hit_json(device), json::Tree::parse(R"({"kind":"device","id":"local-install-0001",
      "label":"This device: Laptop","subtitle":"Me \u00B7 Private","createdTs":"2026-01-17T00:00:00Z",
      "navigation":{"openSettingsPeople":true,"personId":"me"}})"));
  // A device by the first characters of its install id, not by the middle.
  EXPECT_EQ(ids(search_local(in, request("3F2A", SearchScope::People))), Ids{kStray});
  // These digits occur in the stray install's id, but not at its start.
  EXPECT_EQ(ids(search_local(in, request("4000", SearchScope::People))), Ids{});
  // A relationship by any part of its install id; labelled by its hint.
  const auto rel = search_local(in, request("77a", SearchScope::People));
  ASSERT_EQ(ids(rel), Ids{"R1"});
  EXPECT_EQ(rel[0].label, "Rita");
  EXPECT_EQ(rel[0].subtitle, "Relationship \u00B7 Lamps");
  // The type was logged as "Coordination" and comes out in lower case.
  EXPECT_EQ(rel[0].thing_type, "coordination");
  // The coordination collection is a thing hit too, in the things scope.
  const auto both = search_local(in, request("rita", SearchScope::Things, SearchSort::Alphabetical));
  // R1 shows twice with the same id, once as a thing and once as a relationship, so an id alone
  // does not identify a hit.
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].subtitle, "Relationship");
  EXPECT_EQ(both[1].subtitle, "Relationship \u00B7 Lamps");

  // m4 contains "re" too, but lies in the archived collection.
  const auto chat = search_local(in, request("re", SearchScope::Chat));
  // Newest first by relay time when stamped; the blank message never shows.
  ASSERT_EQ(ids(chat), (Ids{"m2", "m1"}));
  EXPECT_EQ(search_hit_json(chat[0]), json::Tree::parse(R"({"kind":"message","id":"m2","label":"Replace the bulb",
      "subtitle":"Home \u00B7 New device [3f2a9c1e] \u00B7 Kitchen","thingsCollectionId":"C1",
      "createdTs":"2026-01-20T00:00:00Z","navigation":{"thingId":"K","thingsCollectionId":"C1","messageId":"m2",
      "openChat":true}})"));
  // m1 was written in the collection's own chat, so "Room chat" takes the place where m2 has the
  // thing's label.
  EXPECT_EQ(chat[1].subtitle, "Home \u00B7 Bob's phone \u00B7 Room chat");
  const auto longest = search_local(in, request("xxx", SearchScope::Chat)).at(0);
  EXPECT_EQ(longest.label, std::string(72, 'x') + "\u2026");
}

TEST(LocalSearch, TheFourOrdersAndTheLimit) {
  const Fixture f;
  const auto in = f.inputs();
  const Ids newest = ids(search_local(in, request("lamp")));
  // R1 is found through its subject "Lamps" and appears once, since the thing itself is called
  // "Rita".
  EXPECT_EQ(newest, (Ids{"m1", "R1", "G1", "L1"}));
  EXPECT_EQ(ids(search_local(in, request("lamp", SearchScope::All, SearchSort::Oldest))),
            (Ids{"L1", "G1", "R1", "m1"}));
  // Sorted by the shown labels: "Desk lamp", "Red lamp", "Rita", "The lamp is broken...". The
  // reverse order below is the exact mirror.
  EXPECT_EQ(ids(search_local(in, request("lamp", SearchScope::All, SearchSort::Alphabetical))),
            (Ids{"G1", "L1", "R1", "m1"}));
  EXPECT_EQ(ids(search_local(in, request("lamp", SearchScope::All, SearchSort::ReverseAlphabetical))),
            (Ids{"m1", "R1", "L1", "G1"}));
  auto r = request("lamp");
  r.limit = 2;
  // The limit is applied after sorting, so it keeps the newest two and not the first two found.
  EXPECT_EQ(ids(search_local(in, r)), (Ids{"m1", "R1"}));

  // The limit is brought into the range 1 to 100, with 50 when none is given: 0 becomes 1, 1000
  // becomes 100, and 7 is left alone. Only the first pair spells out its type; the braced ones
  // after it take theirs from there.
  for (auto [given, want] : {std::pair<std::optional<std::uint64_t>, std::size_t>{std::nullopt, 50}, {0, 1},
                             {1000, 100}, {7, 7}}) {
    qry::SearchLocal q;
    q.query = "x";
    q.limit = given;
    EXPECT_EQ(search_request(q).limit, want);
  }
}

TEST(LocalSearch, TheCachedCorpusAnswersAsAFreshOne) {
  Fixture f;
  SearchCorpusCache cache;
  auto in = f.inputs();
  const auto first = cache.corpus(in);
  // Compares the handles, not the contents: while no snapshot has been replaced, the corpus must
  // not be built again.
  EXPECT_EQ(cache.corpus(in), first);  // same snapshots, same corpus
  // The queries reach things, messages and people, and whole hits are compared, so a wrong label
  // or order in the cached corpus shows as well as a missing hit.
  for (const char* q : {"lamp", "re", "me", "e"}) {
    EXPECT_EQ(search_local(*first, request(q)), search_local(in, request(q))) << q;
  }
  // A new chat snapshot keeps the things part and answers as a fresh build.
  f.chat("K", "m9", kLocal, "lamp again", "2026-02-01T00:00:00Z");
  // Only the chat member of the inputs is replaced, so the index, governed and people snapshots
  // are still the ones the first corpus was built from.
  ChatFold chat;
  chat.apply_all(f.log);
  in.chat = chat.snapshot();
  const auto second = cache.corpus(in);
  EXPECT_NE(second, first);
  EXPECT_EQ(search_local(*second, request("lamp")), search_local(in, request("lamp")));
  EXPECT_EQ(search_local(*second, request("lamp")).at(0).id, "m9");

  // A renamed ancestor: the things below it are rebuilt, the rest taken over,
  // and the answers are a fresh build's.
  f.add(ThingLabelSet{"ren", "K", "Galley", kLocal, "T"});
  // A thing without children in another branch, so that a change with nothing below it is covered
  // beside the rename of a parent.
  f.add(ThingLabelSet{"ren2", "P1", "Map marker", kLocal, "T"});
  in.index = std::make_shared<const ThingIndex>(build_thing_index_silent(f.log));
  const auto third = cache.corpus(in);
  // "kitchen" is K's former label: a thing below K that kept its old ancestor text would still
  // answer to it and differ from the fresh build.
  for (const char* q : {"galley", "kitchen", "marker", "lamp", "e"}) {
    EXPECT_EQ(search_local(*third, request(q)), search_local(in, request(q))) << q;
  }
  // L1 and G1 must be found by their parent's new label. The rename leaves creation times alone,
  // so the order is that of the log.
  EXPECT_EQ(ids(search_local(*third, request("galley", SearchScope::Things, SearchSort::Oldest))),
            (Ids{"K", "L1", "G1"}));
}

}  // namespace
}  // namespace orvane::people
