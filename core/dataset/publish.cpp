/*
 * Writes listing records and workflow-run batches as immutable objects and records each in its
 * dataset's catalog document. Both publish methods follow the same path: build the key, put the
 * object, describe it as a partition, then hand that to append_partition. The append step runs
 * under one lock and reuses the last written document when the file's bytes still match it. Inner
 * errors are flattened to text with their kind, so callers see which stage failed.
 */
#include "core/dataset/publish.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/utf8.hpp"
#include "core/base/uuid.hpp"

namespace orvane::dataset {
namespace {

// The range test must come before the cast: U+0130 cut down to one byte would be 0x30 and pass as
// the digit 0. The alphabet has no a, i, l or o and no capitals.
bool is_geohash_char(char32_t c) {
  static constexpr std::string_view kAlphabet = "0123456789bcdefghjkmnpqrstuvwxyz";
  return c < 0x80 && kAlphabet.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

PublishError PublishError::store(ObjectStoreError e) { return PublishError(Kind::Store, e.message()); }
PublishError PublishError::catalog(CatalogError e) { return PublishError(Kind::Catalog, e.message()); }

std::string PublishError::message() const {
  switch (kind_) {
    case Kind::Store:
      return "store: " + text_;
    case Kind::Catalog:
      return "catalog: " + text_;
    case Kind::Json:
      return "json: " + text_;
    case Kind::DuckDb:
      return "duckdb: " + text_;
    case Kind::Message:
      return text_;
  }
  // Reached only if kind_ holds a value outside the enum. With no default case above, compilers
  // can warn when a new kind is left out.
  return text_;
}

// "2024-05-01T12:00:00Z" gives "2024-05-01", and "2024-05" gives "unknown". The eleventh byte is
// looked at only when there is one; top bits 10 mark it as the continuation of a character that
// the cut would split.
std::string date_segment(std::string_view ts) {
  // Ten bytes that end inside a multi-byte character are no date.
  if (ts.size() < 10 || (ts.size() > 10 && (static_cast<unsigned char>(ts[10]) & 0xC0) == 0x80)) return "unknown";
  return std::string(ts.substr(0, 10));
}

// "u4pruyd" gives "u4pr", and a shorter hash such as "u4p" is kept whole. "u4a7" gives "xxxx",
// since one character outside the alphabet rejects the whole prefix.
std::string geo4_segment(const std::optional<std::string>& geo_hash) {
  // Only the geohash alphabet reaches a key: the segment names a directory.
  if (!geo_hash || geo_hash->empty()) return "xxxx";
  const std::string_view prefix = utf8_prefix(*geo_hash, 4);
  for (char c : prefix) {
    if (!is_geohash_char(static_cast<unsigned char>(c))) return "xxxx";
  }
  return std::string(prefix);
}

// Built from the record alone, so publishing the same record again leads to the same object key.
std::string listing_partition_key(const ListingRecord& record) {
  return fmt::format("{}/{}/{}", date_segment(record.published_ts), geo4_segment(record.geo_hash), record.listing_id);
}

std::string listing_object_key(const ListingRecord& record) {
  return fmt::format("{}/listings/{}.ndjson", kListingsDatasetId, listing_partition_key(record));
}

PublishResult<DatasetDocument> Publisher::current_document(std::string_view dataset_id, DatasetVisibility visibility,
                                                           std::optional<Written> kept) const {
  auto text = catalog_.read_local(dataset_id);
  if (!text) {
    // Only a missing file means a new dataset. Any other read error has to end the publish, or a
    // document that exists but could not be read would be replaced by one holding a single
    // partition.
    if (text.error().kind() != CatalogError::Kind::NotFound) {
      return std::unexpected(PublishError::catalog(std::move(text.error())));
    }
    DatasetDocument fresh;
    fresh.dataset_id = std::string(dataset_id);
    fresh.schema_version = std::string(kDatasetSchemaVersion);
    fresh.visibility = visibility;
    return fresh;
  }
  // Same bytes, same document; another process, or a pull, that rewrote the
  // file left other bytes there.
  if (kept && kept->bytes == *text) return std::move(kept->document);
  auto document = DatasetCatalog::read_local_document(*text);
  if (!document) return std::unexpected(PublishError::catalog(std::move(document.error())));
  return std::move(*document);
}

PublishResult<void> Publisher::append_partition(std::string_view dataset_id, DatasetVisibility visibility,
                                                PartitionMeta partition) const {
  // Held from the read to the write. Otherwise two publishes could both read a document of 5
  // partitions and each write 6, losing one. The same lock covers all datasets, so publishes into
  // different ones also wait for each other.
  std::lock_guard guard(held_->lock);
  // Until this publish has written, nothing is kept: after a failure the
  // next publish reads the file.
  std::optional<Written> kept;
  if (auto it = held_->written.find(dataset_id); it != held_->written.end()) {
    kept = std::move(it->second);
    held_->written.erase(it);
  }
  auto document = current_document(dataset_id, visibility, std::move(kept));
  if (!document) return std::unexpected(std::move(document.error()));
  // A text that is not UTF-8 is written repaired, so the document would no
  // longer be the file's: it is not kept.
  const bool keep = is_valid_utf8(partition.key) && is_valid_utf8(partition.s3_uri) &&
                    is_valid_utf8(partition.content_hash) && (!partition.min_ts || is_valid_utf8(*partition.min_ts)) &&
                    (!partition.max_ts || is_valid_utf8(*partition.max_ts));
  // This moves the partition's texts away, so `keep` has to be worked out before it.
  document->partitions.push_back(std::move(partition));
  auto bytes = catalog_.put_merged(*document);
  if (!bytes) return std::unexpected(PublishError::catalog(std::move(bytes.error())));
  // These bytes are what the next publish compares with the file. emplace does not replace an
  // existing entry, so it relies on the erase above, made under the same lock.
  if (keep) held_->written.emplace(std::string(dataset_id), Written{std::move(*bytes), std::move(*document)});
  return {};
}

PublishResult<PutResult> Publisher::publish_listing(const ListingRecord& record) const {
  const std::string key = listing_object_key(record);
  const std::string bytes = record.to_json();
  // The object goes first, so the catalog does not name an object whose put failed. If the append
  // fails afterwards, the object stays without an entry, and publishing the same record again can
  // add it.
  auto put = store_->put_immutable(key, bytes);
  if (!put) return std::unexpected(PublishError::store(std::move(put.error())));
  PartitionMeta partition{listing_partition_key(record), put->url,         1, record.published_ts,
                          record.published_ts,           put->content_hash};
  if (auto appended = append_partition(kListingsDatasetId, DatasetVisibility::PublicRead, std::move(partition));
      !appended) {
    return std::unexpected(std::move(appended.error()));
  }
  return std::move(*put);
}

PublishResult<PutResult> Publisher::publish_workflow_runs(std::span<const AnalyticsWorkflowRunRow> rows) const {
  // The code below needs at least one row: front() and the dereferenced minmax results are
  // undefined on an empty span.
  if (rows.empty()) return std::unexpected(PublishError::message_only("no workflow run rows"));
  // A fresh id for each call means that the same rows published twice become two objects and two
  // partitions.
  const std::string batch_id = new_uuid_v4();
  // The date is that of the first row, not the earliest: rows of May 2 and then May 1 are filed
  // under May 2, while min_ts below still shows May 1.
  const std::string partition_key = fmt::format("{}/{}", date_segment(rows.front().started_ts), batch_id);
  const std::string key = fmt::format("{}/{}.ndjson", kWorkflowRunsDatasetId, partition_key);
  std::string body;
  for (const auto& row : rows) {
    body += row.to_json();
    body.push_back('\n');
  }
  auto put = store_->put_immutable(key, body);
  if (!put) return std::unexpected(PublishError::store(std::move(put.error())));
  // Timestamps are compared as text, which matches time order when they share one format and
  // offset. The iterators point into the caller's rows, so the values are copied into the
  // partition.
  const auto [min_row, max_row] = std::minmax_element(
      rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.started_ts < b.started_ts; });
  PartitionMeta partition{partition_key,       put->url,         rows.size(), min_row->started_ts,
                          max_row->started_ts, put->content_hash};
  if (auto appended = append_partition(kWorkflowRunsDatasetId, DatasetVisibility::OrgPrivate, std::move(partition));
      !appended) {
    return std::unexpected(std::move(appended.error()));
  }
  return std::move(*put);
}

}  // namespace orvane::dataset
