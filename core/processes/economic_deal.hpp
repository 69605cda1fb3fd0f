#pragma once
// The listing context of economic deals: the offer snapshot (the offer of a
// public listing as seen when a contact or a deal was made) and its summary
// text, the one listing-context thing per (Things collection, listing), the
// lookups over governed state that find it, and the test that tells a
// deal-leg definition apart.
//
// Lookups read snapshots (the governed state, a thing index); the only
// operation that appends is ensure_listing_context.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/commands/command_support.hpp"
#include "core/governed/governed_creation.hpp"
#include "core/processes/listing_lookups.hpp"

namespace orvane::processes {

inline constexpr std::string_view kListingContextDefinition = "@orvane/listing-context@0.1.0";
inline constexpr std::string_view kEconomicDealDefinition = "@orvane/economic-deal@0.1.0";
inline constexpr std::string_view kListingContextPrefix = "@orvane/listing-context@";
inline constexpr std::string_view kDealLegPrefix = "@orvane/economic-deal-leg@";
inline constexpr std::string_view kDealAccepterLegPrefix = "@orvane/economic-deal-accepter-leg@";

struct OfferSnapshot {
  std::string listing_id;  // trimmed
  std::string direction;   // empty when unknown
  std::optional<std::string> subject_text;
  std::optional<std::string> publisher_public_name_hint;
  std::vector<ListingDisplayRow> display_rows;
  std::string summary;
  SuggestedDealTerms suggested_deal_terms;

  // {"direction", "displayRows", "listingId", "publisherPublicNameHint",
  // "subjectText", "suggestedDealTerms" (left out without legs), "summary"}.
  json::Tree to_json_value() const;
  // The compact text of to_json_value.
  std::string to_json_string() const;
};

// The offer as the plane knows it: the record this device published, else
// the dataset's row (summarised by its subject hint when it has neither a
// name hint nor display rows), else a fallback summarised "Listing {id}".
// Never fails.
async::Task<OfferSnapshot> resolve_offer_snapshot(std::shared_ptr<const ListingLookups> plane, std::string listing_id);

// Lines joined by "\n": "[hint · ]{Direction} · {subject}" (or "(no
// subject)", the subject alone, "Public offer"), then one line per display
// row, at most eight.
std::string format_offer_summary(const std::optional<std::string>& publisher_public_name_hint,
                                 std::string_view direction, const std::optional<std::string>& subject_text,
                                 const std::vector<ListingDisplayRow>& display_rows);

// The first character upper-cased with full case mapping, the rest kept.
std::string capitalize(std::string_view text);

// The thing's "listingId" when it is a JSON string (untrimmed).
std::optional<std::string> listing_context_listing_id(const GovernedState& state, std::string_view thing_id);

// The oldest (created_ts, then id) listing-context child of the root whose
// "listingId" equals the trimmed listing id after trimming.
std::optional<std::string> find_listing_context_thing_id(const ThingIndex& index, const GovernedState& state,
                                                         std::string_view root_id, std::string_view listing_id);

// The trimmed reference starts with one of the two deal-leg prefixes.
bool is_economic_deal_leg_definition(std::string_view definition_ref);

struct ListingContext {
  std::string thing_id;
  OfferSnapshot snapshot;
};
// The collection's listing-context thing for the listing, created with its
// three fields in one batch (after enabling the listing-context and deal
// definitions when they are not) when there is none. The find and the
// create run under the collection's listing-context lock, so two calls
// cannot both create one. Errors: the store's, the registry client's, the
// cache's texts, "listing-context definition not in cache", the package id
// parser's.
async::Task<Result<ListingContext>> ensure_listing_context(commands::CommandEnv env, governed::GovernedDeps deps,
                                                           std::shared_ptr<const ListingLookups> plane,
                                                           std::string root_id, std::string listing_id);

}  // namespace orvane::processes
