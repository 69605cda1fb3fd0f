#pragma once
// The publisher, the only writer of dataset partitions: a listing record
// becomes one object of the listings dataset, a batch of workflow-run rows
// one newline-delimited object of the workflow-run dataset; each is put once
// and then appended to its dataset's catalog document.
//
// Object keys: "marketplace.listings.v1/listings/{date}/{geo4}/{listing_id}
// .ndjson" (partition key "{date}/{geo4}/{listing_id}") and
// "analytics.workflow_runs.v1/{date}/{batch_id}.ndjson" (partition key
// "{date}/{batch_id}"). {date} is the first ten bytes of the timestamp, or
// "unknown"; {geo4} is the first four characters of the geohash when they
// are all of the geohash alphabet, else "xxxx"; {batch_id} a fresh UUID.
//
// Blocking calls, callable from any thread. A publish reads, extends and
// writes its dataset's catalog document; publishes of one process into one
// dataset are serialised by the publisher's lock, so none drops another's
// partition. The publisher keeps the document it wrote last with its bytes:
// while the file still holds those bytes a publish extends the kept document
// instead of parsing the file again; a file another writer changed is read
// afresh.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/dataset/catalog.hpp"
#include "core/dataset/listing.hpp"
#include "core/dataset/schemas.hpp"
#include "core/dataset/store.hpp"

namespace orvane::dataset {

// The publisher's error. Display texts: "store: {}", "catalog: {}",
// "json: {}", "duckdb: {}" (never produced by a publish) and, for `Message`,
// the text alone ("no workflow run rows").
class PublishError {
 public:
  enum class Kind : std::uint8_t { Store, Catalog, Json, DuckDb, Message };

  static PublishError store(ObjectStoreError e);
  static PublishError catalog(CatalogError e);
  static PublishError json(std::string text) { return PublishError(Kind::Json, std::move(text)); }
  static PublishError duckdb(std::string text) { return PublishError(Kind::DuckDb, std::move(text)); }
  static PublishError message_only(std::string text) { return PublishError(Kind::Message, std::move(text)); }

  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  PublishError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  // The display text of the inner error, or the text.
  std::string text_;
};

template <class T>
using PublishResult = std::expected<T, PublishError>;

// The {date} segment of a timestamp text.
std::string date_segment(std::string_view ts);
// The {geo4} segment of a geohash.
std::string geo4_segment(const std::optional<std::string>& geo_hash);
// The object key and the catalog partition key of a listing record.
std::string listing_object_key(const ListingRecord& record);
std::string listing_partition_key(const ListingRecord& record);

class Publisher {
 public:
  Publisher(DatasetCatalog catalog, std::shared_ptr<const ObjectStore> store)
      : catalog_(std::move(catalog)), store_(std::move(store)), held_(std::make_unique<Held>()) {}

  const DatasetCatalog& catalog() const { return catalog_; }
  const ObjectStore& store() const { return *store_; }
  const std::shared_ptr<const ObjectStore>& shared_store() const { return store_; }

  // Puts the record's compact JSON (no line break) as an immutable object and
  // appends its partition (row count 1, min and max the publication time) to
  // the listings document, created "public-read" with schema version "1".
  // The same record again succeeds and appends a second, equal entry; other
  // bytes under the same key fail with the store's immutable-key refusal.
  PublishResult<PutResult> publish_listing(const ListingRecord& record) const;
  // Puts one object of the rows, each a compact JSON line ending in "\n",
  // and appends its partition (min and max the smallest and largest
  // `started_ts`) to the workflow-run document ("org-private"). No rows:
  // "no workflow run rows", nothing written.
  PublishResult<PutResult> publish_workflow_runs(std::span<const AnalyticsWorkflowRunRow> rows) const;

 private:
  PublishResult<void> append_partition(std::string_view dataset_id, DatasetVisibility visibility,
                                       PartitionMeta partition) const;

  // A document as this publisher last wrote it, and the bytes written.
  struct Written {
    std::string bytes;
    DatasetDocument document;
  };
  struct Held {
    std::mutex lock;
    // By dataset id; guarded by `lock`.
    std::map<std::string, Written, std::less<>> written;
  };

  // The document to extend: the kept one while the file holds its bytes,
  // else the file's, else a new one.
  PublishResult<DatasetDocument> current_document(std::string_view dataset_id, DatasetVisibility visibility,
                                                  std::optional<Written> kept) const;

  DatasetCatalog catalog_;
  std::shared_ptr<const ObjectStore> store_;
  std::unique_ptr<Held> held_;
};

}  // namespace orvane::dataset
