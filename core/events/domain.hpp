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
// message follow it). Field order is the written order.

// "thingCreated" (kind 0)
struct ThingCreated {
  std::string id;
  std::string parent_id;
  std::string label;
  std::string creator;
  std::string thing_type;
  std::string thing_type_version;
  std::string content_locale;
  std::string created_ts;
  bool operator==(const ThingCreated&) const = default;
};

// "fieldValueSet" (kind 1)
struct FieldValueSet {
  std::string id;
  std::string thing_id;
  std::string value;
  std::string set_by;
  std::string timestamp;
  bool operator==(const FieldValueSet&) const = default;
};

// "thingStatusSet" (kind 2)
struct ThingStatusSet {
  std::string id;
  std::string thing_id;
  std::string status;
  std::string set_by;
  std::string timestamp;
  bool operator==(const ThingStatusSet&) const = default;
};

// "thingLabelSet" (kind 3)
struct ThingLabelSet {
  std::string id;
  std::string thing_id;
  std::string label;
  std::string set_by;
  std::string timestamp;
  bool operator==(const ThingLabelSet&) const = default;
};

// "thingRankSet" (kind 4)
struct ThingRankSet {
  std::string id;
  std::string thing_id;
  std::string rank;
  std::string set_by;
  std::string timestamp;
  std::optional<std::string> extra_indicator;
  bool operator==(const ThingRankSet&) const = default;
};

// "thingParentSet" (kind 5)
struct ThingParentSet {
  std::string id;
  std::string thing_id;
  std::string parent_id;
  std::string set_by;
  std::string timestamp;
  bool operator==(const ThingParentSet&) const = default;
};

// "thingAssigneeAdded" (kind 6)
struct ThingAssigneeAdded {
  std::string id;
  std::string thing_id;
  std::string assignee_install_id;
  std::string timestamp;
  bool operator==(const ThingAssigneeAdded&) const = default;
};

// "thingAssigneeRemoved" (kind 7)
struct ThingAssigneeRemoved {
  std::string id;
  std::string thing_id;
  std::string assignee_install_id;
  std::string timestamp;
  bool operator==(const ThingAssigneeRemoved&) const = default;
};

// "chatMessageSent" (kind 8)
struct ChatMessageSent {
  std::string thing_id;
  std::string message_id;
  std::string from;
  std::string text;
  std::string created_ts;
  std::optional<std::string> relay_ts;
  bool operator==(const ChatMessageSent&) const = default;
};

// "messageDelivered" (kind 9)
struct MessageDelivered {
  std::string id;
  std::string message_id;
  std::string thing_id;
  std::string install_id;
  std::string delivered_ts;
  bool operator==(const MessageDelivered&) const = default;
};

// "chatReadMarked" (kind 10)
struct ChatReadMarked {
  std::string id;
  std::string thing_id;
  std::string install_id;
  std::string read_up_to_message_id;
  std::string read_ts;
  bool operator==(const ChatReadMarked&) const = default;
};

// "thingCreatedFromMessage" (kind 11)
struct ThingCreatedFromMessage {
  std::string id;
  std::string thing_id;
  std::string source_message_id;
  std::string timestamp;
  bool operator==(const ThingCreatedFromMessage&) const = default;
};

// "messageAttachedToThing" (kind 12)
struct MessageAttachedToThing {
  std::string id;
  std::string message_id;
  std::string thing_id;
  std::string attached_by;
  std::string timestamp;
  bool operator==(const MessageAttachedToThing&) const = default;
};

// "personCreated" (kind 13)
struct PersonCreated {
  std::string id;
  std::string person_id;
  std::string name;
  std::string avatar_seed;
  std::optional<std::string> avatar_options_json;
  bool is_me = false;
  bool is_provisional = false;
  std::optional<std::string> source_install_id;
  std::string timestamp;
  bool operator==(const PersonCreated&) const = default;
};

// "personAvatarSet" (kind 14)
struct PersonAvatarSet {
  std::string id;
  std::string person_id;
  std::string avatar_seed;
  std::optional<std::string> avatar_options_json;
  std::string timestamp;
  bool operator==(const PersonAvatarSet&) const = default;
};

// "personRenamed" (kind 15)
struct PersonRenamed {
  std::string id;
  std::string person_id;
  std::string name;
  std::string timestamp;
  bool operator==(const PersonRenamed&) const = default;
};

// "personArchived" (kind 16)
struct PersonArchived {
  std::string id;
  std::string person_id;
  std::string timestamp;
  bool operator==(const PersonArchived&) const = default;
};

// "personRestored" (kind 17)
struct PersonRestored {
  std::string id;
  std::string person_id;
  std::string timestamp;
  bool operator==(const PersonRestored&) const = default;
};

// "personaCreated" (kind 18)
struct PersonaCreated {
  std::string id;
  std::string person_id;
  std::string persona_id;
  std::string name;
  std::string timestamp;
  bool operator==(const PersonaCreated&) const = default;
};

// "personaRenamed" (kind 19)
struct PersonaRenamed {
  std::string id;
  std::string persona_id;
  std::string name;
  std::string timestamp;
  bool operator==(const PersonaRenamed&) const = default;
};

// "personaRemoved" (kind 20)
struct PersonaRemoved {
  std::string id;
  std::string persona_id;
  std::string timestamp;
  bool operator==(const PersonaRemoved&) const = default;
};

// "installIdAssigned" (kind 21)
struct InstallIdAssigned {
  std::string id;
  std::string install_id;
  std::string person_id;
  std::optional<std::string> persona_id;
  std::string timestamp;
  bool operator==(const InstallIdAssigned&) const = default;
};

// "installUnassigned" (kind 22)
struct InstallUnassigned {
  std::string id;
  std::string install_id;
  std::string person_id;
  std::optional<std::string> persona_id;
  std::string timestamp;
  bool operator==(const InstallUnassigned&) const = default;
};

// "installDeviceLabelSet" (kind 23)
struct InstallDeviceLabelSet {
  std::string id;
  std::string install_id;
  std::string label;
  std::string timestamp;
  bool operator==(const InstallDeviceLabelSet&) const = default;
};

// "installAvatarSet" (kind 24)
struct InstallAvatarSet {
  std::string id;
  std::string install_id;
  std::string avatar_seed;
  std::optional<std::string> avatar_options_json;
  std::string timestamp;
  bool operator==(const InstallAvatarSet&) const = default;
};

// "installSuggestedNameSet" (kind 25)
struct InstallSuggestedNameSet {
  std::string id;
  std::string install_id;
  std::string suggested_display_name;
  std::string timestamp;
  bool operator==(const InstallSuggestedNameSet&) const = default;
};

// "installLocaleSet" (kind 26)
struct InstallLocaleSet {
  std::string id;
  std::string install_id;
  std::string locale;
  std::string timestamp;
  bool operator==(const InstallLocaleSet&) const = default;
};

// "installIgnored" (kind 27)
struct InstallIgnored {
  std::string id;
  std::string install_id;
  std::string timestamp;
  bool operator==(const InstallIgnored&) const = default;
};

// "installUnignored" (kind 28)
struct InstallUnignored {
  std::string id;
  std::string install_id;
  std::string timestamp;
  bool operator==(const InstallUnignored&) const = default;
};

// "personsMerged" (kind 29)
struct PersonsMerged {
  std::string id;
  std::string source_person_id;
  std::string target_person_id;
  std::string timestamp;
  bool operator==(const PersonsMerged&) const = default;
};

// "thingDeleted" (kind 30)
struct ThingDeleted {
  std::string id;
  std::string thing_id;
  std::string deleted_by;
  std::string timestamp;
  bool operator==(const ThingDeleted&) const = default;
};

// "thingRestored" (kind 31)
struct ThingRestored {
  std::string id;
  std::string thing_id;
  std::optional<std::string> deletion_id;
  std::string restored_by;
  std::string timestamp;
  bool operator==(const ThingRestored&) const = default;
};

// "thingsCollectionAttentionSet" (kind 32)
struct ThingsCollectionAttentionSet {
  std::string id;
  std::string things_collection_thing_id;
  std::string install_id;
  std::string state;
  std::string timestamp;
  bool operator==(const ThingsCollectionAttentionSet&) const = default;
};

// "contactRequestPing" (kind 33)
struct ContactRequestPing {
  std::string id;
  std::string things_collection_thing_id;
  std::string pending_id;
  std::string redeemer_acting_as;
  std::string publisher_acting_as;
  std::string listing_id;
  std::optional<std::string> redeemer_public_name_hint;
  std::optional<std::string> redeemer_install_id;
  std::string timestamp;
  bool operator==(const ContactRequestPing&) const = default;
};

// "contactRequestAccepted" (kind 34)
struct ContactRequestAccepted {
  std::string id;
  std::string things_collection_thing_id;
  std::string accepted_by;
  std::optional<std::string> install_id;
  std::optional<std::string> listing_id;
  std::optional<std::string> listing_subject_hint;
  std::optional<std::string> public_name_hint;
  std::string timestamp;
  bool operator==(const ContactRequestAccepted&) const = default;
};

// "contactRequestRefused" (kind 35)
struct ContactRequestRefused {
  std::string id;
  std::string things_collection_thing_id;
  std::string refused_by;
  std::optional<std::string> install_id;
  std::optional<std::string> listing_id;
  std::optional<std::string> listing_subject_hint;
  std::optional<std::string> public_name_hint;
  std::string timestamp;
  bool operator==(const ContactRequestRefused&) const = default;
};

// "thingsCollectionDefinitionAvailabilitySet" (kind 36)
struct ThingsCollectionDefinitionAvailabilitySet {
  std::string id;
  std::string things_collection_thing_id;
  std::string definition_id;
  bool enabled = false;
  std::string set_by;
  std::string timestamp;
  bool operator==(const ThingsCollectionDefinitionAvailabilitySet&) const = default;
};

// "collectionStockAdjusted" (kind 37)
struct CollectionStockAdjusted {
  std::string id;
  std::string things_collection_thing_id;
  std::string commodity_thing_id;
  std::string unit_thing_id;
  std::string amount_delta;
  std::string reserved_delta;
  std::string cause_thing_id;
  std::string set_by;
  std::string timestamp;
  bool operator==(const CollectionStockAdjusted&) const = default;
};

// "doDateAdded" (kind 38)
struct DoDateAdded {
  std::string id;
  std::string thing_id;
  std::string do_date;
  std::string set_by;
  std::string timestamp;
  bool operator==(const DoDateAdded&) const = default;
};

// "doDateModified" (kind 39)
struct DoDateModified {
  std::string id;
  std::string thing_id;
  std::string do_date;
  std::string set_by;
  std::string timestamp;
  bool operator==(const DoDateModified&) const = default;
};

// "doDateRemoved" (kind 40)
struct DoDateRemoved {
  std::string id;
  std::string thing_id;
  std::string removed_by;
  std::string timestamp;
  bool operator==(const DoDateRemoved&) const = default;
};

// "thingColorSet" (kind 41)
struct ThingColorSet {
  std::string id;
  std::string thing_id;
  std::string color;
  std::string set_by;
  std::string timestamp;
  bool operator==(const ThingColorSet&) const = default;
};

// "thingColorCleared" (kind 42)
struct ThingColorCleared {
  std::string id;
  std::string thing_id;
  std::string cleared_by;
  std::string timestamp;
  bool operator==(const ThingColorCleared&) const = default;
};

// "thingLocationSet" (kind 43)
struct ThingLocationSet {
  std::string id;
  std::string thing_id;
  std::string precision;
  std::optional<std::string> lat;
  std::optional<std::string> lng;
  std::optional<std::string> geohash;
  std::uint32_t radius_m = 0;
  std::optional<std::string> place_label;
  std::string set_by;
  std::string timestamp;
  bool operator==(const ThingLocationSet&) const = default;
};

// "thingLocationCleared" (kind 44)
struct ThingLocationCleared {
  std::string id;
  std::string thing_id;
  std::string cleared_by;
  std::string timestamp;
  bool operator==(const ThingLocationCleared&) const = default;
};

// "thingSpecialSet" (kind 45)
struct ThingSpecialSet {
  std::string id;
  std::string thing_id;
  bool special = false;
  std::string set_by;
  std::string timestamp;
  bool operator==(const ThingSpecialSet&) const = default;
};

// "thingHelpMeSet" (kind 46)
struct ThingHelpMeSet {
  std::string id;
  std::string thing_id;
  bool help_me = false;
  std::string set_by;
  std::string timestamp;
  bool operator==(const ThingHelpMeSet&) const = default;
};

// "photoBlobLinked" (kind 47)
struct PhotoBlobLinked {
  std::string id;
  std::string thing_id;
  std::string linked_by;
  std::string timestamp;
  std::string content_hash;
  std::string mime_type;
  std::uint64_t size_bytes = 0;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string thumb_mime;
  std::string thumb_base64;
  bool operator==(const PhotoBlobLinked&) const = default;
};

// "photoOcrTextSet" (kind 48)
struct PhotoOcrTextSet {
  std::string id;
  std::string thing_id;
  std::string text;
  std::string set_by;
  std::string timestamp;
  bool operator==(const PhotoOcrTextSet&) const = default;
};

// "workflowStepMetaSet" (kind 49)
struct WorkflowStepMetaSet {
  std::string id;
  std::string thing_id;
  std::string meta_json;
  std::string set_by;
  std::string timestamp;
  bool operator==(const WorkflowStepMetaSet&) const = default;
};

// "workflowDefinitionPublished" (kind 50)
struct WorkflowDefinitionPublished {
  std::string id;
  std::string definition_id;
  std::uint32_t version = 0;
  std::string root_thing_id;
  std::string step_graph_json;
  std::string published_by;
  std::string timestamp;
  bool operator==(const WorkflowDefinitionPublished&) const = default;
};

// "workflowDefinitionRetired" (kind 51)
struct WorkflowDefinitionRetired {
  std::string id;
  std::string definition_id;
  std::string retired_by;
  std::string timestamp;
  bool operator==(const WorkflowDefinitionRetired&) const = default;
};

// "workflowRunStarted" (kind 52)
struct WorkflowRunStarted {
  std::string id;
  std::string run_id;
  std::string definition_id;
  std::uint32_t definition_version = 0;
  std::string context_thing_id;
  std::string started_by;
  std::string timestamp;
  bool operator==(const WorkflowRunStarted&) const = default;
};

// "workflowStepEntered" (kind 53)
struct WorkflowStepEntered {
  std::string id;
  std::string run_id;
  std::string step_id;
  std::string context_thing_id;
  std::string entered_by;
  std::string timestamp;
  bool operator==(const WorkflowStepEntered&) const = default;
};

// "workflowStepCompleted" (kind 54)
struct WorkflowStepCompleted {
  std::string id;
  std::string run_id;
  std::string step_id;
  std::string context_thing_id;
  std::string completed_by;
  std::string timestamp;
  bool operator==(const WorkflowStepCompleted&) const = default;
};

// "workflowAskAnswered" (kind 55)
struct WorkflowAskAnswered {
  std::string id;
  std::string run_id;
  std::string step_id;
  std::string ask_name;
  std::string value;
  std::string input_kind;
  std::string context_thing_id;
  std::string answered_by;
  std::string timestamp;
  bool operator==(const WorkflowAskAnswered&) const = default;
};

// "workflowAskLocationAnswered" (kind 56)
struct WorkflowAskLocationAnswered {
  std::string id;
  std::string run_id;
  std::string step_id;
  std::string ask_name;
  std::string precision;
  std::optional<std::string> lat;
  std::optional<std::string> lng;
  std::optional<std::string> geohash;
  std::uint32_t radius_m = 0;
  std::optional<std::string> place_label;
  std::string display_value;
  std::string context_thing_id;
  std::string answered_by;
  std::string timestamp;
  bool operator==(const WorkflowAskLocationAnswered&) const = default;
};

// "workflowAskLocationAnswerRemoved" (kind 57)
struct WorkflowAskLocationAnswerRemoved {
  std::string id;
  std::string run_id;
  std::string ask_name;
  std::uint64_t response_index = 0;
  std::string context_thing_id;
  std::string removed_by;
  std::string timestamp;
  bool operator==(const WorkflowAskLocationAnswerRemoved&) const = default;
};

// "workflowDecided" (kind 58)
struct WorkflowDecided {
  std::string id;
  std::string run_id;
  std::string step_id;
  std::string chosen_step_id;
  std::string context_thing_id;
  std::string decided_by;
  std::string timestamp;
  bool operator==(const WorkflowDecided&) const = default;
};

// "workflowRunCompleted" (kind 59)
struct WorkflowRunCompleted {
  std::string id;
  std::string run_id;
  std::string context_thing_id;
  std::string completed_by;
  std::string timestamp;
  bool operator==(const WorkflowRunCompleted&) const = default;
};

// "workflowRunMaterialized" (kind 60)
struct WorkflowRunMaterialized {
  std::string id;
  std::string run_id;
  std::string record_thing_id;
  std::string definition_id;
  std::uint32_t definition_version = 0;
  std::string materialized_by;
  std::string timestamp;
  bool operator==(const WorkflowRunMaterialized&) const = default;
};

// "thingTypeVersionConfigured" (kind 61)
struct ThingTypeVersionConfigured {
  std::string id;
  std::string definition_id;
  std::uint32_t version = 0;
  std::string update_workflow_id;
  std::string configured_by;
  std::string timestamp;
  bool operator==(const ThingTypeVersionConfigured&) const = default;
};

// "thingTypeVersionPublished" (kind 62)
struct ThingTypeVersionPublished {
  std::string id;
  std::string thing_id;
  std::string definition_id;
  std::string version;
  std::string document_json;
  std::string published_by;
  std::string timestamp;
  bool operator==(const ThingTypeVersionPublished&) const = default;
};

// "thingFieldValueSet" (kind 63)
struct ThingFieldValueSet {
  std::string id;
  std::string thing_id;
  std::string field_id;
  std::string value_json;
  std::string thing_type_version;
  std::optional<std::uint64_t> expected_revision;
  std::string set_by;
  std::string timestamp;
  bool operator==(const ThingFieldValueSet&) const = default;
};

// "thingFieldValueCleared" (kind 64)
struct ThingFieldValueCleared {
  std::string id;
  std::string thing_id;
  std::string field_id;
  std::optional<std::uint64_t> expected_revision;
  std::string cleared_by;
  std::string timestamp;
  bool operator==(const ThingFieldValueCleared&) const = default;
};

// "thingRelationAdded" (kind 65)
struct ThingRelationAdded {
  std::string id;
  std::string thing_id;
  std::string relation_id;
  std::string target_thing_id;
  std::optional<std::uint64_t> expected_revision;
  std::string added_by;
  std::string timestamp;
  bool operator==(const ThingRelationAdded&) const = default;
};

// "thingRelationRemoved" (kind 66)
struct ThingRelationRemoved {
  std::string id;
  std::string thing_id;
  std::string relation_id;
  std::string target_thing_id;
  std::optional<std::uint64_t> expected_revision;
  std::string removed_by;
  std::string timestamp;
  bool operator==(const ThingRelationRemoved&) const = default;
};

// "documentSpecSet" (kind 67)
struct DocumentSpecSet {
  std::string id;
  std::string thing_id;
  std::string spec_json;
  std::string set_by;
  std::string timestamp;
  bool operator==(const DocumentSpecSet&) const = default;
};

// "installGroupingClaimed" (kind 68)
struct InstallGroupingClaimed {
  std::string id;
  std::string things_collection_id;
  std::string subject_install_id;
  std::string claimed_by_install_id;
  InstallGroupingClaim claim;
  InstallGroupingContext context;
  std::string timestamp;
  bool operator==(const InstallGroupingClaimed&) const = default;
};

// "installGroupingClaimCorrected" (kind 69)
struct InstallGroupingClaimCorrected {
  std::string id;
  std::string supersedes_event_id;
  std::string things_collection_id;
  std::string subject_install_id;
  std::string claimed_by_install_id;
  InstallGroupingClaim claim;
  InstallGroupingContext context;
  std::string timestamp;
  bool operator==(const InstallGroupingClaimCorrected&) const = default;
};

// "timeBudgetCreated" (kind 70)
struct TimeBudgetCreated {
  std::string id;
  std::string budget_id;
  std::string definition_json;
  std::string install_id;
  std::string timestamp;
  bool operator==(const TimeBudgetCreated&) const = default;
};

// "timeBudgetDefinitionSet" (kind 71)
struct TimeBudgetDefinitionSet {
  std::string id;
  std::string budget_id;
  std::string definition_json;
  std::string set_by;
  std::string timestamp;
  bool operator==(const TimeBudgetDefinitionSet&) const = default;
};

// "timeBudgetArchived" (kind 72)
struct TimeBudgetArchived {
  std::string id;
  std::string budget_id;
  std::string archived_by;
  std::string timestamp;
  bool operator==(const TimeBudgetArchived&) const = default;
};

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
  template <class Kind>
    requires kIsDomainEventKind<std::remove_cvref_t<Kind>>
  DomainEvent(Kind&& kind)
      : held_(std::in_place_index<kDomainEventKindIndex<std::remove_cvref_t<Kind>>>, std::forward<Kind>(kind)) {}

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
