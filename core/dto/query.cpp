/*
 * Turns JSON into a typed Query, and a Query into debug text, through one table with a list of
 * field rows per kind. The type tag picks the kind, an empty record of it is made inside the
 * variant, and the rows fill it. read_query starts from a buffered value and read_query_arg from
 * an IPC body's text, but both use the same rows. A new kind needs its place in QueryVariant, a
 * FIELDS entry if it has fields, and a line in ORVANE_EACH_QUERY_KIND in the same order.
 */
#include "core/dto/query.hpp"

#include <array>

#include "core/base/listed_kinds.hpp"
#include "core/base/trace.hpp"
#include "core/dto/kind_table.hpp"
#include "core/json/describe.hpp"

namespace orvane {
namespace {

// Names and values are paired by index, so the two arrays must change together. std::array fills
// missing entries with defaults without an error, so a forgotten name would become an empty one.
constexpr std::array<std::string_view, 4> kScopeNames = {"all", "things", "people", "chat"};
constexpr std::array<SearchScope, 4> kScopeValues = {SearchScope::All, SearchScope::Things, SearchScope::People,
                                                     SearchScope::Chat};
constexpr std::array<std::string_view, 4> kScopeDebug = {"All", "Things", "People", "Chat"};
// "recent" is a second name of "newest".
constexpr std::array<std::string_view, 5> kSortNames = {"newest", "recent", "oldest", "alphabetical",
                                                        "reverseAlphabetical"};
// One value per name, not per enumerator: "recent" is at index 1 and gives Newest, "oldest" at
// index 2 gives Oldest.
constexpr std::array<SearchSort, 5> kSortValues = {SearchSort::Newest, SearchSort::Newest, SearchSort::Oldest,
                                                   SearchSort::Alphabetical, SearchSort::ReverseAlphabetical};
// Indexed by the enumerator's number, not by the position in kSortNames, so it has four entries
// and must follow the order of SearchSort.
constexpr std::array<std::string_view, 4> kSortDebug = {"Newest", "Oldest", "Alphabetical", "ReverseAlphabetical"};

// Accepts a choice as a string, "people", or as a map with that name as its one key and null as
// the value, {"people": null}.
template <class E, std::size_t N>
Result<E> read_unit_enum(const json::BufferedValue& v, const std::array<std::string_view, N>& names,
                         const std::array<E, N>& values) {
  auto by_name = [&](std::string_view name) -> Result<E> {
    if (auto i = json::match_name(name, names)) return values[*i];
    return fail(json::unknown_variant(name, names));
  };
  if (v.is_string()) return by_name(v.as_string());
  if (v.is_object()) {
    const auto& members = v.as_object();
    // An empty map is refused here as well, so front() below has a member to look at.
    if (members.size() != 1) return fail(json::invalid_value("map", "map with a single key"));
    // The name is checked before the payload: {"bogus": 1} reports an unknown variant, while
    // {"people": 1} reports that a unit was expected.
    auto e = by_name(members.front().key);
    if (!e) return e;
    if (!members.front().value.is_null()) return fail(json::invalid_type(members.front().value, "unit"));
    return e;
  }
  return fail(json::invalid_type(v, "string or map"));
}

}  // namespace

Result<SearchScope> read_search_scope(const json::BufferedValue& v) {
  return read_unit_enum(v, kScopeNames, kScopeValues);
}
Result<SearchSort> read_search_sort(const json::BufferedValue& v) { return read_unit_enum(v, kSortNames, kSortValues); }

namespace dto {
namespace {

using json::Presence;
using namespace qry;

// Wraps a reader of T so that null gives none; other values go to Reader, whose error is passed on
// unchanged. For a limit, null gives none and 5 gives 5.
template <class T, auto Reader>
Result<std::optional<T>> opt(json::BufferedValue&& v) {
  if (v.is_null()) return std::optional<T>();
  auto r = Reader(std::move(v));
  if (!r) return fail(std::move(r.error()));
  return std::optional<T>(std::move(*r));
}

// Short names for the reader column of the field tables. The opt_ readers accept null. DL rows
// must take a plain reader such as json::read_bool instead, because there null has to be refused.
constexpr auto text = json::read_text;
constexpr auto opt_text = json::read_opt_text;
constexpr auto opt_bool = opt<bool, json::read_bool>;
constexpr auto opt_usize = opt<std::uint64_t, json::read_usize>;
constexpr auto opt_i64 = opt<std::int64_t, json::read_i64>;
constexpr auto opt_text_list = opt<std::vector<std::string>, json::read_text_list>;

// These adapters give the enum and patch readers the signature that the rows use, one rvalue value
// in and a Result out.
Result<SearchScope> read_scope(json::BufferedValue&& v) { return read_search_scope(v); }
Result<SearchSort> read_sort(json::BufferedValue&& v) { return read_search_sort(v); }
Result<std::vector<GovernedFieldPatchDto>> read_patches(json::BufferedValue&& v) {
  return read_field_patches(std::move(v));
}

// The cast is unchecked, so this renderer and render_sort may appear in SearchLocal rows alone.
// They are needed because render_value has no overload for the two enums, which the default
// renderer would call.
void render_scope(std::string& out, const void* record) {
  out.append(kScopeDebug[static_cast<int>(static_cast<const SearchLocal*>(record)->scope)]);
}
void render_sort(std::string& out, const void* record) {
  out.append(kSortDebug[static_cast<int>(static_cast<const SearchLocal*>(record)->sort)]);
}

}  // namespace

// Field tables, in declaration order. R: required; O: optional (the array
// form still needs the element); OL: optional and defaulted to none, may be
// left off; DL: defaulted (null refused), may be left off.
//
// A field whose value is a secret takes RS, OS or OLS, and one that carries
// bulk bytes (base64) RB or OLB: the row is all it takes to keep the value
// out of the query trace and of every other rendering
// (core/base/redaction.hpp).
#define RS(T, m, rd) hidden_kfield<&T::m, rd, redact::Exposure::Secret>(#m, Presence::Required, false)
#define OS(T, m, rd) hidden_kfield<&T::m, rd, redact::Exposure::Secret>(#m, Presence::Optional, false)
#define OLS(T, m, rd) hidden_kfield<&T::m, rd, redact::Exposure::Secret>(#m, Presence::Optional, true)
#define RB(T, m, rd) hidden_kfield<&T::m, rd, redact::Exposure::Bytes>(#m, Presence::Required, false)
#define OLB(T, m, rd) hidden_kfield<&T::m, rd, redact::Exposure::Bytes>(#m, Presence::Optional, true)
// The member's own name becomes the JSON key and the label in debug text, so renaming a member in
// a record also changes what callers must send.
#define R(T, m, rd) kfield<&T::m, rd>(#m, Presence::Required, false)
// O and OL differ in the final flag, which says whether the array form may stop before this field.
#define O(T, m, rd) kfield<&T::m, rd>(#m, Presence::Optional, false)
#define OL(T, m, rd) kfield<&T::m, rd>(#m, Presence::Optional, true)
#define DL(T, m, rd) kfield<&T::m, rd>(#m, Presence::Default, true)
// Specialises Fields for one kind, which is how KindTable learns that the kind has fields. A kind
// without an entry counts as a unit: its object form is accepted with any further members ignored,
// and a non-empty array form is refused. The entries must stand before table(), where the
// specialisations are first looked up.
#define FIELDS(T, ...)                              \
  template <>                                       \
  struct Fields<T> {                                \
    static constexpr KField list[] = {__VA_ARGS__}; \
  };

// Row order is part of the format, since the array form is matched by position and debug text
// lists fields in this order. GetThingsNear, for instance, takes center_lat, center_lng, radius_km
// and include_collections in turn, and swapping the first two rows would swap the coordinates
// without a type error.
FIELDS(GetThings, R(GetThings, parent_id, text))
FIELDS(GetThing, R(GetThing, thing_id, text))
FIELDS(GetDeletedThings, R(GetDeletedThings, parent_id, text))
FIELDS(GetThingDescendantCount, R(GetThingDescendantCount, thing_id, text))
FIELDS(GetThingDescendantIds, R(GetThingDescendantIds, thing_id, text))
FIELDS(GetThingsSubtree, R(GetThingsSubtree, root_id, text))
FIELDS(ListTimeBudgets, DL(ListTimeBudgets, include_archived, json::read_bool))
FIELDS(GetTimeBudget, R(GetTimeBudget, budget_id, text))
FIELDS(CountThingsReferencingTimeBudget, R(CountThingsReferencingTimeBudget, budget_id, text))
FIELDS(GetThingActivity, R(GetThingActivity, thing_id, text))
FIELDS(GetThingsCollectionActivity, R(GetThingsCollectionActivity, things_collection_thing_id, text))
FIELDS(GetThingDoDate, R(GetThingDoDate, thing_id, text))
FIELDS(GetThingColor, R(GetThingColor, thing_id, text))
FIELDS(GetMessages, R(GetMessages, thing_id, text))
FIELDS(GetThingMessages, R(GetThingMessages, thing_id, text))
FIELDS(GetDomainEventsSince, R(GetDomainEventsSince, since_seq, json::read_i64),
       R(GetDomainEventsSince, limit, json::read_usize))
FIELDS(GetDeviceClaimGraph, OL(GetDeviceClaimGraph, things_collection_id, opt_text))
FIELDS(GetInstallRecentActivity, R(GetInstallRecentActivity, install_id, text),
       R(GetInstallRecentActivity, things_collection_id, text), O(GetInstallRecentActivity, limit, opt_usize),
       O(GetInstallRecentActivity, max_age_ms, opt_i64))
FIELDS(GetThingsCollectionDefinitionAvailability,
       OL(GetThingsCollectionDefinitionAvailability, things_collection_thing_id, opt_text))
FIELDS(GetCollectionInventory, R(GetCollectionInventory, things_collection_thing_id, text))
FIELDS(GetCommunityCommodityPackAdoptionStatus,
       R(GetCommunityCommodityPackAdoptionStatus, things_collection_thing_id, text))
FIELDS(ListBundledDefinitionPackStatuses, R(ListBundledDefinitionPackStatuses, things_collection_thing_id, text))
FIELDS(GetMyPlan, R(GetMyPlan, today_start_iso, text), R(GetMyPlan, today_end_iso, text),
       R(GetMyPlan, utc_offset_minutes, json::read_i32))
FIELDS(GetScheduledPlan, R(GetScheduledPlan, start_iso, text), R(GetScheduledPlan, end_iso, text),
       R(GetScheduledPlan, utc_offset_minutes, json::read_i32))
FIELDS(GetDocumentSpec, R(GetDocumentSpec, document_id, text))
FIELDS(GetDocumentRender, R(GetDocumentRender, document_id, text))
FIELDS(GetThingsNear, R(GetThingsNear, center_lat, json::read_f64), R(GetThingsNear, center_lng, json::read_f64),
       R(GetThingsNear, radius_km, json::read_f64), O(GetThingsNear, include_collections, opt_text_list))
FIELDS(MarketplaceListingsNear, R(MarketplaceListingsNear, center_lat, json::read_f64),
       R(MarketplaceListingsNear, center_lng, json::read_f64), R(MarketplaceListingsNear, radius_km, json::read_f64),
       O(MarketplaceListingsNear, limit, opt_usize))
FIELDS(MarketplaceListingsBySubject, R(MarketplaceListingsBySubject, query, text),
       O(MarketplaceListingsBySubject, limit, opt_usize))
FIELDS(GetThingsCollectionChatPreview, R(GetThingsCollectionChatPreview, things_collection_thing_id, text),
       O(GetThingsCollectionChatPreview, limit, opt_usize))
FIELDS(GetSyncMailboxDebug, OL(GetSyncMailboxDebug, things_collection_id, opt_text))
FIELDS(GetChatDeliveryState, R(GetChatDeliveryState, thing_id, text),
       R(GetChatDeliveryState, message_ids, json::read_text_list))
FIELDS(GetSyncEventDump, OL(GetSyncEventDump, thing_id, opt_text))
FIELDS(GetRelayDebugLogs, OL(GetRelayDebugLogs, limit, json::read_opt_u32))
FIELDS(GetPhotoBlob, R(GetPhotoBlob, content_hash, text), R(GetPhotoBlob, things_collection_id, text),
       O(GetPhotoBlob, thing_id, opt_text))
FIELDS(ReadPhotoBlobChunk, R(ReadPhotoBlobChunk, content_hash, text), R(ReadPhotoBlobChunk, offset, json::read_u64),
       R(ReadPhotoBlobChunk, length, json::read_u64))
FIELDS(GetSiblingPhotos, R(GetSiblingPhotos, thing_id, text))
FIELDS(WaitForThingIndexReady, DL(WaitForThingIndexReady, timeout_ms, json::read_u64))
FIELDS(ListDefinitionUpgradeCandidates, R(ListDefinitionUpgradeCandidates, things_collection_thing_id, text))
FIELDS(GetThingDefinition, R(GetThingDefinition, definition_id, text))
FIELDS(GetDefinitionSource, R(GetDefinitionSource, definition_id, text))
FIELDS(GetGovernedThing, R(GetGovernedThing, thing_id, text))
FIELDS(ListThingsByLifecycleStage, R(ListThingsByLifecycleStage, things_collection_thing_id, text),
       O(ListThingsByLifecycleStage, definition_id, opt_text), O(ListThingsByLifecycleStage, box_id, opt_text))
FIELDS(GetUnitSymbols, R(GetUnitSymbols, thing_ids, json::read_text_list))
FIELDS(GetNextForm, R(GetNextForm, thing_id, text), DL(GetNextForm, staged_fields, read_patches))
FIELDS(GetDefinitionForm, R(GetDefinitionForm, definition_id, text), DL(GetDefinitionForm, staged_fields, read_patches))
FIELDS(SearchLocal, R(SearchLocal, query, text),
       kfield<&SearchLocal::scope, read_scope>("scope", Presence::Required, false, &render_scope),
       kfield<&SearchLocal::sort, read_sort>("sort", Presence::Required, false, &render_sort),
       O(SearchLocal, limit, opt_usize), O(SearchLocal, include_deleted, opt_bool),
       O(SearchLocal, include_archived, opt_bool), O(SearchLocal, require_location, opt_bool))

#undef FIELDS
#undef OLB
#undef RB
#undef OLS
#undef OS
#undef RS
#undef DL
#undef OL
#undef O
#undef R

namespace {

// The table is built on the first call, and the language makes that safe when threads arrive
// together. It is never changed afterwards and lives until the program ends, so spans and views
// taken from it can be kept by callers. "Query" goes into the messages as the enum name, as in
// "struct variant Query::" followed by the kind's name.
const KindTable<QueryVariant>& table() {
  static const KindTable<QueryVariant> t("Query");
  return t;
}

}  // namespace
}  // namespace dto

// Adding or removing a kind stops the build here until the count is changed, a prompt to check the
// field tables too: a forgotten FIELDS entry raises no error of its own.
static_assert(std::variant_size_v<QueryVariant> == 58);

// Query declares its moves noexcept, so a member that threw while moving would end the program. A
// throwing assignment could also leave the variant without a value, and the table lookups by
// index() would then run out of range.
static_assert(std::is_nothrow_move_constructible_v<QueryVariant> && std::is_nothrow_move_assignable_v<QueryVariant>);

Query::Query() = default;
Query::Query(QueryVariant&& v) : value(std::move(v)) {}
Query::Query(const QueryVariant& v) : value(v) {}

// Names the alternative by its index instead of letting the variant choose by conversion, so the
// kind stored is exactly the type that was passed.
template <class Kind>
  requires kIsQueryKind<Kind>
Query::Query(const Kind& kind) : value(std::in_place_index<detail::VariantIndexOf<Kind, QueryVariant>::value>, kind) {}
// Kind&& would also bind to lvalues, with Kind deduced as a reference. The constraint rules that
// out, so a named record goes to the copying constructor above and is not moved from unnoticed.
template <class Kind>
  requires(kIsQueryKind<Kind> && !std::is_reference_v<Kind>)
Query::Query(Kind&& kind)
    : value(std::in_place_index<detail::VariantIndexOf<Kind, QueryVariant>::value>, std::move(kind)) {}

// Every kind, in declaration order (checked against QueryVariant below).
#define ORVANE_EACH_QUERY_KIND(X) \
  X(qry::GetAppVersion) \
  X(qry::GetThings) \
  X(qry::GetThing) \
  X(qry::GetDeletedThings) \
  X(qry::GetThingDescendantCount) \
  X(qry::GetThingDescendantIds) \
  X(qry::GetThingsSubtree) \
  X(qry::ListTimeBudgets) \
  X(qry::GetTimeBudget) \
  X(qry::CountThingsReferencingTimeBudget) \
  X(qry::GetThingActivity) \
  X(qry::GetThingsCollectionActivity) \
  X(qry::GetThingDoDate) \
  X(qry::GetThingColor) \
  X(qry::GetMessages) \
  X(qry::GetThingMessages) \
  X(qry::GetDomainEventsSince) \
  X(qry::GetInstallId) \
  X(qry::GetWelcomeFirstRunSeen) \
  X(qry::GetPresenceThingsCollectionId) \
  X(qry::GetConnectionStatus) \
  X(qry::GetPeople) \
  X(qry::GetDeviceClaimGraph) \
  X(qry::GetInstallRecentActivity) \
  X(qry::GetThingsCollectionAttention) \
  X(qry::GetThingsCollectionDefinitionAvailability) \
  X(qry::GetCollectionInventory) \
  X(qry::GetCommunityCommodityPackAdoptionStatus) \
  X(qry::ListBundledDefinitionPackStatuses) \
  X(qry::GetMyPlan) \
  X(qry::GetScheduledPlan) \
  X(qry::GetDocumentSpec) \
  X(qry::GetDocumentRender) \
  X(qry::GetThingsNear) \
  X(qry::MarketplaceListingsNear) \
  X(qry::MarketplaceListingsBySubject) \
  X(qry::GetThingsCollectionChatPreview) \
  X(qry::GetExportQueueStats) \
  X(qry::GetSyncMailboxDebug) \
  X(qry::GetChatDeliveryState) \
  X(qry::GetSyncEventDump) \
  X(qry::GetRelayDebugLogs) \
  X(qry::GetPhotoBlob) \
  X(qry::ReadPhotoBlobChunk) \
  X(qry::GetSiblingPhotos) \
  X(qry::WaitForThingIndexReady) \
  X(qry::ListRegistryDefinitions) \
  X(qry::ListExternalThingDefinitions) \
  X(qry::SyncPublishedDefinitions) \
  X(qry::ListDefinitionUpgradeCandidates) \
  X(qry::GetThingDefinition) \
  X(qry::GetDefinitionSource) \
  X(qry::GetGovernedThing) \
  X(qry::ListThingsByLifecycleStage) \
  X(qry::GetUnitSymbols) \
  X(qry::GetNextForm) \
  X(qry::GetDefinitionForm) \
  X(qry::SearchLocal)

// The constructor templates are defined in this source file, so other sources can link against
// them just for the kinds instantiated here. Each kind gets two, one that copies and one that
// moves.
#define ORVANE_MAKE_QUERY_FROM(K)      \
  template Query::Query(const K& kind); \
  template Query::Query(K&& kind);
// Must follow the template definitions above. The same list is then compared with QueryVariant, so
// a kind left out or out of order fails the build instead of a later link.
ORVANE_EACH_QUERY_KIND(ORVANE_MAKE_QUERY_FROM)
#undef ORVANE_MAKE_QUERY_FROM

#define ORVANE_LISTED_QUERY_KIND(K) K,
static_assert(std::is_same_v<ListedKinds<ORVANE_EACH_QUERY_KIND(ORVANE_LISTED_QUERY_KIND) void>,
                             VariantKinds<QueryVariant>>,
              "ORVANE_EACH_QUERY_KIND must list QueryVariant's kinds, in order");
#undef ORVANE_LISTED_QUERY_KIND
#undef ORVANE_EACH_QUERY_KIND
// Copying duplicates the strings and lists of the record held, so it can throw, unlike the two
// moves below.
Query::Query(const Query&) = default;
Query::Query(Query&&) noexcept = default;
Query& Query::operator=(Query&&) noexcept = default;
Query::~Query() = default;

// kind() is the position in QueryVariant and the table is filled in that same order, so it serves
// directly as the index.
std::string_view Query::name() const { return dto::table().info(kind()).name; }

// Entry i is the name of kind i. The readers match the type tag against this same list.
std::span<const std::string_view> query_kind_names() { return dto::table().names(); }

Result<Query> read_query(json::BufferedValue&& record) {
  const auto& t = dto::table();
  // The tag is settled before any field is read, so an unknown kind is reported even when the
  // fields are wrong too.
  auto split = dto::split_tagged(record, "type", "internally tagged enum Query", t.names());
  if (!split) return fail(std::move(split.error()));
  // Reads from what the split left of record, in its object or array form. The errors here carry
  // no command or key, unlike those of read_query_arg.
  auto v = t.read(*split);
  if (!v) return fail(std::move(v.error()));
  return Query{std::move(*v)};
}

// Copies the whole value tree so that the caller's record stays as it was. A caller that is
// finished with its record should move it in and spare the copy.
Result<Query> read_query(const json::BufferedValue& record) { return read_query(json::BufferedValue(record)); }

Result<Query> read_query_arg(const IpcBody& body) {
  constexpr std::string_view kCommand = "handle_query";
  constexpr std::string_view kKey = "query";
  // Checks the whole body first, so a syntax error after the argument wins over a bad field inside
  // it. The result borrows body.text, which has to stay alive until the record is read below.
  auto arg = locate_ipc_argument(body, kCommand, kKey);
  if (!arg) return fail(invalid_ipc_args(kKey, kCommand, arg.error()));
  // The tag key and the expected-type text must equal those in read_query, or the same bad record
  // would give different messages on the two paths. {"query":{"type":"x"}} passes the search above
  // and fails here as an unknown variant, wrapped with the key and the command.
  auto v = dto::table().read_argument(*arg, "type", "internally tagged enum Query");
  if (!v) return fail(invalid_ipc_args(kKey, kCommand, v.error()));
  return Query{std::move(*v)};
}

// Fields declared with a hiding macro show their mask here, so this is the form to use for logs.
std::string debug_text(const Query& query) { return dto::table().debug_text(query.value); }

// Returns the real values, not the masks, so the result must not be printed. The rows above all
// use plain macros or kfield, so the list is empty until a row takes a hiding one.
std::vector<redact::HiddenField> hidden_fields(const Query& query) { return dto::table().hidden_fields(query.value); }

// kind is a position in QueryVariant, 0 to 57, and indexes the table directly. A kind without
// fields gives an empty list.
std::vector<std::pair<std::string_view, redact::Exposure>> query_field_exposures(std::size_t kind) {
  return dto::table().field_exposures(kind);
}

// Works on its own copy, so the caller's query keeps its values. With filler '*' a hidden "abc"
// becomes "***"; an empty text stays empty and an absent one stays absent.
Query with_hidden_fields_filled(Query query, char filler) {
  dto::table().fill_hidden_fields(query.value, filler);
  return query;
}

void trace_query(const Query& query) {
  // The text is built when the callable runs, not before the call. It captures query by reference,
  // so it must run before trace_query returns and must not be stored.
  trace::query([&] { return debug_text(query); });
}

}  // namespace orvane
