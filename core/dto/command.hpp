#pragma once
// Command: the record the UI sends with `handle_command`, one of 98 kinds in
// a fixed declaration order (the order of `CommandVariant`). A record is a
// JSON object tagged by "type" with snake_case field keys, or an array of the
// kind's name followed by its fields in declaration order.
//
// Reading checks shape, JSON type and presence only; nothing is trimmed or
// parsed. Errors are single messages in the shared wording ("unknown variant
// `X`, expected one of `AddThing`, ...", "missing field `f`", "invalid length
// N, expected struct variant Command::X with M elements", ...).
//
// Thread-safe: pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/redaction.hpp"
#include "core/dto/attention_state.hpp"
#include "core/dto/field_patch.hpp"
#include "core/dto/ipc_args.hpp"
#include "core/dto/time_budget_definition.hpp"
#include "core/dto/variant_index.hpp"
#include "core/events/install_grouping.hpp"
#include "core/json/value.hpp"

namespace orvane {

// The thing type an AddThing gets when the key is absent.
std::string default_thing_type();

namespace cmd {

using Text = std::string;
using OptText = std::optional<std::string>;

#define ORVANE_KIND(N) static constexpr std::string_view kind_name = #N

struct AddThing { ORVANE_KIND(AddThing); Text parent_id; Text label; Text thing_type = default_thing_type(); bool place_at_bottom = false; };
struct CreateGovernedThing { ORVANE_KIND(CreateGovernedThing); Text parent_id; Text definition_id; OptText label; bool place_at_bottom = false; };
struct AdoptLegacyTextThing { ORVANE_KIND(AdoptLegacyTextThing); Text thing_id; };
struct SetThingFieldValue { ORVANE_KIND(SetThingFieldValue); Text thing_id; Text field_id; Text value_json; std::vector<GovernedFieldPatchDto> staged_fields; };
struct ClearThingFieldValue { ORVANE_KIND(ClearThingFieldValue); Text thing_id; Text field_id; std::vector<GovernedFieldPatchDto> staged_fields; };
struct AddThingRelation { ORVANE_KIND(AddThingRelation); Text thing_id; Text relation_id; Text target_thing_id; };
struct RemoveThingRelation { ORVANE_KIND(RemoveThingRelation); Text thing_id; Text relation_id; Text target_thing_id; };
struct ApplySubjectChange { ORVANE_KIND(ApplySubjectChange); Text thing_id; Text decision_id; std::vector<GovernedFieldPatchDto> field_patches; std::vector<Text> selected_advance_to; OptText trigger_parent_id; };
struct ProposeEconomicDeal { ORVANE_KIND(ProposeEconomicDeal); Text listing_context_thing_id; OptText label; };
struct SetFlowGuideRoleBindings { ORVANE_KIND(SetFlowGuideRoleBindings); Text thing_id; Text bindings_json; };
struct ClaimFormBox { ORVANE_KIND(ClaimFormBox); Text thing_id; Text form_box_id; };
struct CreateDocument { ORVANE_KIND(CreateDocument); Text parent_id; Text label; Text kind; OptText initial_spec_json; std::optional<std::int32_t> utc_offset_minutes; bool place_at_bottom = false; };
struct SetDocumentSpec { ORVANE_KIND(SetDocumentSpec); Text document_id; Text spec_json; };
struct CreateDocumentSnapshot { ORVANE_KIND(CreateDocumentSnapshot); Text source_document_id; Text parent_id; Text label; bool place_at_bottom = false; };
struct AddPhotoThing { ORVANE_KIND(AddPhotoThing); Text parent_id; OptText source_path; OptText source_bytes_base64; OptText source_filename; OptText label; bool place_at_bottom = false; };
struct UploadPhotoBlob { ORVANE_KIND(UploadPhotoBlob); Text content_hash; Text things_collection_id; };
struct HydrateCollectionPhotoBlobs { ORVANE_KIND(HydrateCollectionPhotoBlobs); Text things_collection_thing_id; };
struct SyncPhotoBlob { ORVANE_KIND(SyncPhotoBlob); Text content_hash; Text things_collection_id; OptText thing_id; };
struct SavePhotoBlobToPath { ORVANE_KIND(SavePhotoBlobToPath); Text content_hash; Text things_collection_id; Text dest_path; };
struct SavePhotoBlobToDownloads { ORVANE_KIND(SavePhotoBlobToDownloads); Text content_hash; Text things_collection_id; OptText album; };
struct SetThingStatus { ORVANE_KIND(SetThingStatus); Text thing_id; Text status; };
struct SetThingDoDate { ORVANE_KIND(SetThingDoDate); Text thing_id; OptText do_date; };
struct SetThingColor { ORVANE_KIND(SetThingColor); Text thing_id; OptText color; };
struct SetThingLocation { ORVANE_KIND(SetThingLocation); Text thing_id; Text precision; std::optional<double> lat; std::optional<double> lng; OptText place_label; };
struct ClearThingLocation { ORVANE_KIND(ClearThingLocation); Text thing_id; };
struct SetThingSpecial { ORVANE_KIND(SetThingSpecial); Text thing_id; bool special = false; };
struct SetThingOrder { ORVANE_KIND(SetThingOrder); Text parent_id; std::vector<Text> thing_ids; OptText moved_thing_id; };
struct AddThingAssignee { ORVANE_KIND(AddThingAssignee); Text thing_id; Text assignee_install_id; };
struct RemoveThingAssignee { ORVANE_KIND(RemoveThingAssignee); Text thing_id; Text assignee_install_id; };
struct DeleteThing { ORVANE_KIND(DeleteThing); Text thing_id; };
struct RestoreThing { ORVANE_KIND(RestoreThing); Text thing_id; };
struct JoinThingsCollection { ORVANE_KIND(JoinThingsCollection); Text relay_url; Text things_collection_thing_id; OptText label; };
struct SubscribeThingsCollection { ORVANE_KIND(SubscribeThingsCollection); Text things_collection_thing_id; OptText label; };
struct LeaveThingsCollection { ORVANE_KIND(LeaveThingsCollection); };
struct UnsubscribeThingsCollection { ORVANE_KIND(UnsubscribeThingsCollection); Text things_collection_thing_id; };
struct RemoveThingsCollectionFromDevice { ORVANE_KIND(RemoveThingsCollectionFromDevice); Text things_collection_thing_id; };
struct RetrySyncOutbox { ORVANE_KIND(RetrySyncOutbox); OptText things_collection_id; };
struct RetryRejectedSyncImports { ORVANE_KIND(RetryRejectedSyncImports); };
struct ResyncThingsCollectionFromZero { ORVANE_KIND(ResyncThingsCollectionFromZero); Text things_collection_thing_id; };
struct WipeAllData { ORVANE_KIND(WipeAllData); };
struct RebuildProjection { ORVANE_KIND(RebuildProjection); OptText name; };
struct SendChat { ORVANE_KIND(SendChat); Text text; OptText thing_id; };
struct CreateThingFromMessage { ORVANE_KIND(CreateThingFromMessage); Text source_message_id; Text parent_id; Text label; };
struct AttachMessageToThing { ORVANE_KIND(AttachMessageToThing); Text message_id; Text thing_id; };
struct BootstrapMeIdentity { ORVANE_KIND(BootstrapMeIdentity); };
struct RenamePerson { ORVANE_KIND(RenamePerson); Text person_id; Text name; };
struct SetPersonAvatar { ORVANE_KIND(SetPersonAvatar); Text person_id; Text avatar_seed; OptText avatar_options_json; };
struct CreatePersona { ORVANE_KIND(CreatePersona); Text person_id; Text name; };
struct RenamePersona { ORVANE_KIND(RenamePersona); Text persona_id; Text name; };
struct RemovePersona { ORVANE_KIND(RemovePersona); Text persona_id; };
struct AssignInstallId { ORVANE_KIND(AssignInstallId); Text install_id; Text person_id; OptText persona_id; };
struct SplitInstallToNewPerson { ORVANE_KIND(SplitInstallToNewPerson); Text install_id; Text name; };
struct MergePersons { ORVANE_KIND(MergePersons); Text source_person_id; Text target_person_id; };
struct SetInstallDeviceLabel { ORVANE_KIND(SetInstallDeviceLabel); Text install_id; Text label; };
struct SetInstallAvatar { ORVANE_KIND(SetInstallAvatar); Text install_id; Text avatar_seed; OptText avatar_options_json; };
struct SetInstallLocale { ORVANE_KIND(SetInstallLocale); Text locale; };
struct MarkWelcomeFirstRunSeen { ORVANE_KIND(MarkWelcomeFirstRunSeen); };
struct ArchivePerson { ORVANE_KIND(ArchivePerson); Text person_id; };
struct RestorePerson { ORVANE_KIND(RestorePerson); Text person_id; };
struct IgnoreInstall { ORVANE_KIND(IgnoreInstall); Text install_id; };
struct RestoreInstall { ORVANE_KIND(RestoreInstall); Text install_id; };
struct UnassignInstall { ORVANE_KIND(UnassignInstall); Text install_id; Text person_id; OptText persona_id; };
struct SetThingsCollectionAttention { ORVANE_KIND(SetThingsCollectionAttention); Text things_collection_thing_id; ThingsCollectionAttentionState state = ThingsCollectionAttentionState::Active; };
struct SetThingsCollectionDefinitionAvailability { ORVANE_KIND(SetThingsCollectionDefinitionAvailability); Text things_collection_thing_id; Text definition_id; bool enabled = false; };
struct DismissDefinitionUpgrade { ORVANE_KIND(DismissDefinitionUpgrade); Text things_collection_thing_id; Text from_definition_id; Text to_definition_id; };
struct AdoptCommunityCommodityPack { ORVANE_KIND(AdoptCommunityCommodityPack); Text things_collection_thing_id; };
struct AdoptDefinitionPack { ORVANE_KIND(AdoptDefinitionPack); Text things_collection_thing_id; Text pack_id; };
struct EnsureInventoriableDefinitionOnCollection { ORVANE_KIND(EnsureInventoriableDefinitionOnCollection); Text things_collection_thing_id; Text definition_id; };
struct MintProcessSuccessor { ORVANE_KIND(MintProcessSuccessor); Text prior_thing_id; OptText label; };
struct EnsureCollectionInventoryGrouping { ORVANE_KIND(EnsureCollectionInventoryGrouping); Text things_collection_thing_id; };
struct CreateThingsCollection { ORVANE_KIND(CreateThingsCollection); OptText label; };
struct RenameThing { ORVANE_KIND(RenameThing); Text thing_id; Text label; };
struct CreateThingsCollectionPairInvite { ORVANE_KIND(CreateThingsCollectionPairInvite); Text things_collection_thing_id; OptText relay_url; OptText host_name_hint; };
struct RedeemPairToken { ORVANE_KIND(RedeemPairToken); Text token; };
struct RedeemPairCode { ORVANE_KIND(RedeemPairCode); Text code; };
struct CancelThingsCollectionPairInvite { ORVANE_KIND(CancelThingsCollectionPairInvite); Text pending_id; };
struct SubmitInstallGroupingClaim { ORVANE_KIND(SubmitInstallGroupingClaim); Text things_collection_id; Text subject_install_id; InstallGroupingClaim claim; InstallGroupingContext context; };
struct SubmitInstallGroupingClaimCorrected { ORVANE_KIND(SubmitInstallGroupingClaimCorrected); Text supersedes_event_id; Text things_collection_id; Text subject_install_id; InstallGroupingClaim claim; InstallGroupingContext context; };
struct MarkChatReadUpTo { ORVANE_KIND(MarkChatReadUpTo); Text thing_id; Text message_id; };
struct CreateTimeBudget { ORVANE_KIND(CreateTimeBudget); TimeBudgetDefinition definition; };
struct UpdateTimeBudget { ORVANE_KIND(UpdateTimeBudget); Text budget_id; TimeBudgetDefinition definition; };
struct ArchiveTimeBudget { ORVANE_KIND(ArchiveTimeBudget); Text budget_id; };
struct PublishPublicListing { ORVANE_KIND(PublishPublicListing); Text thing_id; OptText public_name_hint; };
struct WithdrawPublicListing { ORVANE_KIND(WithdrawPublicListing); Text listing_id; };
struct WithdrawPublicListingForThing { ORVANE_KIND(WithdrawPublicListingForThing); Text thing_id; };
struct ListActingAsHandles { ORVANE_KIND(ListActingAsHandles); };
struct CreateActingAsHandle { ORVANE_KIND(CreateActingAsHandle); Text label; Text kind; OptText id; };
struct SetFocusedActingAs { ORVANE_KIND(SetFocusedActingAs); Text id; };
struct ContactFromPublicListing { ORVANE_KIND(ContactFromPublicListing); Text listing_id; Text contact_capability_id; OptText my_acting_as; OptText public_name_hint; };
struct AcceptContactInvite { ORVANE_KIND(AcceptContactInvite); Text pending_id; Text things_collection_thing_id; OptText relay_url; OptText my_acting_as; OptText label; };
struct SubscribePendingContact { ORVANE_KIND(SubscribePendingContact); Text pending_id; Text things_collection_thing_id; OptText relay_url; OptText redeemer_acting_as; OptText publisher_acting_as; OptText listing_id; OptText redeemer_public_name_hint; OptText listing_subject_hint; OptText counterparty_install_id; OptText label; };
struct RefuseContactInvite { ORVANE_KIND(RefuseContactInvite); Text pending_id; Text things_collection_thing_id; OptText relay_url; OptText introduction_thing_id; bool also_block = false; OptText counterparty_install_id; };
struct ListPendingContactInvites { ORVANE_KIND(ListPendingContactInvites); };
struct ListContactInboxRequests { ORVANE_KIND(ListContactInboxRequests); };
struct GetContactConsent { ORVANE_KIND(GetContactConsent); Text things_collection_thing_id; };
struct BlockInstall { ORVANE_KIND(BlockInstall); Text install_id; OptText reason; };
struct ListBlockedInstalls { ORVANE_KIND(ListBlockedInstalls); };
struct ReportContactAbuse { ORVANE_KIND(ReportContactAbuse); OptText target_install_id; OptText things_collection_thing_id; OptText pending_id; OptText note; };

#undef ORVANE_KIND

}  // namespace cmd

// The 98 kinds; the alternative's index is the kind's index.
using CommandVariant = std::variant<
    cmd::AddThing, cmd::CreateGovernedThing, cmd::AdoptLegacyTextThing, cmd::SetThingFieldValue,
    cmd::ClearThingFieldValue, cmd::AddThingRelation, cmd::RemoveThingRelation, cmd::ApplySubjectChange,
    cmd::ProposeEconomicDeal, cmd::SetFlowGuideRoleBindings, cmd::ClaimFormBox, cmd::CreateDocument,
    cmd::SetDocumentSpec, cmd::CreateDocumentSnapshot, cmd::AddPhotoThing, cmd::UploadPhotoBlob,
    cmd::HydrateCollectionPhotoBlobs, cmd::SyncPhotoBlob, cmd::SavePhotoBlobToPath, cmd::SavePhotoBlobToDownloads,
    cmd::SetThingStatus, cmd::SetThingDoDate, cmd::SetThingColor, cmd::SetThingLocation, cmd::ClearThingLocation,
    cmd::SetThingSpecial, cmd::SetThingOrder, cmd::AddThingAssignee, cmd::RemoveThingAssignee, cmd::DeleteThing,
    cmd::RestoreThing, cmd::JoinThingsCollection, cmd::SubscribeThingsCollection, cmd::LeaveThingsCollection,
    cmd::UnsubscribeThingsCollection, cmd::RemoveThingsCollectionFromDevice, cmd::RetrySyncOutbox,
    cmd::RetryRejectedSyncImports, cmd::ResyncThingsCollectionFromZero, cmd::WipeAllData, cmd::RebuildProjection,
    cmd::SendChat, cmd::CreateThingFromMessage, cmd::AttachMessageToThing, cmd::BootstrapMeIdentity,
    cmd::RenamePerson, cmd::SetPersonAvatar, cmd::CreatePersona, cmd::RenamePersona, cmd::RemovePersona,
    cmd::AssignInstallId, cmd::SplitInstallToNewPerson, cmd::MergePersons, cmd::SetInstallDeviceLabel,
    cmd::SetInstallAvatar, cmd::SetInstallLocale, cmd::MarkWelcomeFirstRunSeen, cmd::ArchivePerson,
    cmd::RestorePerson, cmd::IgnoreInstall, cmd::RestoreInstall, cmd::UnassignInstall,
    cmd::SetThingsCollectionAttention, cmd::SetThingsCollectionDefinitionAvailability, cmd::DismissDefinitionUpgrade,
    cmd::AdoptCommunityCommodityPack, cmd::AdoptDefinitionPack, cmd::EnsureInventoriableDefinitionOnCollection,
    cmd::MintProcessSuccessor, cmd::EnsureCollectionInventoryGrouping, cmd::CreateThingsCollection,
    cmd::RenameThing, cmd::CreateThingsCollectionPairInvite, cmd::RedeemPairToken, cmd::RedeemPairCode,
    cmd::CancelThingsCollectionPairInvite, cmd::SubmitInstallGroupingClaim, cmd::SubmitInstallGroupingClaimCorrected,
    cmd::MarkChatReadUpTo, cmd::CreateTimeBudget, cmd::UpdateTimeBudget, cmd::ArchiveTimeBudget,
    cmd::PublishPublicListing, cmd::WithdrawPublicListing, cmd::WithdrawPublicListingForThing,
    cmd::ListActingAsHandles, cmd::CreateActingAsHandle, cmd::SetFocusedActingAs, cmd::ContactFromPublicListing,
    cmd::AcceptContactInvite, cmd::SubscribePendingContact, cmd::RefuseContactInvite, cmd::ListPendingContactInvites,
    cmd::ListContactInboxRequests, cmd::GetContactConsent, cmd::BlockInstall, cmd::ListBlockedInstalls,
    cmd::ReportContactAbuse>;

// Whether Kind is one of CommandVariant's alternatives.
template <class Kind>
inline constexpr bool kIsCommandKind = detail::VariantIndexOf<Kind, CommandVariant>::value < std::variant_size_v<CommandVariant>;

struct Command {
  CommandVariant value;

  // The special members are defined once in the .cpp: inline, each would
  // instantiate the visit tables over every kind in every file using them.
  Command();
  Command(CommandVariant&& v);
  Command(const CommandVariant& v);
  // One of a kind, copied or moved in. Defined (and instantiated for every
  // kind) in the .cpp too: inline, the variant's converting constructor
  // would be resolved over every kind, and its destructor's visit tables
  // instantiated, in every file that makes one.
  template <class Kind>
    requires kIsCommandKind<Kind>
  Command(const Kind& kind);
  template <class Kind>
    requires(kIsCommandKind<Kind> && !std::is_reference_v<Kind>)
  Command(Kind&& kind);
  Command(const Command&);
  Command(Command&&) noexcept;
  Command& operator=(const Command&) = default;  // rarely used: compiled where it is
  Command& operator=(Command&&) noexcept;
  ~Command();

  std::size_t kind() const { return value.index(); }
  // The kind's name, also its "type" tag.
  std::string_view name() const;
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
};

// The 98 kind names in declaration order.
std::span<const std::string_view> command_kind_names();

// Reads one record, object members in their held order (a parsed map holds
// them sorted by key). Consumes the value: strings move into the command, so
// a large payload is not copied again.
Result<Command> read_command(json::BufferedValue&& record);
Result<Command> read_command(const json::BufferedValue& record);

// The IPC entry of `handle_command`: takes the member "command" of the call's
// arguments and reads it. Every failure is "invalid args `command` for
// command `handle_command`: <reason>".
Result<Command> read_command_arg(const IpcBody& body);

// Diagnostic rendering for the "command" trace: `WipeAllData`, or
// `RenameThing { thing_id: "t1", label: "New" }`. The fields the record
// table declares secret (pairing tokens and codes, contact capability ids)
// are masked, bytes fields (photo payloads) shown by length.
std::string debug_text(const Command& command);

// The values of the command's secret and bytes fields, which debug_text
// never shows (the checks of the reader use them).
std::vector<redact::HiddenField> hidden_fields(const Command& command);
// `command` with every byte of each hidden value replaced by `filler`: its
// rendering must be the same as the command's own.
Command with_hidden_fields_filled(Command command, char filler);
// The fields of the kind of index `kind`, in declaration order, with how
// the record table lets each be shown.
std::vector<std::pair<std::string_view, redact::Exposure>> command_field_exposures(std::size_t kind);

// Emits the debug-level "command" trace for `command`, rendering it only when
// that level is enabled.
void trace_command(const Command& command);

}  // namespace orvane
