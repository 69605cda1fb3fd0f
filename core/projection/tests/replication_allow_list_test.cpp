#include "core/projection/replication_allow_list.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/events/domain_catalog.hpp"
#include "core/projection/thing_index_fold.hpp"

namespace orvane {
namespace {

// Every text field of a fresh event of `kind` set to its own key, so the
// authoring field shows by name.
DomainEvent event_with_keys_as_values(std::size_t kind) {
  DomainEvent event = make_event_of_kind(kind);
  void* base = event_struct(event);
  for (const auto& field : kind_descriptor(kind).fields) {
    if (field.type == FieldType::Text) field_ref<std::string>(base, field) = std::string(field.key);
    if (field.type == FieldType::OptText) field_ref<std::optional<std::string>>(base, field) = std::string(field.key);
  }
  return event;
}

TEST(ReplicationAllowList, HoldsFiftyTwoExactTypeNamesOfTheCatalog) {
  std::set<std::string_view> names;
  for (const auto& kind : domain_event_kinds()) names.insert(kind.type_name);
  std::size_t allowed = 0;
  for (auto name : sync_allowed_event_types()) {
    EXPECT_TRUE(names.contains(name)) << name;
    EXPECT_TRUE(is_event_type_sync_allowed(name));
    ++allowed;
  }
  EXPECT_EQ(allowed, 52u);
  EXPECT_EQ(std::set<std::string_view>(sync_allowed_event_types().begin(), sync_allowed_event_types().end()).size(),
            52u);
  for (std::string_view refused : {"thingCreated", "", "ContactRequestPing", "PersonCreated", "InstallIdAssigned",
                                   "ThingCreated ", "thingcreated", "TimeBudgetCreated", "PersonsMerged"}) {
    EXPECT_FALSE(is_event_type_sync_allowed(refused)) << refused;
  }
}

TEST(ReplicationAllowList, NamesTheAuthoringFieldOfEachKind) {
  const std::map<std::string_view, std::string_view> spot = {
      {"ThingCreated", "creator"},
      {"ChatMessageSent", "from"},
      {"MessageDelivered", "install_id"},
      {"ThingsCollectionAttentionSet", "install_id"},
      {"ThingRestored", "restored_by"},
      {"ContactRequestPing", "redeemer_install_id"},
      {"ThingFieldValueCleared", "cleared_by"},
      {"WorkflowRunCompleted", "completed_by"},
      {"ThingTypeVersionConfigured", "configured_by"},
      {"InstallGroupingClaimCorrected", "claimed_by_install_id"},
  };
  std::size_t with_author = 0;
  std::set<std::string_view> without;
  for (std::size_t k = 0; k < domain_event_kinds().size(); ++k) {
    const DomainEvent event = event_with_keys_as_values(k);
    const auto author = event_authoring_install_id(event);
    const std::string_view type = kind_descriptor(k).type_name;
    if (!author) {
      without.insert(type);
      continue;
    }
    ++with_author;
    if (auto it = spot.find(type); it != spot.end()) {
      EXPECT_EQ(*author, it->second) << type;
    }
  }
  EXPECT_EQ(with_author, 50u);
  EXPECT_EQ(without.size(), 23u);
  for (std::string_view t : {"ThingAssigneeAdded", "ThingAssigneeRemoved", "ThingCreatedFromMessage", "PersonCreated",
                             "PersonsMerged", "InstallIdAssigned", "TimeBudgetArchived"}) {
    EXPECT_TRUE(without.contains(t)) << t;
  }
}

TEST(ReplicationAllowList, LocalAuthorshipIsAnExactMatch) {
  DomainEvent label = ThingLabelSet{"e1", "t1", "x", "Install-A", "T"};
  EXPECT_TRUE(is_locally_authored(label, "Install-A"));
  EXPECT_FALSE(is_locally_authored(label, "install-a"));
  EXPECT_FALSE(is_locally_authored(label, "Install-A "));
  EXPECT_FALSE(is_locally_authored(label, ""));

  DomainEvent ping = ContactRequestPing{"p1", "R", "pend", "a", "b", "l", std::nullopt, std::nullopt, "T"};
  EXPECT_EQ(event_authoring_install_id(ping), std::nullopt);
  EXPECT_FALSE(is_locally_authored(ping, ""));
  ping.get_if<ContactRequestPing>()->redeemer_install_id = "Install-A";
  EXPECT_TRUE(is_locally_authored(ping, "Install-A"));

  // Allowed, but authorless: never local, whatever the install.
  DomainEvent assignee = ThingAssigneeAdded{"a1", "t1", "Install-A", "T"};
  EXPECT_FALSE(is_locally_authored(assignee, "Install-A"));
  EXPECT_FALSE(is_locally_authored(assignee, ""));
}

TEST(ReplicationAllowList, EligibilityNeedsAKnownThingUnderARoot) {
  std::vector<StoredDomainEvent> log;
  auto add = [&](DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); };
  add(ThingCreated{"R", "", "root", "i", "thing", "", "", "T"});
  add(ThingCreated{"C", "R", "child", "i", "thing", "", "", "T"});
  add(ThingCreated{"G", "C", "gone", "i", "thing", "", "", "T"});
  add(ThingDeleted{"d1", "G", "i", "T"});
  const ThingIndex index = build_thing_index_silent(log);

  struct Case {
    const char* name;
    DomainEvent event;
    bool eligible;
  };
  const Case cases[] = {
      {"label on a visible child", ThingLabelSet{"e", "C", "x", "i", "T"}, true},
      {"label on the root itself", ThingLabelSet{"e", "R", "x", "i", "T"}, true},
      // Renamed here while its deletion came in from another device.
      {"label on a deleted thing", ThingLabelSet{"e", "G", "x", "i", "T"}, true},
      {"deletion of a thing no longer visible", ThingDeleted{"e", "G", "i", "T"}, true},
      {"restoration of a thing no longer visible", ThingRestored{"e", "G", std::nullopt, "i", "T"}, true},
      {"label on an unknown thing", ThingLabelSet{"e", "nope", "x", "i", "T"}, false},
      {"deletion of an unknown thing", ThingDeleted{"e", "nope", "i", "T"}, false},
      {"person event", PersonRenamed{"e", "p", "n", "T"}, false},
      {"local-only type on a visible thing",
       ContactRequestPing{"e", "C", "p", "a", "b", "l", std::nullopt, std::string("i"), "T"}, false},
      {"chat message on a visible thing", ChatMessageSent{"C", "m", "i", "hi", "T", std::nullopt}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sync_eligible(c.event, index), c.eligible) << c.name;

  EXPECT_EQ(resolve_things_collection_id("C", index), "R");
  EXPECT_EQ(resolve_things_collection_id("R", index), "R");
  EXPECT_EQ(resolve_things_collection_id("nope", index), std::nullopt);
}

// A device that joined a collection may not hold its root's creation: the
// root is then the parent above the highest thing it holds. A deleted thing
// on the way is still part of the chain, not the root.
TEST(ReplicationAllowList, DeletedThingsResolveWhenTheRootIsNotHeld) {
  std::vector<StoredDomainEvent> log;
  auto add = [&](DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); };
  add(ThingCreated{"C", "R", "child", "i", "thing", "", "", "T"});
  add(ThingCreated{"G", "C", "gone", "i", "thing", "", "", "T"});
  add(ThingCreated{"K", "G", "kid", "i", "thing", "", "", "T"});
  add(ThingDeleted{"d1", "G", "i", "T"});
  add(ThingRestored{"r1", "K", std::nullopt, "i", "T"});
  const ThingIndex index = build_thing_index_silent(log);
  ASSERT_TRUE(index.deleted_records.contains("G"));

  EXPECT_EQ(resolve_things_collection_id("C", index), "R");
  EXPECT_EQ(resolve_things_collection_id("G", index), "R");
  EXPECT_TRUE(is_sync_eligible(ThingDeleted{"e", "G", "i", "T"}, index));
  EXPECT_TRUE(is_sync_eligible(ThingLabelSet{"e", "G", "x", "i", "T"}, index));
  for (const char* id : {"K", "G"}) EXPECT_EQ(resolve_things_collection_id(id, index), "R") << id;
}

}  // namespace
}  // namespace orvane
