// The one-line diagnostic form of events, driven by the descriptor table;
// hidden fields (secrets, bytes) show their mask.

#include <optional>

#include "core/base/debug_text.hpp"
#include "core/events/domain.hpp"
#include "core/events/domain_catalog.hpp"
#include "core/json/writer.hpp"

namespace orvane {
namespace {

template <class T>
void append_optional_number(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out.append("None");
    return;
  }
  out.append("Some(");
  json::append_u64(out, *v);
  out.push_back(')');
}

// A hidden text (core/base/redaction.hpp) shows its mask, unquoted.
void append_text(std::string& out, redact::Exposure exposure, const std::string& v) {
  if (exposure == redact::Exposure::Plain) {
    append_debug_quoted(out, v);
  } else {
    redact::append_shown(out, exposure, v);
  }
}

void append_optional_text(std::string& out, redact::Exposure exposure, const std::optional<std::string>& v) {
  if (exposure == redact::Exposure::Plain || !v) {
    append_debug_optional(out, v);
    return;
  }
  out.append("Some(");
  redact::append_shown(out, exposure, *v);
  out.push_back(')');
}

}  // namespace

void append_diagnostic_text(std::string& out, const DomainEvent& event) {
  const KindDescriptor& kd = kind_descriptor(event.kind());
  const void* base = event_struct(event);
  out.append(kd.type_name);
  out.append(" { ");
  bool first = true;
  for (const FieldDescriptor& f : kd.fields) {
    if (!first) out.append(", ");
    first = false;
    out.append(f.key);
    out.append(": ");
    switch (f.type) {
      case FieldType::Text: append_text(out, f.exposure, field_ref<std::string>(base, f)); break;
      case FieldType::OptText: append_optional_text(out, f.exposure, field_ref<std::optional<std::string>>(base, f)); break;
      case FieldType::Bool: json::append_bool(out, field_ref<bool>(base, f)); break;
      case FieldType::U32: json::append_u64(out, field_ref<std::uint32_t>(base, f)); break;
      case FieldType::U64:
      case FieldType::USize: json::append_u64(out, field_ref<std::uint64_t>(base, f)); break;
      case FieldType::OptU32: append_optional_number(out, field_ref<std::optional<std::uint32_t>>(base, f)); break;
      case FieldType::OptU64: append_optional_number(out, field_ref<std::optional<std::uint64_t>>(base, f)); break;
      case FieldType::Claim: append_diagnostic_text(out, field_ref<InstallGroupingClaim>(base, f)); break;
      case FieldType::Context: append_diagnostic_text(out, field_ref<InstallGroupingContext>(base, f)); break;
    }
  }
  out.append(" }");
}

std::string diagnostic_text(const DomainEvent& event) {
  std::string out;
  append_diagnostic_text(out, event);
  return out;
}

}  // namespace orvane
