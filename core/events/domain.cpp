/*
 * Builds the parts of DomainEvent that need the whole variant, and answers its accessors from the
 * kind catalog. A constructor places a kind's struct in the slot with that kind's index, and the
 * list macro instantiates both constructors for each kind. The accessors go the other way:
 * event.kind() selects a descriptor, whose field positions lead to the right string in the held
 * struct.
 */
#include "core/events/domain.hpp"

#include "core/base/listed_kinds.hpp"
#include "core/events/domain_catalog.hpp"

namespace orvane {

// The moves defined below are declared noexcept, so a slot whose move threw would end in
// std::terminate; this stops the build instead.
static_assert(std::is_nothrow_move_constructible_v<DomainEventSlots> &&
              std::is_nothrow_move_assignable_v<DomainEventSlots>);
// The largest inline kind and the variant's index; a kind that grows past it
// moves out of line instead of growing every event.
static_assert(sizeof(DomainEvent) <= kInlineEventKindBytes + sizeof(void*));

// Holds the first alternative, an inline ThingCreated with empty fields: thing_type is "" here,
// not "thing".
DomainEvent::DomainEvent() = default;
DomainEvent::DomainEvent(const DomainEvent&) = default;
// The source keeps its kind index; only its contents are moved out.
DomainEvent::DomainEvent(DomainEvent&&) noexcept = default;
DomainEvent& DomainEvent::operator=(const DomainEvent&) = default;
DomainEvent& DomainEvent::operator=(DomainEvent&&) noexcept = default;
DomainEvent::~DomainEvent() = default;
// Events of different kinds are unequal; boxed kinds compare by content, not by pointer.
bool DomainEvent::operator==(const DomainEvent&) const = default;

// Chosen by index, not by type, because the slot may be OutOfLineKind<Kind>; boxing keeps each
// kind's position, so the index fits both variants.
template <class Kind>
  requires kIsDomainEventKind<Kind>
DomainEvent::DomainEvent(const Kind& kind) : held_(std::in_place_index<kDomainEventKindIndex<Kind>>, kind) {}
// A named ThingCreated deduces Kind as ThingCreated&, which the constraint refuses, so it is
// copied by the overload above and never moved from.
template <class Kind>
  requires(kIsDomainEventKind<Kind> && !std::is_reference_v<Kind>)
DomainEvent::DomainEvent(Kind&& kind) : held_(std::in_place_index<kDomainEventKindIndex<Kind>>, std::move(kind)) {}

// Every kind, in declaration order (checked against DomainEventVariant below).
#define ORVANE_EACH_EVENT_KIND(X) \
  X(ThingCreated) \
  X(FieldValueSet) \
  X(ThingStatusSet) \
  X(ThingLabelSet) \
  X(ThingRankSet) \
  X(ThingParentSet) \
  X(ThingAssigneeAdded) \
  X(ThingAssigneeRemoved) \
  X(ChatMessageSent) \
  X(MessageDelivered) \
  X(ChatReadMarked) \
  X(ThingCreatedFromMessage) \
  X(MessageAttachedToThing) \
  X(PersonCreated) \
  X(PersonAvatarSet) \
  X(PersonRenamed) \
  X(PersonArchived) \
  X(PersonRestored) \
  X(PersonaCreated) \
  X(PersonaRenamed) \
  X(PersonaRemoved) \
  X(InstallIdAssigned) \
  X(InstallUnassigned) \
  X(InstallDeviceLabelSet) \
  X(InstallAvatarSet) \
  X(InstallSuggestedNameSet) \
  X(InstallLocaleSet) \
  X(InstallIgnored) \
  X(InstallUnignored) \
  X(PersonsMerged) \
  X(ThingDeleted) \
  X(ThingRestored) \
  X(ThingsCollectionAttentionSet) \
  X(ContactRequestPing) \
  X(ContactRequestAccepted) \
  X(ContactRequestRefused) \
  X(ThingsCollectionDefinitionAvailabilitySet) \
  X(CollectionStockAdjusted) \
  X(DoDateAdded) \
  X(DoDateModified) \
  X(DoDateRemoved) \
  X(ThingColorSet) \
  X(ThingColorCleared) \
  X(ThingLocationSet) \
  X(ThingLocationCleared) \
  X(ThingSpecialSet) \
  X(ThingHelpMeSet) \
  X(PhotoBlobLinked) \
  X(PhotoOcrTextSet) \
  X(WorkflowStepMetaSet) \
  X(WorkflowDefinitionPublished) \
  X(WorkflowDefinitionRetired) \
  X(WorkflowRunStarted) \
  X(WorkflowStepEntered) \
  X(WorkflowStepCompleted) \
  X(WorkflowAskAnswered) \
  X(WorkflowAskLocationAnswered) \
  X(WorkflowAskLocationAnswerRemoved) \
  X(WorkflowDecided) \
  X(WorkflowRunCompleted) \
  X(WorkflowRunMaterialized) \
  X(ThingTypeVersionConfigured) \
  X(ThingTypeVersionPublished) \
  X(ThingFieldValueSet) \
  X(ThingFieldValueCleared) \
  X(ThingRelationAdded) \
  X(ThingRelationRemoved) \
  X(DocumentSpecSet) \
  X(InstallGroupingClaimed) \
  X(InstallGroupingClaimCorrected) \
  X(TimeBudgetCreated) \
  X(TimeBudgetDefinitionSet) \
  X(TimeBudgetArchived)

// Other files see only the declarations, so they link against these instantiations, which must
// come after the definitions above.
#define ORVANE_MAKE_EVENT_FROM(K)                   \
  template DomainEvent::DomainEvent(const K& kind); \
  template DomainEvent::DomainEvent(K&& kind);
ORVANE_EACH_EVENT_KIND(ORVANE_MAKE_EVENT_FROM)
#undef ORVANE_MAKE_EVENT_FROM

#define ORVANE_LISTED_KIND(K) K,
static_assert(std::is_same_v<ListedKinds<ORVANE_EACH_EVENT_KIND(ORVANE_LISTED_KIND) void>,
                             VariantKinds<DomainEventVariant>>,
              "ORVANE_EACH_EVENT_KIND must list DomainEventVariant's kinds, in order");
#undef ORVANE_LISTED_KIND
#undef ORVANE_EACH_EVENT_KIND

std::string_view id(const DomainEvent& event) {
  // id_field is used unchecked, so each descriptor must name a std::string field. The view points
  // into the event and must not outlive it.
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
  // A negative position marks a kind without a thing; testing it first keeps it from indexing
  // fields.
  if (kd.thing_field < 0) return {};
  return field_ref<std::string>(event_struct(event), kd.fields[kd.thing_field]);
}

// Matches the default in ThingCreated's thing_type row; change both together.
std::string default_thing_type() { return "thing"; }
std::string default_ask_input_kind() { return "free_text"; }

}  // namespace orvane
