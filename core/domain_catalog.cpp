#include "core/domain_catalog.hpp"

#include <array>
#include <cstddef>
#include <utility>

namespace orvane {
namespace {

// Kind structs hold std::variant members (the grouping records), which makes
// some of them non-standard-layout; offsetof is still exact on this compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

#define F(S, k, alias, type, write, read, may_end, dflt)                                      \
  FieldDescriptor {                                                                          \
    #k, alias, FieldType::type, WriteRule::write, ReadRule::read, may_end, dflt, offsetof(S, k), \
        ",\"" #k "\":"                                                                       \
  }

constexpr FieldDescriptor kThingCreated[] = {
    F(ThingCreated, id, "", Text, Always, Required, false, ""),
    F(ThingCreated, parent_id, "", Text, Always, Required, false, ""),
    F(ThingCreated, label, "", Text, Always, Required, false, ""),
    F(ThingCreated, creator, "", Text, Always, Default, true, ""),
    F(ThingCreated, thing_type, "", Text, Always, Default, true, "thing"),
    F(ThingCreated, thing_type_version, "", Text, Always, Default, true, ""),
    F(ThingCreated, content_locale, "", Text, Always, Default, true, ""),
    F(ThingCreated, created_ts, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kFieldValueSet[] = {
    F(FieldValueSet, id, "", Text, Always, Required, false, ""),
    F(FieldValueSet, thing_id, "", Text, Always, Required, false, ""),
    F(FieldValueSet, value, "", Text, Always, Required, false, ""),
    F(FieldValueSet, set_by, "", Text, Always, Required, false, ""),
    F(FieldValueSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingStatusSet[] = {
    F(ThingStatusSet, id, "", Text, Always, Required, false, ""),
    F(ThingStatusSet, thing_id, "", Text, Always, Required, false, ""),
    F(ThingStatusSet, status, "", Text, Always, Required, false, ""),
    F(ThingStatusSet, set_by, "", Text, Always, Required, false, ""),
    F(ThingStatusSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingLabelSet[] = {
    F(ThingLabelSet, id, "", Text, Always, Required, false, ""),
    F(ThingLabelSet, thing_id, "", Text, Always, Required, false, ""),
    F(ThingLabelSet, label, "", Text, Always, Required, false, ""),
    F(ThingLabelSet, set_by, "", Text, Always, Required, false, ""),
    F(ThingLabelSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingRankSet[] = {
    F(ThingRankSet, id, "", Text, Always, Required, false, ""),
    F(ThingRankSet, thing_id, "", Text, Always, Required, false, ""),
    F(ThingRankSet, rank, "", Text, Always, Required, false, ""),
    F(ThingRankSet, set_by, "", Text, Always, Required, false, ""),
    F(ThingRankSet, timestamp, "", Text, Always, Required, false, ""),
    F(ThingRankSet, extra_indicator, "", OptText, OmitWhenAbsent, Absent, true, ""),
};
constexpr FieldDescriptor kThingParentSet[] = {
    F(ThingParentSet, id, "", Text, Always, Required, false, ""),
    F(ThingParentSet, thing_id, "", Text, Always, Required, false, ""),
    F(ThingParentSet, parent_id, "", Text, Always, Required, false, ""),
    F(ThingParentSet, set_by, "", Text, Always, Required, false, ""),
    F(ThingParentSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingAssigneeAdded[] = {
    F(ThingAssigneeAdded, id, "", Text, Always, Required, false, ""),
    F(ThingAssigneeAdded, thing_id, "", Text, Always, Required, false, ""),
    F(ThingAssigneeAdded, assignee_install_id, "", Text, Always, Required, false, ""),
    F(ThingAssigneeAdded, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingAssigneeRemoved[] = {
    F(ThingAssigneeRemoved, id, "", Text, Always, Required, false, ""),
    F(ThingAssigneeRemoved, thing_id, "", Text, Always, Required, false, ""),
    F(ThingAssigneeRemoved, assignee_install_id, "", Text, Always, Required, false, ""),
    F(ThingAssigneeRemoved, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kChatMessageSent[] = {
    F(ChatMessageSent, thing_id, "", Text, Always, Required, false, ""),
    F(ChatMessageSent, message_id, "", Text, Always, Required, false, ""),
    F(ChatMessageSent, from, "", Text, Always, Required, false, ""),
    F(ChatMessageSent, text, "", Text, Always, Required, false, ""),
    F(ChatMessageSent, created_ts, "", Text, Always, Required, false, ""),
    F(ChatMessageSent, relay_ts, "", OptText, NullWhenAbsent, Absent, false, ""),
};
constexpr FieldDescriptor kMessageDelivered[] = {
    F(MessageDelivered, id, "", Text, Always, Required, false, ""),
    F(MessageDelivered, message_id, "", Text, Always, Required, false, ""),
    F(MessageDelivered, thing_id, "", Text, Always, Required, false, ""),
    F(MessageDelivered, install_id, "", Text, Always, Required, false, ""),
    F(MessageDelivered, delivered_ts, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kChatReadMarked[] = {
    F(ChatReadMarked, id, "", Text, Always, Required, false, ""),
    F(ChatReadMarked, thing_id, "", Text, Always, Required, false, ""),
    F(ChatReadMarked, install_id, "", Text, Always, Required, false, ""),
    F(ChatReadMarked, read_up_to_message_id, "", Text, Always, Required, false, ""),
    F(ChatReadMarked, read_ts, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingCreatedFromMessage[] = {
    F(ThingCreatedFromMessage, id, "", Text, Always, Required, false, ""),
    F(ThingCreatedFromMessage, thing_id, "", Text, Always, Required, false, ""),
    F(ThingCreatedFromMessage, source_message_id, "", Text, Always, Required, false, ""),
    F(ThingCreatedFromMessage, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kMessageAttachedToThing[] = {
    F(MessageAttachedToThing, id, "", Text, Always, Required, false, ""),
    F(MessageAttachedToThing, message_id, "", Text, Always, Required, false, ""),
    F(MessageAttachedToThing, thing_id, "", Text, Always, Required, false, ""),
    F(MessageAttachedToThing, attached_by, "", Text, Always, Required, false, ""),
    F(MessageAttachedToThing, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kPersonCreated[] = {
    F(PersonCreated, id, "", Text, Always, Required, false, ""),
    F(PersonCreated, person_id, "", Text, Always, Required, false, ""),
    F(PersonCreated, name, "", Text, Always, Required, false, ""),
    F(PersonCreated, avatar_seed, "", Text, Always, Default, true, ""),
    F(PersonCreated, avatar_options_json, "", OptText, NullWhenAbsent, Absent, true, ""),
    F(PersonCreated, is_me, "", Bool, Always, Required, false, ""),
    F(PersonCreated, is_provisional, "", Bool, Always, Required, false, ""),
    F(PersonCreated, source_install_id, "", OptText, NullWhenAbsent, Absent, false, ""),
    F(PersonCreated, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kPersonAvatarSet[] = {
    F(PersonAvatarSet, id, "", Text, Always, Required, false, ""),
    F(PersonAvatarSet, person_id, "", Text, Always, Required, false, ""),
    F(PersonAvatarSet, avatar_seed, "", Text, Always, Required, false, ""),
    F(PersonAvatarSet, avatar_options_json, "", OptText, NullWhenAbsent, Absent, true, ""),
    F(PersonAvatarSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kPersonRenamed[] = {
    F(PersonRenamed, id, "", Text, Always, Required, false, ""),
    F(PersonRenamed, person_id, "", Text, Always, Required, false, ""),
    F(PersonRenamed, name, "", Text, Always, Required, false, ""),
    F(PersonRenamed, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kPersonArchived[] = {
    F(PersonArchived, id, "", Text, Always, Required, false, ""),
    F(PersonArchived, person_id, "", Text, Always, Required, false, ""),
    F(PersonArchived, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kPersonRestored[] = {
    F(PersonRestored, id, "", Text, Always, Required, false, ""),
    F(PersonRestored, person_id, "", Text, Always, Required, false, ""),
    F(PersonRestored, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kPersonaCreated[] = {
    F(PersonaCreated, id, "", Text, Always, Required, false, ""),
    F(PersonaCreated, person_id, "", Text, Always, Required, false, ""),
    F(PersonaCreated, persona_id, "", Text, Always, Required, false, ""),
    F(PersonaCreated, name, "", Text, Always, Required, false, ""),
    F(PersonaCreated, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kPersonaRenamed[] = {
    F(PersonaRenamed, id, "", Text, Always, Required, false, ""),
    F(PersonaRenamed, persona_id, "", Text, Always, Required, false, ""),
    F(PersonaRenamed, name, "", Text, Always, Required, false, ""),
    F(PersonaRenamed, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kPersonaRemoved[] = {
    F(PersonaRemoved, id, "", Text, Always, Required, false, ""),
    F(PersonaRemoved, persona_id, "", Text, Always, Required, false, ""),
    F(PersonaRemoved, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kInstallIdAssigned[] = {
    F(InstallIdAssigned, id, "", Text, Always, Required, false, ""),
    F(InstallIdAssigned, install_id, "", Text, Always, Required, false, ""),
    F(InstallIdAssigned, person_id, "", Text, Always, Required, false, ""),
    F(InstallIdAssigned, persona_id, "", OptText, NullWhenAbsent, Absent, false, ""),
    F(InstallIdAssigned, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kInstallUnassigned[] = {
    F(InstallUnassigned, id, "", Text, Always, Required, false, ""),
    F(InstallUnassigned, install_id, "", Text, Always, Required, false, ""),
    F(InstallUnassigned, person_id, "", Text, Always, Required, false, ""),
    F(InstallUnassigned, persona_id, "", OptText, NullWhenAbsent, Absent, false, ""),
    F(InstallUnassigned, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kInstallDeviceLabelSet[] = {
    F(InstallDeviceLabelSet, id, "", Text, Always, Required, false, ""),
    F(InstallDeviceLabelSet, install_id, "", Text, Always, Required, false, ""),
    F(InstallDeviceLabelSet, label, "", Text, Always, Required, false, ""),
    F(InstallDeviceLabelSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kInstallAvatarSet[] = {
    F(InstallAvatarSet, id, "", Text, Always, Required, false, ""),
    F(InstallAvatarSet, install_id, "", Text, Always, Required, false, ""),
    F(InstallAvatarSet, avatar_seed, "", Text, Always, Required, false, ""),
    F(InstallAvatarSet, avatar_options_json, "", OptText, NullWhenAbsent, Absent, true, ""),
    F(InstallAvatarSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kInstallSuggestedNameSet[] = {
    F(InstallSuggestedNameSet, id, "", Text, Always, Required, false, ""),
    F(InstallSuggestedNameSet, install_id, "", Text, Always, Required, false, ""),
    F(InstallSuggestedNameSet, suggested_display_name, "", Text, Always, Required, false, ""),
    F(InstallSuggestedNameSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kInstallLocaleSet[] = {
    F(InstallLocaleSet, id, "", Text, Always, Required, false, ""),
    F(InstallLocaleSet, install_id, "", Text, Always, Required, false, ""),
    F(InstallLocaleSet, locale, "", Text, Always, Required, false, ""),
    F(InstallLocaleSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kInstallIgnored[] = {
    F(InstallIgnored, id, "", Text, Always, Required, false, ""),
    F(InstallIgnored, install_id, "", Text, Always, Required, false, ""),
    F(InstallIgnored, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kInstallUnignored[] = {
    F(InstallUnignored, id, "", Text, Always, Required, false, ""),
    F(InstallUnignored, install_id, "", Text, Always, Required, false, ""),
    F(InstallUnignored, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kPersonsMerged[] = {
    F(PersonsMerged, id, "", Text, Always, Required, false, ""),
    F(PersonsMerged, source_person_id, "", Text, Always, Required, false, ""),
    F(PersonsMerged, target_person_id, "", Text, Always, Required, false, ""),
    F(PersonsMerged, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingDeleted[] = {
    F(ThingDeleted, id, "", Text, Always, Required, false, ""),
    F(ThingDeleted, thing_id, "", Text, Always, Required, false, ""),
    F(ThingDeleted, deleted_by, "", Text, Always, Required, false, ""),
    F(ThingDeleted, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingRestored[] = {
    F(ThingRestored, id, "", Text, Always, Required, false, ""),
    F(ThingRestored, thing_id, "", Text, Always, Required, false, ""),
    F(ThingRestored, deletion_id, "", OptText, NullWhenAbsent, Absent, false, ""),
    F(ThingRestored, restored_by, "", Text, Always, Required, false, ""),
    F(ThingRestored, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingsCollectionAttentionSet[] = {
    F(ThingsCollectionAttentionSet, id, "", Text, Always, Required, false, ""),
    F(ThingsCollectionAttentionSet, things_collection_thing_id, "room_thing_id", Text, Always, Required, false, ""),
    F(ThingsCollectionAttentionSet, install_id, "", Text, Always, Required, false, ""),
    F(ThingsCollectionAttentionSet, state, "", Text, Always, Required, false, ""),
    F(ThingsCollectionAttentionSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kContactRequestPing[] = {
    F(ContactRequestPing, id, "", Text, Always, Required, false, ""),
    F(ContactRequestPing, things_collection_thing_id, "", Text, Always, Required, false, ""),
    F(ContactRequestPing, pending_id, "", Text, Always, Required, false, ""),
    F(ContactRequestPing, redeemer_acting_as, "", Text, Always, Required, false, ""),
    F(ContactRequestPing, publisher_acting_as, "", Text, Always, Required, false, ""),
    F(ContactRequestPing, listing_id, "", Text, Always, Required, false, ""),
    F(ContactRequestPing, redeemer_public_name_hint, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(ContactRequestPing, redeemer_install_id, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(ContactRequestPing, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kContactRequestAccepted[] = {
    F(ContactRequestAccepted, id, "", Text, Always, Required, false, ""),
    F(ContactRequestAccepted, things_collection_thing_id, "", Text, Always, Required, false, ""),
    F(ContactRequestAccepted, accepted_by, "", Text, Always, Required, false, ""),
    F(ContactRequestAccepted, install_id, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(ContactRequestAccepted, listing_id, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(ContactRequestAccepted, listing_subject_hint, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(ContactRequestAccepted, public_name_hint, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(ContactRequestAccepted, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kContactRequestRefused[] = {
    F(ContactRequestRefused, id, "", Text, Always, Required, false, ""),
    F(ContactRequestRefused, things_collection_thing_id, "", Text, Always, Required, false, ""),
    F(ContactRequestRefused, refused_by, "", Text, Always, Required, false, ""),
    F(ContactRequestRefused, install_id, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(ContactRequestRefused, listing_id, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(ContactRequestRefused, listing_subject_hint, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(ContactRequestRefused, public_name_hint, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(ContactRequestRefused, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingsCollectionDefinitionAvailabilitySet[] = {
    F(ThingsCollectionDefinitionAvailabilitySet, id, "", Text, Always, Required, false, ""),
    F(ThingsCollectionDefinitionAvailabilitySet, things_collection_thing_id, "", Text, Always, Required, false, ""),
    F(ThingsCollectionDefinitionAvailabilitySet, definition_id, "", Text, Always, Required, false, ""),
    F(ThingsCollectionDefinitionAvailabilitySet, enabled, "", Bool, Always, Required, false, ""),
    F(ThingsCollectionDefinitionAvailabilitySet, set_by, "", Text, Always, Required, false, ""),
    F(ThingsCollectionDefinitionAvailabilitySet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kCollectionStockAdjusted[] = {
    F(CollectionStockAdjusted, id, "", Text, Always, Required, false, ""),
    F(CollectionStockAdjusted, things_collection_thing_id, "", Text, Always, Required, false, ""),
    F(CollectionStockAdjusted, commodity_thing_id, "", Text, Always, Required, false, ""),
    F(CollectionStockAdjusted, unit_thing_id, "", Text, Always, Required, false, ""),
    F(CollectionStockAdjusted, amount_delta, "", Text, Always, Required, false, ""),
    F(CollectionStockAdjusted, reserved_delta, "pressure_delta", Text, Always, Required, false, ""),
    F(CollectionStockAdjusted, cause_thing_id, "", Text, Always, Default, true, ""),
    F(CollectionStockAdjusted, set_by, "", Text, Always, Required, false, ""),
    F(CollectionStockAdjusted, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kDoDateAdded[] = {
    F(DoDateAdded, id, "", Text, Always, Required, false, ""),
    F(DoDateAdded, thing_id, "", Text, Always, Required, false, ""),
    F(DoDateAdded, do_date, "", Text, Always, Required, false, ""),
    F(DoDateAdded, set_by, "", Text, Always, Required, false, ""),
    F(DoDateAdded, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kDoDateModified[] = {
    F(DoDateModified, id, "", Text, Always, Required, false, ""),
    F(DoDateModified, thing_id, "", Text, Always, Required, false, ""),
    F(DoDateModified, do_date, "", Text, Always, Required, false, ""),
    F(DoDateModified, set_by, "", Text, Always, Required, false, ""),
    F(DoDateModified, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kDoDateRemoved[] = {
    F(DoDateRemoved, id, "", Text, Always, Required, false, ""),
    F(DoDateRemoved, thing_id, "", Text, Always, Required, false, ""),
    F(DoDateRemoved, removed_by, "", Text, Always, Required, false, ""),
    F(DoDateRemoved, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingColorSet[] = {
    F(ThingColorSet, id, "", Text, Always, Required, false, ""),
    F(ThingColorSet, thing_id, "", Text, Always, Required, false, ""),
    F(ThingColorSet, color, "", Text, Always, Required, false, ""),
    F(ThingColorSet, set_by, "", Text, Always, Required, false, ""),
    F(ThingColorSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingColorCleared[] = {
    F(ThingColorCleared, id, "", Text, Always, Required, false, ""),
    F(ThingColorCleared, thing_id, "", Text, Always, Required, false, ""),
    F(ThingColorCleared, cleared_by, "", Text, Always, Required, false, ""),
    F(ThingColorCleared, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingLocationSet[] = {
    F(ThingLocationSet, id, "", Text, Always, Required, false, ""),
    F(ThingLocationSet, thing_id, "", Text, Always, Required, false, ""),
    F(ThingLocationSet, precision, "", Text, Always, Required, false, ""),
    F(ThingLocationSet, lat, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(ThingLocationSet, lng, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(ThingLocationSet, geohash, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(ThingLocationSet, radius_m, "", U32, Always, Default, true, "0"),
    F(ThingLocationSet, place_label, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(ThingLocationSet, set_by, "", Text, Always, Required, false, ""),
    F(ThingLocationSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingLocationCleared[] = {
    F(ThingLocationCleared, id, "", Text, Always, Required, false, ""),
    F(ThingLocationCleared, thing_id, "", Text, Always, Required, false, ""),
    F(ThingLocationCleared, cleared_by, "", Text, Always, Required, false, ""),
    F(ThingLocationCleared, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingSpecialSet[] = {
    F(ThingSpecialSet, id, "", Text, Always, Required, false, ""),
    F(ThingSpecialSet, thing_id, "", Text, Always, Required, false, ""),
    F(ThingSpecialSet, special, "", Bool, Always, Required, false, ""),
    F(ThingSpecialSet, set_by, "", Text, Always, Required, false, ""),
    F(ThingSpecialSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingHelpMeSet[] = {
    F(ThingHelpMeSet, id, "", Text, Always, Required, false, ""),
    F(ThingHelpMeSet, thing_id, "", Text, Always, Required, false, ""),
    F(ThingHelpMeSet, help_me, "", Bool, Always, Required, false, ""),
    F(ThingHelpMeSet, set_by, "", Text, Always, Required, false, ""),
    F(ThingHelpMeSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kPhotoBlobLinked[] = {
    F(PhotoBlobLinked, id, "", Text, Always, Required, false, ""),
    F(PhotoBlobLinked, thing_id, "", Text, Always, Required, false, ""),
    F(PhotoBlobLinked, linked_by, "", Text, Always, Required, false, ""),
    F(PhotoBlobLinked, timestamp, "", Text, Always, Required, false, ""),
    F(PhotoBlobLinked, content_hash, "", Text, Always, Required, false, ""),
    F(PhotoBlobLinked, mime_type, "", Text, Always, Required, false, ""),
    F(PhotoBlobLinked, size_bytes, "", U64, Always, Required, false, ""),
    F(PhotoBlobLinked, width, "", OptU32, OmitWhenAbsent, Absent, true, ""),
    F(PhotoBlobLinked, height, "", OptU32, OmitWhenAbsent, Absent, true, ""),
    F(PhotoBlobLinked, thumb_mime, "", Text, Always, Required, false, ""),
    F(PhotoBlobLinked, thumb_base64, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kPhotoOcrTextSet[] = {
    F(PhotoOcrTextSet, id, "", Text, Always, Required, false, ""),
    F(PhotoOcrTextSet, thing_id, "", Text, Always, Required, false, ""),
    F(PhotoOcrTextSet, text, "", Text, Always, Required, false, ""),
    F(PhotoOcrTextSet, set_by, "", Text, Always, Required, false, ""),
    F(PhotoOcrTextSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kWorkflowStepMetaSet[] = {
    F(WorkflowStepMetaSet, id, "", Text, Always, Required, false, ""),
    F(WorkflowStepMetaSet, thing_id, "", Text, Always, Required, false, ""),
    F(WorkflowStepMetaSet, meta_json, "", Text, Always, Required, false, ""),
    F(WorkflowStepMetaSet, set_by, "", Text, Always, Required, false, ""),
    F(WorkflowStepMetaSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kWorkflowDefinitionPublished[] = {
    F(WorkflowDefinitionPublished, id, "", Text, Always, Required, false, ""),
    F(WorkflowDefinitionPublished, definition_id, "", Text, Always, Required, false, ""),
    F(WorkflowDefinitionPublished, version, "", U32, Always, Required, false, ""),
    F(WorkflowDefinitionPublished, root_thing_id, "", Text, Always, Required, false, ""),
    F(WorkflowDefinitionPublished, step_graph_json, "", Text, Always, Required, false, ""),
    F(WorkflowDefinitionPublished, published_by, "", Text, Always, Required, false, ""),
    F(WorkflowDefinitionPublished, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kWorkflowDefinitionRetired[] = {
    F(WorkflowDefinitionRetired, id, "", Text, Always, Required, false, ""),
    F(WorkflowDefinitionRetired, definition_id, "", Text, Always, Required, false, ""),
    F(WorkflowDefinitionRetired, retired_by, "", Text, Always, Required, false, ""),
    F(WorkflowDefinitionRetired, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kWorkflowRunStarted[] = {
    F(WorkflowRunStarted, id, "", Text, Always, Required, false, ""),
    F(WorkflowRunStarted, run_id, "", Text, Always, Required, false, ""),
    F(WorkflowRunStarted, definition_id, "", Text, Always, Required, false, ""),
    F(WorkflowRunStarted, definition_version, "", U32, Always, Required, false, ""),
    F(WorkflowRunStarted, context_thing_id, "", Text, Always, Required, false, ""),
    F(WorkflowRunStarted, started_by, "", Text, Always, Required, false, ""),
    F(WorkflowRunStarted, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kWorkflowStepEntered[] = {
    F(WorkflowStepEntered, id, "", Text, Always, Required, false, ""),
    F(WorkflowStepEntered, run_id, "", Text, Always, Required, false, ""),
    F(WorkflowStepEntered, step_id, "", Text, Always, Required, false, ""),
    F(WorkflowStepEntered, context_thing_id, "", Text, Always, Required, false, ""),
    F(WorkflowStepEntered, entered_by, "", Text, Always, Required, false, ""),
    F(WorkflowStepEntered, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kWorkflowStepCompleted[] = {
    F(WorkflowStepCompleted, id, "", Text, Always, Required, false, ""),
    F(WorkflowStepCompleted, run_id, "", Text, Always, Required, false, ""),
    F(WorkflowStepCompleted, step_id, "", Text, Always, Required, false, ""),
    F(WorkflowStepCompleted, context_thing_id, "", Text, Always, Required, false, ""),
    F(WorkflowStepCompleted, completed_by, "", Text, Always, Required, false, ""),
    F(WorkflowStepCompleted, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kWorkflowAskAnswered[] = {
    F(WorkflowAskAnswered, id, "", Text, Always, Required, false, ""),
    F(WorkflowAskAnswered, run_id, "", Text, Always, Required, false, ""),
    F(WorkflowAskAnswered, step_id, "", Text, Always, Required, false, ""),
    F(WorkflowAskAnswered, ask_name, "", Text, Always, Required, false, ""),
    F(WorkflowAskAnswered, value, "", Text, Always, Required, false, ""),
    F(WorkflowAskAnswered, input_kind, "", Text, Always, Default, true, "free_text"),
    F(WorkflowAskAnswered, context_thing_id, "", Text, Always, Required, false, ""),
    F(WorkflowAskAnswered, answered_by, "", Text, Always, Required, false, ""),
    F(WorkflowAskAnswered, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kWorkflowAskLocationAnswered[] = {
    F(WorkflowAskLocationAnswered, id, "", Text, Always, Required, false, ""),
    F(WorkflowAskLocationAnswered, run_id, "", Text, Always, Required, false, ""),
    F(WorkflowAskLocationAnswered, step_id, "", Text, Always, Required, false, ""),
    F(WorkflowAskLocationAnswered, ask_name, "", Text, Always, Required, false, ""),
    F(WorkflowAskLocationAnswered, precision, "", Text, Always, Required, false, ""),
    F(WorkflowAskLocationAnswered, lat, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(WorkflowAskLocationAnswered, lng, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(WorkflowAskLocationAnswered, geohash, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(WorkflowAskLocationAnswered, radius_m, "", U32, Always, Default, true, "0"),
    F(WorkflowAskLocationAnswered, place_label, "", OptText, OmitWhenAbsent, Absent, true, ""),
    F(WorkflowAskLocationAnswered, display_value, "", Text, Always, Required, false, ""),
    F(WorkflowAskLocationAnswered, context_thing_id, "", Text, Always, Required, false, ""),
    F(WorkflowAskLocationAnswered, answered_by, "", Text, Always, Required, false, ""),
    F(WorkflowAskLocationAnswered, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kWorkflowAskLocationAnswerRemoved[] = {
    F(WorkflowAskLocationAnswerRemoved, id, "", Text, Always, Required, false, ""),
    F(WorkflowAskLocationAnswerRemoved, run_id, "", Text, Always, Required, false, ""),
    F(WorkflowAskLocationAnswerRemoved, ask_name, "", Text, Always, Required, false, ""),
    F(WorkflowAskLocationAnswerRemoved, response_index, "", USize, Always, Required, false, ""),
    F(WorkflowAskLocationAnswerRemoved, context_thing_id, "", Text, Always, Required, false, ""),
    F(WorkflowAskLocationAnswerRemoved, removed_by, "", Text, Always, Required, false, ""),
    F(WorkflowAskLocationAnswerRemoved, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kWorkflowDecided[] = {
    F(WorkflowDecided, id, "", Text, Always, Required, false, ""),
    F(WorkflowDecided, run_id, "", Text, Always, Required, false, ""),
    F(WorkflowDecided, step_id, "", Text, Always, Required, false, ""),
    F(WorkflowDecided, chosen_step_id, "chosen_child_id", Text, Always, Required, false, ""),
    F(WorkflowDecided, context_thing_id, "", Text, Always, Required, false, ""),
    F(WorkflowDecided, decided_by, "", Text, Always, Required, false, ""),
    F(WorkflowDecided, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kWorkflowRunCompleted[] = {
    F(WorkflowRunCompleted, id, "", Text, Always, Required, false, ""),
    F(WorkflowRunCompleted, run_id, "", Text, Always, Required, false, ""),
    F(WorkflowRunCompleted, context_thing_id, "", Text, Always, Required, false, ""),
    F(WorkflowRunCompleted, completed_by, "", Text, Always, Required, false, ""),
    F(WorkflowRunCompleted, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kWorkflowRunMaterialized[] = {
    F(WorkflowRunMaterialized, id, "", Text, Always, Required, false, ""),
    F(WorkflowRunMaterialized, run_id, "", Text, Always, Required, false, ""),
    F(WorkflowRunMaterialized, record_thing_id, "", Text, Always, Required, false, ""),
    F(WorkflowRunMaterialized, definition_id, "", Text, Always, Required, false, ""),
    F(WorkflowRunMaterialized, definition_version, "", U32, Always, Required, false, ""),
    F(WorkflowRunMaterialized, materialized_by, "", Text, Always, Required, false, ""),
    F(WorkflowRunMaterialized, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingTypeVersionConfigured[] = {
    F(ThingTypeVersionConfigured, id, "", Text, Always, Required, false, ""),
    F(ThingTypeVersionConfigured, definition_id, "", Text, Always, Required, false, ""),
    F(ThingTypeVersionConfigured, version, "", U32, Always, Required, false, ""),
    F(ThingTypeVersionConfigured, update_workflow_id, "", Text, Always, Required, false, ""),
    F(ThingTypeVersionConfigured, configured_by, "", Text, Always, Required, false, ""),
    F(ThingTypeVersionConfigured, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingTypeVersionPublished[] = {
    F(ThingTypeVersionPublished, id, "", Text, Always, Required, false, ""),
    F(ThingTypeVersionPublished, thing_id, "", Text, Always, Required, false, ""),
    F(ThingTypeVersionPublished, definition_id, "", Text, Always, Required, false, ""),
    F(ThingTypeVersionPublished, version, "", Text, Always, Required, false, ""),
    F(ThingTypeVersionPublished, document_json, "", Text, Always, Required, false, ""),
    F(ThingTypeVersionPublished, published_by, "", Text, Always, Required, false, ""),
    F(ThingTypeVersionPublished, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingFieldValueSet[] = {
    F(ThingFieldValueSet, id, "", Text, Always, Required, false, ""),
    F(ThingFieldValueSet, thing_id, "", Text, Always, Required, false, ""),
    F(ThingFieldValueSet, field_id, "", Text, Always, Required, false, ""),
    F(ThingFieldValueSet, value_json, "", Text, Always, Required, false, ""),
    F(ThingFieldValueSet, thing_type_version, "", Text, Always, Default, true, ""),
    F(ThingFieldValueSet, expected_revision, "", OptU64, OmitWhenAbsent, Absent, true, ""),
    F(ThingFieldValueSet, set_by, "", Text, Always, Required, false, ""),
    F(ThingFieldValueSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingFieldValueCleared[] = {
    F(ThingFieldValueCleared, id, "", Text, Always, Required, false, ""),
    F(ThingFieldValueCleared, thing_id, "", Text, Always, Required, false, ""),
    F(ThingFieldValueCleared, field_id, "", Text, Always, Required, false, ""),
    F(ThingFieldValueCleared, expected_revision, "", OptU64, OmitWhenAbsent, Absent, true, ""),
    F(ThingFieldValueCleared, cleared_by, "", Text, Always, Required, false, ""),
    F(ThingFieldValueCleared, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingRelationAdded[] = {
    F(ThingRelationAdded, id, "", Text, Always, Required, false, ""),
    F(ThingRelationAdded, thing_id, "", Text, Always, Required, false, ""),
    F(ThingRelationAdded, relation_id, "", Text, Always, Required, false, ""),
    F(ThingRelationAdded, target_thing_id, "", Text, Always, Required, false, ""),
    F(ThingRelationAdded, expected_revision, "", OptU64, OmitWhenAbsent, Absent, true, ""),
    F(ThingRelationAdded, added_by, "", Text, Always, Required, false, ""),
    F(ThingRelationAdded, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kThingRelationRemoved[] = {
    F(ThingRelationRemoved, id, "", Text, Always, Required, false, ""),
    F(ThingRelationRemoved, thing_id, "", Text, Always, Required, false, ""),
    F(ThingRelationRemoved, relation_id, "", Text, Always, Required, false, ""),
    F(ThingRelationRemoved, target_thing_id, "", Text, Always, Required, false, ""),
    F(ThingRelationRemoved, expected_revision, "", OptU64, OmitWhenAbsent, Absent, true, ""),
    F(ThingRelationRemoved, removed_by, "", Text, Always, Required, false, ""),
    F(ThingRelationRemoved, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kDocumentSpecSet[] = {
    F(DocumentSpecSet, id, "", Text, Always, Required, false, ""),
    F(DocumentSpecSet, thing_id, "", Text, Always, Required, false, ""),
    F(DocumentSpecSet, spec_json, "", Text, Always, Required, false, ""),
    F(DocumentSpecSet, set_by, "", Text, Always, Required, false, ""),
    F(DocumentSpecSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kInstallGroupingClaimed[] = {
    F(InstallGroupingClaimed, id, "", Text, Always, Required, false, ""),
    F(InstallGroupingClaimed, things_collection_id, "", Text, Always, Required, false, ""),
    F(InstallGroupingClaimed, subject_install_id, "", Text, Always, Required, false, ""),
    F(InstallGroupingClaimed, claimed_by_install_id, "", Text, Always, Required, false, ""),
    F(InstallGroupingClaimed, claim, "", Claim, Always, Required, false, ""),
    F(InstallGroupingClaimed, context, "", Context, Always, Required, false, ""),
    F(InstallGroupingClaimed, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kInstallGroupingClaimCorrected[] = {
    F(InstallGroupingClaimCorrected, id, "", Text, Always, Required, false, ""),
    F(InstallGroupingClaimCorrected, supersedes_event_id, "", Text, Always, Required, false, ""),
    F(InstallGroupingClaimCorrected, things_collection_id, "", Text, Always, Required, false, ""),
    F(InstallGroupingClaimCorrected, subject_install_id, "", Text, Always, Required, false, ""),
    F(InstallGroupingClaimCorrected, claimed_by_install_id, "", Text, Always, Required, false, ""),
    F(InstallGroupingClaimCorrected, claim, "", Claim, Always, Required, false, ""),
    F(InstallGroupingClaimCorrected, context, "", Context, Always, Required, false, ""),
    F(InstallGroupingClaimCorrected, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kTimeBudgetCreated[] = {
    F(TimeBudgetCreated, id, "", Text, Always, Required, false, ""),
    F(TimeBudgetCreated, budget_id, "", Text, Always, Required, false, ""),
    F(TimeBudgetCreated, definition_json, "", Text, Always, Required, false, ""),
    F(TimeBudgetCreated, install_id, "", Text, Always, Required, false, ""),
    F(TimeBudgetCreated, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kTimeBudgetDefinitionSet[] = {
    F(TimeBudgetDefinitionSet, id, "", Text, Always, Required, false, ""),
    F(TimeBudgetDefinitionSet, budget_id, "", Text, Always, Required, false, ""),
    F(TimeBudgetDefinitionSet, definition_json, "", Text, Always, Required, false, ""),
    F(TimeBudgetDefinitionSet, set_by, "", Text, Always, Required, false, ""),
    F(TimeBudgetDefinitionSet, timestamp, "", Text, Always, Required, false, ""),
};
constexpr FieldDescriptor kTimeBudgetArchived[] = {
    F(TimeBudgetArchived, id, "", Text, Always, Required, false, ""),
    F(TimeBudgetArchived, budget_id, "", Text, Always, Required, false, ""),
    F(TimeBudgetArchived, archived_by, "", Text, Always, Required, false, ""),
    F(TimeBudgetArchived, timestamp, "", Text, Always, Required, false, ""),
};

#pragma GCC diagnostic pop

#define K(tag, S, m, id, ts, thing)                                                             \
  KindDescriptor {                                                                              \
    tag, #S, k##S, "{\"type\":\"" tag "\"", "struct variant DomainEvent::" #S,                   \
        "struct variant DomainEvent::" #S " with " #m " elements", id, ts, thing                 \
  }

constexpr KindDescriptor kKinds[] = {
    K("thingCreated", ThingCreated, 8, 0, 7, 0),
    K("fieldValueSet", FieldValueSet, 5, 0, 4, 1),
    K("thingStatusSet", ThingStatusSet, 5, 0, 4, 1),
    K("thingLabelSet", ThingLabelSet, 5, 0, 4, 1),
    K("thingRankSet", ThingRankSet, 6, 0, 4, 1),
    K("thingParentSet", ThingParentSet, 5, 0, 4, 1),
    K("thingAssigneeAdded", ThingAssigneeAdded, 4, 0, 3, 1),
    K("thingAssigneeRemoved", ThingAssigneeRemoved, 4, 0, 3, 1),
    K("chatMessageSent", ChatMessageSent, 6, 1, 4, 0),
    K("messageDelivered", MessageDelivered, 5, 0, 4, 2),
    K("chatReadMarked", ChatReadMarked, 5, 0, 4, 1),
    K("thingCreatedFromMessage", ThingCreatedFromMessage, 4, 0, 3, 1),
    K("messageAttachedToThing", MessageAttachedToThing, 5, 0, 4, 2),
    K("personCreated", PersonCreated, 9, 0, 8, -1),
    K("personAvatarSet", PersonAvatarSet, 5, 0, 4, -1),
    K("personRenamed", PersonRenamed, 4, 0, 3, -1),
    K("personArchived", PersonArchived, 3, 0, 2, -1),
    K("personRestored", PersonRestored, 3, 0, 2, -1),
    K("personaCreated", PersonaCreated, 5, 0, 4, -1),
    K("personaRenamed", PersonaRenamed, 4, 0, 3, -1),
    K("personaRemoved", PersonaRemoved, 3, 0, 2, -1),
    K("installIdAssigned", InstallIdAssigned, 5, 0, 4, -1),
    K("installUnassigned", InstallUnassigned, 5, 0, 4, -1),
    K("installDeviceLabelSet", InstallDeviceLabelSet, 4, 0, 3, -1),
    K("installAvatarSet", InstallAvatarSet, 5, 0, 4, -1),
    K("installSuggestedNameSet", InstallSuggestedNameSet, 4, 0, 3, -1),
    K("installLocaleSet", InstallLocaleSet, 4, 0, 3, -1),
    K("installIgnored", InstallIgnored, 3, 0, 2, -1),
    K("installUnignored", InstallUnignored, 3, 0, 2, -1),
    K("personsMerged", PersonsMerged, 4, 0, 3, -1),
    K("thingDeleted", ThingDeleted, 4, 0, 3, 1),
    K("thingRestored", ThingRestored, 5, 0, 4, 1),
    K("thingsCollectionAttentionSet", ThingsCollectionAttentionSet, 5, 0, 4, 1),
    K("contactRequestPing", ContactRequestPing, 9, 0, 8, 1),
    K("contactRequestAccepted", ContactRequestAccepted, 8, 0, 7, 1),
    K("contactRequestRefused", ContactRequestRefused, 8, 0, 7, 1),
    K("thingsCollectionDefinitionAvailabilitySet", ThingsCollectionDefinitionAvailabilitySet, 6, 0, 5, 1),
    K("collectionStockAdjusted", CollectionStockAdjusted, 9, 0, 8, 1),
    K("doDateAdded", DoDateAdded, 5, 0, 4, 1),
    K("doDateModified", DoDateModified, 5, 0, 4, 1),
    K("doDateRemoved", DoDateRemoved, 4, 0, 3, 1),
    K("thingColorSet", ThingColorSet, 5, 0, 4, 1),
    K("thingColorCleared", ThingColorCleared, 4, 0, 3, 1),
    K("thingLocationSet", ThingLocationSet, 10, 0, 9, 1),
    K("thingLocationCleared", ThingLocationCleared, 4, 0, 3, 1),
    K("thingSpecialSet", ThingSpecialSet, 5, 0, 4, 1),
    K("thingHelpMeSet", ThingHelpMeSet, 5, 0, 4, 1),
    K("photoBlobLinked", PhotoBlobLinked, 11, 0, 3, 1),
    K("photoOcrTextSet", PhotoOcrTextSet, 5, 0, 4, 1),
    K("workflowStepMetaSet", WorkflowStepMetaSet, 5, 0, 4, 1),
    K("workflowDefinitionPublished", WorkflowDefinitionPublished, 7, 0, 6, 3),
    K("workflowDefinitionRetired", WorkflowDefinitionRetired, 4, 0, 3, 1),
    K("workflowRunStarted", WorkflowRunStarted, 7, 0, 6, 4),
    K("workflowStepEntered", WorkflowStepEntered, 6, 0, 5, 3),
    K("workflowStepCompleted", WorkflowStepCompleted, 6, 0, 5, 3),
    K("workflowAskAnswered", WorkflowAskAnswered, 9, 0, 8, 6),
    K("workflowAskLocationAnswered", WorkflowAskLocationAnswered, 14, 0, 13, 11),
    K("workflowAskLocationAnswerRemoved", WorkflowAskLocationAnswerRemoved, 7, 0, 6, 4),
    K("workflowDecided", WorkflowDecided, 7, 0, 6, 4),
    K("workflowRunCompleted", WorkflowRunCompleted, 5, 0, 4, 2),
    K("workflowRunMaterialized", WorkflowRunMaterialized, 7, 0, 6, 2),
    K("thingTypeVersionConfigured", ThingTypeVersionConfigured, 6, 0, 5, 1),
    K("thingTypeVersionPublished", ThingTypeVersionPublished, 7, 0, 6, 1),
    K("thingFieldValueSet", ThingFieldValueSet, 8, 0, 7, 1),
    K("thingFieldValueCleared", ThingFieldValueCleared, 6, 0, 5, 1),
    K("thingRelationAdded", ThingRelationAdded, 7, 0, 6, 1),
    K("thingRelationRemoved", ThingRelationRemoved, 7, 0, 6, 1),
    K("documentSpecSet", DocumentSpecSet, 5, 0, 4, 1),
    K("installGroupingClaimed", InstallGroupingClaimed, 7, 0, 6, 1),
    K("installGroupingClaimCorrected", InstallGroupingClaimCorrected, 8, 0, 7, 2),
    K("timeBudgetCreated", TimeBudgetCreated, 5, 0, 4, -1),
    K("timeBudgetDefinitionSet", TimeBudgetDefinitionSet, 5, 0, 4, -1),
    K("timeBudgetArchived", TimeBudgetArchived, 4, 0, 3, -1),
};


#undef F
#undef K

static_assert(std::size(kKinds) == kDomainEventKindCount);

constexpr std::array<std::string_view, 74> kTagNames = [] {
  std::array<std::string_view, 74> names{};
  std::size_t n = 0;
  for (std::size_t k = 0; k < kDomainEventKindCount; ++k) {
    if (k == 32) names[n++] = "roomAttentionSet";
    names[n++] = kKinds[k].tag;
  }
  return names;
}();

template <std::size_t... I>
constexpr auto make_factories(std::index_sequence<I...>) {
  return std::array<DomainEvent (*)(), sizeof...(I)>{
      +[]() { return DomainEvent(std::variant_alternative_t<I, DomainEventVariant>{}); }...};
}
constexpr auto kFactories = make_factories(std::make_index_sequence<kDomainEventKindCount>{});

}  // namespace

const KindDescriptor& kind_descriptor(std::size_t kind) { return kKinds[kind]; }
std::span<const KindDescriptor> domain_event_kinds() { return kKinds; }
std::span<const std::string_view> domain_event_tag_names() { return kTagNames; }

std::optional<std::size_t> kind_of_tag(std::string_view tag) {
  if (tag == "roomAttentionSet") return 32;
  for (std::size_t k = 0; k < kDomainEventKindCount; ++k) {
    if (kKinds[k].tag == tag) return k;
  }
  return std::nullopt;
}

const void* event_struct(const DomainEvent& event) {
  return std::visit([](const auto& s) -> const void* { return &s; }, event.value);
}
void* event_struct(DomainEvent& event) {
  return std::visit([](auto& s) -> void* { return &s; }, event.value);
}

DomainEvent make_event_of_kind(std::size_t kind) { return kFactories[kind](); }

}  // namespace orvane
