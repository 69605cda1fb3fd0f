// Stock lines folded from CollectionStockAdjusted events, with the units'
// measures read from the governed state at the time of each adjustment.

#include "core/views/collection_stock.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/events/domain.hpp"

namespace orvane::views {
namespace {

class Log {
 public:
  Log& add(DomainEvent e) {
    events.push_back(StoredDomainEvent{static_cast<std::int64_t>(events.size() + 1), std::move(e)});
    return *this;
  }
  Log& stock(std::string commodity, std::string unit, std::string amount, std::string reserved = "0",
             std::string collection = "c1") {
    return add(CollectionStockAdjusted{"s", collection, commodity, unit, amount, reserved, "cause", "dev", "T"});
  }
  Log& field(std::string thing, std::string field, std::string value_json) {
    return add(ThingFieldValueSet{"f", thing, field, value_json, "@orvane/unit@1.2.0", std::nullopt, "dev", "T"});
  }
  // A unit thing with a dimension and a factor to the dimension's base.
  Log& unit(std::string id, std::string dimension, std::string factor) {
    return field(id, "dimension", "\"" + dimension + "\"").field(id, "toBaseFactor", factor);
  }
  std::vector<StoredDomainEvent> events;
};

CollectionInventoryLineDto line(std::string commodity, std::string unit, double amount, double reserved) {
  return {"c1", commodity, unit, amount, reserved, amount - reserved};
}

TEST(CollectionStock, LinesSumTheDeltasPerCommodity) {
  Log log;
  EXPECT_TRUE(build_collection_inventory(log.events, "c1").empty());
  log.stock("flour", "u1", "5")
      .stock("flour", "", "-2")
      .stock("flour", "u1", "1.5")
      .stock("eggs", "", "abc")  // unreadable: 0, yet the line exists
      .stock("eggs", "", " 5")
      .stock("salt", "", "1", "4")
      .stock("salt", "", "0", "-6")  // the reserved quantity stops at 0
      .stock("salt", "", "0", "1")
      .stock("sugar", "", "inf", "nan")  // never a non-finite quantity
      .stock("flour", "u1", "100", "0", "c2");  // another collection
  EXPECT_EQ(build_collection_inventory(log.events, "c1"),
            (std::vector{line("eggs", "", 0, 0), line("flour", "u1", 4.5, 0), line("salt", "", 1, 1),
                         line("sugar", "", 0, 0)}));
  EXPECT_EQ(build_collection_inventory(log.events, "c2"), (std::vector<CollectionInventoryLineDto>{
                                                              {"c2", "flour", "u1", 100, 0, 100}}));
}

// Two deltas of 1e308 would make a line infinite (written as null): the
// second is left out of the line, and the import's check names it.
TEST(CollectionStock, ASumThatWouldNotBeFiniteIsLeftOutOfTheLine) {
  Log log;
  log.stock("flour", "u1", "1e308").stock("flour", "u1", "1e308").stock("flour", "u1", "-1");
  log.stock("salt", "", "0", "1e308").stock("salt", "", "1", "1e308");
  const auto lines = build_collection_inventory(log.events, "c1");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].amount, 1e308 - 1);
  EXPECT_EQ(lines[1].amount, 0);
  EXPECT_EQ(lines[1].reserved, 1e308);
  for (const auto& l : lines) EXPECT_TRUE(std::isfinite(l.available)) << l.commodity_thing_id;

  const StockLine big{"u1", 1e308, 0};
  const CollectionStockAdjusted more{"s", "c1", "flour", "u1", "1e308", "0", "cause", "dev", "T"};
  EXPECT_EQ(stock_adjustment_out_of_range(&big, more),
            "stock out of range: flour in c1 would not be a finite quantity");
  EXPECT_EQ(stock_adjustment_out_of_range(nullptr, more), std::nullopt);
  EXPECT_EQ(adjusted_line(nullptr, more), (StockLine{"u1", 1e308, 0}));
}

TEST(CollectionStock, TheLineTakesTheLatestNamedUnitAndConvertsWhatItHolds) {
  Log log;
  log.unit("kg", "mass", "1.0").unit("g", "mass", "0.001").unit("each", "count", "1.0");
  log.stock("flour", "kg", "5", "1").stock("flour", "", "1").stock("flour", "g", "2");
  // 6 kg reserved 1 kg, re-expressed in grams, plus 2 g.
  const auto lines = build_collection_inventory(log.events, "c1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].unit_thing_id, "g");
  EXPECT_DOUBLE_EQ(lines[0].amount, 6002);
  EXPECT_DOUBLE_EQ(lines[0].reserved, 1000);
  EXPECT_DOUBLE_EQ(lines[0].available, 5002);

  // Units of another dimension, or a unit without a measure, are added as
  // they are; the line still takes the new unit.
  Log other;
  other.unit("kg", "mass", "1.0").unit("each", "count", "1.0");
  other.stock("a", "kg", "5").stock("a", "each", "2").stock("b", "kg", "5").stock("b", "unknown", "2");
  EXPECT_EQ(build_collection_inventory(other.events, "c1"),
            (std::vector{line("a", "each", 7, 0), line("b", "unknown", 7, 0)}));

  // A line that held nothing takes the new unit without any measure.
  Log empty;
  empty.stock("a", "u1", "0").stock("a", "u2", "3");
  EXPECT_EQ(build_collection_inventory(empty.events, "c1"), (std::vector{line("a", "u2", 3, 0)}));
}

TEST(CollectionStock, EnsuredLinesAddZeroLinesInByteOrder) {
  std::vector<CollectionInventoryLineDto> lines = {line("b", "u", 1, 0)};
  auto ensured = ensure_collection_stock_lines(lines, "c1", {"B", "a", "b", "a"});
  EXPECT_EQ(ensured, (std::vector{line("B", "", 0, 0), line("a", "", 0, 0), line("b", "u", 1, 0)}));
  const auto map = stock_map_for_collection(ensured);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("b"), (definition_kernel::InventoryLineState{"u", 1, 0}));
  EXPECT_EQ(json::write_tree(to_tree(line("b", "u", 1.5, 2))),
            R"({"amount":1.5,"available":-0.5,"commodityThingId":"b","reserved":2.0,"thingsCollectionThingId":"c1","unitThingId":"u"})");
}

}  // namespace
}  // namespace orvane::views
