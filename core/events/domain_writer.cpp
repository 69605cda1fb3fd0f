// The JSON writer of events: one descriptor-driven walk over the kind's
// fields serves the compact text and the value tree.

#include <optional>

#include "core/events/domain.hpp"
#include "core/events/domain_catalog.hpp"
#include "core/json/writer.hpp"

namespace orvane {
namespace {

template <class T>
void append_optional_prefix(std::string& out, const FieldDescriptor& f, const std::optional<T>& v) {
  if (v || f.write != WriteRule::OmitWhenAbsent) out.append(f.json_prefix);
}

void write_fields(std::string& out, const KindDescriptor& kd, const void* base) {
  out.append(kd.json_head);
  for (const FieldDescriptor& f : kd.fields) {
    switch (f.type) {
      case FieldType::Text:
        out.append(f.json_prefix);
        json::append_string(out, field_ref<std::string>(base, f));
        break;
      case FieldType::OptText: {
        const auto& v = field_ref<std::optional<std::string>>(base, f);
        append_optional_prefix(out, f, v);
        if (v) {
          json::append_string(out, *v);
        } else if (f.write != WriteRule::OmitWhenAbsent) {
          json::append_null(out);
        }
        break;
      }
      case FieldType::Bool:
        out.append(f.json_prefix);
        json::append_bool(out, field_ref<bool>(base, f));
        break;
      case FieldType::U32:
        out.append(f.json_prefix);
        json::append_u64(out, field_ref<std::uint32_t>(base, f));
        break;
      case FieldType::U64:
      case FieldType::USize:
        out.append(f.json_prefix);
        json::append_u64(out, field_ref<std::uint64_t>(base, f));
        break;
      case FieldType::OptU32: {
        const auto& v = field_ref<std::optional<std::uint32_t>>(base, f);
        append_optional_prefix(out, f, v);
        if (v) {
          json::append_u64(out, *v);
        } else if (f.write != WriteRule::OmitWhenAbsent) {
          json::append_null(out);
        }
        break;
      }
      case FieldType::OptU64: {
        const auto& v = field_ref<std::optional<std::uint64_t>>(base, f);
        append_optional_prefix(out, f, v);
        if (v) {
          json::append_u64(out, *v);
        } else if (f.write != WriteRule::OmitWhenAbsent) {
          json::append_null(out);
        }
        break;
      }
      case FieldType::Claim:
        out.append(f.json_prefix);
        write_grouping_claim_json(out, field_ref<InstallGroupingClaim>(base, f));
        break;
      case FieldType::Context:
        out.append(f.json_prefix);
        write_grouping_context_json(out, field_ref<InstallGroupingContext>(base, f));
        break;
    }
  }
  out.push_back('}');
}

template <class T>
void insert_optional(json::Tree& t, const FieldDescriptor& f, const std::optional<T>& v) {
  if (v) {
    t[std::string(f.key)] = *v;
  } else if (f.write != WriteRule::OmitWhenAbsent) {
    t[std::string(f.key)] = nullptr;
  }
}

json::Tree fields_to_tree(const KindDescriptor& kd, const void* base) {
  json::Tree t = json::Tree::object();
  t["type"] = kd.tag;
  for (const FieldDescriptor& f : kd.fields) {
    std::string key(f.key);
    switch (f.type) {
      case FieldType::Text: t[key] = field_ref<std::string>(base, f); break;
      case FieldType::OptText: insert_optional(t, f, field_ref<std::optional<std::string>>(base, f)); break;
      case FieldType::Bool: t[key] = field_ref<bool>(base, f); break;
      case FieldType::U32: t[key] = static_cast<std::uint64_t>(field_ref<std::uint32_t>(base, f)); break;
      case FieldType::U64:
      case FieldType::USize: t[key] = field_ref<std::uint64_t>(base, f); break;
      case FieldType::OptU32: {
        const auto& v = field_ref<std::optional<std::uint32_t>>(base, f);
        insert_optional(t, f, v ? std::optional<std::uint64_t>(*v) : std::nullopt);
        break;
      }
      case FieldType::OptU64: insert_optional(t, f, field_ref<std::optional<std::uint64_t>>(base, f)); break;
      case FieldType::Claim: t[key] = grouping_claim_to_tree(field_ref<InstallGroupingClaim>(base, f)); break;
      case FieldType::Context: t[key] = grouping_context_to_tree(field_ref<InstallGroupingContext>(base, f)); break;
    }
  }
  return t;
}

}  // namespace

Result<void> write_event_json(const DomainEvent& event, std::string& out) {
  write_fields(out, kind_descriptor(event.kind()), event_struct(event));
  return {};
}

std::string event_json(const DomainEvent& event) {
  std::string out;
  write_fields(out, kind_descriptor(event.kind()), event_struct(event));
  return out;
}

Result<json::Tree> event_to_tree(const DomainEvent& event) {
  return fields_to_tree(kind_descriptor(event.kind()), event_struct(event));
}

Result<void> write_raw_fragment(const DomainEvent&, std::string&) { return fail("expected value"); }

Result<void> write_stored_event_json(const StoredDomainEvent& stored, std::string& out) {
  json::ObjectWriter w(out);
  w.raw_key("\"seq\":");
  json::append_i64(out, stored.seq);
  w.raw_key("\"event\":");
  if (auto r = write_event_json(stored.event, out); !r) return r;
  w.close();
  return {};
}

Result<json::Tree> stored_event_to_tree(const StoredDomainEvent& stored) {
  json::Tree t = json::Tree::object();
  t["seq"] = stored.seq;
  auto event = event_to_tree(stored.event);
  if (!event) return fail(std::move(event.error()));
  t["event"] = std::move(*event);
  return t;
}

}  // namespace orvane
