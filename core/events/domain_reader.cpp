// The event reader. Text as the writer puts it is read by a direct path
// that takes nothing else: on any other byte it declines, and the general
// path reads the text from the start. The general path reads fields straight
// from the text once the tag is known; members before "type" are buffered
// and fed to the same field readers in input order, so results and the error
// that wins are those of buffering the whole object first: an error of the
// JSON text (syntax, nesting, a second "type") wins over a field error found
// before it, and a field error wins over missing fields.

#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/base/trace.hpp"
#include "core/events/domain.hpp"
#include "core/events/domain_catalog.hpp"
#include "core/json/describe.hpp"
#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/string_scan.hpp"

namespace orvane {
namespace {

using json::BufferedValue;
using json::JsonReader;

// Makes `ev` an event of `kind` with its defaulted texts preset: a field
// that is not met keeps them, a field that is met overwrites them.
void set_preset_texts(const KindDescriptor& kd, std::uint64_t fields, void* base) {
  for (; fields != 0; fields &= fields - 1) {
    const FieldDescriptor& f = kd.fields[static_cast<std::size_t>(__builtin_ctzll(fields))];
    field_ref<std::string>(base, f) = std::string(f.default_text);
  }
}

void make_blank(DomainEvent& ev, std::size_t kind) {
  emplace_event_of_kind(ev, kind);
  const KindDescriptor& kd = kind_descriptor(kind);
  set_preset_texts(kd, kd.preset_text_fields, event_struct(ev));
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

using json::same_bytes;

// json::string_content_end with the first steps inline: most strings (ids,
// times, labels) end within three sixteen-byte steps of plain ASCII.
inline std::size_t content_end(std::string_view text, std::size_t from) {
  std::size_t at = from;
  if constexpr (json::kHasStopMask) {
    const auto* base = reinterpret_cast<const unsigned char*>(text.data());
    for (; at + 16 <= text.size() && at < from + 48; at += 16) {
      if (const unsigned mask = json::stop_mask(base + at)) {
        at += static_cast<std::size_t>(__builtin_ctz(mask));
        if (text[at] == '"' || text[at] == '\\') return at;
        break;  // UTF-8 is validated there
      }
    }
  }
  return json::string_content_end(text, at);
}

// --- the written form ---
// `{"type":"<tag>"`, then `,"key":value` for fields in declaration order
// (absent optional ones left out), then `}`, whitespace only after it. The
// direct path reads only that shape, each value only in the forms the
// general path takes to the same result, and reports nothing: every error
// comes from the general path.

constexpr std::string_view kWrittenHead = "{\"type\":\"";

// Blank results of each kind, built in place: every field empty, false,
// zero or absent, defaults not yet set.
template <std::size_t... I>
constexpr auto make_blank_results(std::index_sequence<I...>) {
  return std::array<Result<DomainEvent> (*)(), sizeof...(I)>{
      +[]() { return Result<DomainEvent>(std::in_place, std::in_place_index<I>); }...};
}
constexpr auto kBlankResults = make_blank_results(std::make_index_sequence<kDomainEventKindCount>{});

class WrittenText {
 public:
  // `nested_budget`: the nesting budget left to a field's nested record,
  // 127 for an event text read alone (nesting budget 128).
  explicit WrittenText(std::string_view text, int nested_budget = 127)
      : text_(text), nested_budget_(nested_budget), reader_(text, nested_budget) {}

  // The kind of `{"type":"<tag>"` at the start, with the text behind it.
  std::optional<std::size_t> head() {
    const std::size_t n = kWrittenHead.size();
    if (text_.size() < n + 2 || !same_bytes(text_.data(), kWrittenHead.data(), n)) return std::nullopt;
    const std::size_t close = content_end(text_, n);
    if (close == text_.size() || text_[close] != '"') return std::nullopt;
    auto kind = kind_of_tag(text_.substr(n, close - n));
    pos_ = close + 1;
    return kind;
  }

  // Reads the members into `base`, a blank struct of the kind; false to
  // decline.
  bool members(const KindDescriptor& kd, void* base) {
    const std::size_t n = kd.fields.size();
    std::uint64_t met = 0;
    std::size_t next = 0;
    for (;;) {
      if (pos_ == text_.size()) return false;
      if (text_[pos_] == '}') break;
      const std::size_t left = text_.size() - pos_;
      if (left < 2 || text_[pos_] != ',' || text_[pos_ + 1] != '"') return false;
      std::size_t i = next;
      for (; i < n; ++i) {
        const std::string_view prefix = kd.fields[i].json_prefix;
        if (left >= prefix.size() && same_bytes(text_.data() + pos_, prefix.data(), prefix.size())) break;
      }
      if (i == n) return false;
      pos_ += kd.fields[i].json_prefix.size();
      if (!value(kd.fields[i], base)) return false;
      met |= std::uint64_t{1} << i;
      next = i + 1;
    }
    for (++pos_; pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    if ((met & kd.required_fields) != kd.required_fields) return false;
    set_preset_texts(kd, kd.preset_text_fields & ~met, base);
    return true;
  }

 private:
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  bool word(std::string_view w) {
    if (text_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  // At a quote: reads the string into `out`, which is empty.
  bool string_into(std::string& out) {
    const std::size_t from = pos_ + 1;
    const std::size_t stop = content_end(text_, from);
    if (stop < text_.size() && text_[stop] == '"') {
      copy_into(out, text_.data() + from, stop - from);
      pos_ = stop + 1;
      return true;
    }
    if (escaped_string_into(out, from, stop)) return true;
    // Any other escape, or a fault: the JSON reader decodes the string
    // from its start, straight into the field.
    out.clear();
    reader_.seek(pos_);
    if (!reader_.read_string(out)) return false;
    pos_ = reader_.offset();
    return true;
  }

  // Sets `out`, which is empty, to the n bytes at p: allocated at its size
  // and filled, with no temporary to move in.
  static void copy_into(std::string& out, const char* p, std::size_t n) {
    // libstdc++ 12 may pass the grown capacity rather than n: n is used.
    out.resize_and_overwrite(n, [p, n](char* to, std::size_t) {
      copy_short(to, p, n);
      return n;
    });
  }

  // memcpy, with the sizes of most texts (up to 64 bytes) copied inline in
  // overlapping words.
  static void copy_short(char* to, const char* p, std::size_t n) {
    if (n >= 16 && n <= 64) {
      for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, p + i, 16);
      std::memcpy(to + n - 16, p + n - 16, 16);
    } else if (n >= 8 && n < 16) {
      std::memcpy(to, p, 8);
      std::memcpy(to + n - 8, p + n - 8, 8);
    } else {
      std::memcpy(to, p, n);
    }
  }

  // The decoded text of a string whose content from `from` is plain up to
  // `stop`, with only one-letter escapes (\" \\ \/ \b \f \n \r \t); false,
  // with `out` untouched, on anything else.
  bool escaped_string_into(std::string& out, std::size_t from, std::size_t stop) {
    std::string decoded;
    std::size_t run = from;
    for (std::size_t p = stop;;) {
      if (p + 1 >= text_.size()) return false;
      const char c = text_[p];
      if (c == '"') {
        decoded.append(text_.data() + run, p - run);
        out = std::move(decoded);
        pos_ = p + 1;
        return true;
      }
      if (c != '\\') return false;
      char e;
      switch (text_[p + 1]) {
        case '"': e = '"'; break;
        case '\\': e = '\\'; break;
        case '/': e = '/'; break;
        case 'b': e = '\b'; break;
        case 'f': e = '\f'; break;
        case 'n': e = '\n'; break;
        case 'r': e = '\r'; break;
        case 't': e = '\t'; break;
        default: return false;
      }
      if (decoded.empty()) decoded.reserve(p - run + 32);
      decoded.append(text_.data() + run, p - run);
      decoded.push_back(e);
      run = p + 2;
      p = content_end(text_, run);
    }
  }

  // Digits as the JSON reader takes them for a u64 (no sign, fraction,
  // exponent or leading zero), up to 19 of them and at most `max`; a longer
  // run leaves a digit behind, which no member separator accepts.
  std::optional<std::uint64_t> unsigned_number(std::uint64_t max) {
    const std::size_t from = pos_;
    std::uint64_t v = 0;
    while (pos_ < text_.size() && pos_ - from < 19 && text_[pos_] >= '0' && text_[pos_] <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
      ++pos_;
    }
    const std::size_t digits = pos_ - from;
    if (digits == 0 || (digits > 1 && text_[from] == '0') || v > max) return std::nullopt;
    return v;
  }

  template <class T>
  bool number_into(T& out) {
    auto v = unsigned_number(std::numeric_limits<T>::max());
    if (!v) return false;
    out = static_cast<T>(*v);
    return true;
  }

  // A null leaves an optional absent, as the optional readers take it.
  template <class T>
  bool optional_number_into(std::optional<T>& out) {
    if (at('n')) return word("null");
    T v{};
    if (!number_into(v)) return false;
    out = v;
    return true;
  }

  bool value(const FieldDescriptor& f, void* base) {
    switch (f.type) {
      case FieldType::Text: return at('"') && string_into(field_ref<std::string>(base, f));
      case FieldType::OptText:
        if (at('n')) return word("null");
        return at('"') && string_into(field_ref<std::optional<std::string>>(base, f).emplace());
      case FieldType::Bool: {
        const bool t = word("true");
        if (!t && !word("false")) return false;
        field_ref<bool>(base, f) = t;
        return true;
      }
      case FieldType::U32: return number_into(field_ref<std::uint32_t>(base, f));
      case FieldType::U64:
      case FieldType::USize: return number_into(field_ref<std::uint64_t>(base, f));
      case FieldType::OptU32: return optional_number_into(field_ref<std::optional<std::uint32_t>>(base, f));
      case FieldType::OptU64: return optional_number_into(field_ref<std::optional<std::uint64_t>>(base, f));
      case FieldType::Claim: return claim_into(field_ref<InstallGroupingClaim>(base, f));
      case FieldType::Context: return context_into(field_ref<InstallGroupingContext>(base, f));
    }
    return false;
  }

  // Whether the budget lets the general path open a nested record: opening
  // one takes a unit, and bringing the budget to 0 fails.
  bool nested_fits() const { return nested_budget_ >= 2; }

  // The nested records in their written shapes: "kind" first, the fields in
  // order, absent ones left out (never null).
  bool claim_into(InstallGroupingClaim& out) {
    if (!nested_fits()) return false;
    if (word(R"({"kind":"samePersonAsClaimer"})")) {
      out.emplace<SamePersonAsClaimer>();
      return true;
    }
    if (!word(R"({"kind":"distinctPerson","device_label":)")) return false;
    DistinctPerson& p = out.emplace<DistinctPerson>();
    if (!at('"') || !string_into(p.device_label)) return false;
    if (word(R"(,"person_hint":)") && (!at('"') || !string_into(p.person_hint.emplace()))) return false;
    return word("}");
  }

  bool context_into(InstallGroupingContext& out) {
    if (!nested_fits()) return false;
    if (!word(R"({"kind":"pairJoin")")) return false;
    PairJoin& j = out.emplace<PairJoin>();
    if (word(R"(,"pair_invite_id":)") && (!at('"') || !string_into(j.pair_invite_id.emplace()))) return false;
    return word("}");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int nested_budget_;
  JsonReader reader_;
};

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
  if (auto e = r.enter(); !e) return fail(std::move(e.error()));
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
      if (!more) return fail(std::move(more.error()));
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
      if (!kind) return fail(std::move(kind.error()));
      fields.emplace(out, *kind);
      for (json::Member& m : before) fields->take_member(m.key, std::move(m.value));
      before.clear();
      continue;
    }
    if (!fields) {
      std::string owned(key);
      auto v = r.read_value();
      if (!v) return fail(std::move(v.error()));
      before.push_back(json::Member{std::move(owned), std::move(*v)});
      continue;
    }
    if (!i && !fields->failed()) i = fields->field_of(key);
    if (!i || fields->check_duplicate(*i)) {
      if (auto s = r.skip_value(); !s) return fail(std::move(s.error()));
      continue;
    }
    if (fields->takes_text(*i) && r.peek_non_ws() == '"') {
      // The common case: a text field copied once, straight from the text.
      auto s = r.read_string_view(scratch);
      if (!s) return fail(std::move(s.error()));
      fields->take_text(*i, *s);
      continue;
    }
    auto v = r.read_value();
    if (!v) return fail(std::move(v.error()));
    fields->take(*i, std::move(*v));
  }
  r.leave();
  if (!fields) return fail(r.error_here("missing field `type`"));
  return fields->finish();
}

// At '['.
Result<void> read_array_form(JsonReader& r, DomainEvent& out) {
  if (auto e = r.enter(); !e) return fail(std::move(e.error()));
  bool first = true;
  auto more = r.next_element(first);
  if (!more) return fail(std::move(more.error()));
  if (!*more) {
    r.leave();
    return fail(r.error_here("missing field `type`"));
  }
  auto kind = read_domain_event_tag(r);
  if (!kind) return fail(std::move(kind.error()));
  json::List rest;
  for (;;) {
    more = r.next_element(first);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    auto v = r.read_value();
    if (!v) return fail(std::move(v.error()));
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
  if (!v) return fail(std::move(v.error()));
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

// Warns of an event the tolerant parse skips, naming its "type" when the
// text is a JSON object with a text there; the text is parsed again only
// when the warning is wanted.
void unrecognized_domain_event(std::string_view text, const Error& error) {
  static constexpr std::string_view kTarget = "orvane_core::trace";
  if (!trace::enabled(trace::Level::Warn, kTarget)) return;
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
  // The text may be a peer's: what it says is not repeated (redaction.hpp).
  const std::string shown_type = redact::outside_name(event_type);
  const std::string shown_error = redact::reader_message(error.message);
  trace::warn(kTarget, "unrecognized domain event; skipping", {{"event_type", shown_type}, {"error", shown_error}});
}

}  // namespace

Result<std::size_t> read_domain_event_tag(JsonReader& r) {
  auto c = r.peek_non_ws();
  if (!c) return fail(r.error_peek("EOF while parsing a value"));
  if (*c == '"') {
    std::string scratch;
    auto s = r.read_string_view(scratch);
    if (!s) return fail(std::move(s.error()));
    if (auto k = kind_of_tag(*s)) return *k;
    return fail(r.positioned(unknown_tag(*s)));
  }
  auto v = r.read_value();
  if (!v) return fail(std::move(v.error()));
  return fail(r.positioned(json::invalid_type(*v, "variant identifier")));
}

namespace {

// The text is usually not in cache yet: asking for its first lines at once
// overlaps their misses instead of taking them one after another.
void prefetch_head(std::string_view text) {
  for (std::size_t i = 64; i < text.size() && i < 512; i += 64) __builtin_prefetch(text.data() + i);
}

}  // namespace

Result<DomainEvent> read_domain_event_text(std::string_view text) {
  prefetch_head(text);
  WrittenText written(text);
  const std::optional<std::size_t> kind = written.head();
  // Read in place, one return value: the event is never moved.
  Result<DomainEvent> ev = kind ? kBlankResults[*kind]() : Result<DomainEvent>(std::in_place);
  if (kind && written.members(kind_descriptor(*kind), event_struct(*ev))) return ev;
  JsonReader r(text, 128);
  if (auto s = read_event_value(r, *ev); !s) {
    ev = fail(std::move(s.error()));
  } else if (auto e = r.expect_end(); !e) {
    ev = fail(std::move(e.error()));
  }
  return ev;
}

namespace {

// The seq of a stored event as written: digits with no sign, leading zero,
// fraction or exponent, at most 18 of them (so it cannot overflow), at `p`;
// nullopt to decline (the store's seqs are never negative).
std::optional<std::int64_t> written_seq(std::string_view text, std::size_t& p) {
  const std::size_t from = p;
  std::size_t i = from;
  std::int64_t v = 0;
  while (i < text.size() && i - from < 18 && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
  const std::size_t digits = i - from;
  if (digits == 0 || (digits > 1 && text[from] == '0') || (i < text.size() && text[i] >= '0' && text[i] <= '9')) {
    return std::nullopt;
  }
  p = i;
  return v;
}

}  // namespace

std::optional<StoredDomainEvent> read_written_stored_event(std::string_view text, int depth_budget) {
  constexpr std::string_view kSeq = "{\"seq\":";
  constexpr std::string_view kEvent = ",\"event\":";
  if (depth_budget < 3 || !text.starts_with(kSeq) || !text.ends_with('}')) return std::nullopt;
  std::size_t p = kSeq.size();
  const auto seq = written_seq(text, p);
  if (!seq || text.substr(p, kEvent.size()) != kEvent) return std::nullopt;
  p += kEvent.size();
  // The event is the rest but for the record's closing brace; the record
  // and the event object take two levels of the budget.
  WrittenText written(text.substr(p, text.size() - 1 - p), depth_budget - 2);
  const std::optional<std::size_t> kind = written.head();
  if (!kind) return std::nullopt;
  std::optional<StoredDomainEvent> out(std::in_place);
  out->seq = *seq;
  // Blank without the preset texts: members() sets those it does not meet.
  emplace_event_of_kind(out->event, *kind);
  if (!written.members(kind_descriptor(*kind), event_struct(out->event))) return std::nullopt;
  return out;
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
      if (!k) return fail(std::move(k.error()));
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
    if (!k) return fail(std::move(k.error()));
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
  unrecognized_domain_event(text, ev.error());
  return std::nullopt;
}

}  // namespace orvane
