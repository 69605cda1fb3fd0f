// Collection attention and definition availability folded from the log, and
// whether a definition may be used to create a thing in a collection.

#include "core/views/collection_settings.hpp"

#include <gtest/gtest.h>

#include "core/events/domain.hpp"
#include "core/projection/thing_index_fold.hpp"

namespace orvane::views {
namespace {

using State = ThingsCollectionAttentionState;

class Log {
 public:
  Log& add(DomainEvent e) {
    events.push_back(StoredDomainEvent{static_cast<std::int64_t>(events.size() + 1), std::move(e)});
    return *this;
  }
  Log& attention(std::string collection, std::string install, std::string state, std::string ts) {
    return add(ThingsCollectionAttentionSet{"a", collection, install, state, ts});
  }
  Log& available(std::string collection, std::string definition, bool enabled, std::string ts) {
    return add(ThingsCollectionDefinitionAvailabilitySet{"v", collection, definition, enabled, "dev", ts});
  }
  Log& created(std::string id, std::string parent) {
    return add(ThingCreated{id, parent, "x", "dev", "thing", "", "", "T"});
  }
  std::vector<StoredDomainEvent> events;
};

TEST(CollectionAttention, LatestValidStateOfThisInstallPerCollection) {
  Log log;
  EXPECT_TRUE(build_things_collection_attention(log.events, "me").empty());
  log.attention("c1", "me", "quiet", "2024-05-01T10:00:00Z")
      .attention("c1", "me", "active", "2024-05-01T09:00:00Z")  // older, though later in the log
      .attention("c2", "me", "muted", "2024-05-01T10:00:00Z")
      .attention("c2", "me", "archived", "2024-05-01T10:00:00Z")   // same time: the later one wins
      .attention("c2", "me", "Muted", "2024-05-02T00:00:00Z")      // not a state: ignored
      .attention("c0", "other", "muted", "2024-05-03T00:00:00Z");  // another device's choice
  const std::vector<ThingsCollectionAttentionDto> expected = {{"c1", State::Quiet}, {"c2", State::Archived}};
  EXPECT_EQ(build_things_collection_attention(log.events, "me"), expected);

  AttentionMap map;
  for (const auto& e : log.events) fold_attention(map, e.event);
  EXPECT_EQ(attention_rows(map, "me"), expected);
  EXPECT_EQ(attention_rows(map, "other"), (std::vector<ThingsCollectionAttentionDto>{{"c0", State::Muted}}));
  EXPECT_EQ(json::write_tree(to_tree(expected[0])), R"({"state":"quiet","thingsCollectionThingId":"c1"})");
}

TEST(DefinitionAvailability, OneRowPerPairWithTheLatestSetting) {
  Log log;
  log.available("c2", "@x/a@1.0.0", true, "T1")
      .available("c1", "@x/b@1.0.0", false, "T1")
      .available("c1", "@x/b@1.0.0", true, "T2")
      .available("c1", "@x/a@1.0.0", true, "T3")
      .available("c1", "@x/a@1.0.0", false, "T2");  // older
  const std::vector<ThingsCollectionDefinitionAvailabilityDto> expected = {
      {"c1", "@x/a@1.0.0", true}, {"c1", "@x/b@1.0.0", true}, {"c2", "@x/a@1.0.0", true}};
  EXPECT_EQ(build_definition_availability(log.events), expected);
  EXPECT_EQ(json::write_tree(to_tree(expected[0])),
            R"({"definitionId":"@x/a@1.0.0","enabled":true,"thingsCollectionThingId":"c1"})");
}

TEST(DefinitionAvailability, ForCreateInTheThingsCollection) {
  Log log;
  log.created("root", "").created("child", "root").created("other", "");
  log.available("root", "@x/on@1.0.0", true, "T1")
      .available("root", "@x/off@1.0.0", true, "T1")
      .available("root", "@x/off@1.0.0", false, "T2")
      .available("other", "@x/elsewhere@1.0.0", true, "T1")
      .available("root", "@orvane/photo-thing@1.0.0", false, "T9");
  const ThingIndex index = build_thing_index_silent(log.events);
  AvailabilityMap map;
  for (const auto& e : log.events) fold_availability(map, e.event);

  struct Case {
    const char* thing;
    const char* definition;
    bool available;
  };
  const Case cases[] = {
      {"child", "@x/on@1.0.0", true},
      {"root", "@x/on@1.0.0", true},
      {"child", "@x/off@1.0.0", false},
      {"child", "@x/never@1.0.0", false},
      {"child", "@x/elsewhere@1.0.0", false},  // enabled in another collection only
      {"nowhere", "@x/on@1.0.0", false},       // no collection root
      {"child", "@orvane/photo-thing@1.0.0", true},
      {"nowhere", "@orvane/text-thing@1.0.0", true},
      {"child", "@orvane/text-thing@1.0", false},  // only the exact built-in texts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.thing) + " " + c.definition);
    EXPECT_EQ(is_definition_available_for_create(log.events, index, c.thing, c.definition), c.available);
    EXPECT_EQ(is_definition_available_for_create(map, index, c.thing, c.definition), c.available);
  }
}

}  // namespace
}  // namespace orvane::views
