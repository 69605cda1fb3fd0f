// The install activity, the collection activity feed and the device claim
// graph over a fixture log.

#include "core/people/collection_views.hpp"

#include <gtest/gtest.h>

#include "core/base/timestamps.hpp"
#include "core/projection/thing_index_fold.hpp"

namespace orvane::people {
namespace {

constexpr const char* kLocal = "local-install-0001";
constexpr const char* kPeer = "peer-install-0002";

// The log is the single state of a test: rows() and index() fold it afresh on each call, so events
// added later show up when they are called again, while a result already taken stays as it was.
struct Fixture {
  std::vector<StoredDomainEvent> log;
  // Sequence numbers start at 1 and follow insertion order, so the order of the add() calls is the
  // log order that decides ties in time.
  void add(DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); }
  ViewRows rows() const { return view_rows_of(log); }
  ThingIndex index() const { return build_thing_index_silent(log); }
  // The subject comes before the claimer, and both are plain strings, so swapping them compiles
  // and silently turns the claim round.
  void claim(std::string id, std::string subject, std::string by, InstallGroupingClaim c, std::string ts,
             std::string collection = "C1") {
    add(InstallGroupingClaimed{id, collection, subject, by, std::move(c), PairJoin{}, ts});
  }
  // The first id is the correction's own, the second that of the event it replaces. Chains arise
  // by passing an earlier correction's id as the second one.
  void correct(std::string id, std::string supersedes, std::string subject, std::string by, InstallGroupingClaim c,
               std::string ts, std::string collection = "C1") {
    add(InstallGroupingClaimCorrected{id, supersedes, collection, subject, by, std::move(c), PairJoin{}, ts});
  }
};

// Counts whole seconds and scales them to milliseconds, the unit of the views' clock argument. It
// takes the parsed value without a check, so pass only well-formed times.
std::int64_t ms(std::string_view ts) { return parse_rfc3339(ts).value().unix_seconds * 1000; }
const InstallGroupingClaim kSame = SamePersonAsClaimer{};
InstallGroupingClaim distinct(std::string label) { return DistinctPerson{std::move(label), std::nullopt}; }

std::vector<std::string> summaries(const std::vector<InstallRecentActivityRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.summary);
  return out;
}

// Of the twelve events logged here, eight belong to kPeer in C1. The other four differ in one
// respect each (collection, install, or no author), so a filter that lets one through adds a row.
TEST(InstallRecentActivity, RowsOfOneInstallInOneCollection) {
  Fixture f;
  f.add(ThingCreated{"C1", "", "Home", kPeer, "thing", "", "", "2026-03-01T00:00:00Z"});
  f.add(ThingCreated{"C2", "", "Other", kPeer, "thing", "", "", "2026-03-01T00:00:00Z"});
  // The label is only spaces, so it counts as none: the creation row falls back to the type,
  // "Created (task)", and later rows name the thing by the first eight characters of its id.
  f.add(ThingCreated{"1a2b3c4d-0000", "C1", "  ", kPeer, "task", "", "", "2026-03-02T00:00:00Z"});
  f.add(ThingStatusSet{"s1", "1a2b3c4d-0000", "done", kPeer, "2026-03-03T00:00:00Z"});
  f.add(ThingLabelSet{"l1", "C1", "Home!", kPeer, "2026-03-03T00:00:00Z"});  // same time: log order
  // One character over the cut and, below, one exactly at it: 41 letters become 40 plus an
  // ellipsis, 40 letters stay whole.
  f.add(ChatMessageSent{"C1", "m1", kPeer, std::string(41, 'y'), "2026-03-04T00:00:00Z", std::nullopt});
  f.add(ChatMessageSent{"C1", "m2", kPeer, std::string(40, 'z'), "2026-03-04T00:00:01Z", std::nullopt});
  f.add(ThingAssigneeAdded{"a1", "1a2b3c4d-0000", kPeer, "2026-03-05T00:00:00Z"});  // no author: never counted
  f.add(ThingLabelSet{"l2", "C2", "Elsewhere", kPeer, "2026-03-05T00:00:00Z"});     // other collection
  f.add(ThingLabelSet{"l3", "C1", "Mine", kLocal, "2026-03-05T00:00:00Z"});         // other install
  f.claim("g1", "dev-x", kPeer, distinct("Phone"), "2026-03-06T00:00:00Z");
  f.add(ThingDeleted{"d1", "1a2b3c4d-0000", kPeer, "bad time"});
  const auto rows = f.rows();
  const auto index = f.index();
  const std::int64_t now = ms("2026-03-06T00:00:00Z");

  // The argument 100 is the row limit and the 0 after it the age limit. An age limit of 0 means
  // none, which is why the row with the unparsable time is present.
  const auto all = build_install_recent_activity(rows, index, kPeer, "C1", 100, 0, now);
  // Rows run from newest to oldest by the time text itself. For the two events that share
  // 2026-03-03T00:00:00Z the one logged first comes first, so the status row precedes the rename.
  EXPECT_EQ(summaries(all), (std::vector<std::string>{
                                "Deleted Untitled thing [1a2b3c4d]",  // "bad time" sorts above digits
                                "Claimed: distinct (Phone)",
                                std::string(40, 'z'),
                                std::string(40, 'y') + "\u2026",
                                "Untitled thing [1a2b3c4d] \u2192 done",
                                "Renamed to \"Home!\"",
                                "Created (task)",
                                "Created \"Home\"",
                            }));
  EXPECT_EQ(all[1].kind_short, "Updated");
  EXPECT_EQ(all[2].kind_short, "Message");
  EXPECT_EQ(all[4].event_id, "s1");

  // An age limit drops the unparsable time and what is older than the limit;
  // an event exactly as old as the limit stays.
  const auto recent = build_install_recent_activity(rows, index, kPeer, "C1", 100, 2 * 86'400'000, now);
  // Two days before now is 2026-03-04T00:00:00Z, the very time of the message of 41 letters, so it
  // stays; the status and rename of the day before fall out.
  EXPECT_EQ(summaries(recent),
            (std::vector<std::string>{"Claimed: distinct (Phone)", std::string(40, 'z'), std::string(40, 'y') + "\u2026"}));
  // One more day moves the bound to 2026-03-03T00:00:00Z and lets in the status and the rename: 3
  // + 2 = 5 rows.
  const auto exact = build_install_recent_activity(rows, index, kPeer, "C1", 100, 3 * 86'400'000, now);
  EXPECT_EQ(exact.size(), 5u);
  // A row limit of 0 gives no rows at all, unlike the age limit, where 0 lifts the limit.
  EXPECT_EQ(build_install_recent_activity(rows, index, kPeer, "C1", 0, 0, now).size(), 0u);
  EXPECT_EQ(build_install_recent_activity(rows, index, kPeer, "C1", 2, 0, now).size(), 2u);
}

// Events gather into one row per thing plus one row for the collection's own chat, ordered by the
// newest event counted for each.
TEST(CollectionActivity, ChatRowThingRowsAndSummaries) {
  Fixture f;
  f.add(ThingCreated{"C1", "", "Home", kPeer, "thing", "", "", "2026-03-01T00:00:00Z"});
  f.add(ThingLabelSet{"lr", "C1", "Root rename", kPeer, "2026-03-01T00:00:01Z"});  // not on the feed
  f.add(ThingCreated{"T1", "C1", "Task", kPeer, "thing", "", "", "2026-03-02T00:00:00Z"});
  f.add(ThingLabelSet{"l1", "T1", "Better task", kPeer, "2026-03-02T00:00:01Z"});
  f.add(ThingStatusSet{"s1", "T1", "done", kPeer, "2026-03-02T00:00:02Z"});
  // Since this rename is passed over as a label, T1 keeps "Better task" although the rename is the
  // later one.
  f.add(ThingLabelSet{"l2", "T1", "T1", kPeer, "2026-03-02T00:00:03Z"});  // its own id: not meaningful
  f.add(ThingAssigneeAdded{"a1", "T1", kPeer, "2026-03-02T00:00:04Z"});
  // T2 lies under T1 and so makes T1's descendant count 1, yet it has a row of its own too. With
  // no label it shows its id, which is short enough to appear whole.
  f.add(ThingCreated{"T2", "T1", "", kPeer, "thing", "", "", "2026-03-02T00:00:05Z"});
  // The feed cuts at another length than the install view: 61 letters become 59 plus the ellipsis,
  // 60 characters in all.
  f.add(ChatMessageSent{"C1", "m1", kPeer, std::string(61, 'c'), "2026-03-03T00:00:00Z", std::nullopt});
  // A message on a thing counts for that thing and not for the chat row. Coming one second after
  // the chat message, it lifts T1 to the top.
  f.add(ChatMessageSent{"T1", "m2", kPeer, "on the task", "2026-03-03T00:00:01Z", std::nullopt});
  f.add(ThingStatusSet{"s2", "T1", "open", kPeer, ""});  // no time: not counted
  const auto items = build_things_collection_activity(f.rows(), f.index(), "C1", ms("2026-03-04T00:00:00Z"));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].target_id, "T1");
  EXPECT_EQ(items[0].label, "Better task");
  // Each kind is named once, though T1 was renamed twice, and the creation is not mentioned.
  EXPECT_EQ(items[0].subtext, "Status changed, Renamed, Assigned, Message");
  EXPECT_EQ(items[0].descendant_count, 1u);
  EXPECT_EQ(items[1].kind, "chat");
  EXPECT_EQ(items[1].label, std::string(59, 'c') + "\u2026");
  EXPECT_EQ(items[1].subtext, "Message");
  // The chat row has no count at all, which is different from a count of zero.
  EXPECT_EQ(items[1].descendant_count, std::nullopt);
  EXPECT_EQ(items[2].label, "Untitled thing [T2]");
  EXPECT_EQ(summarize_event_kinds(std::vector<std::string_view>{}), "");
  EXPECT_EQ(event_kind_short("PersonCreated"), "Updated");
}

TEST(CollectionActivity, RecentRowsOrTheSevenNewest) {
  Fixture f;
  f.add(ThingCreated{"C1", "", "Home", kPeer, "thing", "", "", "2026-01-01T00:00:00Z"});
  for (int i = 0; i < 20; ++i) {
    // T17, T18 and T19 get 1, 2 and 3 March (i - 16); the seventeen before them share 2 January.
    const bool recent = i >= 17;
    f.add(ThingCreated{"T" + std::to_string(i), "C1", "Thing " + std::to_string(i), kPeer, "thing", "", "",
                       recent ? "2026-03-0" + std::to_string(i - 16) + "T00:00:00Z" : "2026-01-02T00:00:00Z"});
  }
  const std::int64_t now = ms("2026-03-05T00:00:00Z");
  // Just three things are recent, so the feed is filled up with older ones to seven.
  EXPECT_EQ(build_things_collection_activity(f.rows(), f.index(), "C1", now).size(), 7u);
  for (int i = 0; i < 7; ++i) {
    f.add(ThingLabelSet{"r" + std::to_string(i), "T" + std::to_string(i), "Fresh", kPeer, "2026-03-04T00:00:00Z"});
  }
  // The renames make T0 to T6 recent as well, 7 + 3 = 10, and all ten are returned: seven is what
  // the feed falls back to, not a cap.
  EXPECT_EQ(build_things_collection_activity(f.rows(), f.index(), "C1", now).size(), 10u);
}

TEST(DeviceClaimGraph, CorrectionsLatestClaimsDisputesAndUnclassified) {
  Fixture f;
  f.add(ThingCreated{"C1", "", "Home", kLocal, "thing", "", "", "T"});
  f.add(ThingCreated{"C2", "", "Other", kLocal, "thing", "", "", "T"});
  // This claim and its two corrections share one timestamp, so time cannot choose between them;
  // the chain a, b, c leaves only its end, c.
  f.claim("a", "s1", "x", distinct("Laptop"), "2024-01-01T00:00:00Z");
  f.correct("b", "a", "s1", "x", distinct("Tablet"), "2024-01-01T00:00:00Z");
  f.correct("c", "b", "s1", "x", kSame, "2024-01-01T00:00:00Z");
  f.claim("d", "s2", "y", distinct("Phone"), "2024-01-02T00:00:00Z");
  f.claim("e", "s2", "y", distinct("Old"), "2024-01-01T00:00:00Z");  // older: dropped
  // A second claimer on s1. Claims are kept per claimer, so this one stands beside c instead of
  // replacing it.
  f.claim("g", "s1", "y", distinct("Laptop"), "2024-01-03T00:00:00Z");
  f.claim("h", "s3", kLocal, kSame, "2024-01-03T00:00:00Z");
  f.claim("i", "s3", "z", distinct("X"), "2024-01-03T00:00:00Z", "C2");  // other collection
  // Authors of replicated events in C1: s3 (claimed by this device), w.
  f.add(ThingLabelSet{"l1", "C1", "x", "s3", "T"});
  f.add(ThingLabelSet{"l2", "C1", "x", "w", "T"});
  f.add(ThingLabelSet{"l3", "C2", "x", "only-c2", "T"});
  f.add(ThingLabelSet{"l4", "C1", "x", kLocal, "T"});

  const auto graph = build_claim_graph(f.rows(), std::string("C1"));
  std::vector<std::string> ids;
  for (const auto& e : graph.edges) ids.push_back(e.event_id);
  // The edges come grouped by subject, not by time or event id: g, of 3 January, precedes d, of 2
  // January.
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "g", "d", "h"}));
  // On s1, x says "same person as me" and y says "distinct", hence the dispute. s2 has a single
  // claimer left and s3 a single claim in C1.
  EXPECT_EQ(graph.disputed_subjects, std::vector<std::string>{"s1"});

  const auto dto = device_claim_graph_json(f.rows(), f.index(), kLocal, std::string("C1"));
  // The claimers count as authors in the collection their claims name.
  EXPECT_EQ(dto["unclassifiedSubjectInstallIds"], json::Tree::parse(R"(["w","x","y"])"));
  EXPECT_EQ(dto["edges"][3], json::Tree::parse(R"({"eventId":"h","thingsCollectionId":"C1","subjectInstallId":"s3",
      "claimedByInstallId":"local-install-0001","claimKind":"samePersonAsClaimer","deviceLabel":null,
      "personHint":null,"timestamp":"2024-01-03T00:00:00Z","isSelfAuthored":true})"));
  // The phone claim d survived, not the older "Old" of the same claimer and subject.
  EXPECT_EQ(dto["edges"][2]["deviceLabel"], "Phone");

  // Without a collection the claim i of C2 joins the four edges, beside h on the same subject. The
  // unclassified list is then empty, although w, x and y still have no claim about them.
  const auto everything = device_claim_graph_json(f.rows(), f.index(), kLocal, std::nullopt);
  EXPECT_EQ(everything["edges"].size(), 5u);
  EXPECT_EQ(everything["unclassifiedSubjectInstallIds"], json::Tree::array());
  // Empty input still gives all three arrays, so a reader of the JSON need not handle absent keys.
  EXPECT_EQ(device_claim_graph_json(ViewRows{}, ThingIndex{}, kLocal, std::string("C1")),
            json::Tree::parse(R"({"edges":[],"disputedSubjectInstallIds":[],"unclassifiedSubjectInstallIds":[]})"));

  EXPECT_FALSE(install_on_me(PeopleTreeDto{}, kLocal));
}

}  // namespace
}  // namespace orvane::people
