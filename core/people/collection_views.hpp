#pragma once
// The per-install and per-collection views of the log: the recent activity
// of one install in one Things collection, the activity feed of a Things
// collection, and the device claim graph of the grouping claims.
//
// They read the events the views need (ViewRows, kept current by a
// LiveLogFold of ViewRowsFold) with the thing index of the moment, so that
// membership follows the tree as it is now. Pure functions of their
// arguments; `now_ms` is the caller's clock.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/events/domain.hpp"
#include "core/json/tree.hpp"
#include "core/people/chunked_rows.hpp"
#include "core/people/people_projection.hpp"
#include "core/things/thing_index.hpp"

namespace orvane::people {

// The stored events the views read (replicated events with an authoring
// install and thing, and the counted kinds of the feed), in log order, and
// the fold that keeps them.
struct TakeViewRow {
  std::optional<DomainEvent> operator()(const DomainEvent& event) const;
};
using ViewRows = ChunkedRows<DomainEvent>;
using ViewRowsFold = RowsFold<DomainEvent, TakeViewRow, 4096>;

ViewRows view_rows_of(std::span<const StoredDomainEvent> events);

// --- install recent activity ---

struct InstallRecentActivityRow {
  std::string event_type;
  std::string kind_short;
  std::string summary;
  std::string thing_id;
  std::string timestamp;
  std::string event_id;
  bool operator==(const InstallRecentActivityRow&) const = default;
};

// The label a line uses for a thing: its label when not blank, else
// "Untitled thing [<first 8>]".
std::string thing_label(const ThingIndex& index, std::string_view thing_id);
// Rows of the install's replicated events in the collection, newest first
// (log order among equal times), at most `limit`; with `max_age_ms` > 0 only
// events at most that old (whole seconds).
std::vector<InstallRecentActivityRow> build_install_recent_activity(const ViewRows& rows, const ThingIndex& index,
                                                                    std::string_view install_id,
                                                                    std::string_view things_collection_id,
                                                                    std::size_t limit, std::int64_t max_age_ms,
                                                                    std::int64_t now_ms);
json::Tree install_activity_json(const std::vector<InstallRecentActivityRow>& rows);

// --- collection activity feed ---

struct ThingsCollectionActivityItem {
  std::string kind;  // "chat" or "thing"
  std::string target_id;
  std::string label;
  std::string subtext;
  std::string latest_ts;
  std::optional<std::uint32_t> descendant_count;
  bool operator==(const ThingsCollectionActivityItem&) const = default;
};

// "Created", "Renamed", ...; "Updated" for any kind the feed does not count.
std::string_view event_kind_short(std::string_view event_type);
// The short texts of the up to 4 most recent distinct kinds, earliest
// first, joined with ", ".
std::string summarize_event_kinds(std::span<const std::string_view> event_types);
std::vector<ThingsCollectionActivityItem> build_things_collection_activity(const ViewRows& rows,
                                                                           const ThingIndex& index,
                                                                           std::string_view root_id,
                                                                           std::int64_t now_ms);
json::Tree collection_activity_json(const std::vector<ThingsCollectionActivityItem>& items);

// --- device claim graph ---

struct GroupingClaimFact {
  std::string event_id;
  std::string things_collection_id;
  std::string subject_install_id;
  std::string claimed_by_install_id;
  std::string timestamp;
  std::optional<std::string> supersedes_event_id;
  InstallGroupingClaim claim;
  bool operator==(const GroupingClaimFact&) const = default;
};

std::optional<GroupingClaimFact> parse_grouping_claim_fact(const DomainEvent& event);
// The facts no kept correction supersedes, in log order.
std::vector<GroupingClaimFact> active_grouping_claim_facts(const ViewRows& rows,
                                                           const std::optional<std::string>& collection);

struct DeviceClaimGraph {
  std::vector<GroupingClaimFact> edges;  // supersedes_event_id unused; by subject, then claimer
  std::vector<std::string> disputed_subjects;  // sorted
};
DeviceClaimGraph build_claim_graph(const ViewRows& rows, const std::optional<std::string>& collection);
// {"edges", "disputedSubjectInstallIds", "unclassifiedSubjectInstallIds"}.
json::Tree device_claim_graph_json(const ViewRows& rows, const ThingIndex& index, std::string_view local_install_id,
                                   const std::optional<std::string>& collection);
// The install is held by the Me person.
bool install_on_me(const PeopleTreeDto& tree, std::string_view install_id);

}  // namespace orvane::people
