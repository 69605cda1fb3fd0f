/*
 * Checks how a Publisher stores listings and workflow runs as objects and records them in the
 * catalog. A publish first puts an object under a key built from its date and then adds a
 * partition to the dataset's document, so a failed put leaves the catalog untouched and a failed
 * catalog step leaves an object that a retry accepts. The fixture wraps a folder store in a
 * FaultyStore, which records puts and can make them fail. Several publishers built from one
 * fixture share its store and catalog directory, as separate processes would.
 */
#include "core/dataset/publish.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/dataset/tests/faulty_store_support.hpp"
#include "core/dataset/tests/files_support.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;

// Fills the fields that the keys depend on, id, timestamp and geohash, and gives the others fixed
// values, so two calls with equal arguments yield equal bytes.
ListingRecord listing_at(std::string id, std::string ts, std::optional<std::string> geo) {
  ListingRecord r;
  r.listing_id = std::move(id);
  r.source_thing_id = "thing";
  r.definition_id = "def@1";
  r.direction = "offer";
  r.published_ts = std::move(ts);
  r.geo_hash = std::move(geo);
  return r;
}

// The initialisers follow the declaration order of the row; the two nullopt values are
// completed_ts and form_status, which a test sets itself when it needs them.
AnalyticsWorkflowRunRow run(std::string started) {
  return AnalyticsWorkflowRunRow{"run", "def", 3, std::move(started), std::nullopt, "active", "box-1", std::nullopt};
}

TEST(ListingKeys, TakeTheDateAndGeohashSegmentsSafely) {
  struct Case {
    std::string ts;
    std::optional<std::string> geo;
    std::string key;
  };
  // The date is the first ten bytes, the geohash segment at most four characters. "2026-05-0" has
  // nine bytes and gives "unknown"; in the last case the tenth byte is the first half of a
  // two-byte character, so cutting there would split it. "ailo" is lower case, but a, i, l and o
  // are exactly the letters the geohash alphabet leaves out.
  const Case cases[] = {
      {"2026-05-01T10:00:00Z", "u4pruydqqvj", "2026-05-01/u4pr/L"},
      {"2026-05-01T10:00:00Z", std::nullopt, "2026-05-01/xxxx/L"},
      {"2026-05-01T10:00:00Z", "u4p", "2026-05-01/u4p/L"},
      // Not of the geohash alphabet (which names directories): the placeholder.
      {"2026-05-01T10:00:00Z", "", "2026-05-01/xxxx/L"},
      {"2026-05-01T10:00:00Z", "../x", "2026-05-01/xxxx/L"},
      {"2026-05-01T10:00:00Z", "U4PR", "2026-05-01/xxxx/L"},
      {"2026-05-01T10:00:00Z", "ailo", "2026-05-01/xxxx/L"},
      {"2026-05-01", "u4pr", "2026-05-01/u4pr/L"},
      {"2026-05-0", "u4pr", "unknown/u4pr/L"},
      {"2026-05-0\xC3\xA9", "u4pr", "unknown/u4pr/L"},
  };
  for (const auto& c : cases) {
    const ListingRecord r = listing_at("L", c.ts, c.geo);
    EXPECT_EQ(listing_partition_key(r), c.key) << c.ts;
    // The object key is the partition key with the dataset prefix and a suffix, so a catalog entry
    // and its object can be matched by name.
    EXPECT_EQ(listing_object_key(r), "marketplace.listings.v1/listings/" + c.key + ".ndjson");
  }
}

// Makes a new publisher on each call over the same store and catalog directory. State shared
// between publishers is therefore in files and in store_, not in the publisher objects.
class PublisherTest : public ::testing::Test {
 protected:
  PublisherTest() {
    // A constructor cannot use ASSERT macros, which return from the function, so a failed open is
    // recorded with EXPECT.
    auto fs_store = FsObjectStore::open(dir_.path() / "s3", "public-listings");
    EXPECT_TRUE(fs_store);
    store_ = std::make_shared<FaultyStore>(std::make_shared<FsObjectStore>(std::move(*fs_store)));
  }
  Publisher publisher() const { return Publisher(DatasetCatalog(dir_.path() / "catalog"), store_); }
  fs::path bucket() const { return dir_.path() / "s3" / "public-listings"; }

  // Declared before store_ and so destroyed after it: the store goes away while its directory
  // still exists.
  testing::TempDir dir_;
  std::shared_ptr<FaultyStore> store_;
};

TEST_F(PublisherTest, PublishesAListingAsOneObjectAndOnePartition) {
  const Publisher p = publisher();
  const ListingRecord r = listing_at("L1", "2026-05-01T10:00:00Z", "u4pruydqqvj");
  auto put = p.publish_listing(r);
  ASSERT_TRUE(put) << put.error().message();
  const std::string key = "marketplace.listings.v1/listings/2026-05-01/u4pr/L1.ndjson";
  EXPECT_EQ(put->key, key);
  // The file holds exactly the bytes that to_json gives; the content hash in the partition below
  // is taken over the same bytes.
  EXPECT_EQ(whole_file(bucket() / key), r.to_json());
  auto doc = p.catalog().get("marketplace.listings.v1");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->schema_version, "1");
  EXPECT_EQ(doc->visibility, DatasetVisibility::PublicRead);
  // With a single row, the smallest and largest timestamps are both published_ts and the row count
  // is 1.
  const PartitionMeta expected{"2026-05-01/u4pr/L1",
                               "file://" + (bucket() / key).string(),
                               1,
                               "2026-05-01T10:00:00Z",
                               "2026-05-01T10:00:00Z",
                               content_hash(r.to_json())};
  ASSERT_EQ(doc->partitions, std::vector<PartitionMeta>{expected});

  // Again: a second, equal entry; other bytes under the key: refused.
  ASSERT_TRUE(p.publish_listing(r));
  // The store accepts equal bytes under an existing key, and the catalog appends without looking
  // for duplicates, so one object is listed twice.
  EXPECT_EQ(p.catalog().get("marketplace.listings.v1")->partitions, (std::vector<PartitionMeta>{expected, expected}));
  ListingRecord changed = r;
  // subject_text is not part of the key, so the changed record aims at the same object with
  // different bytes.
  changed.subject_text = "other";
  auto refused = p.publish_listing(changed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "store: io: refusing to mutate immutable key " + key);
  // The refused put ends the publish before the catalog step, so the count stays at 2.
  EXPECT_EQ(p.catalog().get("marketplace.listings.v1")->partitions.size(), 2u);
}

TEST_F(PublisherTest, AListingWithAnUnsafeIdIsRefusedBeforeAnythingIsWritten) {
  const Publisher p = publisher();
  auto put = p.publish_listing(listing_at("../../escape", "2026-05-01T10:00:00Z", "u4pr"));
  ASSERT_FALSE(put);
  EXPECT_EQ(
      put.error().message(),
      "store: io: refusing unsafe object key marketplace.listings.v1/listings/2026-05-01/u4pr/../../escape.ndjson");
  // The key is refused at the put, and the missing catalog file shows that no partition was
  // recorded for it.
  EXPECT_FALSE(fs::exists(p.catalog().path_for("marketplace.listings.v1")));
}

TEST_F(PublisherTest, AFailedCatalogStepLeavesTheObjectAndARetrySucceeds) {
  const Publisher p = publisher();
  fs::create_directories(dir_.path());
  // The catalog directory cannot be made below a regular file.
  dir_.write("catalog", "not a directory");
  const ListingRecord r = listing_at("L1", "2026-05-01T10:00:00Z", "u4pr");
  auto failed = p.publish_listing(r);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("catalog: io: ")) << failed.error().message();
  // The object was stored before the catalog failed, and it is not rolled back.
  EXPECT_TRUE(*store_->exists(listing_object_key(r)));
  fs::remove(dir_.path() / "catalog");
  // The retry puts the same bytes under the same key, which the store allows, and then completes
  // the catalog step. The failed attempt left no entry, so there is one partition, not two.
  ASSERT_TRUE(p.publish_listing(r));
  EXPECT_EQ(p.catalog().get("marketplace.listings.v1")->partitions.size(), 1u);
}

TEST_F(PublisherTest, AFailedPutLeavesTheCatalogUntouched) {
  const Publisher p = publisher();
  // Makes puts matching "listings" fail, which covers the key of the object published next.
  store_->fail_puts_of("listings");
  auto failed = p.publish_listing(listing_at("L1", "2026-05-01T10:00:00Z", "u4pr"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "store: s3: injected failure");
  EXPECT_FALSE(fs::exists(p.catalog().path_for("marketplace.listings.v1")));
}

// Lists the partition keys in document order. The document must exist, since the result is
// dereferenced unchecked.
std::vector<std::string> partition_keys(const Publisher& p) {
  std::vector<std::string> keys;
  // The document is held in a named variable because a range-for over a member reached through the
  // temporary result would, before C++23, outlive that temporary.
  const auto document = p.catalog().get("marketplace.listings.v1");
  for (const auto& part : document->partitions) keys.push_back(part.key);
  return keys;
}

TEST_F(PublisherTest, APublishExtendsWhatTheCatalogFileHoldsWhoeverWroteIt) {
  // Two publishers on one catalog, as two processes of one data directory.
  const Publisher a = publisher();
  const Publisher b = publisher();
  ASSERT_TRUE(a.publish_listing(listing_at("L1", "2026-05-01T10:00:00Z", "u4pr")));
  ASSERT_TRUE(b.publish_listing(listing_at("L2", "2026-05-01T10:00:00Z", "u4pr")));
  // This publisher last wrote a document holding L1 alone. Extending that one instead of the file
  // would lose L2.
  ASSERT_TRUE(a.publish_listing(listing_at("L3", "2026-05-01T10:00:00Z", "u4pr")));
  EXPECT_EQ(partition_keys(a),
            (std::vector<std::string>{"2026-05-01/u4pr/L1", "2026-05-01/u4pr/L2", "2026-05-01/u4pr/L3"}));

  // A rewrite of the same length (one hash changed) is read, not the
  // document the publisher wrote before.
  const fs::path file = a.catalog().path_for("marketplace.listings.v1");
  DatasetDocument changed = *a.catalog().get("marketplace.listings.v1");
  // Replaces the last hash character with a different one while keeping the length: a final "a"
  // becomes "0", and a final "0" becomes "1".
  changed.partitions[0].content_hash.back() = changed.partitions[0].content_hash.back() == '0' ? '1' : '0';
  const std::string rewritten = write_dataset_document(changed);
  // Confirms the setup: with equal sizes, a check of the file's length alone could not notice the
  // rewrite.
  ASSERT_EQ(rewritten.size(), whole_file(file).size());
  dir_.write("catalog/marketplace.listings.v1.json", rewritten);
  ASSERT_TRUE(a.publish_listing(listing_at("L4", "2026-05-01T10:00:00Z", "u4pr")));
  auto after = a.catalog().get("marketplace.listings.v1");
  ASSERT_TRUE(after);
  ASSERT_EQ(after->partitions.size(), 4u);
  // The altered hash is carried over, so the publish extended the rewritten file and not a
  // remembered copy.
  EXPECT_EQ(after->partitions[0], changed.partitions[0]);
  EXPECT_EQ(after->partitions[3].key, "2026-05-01/u4pr/L4");
  EXPECT_EQ(whole_file(file), write_dataset_document(*after));

  // A file that became unreadable fails the publish, and keeps failing it
  // until it is mended; nothing of the kept document is written over it.
  dir_.write("catalog/marketplace.listings.v1.json", "{\"dataset_id\":");
  auto broken = a.publish_listing(listing_at("L5", "2026-05-01T10:00:00Z", "u4pr"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("catalog: json: ")) << broken.error().message();
  // The broken text is still there: a failed read does not lead to a write.
  EXPECT_EQ(whole_file(file), "{\"dataset_id\":");
  // Tried twice, because a first failure must not make the publisher fall back on an older
  // document the next time.
  EXPECT_FALSE(a.publish_listing(listing_at("L6", "2026-05-01T10:00:00Z", "u4pr")));
  fs::remove(file);
  ASSERT_TRUE(a.publish_listing(listing_at("L7", "2026-05-01T10:00:00Z", "u4pr")));
  // With the file gone, the document starts afresh. L1 to L4 do not return, so the file and not
  // the publisher's memory decides what the catalog holds.
  EXPECT_EQ(partition_keys(a), std::vector<std::string>{"2026-05-01/u4pr/L7"});
}

TEST_F(PublisherTest, AListingIdThatIsNotUtf8IsMergedWithTheRemoteOnce) {
  auto remote_fs = FsObjectStore::open(dir_.path() / "remote", "catalogs");
  ASSERT_TRUE(remote_fs);
  auto remote = std::make_shared<FsObjectStore>(std::move(*remote_fs));
  // Only the catalog gets the remote; the listing objects still go to the fixture's store.
  const Publisher p(DatasetCatalog(dir_.path() / "catalog").with_remote(remote), store_);
  ASSERT_TRUE(p.publish_listing(listing_at("L\xFF", "2026-05-01T10:00:00Z", "u4pr")));
  ASSERT_TRUE(p.publish_listing(listing_at("L2", "2026-05-01T10:00:00Z", "u4pr")));
  // The key was written repaired; the next publish matched it with the
  // remote's copy instead of adding the unrepaired one again.
  auto latest = read_dataset_document(*remote->get("catalog/marketplace.listings.v1/latest.json"));
  ASSERT_TRUE(latest);
  ASSERT_EQ(latest->partitions.size(), 2u);
  // The byte FF is not valid UTF-8 and is replaced by U+FFFD, written as EF BF BD. The second
  // publish has to compare keys in this form, or L2 would come third.
  EXPECT_EQ(latest->partitions[0].key, "2026-05-01/u4pr/L\xEF\xBF\xBD");
  EXPECT_EQ(*p.catalog().get("marketplace.listings.v1"), *latest);
}

TEST_F(PublisherTest, PublishesAWorkflowRunBatchAsOneObject) {
  const Publisher p = publisher();
  // An empty batch has no first row to take a date from. It is refused before a put, as the empty
  // list below shows.
  EXPECT_EQ(p.publish_workflow_runs({}).error().message(), "no workflow run rows");
  EXPECT_TRUE(store_->puts().empty());

  // The rows are out of time order on purpose: the key's date comes from the first row, the
  // smallest timestamp from the second and the largest from the third.
  std::vector<AnalyticsWorkflowRunRow> rows = {run("2026-05-02T09:00:00Z"), run("2026-05-01T23:00:00Z"),
                                               run("2026-05-03T00:00:00Z")};
  rows[1].completed_ts = "2026-05-02T00:00:00Z";
  rows[1].form_box_id.reset();
  rows[1].form_status = "completed";
  auto put = p.publish_workflow_runs(rows);
  ASSERT_TRUE(put) << put.error().message();
  ASSERT_TRUE(put->key.starts_with("analytics.workflow_runs.v1/2026-05-02/")) << put->key;
  // Takes the 36 characters after the date as the batch id, which the partition key must repeat
  // below.
  const std::string batch = put->key.substr(std::string("analytics.workflow_runs.v1/2026-05-02/").size(), 36);
  EXPECT_EQ(put->key.substr(put->key.size() - 7), ".ndjson");
  // Rows keep the order they were given in, each ending in a newline, the last included. Optional
  // fields without a value are left out rather than written as null.
  EXPECT_EQ(whole_file(bucket() / put->key),
            R"({"run_id":"run","definition_id":"def","definition_version":3,"started_ts":"2026-05-02T09:00:00Z",)"
            R"("status":"active","form_box_id":"box-1"})"
            "\n"
            R"({"run_id":"run","definition_id":"def","definition_version":3,"started_ts":"2026-05-01T23:00:00Z",)"
            R"("completed_ts":"2026-05-02T00:00:00Z","status":"active","form_status":"completed"})"
            "\n"
            R"({"run_id":"run","definition_id":"def","definition_version":3,"started_ts":"2026-05-03T00:00:00Z",)"
            R"("status":"active","form_box_id":"box-1"})"
            "\n");
  auto doc = p.catalog().get("analytics.workflow_runs.v1");
  ASSERT_TRUE(doc);
  // Workflow runs are private to the organisation, while listings are publicly readable.
  EXPECT_EQ(doc->visibility, DatasetVisibility::OrgPrivate);
  ASSERT_EQ(doc->partitions.size(), 1u);
  EXPECT_EQ(doc->partitions[0].key, "2026-05-02/" + batch);
  EXPECT_EQ(doc->partitions[0].row_count, 3u);
  // The earliest start belongs to the second row, so this date is a day before the one in the key.
  // A date filter has to use these bounds, not the key.
  EXPECT_EQ(doc->partitions[0].min_ts, "2026-05-01T23:00:00Z");
  EXPECT_EQ(doc->partitions[0].max_ts, "2026-05-03T00:00:00Z");
  // Each batch has an id of its own.
  auto second = p.publish_workflow_runs(rows);
  ASSERT_TRUE(second);
  // The same rows go under a new key, so publishing a batch again adds an object instead of
  // meeting the one already stored.
  EXPECT_NE(second->key, put->key);
}

// Adding a partition reads, extends and rewrites one shared document, so two unguarded publishes
// could both start from the same state and lose an entry. The ids run from "0-0" to "3-14" without
// repeats, so the final count shows a loss.
TEST_F(PublisherTest, ConcurrentPublishesKeepEveryPartition) {
  const Publisher p = publisher();
  constexpr int kThreads = 4;
  constexpr int kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because t changes as the loop goes on. The publisher
    // is captured by reference, which holds because the threads are joined before it goes out of
    // scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(
            p.publish_listing(listing_at(std::to_string(t) + "-" + std::to_string(i), "2026-05-01T10:00:00Z", "u4pr")));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads with 15 listings each must leave 60 partitions.
  EXPECT_EQ(p.catalog().get("marketplace.listings.v1")->partitions.size(), std::size_t{kThreads * kEach});
}

}  // namespace
}  // namespace orvane::dataset
