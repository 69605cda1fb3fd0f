#pragma once
// Internal to the Command and Query readers: builds, from one field table per
// kind, the record reader's field specs and the debug renderers, and the
// per-kind entry points over a std::variant of the kinds.
//
// A row declares how its field may be shown (core/base/redaction.hpp): a
// secret or bytes row renders the mask in place of the value, and the table
// lists the hidden values of a record for the checks that no rendering
// shows them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/redaction.hpp"
#include "core/dto/field_patch.hpp"
#include "core/dto/ipc_args.hpp"
#include "core/dto/tagged.hpp"
#include "core/json/describe.hpp"
#include "core/json/record_reader.hpp"

namespace orvane::dto {

using Render = void (*)(std::string& out, const void* record);
// The text of a hidden field (a std::string or std::optional<std::string>
// member); null when the optional is absent.
using TextOf = std::string* (*)(void* record);

// One row of a kind's table: how the field is read and how it is shown.
struct KField {
  json::FieldSpec spec;
  Render render = nullptr;
  redact::Exposure exposure = redact::Exposure::Plain;
  TextOf text_of = nullptr;  // set for hidden fields
};

using redact::HiddenField;

// Debug rendering of each member type.
inline void render_value(std::string& out, const std::string& v) { debug_str(out, v); }
inline void render_value(std::string& out, bool v) { debug_bool(out, v); }
inline void render_value(std::string& out, double v) { debug_f64(out, v); }
inline void render_value(std::string& out, std::int32_t v) { out.append(std::to_string(v)); }
inline void render_value(std::string& out, std::int64_t v) { out.append(std::to_string(v)); }
inline void render_value(std::string& out, std::uint32_t v) { out.append(std::to_string(v)); }
inline void render_value(std::string& out, std::uint64_t v) { out.append(std::to_string(v)); }
inline void render_value(std::string& out, const GovernedFieldPatchDto& v) { append_debug(out, v); }
template <class T>
void render_value(std::string& out, const std::vector<T>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.append(", ");
    render_value(out, list[i]);
  }
  out.push_back(']');
}
template <class T>
void render_value(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out.append("None");
    return;
  }
  out.append("Some(");
  render_value(out, *v);
  out.push_back(')');
}

template <auto Member>
void render_member(std::string& out, const void* record) {
  using R = decltype(json::detail::class_of(Member));
  render_value(out, static_cast<const R*>(record)->*Member);
}

// A hidden text as the rule shows it; an optional one as None or Some(mask).
template <auto Member, redact::Exposure E>
void render_hidden(std::string& out, const void* record) {
  using R = decltype(json::detail::class_of(Member));
  const auto& v = static_cast<const R*>(record)->*Member;
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, std::string>) {
    redact::append_shown(out, E, v);
  } else {
    if (!v) {
      out.append("None");
      return;
    }
    out.append("Some(");
    redact::append_shown(out, E, *v);
    out.push_back(')');
  }
}

template <auto Member>
std::string* text_of_member(void* record) {
  using R = decltype(json::detail::class_of(Member));
  auto& v = static_cast<R*>(record)->*Member;
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, std::string>) {
    return &v;
  } else {
    return v ? &*v : nullptr;
  }
}

// A field under its member's own name, read by `Reader`.
template <auto Member, auto Reader>
constexpr KField kfield(std::string_view key, json::Presence presence, bool may_be_left_off,
                       Render render = &render_member<Member>) {
  return KField{json::FieldSpec{key, {}, presence, may_be_left_off, &json::read_into<Member, Reader>, nullptr,
                                json::text_taker<Member, Reader>()},
                render};
}

// A text field (required or optional) whose value is a secret or bulk
// bytes: rendered as its mask, listed by hidden_fields.
template <auto Member, auto Reader, redact::Exposure E>
constexpr KField hidden_kfield(std::string_view key, json::Presence presence, bool may_be_left_off) {
  static_assert(E != redact::Exposure::Plain);
  KField f = kfield<Member, Reader>(key, presence, may_be_left_off, &render_hidden<Member, E>);
  f.exposure = E;
  f.text_of = &text_of_member<Member>;
  return f;
}

// The reader's and the renderer's view of one kind.
struct KindInfo {
  std::string_view name;
  bool unit = true;
  json::StructShape shape;
  std::span<const Render> renders;
  std::span<const KField> fields;
};

// Kinds with fields specialise this with `static constexpr KField list[]`.
template <class T>
struct Fields;

template <class T>
concept HasFields = requires { Fields<T>::list; };

template <class T>
struct Compiled {
  static constexpr std::size_t n = std::size(Fields<T>::list);
  static constexpr auto specs = [] {
    std::array<json::FieldSpec, n> a{};
    for (std::size_t i = 0; i < n; ++i) a[i] = Fields<T>::list[i].spec;
    return a;
  }();
  static constexpr auto renders = [] {
    std::array<Render, n> a{};
    for (std::size_t i = 0; i < n; ++i) a[i] = Fields<T>::list[i].render;
    return a;
  }();
};

// The kinds of variant V in declaration order, with their positional
// expectations "struct variant <Enum>::<Name>".
template <class V>
class KindTable {
 public:
  explicit KindTable(std::string_view enum_name) {
    build(enum_name, std::make_index_sequence<std::variant_size_v<V>>{});
  }

  std::span<const std::string_view> names() const { return names_; }
  const KindInfo& info(std::size_t i) const { return infos_[i]; }

  // Reads the kind `split.variant` from what the tag left.
  Result<V> read(const TagSplit& split) const {
    const KindInfo& k = infos_[split.variant];
    Result<V> out = makers_[split.variant]();
    if (!k.unit) {
      void* record = record_of(*out);
      auto r = split.positional ? json::read_struct_elements(k.shape, split.elements, record)
                                : json::read_struct_members(k.shape, split.members, record);
      if (!r) return std::unexpected(std::move(r.error()));
    } else if (split.positional && !split.elements.empty()) {
      return std::unexpected(unit_variant_length(split.elements.size()));
    }
    return out;
  }

  // Reads the record of a located IPC argument: the result or the message of
  // `read(split_tagged(v, tag_key, expecting, names()))` on the argument
  // taken buffered, v = take_ipc_argument(...). The object form is read
  // straight from the text, texts copied once into the record; other forms
  // are buffered first.
  Result<V> read_argument(const IpcArgumentText& arg, std::string_view tag_key, std::string_view expecting) const {
    if (!arg.is_object()) {
      auto v = arg.value_at(arg.value_offset());
      if (!v) return std::unexpected(std::move(v.error()));
      auto split = split_tagged(*v, tag_key, expecting, names_);
      if (!split) return std::unexpected(std::move(split.error()));
      return read(*split);
    }
    const IpcArgumentText::MemberAt* tag = nullptr;
    for (const auto& m : arg.members()) {
      if (m.key == tag_key) tag = &m;
    }
    if (tag == nullptr) return std::unexpected(json::missing_field(tag_key));
    std::string scratch;
    std::size_t variant = 0;
    if (auto name = arg.string_at(tag->value, scratch)) {
      auto i = json::match_name(*name, names_);
      if (!i) return std::unexpected(json::unknown_variant(*name, names_));
      variant = *i;
    } else {
      auto v = arg.value_at(tag->value);
      if (!v) return std::unexpected(std::move(v.error()));
      auto i = read_tag(*v, names_, TagIndex::NamesOnly);
      if (!i) return std::unexpected(std::move(i.error()));
      variant = *i;
    }
    return read_text(variant, arg);
  }

  // The values of the record's hidden fields, in table order (an absent
  // optional one is left out).
  std::vector<HiddenField> hidden_fields(const V& v) const {
    const KindInfo& k = infos_[v.index()];
    std::vector<HiddenField> out;
    void* record = record_of(const_cast<V&>(v));
    for (const KField& f : k.fields) {
      if (f.exposure == redact::Exposure::Plain) continue;
      if (const std::string* text = f.text_of(record)) out.push_back({f.spec.key, f.exposure, *text});
    }
    return out;
  }

  // Each field of kind `i` with how it may be shown.
  std::vector<std::pair<std::string_view, redact::Exposure>> field_exposures(std::size_t i) const {
    std::vector<std::pair<std::string_view, redact::Exposure>> out;
    for (const KField& f : infos_[i].fields) out.emplace_back(f.spec.key, f.exposure);
    return out;
  }

  // Overwrites every byte of each hidden value with `filler` (lengths kept).
  void fill_hidden_fields(V& v, char filler) const {
    const KindInfo& k = infos_[v.index()];
    void* record = record_of(v);
    for (const KField& f : k.fields) {
      if (f.exposure == redact::Exposure::Plain) continue;
      if (std::string* text = f.text_of(record)) text->assign(text->size(), filler);
    }
  }

  // `Name` or `Name { f: v, ... }`, hidden fields masked.
  std::string debug_text(const V& v) const {
    const KindInfo& k = infos_[v.index()];
    std::string out(k.name);
    if (k.unit) return out;
    const void* record = std::visit([](const auto& r) { return static_cast<const void*>(&r); }, v);
    out.append(" { ");
    for (std::size_t i = 0; i < k.renders.size(); ++i) {
      if (i) out.append(", ");
      out.append(k.shape.fields[i].key);
      out.append(": ");
      k.renders[i](out, record);
    }
    out.append(" }");
    return out;
  }

 private:
  using Maker = Result<V> (*)();
  static constexpr std::size_t kCount = std::variant_size_v<V>;

  // All that differs between kinds is the record's type: each kind has only
  // this maker, and one reader of the field tables serves them all (two
  // readers per kind were a tenth of the command reader's compile). The
  // record is made in place inside the result: building it aside and moving
  // it in costs a move and a destruction of every member per kind.
  template <class T>
  static Result<V> make_kind() {
    return Result<V>(std::in_place, std::in_place_type<T>);
  }

  static void* record_of(V& v) {
    return std::visit([](auto& r) { return static_cast<void*>(&r); }, v);
  }

  // The object form of a located argument, members in normalised order.
  Result<V> read_text(std::size_t variant, const IpcArgumentText& arg) const {
    const KindInfo& k = infos_[variant];
    Result<V> out = makers_[variant]();
    if (k.unit) return out;
    json::FieldWalk walk(k.shape, record_of(*out));
    std::string scratch;
    for (const auto& m : arg.members()) {
      auto i = walk.field_of(m.key);
      if (!i) continue;
      if (auto r = walk.meet(*i); !r) return std::unexpected(std::move(r.error()));
      if (walk.takes_text(*i)) {
        if (auto s = arg.string_at(m.value, scratch)) {
          walk.take_text(*i, *s);
          continue;
        }
      }
      auto v = arg.value_at(m.value);
      if (!v) return std::unexpected(std::move(v.error()));
      if (auto r = walk.take(*i, std::move(*v)); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto r = walk.finish(); !r) return std::unexpected(std::move(r.error()));
    return out;
  }

  template <class T>
  static constexpr std::span<const json::FieldSpec> specs_of() {
    if constexpr (HasFields<T>) {
      return Compiled<T>::specs;
    } else {
      return {};
    }
  }
  template <class T>
  static constexpr std::span<const Render> renders_of() {
    if constexpr (HasFields<T>) {
      return Compiled<T>::renders;
    } else {
      return {};
    }
  }
  template <class T>
  static constexpr std::span<const KField> fields_of() {
    if constexpr (HasFields<T>) {
      return Fields<T>::list;
    } else {
      return {};
    }
  }

  // The per-kind parts are constant tables; only the messages are built at
  // run time, in one loop rather than one unrolled step per kind.
  template <std::size_t... I>
  void build(std::string_view enum_name, std::index_sequence<I...>) {
    static constexpr std::array<std::string_view, kCount> kNames{std::variant_alternative_t<I, V>::kind_name...};
    static constexpr std::array<bool, kCount> kHasFields{HasFields<std::variant_alternative_t<I, V>>...};
    static constexpr std::array<Maker, kCount> kMakers{&make_kind<std::variant_alternative_t<I, V>>...};
    static constexpr std::array<std::span<const json::FieldSpec>, kCount> kSpecs{
        specs_of<std::variant_alternative_t<I, V>>()...};
    static constexpr std::array<std::span<const Render>, kCount> kRenders{
        renders_of<std::variant_alternative_t<I, V>>()...};
    static constexpr std::array<std::span<const KField>, kCount> kFields{
        fields_of<std::variant_alternative_t<I, V>>()...};
    for (std::size_t i = 0; i < kCount; ++i) {
      names_[i] = kNames[i];
      expectations_[i] = std::string("struct variant ") + std::string(enum_name) + "::" + std::string(names_[i]);
      KindInfo& k = infos_[i];
      k.name = names_[i];
      makers_[i] = kMakers[i];
      if (kHasFields[i]) {
        k.unit = false;
        k.shape = json::StructShape{kSpecs[i], expectations_[i], json::ShortArrayCount::ElementsPresent};
        k.renders = kRenders[i];
        k.fields = kFields[i];
      }
    }
  }

  std::array<std::string_view, kCount> names_{};
  std::array<std::string, kCount> expectations_{};
  std::array<KindInfo, kCount> infos_{};
  std::array<Maker, kCount> makers_{};
};

}  // namespace orvane::dto
