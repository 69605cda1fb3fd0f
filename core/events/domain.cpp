#include "core/events/domain.hpp"

#include "core/events/domain_catalog.hpp"

namespace orvane {

static_assert(std::is_nothrow_move_constructible_v<DomainEventSlots> &&
              std::is_nothrow_move_assignable_v<DomainEventSlots>);
// The largest inline kind and the variant's index; a kind that grows past it
// moves out of line instead of growing every event.
static_assert(sizeof(DomainEvent) <= kInlineEventKindBytes + sizeof(void*));

DomainEvent::DomainEvent() = default;
DomainEvent::DomainEvent(const DomainEvent&) = default;
DomainEvent::DomainEvent(DomainEvent&&) noexcept = default;
DomainEvent& DomainEvent::operator=(const DomainEvent&) = default;
DomainEvent& DomainEvent::operator=(DomainEvent&&) noexcept = default;
DomainEvent::~DomainEvent() = default;
bool DomainEvent::operator==(const DomainEvent&) const = default;

std::string_view id(const DomainEvent& event) {
  const auto& kd = kind_descriptor(event.kind());
  return field_ref<std::string>(event_struct(event), kd.fields[kd.id_field]);
}

std::string_view created_ts(const DomainEvent& event) {
  const auto& kd = kind_descriptor(event.kind());
  return field_ref<std::string>(event_struct(event), kd.fields[kd.ts_field]);
}

std::string_view event_type(const DomainEvent& event) { return kind_descriptor(event.kind()).type_name; }

std::string_view thing_id(const DomainEvent& event) {
  const auto& kd = kind_descriptor(event.kind());
  if (kd.thing_field < 0) return {};
  return field_ref<std::string>(event_struct(event), kd.fields[kd.thing_field]);
}

std::string default_thing_type() { return "thing"; }
std::string default_ask_input_kind() { return "free_text"; }

}  // namespace orvane
