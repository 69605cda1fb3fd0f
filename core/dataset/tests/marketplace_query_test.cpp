/*
 * Drives MarketplaceQuery end to end against real planes in temporary directories: records go in
 * through a Publisher, or are written straight into the store and the catalog, and come back as
 * hits. A query reads the partitions the catalog lists, works out which record of each thing is
 * current, then searches by text, distance or listing id. The fixture holds the plane that writes
 * and reads share, so a test publishes first and asks afterwards. Later tests put a ListingsTable
 * between calls and hold its answers against those of a fresh query.
 */
#include "core/dataset/query.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/dataset/plane.hpp"
#include "core/dataset/publish.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;

// Fills in what the tests seldom vary. The status is left at the record's default, which comes
// back as "open", so a record is current unless a test withdraws or supersedes it.
ListingRecord record_of(std::string id, std::string thing, std::string ts) {
  ListingRecord r;
  r.listing_id = std::move(id);
  r.source_thing_id = std::move(thing);
  r.definition_id = "def@1";
  r.direction = "offer";
  r.published_ts = std::move(ts);
  return r;
}

// Keeps the order of the hits, so comparing with a list checks ranking and membership at once.
std::vector<std::string> ids(const std::vector<MarketplaceHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.listing_id);
  return out;
}

double radians(double deg) { return deg * M_PI / 180.0; }

// The distance by the formula the query uses.
double distance_km(double lat0, double lon0, double lat, double lon) {
  // Spherical law of cosines: c is the cosine of the angle between the two points. From (0, 0) to
  // (1, 0) it is cos 1°, an angle of 0.01745 rad, which gives about 111.19 km.
  const double c = std::cos(radians(lat0)) * std::cos(radians(lat)) * std::cos(radians(lon) - radians(lon0)) +
                   std::sin(radians(lat0)) * std::sin(radians(lat));
  // Rounding can lift c slightly above 1 for points that coincide, and acos of that is NaN; the
  // clamp turns it into a distance of 0.
  return 6371 * std::acos(std::clamp(c, -1.0, 1.0));
}

// Gives each test a plane of its own in a temporary directory. The helpers write either as the
// publisher does or past it, straight to store and catalog, for content that publish_listing would
// not produce.
class QueryTest : public ::testing::Test {
 protected:
  // The directory name is a parameter so that derived fixtures can put awkward characters into
  // each partition's path. EXPECT is used because gtest's ASSERT macros return from the function
  // and cannot stand in a constructor.
  explicit QueryTest(std::string plane_dir = "dataset-plane") {
    auto plane = open_plane(dir_.path() / plane_dir, PlaneConfig{.bucket = "public-listings"});
    EXPECT_TRUE(plane) << plane.error().message();
    publisher_ = std::make_unique<Publisher>(std::move(*plane));
  }

  // Each call adds one partition to the catalog, which the tests of kept tables count on. A failed
  // ASSERT in here ends this helper, not the test that called it.
  void publish(const ListingRecord& r) {
    auto put = publisher_->publish_listing(r);
    ASSERT_TRUE(put) << put.error().message();
  }
  // A partition written as another publisher might have: any text, any url.
  void add_partition(std::string_view key, std::string_view text, std::optional<std::string> uri = std::nullopt) {
    // The bytes go into the store first, since the catalog entry needs the url and hash that the
    // store reports. Passing a uri lists the same object under another address.
    auto put = publisher_->store().put_immutable(key, text);
    ASSERT_TRUE(put) << put.error().message();
    add_catalog_entry(uri.value_or(put->url), put->content_hash);
  }
  // Reads the whole document, appends and writes it back, so entries keep the order in which they
  // were added. The uri is not checked here, which lets tests list files that are absent or lie
  // outside the store.
  void add_catalog_entry(std::string uri, std::string hash) {
    auto doc = publisher_->catalog().get_or_create(kListingsDatasetId, "1", DatasetVisibility::PublicRead);
    ASSERT_TRUE(doc);
    doc->partitions.push_back(PartitionMeta{"k", std::move(uri), 1, std::nullopt, std::nullopt, std::move(hash)});
    ASSERT_TRUE(publisher_->catalog().put(*doc));
  }
  // Built without a ListingsTable, so this is the fresh query that answers through a kept table
  // are measured against.
  MarketplaceQuery query() const { return MarketplaceQuery(publisher_->catalog(), publisher_->store()); }
  // Dereferences local_root, so it needs a store that lives in a local directory, as the one
  // opened here does.
  fs::path bucket() const { return *publisher_->store().local_root(); }

  // Declared before publisher_ because members are destroyed in reverse order: the publisher goes
  // first, while its directory still exists.
  testing::TempDir dir_;
  std::unique_ptr<Publisher> publisher_;
};

// A catalog without a listings document is an ordinary state, not an error: the calls succeed with
// an empty list or, for an id, with an empty optional inside the successful result.
TEST_F(QueryTest, NoListingsDocumentGivesNoHits) {
  EXPECT_TRUE(query().by_subject("bike", 10)->empty());
  EXPECT_TRUE(query().near(0, 0, 100, 10)->empty());
  EXPECT_EQ(*query().by_listing_id("L1"), std::nullopt);
}

// Eleven records of which seven are current. A to D each hold "bike" in a different field, E holds
// it nowhere, and F, G1 and W hold it but must stay hidden. The times differ throughout, so the
// newest-first order has one answer; changing a time or a text here changes the lists expected in
// the tests below.
class SubjectQueryTest : public QueryTest {
 protected:
  SubjectQueryTest() {
    ListingRecord a = record_of("A", "TA", "2026-05-01T10:00:00Z");
    a.subject_text = "Mountain Bike";
    ListingRecord b = record_of("B", "TB", "2026-05-01T11:00:00Z");
    // The order matters: as JSON text the tags read ["red","bike"], and a search below looks for
    // "red" together with its closing quote and the comma after it.
    b.tags = {"red", "bike"};
    ListingRecord c = record_of("C", "TC", "2026-05-01T12:00:00Z");
    c.direction = "bike-swap";
    ListingRecord d = record_of("D", "TD", "2026-05-01T13:00:00Z");
    d.publisher_public_name_hint = "BIKESHOP";
    ListingRecord e = record_of("E", "TE", "2026-05-01T14:00:00Z");
    e.subject_text = "Chair";
    // A thing whose newest record withdraws it.
    ListingRecord f_old = record_of("F1", "TF", "2026-05-01T09:00:00Z");
    f_old.subject_text = "bike";
    // F1 itself stays open in its partition; it is this later record of the same thing that takes
    // the thing out of the results.
    const ListingRecord f_tomb = ListingRecord::tombstone_of("F2", f_old, "2026-05-01T15:00:00Z");
    // A thing with two open records: the newer one counts.
    ListingRecord g_old = record_of("G1", "TG", "2026-05-01T08:00:00Z");
    g_old.subject_text = "old bike";
    ListingRecord g_new = record_of("G2", "TG", "2026-05-01T16:00:00Z");
    g_new.subject_text = "new bike";
    g_new.supersedes_listing_id = "G1";
    // Withdrawn without being a tombstone.
    ListingRecord w = record_of("W", "TW", "2026-05-01T17:00:00Z");
    w.subject_text = "bike";
    w.status = ListingStatus::Withdrawn;
    for (const auto& r : {a, b, c, d, e, f_old, f_tomb, g_old, g_new, w}) publish(r);
    // Written by another program: the status in capitals, no tombstone key.
    add_partition("marketplace.listings.v1/listings/2026-05-01/xxxx/H.ndjson",
                  R"({"listing_id":"H","source_thing_id":"TH","definition_id":"d","direction":"ask",)"
                  R"("subject_text":"Bike bell","status":"OPEN","published_ts":"2026-05-01T07:00:00Z"})");
  }
};

TEST_F(SubjectQueryTest, MatchesSubjectTagsDirectionAndNameIgnoringCase) {
  // Blanks and line ends around the text are trimmed and letter case is ignored, so the three
  // spellings must give one and the same list.
  for (std::string_view text : {"bike", "BIKE", "  bIkE \n"}) {
    auto hits = query().by_subject(text, 50);
    ASSERT_TRUE(hits) << hits.error().message();
    // Newest first, from G2 at 16:00 down to H at 07:00. G1 and F1 contain the word as well but
    // are superseded, and W is withdrawn. H shows that the status "OPEN" in capitals counts as
    // open.
    EXPECT_EQ(ids(*hits), (std::vector<std::string>{"G2", "D", "C", "B", "A", "H"})) << text;
  }
  // The limit applies after sorting, so it keeps the two newest matches rather than the first two
  // found.
  EXPECT_EQ(ids(*query().by_subject("bike", 2)), (std::vector<std::string>{"G2", "D"}));
  EXPECT_EQ(ids(*query().by_subject("chair", 50)), std::vector<std::string>{"E"});
  EXPECT_TRUE(query().by_subject("no such thing", 50)->empty());
  // The tags are searched as their JSON text.
  EXPECT_EQ(ids(*query().by_subject("\"red\",", 50)), std::vector<std::string>{"B"});
}

TEST_F(SubjectQueryTest, ABlankTextGivesTheNewestCurrentListings) {
  // Of the eleven records, F1, F2, G1 and W drop out. E comes back here because no text has to
  // match.
  const std::vector<std::string> all = {"G2", "E", "D", "C", "B", "A", "H"};
  EXPECT_EQ(ids(*query().by_subject("", 50)), all);
  EXPECT_EQ(ids(*query().by_subject(" \t", 3)), (std::vector<std::string>{"G2", "E", "D"}));
  // LIKE's wildcards keep their meaning.
  EXPECT_EQ(ids(*query().by_subject("%", 50)), all);
  // An underscore stands for exactly one character, so it matches wherever a searched field has at
  // least one; the direction sees to that for each record here.
  EXPECT_EQ(ids(*query().by_subject("_", 50)), all);
  EXPECT_EQ(ids(*query().by_subject("b_ke", 50)), (std::vector<std::string>{"G2", "D", "C", "B", "A", "H"}));
}

TEST_F(SubjectQueryTest, HitsCarryTheRecordAsPublished) {
  ListingRecord r = record_of("R", "TR", "2026-06-01T10:00:00Z");
  r.subject_text = "Rocking chair";
  r.tags = {"wood"};
  r.lat = 52.5;
  r.lon = 13.4;
  r.geo_hash = "u33dc1";
  r.contact_capability_id = "cap-9";
  r.publisher_public_name_hint = "Ana";
  // The accented letter checks that text beyond ASCII survives the way through the partition file
  // and the database.
  r.display_rows = {{"price", "Price", "5 EUR"}, {"colour", "Colour", "réd"}};
  r.suggested_deal_terms.get_leg = SuggestedDealLeg{5, "commodity/eur", "Euro", "EUR"};
  publish(r);
  auto hits = query().by_subject("rocking", 5);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  // Fields not set below are part of the check too: the comparison covers the whole struct, so
  // distance_km must be empty in a hit that no position search produced.
  MarketplaceHit expected;
  expected.listing_id = "R";
  expected.source_thing_id = "TR";
  expected.direction = "offer";
  expected.subject_text = "Rocking chair";
  expected.lat = 52.5;
  expected.lon = 13.4;
  expected.geo_hash = "u33dc1";
  expected.status = "open";
  expected.published_ts = "2026-06-01T10:00:00Z";
  expected.contact_capability_id = "cap-9";
  expected.publisher_public_name_hint = "Ana";
  expected.display_rows = r.display_rows;
  expected.suggested_deal_terms = r.suggested_deal_terms;
  EXPECT_EQ(hits->front(), expected);
  // Without a distance the key is left out of the JSON altogether, not written as null.
  EXPECT_FALSE(json::write_tree(marketplace_hit_to_json(hits->front())).contains("distance_km"));
}

TEST_F(SubjectQueryTest, ByListingIdFindsTheNewestRecordOfThatIdWhateverItsStatus) {
  // Looking up an id asks for a record, not for the current state of a thing. F1 still reads
  // "open" after its withdrawal, because the withdrawal is a separate record, F2, and published
  // partitions are not rewritten.
  auto f1 = query().by_listing_id("F1");
  ASSERT_TRUE(f1 && *f1);
  EXPECT_EQ((*f1)->status, "open");
  EXPECT_FALSE((*f1)->tombstone);
  auto f2 = query().by_listing_id(" F2 ");
  ASSERT_TRUE(f2 && *f2);
  EXPECT_EQ((*f2)->status, "withdrawn");
  EXPECT_TRUE((*f2)->tombstone);
  EXPECT_EQ((*f2)->contact_capability_id, std::nullopt);
  // G1 is superseded by G2 and hidden from searches, yet its own id still leads to it.
  EXPECT_EQ((*query().by_listing_id("G1"))->subject_text, "old bike");
  EXPECT_EQ(*query().by_listing_id("nobody"), std::nullopt);

  // A record of the same id published later (another day's partition) wins.
  ListingRecord a_later = record_of("A", "TA", "2026-05-03T10:00:00Z");
  a_later.subject_text = "Mountain Bike, repaired";
  publish(a_later);
  EXPECT_EQ((*query().by_listing_id("A"))->subject_text, "Mountain Bike, repaired");
}

TEST_F(QueryTest, ABlankListingIdTouchesNoCatalog) {
  // Nothing has been published yet, so the catalog's directory may not exist when the broken
  // document is written into it.
  fs::create_directories(publisher_->catalog().dir());
  dir_.write("dataset-plane/catalog/marketplace.listings.v1.json", "{broken");
  // The blank id includes an em space, so trimming has to know Unicode blanks as well as ASCII
  // ones. An id that is empty after trimming is answered before the catalog is read.
  EXPECT_EQ(*query().by_listing_id(" \u2003 "), std::nullopt);
  // The counterpart that gives the check above its weight: any other id does read the document and
  // fails on it. A blank subject text fails as well, since it means "all listings" and needs the
  // catalog.
  auto broken = query().by_listing_id("x");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), QueryError::Kind::Catalog);
  EXPECT_TRUE(broken.error().message().starts_with("catalog: json: ")) << broken.error().message();
  EXPECT_FALSE(query().by_subject("", 5));
}

// Records of one thing made within one second: whatever their times say as
// text, a record that a later one supersedes is not current.
TEST_F(QueryTest, ASupersededRecordIsNeverCurrentWhateverTheTimesSay) {
  struct Case {
    std::string name;
    std::string published;     // the open record's time
    std::string superseding;   // the time of the record that supersedes it
    bool superseding_is_tombstone;
    std::vector<std::string> current;
  };
  // Times compare as text. "10:00:00.250Z" and "10:00:00Z" first differ where one has "." and the
  // other "Z", and "." sorts lower, so the withdrawal looks older than what it withdraws. Ranking
  // by time alone would show the withdrawn record; the supersedes link has to decide.
  const std::vector<Case> cases = {
      // A deletion's time has fractions of a second, which sort below the
      // whole second the publication was made in.
      {"withdrawn with fractions", "2026-05-01T10:00:00Z", "2026-05-01T10:00:00.250Z", true, {}},
      {"withdrawn in the same second", "2026-05-01T10:00:00Z", "2026-05-01T10:00:00Z", true, {}},
      {"republished in the same second", "2026-05-01T10:00:00Z", "2026-05-01T10:00:00Z", false, {"new"}},
      {"withdrawn later", "2026-05-01T10:00:00Z", "2026-05-01T10:00:01Z", true, {}},
  };
  for (const Case& c : cases) {
    // A new plane for each case, because all of them use the same listing ids and the same thing.
    testing::TempDir dir;
    auto plane = open_plane(dir.path() / "dataset-plane", PlaneConfig{.bucket = "public-listings"});
    ASSERT_TRUE(plane) << plane.error().message();
    ListingRecord old = record_of("old", "T", c.published);
    old.subject_text = "bike";
    old.lat = 52.5;
    old.lon = 13.4;
    // A replacement starts as a copy of the old record, so it keeps the thing, the subject and the
    // position, and all three searches below could find either record.
    ListingRecord next = c.superseding_is_tombstone ? ListingRecord::tombstone_of("new", old, c.superseding) : old;
    if (!c.superseding_is_tombstone) {
      next.listing_id = "new";
      next.published_ts = c.superseding;
      next.supersedes_listing_id = "old";
    }
    // The newer record first as well: the partitions' order says nothing.
    for (const auto& r : {next, old}) ASSERT_TRUE(plane->publish_listing(r));
    MarketplaceQuery q(plane->catalog(), plane->store());
    EXPECT_EQ(ids(*q.by_subject("bike", 10)), c.current) << c.name;
    EXPECT_EQ(ids(*q.by_subject("", 10)), c.current) << c.name;
    EXPECT_EQ(ids(*q.near(52.5, 13.4, 5, 10)), c.current) << c.name;
  }
  // Withdrawn and published again within one second: the publication counts.
  ListingRecord first = record_of("A", "TW", "2026-05-01T09:00:00Z");
  // Both this tombstone and A-again supersede A and carry the same time, so neither the link nor
  // the clock separates them. The tie has to go to the open record, or a listing republished at
  // once would vanish.
  const ListingRecord withdrawn = ListingRecord::tombstone_of("A-gone", first, "2026-05-01T09:00:01Z");
  ListingRecord again = record_of("A-again", "TW", "2026-05-01T09:00:01Z");
  again.supersedes_listing_id = "A";
  for (const auto& r : {again, withdrawn, first}) publish(r);
  EXPECT_EQ(ids(*query().by_subject("", 10)), std::vector<std::string>{"A-again"});
  // A record naming another thing's listing does not hide it.
  ListingRecord mine = record_of("M", "TM", "2026-05-01T10:00:00Z");
  ListingRecord other = record_of("O", "TO", "2026-05-01T11:00:00Z");
  // Superseding works only within one thing: O belongs to TO and M to TM, so the link has no
  // effect and both stay listed.
  other.supersedes_listing_id = "M";
  publish(mine);
  publish(other);
  EXPECT_EQ(ids(*query().by_subject("", 10)), (std::vector<std::string>{"O", "M", "A-again"}));
}

// A record another program wrote without a time ranks below every timed
// record of its thing (as ORDER BY published_ts DESC puts it), through a
// fresh database, a kept table in memory and one in a folder.
TEST_F(QueryTest, ARecordWithoutATimeRanksBelowTheTimedOnesOfItsThing) {
  add_partition("marketplace.listings.v1/listings/x/untimed.ndjson",
                R"({"listing_id":"untimed","source_thing_id":"T","direction":"offer","status":"open"})");
  add_partition("marketplace.listings.v1/listings/x/timed.ndjson",
                R"({"listing_id":"timed","source_thing_id":"T","direction":"offer","status":"open",)"
                R"("published_ts":"2026-05-01T10:00:00Z"})");
  ListingsTable in_memory;
  ListingsTable in_folder(dir_.path() / "kept");
  // The null pointer stands for a fresh database. It needs the cast because all elements of the
  // braced list must have one type.
  for (ListingsTable* kept : {static_cast<ListingsTable*>(nullptr), &in_memory, &in_folder}) {
    const MarketplaceQuery q(publisher_->catalog(), publisher_->store(), kept);
    auto hits = q.by_subject("", 10);
    ASSERT_TRUE(hits) << hits.error().message();
    EXPECT_EQ(ids(*hits), std::vector<std::string>{"timed"});
  }
  // Confirms that the third round ran on a table held in a file, not on a second one in memory.
  EXPECT_TRUE(in_folder.in_file());
}

// Listings at growing distances from one centre, with times in a different order from the
// distances, so sorting by time cannot pass for sorting by distance. Two lack a full position, and
// a withdrawn one sits exactly on the centre, where it would rank at the front if it counted.
class NearQueryTest : public QueryTest {
 protected:
  static constexpr double kLat = 52.52;
  static constexpr double kLon = 13.405;

  NearQueryTest() {
    // Each id gets a thing of its own, so no record here hides another.
    auto at = [&](std::string id, std::optional<double> lat, std::optional<double> lon, std::string ts) {
      ListingRecord r = record_of(id, "T" + id, std::move(ts));
      r.lat = lat;
      r.lon = lon;
      publish(r);
    };
    at("far", 48.1351, 11.582, "2026-05-01T10:00:00Z");  // Munich, ~504 km
    at("centre", kLat, kLon, "2026-05-01T11:00:00Z");
    at("near", 52.53, 13.41, "2026-05-01T12:00:00Z");  // ~1.2 km
    at("mid", 52.6, 13.3, "2026-05-01T13:00:00Z");     // ~11 km
    at("nowhere", std::nullopt, std::nullopt, "2026-05-01T14:00:00Z");
    // One coordinate is not a position: a listing needs both to be found by distance.
    at("half", 52.5, std::nullopt, "2026-05-01T15:00:00Z");
    ListingRecord gone = record_of("gone", "Tgone", "2026-05-01T16:00:00Z");
    gone.lat = kLat;
    gone.lon = kLon;
    gone.status = ListingStatus::Withdrawn;
    publish(gone);
  }
};

TEST_F(NearQueryTest, ReturnsCurrentListingsWithinTheRadiusNearestFirst) {
  auto hits = query().near(kLat, kLon, 20, 10);
  ASSERT_TRUE(hits) << hits.error().message();
  // A radius of 20 km leaves out "far" at about 504 km. "nowhere", "half" and "gone" must be
  // missing whatever the radius.
  ASSERT_EQ(ids(*hits), (std::vector<std::string>{"centre", "near", "mid"}));
  // The law of cosines loses precision this close: metres, not zero.
  EXPECT_LT(*(*hits)[0].distance_km, 0.001);
  EXPECT_NEAR(*(*hits)[1].distance_km, distance_km(kLat, kLon, 52.53, 13.41), 1e-9);
  EXPECT_NEAR(*(*hits)[2].distance_km, distance_km(kLat, kLon, 52.6, 13.3), 1e-9);
  // The bounds do not go through the helper, so an error shared by the helper and the query would
  // still show.
  EXPECT_GT(*(*hits)[2].distance_km, 10.0);
  EXPECT_LT(*(*hits)[2].distance_km, 12.0);
  EXPECT_TRUE(json::write_tree(marketplace_hit_to_json((*hits)[1])).contains("\"distance_km\":"));

  EXPECT_EQ(ids(*query().near(kLat, kLon, 1000, 10)), (std::vector<std::string>{"centre", "near", "mid", "far"}));
  // The limit keeps the two nearest, not the two newest, which would be "mid" and "near".
  EXPECT_EQ(ids(*query().near(kLat, kLon, 1000, 2)), (std::vector<std::string>{"centre", "near"}));
  // The radius is inclusive: a listing exactly that far away is in.
  const double exactly = *(*hits)[1].distance_km;
  EXPECT_EQ(ids(*query().near(kLat, kLon, exactly, 10)), (std::vector<std::string>{"centre", "near"}));
  // nextafter gives the next smaller double, the least possible step below the listing's distance,
  // and that is enough to drop it.
  EXPECT_EQ(ids(*query().near(kLat, kLon, std::nextafter(exactly, 0.0), 10)), std::vector<std::string>{"centre"});
}

TEST_F(QueryTest, AListingAtTheCentreDoesNotFailTheQueryWhereTheCosineRoundsPastOne) {
  // A latitude where cos² + sin² comes out above 1 in doubles: unclamped,
  // acos of it fails the whole query.
  double lat = 0;
  // Which latitudes round upwards depends on the maths library, so one is searched for instead of
  // written down. Zero stays as the mark for none found, which the ASSERT after the loop catches.
  for (double candidate = 0.01; candidate < 90; candidate += 0.01) {
    const double r = radians(candidate);
    if (std::cos(r) * std::cos(r) + std::sin(r) * std::sin(r) > 1.0) {
      lat = candidate;
      break;
    }
  }
  ASSERT_NE(lat, 0);
  ListingRecord r = record_of("here", "There", "2026-05-01T10:00:00Z");
  r.lat = lat;
  r.lon = 7.0;
  publish(r);
  // Centre and listing are the same point, so the longitude term is cos 0 = 1 and the query
  // computes the very sum the loop tested.
  auto hits = query().near(lat, 7.0, 1, 10);
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(ids(*hits), std::vector<std::string>{"here"});
  // An exact comparison is right here: the clamped value is 1, and acos(1) is exactly 0.
  EXPECT_EQ((*hits)[0].distance_km, 0.0);
}

TEST_F(QueryTest, ReadsOnlyPartitionsOfItsOwnStore) {
  // The one record that surely belongs to the store. The stranger below is dated a day later, so
  // if any of its entries were read it would rank ahead of this one.
  publish(record_of("own", "T1", "2026-05-01T10:00:00Z"));
  // Outside the bucket directory, or through a link that leads outside.
  const fs::path outside = dir_.write(
      "elsewhere/x.ndjson",
      R"({"listing_id":"stranger","source_thing_id":"T2","definition_id":"d","direction":"offer","status":"open","published_ts":"2026-05-02T10:00:00Z"})");
  add_catalog_entry("file://" + outside.string(), "h");
  fs::create_directories(bucket() / "links");
  // By its text this path lies in the bucket; only following the link shows that it leads out.
  fs::create_symlink(outside, bucket() / "links" / "x.ndjson");
  add_catalog_entry("file://" + (bucket() / "links" / "x.ndjson").string(), "h");
  // This path begins with the bucket's own text, so a plain prefix check would accept it. The ".."
  // steps have to be resolved first.
  add_catalog_entry("file://" + (bucket() / ".." / ".." / ".." / "elsewhere" / "x.ndjson").string(), "h");
  // An entry with a scheme the store does not serve, or with no object named at all, is passed
  // over; it does not fail the query.
  add_catalog_entry("http://example.com/x.ndjson", "h");
  add_catalog_entry("s3:", "h");
  // Another bucket's name in an "s3://" url: the store's own bucket is read.
  add_partition(
      "other/key.ndjson",
      R"({"listing_id":"via-s3","source_thing_id":"T3","definition_id":"d","direction":"offer","status":"open","published_ts":"2026-05-03T10:00:00Z"})",
      "s3://some-other-bucket/other/key.ndjson");
  auto hits = query().by_subject("", 10);
  ASSERT_TRUE(hits) << hits.error().message();
  EXPECT_EQ(ids(*hits), (std::vector<std::string>{"via-s3", "own"}));
}

// Files of one folder are resolved through that folder: a linked folder is
// followed to where it leads, for each of its files.
TEST_F(QueryTest, ReadsFilesThroughALinkedFolderOnlyWhereItLeadsIntoTheStore) {
  publish(record_of("own", "T1", "2026-05-01T10:00:00Z"));
  dir_.write("elsewhere/x.ndjson",
             R"({"listing_id":"stranger-x","source_thing_id":"T2","definition_id":"d","direction":"offer","status":"open","published_ts":"2026-05-02T10:00:00Z"})");
  const fs::path outside = dir_.write(
      "elsewhere/y.ndjson",
      R"({"listing_id":"stranger-y","source_thing_id":"T3","definition_id":"d","direction":"offer","status":"open","published_ts":"2026-05-02T11:00:00Z"})");
  fs::create_directory_symlink(outside.parent_path(), bucket() / "out");
  // Stored but not listed in the catalog under its own path, so the record can only arrive through
  // the "alias" link below.
  auto inside = publisher_->store().put_immutable(
      "in/z.ndjson",
      R"({"listing_id":"via-link","source_thing_id":"T4","definition_id":"d","direction":"offer","status":"open","published_ts":"2026-05-03T10:00:00Z"})");
  ASSERT_TRUE(inside) << inside.error().message();
  fs::create_directory_symlink(bucket() / "in", bucket() / "alias");
  // The list goes back to "out" after "alias", so an answer remembered for one folder must not be
  // applied to the files of another.
  for (const char* path : {"out/x.ndjson", "out/y.ndjson", "alias/z.ndjson", "out/y.ndjson"}) {
    add_catalog_entry("file://" + (bucket() / path).string(), "h");
  }
  auto hits = query().by_subject("", 10);
  ASSERT_TRUE(hits) << hits.error().message();
  EXPECT_EQ(ids(*hits), (std::vector<std::string>{"via-link", "own"}));
}

TEST_F(QueryTest, FailuresOfPartitionsFailTheQuery) {
  publish(record_of("own", "T1", "2026-05-01T10:00:00Z"));
  // Unlike an address outside the store, which is skipped, this one maps to a key of the store
  // that has no object. The query then fails as a whole and does not return the readable listing
  // alone.
  add_catalog_entry("s3://b/no/such/object.ndjson", "h");
  auto missing = query().by_subject("", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), QueryError::Kind::Store);
  EXPECT_EQ(missing.error().message(), "store: object not found: no/such/object.ndjson");
}

TEST_F(QueryTest, DuckDbFailuresAreReportedWithTheirText) {
  // The object exists and is found, so the failure arises when DuckDB parses it and is reported
  // under that kind, not as a store error.
  add_partition("bad/not-json.ndjson", "this is not JSON");
  auto bad = query().by_subject("", 10);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), QueryError::Kind::DuckDb);
  EXPECT_TRUE(bad.error().message().starts_with("duckdb: ")) << bad.error().message();
}

TEST_F(QueryTest, ARowThatCannotBeMappedFailsTheQuery) {
  // The partition is valid JSON and loads; the missing listing_id becomes NULL and is refused when
  // the row is turned into a hit. The message names the column by index and name.
  add_partition(
      "bad/no-id.ndjson",
      R"({"source_thing_id":"T","definition_id":"d","direction":"offer","status":"open","published_ts":"t"})");
  auto bad = query().by_subject("", 10);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "duckdb: cannot read column 0 (listing_id): NULL");
}

// Returns a marker no listing uses when the query fails, so a failure cannot be mistaken for an
// empty answer. EXPECT is needed because ASSERT cannot be used in a function that returns a value.
std::vector<std::string> subject_ids(const MarketplaceQuery& q) {
  auto hits = q.by_subject("", 50);
  EXPECT_TRUE(hits) << hits.error().message();
  return hits ? ids(*hits) : std::vector<std::string>{"(failed)"};
}

TEST_F(QueryTest, AKeptTableTakesInOnlyThePartitionsTheCatalogAddedAndAnswersAsAFreshQuery) {
  // Declared before the query, which is handed a pointer to it, so the table outlives its user.
  ListingsTable kept;
  const MarketplaceQuery through(publisher_->catalog(), publisher_->store(), &kept);
  EXPECT_TRUE(subject_ids(through).empty());
  ListingRecord a = record_of("A", "TA", "2026-05-01T10:00:00Z");
  a.lat = 52.5;
  a.lon = 13.4;
  publish(a);
  publish(record_of("B", "TB", "2026-05-01T11:00:00Z"));
  EXPECT_EQ(subject_ids(through), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(kept.loaded_partitions(), 2u);
  // A replacement and a withdrawal arrive as further partitions.
  ListingRecord b2 = record_of("B2", "TB", "2026-05-01T12:00:00Z");
  b2.supersedes_listing_id = "B";
  publish(b2);
  publish(ListingRecord::tombstone_of("A-gone", a, "2026-05-01T13:00:00Z"));
  // Compared with a fresh query and then with a written list, so a mistake common to both ways of
  // reading would still be seen.
  EXPECT_EQ(subject_ids(through), subject_ids(query()));
  EXPECT_EQ(subject_ids(through), std::vector<std::string>{"B2"});
  // The count is of partitions, not of current listings: four were published, one listing remains.
  EXPECT_EQ(kept.loaded_partitions(), 4u);
  EXPECT_TRUE(through.near(52.5, 13.4, 10, 10)->empty());
  // Superseded records stay in the kept table, since looking up an id must still find them.
  auto old = through.by_listing_id("B");
  ASSERT_TRUE(old && *old);
  EXPECT_EQ((*old)->listing_id, "B");
}

TEST_F(QueryTest, AKeptTableLoadsAfreshWhenTheCatalogNoLongerBeginsWithWhatItHolds) {
  ListingsTable kept;
  const MarketplaceQuery through(publisher_->catalog(), publisher_->store(), &kept);
  // The letter goes into the time as well: "B" gives "2026-05-01T1B:00:00Z". That is no clock
  // time, but it sorts as text, which is all the ranking needs.
  for (const char* id : {"A", "B", "C"})
    publish(record_of(id, std::string("T") + id, std::string("2026-05-01T1") + id[0] + ":00:00Z"));
  ASSERT_EQ(subject_ids(through).size(), 3u);
  // A merge that puts another publisher's partition first, and one that
  // drops a partition, each read as a fresh query reads them.
  auto doc = publisher_->catalog().get(kListingsDatasetId);
  ASSERT_TRUE(doc);
  const auto original = doc->partitions;
  // The table holds partitions 0, 1, 2 in that order. The first catalog begins with 2, and the
  // second begins with 0 when the table by then begins with 2, so neither can be met by appending
  // and each forces a full reload.
  std::vector<std::vector<PartitionMeta>> catalogs = {{original[2], original[0], original[1]},
                                                      {original[0], original[2]}};
  for (const auto& partitions : catalogs) {
    doc->partitions = partitions;
    ASSERT_TRUE(publisher_->catalog().put(*doc));
    EXPECT_EQ(subject_ids(through), subject_ids(query()));
    EXPECT_EQ(kept.loaded_partitions(), partitions.size());
  }
  // With the document gone the table must empty itself too, or it would go on answering from
  // partitions that are no longer listed.
  ASSERT_TRUE(fs::remove(publisher_->catalog().path_for(kListingsDatasetId)));
  EXPECT_TRUE(subject_ids(through).empty());
  EXPECT_EQ(kept.loaded_partitions(), 0u);
}

// One query asked many times reads the partitions the catalog lists at each
// call, whatever an earlier call found or failed on, and calls at once each
// answer in full.
TEST_F(QueryTest, EachCallOfOneQueryReadsThePartitionsListedThen) {
  const MarketplaceQuery q = query();
  EXPECT_TRUE(subject_ids(q).empty());
  publish(record_of("A", "TA", "2026-05-01T10:00:00Z"));
  EXPECT_EQ(subject_ids(q), std::vector<std::string>{"A"});
  publish(record_of("B", "TB", "2026-05-01T11:00:00Z"));
  EXPECT_EQ(subject_ids(q), (std::vector<std::string>{"B", "A"}));
  // Kept so that the catalog can be put back after the bad partition. The same query object must
  // then answer again, with nothing left over from its failure.
  auto listed = publisher_->catalog().get(kListingsDatasetId);
  ASSERT_TRUE(listed);
  add_partition("bad/not-json.ndjson", "this is not JSON");
  auto bad = q.by_subject("", 10);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), QueryError::Kind::DuckDb);
  ASSERT_TRUE(publisher_->catalog().put(*listed));
  EXPECT_EQ(subject_ids(q), (std::vector<std::string>{"B", "A"}));
  ListingRecord b2 = record_of("B2", "TB", "2026-05-01T12:00:00Z");
  b2.supersedes_listing_id = "B";
  publish(b2);
  // Sized before the threads start: each one writes to its own element, and the vector must not
  // grow while they hold references. B2 has just been published, so all four calls can meet a new
  // partition at the same time.
  std::vector<std::vector<std::string>> seen(4);
  {
    // The threads join when this vector leaves its block, so the results are complete before they
    // are read.
    std::vector<std::jthread> calls;
    for (auto& ids_seen : seen) calls.emplace_back([&] { ids_seen = subject_ids(q); });
  }
  for (const auto& ids_seen : seen) EXPECT_EQ(ids_seen, (std::vector<std::string>{"B2", "A"}));
  auto old = q.by_listing_id("B");
  ASSERT_TRUE(old && *old);
  EXPECT_EQ((*old)->listing_id, "B");
}

// The failures below in a plane of their own each.
class KeptFailureTest : public QueryTest {
 public:
  // TestBody is pure virtual in gtest; the empty override lets a test create this fixture as a
  // plain local object, one for each round. The using lines below make the protected helpers
  // reachable for the case functions.
  void TestBody() override {}
  using QueryTest::add_catalog_entry;
  using QueryTest::add_partition;
  using QueryTest::dir_;
  using QueryTest::publish;
  using QueryTest::publisher_;
  using QueryTest::query;
};

TEST(KeptListingsTable, FailsWhereAFreshQueryFailsAndTriesThePartitionAgain) {
  struct Case {
    std::string name;
    std::function<void(KeptFailureTest&)> add_bad;
    QueryError::Kind kind;
  };
  const std::vector<Case> cases = {
      {"a missing object", [](KeptFailureTest& t) { t.add_catalog_entry("s3://b/no/such/object.ndjson", "h"); },
       QueryError::Kind::Store},
      {"a partition that is no JSON",
       [](KeptFailureTest& t) { t.add_partition("bad/not-json.ndjson", "this is not JSON"); },
       QueryError::Kind::DuckDb},
  };
  for (const Case& c : cases) {
    for (const bool in_folder : {false, true}) {
      KeptFailureTest t;
      ListingsTable kept_in_memory;
      // Created after the fixture and so destroyed before it, while the directory its file lies in
      // still exists.
      ListingsTable kept_in_folder(t.dir_.path() / "kept");
      ListingsTable& kept = in_folder ? kept_in_folder : kept_in_memory;
      const MarketplaceQuery through(t.publisher_->catalog(), t.publisher_->store(), &kept);
      t.publish(record_of("own", "T1", "2026-05-01T10:00:00Z"));
      // Loads one good partition first, so the failure strikes a table that already holds data and
      // only has to take in the new entry.
      ASSERT_EQ(subject_ids(through), std::vector<std::string>{"own"}) << c.name;
      c.add_bad(t);
      const auto fresh = t.query().by_subject("", 10);
      ASSERT_FALSE(fresh) << c.name;
      // The second attempt is the point: if the table counted the bad partition as loaded after
      // the first failure, this call would succeed with "own" alone.
      for (int attempt = 0; attempt < 2; ++attempt) {
        const auto failed = through.by_subject("", 10);
        ASSERT_FALSE(failed) << c.name << " attempt " << attempt;
        EXPECT_EQ(failed.error().kind(), c.kind) << c.name;
        EXPECT_EQ(failed.error().message(), fresh.error().message()) << c.name;
      }
    }
  }
}

// Puts an apostrophe into each partition's path, a character that ends a string literal in SQL
// unless it is escaped.
class ApostropheQueryTest : public QueryTest {
 protected:
  ApostropheQueryTest() : QueryTest("Ana's plane") {}
};

TEST_F(ApostropheQueryTest, ReadsPartitionsBelowADirectoryWithAQuote) {
  ListingRecord r = record_of("L'1", "T", "2026-05-01T10:00:00Z");
  // The quote now appears in the path, the listing id and the search text, so each way into the
  // query has to cope with it.
  r.subject_text = "it's here";
  publish(r);
  auto hits = query().by_subject("it's", 10);
  ASSERT_TRUE(hits) << hits.error().message();
  EXPECT_EQ(ids(*hits), std::vector<std::string>{"L'1"});
}

// The brackets make the path a glob for DuckDB: plane[1] would match a directory named plane1, not
// the one the partitions are in.
class GlobDirectoryQueryTest : public QueryTest {
 protected:
  GlobDirectoryQueryTest() : QueryTest("plane[1]") {}
};

TEST_F(GlobDirectoryQueryTest, RefusesToReadAPathTheEngineWouldTakeForAPattern) {
  // Writing below such a directory works; the refusal comes when the partition is read, as a store
  // error raised in place of an answer from the wrong files.
  publish(record_of("L1", "T", "2026-05-01T10:00:00Z"));
  auto hits = query().by_subject("", 10);
  ASSERT_FALSE(hits);
  EXPECT_TRUE(hits.error().message().starts_with("store: refusing to query ")) << hits.error().message();
}

}  // namespace
}  // namespace orvane::dataset
