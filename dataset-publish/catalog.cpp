#include "dataset-publish/catalog.hpp"

#include <stdio.h>

#include <array>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/utf8.hpp"
#include "core/json/describe.hpp"
#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "dataset-publish/schemas.hpp"

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;
using json::BufferedValue;
using json::FieldSpec;
using json::Presence;
using Ordered = nlohmann::ordered_json;

constexpr std::array<std::string_view, 2> kVisibilityNames = {"public-read", "org-private"};

Result<DatasetVisibility> read_visibility(BufferedValue&& v) {
  if (!v.is_string()) return fail(json::invalid_type(v, "enum DatasetVisibility"));
  auto index = json::match_name(v.as_string(), kVisibilityNames);
  if (!index) return fail(json::unknown_variant(v.as_string(), kVisibilityNames));
  return static_cast<DatasetVisibility>(*index);
}

constexpr FieldSpec kPartitionFields[] = {
    json::field<&PartitionMeta::key, json::read_text>("key"),
    json::field<&PartitionMeta::s3_uri, json::read_text>("s3_uri"),
    json::field<&PartitionMeta::row_count, json::read_u64>("row_count"),
    json::field<&PartitionMeta::min_ts, json::read_opt_text>("min_ts", Presence::Optional),
    json::field<&PartitionMeta::max_ts, json::read_opt_text>("max_ts", Presence::Optional),
    json::field<&PartitionMeta::content_hash, json::read_text>("content_hash"),
};
constexpr json::StructShape kPartitionShape{kPartitionFields, "struct PartitionMeta"};

Result<std::vector<PartitionMeta>> read_partitions(BufferedValue&& v) {
  if (!v.is_list()) return fail(json::invalid_type(v, "a sequence"));
  std::vector<PartitionMeta> out;
  out.reserve(v.as_list().size());
  for (auto& e : v.as_list()) {
    auto p = json::read_record<PartitionMeta>(kPartitionShape, std::move(e));
    if (!p) return fail(std::move(p.error()));
    out.push_back(std::move(*p));
  }
  return out;
}

Result<std::optional<json::Tree>> read_schema(BufferedValue&& v) {
  if (v.is_null()) return std::optional<json::Tree>();
  return std::optional<json::Tree>(json::to_tree(std::move(v)));
}

std::vector<PartitionMeta> no_partitions() { return {}; }

constexpr FieldSpec kDocumentFields[] = {
    json::field<&DatasetDocument::dataset_id, json::read_text>("dataset_id"),
    json::field<&DatasetDocument::schema_version, json::read_text>("schema_version"),
    json::field<&DatasetDocument::visibility, read_visibility>("visibility"),
    json::field_default<&DatasetDocument::partitions, read_partitions, no_partitions>("partitions"),
    json::field<&DatasetDocument::schema, read_schema>("schema", Presence::Optional),
};
constexpr json::StructShape kDocumentShape{kDocumentFields, "struct DatasetDocument"};

// A sorted tree as an insertion-ordered one (its keys stay sorted).
Ordered ordered_of(const json::Tree& t) {
  if (t.is_object()) {
    Ordered o = Ordered::object();
    for (const auto& [k, v] : t.items()) o[k] = ordered_of(v);
    return o;
  }
  if (t.is_array()) {
    Ordered a = Ordered::array();
    for (const auto& v : t) a.push_back(ordered_of(v));
    return a;
  }
  if (t.is_string()) return Ordered(t.get<std::string>());
  if (t.is_boolean()) return Ordered(t.get<bool>());
  if (t.is_number_unsigned()) return Ordered(t.get<std::uint64_t>());
  if (t.is_number_integer()) return Ordered(t.get<std::int64_t>());
  if (t.is_number_float()) return Ordered(t.get<double>());
  return Ordered(nullptr);
}

std::string latest_key(std::string_view safe_id) { return fmt::format("catalog/{}/latest.json", safe_id); }

// A local document's file name must be one plain name.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos && name.find('/') == std::string_view::npos;
}

}  // namespace

std::string_view dataset_visibility_text(DatasetVisibility visibility) {
  return kVisibilityNames[static_cast<std::size_t>(visibility)];
}

CatalogError CatalogError::store(ObjectStoreError error) {
  CatalogError e(Kind::Store, error.text());
  e.store_ = std::move(error);
  return e;
}

std::string CatalogError::message() const {
  switch (kind_) {
    case Kind::Io: return "io: " + text_;
    case Kind::Json: return "json: " + text_;
    case Kind::NotFound: return "dataset not found: " + text_;
    case Kind::Store: return "store: " + (store_ ? store_->message() : text_);
  }
  return text_;
}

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

std::string write_dataset_document(const DatasetDocument& document) {
  Ordered doc = Ordered::object();
  doc["dataset_id"] = document.dataset_id;
  doc["schema_version"] = document.schema_version;
  doc["visibility"] = std::string(dataset_visibility_text(document.visibility));
  Ordered partitions = Ordered::array();
  for (const auto& p : document.partitions) {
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
  if (document.schema) doc["schema"] = ordered_of(*document.schema);
  // Texts read by our reader are valid UTF-8; a text made otherwise is
  // written with U+FFFD rather than failing the catalog.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<DatasetDocument> read_dataset_document(std::string_view text) {
  json::JsonReader r(text);
  auto value = r.read_value();
  if (!value) return fail(std::move(value.error()));
  auto document = json::read_record<DatasetDocument>(kDocumentShape, std::move(*value));
  if (!document) return fail(r.positioned(std::move(document.error())));
  if (auto end = r.expect_end(); !end) return fail(std::move(end.error()));
  return document;
}

DatasetDocument merge_remote_partitions(const DatasetDocument& local, const DatasetDocument& remote) {
  DatasetDocument merged = local;
  std::set<std::pair<std::string_view, std::string_view>> in_remote;
  for (const auto& p : remote.partitions) in_remote.emplace(p.key, p.content_hash);
  merged.partitions = remote.partitions;
  for (const auto& p : local.partitions) {
    if (!in_remote.contains({p.key, p.content_hash})) merged.partitions.push_back(p);
  }
  return merged;
}

DatasetCatalog DatasetCatalog::with_remote(std::shared_ptr<const ObjectStore> remote) && {
  remote_ = std::move(remote);
  return std::move(*this);
}

fs::path DatasetCatalog::path_for(std::string_view dataset_id) const {
  return dir_ / (catalog_safe_id(dataset_id) + ".json");
}

CatalogResult<void> DatasetCatalog::write_local(const fs::path& path, std::string_view bytes) const {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(CatalogError::io(ec.message()));
  }
  // Queries read the document while publishes rewrite it: a rename swaps the
  // whole file at once.
  auto tmp = detail::write_temp_file(path.parent_path(), path.filename().native(), bytes);
  if (!tmp) return std::unexpected(CatalogError::io(tmp.error().text()));
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    const std::error_code err(errno, std::generic_category());
    fs::remove(*tmp, ec);
    return std::unexpected(CatalogError::io(err.message()));
  }
  return {};
}

CatalogResult<DatasetDocument> DatasetCatalog::get(std::string_view dataset_id) const {
  const fs::path path = path_for(dataset_id);
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return std::unexpected(CatalogError::not_found(std::string(dataset_id)));
  auto text = detail::read_file(path);
  if (!text) return std::unexpected(CatalogError::io(text.error().text()));
  if (!is_valid_utf8(*text)) return std::unexpected(CatalogError::io("stream did not contain valid UTF-8"));
  auto document = read_dataset_document(*text);
  if (!document) return std::unexpected(CatalogError::json(std::move(document.error().message)));
  return std::move(*document);
}

CatalogResult<DatasetDocument> DatasetCatalog::get_or_create(std::string_view dataset_id,
                                                             std::string_view schema_version,
                                                             DatasetVisibility visibility) const {
  auto found = get(dataset_id);
  if (found || found.error().kind() != CatalogError::Kind::NotFound) return found;
  DatasetDocument fresh;
  fresh.dataset_id = std::string(dataset_id);
  fresh.schema_version = std::string(schema_version);
  fresh.visibility = visibility;
  return fresh;
}

CatalogResult<void> DatasetCatalog::put(const DatasetDocument& document) const {
  const fs::path path = path_for(document.dataset_id);
  std::string bytes = write_dataset_document(document);
  if (auto written = write_local(path, bytes); !written) return written;
  if (!remote_) return {};
  const std::string safe = catalog_safe_id(document.dataset_id);
  const std::string latest = latest_key(safe);
  auto held = remote_->get(latest);
  if (held) {
    auto remote_document = read_dataset_document(*held);
    // A latest document this catalog cannot read is kept rather than
    // overwritten: it may hold partitions nobody else has a copy of.
    if (!remote_document) return std::unexpected(CatalogError::json(std::move(remote_document.error().message)));
    DatasetDocument merged = merge_remote_partitions(document, *remote_document);
    if (merged.partitions != document.partitions) {
      bytes = write_dataset_document(merged);
      if (auto written = write_local(path, bytes); !written) return written;
    }
  } else if (held.error().kind() != ObjectStoreError::Kind::NotFound) {
    return std::unexpected(CatalogError::store(std::move(held.error())));
  }
  const std::string hash = content_hash(bytes);
  if (auto put = remote_->put_immutable(fmt::format("catalog/{}/by-hash/{}.json", safe, hash), bytes); !put) {
    return std::unexpected(CatalogError::store(std::move(put.error())));
  }
  if (auto put = remote_->put_replace(latest, bytes); !put) {
    return std::unexpected(CatalogError::store(std::move(put.error())));
  }
  return {};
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
    return std::unexpected(CatalogError::json(fmt::format("invalid dataset_id {}", json::debug_quote(document->dataset_id))));
  }
  if (auto written = write_local(path_for(document->dataset_id), write_dataset_document(*document)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::optional<DatasetDocument>(std::move(*document));
}

CatalogResult<void> DatasetCatalog::pull_known() const {
  for (std::string_view id : {kListingsDatasetId, kWorkflowRunsDatasetId}) {
    if (auto pulled = pull_remote(id); !pulled) return std::unexpected(std::move(pulled.error()));
  }
  return {};
}

}  // namespace orvane::dataset
