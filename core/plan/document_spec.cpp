/*
 * Reads and writes the JSON text of a document spec. Reading is driven by tables: a field table
 * names each key with its reader and target member, a shape wraps the table, and
 * parse_document_spec runs the top shape, which calls the nested ones. Writing is done by hand in
 * write_spec, so a new field has to be added both to its table and there, under the same key. The
 * initial spec and the snapshot form are built as plain structs; the first is turned into text
 * here, the second by its caller.
 */
#include "core/plan/document_spec.hpp"

#include <array>

#include "core/dto/tagged.hpp"
#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"

namespace orvane::plan {
namespace {

using json::BufferedValue;
using json::field;
using json::Presence;

// Readers of optional values: a null is an absent key.
template <auto Reader>
auto opt(BufferedValue&& v) -> Result<std::optional<typename decltype(Reader(std::move(v)))::value_type>> {
  if (v.is_null()) return std::nullopt;
  // A value that is present must satisfy Reader; its error fails the read and is not taken for an
  // absent key.
  auto r = Reader(std::move(v));
  if (!r) return fail(std::move(r.error()));
  return std::move(*r);
}

// Gives to_tree the Result-returning form that opt expects of a reader.
Result<json::Tree> read_tree(BufferedValue&& v) { return json::to_tree(std::move(v)); }

// These keys are in snake case, unlike the camel case of the other tables, and write_spec spells
// them the same way. The order matters too: a mode given as an array is read by position against
// this table.
constexpr json::FieldSpec kSnapshotFields[] = {
    field<&DocumentMode::as_of_seq, opt<json::read_i64>>("as_of_seq", Presence::Optional, true),
    field<&DocumentMode::as_of_ts, json::read_opt_text>("as_of_ts", Presence::Optional, true),
};
const json::StructShape kSnapshotShape{kSnapshotFields, "struct variant DocumentMode::Snapshot",
                                       json::ShortArrayCount::ElementsPresent};
// The position is the variant number, so "snapshot" must stay at index 1, which read_mode tests
// for.
constexpr std::array<std::string_view, 2> kModeNames = {"live", "snapshot"};

Result<DocumentMode> read_mode(BufferedValue&& v) {
  // Splits the "type" tag from the rest and reports which name matched. For
  // {"type":"snapshot","as_of_seq":7} the variant is 1 and the remaining member sets as_of_seq to
  // 7, leaving as_of_ts empty.
  auto split = dto::split_tagged(v, "type", "internally tagged enum DocumentMode", kModeNames);
  if (!split) return fail(std::move(split.error()));
  DocumentMode mode;
  mode.snapshot = split->variant == 1;
  // A live mode ends here, so cut keys that come with it are not looked at.
  if (!mode.snapshot) return mode;
  auto r = split->positional ? json::read_struct_elements(kSnapshotShape, split->elements, &mode)
                             : json::read_struct_members(kSnapshotShape, split->members, &mode);
  if (!r) return fail(std::move(r.error()));
  return mode;
}

// Both keys may be absent when a spec is read; it is the schedule render that insists on a
// collection.
constexpr json::FieldSpec kScopeFields[] = {
    field<&DocumentScope::things_collection_id, json::read_opt_text>("thingsCollectionId", Presence::Optional, true),
    field<&DocumentScope::subtree_root_id, json::read_opt_text>("subtreeRootId", Presence::Optional, true),
};
const json::StructShape kScopeShape{kScopeFields, "struct DocumentScope", json::ShortArrayCount::ElementsPresent};

constexpr json::FieldSpec kSelectionFields[] = {
    field<&DocumentSelection::assignee, json::read_opt_text>("assignee", Presence::Optional, true),
    field<&DocumentSelection::include_flexible, opt<json::read_bool>>("includeFlexible", Presence::Optional, true),
    field<&DocumentSelection::status, opt<json::read_text_list>>("status", Presence::Optional, true),
};
const json::StructShape kSelectionShape{kSelectionFields, "struct DocumentSelection",
                                        json::ShortArrayCount::ElementsPresent};

constexpr json::FieldSpec kPrintFields[] = {
    field<&DocumentPrintHints::page_size, json::read_opt_text>("pageSize", Presence::Optional, true),
    field<&DocumentPrintHints::orientation, json::read_opt_text>("orientation", Presence::Optional, true),
    field<&DocumentPrintHints::include_provenance_footer, opt<json::read_bool>>("includeProvenanceFooter",
                                                                                Presence::Optional, true),
};
const json::StructShape kPrintShape{kPrintFields, "struct DocumentPrintHints", json::ShortArrayCount::ElementsPresent};

// A named one-argument reader, because opt takes a reader as its template argument and has no
// place for the shape.
Result<DocumentPrintHints> read_print(BufferedValue&& v) {
  return json::read_record<DocumentPrintHints>(kPrintShape, std::move(v));
}

constexpr json::FieldSpec kStructureFields[] = {
    field<&DocumentStructure::layout, json::read_opt_text>("layout", Presence::Optional, true),
    field<&DocumentStructure::window_hours, json::read_opt_u32>("windowHours", Presence::Optional, true),
    field<&DocumentStructure::utc_offset_minutes, json::read_opt_i32>("utcOffsetMinutes", Presence::Optional, true),
    field<&DocumentStructure::print, opt<read_print>>("print", Presence::Optional, true),
};
const json::StructShape kStructureShape{kStructureFields, "struct DocumentStructure",
                                        json::ShortArrayCount::ElementsPresent};

// retention goes through read_tree, so it may hold JSON of any form; the other values must be
// text.
constexpr json::FieldSpec kPoliciesFields[] = {
    field<&DocumentPolicies::retention, opt<read_tree>>("retention", Presence::Optional, true),
    field<&DocumentPolicies::publication_scope, json::read_opt_text>("publicationScope", Presence::Optional, true),
    field<&DocumentPolicies::evolution_workflow_id, json::read_opt_text>("evolutionWorkflowId", Presence::Optional,
                                                                         true),
};
const json::StructShape kPoliciesShape{kPoliciesFields, "struct DocumentPolicies",
                                       json::ShortArrayCount::ElementsPresent};

// Binds a shape to a record type at compile time, which yields a reader a field table can name.
template <class R, const json::StructShape& Shape>
Result<R> read_part(BufferedValue&& v) {
  return json::read_record<R>(Shape, std::move(v));
}

// The parts marked Presence::Default may be missing from the text and then keep the values of a
// default-constructed struct. The entries above them state no presence and are the ones a spec has
// to bring.
constexpr json::FieldSpec kSpecFields[] = {
    field<&DocumentSpec::schema_version, json::read_u32>("schemaVersion"),
    field<&DocumentSpec::kind, json::read_text>("kind"),
    field<&DocumentSpec::mode, read_mode>("mode"),
    field<&DocumentSpec::scope, read_part<DocumentScope, kScopeShape>>("scope"),
    field<&DocumentSpec::selection, read_part<DocumentSelection, kSelectionShape>>("selection", Presence::Default,
                                                                                   true),
    field<&DocumentSpec::structure, read_part<DocumentStructure, kStructureShape>>("structure", Presence::Default,
                                                                                   true),
    field<&DocumentSpec::policies, read_part<DocumentPolicies, kPoliciesShape>>("policies", Presence::Default, true),
};
const json::StructShape kSpecShape{kSpecFields, "struct DocumentSpec", json::ShortArrayCount::ElementsPresent};

// An absent value writes neither key nor null, so it reads back as absent. The key must go out
// before the value, since both are appended to the same buffer.
void put_text(json::ObjectWriter& w, std::string_view key, const std::optional<std::string>& v) {
  if (!v) return;
  w.key(key);
  json::append_string(w.out(), *v);
}
void put_bool(json::ObjectWriter& w, std::string_view key, const std::optional<bool>& v) {
  if (!v) return;
  w.key(key);
  json::append_bool(w.out(), *v);
}

// The writers all append to the one string, so a nested object has to be closed before its parent
// gets the next key. The blocks keep each nested writer to its own part.
void write_spec(std::string& out, const DocumentSpec& s) {
  json::ObjectWriter top(out);
  top.key("schemaVersion");
  json::append_u64(out, s.schema_version);
  top.key("kind");
  json::append_string(out, s.kind);
  top.key("mode");
  {
    json::ObjectWriter m(out);
    m.key("type");
    json::append_string(out, s.mode.snapshot ? "snapshot" : "live");
    // The cut is written for a snapshot only, in line with read_mode: values left in a live mode
    // would not be read back.
    if (s.mode.snapshot && s.mode.as_of_seq) {
      m.key("as_of_seq");
      json::append_i64(out, *s.mode.as_of_seq);
    }
    if (s.mode.snapshot) put_text(m, "as_of_ts", s.mode.as_of_ts);
    m.close();
  }
  top.key("scope");
  {
    json::ObjectWriter w(out);
    put_text(w, "thingsCollectionId", s.scope.things_collection_id);
    put_text(w, "subtreeRootId", s.scope.subtree_root_id);
    w.close();
  }
  // A part with nothing set is still written, as an empty object.
  top.key("selection");
  {
    json::ObjectWriter w(out);
    put_text(w, "assignee", s.selection.assignee);
    put_bool(w, "includeFlexible", s.selection.include_flexible);
    // A list that is present but empty is written as [], which stays distinct from an absent one.
    if (s.selection.status) {
      w.key("status");
      out.push_back('[');
      for (std::size_t i = 0; i < s.selection.status->size(); ++i) {
        if (i) out.push_back(',');
        json::append_string(out, (*s.selection.status)[i]);
      }
      out.push_back(']');
    }
    w.close();
  }
  top.key("structure");
  {
    json::ObjectWriter w(out);
    put_text(w, "layout", s.structure.layout);
    if (s.structure.window_hours) {
      w.key("windowHours");
      json::append_u64(out, *s.structure.window_hours);
    }
    if (s.structure.utc_offset_minutes) {
      w.key("utcOffsetMinutes");
      json::append_i64(out, *s.structure.utc_offset_minutes);
    }
    if (s.structure.print) {
      w.key("print");
      json::ObjectWriter p(out);
      put_text(p, "pageSize", s.structure.print->page_size);
      put_text(p, "orientation", s.structure.print->orientation);
      put_bool(p, "includeProvenanceFooter", s.structure.print->include_provenance_footer);
      p.close();
    }
    w.close();
  }
  top.key("policies");
  {
    json::ObjectWriter w(out);
    if (s.policies.retention) {
      w.key("retention");
      // The tree is already a complete JSON value, so its text goes in without quoting. A null
      // cannot come from a parsed spec, because opt reads it as absent.
      out.append(json::write_tree(*s.policies.retention));
    }
    put_text(w, "publicationScope", s.policies.publication_scope);
    put_text(w, "evolutionWorkflowId", s.policies.evolution_workflow_id);
    w.close();
  }
  top.close();
}

}  // namespace

// write_spec reports no failure, so the result holds a text; the Result type only fits this into
// its callers' error handling.
Result<std::string> spec_to_json(const DocumentSpec& spec) {
  std::string out;
  out.reserve(128);
  write_spec(out, spec);
  return out;
}

// Bad JSON and a bad structure fail at different steps but get the same prefix, so a caller sees
// one kind of message.
Result<DocumentSpec> parse_document_spec(std::string_view text) {
  auto v = json::parse_buffered(text);
  if (!v) return fail("Invalid document spec: " + v.error().message);
  auto spec = json::read_record<DocumentSpec>(kSpecShape, std::move(*v));
  if (!spec) return fail("Invalid document spec: " + spec.error().message);
  return std::move(*spec);
}

// The kind is checked before anything is built. The text that comes out has to be readable by
// parse_document_spec, since it is stored like any spec a user sets.
Result<std::string> build_initial_spec_json(std::string_view kind, std::string_view things_collection_id,
                                            std::int32_t utc_offset_minutes) {
  if (kind != "schedule") return fail("Unsupported document kind: " + std::string(kind));
  DocumentSpec s;
  s.schema_version = 1;
  s.kind = "schedule";
  // The given collection is what the render later filters by; a schedule spec without it could not
  // be rendered.
  s.scope.things_collection_id = std::string(things_collection_id);
  s.selection.assignee = "me";
  s.selection.include_flexible = true;
  s.selection.status = std::vector<std::string>{"open", "in_progress"};
  s.structure.layout = "hour_grid";
  s.structure.window_hours = 24;
  s.structure.utc_offset_minutes = utc_offset_minutes;
  // Filled by position: page size, orientation, provenance footer. Reordering the struct's members
  // would change what these values mean.
  s.structure.print = DocumentPrintHints{"A4", "portrait", true};
  return spec_to_json(s);
}

// Takes the spec by value and replaces its mode alone, so scope, selection, structure and policies
// carry over. A spec that was already a snapshot gets the new cut in place of its old one.
DocumentSpec snapshot_spec_from(DocumentSpec spec, std::int64_t seq, std::string ts) {
  spec.mode = DocumentMode{true, seq, std::move(ts)};
  return spec;
}

}  // namespace orvane::plan
