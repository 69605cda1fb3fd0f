/*
 * Reads, writes and mirrors the per-dataset JSON documents. A read goes from the dataset id to a
 * local path, then to bytes, then to a parsed document. A put saves the local file first, then
 * merges in the remote's latest document, and uploads a copy named by content hash before it moves
 * the latest pointer. A pull goes the other way and replaces the local file with the remote's
 * document. Failures come back as CatalogError values, and NotFound is the kind that callers treat
 * as an empty start.
 */
#include "core/dataset/catalog.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "core/base/utf8.hpp"
#include "core/dataset/schemas.hpp"
#include "core/json/describe.hpp"

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;

// The id must already have gone through catalog_safe_id, so that it stays one path segment: "a/b"
// becomes "catalog/a__b/latest.json".
std::string latest_key(std::string_view safe_id) { return fmt::format("catalog/{}/latest.json", safe_id); }

// A local document's file name must be one plain name.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos && name.find('/') == std::string_view::npos;
}

}  // namespace

// The text is taken from the error before the error is moved into store_. After the move it could
// no longer be read.
CatalogError CatalogError::store(ObjectStoreError error) {
  CatalogError e(Kind::Store, error.text());
  e.store_ = std::move(error);
  return e;
}

std::string CatalogError::message() const {
  switch (kind_) {
    case Kind::Io:
      return "io: " + text_;
    case Kind::Json:
      return "json: " + text_;
    case Kind::NotFound:
      return "dataset not found: " + text_;
    case Kind::Store:
      // store_ is set only by the store() factory; text_ is the fallback without it.
      return "store: " + (store_ ? store_->message() : text_);
  }
  return text_;
}

// Each slash adds one character, so "a/b/c" becomes "a__b__c" and the reserved size is a minimum.
std::string catalog_safe_id(std::string_view dataset_id) {
  std::string out;
  out.reserve(dataset_id.size());
  for (char c : dataset_id) {
    if (c == '/') {
      out.append("__");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Callable only on a temporary or a moved catalog, whose members are moved into the result. A
// named catalog needs std::move and should not be used afterwards.
DatasetCatalog DatasetCatalog::with_remote(std::shared_ptr<const ObjectStore> remote) && {
  remote_ = std::move(remote);
  return std::move(*this);
}

fs::path DatasetCatalog::path_for(std::string_view dataset_id) const {
  return dir_ / (catalog_safe_id(dataset_id) + ".json");
}

CatalogResult<void> DatasetCatalog::write_local(const fs::path& path, std::string_view bytes) const {
  std::error_code ec;
  // A bare file name has no parent, and there is then no directory to create. Directories that
  // already exist are not an error.
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(CatalogError::io(ec.message()));
  }
  // Queries read the document while publishes rewrite it: a rename swaps the
  // whole file at once.
  auto tmp = detail::write_temp_file(path.parent_path(), path.filename().native(), bytes);
  if (!tmp) return std::unexpected(CatalogError::io(tmp.error().text()));
  // The temporary file was written in the target's own directory, so the rename stays within one
  // file system.
  if (auto replaced = detail::replace_file(*tmp, path); !replaced) {
    return std::unexpected(CatalogError::io(replaced.error().text()));
  }
  return {};
}

CatalogResult<std::string> DatasetCatalog::read_local(std::string_view dataset_id) const {
  const fs::path path = path_for(dataset_id);
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return std::unexpected(CatalogError::not_found(std::string(dataset_id)));
  auto text = detail::read_file(path);
  if (!text) return std::unexpected(CatalogError::io(text.error().text()));
  return std::move(*text);
}

CatalogResult<DatasetDocument> DatasetCatalog::read_local_document(std::string_view text) {
  // Checked before parsing, so ill-formed bytes are reported as an Io error and not as a Json one.
  if (!is_valid_utf8(text)) return std::unexpected(CatalogError::io("stream did not contain valid UTF-8"));
  auto document = read_dataset_document(text);
  if (!document) return std::unexpected(CatalogError::json(std::move(document.error().message)));
  return std::move(*document);
}

CatalogResult<DatasetDocument> DatasetCatalog::get(std::string_view dataset_id) const {
  auto text = read_local(dataset_id);
  if (!text) return std::unexpected(std::move(text.error()));
  return read_local_document(*text);
}

CatalogResult<DatasetDocument> DatasetCatalog::get_or_create(std::string_view dataset_id,
                                                             std::string_view schema_version,
                                                             DatasetVisibility visibility) const {
  auto found = get(dataset_id);
  // Only a missing file leads to a fresh document. A file that exists but cannot be read or parsed
  // is returned as its error, so a later put does not replace it with an empty catalog.
  if (found || found.error().kind() != CatalogError::Kind::NotFound) return found;
  DatasetDocument fresh;
  fresh.dataset_id = std::string(dataset_id);
  fresh.schema_version = std::string(schema_version);
  fresh.visibility = visibility;
  return fresh;
}

CatalogResult<void> DatasetCatalog::put(const DatasetDocument& document) const {
  // put_merged may change its argument, so it works on a copy and the caller's document stays as
  // it was.
  DatasetDocument written = document;
  if (auto put = put_merged(written); !put) return std::unexpected(std::move(put.error()));
  return {};
}

CatalogResult<std::string> DatasetCatalog::put_merged(DatasetDocument& document) const {
  const fs::path path = path_for(document.dataset_id);
  std::string bytes = write_dataset_document(document);
  // The local file is written before the remote is contacted, so local readers see the new
  // partitions even if a later step fails.
  if (auto written = write_local(path, bytes); !written) return std::unexpected(std::move(written.error()));
  if (!remote_) return bytes;
  const std::string safe = catalog_safe_id(document.dataset_id);
  const std::string latest = latest_key(safe);
  auto held = remote_->get(latest);
  if (held) {
    auto remote_document = read_dataset_document(*held);
    // A latest document this catalog cannot read is kept rather than
    // overwritten: it may hold partitions nobody else has a copy of.
    if (!remote_document) return std::unexpected(CatalogError::json(std::move(remote_document.error().message)));
    DatasetDocument merged = merge_remote_partitions(document, *remote_document);
    // The comparison includes order. With local [A, B] and remote [A, C] the merge is [A, C, B],
    // and the local file is written again. With remote [A] the merge equals the local list, and
    // the second write is skipped.
    if (merged.partitions != document.partitions) {
      document = std::move(merged);
      // The bytes must be rebuilt from the merged document, since they are hashed, uploaded and
      // returned below.
      bytes = write_dataset_document(document);
      if (auto written = write_local(path, bytes); !written) return std::unexpected(std::move(written.error()));
    }
  } else if (held.error().kind() != ObjectStoreError::Kind::NotFound) {
    // NotFound passes through as the first publish of this dataset. Any other failure stops here,
    // because replacing the latest document without having read it could drop its partitions.
    return std::unexpected(CatalogError::store(std::move(held.error())));
  }
  const std::string hash = content_hash(bytes);
  // The immutable copy goes up before the latest document, so a latest that readers can see
  // already has its by-hash copy.
  if (auto put = remote_->put_immutable(fmt::format("catalog/{}/by-hash/{}.json", safe, hash), bytes); !put) {
    return std::unexpected(CatalogError::store(std::move(put.error())));
  }
  if (auto put = remote_->put_replace(latest, bytes); !put) {
    return std::unexpected(CatalogError::store(std::move(put.error())));
  }
  return bytes;
}

CatalogResult<std::optional<DatasetDocument>> DatasetCatalog::pull_remote(std::string_view dataset_id) const {
  if (!remote_) return std::optional<DatasetDocument>();
  auto held = remote_->get(latest_key(catalog_safe_id(dataset_id)));
  if (!held) {
    if (held.error().kind() == ObjectStoreError::Kind::NotFound) return std::optional<DatasetDocument>();
    return std::unexpected(CatalogError::store(std::move(held.error())));
  }
  auto document = read_dataset_document(*held);
  if (!document) return std::unexpected(CatalogError::json(std::move(document.error().message)));
  // The document names its own file; an id that could not be one plain file
  // name is refused.
  if (!is_plain_file_name(catalog_safe_id(document->dataset_id))) {
    return std::unexpected(
        CatalogError::json(fmt::format("invalid dataset_id {}", json::debug_quote(document->dataset_id))));
  }
  // The document is written out again in this catalog's own layout rather than copied byte for
  // byte. It replaces the local file without a merge.
  if (auto written = write_local(path_for(document->dataset_id), write_dataset_document(*document)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::optional<DatasetDocument>(std::move(*document));
}

CatalogResult<void> DatasetCatalog::pull_known() const {
  // Without a remote each pull returns an empty result, so the loop succeeds without touching a
  // file.
  for (std::string_view id : {kListingsDatasetId, kWorkflowRunsDatasetId}) {
    if (auto pulled = pull_remote(id); !pulled) return std::unexpected(std::move(pulled.error()));
  }
  return {};
}

}  // namespace orvane::dataset
