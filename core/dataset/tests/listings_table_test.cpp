#include "core/dataset/listings_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/dataset/duckdb_session.hpp"
#include "core/dataset/plane.hpp"
#include "core/dataset/publish.hpp"
#include "core/dataset/query.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;

ListingRecord kept_listing(std::string id, std::string thing, std::string ts, std::string subject = "bike") {
  ListingRecord r;
  r.listing_id = std::move(id);
  r.source_thing_id = std::move(thing);
  r.definition_id = "def@1";
  r.direction = "offer";
  r.subject_text = std::move(subject);
  r.lat = 52.5;
  r.lon = 13.4;
  r.published_ts = std::move(ts);
  return r;
}

std::vector<std::string> hit_ids(const QueryResult<std::vector<MarketplaceHit>>& hits) {
  if (!hits) return {"(failed: " + hits.error().message() + ")"};
  std::vector<std::string> out;
  for (const auto& h : *hits) out.push_back(h.listing_id);
  return out;
}

class KeptTableTest : public ::testing::Test {
 public:
  KeptTableTest() {
    auto plane = open_plane(dir_.path() / "plane", PlaneConfig{.bucket = "public-listings"});
    EXPECT_TRUE(plane) << plane.error().message();
    publisher_ = std::make_unique<Publisher>(std::move(*plane));
  }

  void publish(const ListingRecord& r) {
    auto put = publisher_->publish_listing(r);
    ASSERT_TRUE(put) << put.error().message();
  }
  fs::path table_dir() const { return dir_.path() / "plane" / kPlaneListingsTableDir; }
  fs::path table_file() const { return table_dir() / kListingsTableFile; }
  MarketplaceQuery through(ListingsTable& table) const {
    return MarketplaceQuery(publisher_->catalog(), publisher_->store(), &table);
  }
  MarketplaceQuery fresh() const { return MarketplaceQuery(publisher_->catalog(), publisher_->store()); }
  // What a query gives: the text search, then the distance query.
  std::vector<std::string> answers(const MarketplaceQuery& q) const {
    std::vector<std::string> out = hit_ids(q.by_subject("", 50));
    out.push_back("|");
    for (auto& id : hit_ids(q.near(52.5, 13.4, 10, 50))) out.push_back(std::move(id));
    return out;
  }
  // Runs SQL on the table's file as another program might have left it.
  void edit_file(const std::string& sql) const {
    detail::DuckDbSession session;
    ASSERT_TRUE(session.open(table_file(), publisher_->store().query_root()));
    auto ran = session.run(sql);
    ASSERT_TRUE(ran) << ran.error().message();
  }

  testing::TempDir dir_;
  std::unique_ptr<Publisher> publisher_;
};

TEST_F(KeptTableTest, SurvivesARestartAndReadsOnlyThePartitionsAddedSince) {
  publish(kept_listing("A", "TA", "2026-05-01T10:00:00Z"));
  publish(kept_listing("B", "TB", "2026-05-01T11:00:00Z"));
  {
    ListingsTable table(table_dir());
    EXPECT_EQ(hit_ids(through(table).by_subject("", 10)), (std::vector<std::string>{"B", "A"}));
    EXPECT_TRUE(table.in_file());
  }
  // A's object is gone: a fresh query, which reads every partition, fails;
  // the restarted table still holds A's rows and reads only C's partition.
  auto doc = publisher_->catalog().get(kListingsDatasetId);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(fs::remove(doc->partitions[0].s3_uri.substr(7)));
  ListingRecord c = kept_listing("C", "TA", "2026-05-01T12:00:00Z");
  c.supersedes_listing_id = "A";
  publish(c);
  EXPECT_FALSE(fresh().by_subject("", 10));
  ListingsTable restarted(table_dir());
  EXPECT_EQ(hit_ids(through(restarted).by_subject("", 10)), (std::vector<std::string>{"C", "B"}));
  EXPECT_TRUE(restarted.in_file());
  EXPECT_EQ(restarted.loaded_partitions(), 3u);
  auto old = through(restarted).by_listing_id("A");
  ASSERT_TRUE(old && *old);
  EXPECT_EQ((*old)->published_ts, "2026-05-01T10:00:00Z");
}

TEST_F(KeptTableTest, AFileThatDoesNotMatchIsBuiltAgainFromTheCatalog) {
  // A current row no partition holds: it shows in the answers of a file
  // that is trusted when it should not be.
  const std::string ghost =
      "INSERT INTO listings (listing_id, source_thing_id, direction, status, published_ts, lat, lon) "
      "VALUES ('GHOST', 'TG', 'offer', 'open', '2026-06-01T00:00:00Z', 52.5, 13.4); "
      "INSERT INTO current_listings (listing_id, source_thing_id, direction, status, published_ts, lat, lon, "
      "lat_cos, lat_sin, lon_rad) SELECT listing_id, source_thing_id, direction, status, published_ts, lat, "
      "lon, cos(radians(lat)), sin(radians(lat)), radians(lon) FROM listings WHERE listing_id = 'GHOST'; ";
  struct Case {
    std::string name;
    std::function<void(const KeptTableTest&)> spoil;
  };
  const std::vector<Case> cases = {
      {"not a database", [](const KeptTableTest& t) { std::ofstream(t.table_file(), std::ios::trunc) << "junk"; }},
      {"another layout version",
       [&](const KeptTableTest& t) {
         t.edit_file(ghost + "UPDATE kept_meta SET schema_version = schema_version + 1");
       }},
      {"made for another store directory",
       [&](const KeptTableTest& t) { t.edit_file(ghost + "UPDATE kept_meta SET query_root = '/elsewhere'"); }},
      {"without its current rows", [](const KeptTableTest& t) { t.edit_file("DROP TABLE current_listings"); }},
      // Taken in from a partition the catalog does not list (any more).
      {"a partition the catalog lacks",
       [&](const KeptTableTest& t) {
         t.edit_file(ghost + "INSERT INTO kept_partitions VALUES ('file:///gone.ndjson', 'h')");
       }},
  };
  publish(kept_listing("A", "TA", "2026-05-01T10:00:00Z"));
  ListingRecord b = kept_listing("B", "TB", "2026-05-01T11:00:00Z");
  *b.lat += 0.01;
  publish(b);
  const std::vector<std::string> expected = answers(fresh());
  ASSERT_EQ(expected, (std::vector<std::string>{"B", "A", "|", "A", "B"}));
  for (const Case& c : cases) {
    {
      ListingsTable table(table_dir());
      ASSERT_EQ(answers(through(table)), expected) << c.name;
    }
    c.spoil(*this);
    ListingsTable table(table_dir());
    EXPECT_EQ(answers(through(table)), expected) << c.name;
    EXPECT_TRUE(table.in_file()) << c.name;
    EXPECT_EQ(table.loaded_partitions(), 2u) << c.name;
  }
}

TEST_F(KeptTableTest, AFolderInUseKeepsTheSecondTablesRowsInMemory) {
  publish(kept_listing("A", "TA", "2026-05-01T10:00:00Z"));
  ListingsTable first(table_dir());
  ASSERT_EQ(hit_ids(through(first).by_subject("", 10)), std::vector<std::string>{"A"});
  ASSERT_TRUE(first.in_file());
  ListingsTable second(table_dir());
  EXPECT_EQ(hit_ids(through(second).by_subject("", 10)), std::vector<std::string>{"A"});
  EXPECT_FALSE(second.in_file());
  // The first one still keeps its file up to date.
  publish(kept_listing("B", "TB", "2026-05-01T11:00:00Z"));
  EXPECT_EQ(hit_ids(through(first).by_subject("", 10)), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(hit_ids(through(second).by_subject("", 10)), (std::vector<std::string>{"B", "A"}));
}

// The start-up loads the table while the first searches may already ask:
// they wait for the load and answer as a fresh query does.
TEST_F(KeptTableTest, QueriesDuringTheLoadWaitForItAndAnswerAsAFreshQuery) {
  for (int i = 0; i < 40; ++i) {
    ListingRecord r =
        kept_listing(fmt::format("L{:02}", i), fmt::format("T{}", i % 25), fmt::format("2026-05-01T10:{:02}:00Z", i));
    *r.lat += i * 0.001;  // distinct distances: ties come in the engine's order
    publish(r);
  }
  const std::vector<std::string> expected = answers(fresh());
  ListingsTable table(table_dir());
  std::thread load([&] { EXPECT_TRUE(table.refresh(publisher_->catalog(), publisher_->store())); });
  std::vector<std::vector<std::string>> seen(3);
  std::vector<std::thread> askers;
  for (auto& s : seen) askers.emplace_back([&] { s = answers(through(table)); });
  load.join();
  for (auto& t : askers) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, expected);
  EXPECT_EQ(table.loaded_partitions(), 40u);
}

}  // namespace
}  // namespace orvane::dataset
