#include "core/projection/replication_allow_list.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "core/events/domain_catalog.hpp"

namespace orvane {
namespace {

constexpr std::array<std::string_view, 52> kAllowed = {
    // Things
    "ThingCreated", "FieldValueSet", "ThingStatusSet", "ThingLabelSet", "ThingRankSet", "ThingParentSet",
    "ThingAssigneeAdded", "ThingAssigneeRemoved", "ThingDeleted", "ThingRestored", "DoDateAdded",
    "DoDateModified", "DoDateRemoved", "ThingColorSet", "ThingColorCleared", "ThingLocationSet",
    "ThingLocationCleared", "ThingSpecialSet", "ThingHelpMeSet",
    // Chat
    "ChatMessageSent", "MessageDelivered", "ChatReadMarked", "ThingCreatedFromMessage", "MessageAttachedToThing",
    // Collections and contacts
    "ThingsCollectionAttentionSet", "ContactRequestAccepted", "ContactRequestRefused",
    "ThingsCollectionDefinitionAvailabilitySet", "CollectionStockAdjusted",
    // Photos
    "PhotoBlobLinked", "PhotoOcrTextSet",
    // Workflows
    "WorkflowStepMetaSet", "WorkflowDefinitionPublished", "WorkflowDefinitionRetired", "WorkflowRunStarted",
    "WorkflowStepEntered", "WorkflowStepCompleted", "WorkflowAskAnswered", "WorkflowAskLocationAnswered",
    "WorkflowAskLocationAnswerRemoved", "WorkflowDecided", "WorkflowRunCompleted", "WorkflowRunMaterialized",
    // Governed things
    "ThingTypeVersionConfigured", "ThingTypeVersionPublished", "ThingFieldValueSet", "ThingFieldValueCleared",
    "ThingRelationAdded", "ThingRelationRemoved", "DocumentSpecSet",
    // Install grouping
    "InstallGroupingClaimed", "InstallGroupingClaimCorrected",
};

// The authoring-install field of each kind that has one; every other kind
// has none.
constexpr std::pair<std::string_view, std::string_view> kAuthorField[] = {
    {"ThingCreated", "creator"},
    {"FieldValueSet", "set_by"},
    {"ThingStatusSet", "set_by"},
    {"ThingLabelSet", "set_by"},
    {"ThingRankSet", "set_by"},
    {"ThingParentSet", "set_by"},
    {"ThingsCollectionDefinitionAvailabilitySet", "set_by"},
    {"CollectionStockAdjusted", "set_by"},
    {"DoDateAdded", "set_by"},
    {"DoDateModified", "set_by"},
    {"ThingColorSet", "set_by"},
    {"ThingLocationSet", "set_by"},
    {"ThingSpecialSet", "set_by"},
    {"ThingHelpMeSet", "set_by"},
    {"PhotoOcrTextSet", "set_by"},
    {"WorkflowStepMetaSet", "set_by"},
    {"ThingFieldValueSet", "set_by"},
    {"DocumentSpecSet", "set_by"},
    {"ChatMessageSent", "from"},
    {"MessageDelivered", "install_id"},
    {"ChatReadMarked", "install_id"},
    {"ThingsCollectionAttentionSet", "install_id"},
    {"MessageAttachedToThing", "attached_by"},
    {"ThingDeleted", "deleted_by"},
    {"ThingRestored", "restored_by"},
    {"ContactRequestPing", "redeemer_install_id"},
    {"ContactRequestAccepted", "accepted_by"},
    {"ContactRequestRefused", "refused_by"},
    {"DoDateRemoved", "removed_by"},
    {"WorkflowAskLocationAnswerRemoved", "removed_by"},
    {"ThingRelationRemoved", "removed_by"},
    {"ThingColorCleared", "cleared_by"},
    {"ThingLocationCleared", "cleared_by"},
    {"ThingFieldValueCleared", "cleared_by"},
    {"PhotoBlobLinked", "linked_by"},
    {"WorkflowDefinitionPublished", "published_by"},
    {"ThingTypeVersionPublished", "published_by"},
    {"WorkflowDefinitionRetired", "retired_by"},
    {"WorkflowRunStarted", "started_by"},
    {"WorkflowStepEntered", "entered_by"},
    {"WorkflowStepCompleted", "completed_by"},
    {"WorkflowRunCompleted", "completed_by"},
    {"WorkflowAskAnswered", "answered_by"},
    {"WorkflowAskLocationAnswered", "answered_by"},
    {"WorkflowDecided", "decided_by"},
    {"WorkflowRunMaterialized", "materialized_by"},
    {"ThingTypeVersionConfigured", "configured_by"},
    {"ThingRelationAdded", "added_by"},
    {"InstallGroupingClaimed", "claimed_by_install_id"},
    {"InstallGroupingClaimCorrected", "claimed_by_install_id"},
};

struct KindFacts {
  bool allowed = false;
  const FieldDescriptor* author = nullptr;  // a Text or OptText field
};

// Per kind, built once from the descriptor table so the lookups above stay
// by name and the per-event work is an index.
const std::array<KindFacts, 73>& kind_facts() {
  static const auto facts = [] {
    std::array<KindFacts, 73> out{};
    const auto kinds = domain_event_kinds();
    for (std::size_t k = 0; k < kinds.size() && k < out.size(); ++k) {
      const auto& kind = kinds[k];
      out[k].allowed = std::ranges::find(kAllowed, kind.type_name) != kAllowed.end();
      for (const auto& [type, key] : kAuthorField) {
        if (type != kind.type_name) continue;
        for (const auto& field : kind.fields) {
          if (field.key == key && (field.type == FieldType::Text || field.type == FieldType::OptText)) {
            out[k].author = &field;
          }
        }
      }
    }
    return out;
  }();
  return facts;
}

}  // namespace

std::span<const std::string_view> sync_allowed_event_types() { return kAllowed; }

bool is_event_type_sync_allowed(std::string_view event_type) {
  return std::ranges::find(kAllowed, event_type) != kAllowed.end();
}

bool is_sync_eligible(const DomainEvent& event, const ThingIndex& index) {
  if (event.kind() >= kind_facts().size() || !kind_facts()[event.kind()].allowed) return false;
  const std::string_view thing = thing_id(event);
  if (thing.empty()) return false;
  // Known, visible or deleted: an edit made while a deletion from another
  // device came in is still this device's work, which every other device
  // folds into the same deleted record (and shows once it is restored).
  const std::string id(thing);
  if (!index.records.contains(id) && !index.deleted_records.contains(id)) return false;
  return resolve_things_collection_root_from_index(index, thing).has_value();
}

std::optional<std::string> resolve_things_collection_id(std::string_view thing_id, const ThingIndex& index) {
  return resolve_things_collection_root_from_index(index, thing_id);
}

std::optional<std::string_view> event_authoring_install_id(const DomainEvent& event) {
  if (event.kind() >= kind_facts().size()) return std::nullopt;
  const FieldDescriptor* field = kind_facts()[event.kind()].author;
  if (field == nullptr) return std::nullopt;
  const void* base = event_struct(event);
  if (field->type == FieldType::OptText) {
    const auto& value = field_ref<std::optional<std::string>>(base, *field);
    if (!value) return std::nullopt;
    return std::string_view(*value);
  }
  return std::string_view(field_ref<std::string>(base, *field));
}

bool is_locally_authored(const DomainEvent& event, std::string_view install_id) {
  const auto author = event_authoring_install_id(event);
  return author.has_value() && *author == install_id;
}

}  // namespace orvane
