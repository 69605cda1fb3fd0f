#pragma once
// Query: the record the UI sends with `handle_query`, one of 58 kinds in a
// fixed declaration order (the order of `QueryVariant`). Same two forms as a
// command: an object tagged by "type", or an array of the kind's name and its
// fields in declaration order. In the array form an optional field still
// needs its element (null for none); only defaulted fields may be left off.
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
#include "core/dto/field_patch.hpp"
#include "core/dto/ipc_args.hpp"
#include "core/dto/variant_index.hpp"
#include "core/json/value.hpp"

namespace orvane {

enum class SearchScope : std::uint8_t { All, Things, People, Chat };
enum class SearchSort : std::uint8_t { Newest, Oldest, Alphabetical, ReverseAlphabetical };

// "all" ... "chat"; "newest" ... "reverseAlphabetical" ("recent" also reads
// as Newest). A string, or an object whose one key is the name and whose
// value is null.
Result<SearchScope> read_search_scope(const json::BufferedValue& v);
Result<SearchSort> read_search_sort(const json::BufferedValue& v);

namespace qry {

using Text = std::string;
using OptText = std::optional<std::string>;

#define ORVANE_KIND(N) static constexpr std::string_view kind_name = #N

struct GetAppVersion { ORVANE_KIND(GetAppVersion); };
struct GetThings { ORVANE_KIND(GetThings); Text parent_id; };
struct GetThing { ORVANE_KIND(GetThing); Text thing_id; };
struct GetDeletedThings { ORVANE_KIND(GetDeletedThings); Text parent_id; };
struct GetThingDescendantCount { ORVANE_KIND(GetThingDescendantCount); Text thing_id; };
struct GetThingDescendantIds { ORVANE_KIND(GetThingDescendantIds); Text thing_id; };
struct GetThingsSubtree { ORVANE_KIND(GetThingsSubtree); Text root_id; };
struct ListTimeBudgets { ORVANE_KIND(ListTimeBudgets); bool include_archived = false; };
struct GetTimeBudget { ORVANE_KIND(GetTimeBudget); Text budget_id; };
struct CountThingsReferencingTimeBudget { ORVANE_KIND(CountThingsReferencingTimeBudget); Text budget_id; };
struct GetThingActivity { ORVANE_KIND(GetThingActivity); Text thing_id; };
struct GetThingsCollectionActivity { ORVANE_KIND(GetThingsCollectionActivity); Text things_collection_thing_id; };
struct GetThingDoDate { ORVANE_KIND(GetThingDoDate); Text thing_id; };
struct GetThingColor { ORVANE_KIND(GetThingColor); Text thing_id; };
struct GetMessages { ORVANE_KIND(GetMessages); Text thing_id; };
struct GetThingMessages { ORVANE_KIND(GetThingMessages); Text thing_id; };
struct GetDomainEventsSince { ORVANE_KIND(GetDomainEventsSince); std::int64_t since_seq = 0; std::uint64_t limit = 0; };
struct GetInstallId { ORVANE_KIND(GetInstallId); };
struct GetWelcomeFirstRunSeen { ORVANE_KIND(GetWelcomeFirstRunSeen); };
struct GetPresenceThingsCollectionId { ORVANE_KIND(GetPresenceThingsCollectionId); };
struct GetConnectionStatus { ORVANE_KIND(GetConnectionStatus); };
struct GetPeople { ORVANE_KIND(GetPeople); };
struct GetDeviceClaimGraph { ORVANE_KIND(GetDeviceClaimGraph); OptText things_collection_id; };
struct GetInstallRecentActivity { ORVANE_KIND(GetInstallRecentActivity); Text install_id; Text things_collection_id; std::optional<std::uint64_t> limit; std::optional<std::int64_t> max_age_ms; };
struct GetThingsCollectionAttention { ORVANE_KIND(GetThingsCollectionAttention); };
struct GetThingsCollectionDefinitionAvailability { ORVANE_KIND(GetThingsCollectionDefinitionAvailability); OptText things_collection_thing_id; };
struct GetCollectionInventory { ORVANE_KIND(GetCollectionInventory); Text things_collection_thing_id; };
struct GetCommunityCommodityPackAdoptionStatus { ORVANE_KIND(GetCommunityCommodityPackAdoptionStatus); Text things_collection_thing_id; };
struct ListBundledDefinitionPackStatuses { ORVANE_KIND(ListBundledDefinitionPackStatuses); Text things_collection_thing_id; };
struct GetMyPlan { ORVANE_KIND(GetMyPlan); Text today_start_iso; Text today_end_iso; std::int32_t utc_offset_minutes = 0; };
struct GetScheduledPlan { ORVANE_KIND(GetScheduledPlan); Text start_iso; Text end_iso; std::int32_t utc_offset_minutes = 0; };
struct GetDocumentSpec { ORVANE_KIND(GetDocumentSpec); Text document_id; };
struct GetDocumentRender { ORVANE_KIND(GetDocumentRender); Text document_id; };
struct GetThingsNear { ORVANE_KIND(GetThingsNear); double center_lat = 0; double center_lng = 0; double radius_km = 0; std::optional<std::vector<Text>> include_collections; };
struct MarketplaceListingsNear { ORVANE_KIND(MarketplaceListingsNear); double center_lat = 0; double center_lng = 0; double radius_km = 0; std::optional<std::uint64_t> limit; };
struct MarketplaceListingsBySubject { ORVANE_KIND(MarketplaceListingsBySubject); Text query; std::optional<std::uint64_t> limit; };
struct GetThingsCollectionChatPreview { ORVANE_KIND(GetThingsCollectionChatPreview); Text things_collection_thing_id; std::optional<std::uint64_t> limit; };
struct GetExportQueueStats { ORVANE_KIND(GetExportQueueStats); };
struct GetSyncMailboxDebug { ORVANE_KIND(GetSyncMailboxDebug); OptText things_collection_id; };
struct GetChatDeliveryState { ORVANE_KIND(GetChatDeliveryState); Text thing_id; std::vector<Text> message_ids; };
struct GetSyncEventDump { ORVANE_KIND(GetSyncEventDump); OptText thing_id; };
struct GetRelayDebugLogs { ORVANE_KIND(GetRelayDebugLogs); std::optional<std::uint32_t> limit; };
struct GetPhotoBlob { ORVANE_KIND(GetPhotoBlob); Text content_hash; Text things_collection_id; OptText thing_id; };
struct ReadPhotoBlobChunk { ORVANE_KIND(ReadPhotoBlobChunk); Text content_hash; std::uint64_t offset = 0; std::uint64_t length = 0; };
struct GetSiblingPhotos { ORVANE_KIND(GetSiblingPhotos); Text thing_id; };
struct WaitForThingIndexReady { ORVANE_KIND(WaitForThingIndexReady); std::uint64_t timeout_ms = 8000; };
struct ListRegistryDefinitions { ORVANE_KIND(ListRegistryDefinitions); };
struct ListExternalThingDefinitions { ORVANE_KIND(ListExternalThingDefinitions); };
struct SyncPublishedDefinitions { ORVANE_KIND(SyncPublishedDefinitions); };
struct ListDefinitionUpgradeCandidates { ORVANE_KIND(ListDefinitionUpgradeCandidates); Text things_collection_thing_id; };
struct GetThingDefinition { ORVANE_KIND(GetThingDefinition); Text definition_id; };
struct GetDefinitionSource { ORVANE_KIND(GetDefinitionSource); Text definition_id; };
struct GetGovernedThing { ORVANE_KIND(GetGovernedThing); Text thing_id; };
struct ListThingsByLifecycleStage { ORVANE_KIND(ListThingsByLifecycleStage); Text things_collection_thing_id; OptText definition_id; OptText box_id; };
struct GetUnitSymbols { ORVANE_KIND(GetUnitSymbols); std::vector<Text> thing_ids; };
struct GetNextForm { ORVANE_KIND(GetNextForm); Text thing_id; std::vector<GovernedFieldPatchDto> staged_fields; };
struct GetDefinitionForm { ORVANE_KIND(GetDefinitionForm); Text definition_id; std::vector<GovernedFieldPatchDto> staged_fields; };
struct SearchLocal { ORVANE_KIND(SearchLocal); Text query; SearchScope scope = SearchScope::All; SearchSort sort = SearchSort::Newest; std::optional<std::uint64_t> limit; std::optional<bool> include_deleted; std::optional<bool> include_archived; std::optional<bool> require_location; };

#undef ORVANE_KIND

}  // namespace qry

// The 58 kinds; the alternative's index is the kind's index.
using QueryVariant = std::variant<
    qry::GetAppVersion, qry::GetThings, qry::GetThing, qry::GetDeletedThings, qry::GetThingDescendantCount,
    qry::GetThingDescendantIds, qry::GetThingsSubtree, qry::ListTimeBudgets, qry::GetTimeBudget,
    qry::CountThingsReferencingTimeBudget, qry::GetThingActivity, qry::GetThingsCollectionActivity,
    qry::GetThingDoDate, qry::GetThingColor, qry::GetMessages, qry::GetThingMessages, qry::GetDomainEventsSince,
    qry::GetInstallId, qry::GetWelcomeFirstRunSeen, qry::GetPresenceThingsCollectionId, qry::GetConnectionStatus,
    qry::GetPeople, qry::GetDeviceClaimGraph, qry::GetInstallRecentActivity, qry::GetThingsCollectionAttention,
    qry::GetThingsCollectionDefinitionAvailability, qry::GetCollectionInventory,
    qry::GetCommunityCommodityPackAdoptionStatus, qry::ListBundledDefinitionPackStatuses, qry::GetMyPlan,
    qry::GetScheduledPlan, qry::GetDocumentSpec, qry::GetDocumentRender, qry::GetThingsNear,
    qry::MarketplaceListingsNear, qry::MarketplaceListingsBySubject, qry::GetThingsCollectionChatPreview,
    qry::GetExportQueueStats, qry::GetSyncMailboxDebug, qry::GetChatDeliveryState, qry::GetSyncEventDump,
    qry::GetRelayDebugLogs, qry::GetPhotoBlob, qry::ReadPhotoBlobChunk, qry::GetSiblingPhotos,
    qry::WaitForThingIndexReady, qry::ListRegistryDefinitions, qry::ListExternalThingDefinitions,
    qry::SyncPublishedDefinitions, qry::ListDefinitionUpgradeCandidates, qry::GetThingDefinition,
    qry::GetDefinitionSource, qry::GetGovernedThing, qry::ListThingsByLifecycleStage, qry::GetUnitSymbols,
    qry::GetNextForm, qry::GetDefinitionForm, qry::SearchLocal>;

// Whether Kind is one of QueryVariant's alternatives.
template <class Kind>
inline constexpr bool kIsQueryKind = detail::VariantIndexOf<Kind, QueryVariant>::value < std::variant_size_v<QueryVariant>;

struct Query {
  QueryVariant value;

  // The special members are defined once in the .cpp: inline, each would
  // instantiate the visit tables over every kind in every file using them.
  Query();
  Query(QueryVariant&& v);
  Query(const QueryVariant& v);
  // One of a kind, copied or moved in. Defined (and instantiated for every
  // kind) in the .cpp too: inline, the variant's converting constructor
  // would be resolved over every kind, and its destructor's visit tables
  // instantiated, in every file that makes one.
  template <class Kind>
    requires kIsQueryKind<Kind>
  Query(const Kind& kind);
  template <class Kind>
    requires(kIsQueryKind<Kind> && !std::is_reference_v<Kind>)
  Query(Kind&& kind);
  Query(const Query&);
  Query(Query&&) noexcept;
  Query& operator=(const Query&) = default;  // rarely used: compiled where it is
  Query& operator=(Query&&) noexcept;
  ~Query();

  std::size_t kind() const { return value.index(); }
  // The kind's name, also its "type" tag.
  std::string_view name() const;
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
};

// The 58 kind names in declaration order.
std::span<const std::string_view> query_kind_names();

// Reads one record, object members in their held order; consumes the value.
Result<Query> read_query(json::BufferedValue&& record);
Result<Query> read_query(const json::BufferedValue& record);

// The IPC entry of `handle_query`: "invalid args `query` for command
// `handle_query`: <reason>" on failure.
Result<Query> read_query_arg(const IpcBody& body);

// Diagnostic rendering for the "query" trace: `GetAppVersion`, or
// `SearchLocal { query: "milk", scope: All, sort: Newest, limit: None, ... }`.
// Fields the record table declares secret or bytes are masked, as in
// debug_text(const Command&).
std::string debug_text(const Query& query);

// The values of the query's secret and bytes fields, which debug_text never
// shows, and the query with every byte of them replaced by `filler`.
std::vector<redact::HiddenField> hidden_fields(const Query& query);
Query with_hidden_fields_filled(Query query, char filler);
// The fields of the kind of index `kind`, in declaration order, with how
// the record table lets each be shown.
std::vector<std::pair<std::string_view, redact::Exposure>> query_field_exposures(std::size_t kind);

// Emits the debug-level "query" trace, rendering only when enabled.
void trace_query(const Query& query);

}  // namespace orvane
