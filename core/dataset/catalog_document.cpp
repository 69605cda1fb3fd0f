/*
 * Converts dataset documents to and from their JSON text and merges the partition lists of two of
 * them. Reading parses the text into a generic value, then fills the structs from the field tables
 * below. Writing does not use those tables but lays the text out by hand, so a field that is added
 * or renamed has to be changed in both places. The merge works on parsed documents only and
 * touches no text.
 */
#include "core/dataset/catalog_document.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "core/base/utf8.hpp"
#include "core/json/describe.hpp"
#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"

namespace orvane::dataset {
namespace {

using json::BufferedValue;
using json::FieldSpec;
using json::Presence;

// The order must match the values of DatasetVisibility, because the index is cast to the enum on
// reading and the enum to the index on writing. Index 0 is "public-read" and index 1
// "org-private".
constexpr std::array<std::string_view, 2> kVisibilityNames = {"public-read", "org-private"};

Result<DatasetVisibility> read_visibility(BufferedValue&& v) {
  if (!v.is_string()) return fail(json::invalid_type(v, "enum DatasetVisibility"));
  auto index = json::match_name(v.as_string(), kVisibilityNames);
  if (!index) return fail(json::unknown_variant(v.as_string(), kVisibilityNames));
  return static_cast<DatasetVisibility>(*index);
}

// Only the two time bounds may be absent, which matches the writer: it leaves them out when they
// are unset.
constexpr FieldSpec kPartitionFields[] = {
    json::field<&PartitionMeta::key, json::read_text>("key"),
    json::field<&PartitionMeta::s3_uri, json::read_text>("s3_uri"),
    json::field<&PartitionMeta::row_count, json::read_u64>("row_count"),
    json::field<&PartitionMeta::min_ts, json::read_opt_text>("min_ts", Presence::Optional),
    json::field<&PartitionMeta::max_ts, json::read_opt_text>("max_ts", Presence::Optional),
    json::field<&PartitionMeta::content_hash, json::read_text>("content_hash"),
};
constexpr json::StructShape kPartitionShape{kPartitionFields, "struct PartitionMeta"};

// The first bad element fails the whole list, so a document is never read with some of its
// partitions missing.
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
  // A null schema is read as no schema, and the writer then leaves the field out, so a null does
  // not survive a rewrite.
  if (v.is_null()) return std::optional<json::Tree>();
  return std::optional<json::Tree>(json::to_tree(std::move(v)));
}

// Supplies the empty list for a document that has no "partitions" field.
std::vector<PartitionMeta> no_partitions() { return {}; }

constexpr FieldSpec kDocumentFields[] = {
    json::field<&DatasetDocument::dataset_id, json::read_text>("dataset_id"),
    json::field<&DatasetDocument::schema_version, json::read_text>("schema_version"),
    json::field<&DatasetDocument::visibility, read_visibility>("visibility"),
    json::field_default<&DatasetDocument::partitions, read_partitions, no_partitions>("partitions"),
    json::field<&DatasetDocument::schema, read_schema>("schema", Presence::Optional),
};
constexpr json::StructShape kDocumentShape{kDocumentFields, "struct DatasetDocument"};

// A text of the document, escaped as the compact writer escapes it. Texts
// read by our reader are valid UTF-8; one made otherwise is written with
// U+FFFD for its ill-formed parts (as the library writer places them)
// rather than failing the catalog.
void append_text(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    json::append_string(out, text);
  } else {
    out.append(nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

}  // namespace

std::string_view dataset_visibility_text(DatasetVisibility visibility) {
  return kVisibilityNames[static_cast<std::size_t>(visibility)];
}

// The catalog hashes these bytes to name the immutable copy, so equal documents must give equal
// text, and any change to the layout changes the hash.
std::string write_dataset_document(const DatasetDocument& document) {
  // Laid out by hand rather than through a general JSON tree: each publish
  // writes the whole document, of thousands of partitions.
  std::string out;
  // An estimate that avoids repeated growth: 1000 partitions reserve 320128 bytes. Longer texts
  // still fit, as the string grows when needed.
  out.reserve(128 + document.partitions.size() * 320);
  out.append("{\n  \"dataset_id\": ");
  append_text(out, document.dataset_id);
  out.append(",\n  \"schema_version\": ");
  append_text(out, document.schema_version);
  out.append(",\n  \"visibility\": ");
  append_text(out, dataset_visibility_text(document.visibility));
  out.append(",\n  \"partitions\": [");
  for (std::size_t i = 0; i < document.partitions.size(); ++i) {
    const PartitionMeta& p = document.partitions[i];
    // The comma goes in front of each partition but the first, so none is left trailing after the
    // last.
    out.append(i == 0 ? "\n    {\n      \"key\": " : ",\n    {\n      \"key\": ");
    append_text(out, p.key);
    out.append(",\n      \"s3_uri\": ");
    append_text(out, p.s3_uri);
    out.append(",\n      \"row_count\": ");
    json::append_u64(out, p.row_count);
    // Each line after "key" brings its own leading comma, so leaving out a time bound keeps the
    // JSON valid.
    if (p.min_ts) {
      out.append(",\n      \"min_ts\": ");
      append_text(out, *p.min_ts);
    }
    if (p.max_ts) {
      out.append(",\n      \"max_ts\": ");
      append_text(out, *p.max_ts);
    }
    out.append(",\n      \"content_hash\": ");
    append_text(out, p.content_hash);
    out.append("\n    }");
  }
  // An empty list closes on the same line as "[]". Otherwise the bracket gets a line of its own.
  out.append(document.partitions.empty() ? "]" : "\n  ]");
  if (document.schema) {
    out.append(",\n  \"schema\": ");
    // Its own pretty text one level in: a line break inside a JSON text is
    // always one of the layout's (those of strings are escaped).
    const std::string schema = document.schema->dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    for (char c : schema) {
      out.push_back(c);
      // Two more spaces after each line break put the schema at its depth: a member that dump
      // indents by two ends up at four, and the closing brace at two.
      if (c == '\n') out.append("  ");
    }
  }
  out.append("\n}");
  return out;
}

Result<DatasetDocument> read_dataset_document(std::string_view text) {
  json::JsonReader r(text);
  auto value = r.read_value();
  if (!value) return fail(std::move(value.error()));
  auto document = json::read_record<DatasetDocument>(kDocumentShape, std::move(*value));
  // The record reader works on values already parsed, so the reader adds the position in the text
  // to its error.
  if (!document) return fail(r.positioned(std::move(document.error())));
  // Text after the document's closing brace is an error too, so two documents run together are
  // refused.
  if (auto end = r.expect_end(); !end) return fail(std::move(end.error()));
  return document;
}

DatasetDocument merge_remote_partitions(const DatasetDocument& local, const DatasetDocument& remote) {
  // Id, schema version, visibility and schema come from the local document; only the partition
  // list is rebuilt.
  DatasetDocument merged = local;
  // The views point into the strings of remote, which outlives this set.
  std::set<std::pair<std::string_view, std::string_view>> in_remote;
  for (const auto& p : remote.partitions) in_remote.emplace(p.key, p.content_hash);
  merged.partitions = remote.partitions;
  for (const auto& p : local.partitions) {
    // Both parts of the pair must match. If local holds (k1, h1) and remote holds (k1, h9), the
    // result keeps both, the remote's first.
    if (!in_remote.contains({p.key, p.content_hash})) merged.partitions.push_back(p);
  }
  return merged;
}

}  // namespace orvane::dataset
