// The event reader. The text path reads fields straight from the text once
// the tag is known; members before "type" are buffered and fed to the same
// field readers in input order, so results and the error that wins are those
// of buffering the whole object first: an error of the JSON text (syntax,
// nesting, a second "type") wins over a field error found before it, and a
// field error wins over missing fields.

#include <cstring>

#include <fmt/format.h>

#include "core/domain.hpp"
#include "core/domain_catalog.hpp"
#include "core/json/describe.hpp"
#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/trace.hpp"

namespace orvane {
namespace {

using json::BufferedValue;
using json::JsonReader;

// Makes `ev` an event of `kind` with its defaulted texts preset: a field
// that is not met keeps them, a field that is met overwrites them.
void make_blank(DomainEvent& ev, std::size_t kind) {
  emplace_event_of_kind(ev, kind);
  const KindDescriptor& kd = kind_descriptor(kind);
  void* base = event_struct(ev);
  for (const FieldDescriptor& f : kd.fields) {
    if (f.read == ReadRule::Default && f.type == FieldType::Text && !f.default_text.empty()) {
      field_ref<std::string>(base, f) = std::string(f.default_text);
    }
  }
}

void* blank_struct(DomainEvent& ev, std::size_t kind) {
  make_blank(ev, kind);
  return event_struct(ev);
}

DomainEvent blank_event(std::size_t kind) {
  DomainEvent ev;
  make_blank(ev, kind);
  return ev;
}

json::StructShape shape_of(const KindDescriptor& kd) {
  return json::StructShape{kd.specs, kd.expecting, json::ShortArrayCount::FieldIndex};
}

Error unknown_tag(std::string_view tag) { return json::unknown_variant(tag, domain_event_tag_names()); }

// " at line L column C" for a byte offset of `text`.
Error at_offset(std::string_view text, std::size_t offset, std::string_view message) {
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Error{fmt::format("{} at line {} column {}", message, line, offset - line_start)};
}

template <class W>
W load(const char* p) {
  W w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether the n bytes at a and b are equal, n >= 4 (member prefixes are at
// least `,"id":`): word compares, the last one overlapping, inline where a
// library call would cost more than the compare.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n < 8) {
    return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
           load<std::uint32_t>(a + n - 4) == load<std::uint32_t>(b + n - 4);
  }
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (load<std::uint64_t>(a + i) != load<std::uint64_t>(b + i)) return false;
  }
  return load<std::uint64_t>(a + n - 8) == load<std::uint64_t>(b + n - 8);
}

// Field-by-field state of one event read from text into `event`, which it
// makes blank first.
class StreamedFields {
 public:
  StreamedFields(DomainEvent& event, std::size_t kind)
      : kd_(kind_descriptor(kind)), walk_(shape_of(kd_), blank_struct(event, kind)) {}
  StreamedFields(const StreamedFields&) = delete;
  StreamedFields& operator=(const StreamedFields&) = delete;

  bool failed() const { return error_.has_value(); }

  // The field a key selects, or nullopt for a key to skip.
  std::optional<std::size_t> field_of(std::string_view key) { return walk_.field_of(key); }

  // The field whose member the text holds next as the writer puts it
  // (`,"key":` with no whitespace), with the bytes it takes: the shortcut of
  // the common case, an event as written, fields in declaration order with
  // absent optional ones left out. Keys and aliases select one field each,
  // so the field is the one next_key and field_of would find.
  std::optional<std::size_t> written_member(std::string_view rest, std::size_t& length) {
    if (rest.size() < 2 || rest[0] != ',' || rest[1] != '"') return std::nullopt;
    for (std::size_t i = walk_.predicted(); i < kd_.fields.size(); ++i) {
      const std::string_view prefix = kd_.fields[i].json_prefix;
      if (rest.size() < prefix.size() || !same_bytes(rest.data(), prefix.data(), prefix.size())) continue;
      walk_.found(i);
      length = prefix.size();
      return i;
    }
    return std::nullopt;
  }

  // A second sighting is a duplicate, decided before the value is read.
  bool check_duplicate(std::size_t i) {
    auto r = walk_.meet(i);
    if (r) return false;
    error_ = std::move(r.error());
    return true;
  }

  bool takes_text(std::size_t i) const { return walk_.takes_text(i); }
  void take_text(std::size_t i, std::string_view text) { walk_.take_text(i, text); }

  void take(std::size_t i, BufferedValue&& v) {
    if (auto r = walk_.take(i, std::move(v)); !r) error_ = std::move(r.error());
  }

  void take_member(std::string_view key, BufferedValue&& v) {
    if (failed()) return;
    auto i = field_of(key);
    if (!i || check_duplicate(*i)) return;
    take(*i, std::move(v));
  }

  Result<void> finish() {
    if (error_) return fail(std::move(*error_));
    return walk_.finish();
  }

 private:
  const KindDescriptor& kd_;
  json::FieldWalk walk_;
  std::optional<Error> error_;
};

// At '{'.
Result<void> read_object_form(JsonReader& r, DomainEvent& out) {
  if (auto e = r.enter(); !e) return fail(e.error());
  bool first = true;
  std::string scratch;
  std::string_view key;
  json::Object before;  // members met before "type"
  std::optional<StreamedFields> fields;
  for (;;) {
    std::optional<std::size_t> i;
    std::size_t length = 0;
    if (fields && !first && !fields->failed()) i = fields->written_member(r.text().substr(r.offset()), length);
    if (i) {
      r.seek(r.offset() + length);
    } else {
      auto more = r.next_key(first, scratch, key);
      if (!more) return fail(more.error());
      if (!*more) break;
    }
    if (!i && key == "type") {
      if (fields) {
        // Reported where the key ends, before its ':'.
        std::size_t end = r.offset();
        const std::string_view text = r.text();
        while (end > 0 && text[end - 1] != '"') --end;
        return fail(at_offset(text, end, "duplicate field `type`"));
      }
      auto kind = read_domain_event_tag(r);
      if (!kind) return fail(kind.error());
      fields.emplace(out, *kind);
      for (json::Member& m : before) fields->take_member(m.key, std::move(m.value));
      before.clear();
      continue;
    }
    if (!fields) {
      std::string owned(key);
      auto v = r.read_value();
      if (!v) return fail(v.error());
      before.push_back(json::Member{std::move(owned), std::move(*v)});
      continue;
    }
    if (!i && !fields->failed()) i = fields->field_of(key);
    if (!i || fields->check_duplicate(*i)) {
      if (auto s = r.skip_value(); !s) return fail(s.error());
      continue;
    }
    if (fields->takes_text(*i) && r.peek_non_ws() == '"') {
      // The common case: a text field copied once, straight from the text.
      auto s = r.read_string_view(scratch);
      if (!s) return fail(s.error());
      fields->take_text(*i, *s);
      continue;
    }
    auto v = r.read_value();
    if (!v) return fail(v.error());
    fields->take(*i, std::move(*v));
  }
  r.leave();
  if (!fields) return fail(r.error_here("missing field `type`"));
  return fields->finish();
}

// At '['.
Result<void> read_array_form(JsonReader& r, DomainEvent& out) {
  if (auto e = r.enter(); !e) return fail(e.error());
  bool first = true;
  auto more = r.next_element(first);
  if (!more) return fail(more.error());
  if (!*more) {
    r.leave();
    return fail(r.error_here("missing field `type`"));
  }
  auto kind = read_domain_event_tag(r);
  if (!kind) return fail(kind.error());
  json::List rest;
  for (;;) {
    more = r.next_element(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    auto v = r.read_value();
    if (!v) return fail(v.error());
    rest.push_back(std::move(*v));
  }
  r.leave();
  make_blank(out, *kind);
  return json::read_struct_elements(shape_of(kind_descriptor(*kind)), rest, event_struct(out));
}

// Reads one event at the reader's position (whitespace first) into `out`.
Result<void> read_event_value(JsonReader& r, DomainEvent& out) {
  auto c = r.peek_non_ws();
  if (!c) return fail(r.error_peek("EOF while parsing a value"));
  if (*c == '{') return read_object_form(r, out);
  if (*c == '[') return read_array_form(r, out);
  auto v = r.read_value();
  if (!v) return fail(v.error());
  return fail(r.positioned(json::invalid_type(*v, "internally tagged enum DomainEvent")));
}

Result<std::size_t> buffered_tag(const BufferedValue& tag) {
  if (tag.is_string()) {
    if (auto k = kind_of_tag(tag.as_string())) return *k;
    return fail(unknown_tag(tag.as_string()));
  }
  if (tag.is_u64()) {
    if (tag.as_u64() < kDomainEventKindCount) return static_cast<std::size_t>(tag.as_u64());
    return fail(json::invalid_value(json::unexpected_u64(tag.as_u64()), "variant index 0 <= i < 73"));
  }
  return fail(json::invalid_type(tag, "variant identifier"));
}

void unrecognized_domain_event(std::string_view event_type, const Error& error) {
  static constexpr std::string_view kTarget = "orvane_core::trace";
  if (!trace::enabled(trace::Level::Warn, kTarget)) return;
  trace::warn(kTarget, "unrecognized domain event; skipping",
              {{"event_type", event_type}, {"error", error.message}});
}

}  // namespace

Result<std::size_t> read_domain_event_tag(JsonReader& r) {
  auto c = r.peek_non_ws();
  if (!c) return fail(r.error_peek("EOF while parsing a value"));
  if (*c == '"') {
    std::string scratch;
    auto s = r.read_string_view(scratch);
    if (!s) return fail(s.error());
    if (auto k = kind_of_tag(*s)) return *k;
    return fail(r.positioned(unknown_tag(*s)));
  }
  auto v = r.read_value();
  if (!v) return fail(v.error());
  return fail(r.positioned(json::invalid_type(*v, "variant identifier")));
}

Result<DomainEvent> read_domain_event_text(std::string_view text) {
  JsonReader r(text, 128);
  // Read in place, one return value: the event is never moved.
  Result<DomainEvent> ev{std::in_place};
  if (auto s = read_event_value(r, *ev); !s) {
    ev = fail(std::move(s.error()));
  } else if (auto e = r.expect_end(); !e) {
    ev = fail(std::move(e.error()));
  }
  return ev;
}

Result<DomainEvent> read_domain_event_buffered(const BufferedValue& value) {
  std::optional<std::size_t> kind;
  if (value.is_object()) {
    json::Object rest;
    for (const json::Member& m : value.as_object()) {
      if (m.key != "type") {
        rest.push_back(m);
        continue;
      }
      if (kind) return fail(json::duplicate_field("type"));
      auto k = buffered_tag(m.value);
      if (!k) return fail(k.error());
      kind = *k;
    }
    if (!kind) return fail(json::missing_field("type"));
    DomainEvent ev = blank_event(*kind);
    if (auto s = json::read_struct_members(shape_of(kind_descriptor(*kind)), rest, event_struct(ev)); !s) {
      return fail(std::move(s.error()));
    }
    return ev;
  }
  if (value.is_list()) {
    const json::List& list = value.as_list();
    if (list.empty()) return fail(json::missing_field("type"));
    auto k = buffered_tag(list.front());
    if (!k) return fail(k.error());
    json::List rest(list.begin() + 1, list.end());
    DomainEvent ev = blank_event(*k);
    if (auto s = json::read_struct_elements(shape_of(kind_descriptor(*k)), rest, event_struct(ev)); !s) {
      return fail(std::move(s.error()));
    }
    return ev;
  }
  return fail(json::invalid_type(value, "internally tagged enum DomainEvent"));
}

namespace {

Result<DomainEvent> read_event_field(BufferedValue&& v) { return read_domain_event_buffered(v); }

constexpr json::FieldSpec kStoredFields[] = {
    json::field<&StoredDomainEvent::seq, json::read_i64>("seq"),
    json::field<&StoredDomainEvent::event, read_event_field>("event"),
};
constexpr json::StructShape kStoredShape{kStoredFields, "struct StoredDomainEvent",
                                         json::ShortArrayCount::ElementsPresent};

}  // namespace

Result<StoredDomainEvent> read_stored_domain_event(const BufferedValue& value) {
  BufferedValue copy = value;
  return json::read_record<StoredDomainEvent>(kStoredShape, std::move(copy));
}

std::optional<DomainEvent> parse_domain_event_json(std::string_view text) {
  auto ev = read_domain_event_text(text);
  if (ev) return std::move(*ev);
  std::string_view event_type = "unknown";
  auto generic = json::parse_buffered(text);
  if (generic && generic->is_object()) {
    // A parsed map keeps the last of repeated keys.
    const json::Object& members = generic->as_object();
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
      if (it->key != "type") continue;
      if (it->value.is_string()) event_type = it->value.as_string();
      break;
    }
  }
  unrecognized_domain_event(event_type, ev.error());
  return std::nullopt;
}

}  // namespace orvane
