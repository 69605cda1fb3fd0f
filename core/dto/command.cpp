/*
 * Reads commands from JSON records and IPC arguments, renders them for traces, and lists or fills
 * their hidden fields. The work is driven by Fields<T> specializations, whose rows tie a struct
 * member to its name, reader and presence rule, and in some rows to an exposure or a renderer. One
 * shared table over CommandVariant is built at its first use, and the functions at the end pass it
 * a JSON value, a variant or a kind number. The constructors that wrap a single kind are templates
 * defined here, so the list of kinds must instantiate them for other source files to link.
 */
#include "core/dto/command.hpp"

#include <fmt/format.h>

#include "core/base/listed_kinds.hpp"
#include "core/base/trace.hpp"
#include "core/dto/kind_table.hpp"

namespace orvane {

namespace dto {
namespace {

using json::Presence;
using namespace cmd;

// Gives read_grouping_claim the shape a table row takes: one rvalue parameter and a Result. Inside
// the body v is an lvalue, so the called reader is not given leave to move from it.
Result<InstallGroupingClaim> read_claim(json::BufferedValue&& v) { return read_grouping_claim(v); }
Result<InstallGroupingContext> read_context(json::BufferedValue&& v) { return read_grouping_context(v); }
// A row's reader has a single parameter, so this wrapper fixes the second argument to
// CommandPayload. CreateTimeBudget and UpdateTimeBudget share it, which gives both the same rules
// for a definition.
Result<TimeBudgetDefinition> read_definition(json::BufferedValue&& v) {
  return read_time_budget_definition(std::move(v), DefinitionSource::CommandPayload);
}
// Accepts both forms of a state: "muted" and {"muted": null} each give Muted.
Result<ThingsCollectionAttentionState> read_state(json::BufferedValue&& v) { return read_attention_state(v); }
// Passes the value on as an rvalue; the std::move is needed because v has a name here. The rows
// that use this reader are DL rows, so it matters only when the record holds the list, and a
// record without it keeps the member's initial value.
Result<std::vector<GovernedFieldPatchDto>> read_patches(json::BufferedValue&& v) {
  return read_field_patches(std::move(v));
}

// The member pointer is a template argument, so each instantiation is an ordinary function of
// (std::string&, const void*) that a row can hold as a pointer. The record must really be an R,
// the struct that declares Member: the cast from void* is unchecked. The grouping context is
// rendered with this template as well as the claim.
template <auto Member>
void render_claim(std::string& out, const void* record) {
  using R = decltype(json::detail::class_of(Member));
  append_diagnostic_text(out, static_cast<const R*>(record)->*Member);
}
// Works as render_claim does, but for a time budget definition. The two budget commands need an
// instantiation each, because the member pointer carries the struct type and so decides the cast.
template <auto Member>
void render_definition(std::string& out, const void* record) {
  using R = decltype(json::detail::class_of(Member));
  append_debug(out, static_cast<const R*>(record)->*Member);
}
// Writes the debug name and not the JSON one: a state read from "muted" is rendered as Muted.
template <auto Member>
void render_state(std::string& out, const void* record) {
  using R = decltype(json::detail::class_of(Member));
  out.append(attention_state_debug_name(static_cast<const R*>(record)->*Member));
}

// A constant so that it can serve as a template argument of kfield. Member names and reader names
// do not clash in the rows: in R(SendChat, text, text) the first text becomes &SendChat::text and
// the second is this reader.
constexpr auto text = json::read_text;
// In the tables this reader goes with optional rows, and text with required and defaulted ones.
// That is why thing_type of AddThing, a DL row, takes text although a record may omit it.
constexpr auto opt_text = json::read_opt_text;
constexpr auto boolean = json::read_bool;

}  // namespace

// Field tables, in declaration order. R: required; O: optional (the array
// form still needs the element); OL: optional, may be left off; DL: defaulted,
// may be left off (the default is the member's initial value).
//
// A field whose value is a secret (a token, a code, a capability id, a key)
// takes RS, OS or OLS, and one that carries bulk bytes (base64) RB or OLB:
// the row is all it takes to keep the value out of the trace and of every
// other rendering (core/base/redaction.hpp).
#define RS(T, m, rd) hidden_kfield<&T::m, rd, redact::Exposure::Secret>(#m, Presence::Required, false)
#define OS(T, m, rd) hidden_kfield<&T::m, rd, redact::Exposure::Secret>(#m, Presence::Optional, false)
#define OLS(T, m, rd) hidden_kfield<&T::m, rd, redact::Exposure::Secret>(#m, Presence::Optional, true)
#define RB(T, m, rd) hidden_kfield<&T::m, rd, redact::Exposure::Bytes>(#m, Presence::Required, false)
// Used for source_bytes_base64 of AddPhotoThing. The exposure is separate from the presence rule:
// the field is read as an OL field would be, and just its rendering differs.
#define OLB(T, m, rd) hidden_kfield<&T::m, rd, redact::Exposure::Bytes>(#m, Presence::Optional, true)
// The member's own name is turned into the row's name, so renaming a struct member renames the
// field too. R(RenameThing, label, text) becomes kfield<&RenameThing::label, text>("label",
// Presence::Required, false).
#define R(T, m, rd) kfield<&T::m, rd>(#m, Presence::Required, false)
// The last argument is the whole difference from OL. The array form of AssignInstallId must still
// hold an element for persona_id, while that of ProposeEconomicDeal may end before label.
#define O(T, m, rd) kfield<&T::m, rd>(#m, Presence::Optional, false)
#define OL(T, m, rd) kfield<&T::m, rd>(#m, Presence::Optional, true)
// The default is not written in the row, so changing a member's initial value in its struct
// changes what a record without that key means.
#define DL(T, m, rd) kfield<&T::m, rd>(#m, Presence::Default, true)
// For members that need a renderer of their own. The render argument must name the same member as
// m: it takes a plain const void*, so the compiler cannot notice a renderer made for another
// member or struct.
#define RX(T, m, rd, render) kfield<&T::m, rd>(#m, Presence::Required, false, render)
// Rows must follow the order of the struct's members, since the array form has no keys and matches
// elements to rows by position. The specializations stand before table() because C++ requires a
// specialization to be declared before the first use that would instantiate the template.
#define FIELDS(T, ...)                                   \
  template <>                                            \
  struct Fields<T> {                                     \
    static constexpr KField list[] = {__VA_ARGS__};      \
  };

// A record with just parent_id and label is complete: thing_type and place_at_bottom then keep
// their initial values. Leaving out label is an error.
FIELDS(AddThing, R(AddThing, parent_id, text), R(AddThing, label, text), DL(AddThing, thing_type, text),
       DL(AddThing, place_at_bottom, boolean))
FIELDS(CreateGovernedThing, R(CreateGovernedThing, parent_id, text), R(CreateGovernedThing, definition_id, text),
       OL(CreateGovernedThing, label, opt_text), DL(CreateGovernedThing, place_at_bottom, boolean))
FIELDS(AdoptLegacyTextThing, R(AdoptLegacyTextThing, thing_id, text))
FIELDS(SetThingFieldValue, R(SetThingFieldValue, thing_id, text), R(SetThingFieldValue, field_id, text),
       R(SetThingFieldValue, value_json, text), DL(SetThingFieldValue, staged_fields, read_patches))
FIELDS(ClearThingFieldValue, R(ClearThingFieldValue, thing_id, text), R(ClearThingFieldValue, field_id, text),
       DL(ClearThingFieldValue, staged_fields, read_patches))
FIELDS(AddThingRelation, R(AddThingRelation, thing_id, text), R(AddThingRelation, relation_id, text),
       R(AddThingRelation, target_thing_id, text))
FIELDS(RemoveThingRelation, R(RemoveThingRelation, thing_id, text), R(RemoveThingRelation, relation_id, text),
       R(RemoveThingRelation, target_thing_id, text))
FIELDS(ApplySubjectChange, R(ApplySubjectChange, thing_id, text), R(ApplySubjectChange, decision_id, text),
       DL(ApplySubjectChange, field_patches, read_patches),
       DL(ApplySubjectChange, selected_advance_to, json::read_text_list),
       OL(ApplySubjectChange, trigger_parent_id, opt_text))
FIELDS(ProposeEconomicDeal, R(ProposeEconomicDeal, listing_context_thing_id, text),
       OL(ProposeEconomicDeal, label, opt_text))
FIELDS(SetFlowGuideRoleBindings, R(SetFlowGuideRoleBindings, thing_id, text),
       R(SetFlowGuideRoleBindings, bindings_json, text))
FIELDS(ClaimFormBox, R(ClaimFormBox, thing_id, text), R(ClaimFormBox, form_box_id, text))
FIELDS(CreateDocument, R(CreateDocument, parent_id, text), R(CreateDocument, label, text),
       R(CreateDocument, kind, text), OL(CreateDocument, initial_spec_json, opt_text),
       OL(CreateDocument, utc_offset_minutes, json::read_opt_i32), DL(CreateDocument, place_at_bottom, boolean))
FIELDS(SetDocumentSpec, R(SetDocumentSpec, document_id, text), R(SetDocumentSpec, spec_json, text))
FIELDS(CreateDocumentSnapshot, R(CreateDocumentSnapshot, source_document_id, text),
       R(CreateDocumentSnapshot, parent_id, text), R(CreateDocumentSnapshot, label, text),
       DL(CreateDocumentSnapshot, place_at_bottom, boolean))
FIELDS(AddPhotoThing, R(AddPhotoThing, parent_id, text), OL(AddPhotoThing, source_path, opt_text),
       OLB(AddPhotoThing, source_bytes_base64, opt_text),
       OL(AddPhotoThing, source_filename, opt_text), OL(AddPhotoThing, label, opt_text),
       DL(AddPhotoThing, place_at_bottom, boolean))
FIELDS(UploadPhotoBlob, R(UploadPhotoBlob, content_hash, text), R(UploadPhotoBlob, things_collection_id, text))
FIELDS(HydrateCollectionPhotoBlobs, R(HydrateCollectionPhotoBlobs, things_collection_thing_id, text))
FIELDS(SyncPhotoBlob, R(SyncPhotoBlob, content_hash, text), R(SyncPhotoBlob, things_collection_id, text),
       OL(SyncPhotoBlob, thing_id, opt_text))
FIELDS(SavePhotoBlobToPath, R(SavePhotoBlobToPath, content_hash, text),
       R(SavePhotoBlobToPath, things_collection_id, text), R(SavePhotoBlobToPath, dest_path, text))
FIELDS(SavePhotoBlobToDownloads, R(SavePhotoBlobToDownloads, content_hash, text),
       R(SavePhotoBlobToDownloads, things_collection_id, text), OL(SavePhotoBlobToDownloads, album, opt_text))
FIELDS(SetThingStatus, R(SetThingStatus, thing_id, text), R(SetThingStatus, status, text))
FIELDS(SetThingDoDate, R(SetThingDoDate, thing_id, text), OL(SetThingDoDate, do_date, opt_text))
FIELDS(SetThingColor, R(SetThingColor, thing_id, text), OL(SetThingColor, color, opt_text))
FIELDS(SetThingLocation, R(SetThingLocation, thing_id, text), R(SetThingLocation, precision, text),
       OL(SetThingLocation, lat, json::read_opt_f64), OL(SetThingLocation, lng, json::read_opt_f64),
       OL(SetThingLocation, place_label, opt_text))
FIELDS(ClearThingLocation, R(ClearThingLocation, thing_id, text))
FIELDS(SetThingSpecial, R(SetThingSpecial, thing_id, text), R(SetThingSpecial, special, boolean))
FIELDS(SetThingOrder, R(SetThingOrder, parent_id, text), R(SetThingOrder, thing_ids, json::read_text_list),
       OL(SetThingOrder, moved_thing_id, opt_text))
FIELDS(AddThingAssignee, R(AddThingAssignee, thing_id, text), R(AddThingAssignee, assignee_install_id, text))
FIELDS(RemoveThingAssignee, R(RemoveThingAssignee, thing_id, text),
       R(RemoveThingAssignee, assignee_install_id, text))
FIELDS(DeleteThing, R(DeleteThing, thing_id, text))
FIELDS(RestoreThing, R(RestoreThing, thing_id, text))
FIELDS(JoinThingsCollection, R(JoinThingsCollection, relay_url, text),
       R(JoinThingsCollection, things_collection_thing_id, text), OL(JoinThingsCollection, label, opt_text))
FIELDS(SubscribeThingsCollection, R(SubscribeThingsCollection, things_collection_thing_id, text),
       OL(SubscribeThingsCollection, label, opt_text))
FIELDS(UnsubscribeThingsCollection, R(UnsubscribeThingsCollection, things_collection_thing_id, text))
FIELDS(RemoveThingsCollectionFromDevice, R(RemoveThingsCollectionFromDevice, things_collection_thing_id, text))
FIELDS(RetrySyncOutbox, OL(RetrySyncOutbox, things_collection_id, opt_text))
FIELDS(ResyncThingsCollectionFromZero, R(ResyncThingsCollectionFromZero, things_collection_thing_id, text))
FIELDS(RebuildProjection, OL(RebuildProjection, name, opt_text))
FIELDS(SendChat, R(SendChat, text, text), OL(SendChat, thing_id, opt_text))
FIELDS(CreateThingFromMessage, R(CreateThingFromMessage, source_message_id, text),
       R(CreateThingFromMessage, parent_id, text), R(CreateThingFromMessage, label, text))
FIELDS(AttachMessageToThing, R(AttachMessageToThing, message_id, text), R(AttachMessageToThing, thing_id, text))
FIELDS(RenamePerson, R(RenamePerson, person_id, text), R(RenamePerson, name, text))
FIELDS(SetPersonAvatar, R(SetPersonAvatar, person_id, text), R(SetPersonAvatar, avatar_seed, text),
       OL(SetPersonAvatar, avatar_options_json, opt_text))
FIELDS(CreatePersona, R(CreatePersona, person_id, text), R(CreatePersona, name, text))
FIELDS(RenamePersona, R(RenamePersona, persona_id, text), R(RenamePersona, name, text))
FIELDS(RemovePersona, R(RemovePersona, persona_id, text))
FIELDS(AssignInstallId, R(AssignInstallId, install_id, text), R(AssignInstallId, person_id, text),
       O(AssignInstallId, persona_id, opt_text))
FIELDS(SplitInstallToNewPerson, R(SplitInstallToNewPerson, install_id, text),
       R(SplitInstallToNewPerson, name, text))
FIELDS(MergePersons, R(MergePersons, source_person_id, text), R(MergePersons, target_person_id, text))
FIELDS(SetInstallDeviceLabel, R(SetInstallDeviceLabel, install_id, text), R(SetInstallDeviceLabel, label, text))
FIELDS(SetInstallAvatar, R(SetInstallAvatar, install_id, text), R(SetInstallAvatar, avatar_seed, text),
       OL(SetInstallAvatar, avatar_options_json, opt_text))
FIELDS(SetInstallLocale, R(SetInstallLocale, locale, text))
FIELDS(ArchivePerson, R(ArchivePerson, person_id, text))
FIELDS(RestorePerson, R(RestorePerson, person_id, text))
FIELDS(IgnoreInstall, R(IgnoreInstall, install_id, text))
FIELDS(RestoreInstall, R(RestoreInstall, install_id, text))
FIELDS(UnassignInstall, R(UnassignInstall, install_id, text), R(UnassignInstall, person_id, text),
       O(UnassignInstall, persona_id, opt_text))
FIELDS(SetThingsCollectionAttention, R(SetThingsCollectionAttention, things_collection_thing_id, text),
       RX(SetThingsCollectionAttention, state, read_state, &render_state<&SetThingsCollectionAttention::state>))
FIELDS(SetThingsCollectionDefinitionAvailability,
       R(SetThingsCollectionDefinitionAvailability, things_collection_thing_id, text),
       R(SetThingsCollectionDefinitionAvailability, definition_id, text),
       R(SetThingsCollectionDefinitionAvailability, enabled, boolean))
FIELDS(DismissDefinitionUpgrade, R(DismissDefinitionUpgrade, things_collection_thing_id, text),
       R(DismissDefinitionUpgrade, from_definition_id, text), R(DismissDefinitionUpgrade, to_definition_id, text))
FIELDS(AdoptCommunityCommodityPack, R(AdoptCommunityCommodityPack, things_collection_thing_id, text))
FIELDS(AdoptDefinitionPack, R(AdoptDefinitionPack, things_collection_thing_id, text),
       R(AdoptDefinitionPack, pack_id, text))
FIELDS(EnsureInventoriableDefinitionOnCollection,
       R(EnsureInventoriableDefinitionOnCollection, things_collection_thing_id, text),
       R(EnsureInventoriableDefinitionOnCollection, definition_id, text))
FIELDS(MintProcessSuccessor, R(MintProcessSuccessor, prior_thing_id, text), OL(MintProcessSuccessor, label, opt_text))
FIELDS(EnsureCollectionInventoryGrouping, R(EnsureCollectionInventoryGrouping, things_collection_thing_id, text))
FIELDS(CreateThingsCollection, OL(CreateThingsCollection, label, opt_text))
FIELDS(RenameThing, R(RenameThing, thing_id, text), R(RenameThing, label, text))
FIELDS(CreateThingsCollectionPairInvite, R(CreateThingsCollectionPairInvite, things_collection_thing_id, text),
       OL(CreateThingsCollectionPairInvite, relay_url, opt_text),
       OL(CreateThingsCollectionPairInvite, host_name_hint, opt_text))
FIELDS(RedeemPairToken, RS(RedeemPairToken, token, text))
FIELDS(RedeemPairCode, RS(RedeemPairCode, code, text))
FIELDS(CancelThingsCollectionPairInvite, R(CancelThingsCollectionPairInvite, pending_id, text))
FIELDS(SubmitInstallGroupingClaim, R(SubmitInstallGroupingClaim, things_collection_id, text),
       R(SubmitInstallGroupingClaim, subject_install_id, text),
       RX(SubmitInstallGroupingClaim, claim, read_claim, &render_claim<&SubmitInstallGroupingClaim::claim>),
       RX(SubmitInstallGroupingClaim, context, read_context, &render_claim<&SubmitInstallGroupingClaim::context>))
FIELDS(SubmitInstallGroupingClaimCorrected, R(SubmitInstallGroupingClaimCorrected, supersedes_event_id, text),
       R(SubmitInstallGroupingClaimCorrected, things_collection_id, text),
       R(SubmitInstallGroupingClaimCorrected, subject_install_id, text),
       RX(SubmitInstallGroupingClaimCorrected, claim, read_claim,
          &render_claim<&SubmitInstallGroupingClaimCorrected::claim>),
       RX(SubmitInstallGroupingClaimCorrected, context, read_context,
          &render_claim<&SubmitInstallGroupingClaimCorrected::context>))
FIELDS(MarkChatReadUpTo, R(MarkChatReadUpTo, thing_id, text), R(MarkChatReadUpTo, message_id, text))
FIELDS(CreateTimeBudget,
       RX(CreateTimeBudget, definition, read_definition, &render_definition<&CreateTimeBudget::definition>))
FIELDS(UpdateTimeBudget, R(UpdateTimeBudget, budget_id, text),
       RX(UpdateTimeBudget, definition, read_definition, &render_definition<&UpdateTimeBudget::definition>))
FIELDS(ArchiveTimeBudget, R(ArchiveTimeBudget, budget_id, text))
FIELDS(PublishPublicListing, R(PublishPublicListing, thing_id, text),
       OL(PublishPublicListing, public_name_hint, opt_text))
FIELDS(WithdrawPublicListing, R(WithdrawPublicListing, listing_id, text))
FIELDS(WithdrawPublicListingForThing, R(WithdrawPublicListingForThing, thing_id, text))
FIELDS(CreateActingAsHandle, R(CreateActingAsHandle, label, text), R(CreateActingAsHandle, kind, text),
       OL(CreateActingAsHandle, id, opt_text))
FIELDS(SetFocusedActingAs, R(SetFocusedActingAs, id, text))
FIELDS(ContactFromPublicListing, R(ContactFromPublicListing, listing_id, text),
       RS(ContactFromPublicListing, contact_capability_id, text),
       OL(ContactFromPublicListing, my_acting_as, opt_text), OL(ContactFromPublicListing, public_name_hint, opt_text))
FIELDS(AcceptContactInvite, R(AcceptContactInvite, pending_id, text),
       R(AcceptContactInvite, things_collection_thing_id, text), OL(AcceptContactInvite, relay_url, opt_text),
       OL(AcceptContactInvite, my_acting_as, opt_text), OL(AcceptContactInvite, label, opt_text))
FIELDS(SubscribePendingContact, R(SubscribePendingContact, pending_id, text),
       R(SubscribePendingContact, things_collection_thing_id, text), OL(SubscribePendingContact, relay_url, opt_text),
       OL(SubscribePendingContact, redeemer_acting_as, opt_text),
       OL(SubscribePendingContact, publisher_acting_as, opt_text), OL(SubscribePendingContact, listing_id, opt_text),
       OL(SubscribePendingContact, redeemer_public_name_hint, opt_text),
       OL(SubscribePendingContact, listing_subject_hint, opt_text),
       OL(SubscribePendingContact, counterparty_install_id, opt_text), OL(SubscribePendingContact, label, opt_text))
FIELDS(RefuseContactInvite, R(RefuseContactInvite, pending_id, text),
       R(RefuseContactInvite, things_collection_thing_id, text), OL(RefuseContactInvite, relay_url, opt_text),
       OL(RefuseContactInvite, introduction_thing_id, opt_text), DL(RefuseContactInvite, also_block, boolean),
       OL(RefuseContactInvite, counterparty_install_id, opt_text))
FIELDS(GetContactConsent, R(GetContactConsent, things_collection_thing_id, text))
FIELDS(BlockInstall, R(BlockInstall, install_id, text), OL(BlockInstall, reason, opt_text))
FIELDS(ReportContactAbuse, OL(ReportContactAbuse, target_install_id, opt_text),
       OL(ReportContactAbuse, things_collection_thing_id, opt_text), OL(ReportContactAbuse, pending_id, opt_text),
       OL(ReportContactAbuse, note, opt_text))

#undef FIELDS
#undef OLB
#undef RB
#undef OLS
#undef OS
#undef RS
#undef RX
#undef DL
#undef OL
#undef O
#undef R

namespace {

// Shared by the functions below. As a function-local static the table is built by the first call,
// so it is ready even for a caller that runs during static initialization, and concurrent first
// calls wait for the one construction. It is handed out as const, so no caller can alter the rows
// for the others.
const KindTable<CommandVariant>& table() {
  static const KindTable<CommandVariant> t("Command");
  return t;
}

}  // namespace
}  // namespace dto

// Adding or removing a kind stops the build here until the number is changed, and the field tables
// and the list of kinds need a look at the same time. A count cannot notice two kinds that changed
// places; the comparison with VariantKinds further down does.
static_assert(std::variant_size_v<CommandVariant> == 98);

// Command's own moves are declared noexcept below and rest on this: if a kind's move could throw,
// the exception would end in std::terminate. It also means that moving one command onto another of
// a different kind cannot leave the variant without a value.
static_assert(std::is_nothrow_move_constructible_v<CommandVariant> && std::is_nothrow_move_assignable_v<CommandVariant>);

Command::Command() = default;
// Takes over a finished variant with whichever kind it holds. The read functions below build their
// results this way, since they learn the kind at run time and cannot name it as a type.
Command::Command(CommandVariant&& v) : value(std::move(v)) {}
Command::Command(const CommandVariant& v) : value(v) {}

// Copies one kind into the variant. The alternative is chosen by the position of Kind in
// CommandVariant, worked out at compile time, so no implicit conversion can lead to another kind.
// The constraint rejects types that are not command kinds.
template <class Kind>
  requires kIsCommandKind<Kind>
Command::Command(const Kind& kind) : value(std::in_place_index<detail::VariantIndexOf<Kind, CommandVariant>::value>, kind) {}
// Kind&& also binds to lvalues, in which case Kind is deduced as a reference type. The second test
// refuses that case and leaves it to the const overload, so the std::move below does not empty an
// object the caller still uses. With a named cmd::DeleteThing d, Command(d) copies and
// Command(std::move(d)) moves.
template <class Kind>
  requires(kIsCommandKind<Kind> && !std::is_reference_v<Kind>)
Command::Command(Kind&& kind)
    : value(std::in_place_index<detail::VariantIndexOf<Kind, CommandVariant>::value>, std::move(kind)) {}

// Every kind, in declaration order (checked against CommandVariant below).
#define ORVANE_EACH_COMMAND_KIND(X) \
  X(cmd::AddThing) \
  X(cmd::CreateGovernedThing) \
  X(cmd::AdoptLegacyTextThing) \
  X(cmd::SetThingFieldValue) \
  X(cmd::ClearThingFieldValue) \
  X(cmd::AddThingRelation) \
  X(cmd::RemoveThingRelation) \
  X(cmd::ApplySubjectChange) \
  X(cmd::ProposeEconomicDeal) \
  X(cmd::SetFlowGuideRoleBindings) \
  X(cmd::ClaimFormBox) \
  X(cmd::CreateDocument) \
  X(cmd::SetDocumentSpec) \
  X(cmd::CreateDocumentSnapshot) \
  X(cmd::AddPhotoThing) \
  X(cmd::UploadPhotoBlob) \
  X(cmd::HydrateCollectionPhotoBlobs) \
  X(cmd::SyncPhotoBlob) \
  X(cmd::SavePhotoBlobToPath) \
  X(cmd::SavePhotoBlobToDownloads) \
  X(cmd::SetThingStatus) \
  X(cmd::SetThingDoDate) \
  X(cmd::SetThingColor) \
  X(cmd::SetThingLocation) \
  X(cmd::ClearThingLocation) \
  X(cmd::SetThingSpecial) \
  X(cmd::SetThingOrder) \
  X(cmd::AddThingAssignee) \
  X(cmd::RemoveThingAssignee) \
  X(cmd::DeleteThing) \
  X(cmd::RestoreThing) \
  X(cmd::JoinThingsCollection) \
  X(cmd::SubscribeThingsCollection) \
  X(cmd::LeaveThingsCollection) \
  X(cmd::UnsubscribeThingsCollection) \
  X(cmd::RemoveThingsCollectionFromDevice) \
  X(cmd::RetrySyncOutbox) \
  X(cmd::RetryRejectedSyncImports) \
  X(cmd::ResyncThingsCollectionFromZero) \
  X(cmd::WipeAllData) \
  X(cmd::RebuildProjection) \
  X(cmd::SendChat) \
  X(cmd::CreateThingFromMessage) \
  X(cmd::AttachMessageToThing) \
  X(cmd::BootstrapMeIdentity) \
  X(cmd::RenamePerson) \
  X(cmd::SetPersonAvatar) \
  X(cmd::CreatePersona) \
  X(cmd::RenamePersona) \
  X(cmd::RemovePersona) \
  X(cmd::AssignInstallId) \
  X(cmd::SplitInstallToNewPerson) \
  X(cmd::MergePersons) \
  X(cmd::SetInstallDeviceLabel) \
  X(cmd::SetInstallAvatar) \
  X(cmd::SetInstallLocale) \
  X(cmd::MarkWelcomeFirstRunSeen) \
  X(cmd::ArchivePerson) \
  X(cmd::RestorePerson) \
  X(cmd::IgnoreInstall) \
  X(cmd::RestoreInstall) \
  X(cmd::UnassignInstall) \
  X(cmd::SetThingsCollectionAttention) \
  X(cmd::SetThingsCollectionDefinitionAvailability) \
  X(cmd::DismissDefinitionUpgrade) \
  X(cmd::AdoptCommunityCommodityPack) \
  X(cmd::AdoptDefinitionPack) \
  X(cmd::EnsureInventoriableDefinitionOnCollection) \
  X(cmd::MintProcessSuccessor) \
  X(cmd::EnsureCollectionInventoryGrouping) \
  X(cmd::CreateThingsCollection) \
  X(cmd::RenameThing) \
  X(cmd::CreateThingsCollectionPairInvite) \
  X(cmd::RedeemPairToken) \
  X(cmd::RedeemPairCode) \
  X(cmd::CancelThingsCollectionPairInvite) \
  X(cmd::SubmitInstallGroupingClaim) \
  X(cmd::SubmitInstallGroupingClaimCorrected) \
  X(cmd::MarkChatReadUpTo) \
  X(cmd::CreateTimeBudget) \
  X(cmd::UpdateTimeBudget) \
  X(cmd::ArchiveTimeBudget) \
  X(cmd::PublishPublicListing) \
  X(cmd::WithdrawPublicListing) \
  X(cmd::WithdrawPublicListingForThing) \
  X(cmd::ListActingAsHandles) \
  X(cmd::CreateActingAsHandle) \
  X(cmd::SetFocusedActingAs) \
  X(cmd::ContactFromPublicListing) \
  X(cmd::AcceptContactInvite) \
  X(cmd::SubscribePendingContact) \
  X(cmd::RefuseContactInvite) \
  X(cmd::ListPendingContactInvites) \
  X(cmd::ListContactInboxRequests) \
  X(cmd::GetContactConsent) \
  X(cmd::BlockInstall) \
  X(cmd::ListBlockedInstalls) \
  X(cmd::ReportContactAbuse)

// Instantiates both constructor templates for one kind. Other source files see just the
// declarations, so a kind missing from the list would compile at its caller and then fail to link.
#define ORVANE_MAKE_COMMAND_FROM(K)      \
  template Command::Command(const K& kind); \
  template Command::Command(K&& kind);
// With 98 kinds this makes 196 constructors. The check that follows compares the list with
// CommandVariant itself, so a kind that is missing, surplus or out of order fails the build here,
// before any caller meets a link error.
ORVANE_EACH_COMMAND_KIND(ORVANE_MAKE_COMMAND_FROM)
#undef ORVANE_MAKE_COMMAND_FROM

#define ORVANE_LISTED_COMMAND_KIND(K) K,
static_assert(std::is_same_v<ListedKinds<ORVANE_EACH_COMMAND_KIND(ORVANE_LISTED_COMMAND_KIND) void>,
                             VariantKinds<CommandVariant>>,
              "ORVANE_EACH_COMMAND_KIND must list CommandVariant's kinds, in order");
#undef ORVANE_LISTED_COMMAND_KIND
#undef ORVANE_EACH_COMMAND_KIND
// Defaulted here and not at the declaration, so files that use Command call these functions and do
// not generate the variant's code for 98 kinds themselves.
Command::Command(const Command&) = default;
// The noexcept lets std::vector move commands when it grows; with a move that might throw it would
// copy them.
Command::Command(Command&&) noexcept = default;
Command& Command::operator=(Command&&) noexcept = default;
Command::~Command() = default;

// The name depends on the kind alone, not on the field values, so it can be shown without
// rendering the command.
std::string_view Command::name() const { return dto::table().info(kind()).name; }

// The same list that read_command passes to split_tagged along with the "type" key.
std::span<const std::string_view> command_kind_names() { return dto::table().names(); }

// Works in two steps: split_tagged deals with the "type" tag, then the table reads the fields from
// what the split returned. A failure of the first step returns at once, so an error in the tag
// wins over an error in a field. The caller gives the record up and must not count on its contents
// afterwards.
Result<Command> read_command(json::BufferedValue&& record) {
  const auto& t = dto::table();
  auto split = dto::split_tagged(record, "type", "internally tagged enum Command", t.names());
  if (!split) return fail(std::move(split.error()));
  auto v = t.read(*split);
  if (!v) return fail(std::move(v.error()));
  return Command{std::move(*v)};
}

// For callers that keep their record: the copy is what gets read. The explicit
// BufferedValue(record) is also what selects the rvalue overload; passing record itself would call
// this function again without end.
Result<Command> read_command(const json::BufferedValue& record) { return read_command(json::BufferedValue(record)); }

// Finds the "command" argument of a handle_command call and reads it. A failure to locate it and a
// failure to read it are wrapped by the same invalid_ipc_args call, so both reach the caller in
// one form that names the argument and the command.
Result<Command> read_command_arg(const IpcBody& body) {
  constexpr std::string_view kCommand = "handle_command";
  constexpr std::string_view kKey = "command";
  auto arg = locate_ipc_argument(body, kCommand, kKey);
  if (!arg) return fail(invalid_ipc_args(kKey, kCommand, arg.error()));
  // The located argument goes straight to the table, without the split_tagged step of
  // read_command. The tag key and the expected text are repeated here, so a change to either must
  // be made in both places or the two paths will differ.
  auto v = dto::table().read_argument(*arg, "type", "internally tagged enum Command");
  if (!v) return fail(invalid_ipc_args(kKey, kCommand, v.error()));
  return Command{std::move(*v)};
}

// Members with an RX row are written by their own renderer. Values of hidden rows stay out of the
// text, so the token of a RedeemPairToken does not appear in it.
std::string debug_text(const Command& command) { return dto::table().debug_text(command.value); }

// Looks at a command's actual value, where command_field_exposures needs no command. Which fields
// count is decided by the rows: for ContactFromPublicListing it is contact_capability_id, one of
// four.
std::vector<redact::HiddenField> hidden_fields(const Command& command) {
  return dto::table().hidden_fields(command.value);
}

// The kind is a position in CommandVariant, from 0 for AddThing to 97 for ReportContactAbuse. A
// new kind put in the middle shifts the numbers after it, so they should not be stored.
std::vector<std::pair<std::string_view, redact::Exposure>> command_field_exposures(std::size_t kind) {
  return dto::table().field_exposures(kind);
}

// Takes the command by value, so a caller that passes a named object keeps it unchanged and gets
// an altered copy back. A caller that passes a temporary or uses std::move saves that copy.
Command with_hidden_fields_filled(Command command, char filler) {
  // Writes into the local copy through the rows, so fields without an exposure keep their values:
  // for RedeemPairCode it is code that the filler is meant for. Returning the parameter afterwards
  // moves it.
  dto::table().fill_hidden_fields(command.value, filler);
  return command;
}

void trace_command(const Command& command) {
  // Passes a function and not a finished text, so the rendering is done only if trace::command
  // calls it. The lambda holds command by reference and must therefore run before this call
  // returns; it must not be stored for later.
  trace::command([&] { return debug_text(command); });
}

}  // namespace orvane
