#pragma once
// The descriptor table of the 73 event kinds: for each kind its tag, type
// name and fields (key, second key, type, write rule, read rule, place in the
// struct). The writer, the reader, the diagnostic text and the tests are all
// driven from it, so each kind is written down once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/redaction.hpp"
#include "core/events/domain.hpp"
#include "core/json/record_reader.hpp"

namespace orvane {

enum class FieldType : std::uint8_t {
  Text,     // std::string
  OptText,  // std::optional<std::string>
  Bool,     // bool
  U32,      // std::uint32_t
  U64,      // std::uint64_t
  USize,    // std::uint64_t, named "usize" in reader messages
  OptU32,   // std::optional<std::uint32_t>
  OptU64,   // std::optional<std::uint64_t>
  Claim,    // InstallGroupingClaim
  Context,  // InstallGroupingContext
};

// What the writer does with an absent optional value. Non-optional fields
// are always written.
enum class WriteRule : std::uint8_t { Always, OmitWhenAbsent, NullWhenAbsent };

// What the reader does with an absent key: fail with "missing field", leave
// the optional absent, or take the field's default.
enum class ReadRule : std::uint8_t { Required, Absent, Default };

struct FieldDescriptor {
  std::string_view key;
  std::string_view alias;  // a second key accepted on read only; empty if none
  FieldType type;
  WriteRule write;
  ReadRule read;
  bool may_end_array;            // may be left off at the end of the array form
  std::string_view default_text;  // the default of a Default text field ("0" for integers)
  std::size_t offset;            // of the member within the kind's struct
  std::string_view json_prefix;  // `,"key":`
  // How the diagnostic text shows the value (a text field only); see
  // kHiddenEventFields in domain_catalog.cpp.
  redact::Exposure exposure = redact::Exposure::Plain;
};

struct KindDescriptor {
  std::string_view tag;        // "thingCreated"
  std::string_view type_name;  // "ThingCreated"
  std::span<const FieldDescriptor> fields;
  // The same fields as the shared record reader takes them.
  std::span<const json::FieldSpec> specs;
  std::string_view json_head;    // `{"type":"thingCreated"`
  std::string_view expecting;    // "struct variant DomainEvent::ThingCreated"
  std::string_view length_text;  // "... with 8 elements"
  int id_field;
  int ts_field;
  int thing_field;  // -1: the kind concerns no thing
  // Bit i stands for field i: the fields a reader must meet, and the
  // defaulted texts whose default is not empty.
  std::uint64_t required_fields;
  std::uint64_t preset_text_fields;
};

// Descriptor of kind 0-72.
const KindDescriptor& kind_descriptor(std::size_t kind);
std::span<const KindDescriptor> domain_event_kinds();

// The 74 names the tag matching accepts, in the order the unknown-variant
// message lists them ("roomAttentionSet" just before
// "thingsCollectionAttentionSet").
std::span<const std::string_view> domain_event_tag_names();
// Kind index of a tag or its alias.
std::optional<std::size_t> kind_of_tag(std::string_view tag);

// The active kind's struct, for descriptor-driven access.
const void* event_struct(const DomainEvent& event);
void* event_struct(DomainEvent& event);
// An event of `kind` with every field empty, false or zero.
DomainEvent make_event_of_kind(std::size_t kind);
// Makes `event` such an event in place.
void emplace_event_of_kind(DomainEvent& event, std::size_t kind);

template <class T>
const T& field_ref(const void* base, const FieldDescriptor& f) {
  return *reinterpret_cast<const T*>(static_cast<const char*>(base) + f.offset);
}
template <class T>
T& field_ref(void* base, const FieldDescriptor& f) {
  return *reinterpret_cast<T*>(static_cast<char*>(base) + f.offset);
}

}  // namespace orvane
