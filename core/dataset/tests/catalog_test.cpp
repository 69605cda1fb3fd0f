#include "core/dataset/catalog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/dataset/tests/faulty_store_support.hpp"
#include "core/dataset/tests/files_support.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;

PartitionMeta partition(std::string key, std::string hash, bool with_range = true) {
  PartitionMeta p{std::move(key), "file:///x", 1, std::nullopt, std::nullopt, std::move(hash)};
  if (with_range) {
    p.min_ts = "2026-05-01T10:00:00Z";
    p.max_ts = "2026-05-02T10:00:00Z";
  }
  return p;
}

DatasetDocument document(std::vector<PartitionMeta> partitions = {}) {
  return DatasetDocument{"marketplace.listings.v1", "1", DatasetVisibility::PublicRead, std::move(partitions),
                         std::nullopt};
}

TEST(CatalogSafeId, ReplacesEverySlash) {
  EXPECT_EQ(catalog_safe_id("a/b"), "a__b");
  EXPECT_EQ(catalog_safe_id("a//b"), "a____b");
  EXPECT_EQ(catalog_safe_id("marketplace.listings.v1"), "marketplace.listings.v1");
  EXPECT_EQ(catalog_safe_id("/"), "__");
}

TEST(DatasetDocumentJson, WritesTheDocumentPrettyPrinted) {
  EXPECT_EQ(write_dataset_document(document()),
            "{\n  \"dataset_id\": \"marketplace.listings.v1\",\n  \"schema_version\": \"1\",\n"
            "  \"visibility\": \"public-read\",\n  \"partitions\": []\n}");
  DatasetDocument d = document({partition("k1", "h1"), partition("k2", "h2", false)});
  d.visibility = DatasetVisibility::OrgPrivate;
  d.schema = json::Tree::parse(R"({"z":[1,{"b":true,"a":null}],"a":"x"})");
  EXPECT_EQ(write_dataset_document(d),
            R"({
  "dataset_id": "marketplace.listings.v1",
  "schema_version": "1",
  "visibility": "org-private",
  "partitions": [
    {
      "key": "k1",
      "s3_uri": "file:///x",
      "row_count": 1,
      "min_ts": "2026-05-01T10:00:00Z",
      "max_ts": "2026-05-02T10:00:00Z",
      "content_hash": "h1"
    },
    {
      "key": "k2",
      "s3_uri": "file:///x",
      "row_count": 1,
      "content_hash": "h2"
    }
  ],
  "schema": {
    "a": "x",
    "z": [
      1,
      {
        "a": null,
        "b": true
      }
    ]
  }
})");
}

// The document as the general JSON library lays it out (the text peers have
// always read and hashed): the writer must give the same bytes.
std::string library_text(const DatasetDocument& d) {
  using Ordered = nlohmann::ordered_json;
  Ordered doc = Ordered::object();
  doc["dataset_id"] = d.dataset_id;
  doc["schema_version"] = d.schema_version;
  doc["visibility"] = std::string(dataset_visibility_text(d.visibility));
  Ordered partitions = Ordered::array();
  for (const auto& p : d.partitions) {
    Ordered o = Ordered::object();
    o["key"] = p.key;
    o["s3_uri"] = p.s3_uri;
    o["row_count"] = p.row_count;
    if (p.min_ts) o["min_ts"] = *p.min_ts;
    if (p.max_ts) o["max_ts"] = *p.max_ts;
    o["content_hash"] = p.content_hash;
    partitions.push_back(std::move(o));
  }
  doc["partitions"] = std::move(partitions);
  if (d.schema) doc["schema"] = Ordered::parse(d.schema->dump());
  return doc.dump(2, ' ', false, Ordered::error_handler_t::replace);
}

TEST(DatasetDocumentJson, WritesTheBytesOfTheLibraryLayout) {
  // Escapes, non-ASCII text, and ill-formed UTF-8 (lone continuation, cut
  // short at the end and before ASCII, overlong, surrogate, above U+10FFFF,
  // Latin-1): each part written as one U+FFFD where the library puts one.
  const std::string texts[] = {
      "",
      "plain/key-0",
      "q\"b\\s/t\t\n\r\b\f\x01\x1f\x7f end",
      "caf\xC3\xA9 \xF0\x9F\x9A\xB2 \xE2\x82\xAC",
      "a\x80z",
      "end\xE2\x82",
      "mid\xE2\x82z",
      "\xC0\xAF\xE0\x80\xAF",
      "\xED\xA0\x80x",
      "\xF4\x90\x80\x80y",
      "\xF0\x9F\x9A",
      "Latin-1 \xE9t\xE9",
      "0123456789ghijkl\xFFghijklmn01234567",
  };
  std::vector<PartitionMeta> partitions;
  for (const auto& t : texts) {
    partitions.push_back(PartitionMeta{t, "file:///" + t, 18446744073709551615ULL, t, std::nullopt, t});
    partitions.push_back(PartitionMeta{"k", t, 0, std::nullopt, t, "h"});
  }
  std::vector<DatasetDocument> documents = {document(), document(partitions), document({partition("k", "h")})};
  for (const auto& t : texts) documents.push_back(DatasetDocument{t, t, DatasetVisibility::OrgPrivate, {}, {}});
  DatasetDocument with_schema = document({partition("k", "h")});
  with_schema.schema = json::Tree::parse(
      R"({"z":[1,{"b":true,"a":null,"e":{},"f":[]}],"a":"x\ny","n":-3,"u":18446744073709551615,"d":0.1,"g":1e300})");
  documents.push_back(with_schema);
  with_schema.partitions.clear();
  with_schema.schema = json::Tree::object();
  documents.push_back(with_schema);
  for (const auto& d : documents) {
    EXPECT_EQ(write_dataset_document(d), library_text(d)) << d.dataset_id;
  }
}

TEST(DatasetDocumentJson, ReadsTolerantlyAndRefusesWhatIsNoDocument) {
  auto plain = read_dataset_document(
      R"({"extra":[1],"visibility":"public-read","schema_version":"1","dataset_id":"d","schema":null})");
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_TRUE(plain->partitions.empty());
  EXPECT_FALSE(plain->schema);
  EXPECT_EQ(write_dataset_document(*plain).find("extra"), std::string::npos);

  const std::string head = R"("dataset_id":"d","schema_version":"1")";
  const std::pair<std::string, std::string> refused[] = {
      {"{" + head + "}", "missing field `visibility`"},
      {"{" + head + R"(,"visibility":"public"})", "unknown variant `public`, expected `public-read` or `org-private`"},
      {"{" + head + R"(,"visibility":"public-read","dataset_id":"e"})", "duplicate field `dataset_id`"},
      {"{" + head +
           R"(,"visibility":"public-read","partitions":[{"key":"k","s3_uri":"u","row_count":-1,"content_hash":"h"}]})",
       "invalid value: integer `-1`, expected u64"},
      {"{" + head +
           R"(,"visibility":"public-read","partitions":[{"key":"k","s3_uri":"u","row_count":1.5,"content_hash":"h"}]})",
       "invalid type: floating point `1.5`, expected u64"},
      {"{" + head + R"(,"visibility":"public-read","partitions":[{"key":"k","s3_uri":"u","row_count":1}]})",
       "missing field `content_hash`"},
      {"{" + head + R"(,"visibility":"public-read"} {})", "trailing characters"},
  };
  for (const auto& [text, message] : refused) {
    auto r = read_dataset_document(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().message.starts_with(message)) << text << " gave: " << r.error().message;
  }
}

class CatalogTest : public ::testing::Test {
 protected:
  DatasetCatalog local_catalog() const { return DatasetCatalog(dir_.path() / "catalog"); }
  std::shared_ptr<FaultyStore> remote_store(std::string bucket = "remote") const {
    auto store = FsObjectStore::open(dir_.path() / "s3", std::move(bucket));
    EXPECT_TRUE(store);
    return std::make_shared<FaultyStore>(std::make_shared<FsObjectStore>(std::move(*store)));
  }
  testing::TempDir dir_;
};

TEST_F(CatalogTest, ADatasetNeverWrittenIsNotFoundAndGetOrCreateWritesNothing) {
  const DatasetCatalog catalog = local_catalog();
  auto got = catalog.get("analytics.workflow_runs.v1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), CatalogError::Kind::NotFound);
  EXPECT_EQ(got.error().message(), "dataset not found: analytics.workflow_runs.v1");
  auto made = catalog.get_or_create("analytics.workflow_runs.v1", "1", DatasetVisibility::OrgPrivate);
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, (DatasetDocument{"analytics.workflow_runs.v1", "1", DatasetVisibility::OrgPrivate, {}, {}}));
  EXPECT_FALSE(fs::exists(catalog.path_for("analytics.workflow_runs.v1")));
}

TEST_F(CatalogTest, PutWithoutARemoteWritesTheLocalFileOnly) {
  const DatasetCatalog catalog = local_catalog();
  DatasetDocument d = document({partition("k1", "h1")});
  d.dataset_id = "a/b";
  ASSERT_TRUE(catalog.put(d));
  EXPECT_EQ(catalog.path_for("a/b"), dir_.path() / "catalog" / "a__b.json");
  EXPECT_EQ(whole_file(catalog.path_for("a/b")), write_dataset_document(d));
  EXPECT_EQ(*catalog.get("a/b"), d);
  // get_or_create returns what is there, not the new settings.
  EXPECT_EQ(*catalog.get_or_create("a/b", "2", DatasetVisibility::OrgPrivate), d);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path() / "catalog")) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(CatalogTest, ReadsOfABrokenLocalFile) {
  const DatasetCatalog catalog = local_catalog();
  dir_.write("catalog/x.json", "{\"dataset_id\":");
  auto broken = catalog.get("x");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), CatalogError::Kind::Json);
  EXPECT_TRUE(broken.error().message().starts_with("json: ")) << broken.error().message();
  dir_.write("catalog/y.json", "\xff\xfe");
  auto bytes = catalog.get("y");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind(), CatalogError::Kind::Io);
}

TEST_F(CatalogTest, PutMirrorsByHashBeforeTheLatestDocument) {
  auto remote = remote_store();
  const DatasetCatalog catalog = local_catalog().with_remote(remote);
  const DatasetDocument d = document({partition("k1", "h1")});
  ASSERT_TRUE(catalog.put(d));
  const std::string bytes = whole_file(catalog.path_for(d.dataset_id));
  EXPECT_EQ(bytes, write_dataset_document(d));
  const std::string by_hash = "catalog/marketplace.listings.v1/by-hash/" + content_hash(bytes) + ".json";
  EXPECT_EQ(*remote->get(by_hash), bytes);
  EXPECT_EQ(*remote->get("catalog/marketplace.listings.v1/latest.json"), bytes);
  const std::vector<std::string> puts = {"immutable " + by_hash, "replace catalog/marketplace.listings.v1/latest.json"};
  EXPECT_EQ(remote->puts(), puts);
  // The same document again: the by-hash object holds the same bytes.
  EXPECT_TRUE(catalog.put(d));
}

TEST_F(CatalogTest, PutMergesThePartitionsAnotherPublisherAdded) {
  auto remote = remote_store();
  const DatasetCatalog ours = DatasetCatalog(dir_.path() / "ours").with_remote(remote);
  const DatasetCatalog theirs = DatasetCatalog(dir_.path() / "theirs").with_remote(remote);
  ASSERT_TRUE(ours.put(document({partition("a", "ha")})));
  ASSERT_TRUE(theirs.pull_remote("marketplace.listings.v1"));
  // Both append to what they last saw; neither drops the other's partition.
  ASSERT_TRUE(theirs.put(document({partition("a", "ha"), partition("b", "hb")})));
  ASSERT_TRUE(ours.put(document({partition("a", "ha"), partition("c", "hc")})));
  const DatasetDocument expected = document({partition("a", "ha"), partition("b", "hb"), partition("c", "hc")});
  EXPECT_EQ(*ours.get("marketplace.listings.v1"), expected);
  auto latest = read_dataset_document(*remote->get("catalog/marketplace.listings.v1/latest.json"));
  ASSERT_TRUE(latest);
  EXPECT_EQ(*latest, expected);
  // A partition key written again with other bytes is a partition of its own.
  ASSERT_TRUE(theirs.put(document({partition("a", "ha"), partition("b", "hb"), partition("a", "h2")})));
  EXPECT_EQ(read_dataset_document(*remote->get("catalog/marketplace.listings.v1/latest.json"))->partitions.size(), 4u);
}

TEST_F(CatalogTest, PutKeepsTheLocalFileWhenTheRemoteFails) {
  auto remote = remote_store();
  const DatasetCatalog catalog = local_catalog().with_remote(remote);
  const DatasetDocument d = document({partition("k1", "h1")});
  remote->fail_puts_of("by-hash");
  auto put = catalog.put(d);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().kind(), CatalogError::Kind::Store);
  EXPECT_EQ(put.error().message(), "store: s3: injected failure");
  EXPECT_EQ(*catalog.get(d.dataset_id), d);
  EXPECT_FALSE(*remote->exists("catalog/marketplace.listings.v1/latest.json"));

  remote->fail_puts_of("");
  remote->fail_gets_of("latest.json");
  auto unreachable = catalog.put(d);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message(), "store: s3: injected failure");

  // An unreadable remote document is left alone rather than overwritten.
  remote->fail_gets_of("");
  ASSERT_TRUE(remote->put_replace("catalog/marketplace.listings.v1/latest.json", "{broken"));
  auto unreadable = catalog.put(d);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), CatalogError::Kind::Json);
  EXPECT_EQ(*remote->get("catalog/marketplace.listings.v1/latest.json"), "{broken");
}

TEST_F(CatalogTest, PullRemoteReplacesTheLocalDocumentWithTheRemotes) {
  const DatasetCatalog alone = local_catalog();
  EXPECT_EQ(*alone.pull_remote("marketplace.listings.v1"), std::nullopt);

  auto remote = remote_store();
  const DatasetCatalog catalog = local_catalog().with_remote(remote);
  ASSERT_TRUE(alone.put(document({partition("local-only", "h")})));
  const std::string before = whole_file(catalog.path_for("marketplace.listings.v1"));
  EXPECT_EQ(*catalog.pull_remote("marketplace.listings.v1"), std::nullopt);
  EXPECT_EQ(whole_file(catalog.path_for("marketplace.listings.v1")), before);

  // The remote's document, re-serialised, replaces a newer local one.
  ASSERT_TRUE(remote->put_replace(
      "catalog/marketplace.listings.v1/latest.json",
      R"({"dataset_id":"marketplace.listings.v1","schema_version":"1","visibility":"public-read","partitions":[{"key":"r","s3_uri":"file:///x","row_count":1,"content_hash":"hr"}]})"));
  auto pulled = catalog.pull_remote("marketplace.listings.v1");
  ASSERT_TRUE(pulled && *pulled);
  const DatasetDocument expected = document({partition("r", "hr", false)});
  EXPECT_EQ(**pulled, expected);
  EXPECT_EQ(whole_file(catalog.path_for("marketplace.listings.v1")), write_dataset_document(expected));

  // A document naming another dataset lands in that dataset's file.
  ASSERT_TRUE(remote->put_replace("catalog/analytics.workflow_runs.v1/latest.json",
                                  R"({"dataset_id":"other/id","schema_version":"1","visibility":"org-private"})"));
  ASSERT_TRUE(catalog.pull_remote("analytics.workflow_runs.v1"));
  EXPECT_TRUE(fs::exists(dir_.path() / "catalog" / "other__id.json"));
  EXPECT_FALSE(fs::exists(catalog.path_for("analytics.workflow_runs.v1")));
}

TEST_F(CatalogTest, PullKnownStopsAtTheFirstFailure) {
  auto remote = remote_store();
  const DatasetCatalog catalog = local_catalog().with_remote(remote);
  EXPECT_TRUE(catalog.pull_known());
  EXPECT_FALSE(fs::exists(dir_.path() / "catalog"));
  remote->fail_gets_of("catalog/marketplace.listings.v1/");
  auto pulled = catalog.pull_known();
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(), "store: s3: injected failure");
  // The workflow-run dataset was asked for only while the listings answered.
  EXPECT_EQ(remote->gets(), (std::vector<std::string>{"catalog/marketplace.listings.v1/latest.json",
                                                      "catalog/analytics.workflow_runs.v1/latest.json",
                                                      "catalog/marketplace.listings.v1/latest.json"}));
}

TEST_F(CatalogTest, ReadersNeverSeeAHalfWrittenDocument) {
  const DatasetCatalog catalog = local_catalog();
  std::vector<PartitionMeta> many;
  for (int i = 0; i < 200; ++i) many.push_back(partition("key-" + std::to_string(i), "hash"));
  ASSERT_TRUE(catalog.put(document(many)));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop.load()) {
      if (!catalog.get("marketplace.listings.v1")) bad.fetch_add(1);
    }
  });
  for (int i = 0; i < 60; ++i) {
    many.push_back(partition("more-" + std::to_string(i), "hash"));
    ASSERT_TRUE(catalog.put(document(many)));
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace orvane::dataset
