#include "core/events/domain_catalog.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/pfr/core.hpp>

#include "core/json/string_scan.hpp"

namespace orvane {
namespace {

// Value readers of the nested records in the form the field tables take.
Result<InstallGroupingClaim> read_claim_value(json::BufferedValue&& v) { return read_grouping_claim(v); }
Result<InstallGroupingContext> read_context_value(json::BufferedValue&& v) { return read_grouping_context(v); }

// The reader of each field type.
#define READER_Text json::read_text
#define READER_OptText json::read_opt_text
#define READER_Bool json::read_bool
#define READER_U32 json::read_u32
#define READER_U64 json::read_u64
#define READER_USize json::read_usize
#define READER_OptU32 json::read_opt_u32
#define READER_OptU64 json::read_opt_u64
#define READER_Claim read_claim_value
#define READER_Context read_context_value

#define PRESENCE_Required json::Presence::Required
#define PRESENCE_Absent json::Presence::Optional
#define PRESENCE_Default json::Presence::Default

// One row per field, in declaration order (which is the written order and the
// array-form order): struct, key, second key, type, write rule, read rule,
// whether the array form may end before it, and the default of a defaulted
// text (the struct's initial value when empty).
#define FIELDS_ThingCreated(X) \
  X(ThingCreated, id, "", Text, Always, Required, false, "") \
  X(ThingCreated, parent_id, "", Text, Always, Required, false, "") \
  X(ThingCreated, label, "", Text, Always, Required, false, "") \
  X(ThingCreated, creator, "", Text, Always, Default, true, "") \
  X(ThingCreated, thing_type, "", Text, Always, Default, true, "thing") \
  X(ThingCreated, thing_type_version, "", Text, Always, Default, true, "") \
  X(ThingCreated, content_locale, "", Text, Always, Default, true, "") \
  X(ThingCreated, created_ts, "", Text, Always, Required, false, "")

#define FIELDS_FieldValueSet(X) \
  X(FieldValueSet, id, "", Text, Always, Required, false, "") \
  X(FieldValueSet, thing_id, "", Text, Always, Required, false, "") \
  X(FieldValueSet, value, "", Text, Always, Required, false, "") \
  X(FieldValueSet, set_by, "", Text, Always, Required, false, "") \
  X(FieldValueSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingStatusSet(X) \
  X(ThingStatusSet, id, "", Text, Always, Required, false, "") \
  X(ThingStatusSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingStatusSet, status, "", Text, Always, Required, false, "") \
  X(ThingStatusSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingStatusSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingLabelSet(X) \
  X(ThingLabelSet, id, "", Text, Always, Required, false, "") \
  X(ThingLabelSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingLabelSet, label, "", Text, Always, Required, false, "") \
  X(ThingLabelSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingLabelSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingRankSet(X) \
  X(ThingRankSet, id, "", Text, Always, Required, false, "") \
  X(ThingRankSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingRankSet, rank, "", Text, Always, Required, false, "") \
  X(ThingRankSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingRankSet, timestamp, "", Text, Always, Required, false, "") \
  X(ThingRankSet, extra_indicator, "", OptText, OmitWhenAbsent, Absent, true, "")

#define FIELDS_ThingParentSet(X) \
  X(ThingParentSet, id, "", Text, Always, Required, false, "") \
  X(ThingParentSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingParentSet, parent_id, "", Text, Always, Required, false, "") \
  X(ThingParentSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingParentSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingAssigneeAdded(X) \
  X(ThingAssigneeAdded, id, "", Text, Always, Required, false, "") \
  X(ThingAssigneeAdded, thing_id, "", Text, Always, Required, false, "") \
  X(ThingAssigneeAdded, assignee_install_id, "", Text, Always, Required, false, "") \
  X(ThingAssigneeAdded, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingAssigneeRemoved(X) \
  X(ThingAssigneeRemoved, id, "", Text, Always, Required, false, "") \
  X(ThingAssigneeRemoved, thing_id, "", Text, Always, Required, false, "") \
  X(ThingAssigneeRemoved, assignee_install_id, "", Text, Always, Required, false, "") \
  X(ThingAssigneeRemoved, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ChatMessageSent(X) \
  X(ChatMessageSent, thing_id, "", Text, Always, Required, false, "") \
  X(ChatMessageSent, message_id, "", Text, Always, Required, false, "") \
  X(ChatMessageSent, from, "", Text, Always, Required, false, "") \
  X(ChatMessageSent, text, "", Text, Always, Required, false, "") \
  X(ChatMessageSent, created_ts, "", Text, Always, Required, false, "") \
  X(ChatMessageSent, relay_ts, "", OptText, NullWhenAbsent, Absent, false, "")

#define FIELDS_MessageDelivered(X) \
  X(MessageDelivered, id, "", Text, Always, Required, false, "") \
  X(MessageDelivered, message_id, "", Text, Always, Required, false, "") \
  X(MessageDelivered, thing_id, "", Text, Always, Required, false, "") \
  X(MessageDelivered, install_id, "", Text, Always, Required, false, "") \
  X(MessageDelivered, delivered_ts, "", Text, Always, Required, false, "")

#define FIELDS_ChatReadMarked(X) \
  X(ChatReadMarked, id, "", Text, Always, Required, false, "") \
  X(ChatReadMarked, thing_id, "", Text, Always, Required, false, "") \
  X(ChatReadMarked, install_id, "", Text, Always, Required, false, "") \
  X(ChatReadMarked, read_up_to_message_id, "", Text, Always, Required, false, "") \
  X(ChatReadMarked, read_ts, "", Text, Always, Required, false, "")

#define FIELDS_ThingCreatedFromMessage(X) \
  X(ThingCreatedFromMessage, id, "", Text, Always, Required, false, "") \
  X(ThingCreatedFromMessage, thing_id, "", Text, Always, Required, false, "") \
  X(ThingCreatedFromMessage, source_message_id, "", Text, Always, Required, false, "") \
  X(ThingCreatedFromMessage, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_MessageAttachedToThing(X) \
  X(MessageAttachedToThing, id, "", Text, Always, Required, false, "") \
  X(MessageAttachedToThing, message_id, "", Text, Always, Required, false, "") \
  X(MessageAttachedToThing, thing_id, "", Text, Always, Required, false, "") \
  X(MessageAttachedToThing, attached_by, "", Text, Always, Required, false, "") \
  X(MessageAttachedToThing, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_PersonCreated(X) \
  X(PersonCreated, id, "", Text, Always, Required, false, "") \
  X(PersonCreated, person_id, "", Text, Always, Required, false, "") \
  X(PersonCreated, name, "", Text, Always, Required, false, "") \
  X(PersonCreated, avatar_seed, "", Text, Always, Default, true, "") \
  X(PersonCreated, avatar_options_json, "", OptText, NullWhenAbsent, Absent, true, "") \
  X(PersonCreated, is_me, "", Bool, Always, Required, false, "") \
  X(PersonCreated, is_provisional, "", Bool, Always, Required, false, "") \
  X(PersonCreated, source_install_id, "", OptText, NullWhenAbsent, Absent, false, "") \
  X(PersonCreated, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_PersonAvatarSet(X) \
  X(PersonAvatarSet, id, "", Text, Always, Required, false, "") \
  X(PersonAvatarSet, person_id, "", Text, Always, Required, false, "") \
  X(PersonAvatarSet, avatar_seed, "", Text, Always, Required, false, "") \
  X(PersonAvatarSet, avatar_options_json, "", OptText, NullWhenAbsent, Absent, true, "") \
  X(PersonAvatarSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_PersonRenamed(X) \
  X(PersonRenamed, id, "", Text, Always, Required, false, "") \
  X(PersonRenamed, person_id, "", Text, Always, Required, false, "") \
  X(PersonRenamed, name, "", Text, Always, Required, false, "") \
  X(PersonRenamed, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_PersonArchived(X) \
  X(PersonArchived, id, "", Text, Always, Required, false, "") \
  X(PersonArchived, person_id, "", Text, Always, Required, false, "") \
  X(PersonArchived, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_PersonRestored(X) \
  X(PersonRestored, id, "", Text, Always, Required, false, "") \
  X(PersonRestored, person_id, "", Text, Always, Required, false, "") \
  X(PersonRestored, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_PersonaCreated(X) \
  X(PersonaCreated, id, "", Text, Always, Required, false, "") \
  X(PersonaCreated, person_id, "", Text, Always, Required, false, "") \
  X(PersonaCreated, persona_id, "", Text, Always, Required, false, "") \
  X(PersonaCreated, name, "", Text, Always, Required, false, "") \
  X(PersonaCreated, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_PersonaRenamed(X) \
  X(PersonaRenamed, id, "", Text, Always, Required, false, "") \
  X(PersonaRenamed, persona_id, "", Text, Always, Required, false, "") \
  X(PersonaRenamed, name, "", Text, Always, Required, false, "") \
  X(PersonaRenamed, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_PersonaRemoved(X) \
  X(PersonaRemoved, id, "", Text, Always, Required, false, "") \
  X(PersonaRemoved, persona_id, "", Text, Always, Required, false, "") \
  X(PersonaRemoved, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_InstallIdAssigned(X) \
  X(InstallIdAssigned, id, "", Text, Always, Required, false, "") \
  X(InstallIdAssigned, install_id, "", Text, Always, Required, false, "") \
  X(InstallIdAssigned, person_id, "", Text, Always, Required, false, "") \
  X(InstallIdAssigned, persona_id, "", OptText, NullWhenAbsent, Absent, false, "") \
  X(InstallIdAssigned, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_InstallUnassigned(X) \
  X(InstallUnassigned, id, "", Text, Always, Required, false, "") \
  X(InstallUnassigned, install_id, "", Text, Always, Required, false, "") \
  X(InstallUnassigned, person_id, "", Text, Always, Required, false, "") \
  X(InstallUnassigned, persona_id, "", OptText, NullWhenAbsent, Absent, false, "") \
  X(InstallUnassigned, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_InstallDeviceLabelSet(X) \
  X(InstallDeviceLabelSet, id, "", Text, Always, Required, false, "") \
  X(InstallDeviceLabelSet, install_id, "", Text, Always, Required, false, "") \
  X(InstallDeviceLabelSet, label, "", Text, Always, Required, false, "") \
  X(InstallDeviceLabelSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_InstallAvatarSet(X) \
  X(InstallAvatarSet, id, "", Text, Always, Required, false, "") \
  X(InstallAvatarSet, install_id, "", Text, Always, Required, false, "") \
  X(InstallAvatarSet, avatar_seed, "", Text, Always, Required, false, "") \
  X(InstallAvatarSet, avatar_options_json, "", OptText, NullWhenAbsent, Absent, true, "") \
  X(InstallAvatarSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_InstallSuggestedNameSet(X) \
  X(InstallSuggestedNameSet, id, "", Text, Always, Required, false, "") \
  X(InstallSuggestedNameSet, install_id, "", Text, Always, Required, false, "") \
  X(InstallSuggestedNameSet, suggested_display_name, "", Text, Always, Required, false, "") \
  X(InstallSuggestedNameSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_InstallLocaleSet(X) \
  X(InstallLocaleSet, id, "", Text, Always, Required, false, "") \
  X(InstallLocaleSet, install_id, "", Text, Always, Required, false, "") \
  X(InstallLocaleSet, locale, "", Text, Always, Required, false, "") \
  X(InstallLocaleSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_InstallIgnored(X) \
  X(InstallIgnored, id, "", Text, Always, Required, false, "") \
  X(InstallIgnored, install_id, "", Text, Always, Required, false, "") \
  X(InstallIgnored, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_InstallUnignored(X) \
  X(InstallUnignored, id, "", Text, Always, Required, false, "") \
  X(InstallUnignored, install_id, "", Text, Always, Required, false, "") \
  X(InstallUnignored, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_PersonsMerged(X) \
  X(PersonsMerged, id, "", Text, Always, Required, false, "") \
  X(PersonsMerged, source_person_id, "", Text, Always, Required, false, "") \
  X(PersonsMerged, target_person_id, "", Text, Always, Required, false, "") \
  X(PersonsMerged, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingDeleted(X) \
  X(ThingDeleted, id, "", Text, Always, Required, false, "") \
  X(ThingDeleted, thing_id, "", Text, Always, Required, false, "") \
  X(ThingDeleted, deleted_by, "", Text, Always, Required, false, "") \
  X(ThingDeleted, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingRestored(X) \
  X(ThingRestored, id, "", Text, Always, Required, false, "") \
  X(ThingRestored, thing_id, "", Text, Always, Required, false, "") \
  X(ThingRestored, deletion_id, "", OptText, NullWhenAbsent, Absent, false, "") \
  X(ThingRestored, restored_by, "", Text, Always, Required, false, "") \
  X(ThingRestored, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingsCollectionAttentionSet(X) \
  X(ThingsCollectionAttentionSet, id, "", Text, Always, Required, false, "") \
  X(ThingsCollectionAttentionSet, things_collection_thing_id, "room_thing_id", Text, Always, Required, false, "") \
  X(ThingsCollectionAttentionSet, install_id, "", Text, Always, Required, false, "") \
  X(ThingsCollectionAttentionSet, state, "", Text, Always, Required, false, "") \
  X(ThingsCollectionAttentionSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ContactRequestPing(X) \
  X(ContactRequestPing, id, "", Text, Always, Required, false, "") \
  X(ContactRequestPing, things_collection_thing_id, "", Text, Always, Required, false, "") \
  X(ContactRequestPing, pending_id, "", Text, Always, Required, false, "") \
  X(ContactRequestPing, redeemer_acting_as, "", Text, Always, Required, false, "") \
  X(ContactRequestPing, publisher_acting_as, "", Text, Always, Required, false, "") \
  X(ContactRequestPing, listing_id, "", Text, Always, Required, false, "") \
  X(ContactRequestPing, redeemer_public_name_hint, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestPing, redeemer_install_id, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestPing, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ContactRequestAccepted(X) \
  X(ContactRequestAccepted, id, "", Text, Always, Required, false, "") \
  X(ContactRequestAccepted, things_collection_thing_id, "", Text, Always, Required, false, "") \
  X(ContactRequestAccepted, accepted_by, "", Text, Always, Required, false, "") \
  X(ContactRequestAccepted, install_id, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestAccepted, listing_id, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestAccepted, listing_subject_hint, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestAccepted, public_name_hint, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestAccepted, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ContactRequestRefused(X) \
  X(ContactRequestRefused, id, "", Text, Always, Required, false, "") \
  X(ContactRequestRefused, things_collection_thing_id, "", Text, Always, Required, false, "") \
  X(ContactRequestRefused, refused_by, "", Text, Always, Required, false, "") \
  X(ContactRequestRefused, install_id, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestRefused, listing_id, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestRefused, listing_subject_hint, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestRefused, public_name_hint, "", OptText, OmitWhenAbsent, Absent, true, "") \
  X(ContactRequestRefused, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingsCollectionDefinitionAvailabilitySet(X) \
  X(ThingsCollectionDefinitionAvailabilitySet, id, "", Text, Always, Required, false, "") \
  X(ThingsCollectionDefinitionAvailabilitySet, things_collection_thing_id, "", Text, Always, Required, false, "") \
  X(ThingsCollectionDefinitionAvailabilitySet, definition_id, "", Text, Always, Required, false, "") \
  X(ThingsCollectionDefinitionAvailabilitySet, enabled, "", Bool, Always, Required, false, "") \
  X(ThingsCollectionDefinitionAvailabilitySet, set_by, "", Text, Always, Required, false, "") \
  X(ThingsCollectionDefinitionAvailabilitySet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_CollectionStockAdjusted(X) \
  X(CollectionStockAdjusted, id, "", Text, Always, Required, false, "") \
  X(CollectionStockAdjusted, things_collection_thing_id, "", Text, Always, Required, false, "") \
  X(CollectionStockAdjusted, commodity_thing_id, "", Text, Always, Required, false, "") \
  X(CollectionStockAdjusted, unit_thing_id, "", Text, Always, Required, false, "") \
  X(CollectionStockAdjusted, amount_delta, "", Text, Always, Required, false, "") \
  X(CollectionStockAdjusted, reserved_delta, "pressure_delta", Text, Always, Required, false, "") \
  X(CollectionStockAdjusted, cause_thing_id, "", Text, Always, Default, true, "") \
  X(CollectionStockAdjusted, set_by, "", Text, Always, Required, false, "") \
  X(CollectionStockAdjusted, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_DoDateAdded(X) \
  X(DoDateAdded, id, "", Text, Always, Required, false, "") \
  X(DoDateAdded, thing_id, "", Text, Always, Required, false, "") \
  X(DoDateAdded, do_date, "", Text, Always, Required, false, "") \
  X(DoDateAdded, set_by, "", Text, Always, Required, false, "") \
  X(DoDateAdded, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_DoDateModified(X) \
  X(DoDateModified, id, "", Text, Always, Required, false, "") \
  X(DoDateModified, thing_id, "", Text, Always, Required, false, "") \
  X(DoDateModified, do_date, "", Text, Always, Required, false, "") \
  X(DoDateModified, set_by, "", Text, Always, Required, false, "") \
  X(DoDateModified, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_DoDateRemoved(X) \
  X(DoDateRemoved, id, "", Text, Always, Required, false, "") \
  X(DoDateRemoved, thing_id, "", Text, Always, Required, false, "") \
  X(DoDateRemoved, removed_by, "", Text, Always, Required, false, "") \
  X(DoDateRemoved, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingColorSet(X) \
  X(ThingColorSet, id, "", Text, Always, Required, false, "") \
  X(ThingColorSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingColorSet, color, "", Text, Always, Required, false, "") \
  X(ThingColorSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingColorSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingColorCleared(X) \
  X(ThingColorCleared, id, "", Text, Always, Required, false, "") \
  X(ThingColorCleared, thing_id, "", Text, Always, Required, false, "") \
  X(ThingColorCleared, cleared_by, "", Text, Always, Required, false, "") \
  X(ThingColorCleared, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingLocationSet(X) \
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

#define FIELDS_ThingLocationCleared(X) \
  X(ThingLocationCleared, id, "", Text, Always, Required, false, "") \
  X(ThingLocationCleared, thing_id, "", Text, Always, Required, false, "") \
  X(ThingLocationCleared, cleared_by, "", Text, Always, Required, false, "") \
  X(ThingLocationCleared, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingSpecialSet(X) \
  X(ThingSpecialSet, id, "", Text, Always, Required, false, "") \
  X(ThingSpecialSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingSpecialSet, special, "", Bool, Always, Required, false, "") \
  X(ThingSpecialSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingSpecialSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingHelpMeSet(X) \
  X(ThingHelpMeSet, id, "", Text, Always, Required, false, "") \
  X(ThingHelpMeSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingHelpMeSet, help_me, "", Bool, Always, Required, false, "") \
  X(ThingHelpMeSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingHelpMeSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_PhotoBlobLinked(X) \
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

#define FIELDS_PhotoOcrTextSet(X) \
  X(PhotoOcrTextSet, id, "", Text, Always, Required, false, "") \
  X(PhotoOcrTextSet, thing_id, "", Text, Always, Required, false, "") \
  X(PhotoOcrTextSet, text, "", Text, Always, Required, false, "") \
  X(PhotoOcrTextSet, set_by, "", Text, Always, Required, false, "") \
  X(PhotoOcrTextSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_WorkflowStepMetaSet(X) \
  X(WorkflowStepMetaSet, id, "", Text, Always, Required, false, "") \
  X(WorkflowStepMetaSet, thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowStepMetaSet, meta_json, "", Text, Always, Required, false, "") \
  X(WorkflowStepMetaSet, set_by, "", Text, Always, Required, false, "") \
  X(WorkflowStepMetaSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_WorkflowDefinitionPublished(X) \
  X(WorkflowDefinitionPublished, id, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionPublished, definition_id, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionPublished, version, "", U32, Always, Required, false, "") \
  X(WorkflowDefinitionPublished, root_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionPublished, step_graph_json, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionPublished, published_by, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionPublished, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_WorkflowDefinitionRetired(X) \
  X(WorkflowDefinitionRetired, id, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionRetired, definition_id, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionRetired, retired_by, "", Text, Always, Required, false, "") \
  X(WorkflowDefinitionRetired, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_WorkflowRunStarted(X) \
  X(WorkflowRunStarted, id, "", Text, Always, Required, false, "") \
  X(WorkflowRunStarted, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunStarted, definition_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunStarted, definition_version, "", U32, Always, Required, false, "") \
  X(WorkflowRunStarted, context_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunStarted, started_by, "", Text, Always, Required, false, "") \
  X(WorkflowRunStarted, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_WorkflowStepEntered(X) \
  X(WorkflowStepEntered, id, "", Text, Always, Required, false, "") \
  X(WorkflowStepEntered, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowStepEntered, step_id, "", Text, Always, Required, false, "") \
  X(WorkflowStepEntered, context_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowStepEntered, entered_by, "", Text, Always, Required, false, "") \
  X(WorkflowStepEntered, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_WorkflowStepCompleted(X) \
  X(WorkflowStepCompleted, id, "", Text, Always, Required, false, "") \
  X(WorkflowStepCompleted, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowStepCompleted, step_id, "", Text, Always, Required, false, "") \
  X(WorkflowStepCompleted, context_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowStepCompleted, completed_by, "", Text, Always, Required, false, "") \
  X(WorkflowStepCompleted, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_WorkflowAskAnswered(X) \
  X(WorkflowAskAnswered, id, "", Text, Always, Required, false, "") \
  X(WorkflowAskAnswered, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowAskAnswered, step_id, "", Text, Always, Required, false, "") \
  X(WorkflowAskAnswered, ask_name, "", Text, Always, Required, false, "") \
  X(WorkflowAskAnswered, value, "", Text, Always, Required, false, "") \
  X(WorkflowAskAnswered, input_kind, "", Text, Always, Default, true, "free_text") \
  X(WorkflowAskAnswered, context_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowAskAnswered, answered_by, "", Text, Always, Required, false, "") \
  X(WorkflowAskAnswered, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_WorkflowAskLocationAnswered(X) \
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

#define FIELDS_WorkflowAskLocationAnswerRemoved(X) \
  X(WorkflowAskLocationAnswerRemoved, id, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswerRemoved, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswerRemoved, ask_name, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswerRemoved, response_index, "", USize, Always, Required, false, "") \
  X(WorkflowAskLocationAnswerRemoved, context_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswerRemoved, removed_by, "", Text, Always, Required, false, "") \
  X(WorkflowAskLocationAnswerRemoved, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_WorkflowDecided(X) \
  X(WorkflowDecided, id, "", Text, Always, Required, false, "") \
  X(WorkflowDecided, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowDecided, step_id, "", Text, Always, Required, false, "") \
  X(WorkflowDecided, chosen_step_id, "chosen_child_id", Text, Always, Required, false, "") \
  X(WorkflowDecided, context_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowDecided, decided_by, "", Text, Always, Required, false, "") \
  X(WorkflowDecided, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_WorkflowRunCompleted(X) \
  X(WorkflowRunCompleted, id, "", Text, Always, Required, false, "") \
  X(WorkflowRunCompleted, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunCompleted, context_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunCompleted, completed_by, "", Text, Always, Required, false, "") \
  X(WorkflowRunCompleted, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_WorkflowRunMaterialized(X) \
  X(WorkflowRunMaterialized, id, "", Text, Always, Required, false, "") \
  X(WorkflowRunMaterialized, run_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunMaterialized, record_thing_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunMaterialized, definition_id, "", Text, Always, Required, false, "") \
  X(WorkflowRunMaterialized, definition_version, "", U32, Always, Required, false, "") \
  X(WorkflowRunMaterialized, materialized_by, "", Text, Always, Required, false, "") \
  X(WorkflowRunMaterialized, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingTypeVersionConfigured(X) \
  X(ThingTypeVersionConfigured, id, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionConfigured, definition_id, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionConfigured, version, "", U32, Always, Required, false, "") \
  X(ThingTypeVersionConfigured, update_workflow_id, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionConfigured, configured_by, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionConfigured, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingTypeVersionPublished(X) \
  X(ThingTypeVersionPublished, id, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionPublished, thing_id, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionPublished, definition_id, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionPublished, version, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionPublished, document_json, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionPublished, published_by, "", Text, Always, Required, false, "") \
  X(ThingTypeVersionPublished, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingFieldValueSet(X) \
  X(ThingFieldValueSet, id, "", Text, Always, Required, false, "") \
  X(ThingFieldValueSet, thing_id, "", Text, Always, Required, false, "") \
  X(ThingFieldValueSet, field_id, "", Text, Always, Required, false, "") \
  X(ThingFieldValueSet, value_json, "", Text, Always, Required, false, "") \
  X(ThingFieldValueSet, thing_type_version, "", Text, Always, Default, true, "") \
  X(ThingFieldValueSet, expected_revision, "", OptU64, OmitWhenAbsent, Absent, true, "") \
  X(ThingFieldValueSet, set_by, "", Text, Always, Required, false, "") \
  X(ThingFieldValueSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingFieldValueCleared(X) \
  X(ThingFieldValueCleared, id, "", Text, Always, Required, false, "") \
  X(ThingFieldValueCleared, thing_id, "", Text, Always, Required, false, "") \
  X(ThingFieldValueCleared, field_id, "", Text, Always, Required, false, "") \
  X(ThingFieldValueCleared, expected_revision, "", OptU64, OmitWhenAbsent, Absent, true, "") \
  X(ThingFieldValueCleared, cleared_by, "", Text, Always, Required, false, "") \
  X(ThingFieldValueCleared, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingRelationAdded(X) \
  X(ThingRelationAdded, id, "", Text, Always, Required, false, "") \
  X(ThingRelationAdded, thing_id, "", Text, Always, Required, false, "") \
  X(ThingRelationAdded, relation_id, "", Text, Always, Required, false, "") \
  X(ThingRelationAdded, target_thing_id, "", Text, Always, Required, false, "") \
  X(ThingRelationAdded, expected_revision, "", OptU64, OmitWhenAbsent, Absent, true, "") \
  X(ThingRelationAdded, added_by, "", Text, Always, Required, false, "") \
  X(ThingRelationAdded, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_ThingRelationRemoved(X) \
  X(ThingRelationRemoved, id, "", Text, Always, Required, false, "") \
  X(ThingRelationRemoved, thing_id, "", Text, Always, Required, false, "") \
  X(ThingRelationRemoved, relation_id, "", Text, Always, Required, false, "") \
  X(ThingRelationRemoved, target_thing_id, "", Text, Always, Required, false, "") \
  X(ThingRelationRemoved, expected_revision, "", OptU64, OmitWhenAbsent, Absent, true, "") \
  X(ThingRelationRemoved, removed_by, "", Text, Always, Required, false, "") \
  X(ThingRelationRemoved, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_DocumentSpecSet(X) \
  X(DocumentSpecSet, id, "", Text, Always, Required, false, "") \
  X(DocumentSpecSet, thing_id, "", Text, Always, Required, false, "") \
  X(DocumentSpecSet, spec_json, "", Text, Always, Required, false, "") \
  X(DocumentSpecSet, set_by, "", Text, Always, Required, false, "") \
  X(DocumentSpecSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_InstallGroupingClaimed(X) \
  X(InstallGroupingClaimed, id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimed, things_collection_id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimed, subject_install_id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimed, claimed_by_install_id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimed, claim, "", Claim, Always, Required, false, "") \
  X(InstallGroupingClaimed, context, "", Context, Always, Required, false, "") \
  X(InstallGroupingClaimed, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_InstallGroupingClaimCorrected(X) \
  X(InstallGroupingClaimCorrected, id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimCorrected, supersedes_event_id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimCorrected, things_collection_id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimCorrected, subject_install_id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimCorrected, claimed_by_install_id, "", Text, Always, Required, false, "") \
  X(InstallGroupingClaimCorrected, claim, "", Claim, Always, Required, false, "") \
  X(InstallGroupingClaimCorrected, context, "", Context, Always, Required, false, "") \
  X(InstallGroupingClaimCorrected, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_TimeBudgetCreated(X) \
  X(TimeBudgetCreated, id, "", Text, Always, Required, false, "") \
  X(TimeBudgetCreated, budget_id, "", Text, Always, Required, false, "") \
  X(TimeBudgetCreated, definition_json, "", Text, Always, Required, false, "") \
  X(TimeBudgetCreated, install_id, "", Text, Always, Required, false, "") \
  X(TimeBudgetCreated, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_TimeBudgetDefinitionSet(X) \
  X(TimeBudgetDefinitionSet, id, "", Text, Always, Required, false, "") \
  X(TimeBudgetDefinitionSet, budget_id, "", Text, Always, Required, false, "") \
  X(TimeBudgetDefinitionSet, definition_json, "", Text, Always, Required, false, "") \
  X(TimeBudgetDefinitionSet, set_by, "", Text, Always, Required, false, "") \
  X(TimeBudgetDefinitionSet, timestamp, "", Text, Always, Required, false, "")

#define FIELDS_TimeBudgetArchived(X) \
  X(TimeBudgetArchived, id, "", Text, Always, Required, false, "") \
  X(TimeBudgetArchived, budget_id, "", Text, Always, Required, false, "") \
  X(TimeBudgetArchived, archived_by, "", Text, Always, Required, false, "") \
  X(TimeBudgetArchived, timestamp, "", Text, Always, Required, false, "")


// The event fields whose values the diagnostic text (the "domain event"
// trace, the sync event dump's summaries) never shows as they stand: one
// line here is all a new secret or bytes field needs
// (core/base/redaction.hpp).
struct HiddenEventField {
  std::string_view type_name;
  std::string_view key;
  redact::Exposure exposure;
};
constexpr HiddenEventField kHiddenEventFields[] = {
    {"PhotoBlobLinked", "thumb_base64", redact::Exposure::Bytes},
};

constexpr redact::Exposure exposure_of(std::string_view type_name, std::string_view key) {
  for (const HiddenEventField& h : kHiddenEventFields) {
    if (h.type_name == type_name && h.key == key) return h.exposure;
  }
  return redact::Exposure::Plain;
}

// Kind structs hold std::variant members (the grouping records), which makes
// some of them non-standard-layout; offsetof is still exact on this compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

#define F(S, k, alias, type, write, read, may_end, dflt)                                          \
  FieldDescriptor{#k,           alias,        FieldType::type, WriteRule::write, ReadRule::read, \
                  may_end,      dflt,         offsetof(S, k),  ",\"" #k "\":", exposure_of(#S, #k)},
#define S(St, k, alias, type, write, read, may_end, dflt) \
  json::FieldSpec{#k,     alias, PRESENCE_##read, may_end, &json::read_into<&St::k, READER_##type>, \
                  nullptr, json::text_taker<&St::k, READER_##type>()},

constexpr FieldDescriptor kThingCreated[] = {FIELDS_ThingCreated(F)};
constexpr json::FieldSpec kSpecsThingCreated[] = {FIELDS_ThingCreated(S)};
constexpr FieldDescriptor kFieldValueSet[] = {FIELDS_FieldValueSet(F)};
constexpr json::FieldSpec kSpecsFieldValueSet[] = {FIELDS_FieldValueSet(S)};
constexpr FieldDescriptor kThingStatusSet[] = {FIELDS_ThingStatusSet(F)};
constexpr json::FieldSpec kSpecsThingStatusSet[] = {FIELDS_ThingStatusSet(S)};
constexpr FieldDescriptor kThingLabelSet[] = {FIELDS_ThingLabelSet(F)};
constexpr json::FieldSpec kSpecsThingLabelSet[] = {FIELDS_ThingLabelSet(S)};
constexpr FieldDescriptor kThingRankSet[] = {FIELDS_ThingRankSet(F)};
constexpr json::FieldSpec kSpecsThingRankSet[] = {FIELDS_ThingRankSet(S)};
constexpr FieldDescriptor kThingParentSet[] = {FIELDS_ThingParentSet(F)};
constexpr json::FieldSpec kSpecsThingParentSet[] = {FIELDS_ThingParentSet(S)};
constexpr FieldDescriptor kThingAssigneeAdded[] = {FIELDS_ThingAssigneeAdded(F)};
constexpr json::FieldSpec kSpecsThingAssigneeAdded[] = {FIELDS_ThingAssigneeAdded(S)};
constexpr FieldDescriptor kThingAssigneeRemoved[] = {FIELDS_ThingAssigneeRemoved(F)};
constexpr json::FieldSpec kSpecsThingAssigneeRemoved[] = {FIELDS_ThingAssigneeRemoved(S)};
constexpr FieldDescriptor kChatMessageSent[] = {FIELDS_ChatMessageSent(F)};
constexpr json::FieldSpec kSpecsChatMessageSent[] = {FIELDS_ChatMessageSent(S)};
constexpr FieldDescriptor kMessageDelivered[] = {FIELDS_MessageDelivered(F)};
constexpr json::FieldSpec kSpecsMessageDelivered[] = {FIELDS_MessageDelivered(S)};
constexpr FieldDescriptor kChatReadMarked[] = {FIELDS_ChatReadMarked(F)};
constexpr json::FieldSpec kSpecsChatReadMarked[] = {FIELDS_ChatReadMarked(S)};
constexpr FieldDescriptor kThingCreatedFromMessage[] = {FIELDS_ThingCreatedFromMessage(F)};
constexpr json::FieldSpec kSpecsThingCreatedFromMessage[] = {FIELDS_ThingCreatedFromMessage(S)};
constexpr FieldDescriptor kMessageAttachedToThing[] = {FIELDS_MessageAttachedToThing(F)};
constexpr json::FieldSpec kSpecsMessageAttachedToThing[] = {FIELDS_MessageAttachedToThing(S)};
constexpr FieldDescriptor kPersonCreated[] = {FIELDS_PersonCreated(F)};
constexpr json::FieldSpec kSpecsPersonCreated[] = {FIELDS_PersonCreated(S)};
constexpr FieldDescriptor kPersonAvatarSet[] = {FIELDS_PersonAvatarSet(F)};
constexpr json::FieldSpec kSpecsPersonAvatarSet[] = {FIELDS_PersonAvatarSet(S)};
constexpr FieldDescriptor kPersonRenamed[] = {FIELDS_PersonRenamed(F)};
constexpr json::FieldSpec kSpecsPersonRenamed[] = {FIELDS_PersonRenamed(S)};
constexpr FieldDescriptor kPersonArchived[] = {FIELDS_PersonArchived(F)};
constexpr json::FieldSpec kSpecsPersonArchived[] = {FIELDS_PersonArchived(S)};
constexpr FieldDescriptor kPersonRestored[] = {FIELDS_PersonRestored(F)};
constexpr json::FieldSpec kSpecsPersonRestored[] = {FIELDS_PersonRestored(S)};
constexpr FieldDescriptor kPersonaCreated[] = {FIELDS_PersonaCreated(F)};
constexpr json::FieldSpec kSpecsPersonaCreated[] = {FIELDS_PersonaCreated(S)};
constexpr FieldDescriptor kPersonaRenamed[] = {FIELDS_PersonaRenamed(F)};
constexpr json::FieldSpec kSpecsPersonaRenamed[] = {FIELDS_PersonaRenamed(S)};
constexpr FieldDescriptor kPersonaRemoved[] = {FIELDS_PersonaRemoved(F)};
constexpr json::FieldSpec kSpecsPersonaRemoved[] = {FIELDS_PersonaRemoved(S)};
constexpr FieldDescriptor kInstallIdAssigned[] = {FIELDS_InstallIdAssigned(F)};
constexpr json::FieldSpec kSpecsInstallIdAssigned[] = {FIELDS_InstallIdAssigned(S)};
constexpr FieldDescriptor kInstallUnassigned[] = {FIELDS_InstallUnassigned(F)};
constexpr json::FieldSpec kSpecsInstallUnassigned[] = {FIELDS_InstallUnassigned(S)};
constexpr FieldDescriptor kInstallDeviceLabelSet[] = {FIELDS_InstallDeviceLabelSet(F)};
constexpr json::FieldSpec kSpecsInstallDeviceLabelSet[] = {FIELDS_InstallDeviceLabelSet(S)};
constexpr FieldDescriptor kInstallAvatarSet[] = {FIELDS_InstallAvatarSet(F)};
constexpr json::FieldSpec kSpecsInstallAvatarSet[] = {FIELDS_InstallAvatarSet(S)};
constexpr FieldDescriptor kInstallSuggestedNameSet[] = {FIELDS_InstallSuggestedNameSet(F)};
constexpr json::FieldSpec kSpecsInstallSuggestedNameSet[] = {FIELDS_InstallSuggestedNameSet(S)};
constexpr FieldDescriptor kInstallLocaleSet[] = {FIELDS_InstallLocaleSet(F)};
constexpr json::FieldSpec kSpecsInstallLocaleSet[] = {FIELDS_InstallLocaleSet(S)};
constexpr FieldDescriptor kInstallIgnored[] = {FIELDS_InstallIgnored(F)};
constexpr json::FieldSpec kSpecsInstallIgnored[] = {FIELDS_InstallIgnored(S)};
constexpr FieldDescriptor kInstallUnignored[] = {FIELDS_InstallUnignored(F)};
constexpr json::FieldSpec kSpecsInstallUnignored[] = {FIELDS_InstallUnignored(S)};
constexpr FieldDescriptor kPersonsMerged[] = {FIELDS_PersonsMerged(F)};
constexpr json::FieldSpec kSpecsPersonsMerged[] = {FIELDS_PersonsMerged(S)};
constexpr FieldDescriptor kThingDeleted[] = {FIELDS_ThingDeleted(F)};
constexpr json::FieldSpec kSpecsThingDeleted[] = {FIELDS_ThingDeleted(S)};
constexpr FieldDescriptor kThingRestored[] = {FIELDS_ThingRestored(F)};
constexpr json::FieldSpec kSpecsThingRestored[] = {FIELDS_ThingRestored(S)};
constexpr FieldDescriptor kThingsCollectionAttentionSet[] = {FIELDS_ThingsCollectionAttentionSet(F)};
constexpr json::FieldSpec kSpecsThingsCollectionAttentionSet[] = {FIELDS_ThingsCollectionAttentionSet(S)};
constexpr FieldDescriptor kContactRequestPing[] = {FIELDS_ContactRequestPing(F)};
constexpr json::FieldSpec kSpecsContactRequestPing[] = {FIELDS_ContactRequestPing(S)};
constexpr FieldDescriptor kContactRequestAccepted[] = {FIELDS_ContactRequestAccepted(F)};
constexpr json::FieldSpec kSpecsContactRequestAccepted[] = {FIELDS_ContactRequestAccepted(S)};
constexpr FieldDescriptor kContactRequestRefused[] = {FIELDS_ContactRequestRefused(F)};
constexpr json::FieldSpec kSpecsContactRequestRefused[] = {FIELDS_ContactRequestRefused(S)};
constexpr FieldDescriptor kThingsCollectionDefinitionAvailabilitySet[] = {FIELDS_ThingsCollectionDefinitionAvailabilitySet(F)};
constexpr json::FieldSpec kSpecsThingsCollectionDefinitionAvailabilitySet[] = {FIELDS_ThingsCollectionDefinitionAvailabilitySet(S)};
constexpr FieldDescriptor kCollectionStockAdjusted[] = {FIELDS_CollectionStockAdjusted(F)};
constexpr json::FieldSpec kSpecsCollectionStockAdjusted[] = {FIELDS_CollectionStockAdjusted(S)};
constexpr FieldDescriptor kDoDateAdded[] = {FIELDS_DoDateAdded(F)};
constexpr json::FieldSpec kSpecsDoDateAdded[] = {FIELDS_DoDateAdded(S)};
constexpr FieldDescriptor kDoDateModified[] = {FIELDS_DoDateModified(F)};
constexpr json::FieldSpec kSpecsDoDateModified[] = {FIELDS_DoDateModified(S)};
constexpr FieldDescriptor kDoDateRemoved[] = {FIELDS_DoDateRemoved(F)};
constexpr json::FieldSpec kSpecsDoDateRemoved[] = {FIELDS_DoDateRemoved(S)};
constexpr FieldDescriptor kThingColorSet[] = {FIELDS_ThingColorSet(F)};
constexpr json::FieldSpec kSpecsThingColorSet[] = {FIELDS_ThingColorSet(S)};
constexpr FieldDescriptor kThingColorCleared[] = {FIELDS_ThingColorCleared(F)};
constexpr json::FieldSpec kSpecsThingColorCleared[] = {FIELDS_ThingColorCleared(S)};
constexpr FieldDescriptor kThingLocationSet[] = {FIELDS_ThingLocationSet(F)};
constexpr json::FieldSpec kSpecsThingLocationSet[] = {FIELDS_ThingLocationSet(S)};
constexpr FieldDescriptor kThingLocationCleared[] = {FIELDS_ThingLocationCleared(F)};
constexpr json::FieldSpec kSpecsThingLocationCleared[] = {FIELDS_ThingLocationCleared(S)};
constexpr FieldDescriptor kThingSpecialSet[] = {FIELDS_ThingSpecialSet(F)};
constexpr json::FieldSpec kSpecsThingSpecialSet[] = {FIELDS_ThingSpecialSet(S)};
constexpr FieldDescriptor kThingHelpMeSet[] = {FIELDS_ThingHelpMeSet(F)};
constexpr json::FieldSpec kSpecsThingHelpMeSet[] = {FIELDS_ThingHelpMeSet(S)};
constexpr FieldDescriptor kPhotoBlobLinked[] = {FIELDS_PhotoBlobLinked(F)};
constexpr json::FieldSpec kSpecsPhotoBlobLinked[] = {FIELDS_PhotoBlobLinked(S)};
constexpr FieldDescriptor kPhotoOcrTextSet[] = {FIELDS_PhotoOcrTextSet(F)};
constexpr json::FieldSpec kSpecsPhotoOcrTextSet[] = {FIELDS_PhotoOcrTextSet(S)};
constexpr FieldDescriptor kWorkflowStepMetaSet[] = {FIELDS_WorkflowStepMetaSet(F)};
constexpr json::FieldSpec kSpecsWorkflowStepMetaSet[] = {FIELDS_WorkflowStepMetaSet(S)};
constexpr FieldDescriptor kWorkflowDefinitionPublished[] = {FIELDS_WorkflowDefinitionPublished(F)};
constexpr json::FieldSpec kSpecsWorkflowDefinitionPublished[] = {FIELDS_WorkflowDefinitionPublished(S)};
constexpr FieldDescriptor kWorkflowDefinitionRetired[] = {FIELDS_WorkflowDefinitionRetired(F)};
constexpr json::FieldSpec kSpecsWorkflowDefinitionRetired[] = {FIELDS_WorkflowDefinitionRetired(S)};
constexpr FieldDescriptor kWorkflowRunStarted[] = {FIELDS_WorkflowRunStarted(F)};
constexpr json::FieldSpec kSpecsWorkflowRunStarted[] = {FIELDS_WorkflowRunStarted(S)};
constexpr FieldDescriptor kWorkflowStepEntered[] = {FIELDS_WorkflowStepEntered(F)};
constexpr json::FieldSpec kSpecsWorkflowStepEntered[] = {FIELDS_WorkflowStepEntered(S)};
constexpr FieldDescriptor kWorkflowStepCompleted[] = {FIELDS_WorkflowStepCompleted(F)};
constexpr json::FieldSpec kSpecsWorkflowStepCompleted[] = {FIELDS_WorkflowStepCompleted(S)};
constexpr FieldDescriptor kWorkflowAskAnswered[] = {FIELDS_WorkflowAskAnswered(F)};
constexpr json::FieldSpec kSpecsWorkflowAskAnswered[] = {FIELDS_WorkflowAskAnswered(S)};
constexpr FieldDescriptor kWorkflowAskLocationAnswered[] = {FIELDS_WorkflowAskLocationAnswered(F)};
constexpr json::FieldSpec kSpecsWorkflowAskLocationAnswered[] = {FIELDS_WorkflowAskLocationAnswered(S)};
constexpr FieldDescriptor kWorkflowAskLocationAnswerRemoved[] = {FIELDS_WorkflowAskLocationAnswerRemoved(F)};
constexpr json::FieldSpec kSpecsWorkflowAskLocationAnswerRemoved[] = {FIELDS_WorkflowAskLocationAnswerRemoved(S)};
constexpr FieldDescriptor kWorkflowDecided[] = {FIELDS_WorkflowDecided(F)};
constexpr json::FieldSpec kSpecsWorkflowDecided[] = {FIELDS_WorkflowDecided(S)};
constexpr FieldDescriptor kWorkflowRunCompleted[] = {FIELDS_WorkflowRunCompleted(F)};
constexpr json::FieldSpec kSpecsWorkflowRunCompleted[] = {FIELDS_WorkflowRunCompleted(S)};
constexpr FieldDescriptor kWorkflowRunMaterialized[] = {FIELDS_WorkflowRunMaterialized(F)};
constexpr json::FieldSpec kSpecsWorkflowRunMaterialized[] = {FIELDS_WorkflowRunMaterialized(S)};
constexpr FieldDescriptor kThingTypeVersionConfigured[] = {FIELDS_ThingTypeVersionConfigured(F)};
constexpr json::FieldSpec kSpecsThingTypeVersionConfigured[] = {FIELDS_ThingTypeVersionConfigured(S)};
constexpr FieldDescriptor kThingTypeVersionPublished[] = {FIELDS_ThingTypeVersionPublished(F)};
constexpr json::FieldSpec kSpecsThingTypeVersionPublished[] = {FIELDS_ThingTypeVersionPublished(S)};
constexpr FieldDescriptor kThingFieldValueSet[] = {FIELDS_ThingFieldValueSet(F)};
constexpr json::FieldSpec kSpecsThingFieldValueSet[] = {FIELDS_ThingFieldValueSet(S)};
constexpr FieldDescriptor kThingFieldValueCleared[] = {FIELDS_ThingFieldValueCleared(F)};
constexpr json::FieldSpec kSpecsThingFieldValueCleared[] = {FIELDS_ThingFieldValueCleared(S)};
constexpr FieldDescriptor kThingRelationAdded[] = {FIELDS_ThingRelationAdded(F)};
constexpr json::FieldSpec kSpecsThingRelationAdded[] = {FIELDS_ThingRelationAdded(S)};
constexpr FieldDescriptor kThingRelationRemoved[] = {FIELDS_ThingRelationRemoved(F)};
constexpr json::FieldSpec kSpecsThingRelationRemoved[] = {FIELDS_ThingRelationRemoved(S)};
constexpr FieldDescriptor kDocumentSpecSet[] = {FIELDS_DocumentSpecSet(F)};
constexpr json::FieldSpec kSpecsDocumentSpecSet[] = {FIELDS_DocumentSpecSet(S)};
constexpr FieldDescriptor kInstallGroupingClaimed[] = {FIELDS_InstallGroupingClaimed(F)};
constexpr json::FieldSpec kSpecsInstallGroupingClaimed[] = {FIELDS_InstallGroupingClaimed(S)};
constexpr FieldDescriptor kInstallGroupingClaimCorrected[] = {FIELDS_InstallGroupingClaimCorrected(F)};
constexpr json::FieldSpec kSpecsInstallGroupingClaimCorrected[] = {FIELDS_InstallGroupingClaimCorrected(S)};
constexpr FieldDescriptor kTimeBudgetCreated[] = {FIELDS_TimeBudgetCreated(F)};
constexpr json::FieldSpec kSpecsTimeBudgetCreated[] = {FIELDS_TimeBudgetCreated(S)};
constexpr FieldDescriptor kTimeBudgetDefinitionSet[] = {FIELDS_TimeBudgetDefinitionSet(F)};
constexpr json::FieldSpec kSpecsTimeBudgetDefinitionSet[] = {FIELDS_TimeBudgetDefinitionSet(S)};
constexpr FieldDescriptor kTimeBudgetArchived[] = {FIELDS_TimeBudgetArchived(F)};
constexpr json::FieldSpec kSpecsTimeBudgetArchived[] = {FIELDS_TimeBudgetArchived(S)};


// Each kind's rows above and its struct describe the same record: as many
// members, of the same types, in declaration order, and the struct sits at
// its place in DomainEvent. A member added on one side only stops the build.
template <class S, class... Row>
constexpr bool rows_match_struct(std::initializer_list<std::size_t> offsets) {
  if (boost::pfr::tuple_size_v<S> != sizeof...(Row) || offsets.size() != sizeof...(Row)) return false;
  const bool same_types = []<std::size_t... I>(std::index_sequence<I...>) {
    return (std::is_same_v<boost::pfr::tuple_element_t<I, S>, std::tuple_element_t<I, std::tuple<Row...>>> && ...);
  }(std::index_sequence_for<Row...>{});
  // Types alone cannot tell two texts apart; increasing offsets put the rows
  // in the members' order, and so each row on its own member.
  const std::size_t* o = offsets.begin();
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    if (o[i - 1] >= o[i]) return false;
  }
  return same_types;
}
template <class S, class... RowThenVoid>
constexpr bool rows_match(std::initializer_list<std::size_t> offsets) {
  return []<std::size_t... I>(std::index_sequence<I...>, std::initializer_list<std::size_t> o) {
    return rows_match_struct<S, std::tuple_element_t<I, std::tuple<RowThenVoid...>>...>(o);
  }(std::make_index_sequence<sizeof...(RowThenVoid) - 1>{}, offsets);
}
#define ROW_TYPE(S, k, ...) decltype(S::k),
#define ROW_OFFSET(S, k, ...) offsetof(S, k),
#define CHECK_ROWS(index, St)                                                                   \
  static_assert(rows_match<St, FIELDS_##St(ROW_TYPE) void>({FIELDS_##St(ROW_OFFSET)}),          \
                "the rows of " #St " and its members differ");                                  \
  static_assert(std::is_same_v<std::variant_alternative_t<index, DomainEventVariant>, St>, \
                #St " is not kind " #index " of DomainEvent");
CHECK_ROWS(0, ThingCreated)
CHECK_ROWS(1, FieldValueSet)
CHECK_ROWS(2, ThingStatusSet)
CHECK_ROWS(3, ThingLabelSet)
CHECK_ROWS(4, ThingRankSet)
CHECK_ROWS(5, ThingParentSet)
CHECK_ROWS(6, ThingAssigneeAdded)
CHECK_ROWS(7, ThingAssigneeRemoved)
CHECK_ROWS(8, ChatMessageSent)
CHECK_ROWS(9, MessageDelivered)
CHECK_ROWS(10, ChatReadMarked)
CHECK_ROWS(11, ThingCreatedFromMessage)
CHECK_ROWS(12, MessageAttachedToThing)
CHECK_ROWS(13, PersonCreated)
CHECK_ROWS(14, PersonAvatarSet)
CHECK_ROWS(15, PersonRenamed)
CHECK_ROWS(16, PersonArchived)
CHECK_ROWS(17, PersonRestored)
CHECK_ROWS(18, PersonaCreated)
CHECK_ROWS(19, PersonaRenamed)
CHECK_ROWS(20, PersonaRemoved)
CHECK_ROWS(21, InstallIdAssigned)
CHECK_ROWS(22, InstallUnassigned)
CHECK_ROWS(23, InstallDeviceLabelSet)
CHECK_ROWS(24, InstallAvatarSet)
CHECK_ROWS(25, InstallSuggestedNameSet)
CHECK_ROWS(26, InstallLocaleSet)
CHECK_ROWS(27, InstallIgnored)
CHECK_ROWS(28, InstallUnignored)
CHECK_ROWS(29, PersonsMerged)
CHECK_ROWS(30, ThingDeleted)
CHECK_ROWS(31, ThingRestored)
CHECK_ROWS(32, ThingsCollectionAttentionSet)
CHECK_ROWS(33, ContactRequestPing)
CHECK_ROWS(34, ContactRequestAccepted)
CHECK_ROWS(35, ContactRequestRefused)
CHECK_ROWS(36, ThingsCollectionDefinitionAvailabilitySet)
CHECK_ROWS(37, CollectionStockAdjusted)
CHECK_ROWS(38, DoDateAdded)
CHECK_ROWS(39, DoDateModified)
CHECK_ROWS(40, DoDateRemoved)
CHECK_ROWS(41, ThingColorSet)
CHECK_ROWS(42, ThingColorCleared)
CHECK_ROWS(43, ThingLocationSet)
CHECK_ROWS(44, ThingLocationCleared)
CHECK_ROWS(45, ThingSpecialSet)
CHECK_ROWS(46, ThingHelpMeSet)
CHECK_ROWS(47, PhotoBlobLinked)
CHECK_ROWS(48, PhotoOcrTextSet)
CHECK_ROWS(49, WorkflowStepMetaSet)
CHECK_ROWS(50, WorkflowDefinitionPublished)
CHECK_ROWS(51, WorkflowDefinitionRetired)
CHECK_ROWS(52, WorkflowRunStarted)
CHECK_ROWS(53, WorkflowStepEntered)
CHECK_ROWS(54, WorkflowStepCompleted)
CHECK_ROWS(55, WorkflowAskAnswered)
CHECK_ROWS(56, WorkflowAskLocationAnswered)
CHECK_ROWS(57, WorkflowAskLocationAnswerRemoved)
CHECK_ROWS(58, WorkflowDecided)
CHECK_ROWS(59, WorkflowRunCompleted)
CHECK_ROWS(60, WorkflowRunMaterialized)
CHECK_ROWS(61, ThingTypeVersionConfigured)
CHECK_ROWS(62, ThingTypeVersionPublished)
CHECK_ROWS(63, ThingFieldValueSet)
CHECK_ROWS(64, ThingFieldValueCleared)
CHECK_ROWS(65, ThingRelationAdded)
CHECK_ROWS(66, ThingRelationRemoved)
CHECK_ROWS(67, DocumentSpecSet)
CHECK_ROWS(68, InstallGroupingClaimed)
CHECK_ROWS(69, InstallGroupingClaimCorrected)
CHECK_ROWS(70, TimeBudgetCreated)
CHECK_ROWS(71, TimeBudgetDefinitionSet)
CHECK_ROWS(72, TimeBudgetArchived)
static_assert(std::variant_size_v<DomainEventVariant> == 73, "every kind of DomainEvent has its rows");
#undef CHECK_ROWS
#undef ROW_OFFSET
#undef ROW_TYPE

#pragma GCC diagnostic pop

template <std::size_t N>
constexpr std::uint64_t fields_where(const FieldDescriptor (&fields)[N], bool (*pick)(const FieldDescriptor&)) {
  static_assert(N <= 64, "field sets are 64-bit masks");
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (pick(fields[i])) mask |= std::uint64_t{1} << i;
  }
  return mask;
}
constexpr bool is_required(const FieldDescriptor& f) { return f.read == ReadRule::Required; }
constexpr bool is_preset_text(const FieldDescriptor& f) {
  return f.read == ReadRule::Default && f.type == FieldType::Text && !f.default_text.empty();
}

#define K(tag, St, m, id, ts, thing)                                                                \
  KindDescriptor {                                                                                  \
    tag, #St, k##St, kSpecs##St, "{\"type\":\"" tag "\"", "struct variant DomainEvent::" #St,        \
        "struct variant DomainEvent::" #St " with " #m " elements", id, ts, thing,                  \
        fields_where(k##St, is_required), fields_where(k##St, is_preset_text)                       \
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

// The tag list hashed by length and three bytes into an open-addressing
// table: a lookup compares one name in the common case.
constexpr std::size_t kTagSlots = 256;
constexpr std::uint8_t kNoTag = 0xFF;

constexpr std::size_t tag_slot(std::string_view tag) {
  const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(tag[i])); };
  return (tag.size() * 37 + byte(0) * 7 + byte(tag.size() - 1) * 131 + byte(tag.size() / 2) * 17) % kTagSlots;
}

constexpr auto kTagTable = [] {
  std::array<std::uint8_t, kTagSlots> table{};
  for (auto& t : table) t = kNoTag;
  for (std::size_t n = 0; n < kTagNames.size(); ++n) {
    std::size_t s = tag_slot(kTagNames[n]);
    while (table[s] != kNoTag) s = (s + 1) % kTagSlots;
    table[s] = static_cast<std::uint8_t>(n);
  }
  return table;
}();

// Kind of the n-th name of the tag list: the alias stands at 32.
constexpr std::size_t kind_of_name(std::size_t n) { return n <= 32 ? n : n - 1; }

template <std::size_t... I>
constexpr auto make_factories(std::index_sequence<I...>) {
  return std::array<DomainEvent (*)(), sizeof...(I)>{
      +[]() { return DomainEvent(std::variant_alternative_t<I, DomainEventVariant>{}); }...};
}
constexpr auto kFactories = make_factories(std::make_index_sequence<kDomainEventKindCount>{});

template <std::size_t... I>
constexpr auto make_emplacers(std::index_sequence<I...>) {
  return std::array<void (*)(DomainEvent&), sizeof...(I)>{+[](DomainEvent& ev) { ev.emplace_kind<I>(); }...};
}
constexpr auto kEmplacers = make_emplacers(std::make_index_sequence<kDomainEventKindCount>{});

}  // namespace

const KindDescriptor& kind_descriptor(std::size_t kind) { return kKinds[kind]; }
std::span<const KindDescriptor> domain_event_kinds() { return kKinds; }
std::span<const std::string_view> domain_event_tag_names() { return kTagNames; }

namespace {

// Whether `name` equals `tag`, compared inline: a library call costs more
// than the compare.
bool same_name(std::string_view name, std::string_view tag) {
  const std::size_t n = name.size();
  if (n != tag.size()) return false;
  return n < 4 ? name == tag : json::same_bytes(name.data(), tag.data(), n);
}

}  // namespace

std::optional<std::size_t> kind_of_tag(std::string_view tag) {
  if (tag.empty()) return std::nullopt;
  for (std::size_t s = tag_slot(tag);; s = (s + 1) % kTagSlots) {
    const std::uint8_t n = kTagTable[s];
    if (n == kNoTag) return std::nullopt;
    if (same_name(kTagNames[n], tag)) return kind_of_name(n);
  }
}

const void* event_struct(const DomainEvent& event) {
  return event.visit([](const auto& s) -> const void* { return &s; });
}
void* event_struct(DomainEvent& event) {
  return event.visit([](auto& s) -> void* { return &s; });
}

DomainEvent make_event_of_kind(std::size_t kind) { return kFactories[kind](); }
void emplace_event_of_kind(DomainEvent& event, std::size_t kind) { kEmplacers[kind](event); }

}  // namespace orvane
