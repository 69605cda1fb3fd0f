/*
 * Builds, at compile time, the tables that describe the kinds of DomainEvent, and answers lookups
 * by kind number or by JSON tag. A kind's row list is expanded twice, once through F into field
 * descriptors and once through S into JSON field specs, and K joins both tables with the kind's
 * tag, texts and field masks into one entry of kKinds. The kind number is the index of the struct
 * in DomainEventVariant, and kKinds, kFactories and kEmplacers are all indexed by it, so their
 * order must agree. Tag lookup goes through a separate name list that holds one alias, so a name
 * index has to pass through kind_of_name before it is a kind.
 */
#include "core/events/domain_catalog.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/string_scan.hpp"

namespace orvane {
namespace {

// Value readers of the nested records in the form the field tables take.
Result<InstallGroupingClaim> read_claim_value(json::BufferedValue&& v) { return read_grouping_claim(v); }
// Inside the wrapper v is a named reference and therefore an lvalue, so the inner reader is handed
// the value itself and not an rvalue.
Result<InstallGroupingContext> read_context_value(json::BufferedValue&& v) { return read_grouping_context(v); }

// The reader of each field type.
#define READER_Text json::read_text
// The type column of a row is pasted onto READER_ by S and onto FieldType:: by F, so a new field
// type needs both a line here and an enumerator of the same name.
#define READER_OptText json::read_opt_text
#define READER_Bool json::read_bool
#define READER_U32 json::read_u32
#define READER_U64 json::read_u64
#define READER_USize json::read_usize
#define READER_OptU32 json::read_opt_u32
#define READER_OptU64 json::read_opt_u64
// The grouping records go through the local wrappers above, because the tables need readers that
// take a BufferedValue by rvalue reference.
#define READER_Claim read_claim_value
#define READER_Context read_context_value

// The read column of a row serves twice: F uses the word as a ReadRule enumerator and S pastes it
// onto PRESENCE_. A new rule therefore needs a line here too, or the S expansion does not compile.
#define PRESENCE_Required json::Presence::Required
// The one word that differs between the two sides: ReadRule::Absent corresponds to
// Presence::Optional in the JSON reader.
#define PRESENCE_Absent json::Presence::Optional
#define PRESENCE_Default json::Presence::Default

// The event fields whose values the diagnostic text (the "domain event"
// trace, the sync event dump's summaries) never shows as they stand: one
// line here is all a new secret or bytes field needs
// (core/base/redaction.hpp).
struct HiddenEventField {
  // The struct name as the code spells it, because F passes the stringized struct:
  // PhotoBlobLinked, not the JSON tag photoBlobLinked.
  std::string_view type_name;
  // The member name from the row, which is also its JSON key. An alias of the field is not
  // compared.
  std::string_view key;
  // What exposure_of hands to the field's descriptor when both names match.
  redact::Exposure exposure;
};
// Both strings must match the row exactly, because a pair that matches nothing leaves its field
// Plain without a compile error.
constexpr HiddenEventField kHiddenEventFields[] = {
    {"PhotoBlobLinked", "thumb_base64", redact::Exposure::Bytes},
};

// Runs while the field tables are built, so the linear scan costs nothing at run time. For example
// ("PhotoBlobLinked", "thumb_base64") gives Bytes, and the same key under another struct gives
// Plain.
constexpr redact::Exposure exposure_of(std::string_view type_name, std::string_view key) {
  for (const HiddenEventField& h : kHiddenEventFields) {
    // The struct name is part of the match so that hiding a field in one kind does not hide a
    // field of the same name in another.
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
// Takes the same columns as F so that one row list serves both, but leaves write and dflt unused:
// those reach only the FieldDescriptor. The member pointer &St::k and the reader are template
// arguments, so each row gets its own instantiation of read_into and text_taker and needs no
// offset. The trailing comma lets the rows follow one another inside an array initializer.
#define S(St, k, alias, type, write, read, may_end, dflt) \
  json::FieldSpec{#k,     alias, PRESENCE_##read, may_end, &json::read_into<&St::k, READER_##type>, \
                  nullptr, json::text_taker<&St::k, READER_##type>()},

// In each pair below, entry i of both arrays comes from the same row, so one index serves for the
// descriptor and for the spec. The names must be k and kSpecs followed by the struct name, since K
// pastes them together. A descriptor's key text carries its own leading comma, as in
// ,"thumb_base64": and can directly follow the opening text that K builds.
constexpr FieldDescriptor kThingCreated[] = {ORVANE_EVENT_FIELDS_ThingCreated(F)};
constexpr json::FieldSpec kSpecsThingCreated[] = {ORVANE_EVENT_FIELDS_ThingCreated(S)};
constexpr FieldDescriptor kFieldValueSet[] = {ORVANE_EVENT_FIELDS_FieldValueSet(F)};
constexpr json::FieldSpec kSpecsFieldValueSet[] = {ORVANE_EVENT_FIELDS_FieldValueSet(S)};
constexpr FieldDescriptor kThingStatusSet[] = {ORVANE_EVENT_FIELDS_ThingStatusSet(F)};
constexpr json::FieldSpec kSpecsThingStatusSet[] = {ORVANE_EVENT_FIELDS_ThingStatusSet(S)};
constexpr FieldDescriptor kThingLabelSet[] = {ORVANE_EVENT_FIELDS_ThingLabelSet(F)};
constexpr json::FieldSpec kSpecsThingLabelSet[] = {ORVANE_EVENT_FIELDS_ThingLabelSet(S)};
constexpr FieldDescriptor kThingRankSet[] = {ORVANE_EVENT_FIELDS_ThingRankSet(F)};
constexpr json::FieldSpec kSpecsThingRankSet[] = {ORVANE_EVENT_FIELDS_ThingRankSet(S)};
constexpr FieldDescriptor kThingParentSet[] = {ORVANE_EVENT_FIELDS_ThingParentSet(F)};
constexpr json::FieldSpec kSpecsThingParentSet[] = {ORVANE_EVENT_FIELDS_ThingParentSet(S)};
constexpr FieldDescriptor kThingAssigneeAdded[] = {ORVANE_EVENT_FIELDS_ThingAssigneeAdded(F)};
constexpr json::FieldSpec kSpecsThingAssigneeAdded[] = {ORVANE_EVENT_FIELDS_ThingAssigneeAdded(S)};
constexpr FieldDescriptor kThingAssigneeRemoved[] = {ORVANE_EVENT_FIELDS_ThingAssigneeRemoved(F)};
constexpr json::FieldSpec kSpecsThingAssigneeRemoved[] = {ORVANE_EVENT_FIELDS_ThingAssigneeRemoved(S)};
constexpr FieldDescriptor kChatMessageSent[] = {ORVANE_EVENT_FIELDS_ChatMessageSent(F)};
constexpr json::FieldSpec kSpecsChatMessageSent[] = {ORVANE_EVENT_FIELDS_ChatMessageSent(S)};
constexpr FieldDescriptor kMessageDelivered[] = {ORVANE_EVENT_FIELDS_MessageDelivered(F)};
constexpr json::FieldSpec kSpecsMessageDelivered[] = {ORVANE_EVENT_FIELDS_MessageDelivered(S)};
constexpr FieldDescriptor kChatReadMarked[] = {ORVANE_EVENT_FIELDS_ChatReadMarked(F)};
constexpr json::FieldSpec kSpecsChatReadMarked[] = {ORVANE_EVENT_FIELDS_ChatReadMarked(S)};
constexpr FieldDescriptor kThingCreatedFromMessage[] = {ORVANE_EVENT_FIELDS_ThingCreatedFromMessage(F)};
constexpr json::FieldSpec kSpecsThingCreatedFromMessage[] = {ORVANE_EVENT_FIELDS_ThingCreatedFromMessage(S)};
constexpr FieldDescriptor kMessageAttachedToThing[] = {ORVANE_EVENT_FIELDS_MessageAttachedToThing(F)};
constexpr json::FieldSpec kSpecsMessageAttachedToThing[] = {ORVANE_EVENT_FIELDS_MessageAttachedToThing(S)};
constexpr FieldDescriptor kPersonCreated[] = {ORVANE_EVENT_FIELDS_PersonCreated(F)};
constexpr json::FieldSpec kSpecsPersonCreated[] = {ORVANE_EVENT_FIELDS_PersonCreated(S)};
constexpr FieldDescriptor kPersonAvatarSet[] = {ORVANE_EVENT_FIELDS_PersonAvatarSet(F)};
constexpr json::FieldSpec kSpecsPersonAvatarSet[] = {ORVANE_EVENT_FIELDS_PersonAvatarSet(S)};
constexpr FieldDescriptor kPersonRenamed[] = {ORVANE_EVENT_FIELDS_PersonRenamed(F)};
constexpr json::FieldSpec kSpecsPersonRenamed[] = {ORVANE_EVENT_FIELDS_PersonRenamed(S)};
constexpr FieldDescriptor kPersonArchived[] = {ORVANE_EVENT_FIELDS_PersonArchived(F)};
constexpr json::FieldSpec kSpecsPersonArchived[] = {ORVANE_EVENT_FIELDS_PersonArchived(S)};
constexpr FieldDescriptor kPersonRestored[] = {ORVANE_EVENT_FIELDS_PersonRestored(F)};
constexpr json::FieldSpec kSpecsPersonRestored[] = {ORVANE_EVENT_FIELDS_PersonRestored(S)};
constexpr FieldDescriptor kPersonaCreated[] = {ORVANE_EVENT_FIELDS_PersonaCreated(F)};
constexpr json::FieldSpec kSpecsPersonaCreated[] = {ORVANE_EVENT_FIELDS_PersonaCreated(S)};
constexpr FieldDescriptor kPersonaRenamed[] = {ORVANE_EVENT_FIELDS_PersonaRenamed(F)};
constexpr json::FieldSpec kSpecsPersonaRenamed[] = {ORVANE_EVENT_FIELDS_PersonaRenamed(S)};
constexpr FieldDescriptor kPersonaRemoved[] = {ORVANE_EVENT_FIELDS_PersonaRemoved(F)};
constexpr json::FieldSpec kSpecsPersonaRemoved[] = {ORVANE_EVENT_FIELDS_PersonaRemoved(S)};
constexpr FieldDescriptor kInstallIdAssigned[] = {ORVANE_EVENT_FIELDS_InstallIdAssigned(F)};
constexpr json::FieldSpec kSpecsInstallIdAssigned[] = {ORVANE_EVENT_FIELDS_InstallIdAssigned(S)};
constexpr FieldDescriptor kInstallUnassigned[] = {ORVANE_EVENT_FIELDS_InstallUnassigned(F)};
constexpr json::FieldSpec kSpecsInstallUnassigned[] = {ORVANE_EVENT_FIELDS_InstallUnassigned(S)};
constexpr FieldDescriptor kInstallDeviceLabelSet[] = {ORVANE_EVENT_FIELDS_InstallDeviceLabelSet(F)};
constexpr json::FieldSpec kSpecsInstallDeviceLabelSet[] = {ORVANE_EVENT_FIELDS_InstallDeviceLabelSet(S)};
constexpr FieldDescriptor kInstallAvatarSet[] = {ORVANE_EVENT_FIELDS_InstallAvatarSet(F)};
constexpr json::FieldSpec kSpecsInstallAvatarSet[] = {ORVANE_EVENT_FIELDS_InstallAvatarSet(S)};
constexpr FieldDescriptor kInstallSuggestedNameSet[] = {ORVANE_EVENT_FIELDS_InstallSuggestedNameSet(F)};
constexpr json::FieldSpec kSpecsInstallSuggestedNameSet[] = {ORVANE_EVENT_FIELDS_InstallSuggestedNameSet(S)};
constexpr FieldDescriptor kInstallLocaleSet[] = {ORVANE_EVENT_FIELDS_InstallLocaleSet(F)};
constexpr json::FieldSpec kSpecsInstallLocaleSet[] = {ORVANE_EVENT_FIELDS_InstallLocaleSet(S)};
constexpr FieldDescriptor kInstallIgnored[] = {ORVANE_EVENT_FIELDS_InstallIgnored(F)};
constexpr json::FieldSpec kSpecsInstallIgnored[] = {ORVANE_EVENT_FIELDS_InstallIgnored(S)};
constexpr FieldDescriptor kInstallUnignored[] = {ORVANE_EVENT_FIELDS_InstallUnignored(F)};
constexpr json::FieldSpec kSpecsInstallUnignored[] = {ORVANE_EVENT_FIELDS_InstallUnignored(S)};
constexpr FieldDescriptor kPersonsMerged[] = {ORVANE_EVENT_FIELDS_PersonsMerged(F)};
constexpr json::FieldSpec kSpecsPersonsMerged[] = {ORVANE_EVENT_FIELDS_PersonsMerged(S)};
constexpr FieldDescriptor kThingDeleted[] = {ORVANE_EVENT_FIELDS_ThingDeleted(F)};
constexpr json::FieldSpec kSpecsThingDeleted[] = {ORVANE_EVENT_FIELDS_ThingDeleted(S)};
constexpr FieldDescriptor kThingRestored[] = {ORVANE_EVENT_FIELDS_ThingRestored(F)};
constexpr json::FieldSpec kSpecsThingRestored[] = {ORVANE_EVENT_FIELDS_ThingRestored(S)};
constexpr FieldDescriptor kThingsCollectionAttentionSet[] = {ORVANE_EVENT_FIELDS_ThingsCollectionAttentionSet(F)};
constexpr json::FieldSpec kSpecsThingsCollectionAttentionSet[] = {ORVANE_EVENT_FIELDS_ThingsCollectionAttentionSet(S)};
constexpr FieldDescriptor kContactRequestPing[] = {ORVANE_EVENT_FIELDS_ContactRequestPing(F)};
constexpr json::FieldSpec kSpecsContactRequestPing[] = {ORVANE_EVENT_FIELDS_ContactRequestPing(S)};
constexpr FieldDescriptor kContactRequestAccepted[] = {ORVANE_EVENT_FIELDS_ContactRequestAccepted(F)};
constexpr json::FieldSpec kSpecsContactRequestAccepted[] = {ORVANE_EVENT_FIELDS_ContactRequestAccepted(S)};
constexpr FieldDescriptor kContactRequestRefused[] = {ORVANE_EVENT_FIELDS_ContactRequestRefused(F)};
constexpr json::FieldSpec kSpecsContactRequestRefused[] = {ORVANE_EVENT_FIELDS_ContactRequestRefused(S)};
constexpr FieldDescriptor kThingsCollectionDefinitionAvailabilitySet[] = {ORVANE_EVENT_FIELDS_ThingsCollectionDefinitionAvailabilitySet(F)};
constexpr json::FieldSpec kSpecsThingsCollectionDefinitionAvailabilitySet[] = {ORVANE_EVENT_FIELDS_ThingsCollectionDefinitionAvailabilitySet(S)};
constexpr FieldDescriptor kCollectionStockAdjusted[] = {ORVANE_EVENT_FIELDS_CollectionStockAdjusted(F)};
constexpr json::FieldSpec kSpecsCollectionStockAdjusted[] = {ORVANE_EVENT_FIELDS_CollectionStockAdjusted(S)};
constexpr FieldDescriptor kDoDateAdded[] = {ORVANE_EVENT_FIELDS_DoDateAdded(F)};
constexpr json::FieldSpec kSpecsDoDateAdded[] = {ORVANE_EVENT_FIELDS_DoDateAdded(S)};
constexpr FieldDescriptor kDoDateModified[] = {ORVANE_EVENT_FIELDS_DoDateModified(F)};
constexpr json::FieldSpec kSpecsDoDateModified[] = {ORVANE_EVENT_FIELDS_DoDateModified(S)};
constexpr FieldDescriptor kDoDateRemoved[] = {ORVANE_EVENT_FIELDS_DoDateRemoved(F)};
constexpr json::FieldSpec kSpecsDoDateRemoved[] = {ORVANE_EVENT_FIELDS_DoDateRemoved(S)};
constexpr FieldDescriptor kThingColorSet[] = {ORVANE_EVENT_FIELDS_ThingColorSet(F)};
constexpr json::FieldSpec kSpecsThingColorSet[] = {ORVANE_EVENT_FIELDS_ThingColorSet(S)};
constexpr FieldDescriptor kThingColorCleared[] = {ORVANE_EVENT_FIELDS_ThingColorCleared(F)};
constexpr json::FieldSpec kSpecsThingColorCleared[] = {ORVANE_EVENT_FIELDS_ThingColorCleared(S)};
constexpr FieldDescriptor kThingLocationSet[] = {ORVANE_EVENT_FIELDS_ThingLocationSet(F)};
constexpr json::FieldSpec kSpecsThingLocationSet[] = {ORVANE_EVENT_FIELDS_ThingLocationSet(S)};
constexpr FieldDescriptor kThingLocationCleared[] = {ORVANE_EVENT_FIELDS_ThingLocationCleared(F)};
constexpr json::FieldSpec kSpecsThingLocationCleared[] = {ORVANE_EVENT_FIELDS_ThingLocationCleared(S)};
constexpr FieldDescriptor kThingSpecialSet[] = {ORVANE_EVENT_FIELDS_ThingSpecialSet(F)};
constexpr json::FieldSpec kSpecsThingSpecialSet[] = {ORVANE_EVENT_FIELDS_ThingSpecialSet(S)};
constexpr FieldDescriptor kThingHelpMeSet[] = {ORVANE_EVENT_FIELDS_ThingHelpMeSet(F)};
constexpr json::FieldSpec kSpecsThingHelpMeSet[] = {ORVANE_EVENT_FIELDS_ThingHelpMeSet(S)};
// The one kind listed in kHiddenEventFields: here F gives the thumb_base64 row Exposure::Bytes,
// while the other rows of this table stay Plain.
constexpr FieldDescriptor kPhotoBlobLinked[] = {ORVANE_EVENT_FIELDS_PhotoBlobLinked(F)};
constexpr json::FieldSpec kSpecsPhotoBlobLinked[] = {ORVANE_EVENT_FIELDS_PhotoBlobLinked(S)};
constexpr FieldDescriptor kPhotoOcrTextSet[] = {ORVANE_EVENT_FIELDS_PhotoOcrTextSet(F)};
constexpr json::FieldSpec kSpecsPhotoOcrTextSet[] = {ORVANE_EVENT_FIELDS_PhotoOcrTextSet(S)};
constexpr FieldDescriptor kWorkflowStepMetaSet[] = {ORVANE_EVENT_FIELDS_WorkflowStepMetaSet(F)};
constexpr json::FieldSpec kSpecsWorkflowStepMetaSet[] = {ORVANE_EVENT_FIELDS_WorkflowStepMetaSet(S)};
constexpr FieldDescriptor kWorkflowDefinitionPublished[] = {ORVANE_EVENT_FIELDS_WorkflowDefinitionPublished(F)};
constexpr json::FieldSpec kSpecsWorkflowDefinitionPublished[] = {ORVANE_EVENT_FIELDS_WorkflowDefinitionPublished(S)};
constexpr FieldDescriptor kWorkflowDefinitionRetired[] = {ORVANE_EVENT_FIELDS_WorkflowDefinitionRetired(F)};
constexpr json::FieldSpec kSpecsWorkflowDefinitionRetired[] = {ORVANE_EVENT_FIELDS_WorkflowDefinitionRetired(S)};
constexpr FieldDescriptor kWorkflowRunStarted[] = {ORVANE_EVENT_FIELDS_WorkflowRunStarted(F)};
constexpr json::FieldSpec kSpecsWorkflowRunStarted[] = {ORVANE_EVENT_FIELDS_WorkflowRunStarted(S)};
constexpr FieldDescriptor kWorkflowStepEntered[] = {ORVANE_EVENT_FIELDS_WorkflowStepEntered(F)};
constexpr json::FieldSpec kSpecsWorkflowStepEntered[] = {ORVANE_EVENT_FIELDS_WorkflowStepEntered(S)};
constexpr FieldDescriptor kWorkflowStepCompleted[] = {ORVANE_EVENT_FIELDS_WorkflowStepCompleted(F)};
constexpr json::FieldSpec kSpecsWorkflowStepCompleted[] = {ORVANE_EVENT_FIELDS_WorkflowStepCompleted(S)};
constexpr FieldDescriptor kWorkflowAskAnswered[] = {ORVANE_EVENT_FIELDS_WorkflowAskAnswered(F)};
constexpr json::FieldSpec kSpecsWorkflowAskAnswered[] = {ORVANE_EVENT_FIELDS_WorkflowAskAnswered(S)};
constexpr FieldDescriptor kWorkflowAskLocationAnswered[] = {ORVANE_EVENT_FIELDS_WorkflowAskLocationAnswered(F)};
constexpr json::FieldSpec kSpecsWorkflowAskLocationAnswered[] = {ORVANE_EVENT_FIELDS_WorkflowAskLocationAnswered(S)};
constexpr FieldDescriptor kWorkflowAskLocationAnswerRemoved[] = {ORVANE_EVENT_FIELDS_WorkflowAskLocationAnswerRemoved(F)};
constexpr json::FieldSpec kSpecsWorkflowAskLocationAnswerRemoved[] = {ORVANE_EVENT_FIELDS_WorkflowAskLocationAnswerRemoved(S)};
constexpr FieldDescriptor kWorkflowDecided[] = {ORVANE_EVENT_FIELDS_WorkflowDecided(F)};
constexpr json::FieldSpec kSpecsWorkflowDecided[] = {ORVANE_EVENT_FIELDS_WorkflowDecided(S)};
constexpr FieldDescriptor kWorkflowRunCompleted[] = {ORVANE_EVENT_FIELDS_WorkflowRunCompleted(F)};
constexpr json::FieldSpec kSpecsWorkflowRunCompleted[] = {ORVANE_EVENT_FIELDS_WorkflowRunCompleted(S)};
constexpr FieldDescriptor kWorkflowRunMaterialized[] = {ORVANE_EVENT_FIELDS_WorkflowRunMaterialized(F)};
constexpr json::FieldSpec kSpecsWorkflowRunMaterialized[] = {ORVANE_EVENT_FIELDS_WorkflowRunMaterialized(S)};
constexpr FieldDescriptor kThingTypeVersionConfigured[] = {ORVANE_EVENT_FIELDS_ThingTypeVersionConfigured(F)};
constexpr json::FieldSpec kSpecsThingTypeVersionConfigured[] = {ORVANE_EVENT_FIELDS_ThingTypeVersionConfigured(S)};
constexpr FieldDescriptor kThingTypeVersionPublished[] = {ORVANE_EVENT_FIELDS_ThingTypeVersionPublished(F)};
constexpr json::FieldSpec kSpecsThingTypeVersionPublished[] = {ORVANE_EVENT_FIELDS_ThingTypeVersionPublished(S)};
constexpr FieldDescriptor kThingFieldValueSet[] = {ORVANE_EVENT_FIELDS_ThingFieldValueSet(F)};
constexpr json::FieldSpec kSpecsThingFieldValueSet[] = {ORVANE_EVENT_FIELDS_ThingFieldValueSet(S)};
constexpr FieldDescriptor kThingFieldValueCleared[] = {ORVANE_EVENT_FIELDS_ThingFieldValueCleared(F)};
constexpr json::FieldSpec kSpecsThingFieldValueCleared[] = {ORVANE_EVENT_FIELDS_ThingFieldValueCleared(S)};
constexpr FieldDescriptor kThingRelationAdded[] = {ORVANE_EVENT_FIELDS_ThingRelationAdded(F)};
constexpr json::FieldSpec kSpecsThingRelationAdded[] = {ORVANE_EVENT_FIELDS_ThingRelationAdded(S)};
constexpr FieldDescriptor kThingRelationRemoved[] = {ORVANE_EVENT_FIELDS_ThingRelationRemoved(F)};
constexpr json::FieldSpec kSpecsThingRelationRemoved[] = {ORVANE_EVENT_FIELDS_ThingRelationRemoved(S)};
constexpr FieldDescriptor kDocumentSpecSet[] = {ORVANE_EVENT_FIELDS_DocumentSpecSet(F)};
constexpr json::FieldSpec kSpecsDocumentSpecSet[] = {ORVANE_EVENT_FIELDS_DocumentSpecSet(S)};
constexpr FieldDescriptor kInstallGroupingClaimed[] = {ORVANE_EVENT_FIELDS_InstallGroupingClaimed(F)};
constexpr json::FieldSpec kSpecsInstallGroupingClaimed[] = {ORVANE_EVENT_FIELDS_InstallGroupingClaimed(S)};
constexpr FieldDescriptor kInstallGroupingClaimCorrected[] = {ORVANE_EVENT_FIELDS_InstallGroupingClaimCorrected(F)};
constexpr json::FieldSpec kSpecsInstallGroupingClaimCorrected[] = {ORVANE_EVENT_FIELDS_InstallGroupingClaimCorrected(S)};
constexpr FieldDescriptor kTimeBudgetCreated[] = {ORVANE_EVENT_FIELDS_TimeBudgetCreated(F)};
constexpr json::FieldSpec kSpecsTimeBudgetCreated[] = {ORVANE_EVENT_FIELDS_TimeBudgetCreated(S)};
constexpr FieldDescriptor kTimeBudgetDefinitionSet[] = {ORVANE_EVENT_FIELDS_TimeBudgetDefinitionSet(F)};
constexpr json::FieldSpec kSpecsTimeBudgetDefinitionSet[] = {ORVANE_EVENT_FIELDS_TimeBudgetDefinitionSet(S)};
constexpr FieldDescriptor kTimeBudgetArchived[] = {ORVANE_EVENT_FIELDS_TimeBudgetArchived(F)};
constexpr json::FieldSpec kSpecsTimeBudgetArchived[] = {ORVANE_EVENT_FIELDS_TimeBudgetArchived(S)};

// Each kind's struct sits at its place in DomainEvent (the structs are
// declared from the rows, so their members are the rows).
#define CHECK_KIND(index, St)                                                              \
  static_assert(std::is_same_v<std::variant_alternative_t<index, DomainEventVariant>, St>, \
                #St " is not kind " #index " of DomainEvent");
// A kind inserted in the middle of the variant moves the index of every later one, and the first
// mismatch stops the build with the struct and the number in the message. The rows of kKinds have
// to follow this same order, because a kind number taken from the variant is used there as an
// index.
CHECK_KIND(0, ThingCreated)
CHECK_KIND(1, FieldValueSet)
CHECK_KIND(2, ThingStatusSet)
CHECK_KIND(3, ThingLabelSet)
CHECK_KIND(4, ThingRankSet)
CHECK_KIND(5, ThingParentSet)
CHECK_KIND(6, ThingAssigneeAdded)
CHECK_KIND(7, ThingAssigneeRemoved)
CHECK_KIND(8, ChatMessageSent)
CHECK_KIND(9, MessageDelivered)
CHECK_KIND(10, ChatReadMarked)
CHECK_KIND(11, ThingCreatedFromMessage)
CHECK_KIND(12, MessageAttachedToThing)
CHECK_KIND(13, PersonCreated)
CHECK_KIND(14, PersonAvatarSet)
CHECK_KIND(15, PersonRenamed)
CHECK_KIND(16, PersonArchived)
CHECK_KIND(17, PersonRestored)
CHECK_KIND(18, PersonaCreated)
CHECK_KIND(19, PersonaRenamed)
CHECK_KIND(20, PersonaRemoved)
CHECK_KIND(21, InstallIdAssigned)
CHECK_KIND(22, InstallUnassigned)
CHECK_KIND(23, InstallDeviceLabelSet)
CHECK_KIND(24, InstallAvatarSet)
CHECK_KIND(25, InstallSuggestedNameSet)
CHECK_KIND(26, InstallLocaleSet)
CHECK_KIND(27, InstallIgnored)
CHECK_KIND(28, InstallUnignored)
CHECK_KIND(29, PersonsMerged)
CHECK_KIND(30, ThingDeleted)
CHECK_KIND(31, ThingRestored)
CHECK_KIND(32, ThingsCollectionAttentionSet)
CHECK_KIND(33, ContactRequestPing)
CHECK_KIND(34, ContactRequestAccepted)
CHECK_KIND(35, ContactRequestRefused)
CHECK_KIND(36, ThingsCollectionDefinitionAvailabilitySet)
CHECK_KIND(37, CollectionStockAdjusted)
CHECK_KIND(38, DoDateAdded)
CHECK_KIND(39, DoDateModified)
CHECK_KIND(40, DoDateRemoved)
CHECK_KIND(41, ThingColorSet)
CHECK_KIND(42, ThingColorCleared)
CHECK_KIND(43, ThingLocationSet)
CHECK_KIND(44, ThingLocationCleared)
CHECK_KIND(45, ThingSpecialSet)
CHECK_KIND(46, ThingHelpMeSet)
CHECK_KIND(47, PhotoBlobLinked)
CHECK_KIND(48, PhotoOcrTextSet)
CHECK_KIND(49, WorkflowStepMetaSet)
CHECK_KIND(50, WorkflowDefinitionPublished)
CHECK_KIND(51, WorkflowDefinitionRetired)
CHECK_KIND(52, WorkflowRunStarted)
CHECK_KIND(53, WorkflowStepEntered)
CHECK_KIND(54, WorkflowStepCompleted)
CHECK_KIND(55, WorkflowAskAnswered)
CHECK_KIND(56, WorkflowAskLocationAnswered)
CHECK_KIND(57, WorkflowAskLocationAnswerRemoved)
CHECK_KIND(58, WorkflowDecided)
CHECK_KIND(59, WorkflowRunCompleted)
CHECK_KIND(60, WorkflowRunMaterialized)
CHECK_KIND(61, ThingTypeVersionConfigured)
CHECK_KIND(62, ThingTypeVersionPublished)
CHECK_KIND(63, ThingFieldValueSet)
CHECK_KIND(64, ThingFieldValueCleared)
CHECK_KIND(65, ThingRelationAdded)
CHECK_KIND(66, ThingRelationRemoved)
CHECK_KIND(67, DocumentSpecSet)
CHECK_KIND(68, InstallGroupingClaimed)
CHECK_KIND(69, InstallGroupingClaimCorrected)
CHECK_KIND(70, TimeBudgetCreated)
CHECK_KIND(71, TimeBudgetDefinitionSet)
CHECK_KIND(72, TimeBudgetArchived)
static_assert(std::variant_size_v<DomainEventVariant> == 73, "every kind of DomainEvent has its rows");
#undef CHECK_KIND

#pragma GCC diagnostic pop

// Turns a field table into a bit mask in which bit i stands for fields[i]. If pick accepts entries
// 0 and 2 of a three-field table, the result is 1 | 4 = 5. Reordering the rows of a kind therefore
// changes its masks, which are rebuilt from the table at compile time.
template <std::size_t N>
constexpr std::uint64_t fields_where(const FieldDescriptor (&fields)[N], bool (*pick)(const FieldDescriptor&)) {
  // Bit 63 is the last one there is; a 65th field would need a shift by 64, which is undefined for
  // a 64-bit value.
  static_assert(N <= 64, "field sets are 64-bit masks");
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < N; ++i) {
    // The one has to be 64 bits wide before the shift, as a plain int could not reach the bits of
    // fields from index 32 on.
    if (pick(fields[i])) mask |= std::uint64_t{1} << i;
  }
  return mask;
}
// Selects the same rows that S marks with Presence::Required, since both come from the read
// column.
constexpr bool is_required(const FieldDescriptor& f) { return f.read == ReadRule::Required; }
// Accepts a text field with the Default rule only if its row gives a non-empty default text.
// Default rows of another type, or with an empty default, stay out of the mask.
constexpr bool is_preset_text(const FieldDescriptor& f) {
  return f.read == ReadRule::Default && f.type == FieldType::Text && !f.default_text.empty();
}

// The tag must be a string literal, because it is joined with the literals around it:
// "thingCreated" gives the opening {"type":"thingCreated" with the object still open. The argument
// m is used only as text, so ThingCreated with 8 reads "struct variant DomainEvent::ThingCreated
// with 8 elements"; it has to be updated by hand when the text should change. Both masks are
// computed from the descriptor table of the same struct, so that table must be defined before this
// point.
#define K(tag, St, m, id, ts, thing)                                                                \
  KindDescriptor {                                                                                  \
    tag, #St, k##St, kSpecs##St, "{\"type\":\"" tag "\"", "struct variant DomainEvent::" #St,        \
        "struct variant DomainEvent::" #St " with " #m " elements", id, ts, thing,                  \
        fields_where(k##St, is_required), fields_where(k##St, is_preset_text)                       \
  }

// The position of a row is its kind number, in the order of the CHECK_KIND list. The last three
// numbers go into the descriptor as written, with -1 in the final column for kinds such as
// PersonCreated. Add a new kind at the end where possible: a row inserted before
// thingsCollectionAttentionSet also moves the position that the alias handling relies on.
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

// The name list below and the factory and emplacer arrays are sized or walked by
// kDomainEventKindCount, so a row too few here would make the name loop read past the end of
// kKinds.
static_assert(std::size(kKinds) == kDomainEventKindCount);

// The tags of the 73 kinds in kind order plus one alias, hence 74. When a kind is added the size
// has to grow with it: otherwise the loop writes past the end of the array, which constant
// evaluation rejects.
constexpr std::array<std::string_view, 74> kTagNames = [] {
  std::array<std::string_view, 74> names{};
  std::size_t n = 0;
  for (std::size_t k = 0; k < kDomainEventKindCount; ++k) {
    // Puts the alias just before the tag of kind 32, so name 32 is roomAttentionSet, name 33 is
    // thingsCollectionAttentionSet, and both lead to the same kind. The 32 here and the one in
    // kind_of_name must change together if that kind ever moves.
    if (k == 32) names[n++] = "roomAttentionSet";
    // Up to kind 31 the name index equals the kind; from kind 32 on a kind's own tag stands one
    // place later, so kind 72 has name 73.
    names[n++] = kKinds[k].tag;
  }
  return names;
}();

// The tag list hashed by length and three bytes into an open-addressing
// table: a lookup compares one name in the common case.
constexpr std::size_t kTagSlots = 256;
// Marks a free slot. The name indexes run from 0 to 73, so none of them can be mistaken for it.
constexpr std::uint8_t kNoTag = 0xFF;

// Mixes the length with the first, middle and last byte; the tag must not be empty. For
// "thingCreated" that is 12 * 37 + 't' 116 * 7 + 'd' 100 * 131 + 'r' 114 * 17 = 16294, and modulo
// 256 the slot is 166. The table and the lookups share this function, so a changed factor takes
// effect in both at once.
constexpr std::size_t tag_slot(std::string_view tag) {
  // Going through unsigned char keeps the value between 0 and 255 whether or not plain char is
  // signed, so bytes outside ASCII do not turn into huge numbers.
  const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(tag[i])); };
  // With a length of zero, size() - 1 would wrap round and byte(0) would read past the end. A
  // one-byte tag is fine: all three positions are then 0.
  return (tag.size() * 37 + byte(0) * 7 + byte(tag.size() - 1) * 131 + byte(tag.size() / 2) * 17) % kTagSlots;
}

// Maps a slot to an index into kTagNames, not to a kind. With 74 names in 256 slots there are 182
// free ones, which is what ends both the search for a place here and the search in kind_of_tag.
constexpr auto kTagTable = [] {
  std::array<std::uint8_t, kTagSlots> table{};
  // The array starts out as zeros, and zero is the index of a real name, so the slots have to be
  // marked free before the first insertion.
  for (auto& t : table) t = kNoTag;
  for (std::size_t n = 0; n < kTagNames.size(); ++n) {
    // On a collision the name moves on to the next free slot, going from 255 back to 0. For
    // example personaRenamed and personaRemoved share length 14, first byte, middle byte 'R' and
    // last byte, so both hash to 180; personaRenamed is entered first and personaRemoved has to go
    // further along.
    std::size_t s = tag_slot(kTagNames[n]);
    while (table[s] != kNoTag) s = (s + 1) % kTagSlots;
    // The cast loses nothing as long as the name indexes stay below 255, the value that stands for
    // a free slot.
    table[s] = static_cast<std::uint8_t>(n);
  }
  return table;
}();

// Kind of the n-th name of the tag list: the alias stands at 32.
constexpr std::size_t kind_of_name(std::size_t n) { return n <= 32 ? n : n - 1; }

// Makes one function per alternative of the variant, so that a kind known only at run time can
// pick its struct by an array index.
template <std::size_t... I>
constexpr auto make_factories(std::index_sequence<I...>) {
  // The unary plus turns each captureless lambda into a plain function pointer; without it the
  // elements would be lambdas of different types. The braces after the alternative
  // value-initialize the struct.
  return std::array<DomainEvent (*)(), sizeof...(I)>{
      +[]() { return DomainEvent(std::variant_alternative_t<I, DomainEventVariant>{}); }...};
}
// Entry k creates alternative k, which makes the order of the variant the order of this table.
constexpr auto kFactories = make_factories(std::make_index_sequence<kDomainEventKindCount>{});

// Same scheme as make_factories, but the functions change an event the caller already has instead
// of returning a new one.
template <std::size_t... I>
constexpr auto make_emplacers(std::index_sequence<I...>) {
  return std::array<void (*)(DomainEvent&), sizeof...(I)>{+[](DomainEvent& ev) { ev.emplace_kind<I>(); }...};
}
// The index is a template argument of emplace_kind, so this table is the step from a run-time kind
// number to the right instantiation.
constexpr auto kEmplacers = make_emplacers(std::make_index_sequence<kDomainEventKindCount>{});

}  // namespace

// The index is not checked: kind must be below kDomainEventKindCount, as the results of
// kind_of_tag are. The reference is to a constant with static storage and stays valid for the
// whole run.
const KindDescriptor& kind_descriptor(std::size_t kind) { return kKinds[kind]; }
// The position in the span is the kind number.
std::span<const KindDescriptor> domain_event_kinds() { return kKinds; }
// Has one entry more than domain_event_kinds because of the alias, so from index 33 on a position
// here is one higher than the kind it belongs to.
std::span<const std::string_view> domain_event_tag_names() { return kTagNames; }

namespace {

// Whether `name` equals `tag`, compared inline: a library call costs more
// than the compare.
bool same_name(std::string_view name, std::string_view tag) {
  const std::size_t n = name.size();
  // Equal lengths have to be settled first, since the byte compare below gets a single length for
  // both sides.
  if (n != tag.size()) return false;
  // Names under four bytes go through the ordinary string_view compare, so same_bytes is called
  // only with a length of at least four.
  return n < 4 ? name == tag : json::same_bytes(name.data(), tag.data(), n);
}

}  // namespace

// Hashes the tag and probes from its slot until the name or a free slot turns up; an unknown tag
// gives nullopt. The compare is exact, including case. Both names of the aliased kind work:
// roomAttentionSet is name 32 and gives kind 32, thingsCollectionAttentionSet is name 33 and also
// gives 32, and contactRequestPing is name 34 and gives 33.
std::optional<std::size_t> kind_of_tag(std::string_view tag) {
  // Has to come before the hash, which reads the first and the last byte.
  if (tag.empty()) return std::nullopt;
  // The loop needs no bound of its own because the table always has free slots. Its step must stay
  // the same as the one used to fill kTagTable, or names that were moved on by a collision would
  // not be found.
  for (std::size_t s = tag_slot(tag);; s = (s + 1) % kTagSlots) {
    const std::uint8_t n = kTagTable[s];
    // A free slot proves the tag is not in the table: insertion takes the first free slot on this
    // same path, and nothing is ever removed.
    if (n == kNoTag) return std::nullopt;
    // A matching slot is not yet a match, as other strings can hash to it, so the name itself
    // decides. The hit is a name index and is converted to a kind before it is returned.
    if (same_name(kTagNames[n], tag)) return kind_of_name(n);
  }
}

// Gives the address of the struct the event currently holds, with its type erased. The offsets in
// the field descriptors are measured from the start of that struct, so an offset may be added only
// if the descriptor belongs to the kind the event holds now.
const void* event_struct(const DomainEvent& event) {
  return event.visit([](const auto& s) -> const void* { return &s; });
}
// The writable counterpart, for filling fields in place. The pointer refers into the event itself,
// so fetch it again after the event has been given another kind.
void* event_struct(DomainEvent& event) {
  return event.visit([](auto& s) -> void* { return &s; });
}

// The kind is used as an index without a check and must be below kDomainEventKindCount. The event
// returned holds a value-initialized struct; default texts named in the field rows are not applied
// by this function.
DomainEvent make_event_of_kind(std::size_t kind) { return kFactories[kind](); }
// Works on the caller's event and needs a kind in range just as above. Pointers obtained from
// event_struct before this call must not be used afterwards.
void emplace_event_of_kind(DomainEvent& event, std::size_t kind) { kEmplacers[kind](event); }

}  // namespace orvane
