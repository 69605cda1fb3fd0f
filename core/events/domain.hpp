#pragma once
// DomainEvent: the closed set of 73 kinds of fact the system records, their
// accessors, and their JSON forms (compact text, sorted value tree, and the
// stored-event record). Every other part reads an event's id, time, type name
// and thing through the four accessors, whatever its kind.
//
// Events are plain values; copying is a deep copy. Share built events as
// std::shared_ptr<const DomainEvent> where they fan out. The kinds larger
// than the common ones are held out of line; get_if and visit hand out the
// kind's struct either way. Every function here
// is pure and may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/base/error.hpp"
#include "core/events/install_grouping.hpp"
#include "core/json/tree.hpp"
#include "core/json/value.hpp"

namespace orvane {

namespace json {
class JsonReader;
}  // namespace json

// The kinds, in declaration order (the order is part of the format: the
// array form, the variant index of a buffered tag and the unknown-variant
// message follow it). Each kind's struct is declared from its rows, one row
// a field in declaration order (which is the written order and the
// array-form order): struct, key, second key, type, write rule, read rule,
// whether the array form may end before it, and the default of a defaulted
// text (the struct's initial value when empty). The writer and the reader
// are driven from the same rows (domain_catalog.cpp), so a field is written
// down once.

// The member type of each field type of the rows.
namespace event_field {
using Text = std::string;
using OptText = std::optional<std::string>;
using Bool = bool;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using USize = std::uint64_t;
using OptU32 = std::optional<std::uint32_t>;
using OptU64 = std::optional<std::uint64_t>;
using Claim = InstallGroupingClaim;
using Context = InstallGroupingContext;
}  // namespace event_field

#define ORVANE_EVENT_MEMBER(S, k, alias, type, ...) ::orvane::event_field::type k{};
#define ORVANE_EVENT_KIND(S)                    \
  struct S {                                    \
    ORVANE_EVENT_FIELDS_##S(ORVANE_EVENT_MEMBER) \
    bool operator==(const S&) const = default;  \
  };

// "thingCreated" (kind 0)
#define ORVANE_EVENT_FIELDS_ThingCreated(X) \
  X(ThingCreated, id, "", Text, Always, Required, false, "") \
  X(ThingCreated, parent_id, "", Text, Always, Required, false, "") \
  X(ThingCreated, label, "", Text, Always, Required, false, "") \
  X(ThingCreated, creator, "", Text, Always, Default, true, "") \
  X(ThingCreated, thing_type, "", Text, Always, Default, true, "thing") \
  X(ThingCreated, thing_type_version, "", Text, Always, Default, true, "") \
  X(ThingCreated, content_locale, "", Text, Always, Default, true, "") \
  X(ThingCreated, created_ts, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingCreated)

// "fieldValueSet" (kind 1)
#define ORVANE_EVENT_FIELDS_FieldValueSet(X) \
  X(FieldValueSet, id, "", Text, Always, Required, false, "") \
  X(FieldValueSet, thing_id, "", Text, Always, Required, false, "") \
  X(FieldValueSet, value, "", Text, Always, Required, false, "") \
  X(FieldValueSet, set_by, "", Text, Always, Required, false, "") \
  X(FieldValueSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(FieldValueSet)

// "thingStatusSet" (kind 2)
#define ORVANE_EVENT_FIELDS_ThingStatusSet(X) \
  X(ThingStatusSet, id, "", Text, Always, Required, false, "") \
  X(ThingStatusSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingStatusSet, status, "", Text, Always, Required, false, "") \
  X(ThingStatusSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingStatusSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingStatusSet)

// "thingLabelSet" (kind 3)
#define ORVANE_EVENT_FIELDS_ThingLabelSet(X) \
  X(ThingLabelSet, id, "", Text, Always, Required, false, "") \
  X(ThingLabelSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingLabelSet, label, "", Text, Always, Required, false, "") \
  X(ThingLabelSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingLabelSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingLabelSet)

// "thingRankSet" (kind 4)
#define ORVANE_EVENT_FIELDS_ThingRankSet(X) \
  X(ThingRankSet, id, "", Text, Always, Required, false, "") \
  X(ThingRankSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingRankSet, rank, "", Text, Always, Required, false, "") \
  X(ThingRankSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingRankSet, timestamp, "", Text, Always, Required, false, "") \
  X(ThingRankSet, extra_indicator, "", OptText, OmitWhenAbsent, Absent, true, "")
ORVANE_EVENT_KIND(ThingRankSet)

// "thingParentSet" (kind 5)
#define ORVANE_EVENT_FIELDS_ThingParentSet(X) \
  X(ThingParentSet, id, "", Text, Always, Required, false, "") \
  X(ThingParentSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingParentSet, parent_id, "", Text, Always, Required, false, "") \
  X(ThingParentSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingParentSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingParentSet)

// "thingAssigneeAdded" (kind 6)
#define ORVANE_EVENT_FIELDS_ThingAssigneeAdded(X) \
  X(ThingAssigneeAdded, id, "", Text, Always, Required, false, "") \
  X(ThingAssigneeAdded, thing_id, "", Text, Always, Required, false, "") \
  X(ThingAssigneeAdded, assignee_install_id, "", Text, Always, Required, false, "") \
  X(ThingAssigneeAdded, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingAssigneeAdded)

// "thingAssigneeRemoved" (kind 7)
#define ORVANE_EVENT_FIELDS_ThingAssigneeRemoved(X) \
  X(ThingAssigneeRemoved, id, "", Text, Always, Required, false, "") \
  X(ThingAssigneeRemoved, thing_id, "", Text, Always, Required, false, "") \
  X(ThingAssigneeRemoved, assignee_install_id, "", Text, Always, Required, false, "") \
  X(ThingAssigneeRemoved, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingAssigneeRemoved)

// "chatMessageSent" (kind 8)
#define ORVANE_EVENT_FIELDS_ChatMessageSent(X) \
  X(ChatMessageSent, thing_id, "", Text, Always, Required, false, "") \
  X(ChatMessageSent, message_id, "", Text, Always, Required, false, "") \
  X(ChatMessageSent, from, "", Text, Always, Required, false, "") \
  X(ChatMessageSent, text, "", Text, Always, Required, false, "") \
  X(ChatMessageSent, created_ts, "", Text, Always, Required, false, "") \
  X(ChatMessageSent, relay_ts, "", OptText, NullWhenAbsent, Absent, false, "")
ORVANE_EVENT_KIND(ChatMessageSent)

// "messageDelivered" (kind 9)
#define ORVANE_EVENT_FIELDS_MessageDelivered(X) \
  X(MessageDelivered, id, "", Text, Always, Required, false, "") \
  X(MessageDelivered, message_id, "", Text, Always, Required, false, "") \
  X(MessageDelivered, thing_id, "", Text, Always, Required, false, "") \
  X(MessageDelivered, install_id, "", Text, Always, Required, false, "") \
  X(MessageDelivered, delivered_ts, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(MessageDelivered)

// "chatReadMarked" (kind 10)
#define ORVANE_EVENT_FIELDS_ChatReadMarked(X) \
  X(ChatReadMarked, id, "", Text, Always, Required, false, "") \
  X(ChatReadMarked, thing_id, "", Text, Always, Required, false, "") \
  X(ChatReadMarked, install_id, "", Text, Always, Required, false, "") \
  X(ChatReadMarked, read_up_to_message_id, "", Text, Always, Required, false, "") \
  X(ChatReadMarked, read_ts, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ChatReadMarked)

// "thingCreatedFromMessage" (kind 11)
#define ORVANE_EVENT_FIELDS_ThingCreatedFromMessage(X) \
  X(ThingCreatedFromMessage, id, "", Text, Always, Required, false, "") \
  X(ThingCreatedFromMessage, thing_id, "", Text, Always, Required, false, "") \
  X(ThingCreatedFromMessage, source_message_id, "", Text, Always, Required, false, "") \
  X(ThingCreatedFromMessage, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingCreatedFromMessage)

// "messageAttachedToThing" (kind 12)
#define ORVANE_EVENT_FIELDS_MessageAttachedToThing(X) \
  X(MessageAttachedToThing, id, "", Text, Always, Required, false, "") \
  X(MessageAttachedToThing, message_id, "", Text, Always, Required, false, "") \
  X(MessageAttachedToThing, thing_id, "", Text, Always, Required, false, "") \
  X(MessageAttachedToThing, attached_by, "", Text, Always, Required, false, "") \
  X(MessageAttachedToThing, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(MessageAttachedToThing)

// "personCreated" (kind 13)
#define ORVANE_EVENT_FIELDS_PersonCreated(X) \
  X(PersonCreated, id, "", Text, Always, Required, false, "") \
  X(PersonCreated, person_id, "", Text, Always, Required, false, "") \
  X(PersonCreated, name, "", Text, Always, Required, false, "") \
  X(PersonCreated, avatar_seed, "", Text, Always, Default, true, "") \
  X(PersonCreated, avatar_options_json, "", OptText, NullWhenAbsent, Absent, true, "") \
  X(PersonCreated, is_me, "", Bool, Always, Required, false, "") \
  X(PersonCreated, is_provisional, "", Bool, Always, Required, false, "") \
  X(PersonCreated, source_install_id, "", OptText, NullWhenAbsent, Absent, false, "") \
  X(PersonCreated, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(PersonCreated)

// "personAvatarSet" (kind 14)
#define ORVANE_EVENT_FIELDS_PersonAvatarSet(X) \
  X(PersonAvatarSet, id, "", Text, Always, Required, false, "") \
  X(PersonAvatarSet, person_id, "", Text, Always, Required, false, "") \
  X(PersonAvatarSet, avatar_seed, "", Text, Always, Required, false, "") \
  X(PersonAvatarSet, avatar_options_json, "", OptText, NullWhenAbsent, Absent, true, "") \
  X(PersonAvatarSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(PersonAvatarSet)

// "personRenamed" (kind 15)
#define ORVANE_EVENT_FIELDS_PersonRenamed(X) \
  X(PersonRenamed, id, "", Text, Always, Required, false, "") \
  X(PersonRenamed, person_id, "", Text, Always, Required, false, "") \
  X(PersonRenamed, name, "", Text, Always, Required, false, "") \
  X(PersonRenamed, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(PersonRenamed)

// "personArchived" (kind 16)
#define ORVANE_EVENT_FIELDS_PersonArchived(X) \
  X(PersonArchived, id, "", Text, Always, Required, false, "") \
  X(PersonArchived, person_id, "", Text, Always, Required, false, "") \
  X(PersonArchived, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(PersonArchived)

// "personRestored" (kind 17)
#define ORVANE_EVENT_FIELDS_PersonRestored(X) \
  X(PersonRestored, id, "", Text, Always, Required, false, "") \
  X(PersonRestored, person_id, "", Text, Always, Required, false, "") \
  X(PersonRestored, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(PersonRestored)

// "personaCreated" (kind 18)
#define ORVANE_EVENT_FIELDS_PersonaCreated(X) \
  X(PersonaCreated, id, "", Text, Always, Required, false, "") \
  X(PersonaCreated, person_id, "", Text, Always, Required, false, "") \
  X(PersonaCreated, persona_id, "", Text, Always, Required, false, "") \
  X(PersonaCreated, name, "", Text, Always, Required, false, "") \
  X(PersonaCreated, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(PersonaCreated)

// "personaRenamed" (kind 19)
#define ORVANE_EVENT_FIELDS_PersonaRenamed(X) \
  X(PersonaRenamed, id, "", Text, Always, Required, false, "") \
  X(PersonaRenamed, persona_id, "", Text, Always, Required, false, "") \
  X(PersonaRenamed, name, "", Text, Always, Required, false, "") \
  X(PersonaRenamed, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(PersonaRenamed)

// "personaRemoved" (kind 20)
#define ORVANE_EVENT_FIELDS_PersonaRemoved(X) \
  X(PersonaRemoved, id, "", Text, Always, Required, false, "") \
  X(PersonaRemoved, persona_id, "", Text, Always, Required, false, "") \
  X(PersonaRemoved, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(PersonaRemoved)

// "installIdAssigned" (kind 21)
#define ORVANE_EVENT_FIELDS_InstallIdAssigned(X) \
  X(InstallIdAssigned, id, "", Text, Always, Required, false, "") \
  X(InstallIdAssigned, install_id, "", Text, Always, Required, false, "") \
  X(InstallIdAssigned, person_id, "", Text, Always, Required, false, "") \
  X(InstallIdAssigned, persona_id, "", OptText, NullWhenAbsent, Absent, false, "") \
  X(InstallIdAssigned, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(InstallIdAssigned)

// "installUnassigned" (kind 22)
#define ORVANE_EVENT_FIELDS_InstallUnassigned(X) \
  X(InstallUnassigned, id, "", Text, Always, Required, false, "") \
  X(InstallUnassigned, install_id, "", Text, Always, Required, false, "") \
  X(InstallUnassigned, person_id, "", Text, Always, Required, false, "") \
  X(InstallUnassigned, persona_id, "", OptText, NullWhenAbsent, Absent, false, "") \
  X(InstallUnassigned, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(InstallUnassigned)

// "installDeviceLabelSet" (kind 23)
#define ORVANE_EVENT_FIELDS_InstallDeviceLabelSet(X) \
  X(InstallDeviceLabelSet, id, "", Text, Always, Required, false, "") \
  X(InstallDeviceLabelSet, install_id, "", Text, Always, Required, false, "") \
  X(InstallDeviceLabelSet, label, "", Text, Always, Required, false, "") \
  X(InstallDeviceLabelSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(InstallDeviceLabelSet)

// "installAvatarSet" (kind 24)
#define ORVANE_EVENT_FIELDS_InstallAvatarSet(X) \
  X(InstallAvatarSet, id, "", Text, Always, Required, false, "") \
  X(InstallAvatarSet, install_id, "", Text, Always, Required, false, "") \
  X(InstallAvatarSet, avatar_seed, "", Text, Always, Required, false, "") \
  X(InstallAvatarSet, avatar_options_json, "", OptText, NullWhenAbsent, Absent, true, "") \
  X(InstallAvatarSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(InstallAvatarSet)

// "installSuggestedNameSet" (kind 25)
#define ORVANE_EVENT_FIELDS_InstallSuggestedNameSet(X) \
  X(InstallSuggestedNameSet, id, "", Text, Always, Required, false, "") \
  X(InstallSuggestedNameSet, install_id, "", Text, Always, Required, false, "") \
  X(InstallSuggestedNameSet, suggested_display_name, "", Text, Always, Required, false, "") \
  X(InstallSuggestedNameSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(InstallSuggestedNameSet)

// "installLocaleSet" (kind 26)
#define ORVANE_EVENT_FIELDS_InstallLocaleSet(X) \
  X(InstallLocaleSet, id, "", Text, Always, Required, false, "") \
  X(InstallLocaleSet, install_id, "", Text, Always, Required, false, "") \
  X(InstallLocaleSet, locale, "", Text, Always, Required, false, "") \
  X(InstallLocaleSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(InstallLocaleSet)

// "installIgnored" (kind 27)
#define ORVANE_EVENT_FIELDS_InstallIgnored(X) \
  X(InstallIgnored, id, "", Text, Always, Required, false, "") \
  X(InstallIgnored, install_id, "", Text, Always, Required, false, "") \
  X(InstallIgnored, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(InstallIgnored)

// "installUnignored" (kind 28)
#define ORVANE_EVENT_FIELDS_InstallUnignored(X) \
  X(InstallUnignored, id, "", Text, Always, Required, false, "") \
  X(InstallUnignored, install_id, "", Text, Always, Required, false, "") \
  X(InstallUnignored, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(InstallUnignored)

// "personsMerged" (kind 29)
#define ORVANE_EVENT_FIELDS_PersonsMerged(X) \
  X(PersonsMerged, id, "", Text, Always, Required, false, "") \
  X(PersonsMerged, source_person_id, "", Text, Always, Required, false, "") \
  X(PersonsMerged, target_person_id, "", Text, Always, Required, false, "") \
  X(PersonsMerged, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(PersonsMerged)

// "thingDeleted" (kind 30)
#define ORVANE_EVENT_FIELDS_ThingDeleted(X) \
  X(ThingDeleted, id, "", Text, Always, Required, false, "") \
  X(ThingDeleted, thing_id, "", Text, Always, Required, false, "") \
  X(ThingDeleted, deleted_by, "", Text, Always, Required, false, "") \
  X(ThingDeleted, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingDeleted)

// "thingRestored" (kind 31)
#define ORVANE_EVENT_FIELDS_ThingRestored(X) \
  X(ThingRestored, id, "", Text, Always, Required, false, "") \
  X(ThingRestored, thing_id, "", Text, Always, Required, false, "") \
  X(ThingRestored, deletion_id, "", OptText, NullWhenAbsent, Absent, false, "") \
  X(ThingRestored, restored_by, "", Text, Always, Required, false, "") \
  X(ThingRestored, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingRestored)

// "thingsCollectionAttentionSet" (kind 32)
#define ORVANE_EVENT_FIELDS_ThingsCollectionAttentionSet(X) \
  X(ThingsCollectionAttentionSet, id, "", Text, Always, Required, false, "") \
  X(ThingsCollectionAttentionSet, things_collection_thing_id, "room_thing_id", Text, Always, Required, false, "") \
  X(ThingsCollectionAttentionSet, install_id, "", Text, Always, Required, false, "") \
  X(ThingsCollectionAttentionSet, state, "", Text, Always, Required, false, "") \
  X(ThingsCollectionAttentionSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingsCollectionAttentionSet)

// "contactRequestPing" (kind 33)
#define ORVANE_EVENT_FIELDS_ContactRequestPing(X) \
  X(ContactRequestPing, id, "", Text, Always, Required, false, "") \
  X(ContactRequestPing, things_collection_thing_id, "", Text, Always, Required, false, "") \
  X(ContactRequestPing, pending_id, "", Text, Always, Required, false, "") \
  X(ContactRequestPing, redeemer_acting_as, "", Text, Always, Required, false, "") \
  X(ContactRequestPing, publisher_acting_as, "", Text, Always, Required, false, "") \
  X(ContactRequestPing, listing_id, "", Text, Always, Required, false, "") \
  X(ContactRequestPing, redeemer_public_name_hint, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestPing, redeemer_install_id, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestPing, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ContactRequestPing)

// "contactRequestAccepted" (kind 34)
#define ORVANE_EVENT_FIELDS_ContactRequestAccepted(X) \
  X(ContactRequestAccepted, id, "", Text, Always, Required, false, "") \
  X(ContactRequestAccepted, things_collection_thing_id, "", Text, Always, Required, false, "") \
  X(ContactRequestAccepted, accepted_by, "", Text, Always, Required, false, "") \
  X(ContactRequestAccepted, install_id, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestAccepted, listing_id, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestAccepted, listing_subject_hint, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestAccepted, public_name_hint, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestAccepted, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ContactRequestAccepted)

// "contactRequestRefused" (kind 35)
#define ORVANE_EVENT_FIELDS_ContactRequestRefused(X) \
  X(ContactRequestRefused, id, "", Text, Always, Required, false, "") \
  X(ContactRequestRefused, things_collection_thing_id, "", Text, Always, Required, false, "") \
  X(ContactRequestRefused, refused_by, "", Text, Always, Required, false, "") \
  X(ContactRequestRefused, install_id, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestRefused, listing_id, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestRefused, listing_subject_hint, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestRefused, public_name_hint, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestRefused, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ContactRequestRefused)

// "thingsCollectionDefinitionAvailabilitySet" (kind 36)
#define ORVANE_EVENT_FIELDS_ThingsCollectionDefinitionAvailabilitySet(X) \
  X(ThingsCollectionDefinitionAvailabilitySet, id, "", Text, Always, Required, false, "") \
  X(ThingsCollectionDefinitionAvailabilitySet, things_collection_thing_id, "", Text, Always, Required, false, "") \
  X(ThingsCollectionDefinitionAvailabilitySet, definition_id, "", Text, Always, Required, false, "") \
  X(ThingsCollectionDefinitionAvailabilitySet, enabled, "", Bool, Always, Required, false, "") \
  X(ThingsCollectionDefinitionAvailabilitySet, set_by, "", Text, Always, Required, false, "") \
  X(ThingsCollectionDefinitionAvailabilitySet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingsCollectionDefinitionAvailabilitySet)

// "collectionStockAdjusted" (kind 37)
#define ORVANE_EVENT_FIELDS_CollectionStockAdjusted(X) \
  X(CollectionStockAdjusted, id, "", Text, Always, Required, false, "") \
  X(CollectionStockAdjusted, things_collection_thing_id, "", Text, Always, Required, false, "") \
  X(CollectionStockAdjusted, commodity_thing_id, "", Text, Always, Required, false, "") \
  X(CollectionStockAdjusted, unit_thing_id, "", Text, Always, Required, false, "") \
  X(CollectionStockAdjusted, amount_delta, "", Text, Always, Required, false, "") \
  X(CollectionStockAdjusted, reserved_delta, "pressure_delta", Text, Always, Required, false, "") \
  X(CollectionStockAdjusted, cause_thing_id, "", Text, Always, Default, true, "") \
  X(CollectionStockAdjusted, set_by, "", Text, Always, Required, false, "") \
  X(CollectionStockAdjusted, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(CollectionStockAdjusted)

// "doDateAdded" (kind 38)
#define ORVANE_EVENT_FIELDS_DoDateAdded(X) \
  X(DoDateAdded, id, "", Text, Always, Required, false, "") \
  X(DoDateAdded, thing_id, "", Text, Always, Required, false, "") \
  X(DoDateAdded, do_date, "", Text, Always, Required, false, "") \
  X(DoDateAdded, set_by, "", Text, Always, Required, false, "") \
  X(DoDateAdded, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(DoDateAdded)

// "doDateModified" (kind 39)
#define ORVANE_EVENT_FIELDS_DoDateModified(X) \
  X(DoDateModified, id, "", Text, Always, Required, false, "") \
  X(DoDateModified, thing_id, "", Text, Always, Required, false, "") \
  X(DoDateModified, do_date, "", Text, Always, Required, false, "") \
  X(DoDateModified, set_by, "", Text, Always, Required, false, "") \
  X(DoDateModified, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(DoDateModified)

// "doDateRemoved" (kind 40)
#define ORVANE_EVENT_FIELDS_DoDateRemoved(X) \
  X(DoDateRemoved, id, "", Text, Always, Required, false, "") \
  X(DoDateRemoved, thing_id, "", Text, Always, Required, false, "") \
  X(DoDateRemoved, removed_by, "", Text, Always, Required, false, "") \
  X(DoDateRemoved, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(DoDateRemoved)

// "thingColorSet" (kind 41)
#define ORVANE_EVENT_FIELDS_ThingColorSet(X) \
  X(ThingColorSet, id, "", Text, Always, Required, false, "") \
  X(ThingColorSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingColorSet, color, "", Text, Always, Required, false, "") \
  X(ThingColorSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingColorSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingColorSet)

// "thingColorCleared" (kind 42)
#define ORVANE_EVENT_FIELDS_ThingColorCleared(X) \
  X(ThingColorCleared, id, "", Text, Always, Required, false, "") \
  X(ThingColorCleared, thing_id, "", Text, Always, Required, false, "") \
  X(ThingColorCleared, cleared_by, "", Text, Always, Required, false, "") \
  X(ThingColorCleared, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingColorCleared)

// "thingLocationSet" (kind 43)
#define ORVANE_EVENT_FIELDS_ThingLocationSet(X) \
  X(ThingLocationSet, id, "", Text, Always, Required, false, "") \
  X(ThingLocationSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingLocationSet, precision, "", Text, Always, Required, false, "") \
  X(ThingLocationSet, lat, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ThingLocationSet, lng, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ThingLocationSet, geohash, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ThingLocationSet, radius_m, "", U32, Always, Default, true, "0") \
  X(ThingLocationSet, place_label, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ThingLocationSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingLocationSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingLocationSet)

// "thingLocationCleared" (kind 44)
#define ORVANE_EVENT_FIELDS_ThingLocationCleared(X) \
  X(ThingLocationCleared, id, "", Text, Always, Required, false, "") \
  X(ThingLocationCleared, thing_id, "", Text, Always, Required, false, "") \
  X(ThingLocationCleared, cleared_by, "", Text, Always, Required, false, "") \
  X(ThingLocationCleared, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingLocationCleared)

// "thingSpecialSet" (kind 45)
#define ORVANE_EVENT_FIELDS_ThingSpecialSet(X) \
  X(ThingSpecialSet, id, "", Text, Always, Required, false, "") \
  X(ThingSpecialSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingSpecialSet, special, "", Bool, Always, Required, false, "") \
  X(ThingSpecialSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingSpecialSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingSpecialSet)

// "thingHelpMeSet" (kind 46)
#define ORVANE_EVENT_FIELDS_ThingHelpMeSet(X) \
  X(ThingHelpMeSet, id, "", Text, Always, Required, false, "") \
  X(ThingHelpMeSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingHelpMeSet, help_me, "", Bool, Always, Required, false, "") \
  X(ThingHelpMeSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingHelpMeSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingHelpMeSet)

// "photoBlobLinked" (kind 47)
#define ORVANE_EVENT_FIELDS_PhotoBlobLinked(X) \
  X(PhotoBlobLinked, id, "", Text, Always, Required, false, "") \
  X(PhotoBlobLinked, thing_id, "", Text, Always, Required, false, "") \
  X(PhotoBlobLinked, linked_by, "", Text, Always, Required, false, "") \
  X(PhotoBlobLinked, timestamp, "", Text, Always, Required, false, "") \
  X(PhotoBlobLinked, content_hash, "", Text, Always, Required, false, "") \
  X(PhotoBlobLinked, mime_type, "", Text, Always, Required, false, "") \
  X(PhotoBlobLinked, size_bytes, "", U64, Always, Required, false, "") \
  X(PhotoBlobLinked, width, "", OptU32, OmitWhenAbsent, Absent, true, "") \
  X(PhotoBlobLinked, height, "", OptU32, OmitWhenAbsent, Absent, true, "") \
  X(PhotoBlobLinked, thumb_mime, "", Text, Always, Required, false, "") \
  X(PhotoBlobLinked, thumb_base64, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(PhotoBlobLinked)

// "photoOcrTextSet" (kind 48)
#define ORVANE_EVENT_FIELDS_PhotoOcrTextSet(X) \
  X(PhotoOcrTextSet, id, "", Text, Always, Required, false, "") \
  X(PhotoOcrTextSet, thing_id, "", Text, Always, Required, false, "") \
  X(PhotoOcrTextSet, text, "", Text, Always, Required, false, "") \
  X(PhotoOcrTextSet, set_by, "", Text, Always, Required, false, "") \
  X(PhotoOcrTextSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(PhotoOcrTextSet)

// "workflowStepMetaSet" (kind 49)
#define ORVANE_EVENT_FIELDS_WorkflowStepMetaSet(X) \
  X(WorkflowStepMetaSet, id, "", Text, Always, Required, false, "") \
  X(WorkflowStepMetaSet, thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowStepMetaSet, meta_json, "", Text, Always, Required, false, "") \
  X(WorkflowStepMetaSet, set_by, "", Text, Always, Required, false, "") \
  X(WorkflowStepMetaSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(WorkflowStepMetaSet)

// "workflowDefinitionPublished" (kind 50)
#define ORVANE_EVENT_FIELDS_WorkflowDefinitionPublished(X) \
  X(WorkflowDefinitionPublished, id, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionPublished, definition_id, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionPublished, version, "", U32, Always, Required, false, "") \
  X(WorkflowDefinitionPublished, root_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionPublished, step_graph_json, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionPublished, published_by, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionPublished, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(WorkflowDefinitionPublished)

// "workflowDefinitionRetired" (kind 51)
#define ORVANE_EVENT_FIELDS_WorkflowDefinitionRetired(X) \
  X(WorkflowDefinitionRetired, id, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionRetired, definition_id, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionRetired, retired_by, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionRetired, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(WorkflowDefinitionRetired)

// "workflowRunStarted" (kind 52)
#define ORVANE_EVENT_FIELDS_WorkflowRunStarted(X) \
  X(WorkflowRunStarted, id, "", Text, Always, Required, false, "") \
  X(WorkflowRunStarted, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunStarted, definition_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunStarted, definition_version, "", U32, Always, Required, false, "") \
  X(WorkflowRunStarted, context_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunStarted, started_by, "", Text, Always, Required, false, "") \
  X(WorkflowRunStarted, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(WorkflowRunStarted)

// "workflowStepEntered" (kind 53)
#define ORVANE_EVENT_FIELDS_WorkflowStepEntered(X) \
  X(WorkflowStepEntered, id, "", Text, Always, Required, false, "") \
  X(WorkflowStepEntered, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowStepEntered, step_id, "", Text, Always, Required, false, "") \
  X(WorkflowStepEntered, context_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowStepEntered, entered_by, "", Text, Always, Required, false, "") \
  X(WorkflowStepEntered, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(WorkflowStepEntered)

// "workflowStepCompleted" (kind 54)
#define ORVANE_EVENT_FIELDS_WorkflowStepCompleted(X) \
  X(WorkflowStepCompleted, id, "", Text, Always, Required, false, "") \
  X(WorkflowStepCompleted, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowStepCompleted, step_id, "", Text, Always, Required, false, "") \
  X(WorkflowStepCompleted, context_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowStepCompleted, completed_by, "", Text, Always, Required, false, "") \
  X(WorkflowStepCompleted, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(WorkflowStepCompleted)

// "workflowAskAnswered" (kind 55)
#define ORVANE_EVENT_FIELDS_WorkflowAskAnswered(X) \
  X(WorkflowAskAnswered, id, "", Text, Always, Required, false, "") \
  X(WorkflowAskAnswered, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowAskAnswered, step_id, "", Text, Always, Required, false, "") \
  X(WorkflowAskAnswered, ask_name, "", Text, Always, Required, false, "") \
  X(WorkflowAskAnswered, value, "", Text, Always, Required, false, "") \
  X(WorkflowAskAnswered, input_kind, "", Text, Always, Default, true, "free_text") \
  X(WorkflowAskAnswered, context_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowAskAnswered, answered_by, "", Text, Always, Required, false, "") \
  X(WorkflowAskAnswered, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(WorkflowAskAnswered)

// "workflowAskLocationAnswered" (kind 56)
#define ORVANE_EVENT_FIELDS_WorkflowAskLocationAnswered(X) \
  X(WorkflowAskLocationAnswered, id, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswered, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswered, step_id, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswered, ask_name, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswered, precision, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswered, lat, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(WorkflowAskLocationAnswered, lng, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(WorkflowAskLocationAnswered, geohash, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(WorkflowAskLocationAnswered, radius_m, "", U32, Always, Default, true, "0") \
  X(WorkflowAskLocationAnswered, place_label, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(WorkflowAskLocationAnswered, display_value, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswered, context_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswered, answered_by, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswered, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(WorkflowAskLocationAnswered)

// "workflowAskLocationAnswerRemoved" (kind 57)
#define ORVANE_EVENT_FIELDS_WorkflowAskLocationAnswerRemoved(X) \
  X(WorkflowAskLocationAnswerRemoved, id, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswerRemoved, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswerRemoved, ask_name, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswerRemoved, response_index, "", USize, Always, Required, false, "") \
  X(WorkflowAskLocationAnswerRemoved, context_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswerRemoved, removed_by, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswerRemoved, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(WorkflowAskLocationAnswerRemoved)

// "workflowDecided" (kind 58)
#define ORVANE_EVENT_FIELDS_WorkflowDecided(X) \
  X(WorkflowDecided, id, "", Text, Always, Required, false, "") \
  X(WorkflowDecided, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowDecided, step_id, "", Text, Always, Required, false, "") \
  X(WorkflowDecided, chosen_step_id, "chosen_child_id", Text, Always, Required, false, "") \
  X(WorkflowDecided, context_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowDecided, decided_by, "", Text, Always, Required, false, "") \
  X(WorkflowDecided, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(WorkflowDecided)

// "workflowRunCompleted" (kind 59)
#define ORVANE_EVENT_FIELDS_WorkflowRunCompleted(X) \
  X(WorkflowRunCompleted, id, "", Text, Always, Required, false, "") \
  X(WorkflowRunCompleted, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunCompleted, context_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunCompleted, completed_by, "", Text, Always, Required, false, "") \
  X(WorkflowRunCompleted, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(WorkflowRunCompleted)

// "workflowRunMaterialized" (kind 60)
#define ORVANE_EVENT_FIELDS_WorkflowRunMaterialized(X) \
  X(WorkflowRunMaterialized, id, "", Text, Always, Required, false, "") \
  X(WorkflowRunMaterialized, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunMaterialized, record_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunMaterialized, definition_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunMaterialized, definition_version, "", U32, Always, Required, false, "") \
  X(WorkflowRunMaterialized, materialized_by, "", Text, Always, Required, false, "") \
  X(WorkflowRunMaterialized, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(WorkflowRunMaterialized)

// "thingTypeVersionConfigured" (kind 61)
#define ORVANE_EVENT_FIELDS_ThingTypeVersionConfigured(X) \
  X(ThingTypeVersionConfigured, id, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionConfigured, definition_id, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionConfigured, version, "", U32, Always, Required, false, "") \
  X(ThingTypeVersionConfigured, update_workflow_id, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionConfigured, configured_by, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionConfigured, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingTypeVersionConfigured)

// "thingTypeVersionPublished" (kind 62)
#define ORVANE_EVENT_FIELDS_ThingTypeVersionPublished(X) \
  X(ThingTypeVersionPublished, id, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionPublished, thing_id, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionPublished, definition_id, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionPublished, version, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionPublished, document_json, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionPublished, published_by, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionPublished, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingTypeVersionPublished)

// "thingFieldValueSet" (kind 63)
#define ORVANE_EVENT_FIELDS_ThingFieldValueSet(X) \
  X(ThingFieldValueSet, id, "", Text, Always, Required, false, "") \
  X(ThingFieldValueSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingFieldValueSet, field_id, "", Text, Always, Required, false, "") \
  X(ThingFieldValueSet, value_json, "", Text, Always, Required, false, "") \
  X(ThingFieldValueSet, thing_type_version, "", Text, Always, Default, true, "") \
  X(ThingFieldValueSet, expected_revision, "", OptU64, OmitWhenAbsent, Absent, true, "") \
  X(ThingFieldValueSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingFieldValueSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingFieldValueSet)

// "thingFieldValueCleared" (kind 64)
#define ORVANE_EVENT_FIELDS_ThingFieldValueCleared(X) \
  X(ThingFieldValueCleared, id, "", Text, Always, Required, false, "") \
  X(ThingFieldValueCleared, thing_id, "", Text, Always, Required, false, "") \
  X(ThingFieldValueCleared, field_id, "", Text, Always, Required, false, "") \
  X(ThingFieldValueCleared, expected_revision, "", OptU64, OmitWhenAbsent, Absent, true, "") \
  X(ThingFieldValueCleared, cleared_by, "", Text, Always, Required, false, "") \
  X(ThingFieldValueCleared, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingFieldValueCleared)

// "thingRelationAdded" (kind 65)
#define ORVANE_EVENT_FIELDS_ThingRelationAdded(X) \
  X(ThingRelationAdded, id, "", Text, Always, Required, false, "") \
  X(ThingRelationAdded, thing_id, "", Text, Always, Required, false, "") \
  X(ThingRelationAdded, relation_id, "", Text, Always, Required, false, "") \
  X(ThingRelationAdded, target_thing_id, "", Text, Always, Required, false, "") \
  X(ThingRelationAdded, expected_revision, "", OptU64, OmitWhenAbsent, Absent, true, "") \
  X(ThingRelationAdded, added_by, "", Text, Always, Required, false, "") \
  X(ThingRelationAdded, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingRelationAdded)

// "thingRelationRemoved" (kind 66)
#define ORVANE_EVENT_FIELDS_ThingRelationRemoved(X) \
  X(ThingRelationRemoved, id, "", Text, Always, Required, false, "") \
  X(ThingRelationRemoved, thing_id, "", Text, Always, Required, false, "") \
  X(ThingRelationRemoved, relation_id, "", Text, Always, Required, false, "") \
  X(ThingRelationRemoved, target_thing_id, "", Text, Always, Required, false, "") \
  X(ThingRelationRemoved, expected_revision, "", OptU64, OmitWhenAbsent, Absent, true, "") \
  X(ThingRelationRemoved, removed_by, "", Text, Always, Required, false, "") \
  X(ThingRelationRemoved, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(ThingRelationRemoved)

// "documentSpecSet" (kind 67)
#define ORVANE_EVENT_FIELDS_DocumentSpecSet(X) \
  X(DocumentSpecSet, id, "", Text, Always, Required, false, "") \
  X(DocumentSpecSet, thing_id, "", Text, Always, Required, false, "") \
  X(DocumentSpecSet, spec_json, "", Text, Always, Required, false, "") \
  X(DocumentSpecSet, set_by, "", Text, Always, Required, false, "") \
  X(DocumentSpecSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(DocumentSpecSet)

// "installGroupingClaimed" (kind 68)
#define ORVANE_EVENT_FIELDS_InstallGroupingClaimed(X) \
  X(InstallGroupingClaimed, id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimed, things_collection_id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimed, subject_install_id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimed, claimed_by_install_id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimed, claim, "", Claim, Always, Required, false, "") \
  X(InstallGroupingClaimed, context, "", Context, Always, Required, false, "") \
  X(InstallGroupingClaimed, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(InstallGroupingClaimed)

// "installGroupingClaimCorrected" (kind 69)
#define ORVANE_EVENT_FIELDS_InstallGroupingClaimCorrected(X) \
  X(InstallGroupingClaimCorrected, id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimCorrected, supersedes_event_id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimCorrected, things_collection_id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimCorrected, subject_install_id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimCorrected, claimed_by_install_id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimCorrected, claim, "", Claim, Always, Required, false, "") \
  X(InstallGroupingClaimCorrected, context, "", Context, Always, Required, false, "") \
  X(InstallGroupingClaimCorrected, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(InstallGroupingClaimCorrected)

// "timeBudgetCreated" (kind 70)
#define ORVANE_EVENT_FIELDS_TimeBudgetCreated(X) \
  X(TimeBudgetCreated, id, "", Text, Always, Required, false, "") \
  X(TimeBudgetCreated, budget_id, "", Text, Always, Required, false, "") \
  X(TimeBudgetCreated, definition_json, "", Text, Always, Required, false, "") \
  X(TimeBudgetCreated, install_id, "", Text, Always, Required, false, "") \
  X(TimeBudgetCreated, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(TimeBudgetCreated)

// "timeBudgetDefinitionSet" (kind 71)
#define ORVANE_EVENT_FIELDS_TimeBudgetDefinitionSet(X) \
  X(TimeBudgetDefinitionSet, id, "", Text, Always, Required, false, "") \
  X(TimeBudgetDefinitionSet, budget_id, "", Text, Always, Required, false, "") \
  X(TimeBudgetDefinitionSet, definition_json, "", Text, Always, Required, false, "") \
  X(TimeBudgetDefinitionSet, set_by, "", Text, Always, Required, false, "") \
  X(TimeBudgetDefinitionSet, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(TimeBudgetDefinitionSet)

// "timeBudgetArchived" (kind 72)
#define ORVANE_EVENT_FIELDS_TimeBudgetArchived(X) \
  X(TimeBudgetArchived, id, "", Text, Always, Required, false, "") \
  X(TimeBudgetArchived, budget_id, "", Text, Always, Required, false, "") \
  X(TimeBudgetArchived, archived_by, "", Text, Always, Required, false, "") \
  X(TimeBudgetArchived, timestamp, "", Text, Always, Required, false, "")
ORVANE_EVENT_KIND(TimeBudgetArchived)

#undef ORVANE_EVENT_KIND
#undef ORVANE_EVENT_MEMBER

using DomainEventVariant = std::variant<
    ThingCreated,
    FieldValueSet,
    ThingStatusSet,
    ThingLabelSet,
    ThingRankSet,
    ThingParentSet,
    ThingAssigneeAdded,
    ThingAssigneeRemoved,
    ChatMessageSent,
    MessageDelivered,
    ChatReadMarked,
    ThingCreatedFromMessage,
    MessageAttachedToThing,
    PersonCreated,
    PersonAvatarSet,
    PersonRenamed,
    PersonArchived,
    PersonRestored,
    PersonaCreated,
    PersonaRenamed,
    PersonaRemoved,
    InstallIdAssigned,
    InstallUnassigned,
    InstallDeviceLabelSet,
    InstallAvatarSet,
    InstallSuggestedNameSet,
    InstallLocaleSet,
    InstallIgnored,
    InstallUnignored,
    PersonsMerged,
    ThingDeleted,
    ThingRestored,
    ThingsCollectionAttentionSet,
    ContactRequestPing,
    ContactRequestAccepted,
    ContactRequestRefused,
    ThingsCollectionDefinitionAvailabilitySet,
    CollectionStockAdjusted,
    DoDateAdded,
    DoDateModified,
    DoDateRemoved,
    ThingColorSet,
    ThingColorCleared,
    ThingLocationSet,
    ThingLocationCleared,
    ThingSpecialSet,
    ThingHelpMeSet,
    PhotoBlobLinked,
    PhotoOcrTextSet,
    WorkflowStepMetaSet,
    WorkflowDefinitionPublished,
    WorkflowDefinitionRetired,
    WorkflowRunStarted,
    WorkflowStepEntered,
    WorkflowStepCompleted,
    WorkflowAskAnswered,
    WorkflowAskLocationAnswered,
    WorkflowAskLocationAnswerRemoved,
    WorkflowDecided,
    WorkflowRunCompleted,
    WorkflowRunMaterialized,
    ThingTypeVersionConfigured,
    ThingTypeVersionPublished,
    ThingFieldValueSet,
    ThingFieldValueCleared,
    ThingRelationAdded,
    ThingRelationRemoved,
    DocumentSpecSet,
    InstallGroupingClaimed,
    InstallGroupingClaimCorrected,
    TimeBudgetCreated,
    TimeBudgetDefinitionSet,
    TimeBudgetArchived>;

inline constexpr std::size_t kDomainEventKindCount = 73;

// The index of `Kind` among DomainEventVariant's alternatives (73 when it is
// none of them).
template <class Kind, class Variant = DomainEventVariant>
struct DomainEventKindIndex;
template <class Kind, class... Kinds>
struct DomainEventKindIndex<Kind, std::variant<Kinds...>> {
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<Kind, Kinds>...};
    for (std::size_t i = 0; i < sizeof...(Kinds); ++i)
      if (same[i]) return i;
    return sizeof...(Kinds);
  }();
};
template <class Kind>
inline constexpr std::size_t kDomainEventKindIndex = DomainEventKindIndex<Kind>::value;
template <class Kind>
inline constexpr bool kIsDomainEventKind = kDomainEventKindIndex<Kind> < kDomainEventKindCount;

// A kind held on the heap. Copies are deep. A moved-from box is empty and
// reads as the kind's default value; writing through it allocates one.
template <class Kind>
class OutOfLineKind {
 public:
  OutOfLineKind() noexcept = default;
  explicit OutOfLineKind(const Kind& kind) : p_(new Kind(kind)) {}
  explicit OutOfLineKind(Kind&& kind) : p_(new Kind(std::move(kind))) {}
  OutOfLineKind(const OutOfLineKind& other) : p_(other.p_ ? new Kind(*other.p_) : nullptr) {}
  OutOfLineKind(OutOfLineKind&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  OutOfLineKind& operator=(const OutOfLineKind& other) {
    if (this != &other) {
      OutOfLineKind copy(other);
      std::swap(p_, copy.p_);
    }
    return *this;
  }
  OutOfLineKind& operator=(OutOfLineKind&& other) noexcept {
    if (this != &other) {
      delete p_;
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~OutOfLineKind() { delete p_; }

  const Kind& get() const { return p_ ? *p_ : empty(); }
  Kind& get() {
    if (!p_) p_ = new Kind();
    return *p_;
  }
  bool operator==(const OutOfLineKind& other) const { return get() == other.get(); }

 private:
  static const Kind& empty() {
    static const Kind value{};
    return value;
  }
  Kind* p_ = nullptr;
};

// Kinds up to the size of ThingCreated (most of a log) sit in the event
// itself; the larger ones are held out of line, so that an event costs what
// its kind needs rather than what the largest kind needs.
inline constexpr std::size_t kInlineEventKindBytes = sizeof(ThingCreated);
template <class Kind>
inline constexpr bool kHeldOutOfLine = (sizeof(Kind) > kInlineEventKindBytes);
template <class Kind>
using DomainEventSlot = std::conditional_t<kHeldOutOfLine<Kind>, OutOfLineKind<Kind>, Kind>;
template <class Variant>
struct DomainEventSlotsOf;
template <class... Kinds>
struct DomainEventSlotsOf<std::variant<Kinds...>> {
  using type = std::variant<DomainEventSlot<Kinds>...>;
};
// What a DomainEvent holds: DomainEventVariant with the large kinds boxed.
using DomainEventSlots = DomainEventSlotsOf<DomainEventVariant>::type;

namespace detail {
template <class Kind>
const Kind& unslot(const Kind& kind) {
  return kind;
}
template <class Kind>
Kind& unslot(Kind& kind) {
  return kind;
}
template <class Kind>
const Kind& unslot(const OutOfLineKind<Kind>& box) {
  return box.get();
}
template <class Kind>
Kind& unslot(OutOfLineKind<Kind>& box) {
  return box.get();
}
}  // namespace detail

struct DomainEvent {
  // The special members are defined once in domain.cpp: inline, each would
  // instantiate the 73-way visit tables in every file that moves an event.
  DomainEvent();
  DomainEvent(const DomainEvent&);
  DomainEvent(DomainEvent&&) noexcept;
  DomainEvent& operator=(const DomainEvent&);
  DomainEvent& operator=(DomainEvent&&) noexcept;
  ~DomainEvent();
  // An event of a kind, copied or moved in. Defined (and instantiated for
  // every kind) in domain.cpp too: a constructor may have to destroy what it
  // built, so an inline one would instantiate the visit tables of the
  // variant's destructor in every file that makes an event.
  template <class Kind>
    requires kIsDomainEventKind<Kind>
  DomainEvent(const Kind& kind);
  template <class Kind>
    requires(kIsDomainEventKind<Kind> && !std::is_reference_v<Kind>)
  DomainEvent(Kind&& kind);

  // The empty value of kind I (a boxed kind's box allocates on first write).
  template <std::size_t I>
  explicit DomainEvent(std::in_place_index_t<I> kind) : held_(kind) {}

  // Declaration index 0-72.
  std::size_t kind() const { return held_.index(); }
  template <class Kind>
  const Kind* get_if() const {
    const auto* slot = std::get_if<kDomainEventKindIndex<Kind>>(&held_);
    if (!slot) return nullptr;
    return &detail::unslot(*slot);
  }
  template <class Kind>
  Kind* get_if() {
    auto* slot = std::get_if<kDomainEventKindIndex<Kind>>(&held_);
    if (!slot) return nullptr;
    return &detail::unslot(*slot);
  }
  // Calls `fn` with the event's kind struct (never with its box), as
  // std::visit does with a variant.
  template <class F>
  decltype(auto) visit(F&& fn) const {
    return std::visit([&](const auto& slot) -> decltype(auto) { return fn(detail::unslot(slot)); }, held_);
  }
  template <class F>
  decltype(auto) visit(F&& fn) {
    return std::visit([&](auto& slot) -> decltype(auto) { return fn(detail::unslot(slot)); }, held_);
  }
  // Makes the event the default value of kind `I`.
  template <std::size_t I>
  void emplace_kind() {
    held_.template emplace<I>();
  }

  bool operator==(const DomainEvent&) const;

 private:
  DomainEventSlots held_;
};

// --- accessors: views into the event (or static text); never allocate ---

// The event's id ("message_id" for ChatMessageSent); the store dedupes by it.
std::string_view id(const DomainEvent& event);
// The event's time text, unchanged ("timestamp", or "created_ts",
// "delivered_ts", "read_ts" for the four kinds that carry those).
std::string_view created_ts(const DomainEvent& event);
// The PascalCase type name ("ThingCreated"); never the tag or an alias.
std::string_view event_type(const DomainEvent& event);
// The thing the event is about; empty for the kinds that concern no thing
// (people, personas, plain install events, time budgets).
std::string_view thing_id(const DomainEvent& event);

// Defaults the reader fills in for absent keys: "thing" and "free_text".
std::string default_thing_type();
std::string default_ask_input_kind();

// --- writer ---

// Appends the compact JSON object ("type" first, fields in declaration order)
// to `out`, leaving what is already there. Never fails for an event; the
// result exists for callers that pass writer errors on.
Result<void> write_event_json(const DomainEvent& event, std::string& out);
// The compact text alone.
std::string event_json(const DomainEvent& event);
// The event as a value tree (keys sorted; "type" in its sorted place).
Result<json::Tree> event_to_tree(const DomainEvent& event);
// The raw-fragment output is not offered for events: always fails with
// "expected value" and writes nothing.
Result<void> write_raw_fragment(const DomainEvent& event, std::string& out);

// A stored event with the event store's local sequence number.
struct StoredDomainEvent {
  std::int64_t seq = 0;
  DomainEvent event;
  bool operator==(const StoredDomainEvent&) const = default;
};

// {"seq":N,"event":{...}}: "seq" first, then the event's compact text.
Result<void> write_stored_event_json(const StoredDomainEvent& stored, std::string& out);
// The record as a sorted tree ("event" before "seq").
Result<json::Tree> stored_event_to_tree(const StoredDomainEvent& stored);

// --- reader ---
// Reading yields the whole event or one error: "missing field `k`",
// "duplicate field `k`", "unknown variant `x`, expected one of ...",
// "invalid type: U, expected E", "invalid value: U, expected E",
// "invalid length N, expected E". Errors found while the JSON text itself is
// read end in " at line L column C"; errors in an event's fields do not.
// The tag "roomAttentionSet" and the keys "room_thing_id", "pressure_delta"
// and "chosen_child_id" are accepted as second names; "type" may stand
// anywhere; an array form ["tag", field0, field1, ...] is accepted too.

// Reads the whole text as one event (nesting budget 128); only whitespace
// may follow it ("trailing characters").
Result<DomainEvent> read_domain_event_text(std::string_view text);
// Reads an already parsed value (a stored event inside a checkpoint). Here
// the tag may also be the kind's index 0-72. The value is not consumed.
Result<DomainEvent> read_domain_event_buffered(const json::BufferedValue& value);
// Reads the value of an event's "type" entry (or the first element of its
// array form) from text; returns the kind index with the reader behind the
// value. Every error carries the position suffix.
Result<std::size_t> read_domain_event_tag(json::JsonReader& reader);

// Reads a {"seq","event"} record from an already parsed value.
Result<StoredDomainEvent> read_stored_domain_event(const json::BufferedValue& value);
// The record of `text` when it is exactly as write_stored_event_json puts
// it, with the result read_stored_domain_event gives for the same text
// parsed with `depth_budget`; nullopt for any other text (including every
// one that would fail), which the caller then reads the general way.
std::optional<StoredDomainEvent> read_written_stored_event(std::string_view text, int depth_budget);

// The tolerant read of stored event text: the event, or nothing after the
// warning trace "unrecognized domain event; skipping" (target
// "orvane_core::trace", fields `event_type`, the text's "type" string or
// "unknown", and `error`, the reader's message). Never fails.
std::optional<DomainEvent> parse_domain_event_json(std::string_view text);

// --- diagnostic text ---

// One line for people: `ThingLabelSet { id: "e1", ..., timestamp: "..." }`,
// every declared field in order, absent optionals as None, bytes fields (a
// photo's thumbnail) as their length. Never read back.
std::string diagnostic_text(const DomainEvent& event);
void append_diagnostic_text(std::string& out, const DomainEvent& event);

}  // namespace orvane
