#pragma once
// DocumentSpec: what a document shows and as of when, stored as JSON text in
// the DocumentSpecSet event of a document thing. Its reader (absent optional
// keys and unknown keys accepted) and its compact writer (absent fields left
// out, keys in declaration order), the initial spec of a new document and
// the snapshot form of a spec.
//
// Pure functions and plain values; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/tree.hpp"

namespace orvane::plan {

struct DocumentMode {
  bool snapshot = false;
  // Snapshot only.
  std::optional<std::int64_t> as_of_seq;
  std::optional<std::string> as_of_ts;
  bool operator==(const DocumentMode&) const = default;
};

struct DocumentScope {
  std::optional<std::string> things_collection_id;
  std::optional<std::string> subtree_root_id;
  bool operator==(const DocumentScope&) const = default;
};

struct DocumentSelection {
  std::optional<std::string> assignee;
  std::optional<bool> include_flexible;
  std::optional<std::vector<std::string>> status;
  bool operator==(const DocumentSelection&) const = default;
};

struct DocumentPrintHints {
  std::optional<std::string> page_size;
  std::optional<std::string> orientation;
  std::optional<bool> include_provenance_footer;
  bool operator==(const DocumentPrintHints&) const = default;
};

struct DocumentStructure {
  std::optional<std::string> layout;
  std::optional<std::uint32_t> window_hours;
  std::optional<std::int32_t> utc_offset_minutes;
  std::optional<DocumentPrintHints> print;
  bool operator==(const DocumentStructure&) const = default;
};

struct DocumentPolicies {
  // Kept verbatim.
  std::optional<json::Tree> retention;
  std::optional<std::string> publication_scope;
  std::optional<std::string> evolution_workflow_id;
  bool operator==(const DocumentPolicies&) const = default;
};

struct DocumentSpec {
  std::uint32_t schema_version = 1;
  std::string kind;
  DocumentMode mode;
  DocumentScope scope;
  DocumentSelection selection;
  DocumentStructure structure;
  DocumentPolicies policies;
  bool operator==(const DocumentSpec&) const = default;
};

// Compact JSON text of the spec.
Result<std::string> spec_to_json(const DocumentSpec& spec);
// Reads a spec; "Invalid document spec: {reader's message}" on failure.
Result<DocumentSpec> parse_document_spec(std::string_view text);
// The initial spec of a new document; only "schedule" is known, any other
// kind fails with "Unsupported document kind: {kind}".
Result<std::string> build_initial_spec_json(std::string_view kind, std::string_view things_collection_id,
                                            std::int32_t utc_offset_minutes);
// The spec pinned at `seq` and `ts`: a snapshot mode with both keys.
DocumentSpec snapshot_spec_from(DocumentSpec spec, std::int64_t seq, std::string ts);

}  // namespace orvane::plan
