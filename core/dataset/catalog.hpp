#pragma once
// The dataset catalog: for each dataset one document listing its partitions
// (key, location, row count, time range, content hash), kept as a
// pretty-printed JSON file in a local catalog directory and, with a remote
// store attached, mirrored to it under "catalog/{id}/by-hash/{hash}.json"
// (never overwritten) and "catalog/{id}/latest.json".
//
// Writes of the local file go through a temporary file and a rename, so a
// query that reads the document while a publish rewrites it sees the old or
// the new document, never a mix. A put with a remote first merges the
// remote's latest document into the local one (the remote's partitions in
// its order, then the local ones it lacks, matched by key and content hash),
// so two publishers do not drop each other's partitions; the merged document
// is written locally and mirrored.
//
// The catalog takes no lock and caches no document; it may be used from any
// number of threads through shared references. Read-modify-write callers
// (the publisher) serialise their own updates.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/dataset/catalog_document.hpp"
#include "core/dataset/store.hpp"

namespace orvane::dataset {

// The catalog's error. Display texts: "io: {}", "json: {}", "dataset not
// found: {id}", "store: {}" around the store error's text. Callers tell only
// `NotFound` apart.
class CatalogError {
 public:
  enum class Kind : std::uint8_t { Io, Json, NotFound, Store };

  static CatalogError io(std::string text) { return CatalogError(Kind::Io, std::move(text)); }
  static CatalogError json(std::string text) { return CatalogError(Kind::Json, std::move(text)); }
  static CatalogError not_found(std::string dataset_id) { return CatalogError(Kind::NotFound, std::move(dataset_id)); }
  static CatalogError store(ObjectStoreError error);

  Kind kind() const { return kind_; }
  // The I/O or JSON error's text, or the dataset id.
  const std::string& text() const { return text_; }
  // The store's error (`Store` only).
  const std::optional<ObjectStoreError>& store_error() const { return store_; }
  std::string message() const;

  bool operator==(const CatalogError&) const = default;

 private:
  CatalogError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::optional<ObjectStoreError> store_;
};

template <class T>
using CatalogResult = std::expected<T, CatalogError>;

// The dataset id with every "/" replaced by "__".
std::string catalog_safe_id(std::string_view dataset_id);

class DatasetCatalog {
 public:
  explicit DatasetCatalog(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // The same catalog mirroring its documents to `remote` (replacing any
  // remote attached before).
  DatasetCatalog with_remote(std::shared_ptr<const ObjectStore> remote) &&;

  const std::filesystem::path& dir() const { return dir_; }
  const std::shared_ptr<const ObjectStore>& remote() const { return remote_; }

  // dir / (safe id + ".json").
  std::filesystem::path path_for(std::string_view dataset_id) const;

  // The local document; `NotFound` when there is no file.
  CatalogResult<DatasetDocument> get(std::string_view dataset_id) const;
  // get in two steps: the local file's bytes, unchecked (`NotFound` when
  // there is none), and the document of such bytes (refused as get refuses
  // them).
  CatalogResult<std::string> read_local(std::string_view dataset_id) const;
  static CatalogResult<DatasetDocument> read_local_document(std::string_view text);
  // The local document, or a new empty one with the given schema version and
  // visibility (not written) when there is none.
  CatalogResult<DatasetDocument> get_or_create(std::string_view dataset_id, std::string_view schema_version,
                                               DatasetVisibility visibility) const;
  // Writes the document locally and, with a remote, merges the remote's
  // latest into it (see the top of this file) and puts the result by hash,
  // then as the latest. A failure leaves the earlier steps done.
  CatalogResult<void> put(const DatasetDocument& document) const;
  // put, leaving in `document` what was written locally (with the remote's
  // partitions merged in) and returning its bytes. On failure `document`
  // may hold the merge.
  CatalogResult<std::string> put_merged(DatasetDocument& document) const;
  // Copies the remote's latest document of the dataset into the local
  // directory (under the file of the document's own id) and returns it;
  // none without a remote or without a remote document.
  CatalogResult<std::optional<DatasetDocument>> pull_remote(std::string_view dataset_id) const;
  // Pulls the known datasets, listings first; stops at the first error.
  CatalogResult<void> pull_known() const;

 private:
  CatalogResult<void> write_local(const std::filesystem::path& path, std::string_view bytes) const;

  std::filesystem::path dir_;
  std::shared_ptr<const ObjectStore> remote_;
};

}  // namespace orvane::dataset
