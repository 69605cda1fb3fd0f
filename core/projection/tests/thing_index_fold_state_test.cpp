// The fold's saved form: read back it is the fold it was (after in-place
// applies too), and folds on in place to where a fresh fold of the log is;
// any other version, a cut or an altered text is refused.

#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <random>
#include <thread>
#include <span>

#include "core/events/domain.hpp"
#include "core/projection/thing_index_checkpoint.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/things/text_thing_field_projection.hpp"

namespace orvane::projection {
namespace {

namespace ttfp = text_thing_field_projection;

// Every kind of thing field the state holds, over a few things that are
// created late, never, or again, with moves, deletions and rank clashes.
std::vector<StoredDomainEvent> random_log(std::mt19937& rng, int n, int things) {
  auto id = [&] { return "t" + std::to_string(rng() % things); };
  auto parent = [&] { return rng() % 4 == 0 ? std::string() : id(); };
  const std::vector<std::string> times = {"2024-01-01T00:00:00Z", "2024-01-01T01:00:00+01:00", "garbage", "T1"};
  auto ts = [&] { return times[rng() % times.size()]; };
  std::vector<StoredDomainEvent> out;
  for (int i = 0; i < n; ++i) {
    const std::string t = id();
    DomainEvent e;
    switch (rng() % 18) {
      case 0:
      case 1: e = ThingCreated{t, parent(), rng() % 3 ? "L" + t : "", "dev", "task", rng() % 2 ? "" : "@x/y@1", "en", ts()}; break;
      case 2: e = ThingParentSet{"p", t, parent(), "dev", ts()}; break;
      case 3: e = ThingDeleted{"d", t, "dev", ts()}; break;
      case 4: e = ThingRestored{"r", t, std::nullopt, "dev", ts()}; break;
      case 5: e = ThingRankSet{"r" + std::to_string(i), t, (rng() % 2 ? "0001|" : "0002|") + t, "dev", ts(), std::nullopt}; break;
      case 6: e = ThingLabelSet{"l", t, rng() % 2 ? "" : "Name \xc3\xa9", "dev", ts()}; break;
      case 7: e = ThingStatusSet{"s", t, rng() % 2 ? "done" : "open", "dev", ts()}; break;
      case 8: e = ThingAssigneeAdded{"aa", t, id(), ts()}; break;
      case 9: e = ThingAssigneeRemoved{"ar", t, id(), ts()}; break;
      case 10: e = ThingColorSet{"c", t, "#123456", "dev", ts()}; break;
      case 11: {
        PhotoBlobLinked p;
        p.id = "ph";
        p.thing_id = t;
        p.linked_by = "dev";
        p.timestamp = ts();
        p.content_hash = std::string(64, 'a');
        p.mime_type = "image/jpeg";
        p.size_bytes = 12345;
        if (rng() % 2) p.width = 640;
        p.height = 480;
        p.thumb_mime = "image/webp";
        p.thumb_base64 = std::string(rng() % 300, 'Q');
        e = p;
        break;
      }
      case 12: {
        ThingLocationSet l{};
        l.id = "loc";
        l.thing_id = t;
        l.precision = "exact";
        l.lat = "52.52";
        if (rng() % 2) l.lng = "-13.4";
        l.geohash = "u33d";
        l.radius_m = 25;
        l.set_by = "dev";
        l.timestamp = ts();
        e = l;
        break;
      }
      case 13:
        e = ThingFieldValueSet{"f", t, std::string(ttfp::kFieldDuration), "90", "", std::nullopt, "dev", ts()};
        break;
      case 14: e = ThingSpecialSet{"sp", t, rng() % 2 == 0, "dev", ts()}; break;
      case 15: e = DoDateAdded{"dd", t, "2024-09-09", "dev", ts()}; break;
      case 16: e = PhotoOcrTextSet{"o", t, "text", "dev", ts()}; break;
      default: e = PersonRenamed{"pr", "person", "name", ts()}; break;
    }
    out.push_back(StoredDomainEvent{static_cast<std::int64_t>(i + 1), std::move(e)});
  }
  return out;
}

ThingIndexFold round_trip(const ThingIndexFold& fold, const FoldStateStamp& stamp = {}) {
  auto written = write_fold_state(fold, stamp);
  EXPECT_TRUE(written.has_value());
  if (!written) return {};
  auto read = read_fold_state(*written);
  EXPECT_TRUE(read.has_value());
  return read ? std::move(read->fold) : ThingIndexFold();
}

// What the index keeps beside the events' results, which == leaves out.
void expect_same_derived(const ThingIndex& a, const ThingIndex& b) {
  EXPECT_EQ(a.descendant_counts.kept, b.descendant_counts.kept);
  EXPECT_EQ(a.descendant_counts.below, b.descendant_counts.below);
  ASSERT_EQ(a.last_children.size(), b.last_children.size());
  for (const auto& [parent, last] : a.last_children) {
    ASSERT_TRUE(b.last_children.contains(parent));
    EXPECT_EQ(last.id, b.last_children.at(parent).id);
    EXPECT_EQ(last.live, b.last_children.at(parent).live);
  }
}

TEST(FoldState, ReadBackItIsTheFoldItWasAndFoldsOnLikeIt) {
  std::mt19937 rng(20261218);
  for (int round = 0; round < 153; ++round) {
    // The last rounds span several chunks of every section.
    const bool large = round >= 150;
    const int things = large ? 30000 : 8;
    const auto log = random_log(rng, large ? 60000 : 60, things);
    // Folded in full up to a cut, then applied in place up to a second one:
    // the state the live projection saves.
    const std::size_t cut = rng() % log.size();
    const std::size_t applied = cut + rng() % (log.size() - cut);
    ThingIndexFold live = ThingIndexFold::from_events(std::span(log).first(cut));
    for (std::size_t i = cut; i < applied; ++i) live.apply(log[i]);
    ThingIndexFold restored = round_trip(live);
    ASSERT_EQ(restored.index(), live.index()) << "round " << round;
    expect_same_derived(restored.index(), live.index());
    ASSERT_EQ(restored.events_folded(), applied);
    // The events after the save go on in place, as a start-up catches up,
    // and end where a fresh fold of the whole log is.
    for (std::size_t i = applied; i < log.size(); ++i) restored.apply(log[i]);
    ASSERT_EQ(restored.index(), build_thing_index_silent(log)) << "round " << round;
    if (large) continue;
    ThingIndexFold fresh = ThingIndexFold::from_events(log);
    for (auto e : random_log(rng, 30, things)) {
      e.seq += static_cast<std::int64_t>(log.size());
      restored.apply(e);
      fresh.apply(e);
      ASSERT_EQ(restored.index(), fresh.index()) << "round " << round;
    }
  }
}

// Long keyless groups (live and deleted) read back are held in the order of
// their invented ranks: joins, leaves and moves in their middle after the
// read rename their members as a fresh fold ranks them.
TEST(FoldState, LongKeylessGroupsReadBackFoldOnLikeAFreshFold) {
  std::mt19937 rng(20261220);
  std::vector<StoredDomainEvent> log;
  auto add = [&](DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); };
  auto ts = [&] { return "2026-01-01T00:00:" + std::to_string(10 + rng() % 80) + "Z"; };
  add(ThingCreated{"p", "", "P", "dev", "task", "", "", "T"});
  add(ThingCreated{"q", "", "Q", "dev", "task", "", "", "T"});
  const int things = 4000;
  for (int i = 0; i < things; ++i)
    add(ThingCreated{"c" + std::to_string(i), i % 3 ? "p" : "q", "L", "dev", "task", "", "", ts()});
  for (int i = 0; i < 1500; ++i) add(ThingDeleted{"d", "c" + std::to_string(rng() % things), "dev", "T"});
  for (int i = 0; i < 100; ++i) {
    const std::string t = "c" + std::to_string(rng() % things);
    add(ThingRankSet{"r" + std::to_string(i), t, "0000" + std::to_string(rng() % 9) + "|" + t, "dev", "T",
                     std::nullopt});
  }
  ThingIndexFold restored = round_trip(ThingIndexFold::from_events(log));
  ASSERT_EQ(restored.index(), build_thing_index_silent(log));
  for (int i = 0; i < 200; ++i) {
    const std::string t = "c" + std::to_string(rng() % (things + 50));
    switch (rng() % 5) {
      case 0:
        add(ThingCreated{t, rng() % 2 ? "p" : "q", "L", "dev", "task", "", "", ts()});
        break;
      case 1:
        add(ThingDeleted{"d" + std::to_string(i), t, "dev", "T"});
        break;
      case 2:
        add(ThingRestored{"u" + std::to_string(i), t, std::nullopt, "dev", "T"});
        break;
      case 3:
        add(ThingParentSet{"m" + std::to_string(i), t, rng() % 2 ? "p" : "q", "dev", "T"});
        break;
      default:
        add(ThingRankSet{"k" + std::to_string(i), t, "", "dev", "T2", std::nullopt});
        break;
    }
    restored.apply(log.back());
    if (i % 20 == 19) ASSERT_EQ(restored.index(), build_thing_index_silent(log)) << "after event " << i;
  }
  ASSERT_EQ(restored.index(), build_thing_index_silent(log));
}

// A built record holds its thing's fields and the state keeps none: after
// a full fold, after each event applied in place (those that change a field
// take them back from the record first), in a copy and read back. The
// fields a record shows with a default (creator, type, status) are saved
// as they were set, unset or not.
TEST(FoldState, ARecordHoldsItsThingsFieldsAloneWhereverTheFoldWasMade) {
  std::mt19937 rng(20261219);
  for (int round = 0; round < 40; ++round) {
    const bool large = round >= 38;
    const int things = large ? 30000 : 8;
    auto log = random_log(rng, large ? 60000 : 80, things);
    // Creations that leave the defaulted fields empty, and status events
    // that set and clear the status.
    log.push_back({static_cast<std::int64_t>(log.size() + 1), ThingCreated{"t1", "", "", "", "", "", "", "T2"}});
    log.push_back({static_cast<std::int64_t>(log.size() + 1),
                   ThingFieldValueCleared{"fc", "t2", std::string(ttfp::kFieldStatus), std::nullopt, "dev", "T3"}});
    const std::size_t cut = rng() % log.size();
    ThingIndexFold live = ThingIndexFold::from_events(std::span(log).first(cut));
    ASSERT_EQ(live.fields_held_twice(), 0u) << "round " << round;
    for (std::size_t i = cut; i < log.size(); ++i) {
      live.apply(log[i]);
      if (!large) ASSERT_EQ(live.fields_held_twice(), 0u) << "round " << round << " event " << i;
    }
    ASSERT_EQ(live.fields_held_twice(), 0u) << "round " << round;
    ASSERT_EQ(live.index(), build_thing_index_silent(log)) << "round " << round;
    EXPECT_EQ(live.copy_in_parallel().fields_held_twice(), 0u);
    ThingIndexFold restored = round_trip(live);
    EXPECT_EQ(restored.fields_held_twice(), 0u);
    ASSERT_EQ(restored.index(), live.index()) << "round " << round;
    // One chunk a section: the same entries are as many bytes in any order,
    // and an unset field is one byte fewer than a set empty one.
    if (!large) {
      EXPECT_EQ(write_fold_state(restored, {}).value().size(), write_fold_state(live, {}).value().size())
          << "round " << round;
    }
  }
}

TEST(FoldState, TheStampComesBackAndAnEmptyFoldReads) {
  const FoldStateStamp stamp{42, 40, "8f14e45f-ceea-467f-a0e6-000000000001", 41};
  auto read = read_fold_state(write_fold_state(ThingIndexFold::from_events({}), stamp).value());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->stamp.seq, 42);
  EXPECT_EQ(read->stamp.events, 40u);
  EXPECT_EQ(read->stamp.last_event_id, stamp.last_event_id);
  EXPECT_EQ(read->stamp.last_event_seq, 41);
  EXPECT_EQ(read->fold.index(), ThingIndex{});
}

TEST(FoldState, AnyOtherVersionOrADamagedTextIsRefused) {
  std::mt19937 rng(7);
  const auto log = random_log(rng, 40000, 20000);
  const std::string good = write_fold_state(ThingIndexFold::from_events(log), {40000, 40000, "x", 40000}).value();
  ASSERT_TRUE(read_fold_state(good));
  std::vector<std::pair<const char*, std::string>> cases;
  cases.emplace_back("empty", "");
  cases.emplace_back("JSON", R"({"index":{},"events":[]})");
  std::string version = good;
  version[8] = static_cast<char>(kFoldStateVersion + 1);
  cases.emplace_back("another version", version);
  // An earlier layout saved records apart from their things.
  version[8] = static_cast<char>(kFoldStateVersion - 2);
  cases.emplace_back("an earlier version", version);
  // The version before is read, but not from a text of this one.
  version[8] = static_cast<char>(kFoldStateVersion - 1);
  cases.emplace_back("labelled the version before", version);
  cases.emplace_back("cut in the header", good.substr(0, 20));
  cases.emplace_back("cut in the body", good.substr(0, good.size() / 2));
  cases.emplace_back("one byte short", good.substr(0, good.size() - 1));
  cases.emplace_back("one byte more", good + "x");
  for (std::size_t at : {std::size_t{12}, std::size_t{30}, good.size() / 3, good.size() - 2}) {
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5a);
    cases.emplace_back("a byte altered", flipped);
  }
  for (const auto& [what, text] : cases) EXPECT_FALSE(read_fold_state(text)) << what;
}

// A form of the version before, as its writer wrote it: the fold of
// version_before_log() folded in full up to event 160 and applied in place
// after, with the stamp {200, 200, "e200", 200}.
std::string version_before_form() {
  static const char* const kHex =
      "4f56464f4c4453540344c8010d9003c8010465323030900300040100f52218d5cba48cd821d8bf03f5224e0839778dac588d5f9704c323"
      "000050e28a189f74f89005c3231403cc326c2552f191bd6c03e431afbc2143070274320109076761726261676501036465760104746173"
      "6b010640782f7940310102656e0104646f6e650107676172626167650000010723313233343536010474657874000000074e616d6520c3"
      "a9027438010b30303030303072737c74320703743135e1040414323032342d30312d30315430303a30303a30305a010364657601047461"
      "736b000102656e000000000001047465787400000040616161616161616161616161616161616161616161616161616161616161616161"
      "616161616161616161616161616161616161616161616161616161616161610a696d6167652f6a706567b960038005e0030a696d616765"
      "2f776562708501515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "5151515151515151515151515151515151515151515151515151515151515a044c74313500000503743133a00500000000000000000000"
      "00000000004061616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161"
      "6161616161616161616161616161610a696d6167652f6a706567b96002e0030a696d6167652f776562700251510767617262616765bc02"
      "03646576047231353708303030327c743133000303743134500000000000000000010a323032342d30392d303901076761726261676501"
      "072331323334353601047465787400000005657861637401c3f5285c8f424a4001047533336419005a0007027431a80400000000000000"
      "00010a323032342d30392d3039010254310000000000010274344061616161616161616161616161616161616161616161616161616161"
      "6161616161616161616161616161616161616161616161616161616161616161616161610a696d6167652f6a706567b96002e0030a696d"
      "6167652f77656270c801515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515100027439030374313880"
      "0100000000000001046f70656e010254310000000104746578740000000767617262616765ce0103646576047231303208303030327c74"
      "3138074e616d6520c3a907027430a103010767617262616765010364657601047461736b010640782f7940310102656e0000010a323032"
      "342d30392d30390119323032342d30312d30315430313a30303a30302b30313a3030010723313233343536000000004061616161616161"
      "61616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161"
      "61610a696d6167652f6a706567b960038005e0030a696d6167652f776562707e5151515151515151515151515151515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515119323032342d30"
      "312d30315430313a30303a30302b30313a3030940203646576047231333707303030317c7430000274390107303030317c743007037432"
      "33ab020a14323032342d30312d30315430303a30303a30305a010364657601047461736b010640782f7940310102656e00000000000000"
      "00000103743138406161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161"
      "61616161616161616161616161616161610a696d6167652f6a706567b96002e0030a696d6167652f77656270ce01515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "5151515151515151515151515151515151515151515151515151515151515151044c74323303743232010c30303030303072737c743233"
      "0703743137e1050614323032342d30312d30315430303a30303a30305a010364657601047461736b000102656e01046f70656e01143230"
      "32342d30312d30315430303a30303a30305a010a323032342d30392d30390114323032342d30312d30315430303a30303a30305a000104"
      "74657874000000406161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161"
      "61616161616161616161616161616161610a696d6167652f6a706567b960038005e0030a696d6167652f776562707d5151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "515151515151515a19323032342d30312d30315430313a30303a30302b30313a30304e036465760372333808303030327c743137074e61"
      "6d6520c3a9000108303030327c7431370303743132900200000000000001046f70656e0119323032342d30312d30315430313a30303a30"
      "302b30313a3030010a323032342d30392d303901025431000000000005657861637403c3f5285c8f424a40cdcccccccccc2ac001047533"
      "33641900074e616d6520c3a907027434d3050c19323032342d30312d30315430313a30303a30302b30313a303001036465760104746173"
      "6b010640782f7940310102656e01046f70656e0114323032342d30312d30315430303a30303a30305a010a323032342d30392d30390102"
      "5431000000000005657861637401c3f5285c8f424a4001047533336419005a0767617262616765ec010364657604723131370730303032"
      "7c7434074e616d6520c3a90274340107303030327c743407027433b3020b025431010364657601047461736b010640782f794031010265"
      "6e0000010a323032342d30392d30390114323032342d30312d30315430303a30303a30305a010723313233343536000000000565786163"
      "7403c3f5285c8f424a40cdcccccccccc2ac001047533336419004061616161616161616161616161616161616161616161616161616161"
      "6161616161616161616161616161616161616161616161616161616161616161616161610a696d6167652f6a706567b96002e0030a696d"
      "6167652f7765627008515151515151515100000007027438a3030314323032342d30312d30315430303a30303a30305a01036465760104"
      "7461736b010640782f7940310102656e0000010a323032342d30392d303901076761726261676500000000004061616161616161616161"
      "6161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161610a"
      "696d6167652f6a706567b960038005e0030a696d6167652f776562708a0251515151515151515151515151515151515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "515151515151515151515151515151515151515151025431a80203646576047231343707303030327c7438000274310107303030327c74"
      "38030374323180010000000000000000010a323032342d30392d3039010767617262616765000104746578740000000767617262616765"
      "48036465760372333508303030327c7432310001027435c0030000000000000000000000000000005a025431d602036465760472313730"
      "07303030317c74350703743131010014323032342d30312d30315430303a30303a30305a010364657601047461736b010640782f794031"
      "0102656e01046f70656e0119323032342d30312d30315430313a30303a30302b30313a3030010a323032342d30392d3039011432303234"
      "2d30312d30315430303a30303a30305a0000000000074e616d6520c3a900000103743232ca0400000000000001046f70656e0119323032"
      "342d30312d30315430313a30303a30302b30313a303000000107233132333435360000000001037431345a01027439d003000000000000"
      "00000000000000000005657861637401c3f5285c8f424a4001047533336419005a14323032342d30312d30315430303a30303a30305af0"
      "0203646576047231383307303030327c7439070374313699020519323032342d30312d30315430313a30303a30302b30313a3030010364"
      "657601047461736b010640782f7940310102656e01046f70656e0119323032342d30312d30315430313a30303a30302b30313a30300000"
      "0107233132333435360104746578740000000102743605657861637403c3f5285c8f424a40cdcccccccccc2ac00104753333641900044c"
      "74313603743135010c30303030303072737c7431360703743139910107025431010364657601047461736b010640782f7940310102656e"
      "0000010a323032342d30392d30390119323032342d30312d30315430313a30303a30302b30313a30300107233132333435360104746578"
      "7400000005657861637403c3f5285c8f424a40cdcccccccccc2ac0010475333364190014323032342d30312d30315430303a30303a3030"
      "5a9001036465760372373108303030327c74313900037431350108303030327c7431390103743230b80100000000000000000000010723"
      "31323334353600000000020374313002743705657861637403c3f5285c8f424a40cdcccccccccc2ac00104753333641900406161616161"
      "61616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161"
      "616161610a696d6167652f6a706567b96002e0030a696d6167652f776562707a5151515151515151515151515151515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151515151"
      "51515151515151515151515151515151515151515151515151515151515151515151515151515151515151510254319c02036465760472"
      "31343108303030327c743230070274361102025431010364657601047461736b010640782f7940310102656e0000000001072331323334"
      "353601047465787400000005657861637401c3f5285c8f424a4001047533336419000003743233010b30303030303072737c7436050374"
      "31300000000000000001046f70656e010254310000010723313233343536000000000374323107027437d1020814323032342d30312d30"
      "315430303a30303a30305a010364657601047461736b010640782f7940310102656e01046f70656e01025431010a323032342d30392d30"
      "3901025431000000000005657861637403c3f5285c8f424a40cdcccccccccc2ac001047533336419005a00000003743233010274360274"
      "31010274380374313502037431390374313602743801027432027434010274340005037431310374313503743137027437027433027439"
      "010274300374323201037432330003743135030274340274340102743802743201";
  std::string out;
  for (const char* p = kHex; p[0] && p[1]; p += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  return out;
}
std::vector<StoredDomainEvent> version_before_log() {
  std::mt19937 rng(20261229);
  return random_log(rng, 200, 24);
}

// A form read by FoldFormReader as its bytes are written, `piece` at a
// time, until `written` of them are (all by default); `paced`: slowly
// enough that the workers wait for the bytes, not the other way round.
// `ring_floor` as the reader takes it; `ringed` tells whether it read the
// form through a ring.
std::optional<ReadFoldState> read_as_written(const std::string& text, std::size_t piece,
                                             std::size_t written = std::string::npos, bool paced = false,
                                             std::size_t ring_floor = FoldFormReader::kRingFloor,
                                             bool* ringed = nullptr) {
  FoldFormReader reader(ring_floor);
  reader.reserve(text.size(), piece);
  written = std::min(written, text.size());
  for (std::size_t at = 0; at < written;) {
    const std::size_t n = std::min(piece, written - at);
    char* to = reader.room(at, n, true);
    if (to == nullptr) break;
    std::memcpy(to, text.data() + at, n);
    at += n;
    reader.filled(at);
    if (paced) std::this_thread::sleep_for(std::chrono::microseconds(200));  // a slow writer is the point
  }
  if (ringed) *ringed = reader.in_ring();
  return reader.finish();
}

// Read while its pieces come, however they are cut, a form is the fold
// read whole: the same index and stamp, and it folds on to the same place.
TEST(FoldFormReader, ReadsTheFoldHoweverThePiecesAreCut) {
  std::mt19937 rng(11);
  const auto log = random_log(rng, 60000, 20000);
  const std::span<const StoredDomainEvent> all(log);
  const auto saved = all.first(50000);
  const ThingIndexFold fold = ThingIndexFold::from_events(saved);
  const FoldStateStamp stamp{50000, 50000, "e", 50000};
  const std::string text = write_fold_state(fold, stamp).value();
  // Large enough that the reader hands its first bytes back before the end.
  ASSERT_GT(text.size(), std::size_t{3} << 19);
  auto whole = read_fold_state(text);
  ASSERT_TRUE(whole);
  whole->fold.apply_all(all.subspan(50000));
  const std::pair<std::size_t, bool> cuts[] = {{std::size_t{1} << 30, false}, {65536, false}, {4099, true}, {17, false}};
  for (const auto& [piece, paced] : cuts) {
    SCOPED_TRACE(piece);
    auto read = read_as_written(text, piece, std::string::npos, paced);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->stamp.seq, 50000);
    EXPECT_EQ(read->stamp.last_event_id, "e");
    EXPECT_EQ(read->fold.index(), fold.index());
    expect_same_derived(read->fold.index(), fold.index());
    read->fold.apply_all(all.subspan(50000));
    EXPECT_EQ(read->fold.index(), whole->fold.index());
    expect_same_derived(read->fold.index(), whole->fold.index());
  }
}

// A form many times larger than its chunks goes through a ring that its
// later pieces write over again: each part only once the chunks in it are
// parsed, however the pieces fall across the ring's end, the head and the
// chunks. Read so, it is the fold read whole; damaged late, it is refused.
TEST(FoldFormReader, ARingOfTheFormIsWrittenOverOnlyWhereItsChunksAreParsed) {
  std::mt19937 rng(23);
  const auto log = random_log(rng, 150000, 100000);
  const ThingIndexFold fold = ThingIndexFold::from_events(log);
  const FoldStateStamp stamp{150000, 150000, "z", 150000};
  const std::string text = write_fold_state(fold, stamp).value();
  // Unpaced: the pieces come faster than the chunks are parsed and wait
  // for their room; paced: the workers wait for the pieces.
  const std::pair<std::size_t, bool> cuts[] = {{17, false}, {4099, false}, {65536, false}, {65536, true}, {100003, false}};
  for (const auto& [piece, paced] : cuts) {
    SCOPED_TRACE(piece);
    bool ringed = false;
    auto read = read_as_written(text, piece, std::string::npos, paced, 0, &ringed);
    EXPECT_TRUE(ringed);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->stamp.last_event_id, "z");
    EXPECT_EQ(read->fold.index(), fold.index());
    expect_same_derived(read->fold.index(), fold.index());
  }
  for (const std::size_t at : {text.size() / 2, text.size() - 9}) {
    std::string flipped = text;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x21);
    bool ringed = false;
    EXPECT_FALSE(read_as_written(flipped, 4099, std::string::npos, false, 0, &ringed)) << "altered at " << at;
    EXPECT_TRUE(ringed);
  }
  // Nor is a ring more than a third of the form.
  bool ringed = true;
  EXPECT_TRUE(read_as_written(text, 4099, std::string::npos, false, text.size() / 2, &ringed));
  EXPECT_FALSE(ringed);
}

// A form the reader is not handed whole, or one with a damaged chunk
// anywhere, is refused; a reader let go before it finishes stops.
TEST(FoldFormReader, ACutOrDamagedFormIsRefused) {
  std::mt19937 rng(7);
  const auto log = random_log(rng, 40000, 20000);
  const std::string good = write_fold_state(ThingIndexFold::from_events(log), {40000, 40000, "x", 40000}).value();
  ASSERT_TRUE(read_as_written(good, 8192));
  for (const std::size_t written : {std::size_t{0}, std::size_t{20}, good.size() / 2, good.size() - 1}) {
    EXPECT_FALSE(read_as_written(good, 8192, written)) << "written " << written;
  }
  for (std::size_t at : {std::size_t{12}, std::size_t{30}, good.size() / 3, good.size() - 2}) {
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5a);
    EXPECT_FALSE(read_as_written(flipped, 8192)) << "altered at " << at;
  }
  std::string version = good;
  version[8] = static_cast<char>(kFoldStateVersion + 1);
  EXPECT_FALSE(read_as_written(version, 8192));
  {
    FoldFormReader reader;
    reader.reserve(good.size(), good.size());
    std::memcpy(reader.room(0, good.size() / 2, false), good.data(), good.size() / 2);
    reader.filled(good.size() / 2);
  }
  FoldFormReader unused;
  EXPECT_FALSE(unused.finish());
}

// A user's saved fold of the version before reads back as the fold its
// writer saved, whole or while its pieces come, and folds on like it;
// saved again it is of this version and reads the same. Cut or altered it
// is refused.
TEST(FoldState, AFormOfTheVersionBeforeStillReads) {
  const auto log = version_before_log();
  auto saved_fold = [&] {
    ThingIndexFold live = ThingIndexFold::from_events(std::span(log).first(160));
    for (std::size_t i = 160; i < log.size(); ++i) live.apply(log[i]);
    return live;
  };
  const std::string old = version_before_form();
  ASSERT_EQ(old[8], static_cast<char>(kFoldStateVersion - 1));
  for (const std::size_t piece : {old.size(), std::size_t{17}}) {
    SCOPED_TRACE(piece);
    auto read = piece == old.size() ? read_fold_state(old) : read_as_written(old, piece);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->stamp.seq, 200);
    EXPECT_EQ(read->stamp.last_event_id, "e200");
    ThingIndexFold live = saved_fold();
    ASSERT_EQ(live.index(), build_thing_index_silent(log));
    EXPECT_EQ(read->fold.index(), live.index());
    expect_same_derived(read->fold.index(), live.index());
    EXPECT_EQ(read->fold.events_folded(), live.events_folded());
    std::mt19937 rng(3);
    for (auto e : random_log(rng, 40, 24)) {
      e.seq += 200;
      read->fold.apply(e);
      live.apply(e);
      ASSERT_EQ(read->fold.index(), live.index());
    }
    expect_same_derived(read->fold.index(), live.index());
    const std::string again = write_fold_state(read->fold, read->stamp).value();
    EXPECT_EQ(again[8], static_cast<char>(kFoldStateVersion));
    auto reread = read_fold_state(again);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->fold.index(), live.index());
    expect_same_derived(reread->fold.index(), live.index());
  }
  std::string flipped = old;
  flipped[old.size() / 2] = static_cast<char>(flipped[old.size() / 2] ^ 0x5a);
  for (const std::string& bad : {old.substr(0, old.size() - 1), old + "x", flipped}) {
    EXPECT_FALSE(read_fold_state(bad));
    EXPECT_FALSE(read_as_written(bad, 64));
  }
}

// Cut into many parts, the chunks fill the fold's large maps straight and
// the maps too small for their slots to follow the parts (the two deleted
// records) through maps of their own: either way the fold reads back as it
// was, its long keyless groups held, and folds on like a fresh fold.
TEST(FoldState, ManyPartsReadBackIntoLargeAndSmallMapsAlike) {
  std::mt19937 rng(20261230);
  std::vector<StoredDomainEvent> log;
  auto add = [&](DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); };
  auto ts = [&] { return "2026-01-01T00:00:" + std::to_string(10 + rng() % 80) + "Z"; };
  add(ThingCreated{"p", "", "P", "dev", "task", "", "", "T"});
  add(ThingCreated{"q", "", "Q", "dev", "task", "", "", "T"});
  const int things = 70000;
  for (int i = 0; i < things; ++i) {
    const std::string parent = i % 3 == 0 ? "p" : i % 3 == 1 ? "q" : "c" + std::to_string(i / 50);
    add(ThingCreated{"c" + std::to_string(i), parent, "L" + std::to_string(i % 7), "dev", "task", "", "", ts()});
  }
  add(ThingDeleted{"d1", "c5", "dev", "T"});
  add(ThingDeleted{"d2", "c8", "dev", "T"});
  for (int i = 0; i < 50; ++i) {
    const std::string t = "c" + std::to_string(rng() % things);
    add(ThingRankSet{"r" + std::to_string(i), t, "0000" + std::to_string(rng() % 9) + "|" + t, "dev", "T",
                     std::nullopt});
  }
  const std::size_t full = log.size();
  for (int i = 0; i < 20; ++i)
    add(ThingCreated{"n" + std::to_string(i), i % 2 ? "p" : "c7", "N", "dev", "task", "", "", ts()});
  ThingIndexFold live = ThingIndexFold::from_events(std::span(log).first(full));
  for (std::size_t i = full; i < log.size(); ++i) live.apply(log[i]);
  ASSERT_EQ(live.index().deleted_records.size(), 2u);
  ThingIndexFold restored = round_trip(live);
  ASSERT_EQ(restored.index(), live.index());
  expect_same_derived(restored.index(), live.index());
  EXPECT_EQ(restored.groups_held(), 2u);  // the children of p and of q
  const std::size_t later = log.size();
  for (int i = 0; i < 300; ++i) {
    const std::string t = "c" + std::to_string(rng() % things);
    switch (rng() % 4) {
      case 0:
        add(ThingDeleted{"x" + std::to_string(i), t, "dev", "T"});
        break;
      case 1:
        add(ThingRestored{"u" + std::to_string(i), t, std::nullopt, "dev", "T"});
        break;
      case 2:
        add(ThingParentSet{"m" + std::to_string(i), t, rng() % 2 ? "p" : "q", "dev", "T"});
        break;
      default:
        add(ThingCreated{"z" + std::to_string(i), rng() % 2 ? "p" : t, "Z", "dev", "task", "", "", ts()});
        break;
    }
  }
  restored.apply_all(std::span(log).subspan(later));
  live.apply_all(std::span(log).subspan(later));
  ASSERT_EQ(restored.index(), build_thing_index_silent(log));
  expect_same_derived(restored.index(), live.index());
}

// A full save streams its forms a part at a time: joined, the parts are
// the forms written whole, byte for byte, whatever the piece size; every
// state piece but the last is a whole piece; the lower bound never passes
// the state's length; and a refused part ends the stream with its error.
TEST(FoldState, StreamedFormsAreTheWrittenOnesByteForByte) {
  std::mt19937 rng(20261228);
  for (const int n : {0, 40, 3000, 50000}) {
    const auto log = random_log(rng, n, std::max(4, n / 2));
    ThingIndexFold fold = ThingIndexFold::from_events(log);
    for (auto e : random_log(rng, 20, std::max(4, n / 2))) {
      e.seq += n;
      fold.apply(e);
    }
    const FoldStateStamp stamp{n, static_cast<std::uint64_t>(n), "last", n};
    std::string joined;
    ASSERT_TRUE(stream_fold_state(fold, stamp, [&](std::string_view part) {
      joined.append(part);
      return true;
    }));
    ASSERT_EQ(joined, write_fold_state(fold, stamp).value()) << n;
    int parts = 0;
    EXPECT_FALSE(stream_fold_state(fold, stamp, [&](std::string_view) { return ++parts < 2; }));
    EXPECT_EQ(parts, 2);

    std::vector<std::shared_ptr<const StoredDomainEvent>> shared;
    for (const auto& e : log) shared.push_back(std::make_shared<const StoredDomainEvent>(e));
    const std::string whole = write_checkpoint_state_of(fold.index(), std::span(shared)).value();
    EXPECT_LE(checkpoint_state_lower_bound(fold.index(), shared), whole.size()) << n;
    std::vector<std::size_t> sizes = {1 + whole.size() / 1000, 4096, whole.size(), whole.size() + 1};
    if (n <= 40) sizes.push_back(1);
    for (const std::size_t piece : sizes) {
      std::vector<std::string> pieces;
      auto streamed = stream_checkpoint_state_pieces(fold.index(), shared, piece, [&](std::string p) -> Result<void> {
        pieces.push_back(std::move(p));
        return {};
      });
      ASSERT_TRUE(streamed.has_value());
      std::string text;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i + 1 < pieces.size()) EXPECT_EQ(pieces[i].size(), piece);
        text += pieces[i];
      }
      ASSERT_EQ(text, whole) << n << " in pieces of " << piece;
    }
    int stored = 0;
    auto refused = stream_checkpoint_state_pieces(fold.index(), shared, 16, [&](std::string) -> Result<void> {
      if (++stored == 3) return fail("disk full");
      return {};
    });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "disk full");
    EXPECT_EQ(stored, 3);
  }
}

// A start-up reads the checkpoint's events a piece at a time: however the
// written text is cut, they are those the whole text holds; a text of any
// other form is refused, so that the caller reads it whole.
TEST(CheckpointEventsReader, ReadsTheWrittenEventsHoweverTheTextIsCut) {
  std::mt19937 rng(20261229);
  for (const int n : {0, 1, 50, 20000}) {
    const auto log = random_log(rng, n, std::max(4, n / 2));
    std::vector<std::shared_ptr<const StoredDomainEvent>> shared;
    for (const auto& e : log) shared.push_back(std::make_shared<const StoredDomainEvent>(e));
    const ThingIndex index = build_thing_index_silent(log);
    const std::string text = write_checkpoint_state_of(index, std::span(shared)).value();
    for (const std::size_t cut : {std::size_t{1}, std::size_t{13}, std::size_t{4096}, text.size()}) {
      if (cut == 1 && n > 50) continue;
      CheckpointEventsReader reader;
      for (std::size_t at = 0; at < text.size(); at += cut) {
        ASSERT_TRUE(reader.add(std::string_view(text).substr(at, cut))) << n << " cut " << cut;
      }
      auto read = reader.finish();
      ASSERT_TRUE(read.has_value()) << n << " cut " << cut;
      ASSERT_EQ(read->size(), log.size());
      for (std::size_t i = 0; i < log.size(); ++i) ASSERT_EQ(*(*read)[i], log[i]) << i;
    }
  }
  const std::string good = R"({"index":{"labels":{"a":"}\"{"}},"events":[]})";
  CheckpointEventsReader empty;
  ASSERT_TRUE(empty.add(good));
  EXPECT_TRUE(empty.finish().has_value());
  const std::vector<std::string> refused = {
      good.substr(0, good.size() - 1),                        // cut short
      good + " ",                                             // bytes after the end
      R"({"events":[],"index":{}})",                          // another order
      R"({"index":{},"events":[1]})",                         // an element that is no event object
      R"({"index":{},"events":[{"seq":1,"event":{"type":"nope"}}]})",  // an event that does not read
      R"({"index":[],"events":[]})",                          // an index of another form
  };
  for (const auto& t : refused) {
    CheckpointEventsReader reader;
    const bool added = reader.add(t);
    EXPECT_FALSE(added && reader.finish().has_value()) << t;
  }
}

TEST(TextDigest, TheSameHoweverTheTextIsCutAndAnotherForAnyChange) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "piece " + std::to_string(i * 7919) + ";";
  auto of = [](std::string_view t, std::vector<std::size_t> cuts) {
    TextDigest d;
    std::size_t at = 0;
    for (std::size_t c : cuts) {
      d.add(t.substr(at, c - at));
      at = c;
    }
    d.add(t.substr(at));
    return d.value();
  };
  const std::uint64_t whole = of(text, {});
  EXPECT_EQ(of(text, {1, 2, 3, 11, 16, 17}), whole);
  EXPECT_EQ(of(text, {7, 7, 8, 4000}), whole);
  std::string changed = text;
  changed[4001] ^= 1;
  EXPECT_NE(of(changed, {}), whole);
  EXPECT_NE(of(text.substr(0, text.size() - 1), {}), whole);
  EXPECT_NE(of(text + std::string(1, '\0'), {}), whole);
}

}  // namespace
}  // namespace orvane::projection
