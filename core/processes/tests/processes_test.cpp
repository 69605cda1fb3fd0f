// Processes and deals driven through handle_command over a real store,
// projection and definition cache: a stock process applied and refused, two
// removals at once that cannot overdraw their line, a deal proposed under
// its listing context (in one batch) and walked through its roles to a
// minted, settled leg that releases the deal's wait, successor minting, the
// role findings, the claims lock, the wait release's skipping and the
// placement of listing contexts under their root's lock.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/commands/handle_command.hpp"
#include "core/commands/rank_placement.hpp"
#include "core/definition_kernel/canonical.hpp"
#include "core/inventory/inventory_setup.hpp"
#include "core/inventory/tests/inventory_support.hpp"
#include "core/processes/economic_deal.hpp"
#include "core/processes/process_engine.hpp"
#include "core/processes/role_checks.hpp"
#include "core/processes/successor_minting.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/registry/registry_client.hpp"
#include "core/store/event_store.hpp"
#include "core/store/forwarding_event_store.hpp"
#include "core/store/tests/faulty_event_store.hpp"
#include "testing/wait.hpp"

namespace orvane::processes {
namespace {

using inventory::test::InventoryFixture;
using inventory::test::kInstall;
using json::Tree;

constexpr const char* kOther = "install-other";
constexpr const char* kApples = "@orvane/apples@1.0.0";
constexpr const char* kPears = "@orvane/pears@1.0.0";
constexpr const char* kAddRemove = "@orvane/add-remove-inventory@0.2.0";

std::string_view type_of(const DomainEvent& e) { return event_type(e); }

class Processes : public InventoryFixture {
 protected:
  void SetUp() override {
    InventoryFixture::SetUp();
    engine_ = install_process_engine(*state, governed_engine->deps());
  }
  commands::CommandEnv env_() { return {state, commands::projection_snapshots(state)}; }

  cmd::ApplySubjectChange change(std::string thing, std::string decision,
                                 std::vector<std::pair<std::string, Tree>> patches = {},
                                 std::vector<std::string> advance = {}) {
    cmd::ApplySubjectChange c;
    c.thing_id = std::move(thing);
    c.decision_id = std::move(decision);
    for (auto& [f, v] : patches) c.field_patches.push_back(GovernedFieldPatchDto{f, json::write_tree(v)});
    c.selected_advance_to = std::move(advance);
    return c;
  }
  const ThingRecord* find(const std::string& definition) {
    auto idx = index();
    for (const auto& [id, r] : idx->records)
      if (r.thing_type_version == definition) return &idx->records.at(id);
    return nullptr;
  }
  std::string find_id(const std::string& definition) {
    auto idx = index();
    std::vector<std::string> ids;
    for (const auto& [id, r] : idx->records)
      if (r.thing_type_version == definition) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids.empty() ? std::string() : ids.front();
  }
  Tree field(const std::string& thing, const std::string& field_id) {
    auto snap = rt.block_on(governed_engine->deps().log->current()).value();
    const GovernedThing* g = snap->state.get(thing);
    if (!g) return Tree();
    auto it = g->fields.find(field_id);
    return it == g->fields.end() ? Tree() : it->second;
  }
  static Tree qty(double amount, const std::string& commodity, const std::string& unit) {
    return Tree{{"amount", amount}, {"commodity", commodity}, {"unit", unit}};
  }
  // A collection keeping apples, with its Inventory folder and process.
  struct Stocked {
    std::string root, apples, kg, process;
  };
  Stocked stocked() {
    Stocked s;
    s.root = root("Shop");
    ok(cmd::EnsureInventoriableDefinitionOnCollection{s.root, kApples});
    s.apples = ok(cmd::CreateGovernedThing{.parent_id = s.root, .definition_id = kApples, .label = "Apples",
                                           .place_at_bottom = true})["thingId"];
    ok(cmd::EnsureCollectionInventoryGrouping{s.root});
    s.process = find_id(kAddRemove);
    auto snap = rt.block_on(governed_engine->deps().log->current()).value();
    snap->state.for_each([&](const GovernedThing& g) {
      auto it = g.fields.find("symbol");
      if (it != g.fields.end() && it->second == Tree("kg")) s.kg = g.thing_id;
    });
    return s;
  }
  std::shared_ptr<ProcessEngine> engine_;
};

TEST(OfferSummary, LinesFromDirectionSubjectHintAndRows) {
  std::vector<ListingDisplayRow> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({"f", "L" + std::to_string(i), "v"});
  struct Case {
    std::optional<std::string> hint;
    std::string direction;
    std::optional<std::string> subject;
    std::vector<ListingDisplayRow> rows;
    std::string want;
  } cases[] = {
      {std::nullopt, "offer", "bike", {}, "Offer \xC2\xB7 bike"},
      {std::nullopt, "offer", std::nullopt, {}, "Offer \xC2\xB7 (no subject)"},
      {std::nullopt, "", std::nullopt, {}, "Public offer"},
      {"Ann", "request", "ladder", {}, "Ann \xC2\xB7 Request \xC2\xB7 ladder"},
      {"  ", " ", " pie ", {{"w", " ", "3 kg"}, {"x", "Size", ""}, {"y", "", ""}}, "pie\n3 kg\nSize"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_offer_summary(c.hint, c.direction, c.subject, c.rows), c.want);
  const std::string many = format_offer_summary(std::nullopt, "offer", "x", ten);
  EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), 8);
  EXPECT_EQ(capitalize("\xC3\x9F" "e"), "SSe");  // full case mapping
}

TEST(DealTerms, QuantitiesAndLegDefinitions) {
  auto q = parse_deal_terms_quantity(Tree{{"amount", "2"}, {"commodityDefinitionId", " @orvane/apples@1.0.0 "},
                                          {"unitSymbol", "kg"}});
  ASSERT_TRUE(q);
  EXPECT_EQ(q->amount, 2.0);
  EXPECT_EQ(q->commodity_definition_id, "@orvane/apples@1.0.0");
  EXPECT_EQ(q->commodity_label, "@orvane/apples@1.0.0");
  for (const Tree& bad : {Tree{{"amount", 0}, {"commodityDefinitionId", "a"}, {"unitSymbol", "kg"}},
                          Tree{{"amount", -1}, {"commodityDefinitionId", "a"}, {"unitSymbol", "kg"}},
                          Tree{{"amount", "x"}, {"commodityDefinitionId", "a"}, {"unitSymbol", "kg"}},
                          Tree{{"amount", 1}, {"commodityDefinitionId", " "}, {"unitSymbol", "kg"}},
                          Tree{{"amount", 1}, {"commodityDefinitionId", "a"}}, Tree("2")})
    EXPECT_FALSE(parse_deal_terms_quantity(bad)) << bad.dump();
  EXPECT_TRUE(looks_like_stock_quantity(Tree{{"commodity", "c"}, {"unit", "u"}}));
  EXPECT_FALSE(looks_like_stock_quantity(Tree{{"commodity", " "}, {"unit", "u"}}));
  EXPECT_TRUE(is_economic_deal_leg_definition("  @orvane/economic-deal-leg@0.1.0 "));
  EXPECT_TRUE(is_economic_deal_leg_definition("@orvane/economic-deal-accepter-leg@0.1.0"));
  EXPECT_FALSE(is_economic_deal_leg_definition("@orvane/economic-deal@0.1.0"));
  EXPECT_EQ(guide_incompatible_roles(nullptr, "@orvane/economic-deal@0.1.0").size(), 1u);
  EXPECT_TRUE(guide_incompatible_roles(nullptr, "@orvane/economic-deal-leg@0.1.0").empty());
}

// A successor's placement, from a kept last child, from one walk when the
// index keeps none, and for an id already taken, equals the sibling walk's.
TEST(SuccessorPlacement, KeptWalkedAndTakenAgreeWithTheSiblingWalk) {
  std::vector<StoredDomainEvent> log;
  auto add = [&](DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); };
  add(ThingCreated{"p", "", "P", "dev", "thing", "", "", "T0"});
  for (const char* id : {"a", "b", "c", "d"}) add(ThingCreated{id, "p", "L", "dev", "thing", "", "", "T1"});
  add(ThingRankSet{"r1", "b", "0000zzzz|b", "dev", "T2", std::nullopt});
  add(ThingDeleted{"x", "c", "dev", "T3"});
  const std::size_t folded = log.size();
  add(ThingCreated{"e", "p", "L", "dev", "thing", "", "", "T4"});
  add(ThingRankSet{"r2", "e", "00000001|e", "dev", "T5", std::nullopt});
  ThingIndexFold fold = ThingIndexFold::from_events(std::span(log).first(folded));
  for (std::size_t i = folded; i < log.size(); ++i) fold.apply(log[i]);
  const ThingIndex walked = build_thing_index_silent(log);
  ASSERT_TRUE(fold.index().kept_last_child("p"));
  ASSERT_FALSE(walked.kept_last_child("p"));
  for (const ThingIndex* index : {&fold.index(), &walked}) {
    for (const char* id : {"new-1", "a"}) {
      EXPECT_EQ(place_last_child(*index, "p", id, "T9"),
                commands::new_child_rank_placement(*index, "p", id, true, "T9"))
          << id;
    }
    ProcessSuccessorPlan plan;
    plan.parent_id = "p";
    plan.thing_id = "new-1";
    plan.relationship_thing_id = "new-2";
    for (const char* id : {"new-1", "new-2"}) plan.events.emplace_back(ThingRankSet{"r", id, "", "dev", "T9", ""});
    place_process_successor(plan, *index);
    for (const auto& e : plan.events) {
      const auto* r = e.get_if<ThingRankSet>();
      const auto want = commands::new_child_rank_placement(*index, "p", r->thing_id, true, "T9");
      EXPECT_EQ(r->rank, want.rank);
      EXPECT_EQ(r->extra_indicator, want.extra_indicator);
    }
  }
}

TEST_F(Processes, TheStockProcessPostsResetsAndRefusesAMissingQuantityInWords) {
  Stocked s = stocked();
  ASSERT_FALSE(s.process.empty());
  ASSERT_FALSE(s.kg.empty());
  // Too much taken out: not applied, nothing stored.
  const std::size_t before = all().size();
  Tree refused = ok(change(s.process, "continue:entry", {{"decrease", qty(9, s.apples, s.kg)}}));
  EXPECT_EQ(refused["applied"], false);
  ASSERT_EQ(refused["blocking"].size(), 1u);
  EXPECT_EQ(refused["blocking"][0]["rule"], "inventory");
  EXPECT_TRUE(refused["blocking"][0]["message"].get<std::string>().starts_with("Missing 9 kg of Apples"))
      << refused["blocking"][0]["message"];
  EXPECT_EQ(all().size(), before);

  // Another install adds stock: the box is nobody's, so it advances.
  state->install_id = kOther;
  Tree added = ok(change(s.process, "continue:entry", {{"increase", qty(5, s.apples, s.kg)}}));
  state->install_id = kInstall;
  EXPECT_EQ(added["applied"], true) << added.dump();
  auto stored = since(before);
  auto stock = of<CollectionStockAdjusted>(stored);
  ASSERT_EQ(stock.size(), 1u);
  EXPECT_EQ(stock[0].amount_delta, "5");
  EXPECT_EQ(stock[0].cause_thing_id, s.process);
  EXPECT_EQ(field(s.process, "increase"), (Tree{{"commodity", s.apples}, {"unit", s.kg}}));
  Tree lines = ask_ok(qry::GetCollectionInventory{s.root});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["commodityThingId"], s.apples);
  EXPECT_EQ(lines[0]["amount"], 5.0);
}

// Holds the first batch that moves stock until a second one arrives, or
// until another task waits for the collection's inventory lock: the two
// interleavings a lock-free stock check and a locked one come to.
class StockGate final : public ForwardingEventStore {
 public:
  StockGate(std::shared_ptr<EventStore> inner, std::function<bool()> other_waits)
      : ForwardingEventStore(std::move(inner)), other_waits_(std::move(other_waits)) {}
  async::Task<StoreResult<std::vector<AppendResult>>> append_batch(std::vector<DomainEvent> e) override {
    const bool moves_stock =
        std::any_of(e.begin(), e.end(), [](const DomainEvent& x) { return x.get_if<CollectionStockAdjusted>(); });
    if (moves_stock) {
      std::unique_lock lock(mu_);
      if (++arrivals_ == 1) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (arrivals_ < 2 && !other_waits_() && std::chrono::steady_clock::now() < until) {
          cv_.wait_for(lock, std::chrono::milliseconds(1));
        }
      } else {
        cv_.notify_all();
      }
    }
    return ForwardingEventStore::append_batch(std::move(e));
  }

 private:
  std::function<bool()> other_waits_;
  std::mutex mu_;
  std::condition_variable cv_;
  int arrivals_ = 0;
};

// Two removals in one collection at once that together take more than is
// on hand: one is applied, the other refused in words, and the line never
// goes below zero.
TEST_F(Processes, ConcurrentRemovalsCannotOverdrawALine) {
  Stocked s = stocked();
  ASSERT_EQ(ok(change(s.process, "continue:entry", {{"increase", qty(5, s.apples, s.kg)}}))["applied"], true);
  const std::string first = ok(cmd::MintProcessSuccessor{s.process, std::nullopt})["thingId"];
  const std::string second = ok(cmd::MintProcessSuccessor{s.process, std::nullopt})["thingId"];
  index();
  const std::string key = inventory::inventory_lock_key(s.root);
  state->event_store =
      std::make_shared<StockGate>(state->event_store, [this, key] { return state->command_locks.waiters(key) > 0; });
  Tree answers[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      answers[i] = ok(change(i == 0 ? first : second, "continue:entry", {{"decrease", qty(4, s.apples, s.kg)}}));
    });
  }
  for (auto& t : threads) t.join();
  const int applied = (answers[0]["applied"] == true) + (answers[1]["applied"] == true);
  EXPECT_EQ(applied, 1) << answers[0].dump() << answers[1].dump();
  for (const Tree& a : answers) {
    if (a["applied"] == true) continue;
    ASSERT_EQ(a["blocking"].size(), 1u);
    EXPECT_TRUE(a["blocking"][0]["message"].get<std::string>().starts_with("Missing 3 kg of Apples"))
        << a["blocking"][0]["message"];
  }
  Tree lines = ask_ok(qry::GetCollectionInventory{s.root});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["amount"], 1.0);
}

TEST_F(Processes, ADealIsProposedWalkedThroughItsRolesAndReleasedByItsSettledLeg) {
  Stocked s = stocked();
  ok(change(s.process, "continue:entry", {{"increase", qty(5, s.apples, s.kg)}}));

  // The listing context: created once per listing, with the fallback offer.
  auto plane = std::make_shared<NoListingLookups>();
  const std::size_t before_ctx = all().size();
  auto made = rt.block_on(ensure_listing_context(env_(), governed_engine->deps(), plane, s.root, " L-1 "));
  ASSERT_TRUE(made) << made.error().message;
  auto again = rt.block_on(ensure_listing_context(env_(), governed_engine->deps(), plane, s.root, "L-1"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->thing_id, made->thing_id);
  const auto ctx_events = since(before_ctx);
  ASSERT_EQ(ctx_events.size(), 8u);  // two definitions enabled, then the thing and its three fields
  EXPECT_EQ(of<ThingFieldValueSet>(ctx_events)[2].value_json.front(), '"');
  EXPECT_EQ(made->snapshot.summary, "Listing L-1");

  EXPECT_EQ(err(cmd::ProposeEconomicDeal{s.root, std::nullopt}), "Propose\u2026 requires a listing-context Thing");
  EXPECT_EQ(err(cmd::ProposeEconomicDeal{"nope", std::nullopt}), "listing-context Thing nope not found");
  Tree proposed = ok(cmd::ProposeEconomicDeal{made->thing_id, std::nullopt});
  EXPECT_EQ(proposed["listingContextThingId"], made->thing_id);
  EXPECT_EQ(proposed["listingId"], "L-1");
  EXPECT_EQ(proposed["thingsCollectionThingId"], s.root);
  const std::string deal = proposed["thingId"];
  EXPECT_EQ(index()->record(deal)->parent_id, made->thing_id);
  EXPECT_EQ(index()->record(deal)->label, "Economic deal");
  EXPECT_EQ(field(deal, "originatingOffer")["listingId"], "L-1");

  // Roles: unbound, then bound to one person, then apart.
  Tree unbound = ok(change(deal, "continue:propose-terms"));
  EXPECT_EQ(unbound["applied"], false);
  EXPECT_EQ(unbound["blocking"][0]["rule"], "role-bindings");
  EXPECT_EQ(unbound["blocking"][0]["message"], "Assign every role before continuing.");
  const std::string same = R"([{"role":"Starter","candidateInstallIds":["install-local"]},
                               {"role":"Accepter","candidateInstallIds":["install-local"]}])";
  EXPECT_EQ(err(cmd::SetFlowGuideRoleBindings{deal, same}), "Accepter and Starter must be different people");
  EXPECT_FALSE(send(cmd::SetFlowGuideRoleBindings{deal, "{"}).has_value());
  const std::string apart = R"([{"role":"Starter","candidateInstallIds":["install-local"]},
                                {"role":"Accepter","candidateInstallIds":["install-other"]}])";
  EXPECT_EQ(ok(cmd::SetFlowGuideRoleBindings{deal, apart}), (Tree{{"ok", true}, {"thingId", deal}}));
  const std::size_t before_same = all().size();
  ok(cmd::SetFlowGuideRoleBindings{deal, apart});
  EXPECT_EQ(all().size(), before_same);  // equal bindings store nothing

  const Tree give{{"amount", 2}, {"commodityDefinitionId", kApples}, {"commodityLabel", "Apples"}, {"unitSymbol", "kg"}};
  const Tree get{{"amount", 2}, {"commodityDefinitionId", kPears}, {"commodityLabel", "Pears"}, {"unitSymbol", "kg"}};
  Tree terms = ok(change(deal, "continue:propose-terms", {{"giveLeg", give}, {"getLeg", get}}));
  ASSERT_EQ(terms["applied"], true) << terms.dump();

  // The Accepter's step is not this install's: not applied, nothing stored.
  const std::size_t before_refusal = all().size();
  Tree not_mine = ok(change(deal, "continue:accept-or-decline", {}, {"start-fulfilment"}));
  EXPECT_EQ(not_mine["applied"], false);
  ASSERT_EQ(not_mine["blocking"].size(), 1u);
  EXPECT_EQ(not_mine["blocking"][0]["rule"], "role-assignment");
  EXPECT_EQ(not_mine["blocking"][0]["level"], "invariant");
  EXPECT_EQ(not_mine["blocking"][0]["message"], "Waiting on Accepter \u2014 this step isn\u2019t assigned to you.");
  EXPECT_EQ(all().size(), before_refusal);

  state->install_id = kOther;
  ASSERT_EQ(ok(change(deal, "continue:accept-or-decline", {}, {"start-fulfilment"}))["applied"], true);
  ASSERT_EQ(ok(change(deal, "continue:start-fulfilment"))["applied"], true);
  state->install_id = kInstall;

  // The Starter's leg: minted by the waiting trigger, settled, and the deal's
  // wait released.
  const std::size_t before_leg = all().size();
  ::testing::internal::CaptureStderr();
  Tree leg_change = ok(change(deal, "continue:wait-starter-leg"));
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(leg_change["applied"], true) << leg_change.dump();
  EXPECT_EQ(stderr_text, "");
  const auto after = since(before_leg);
  const std::string leg = find_id("@orvane/economic-deal-leg@0.1.0");
  ASSERT_FALSE(leg.empty());
  // The main batch: from the two availability events to the deal's progress.
  auto created = std::find_if(after.begin(), after.end(), [&](const DomainEvent& e) {
    const auto* c = e.get_if<ThingCreated>();
    return c && c->id == leg;
  });
  ASSERT_NE(created, after.end());
  std::vector<std::string> batch;
  for (auto it = created - 2; it != after.end(); ++it) {
    batch.push_back(std::string(type_of(*it)));
    if (const auto* f = it->get_if<ThingFieldValueSet>(); f && f->thing_id == deal && f->field_id == "@formProgress") break;
  }
  const std::vector<std::string> want = {
      "ThingsCollectionDefinitionAvailabilitySet", "ThingsCollectionDefinitionAvailabilitySet",
      "ThingCreated", "ThingRankSet", "ThingTypeVersionPublished",
      "ThingCreated", "ThingRankSet", "ThingTypeVersionPublished",
      "ThingFieldValueSet", "ThingFieldValueSet", "ThingRelationAdded",
      "ThingFieldValueSet", "ThingFieldValueSet", "ThingFieldValueSet", "ThingFieldValueSet",
      "ThingFieldValueSet"};
  EXPECT_EQ(batch, want);
  EXPECT_EQ(field(leg, "dealRef"), Tree(deal));
  EXPECT_EQ(field(leg, "@roleBindings")[0]["role"], "Starter");
  EXPECT_EQ(field(leg, "@roleBindings")[0]["candidateInstallIds"], Tree::array({kInstall}));
  EXPECT_EQ(field(leg, "giveLeg")["commodity"], s.apples);
  EXPECT_EQ(field(leg, "giveLeg")["unit"], s.kg);

  // Settled: the stock moved and the leg's run is complete.
  auto moved = of<CollectionStockAdjusted>(after);
  ASSERT_EQ(moved.size(), 2u);
  Tree lines = ask_ok(qry::GetCollectionInventory{s.root});
  double apples_left = -1;
  for (const auto& line : lines)
    if (line["commodityThingId"] == s.apples) apples_left = line["amount"];
  EXPECT_EQ(apples_left, 3.0);
  Tree deal_progress = field(deal, "@formProgress");
  EXPECT_EQ(deal_progress["boxes"]["wait-starter-leg"], "completed");
  EXPECT_FALSE(deal_progress.contains("waiting") && deal_progress["waiting"].contains("wait-starter-leg"));

  // A successor of the leg: lineage and a prefilled, Starter-bound leg.
  Tree minted = ok(cmd::MintProcessSuccessor{leg, std::string("Again")});
  EXPECT_EQ(minted["priorThingId"], leg);
  EXPECT_EQ(minted["definitionId"], "@orvane/economic-deal-leg@0.1.0");
  const std::string next = minted["thingId"];
  const std::string rel = minted["relationshipThingId"];
  EXPECT_EQ(field(rel, "successor"), Tree(next));
  EXPECT_EQ(field(rel, "predecessor"), Tree(leg));
  EXPECT_EQ(field(next, "dealRef"), Tree(leg));
  EXPECT_EQ(field(next, "giveLeg")["commodity"], s.apples);
  EXPECT_EQ(index()->record(next)->label, "Again");

  // Continuing the deal as an install that holds none of its open steps is
  // refused before anything is stored.
  state->install_id = "install-third";
  const std::size_t before_mint = all().size();
  EXPECT_EQ(err(cmd::MintProcessSuccessor{deal, std::nullopt}),
            "Waiting on Accepter \u2014 this step isn\u2019t assigned to you.");
  EXPECT_EQ(all().size(), before_mint);
  state->install_id = kInstall;
}

// A proposal stores its deal with the originating offer (and the enabling
// of the deal definition) in one batch: a failed append leaves no deal
// without its offer, at whichever write it fails.
TEST_F(Processes, AProposedDealIsStoredWithItsOfferOrNotAtAll) {
  const std::string home = root("Shop");
  auto plane = std::make_shared<NoListingLookups>();
  auto made = rt.block_on(ensure_listing_context(env_(), governed_engine->deps(), plane, home, "L-9"));
  ASSERT_TRUE(made) << made.error().message;
  // A collection that does not offer deals yet: the enabling is part of it.
  enable(home, "@orvane/economic-deal@0.1.0", false, "2026-03-01T10:00:00Z");
  index();
  auto faulty = std::make_shared<orvane::testing::FaultyEventStore>(state->event_store);
  state->event_store = faulty;
  for (int failing : {1, 2, 3}) {
    SCOPED_TRACE(failing);
    const std::size_t before = all().size();
    faulty->fail_write(failing);
    auto reply = send(cmd::ProposeEconomicDeal{made->thing_id, std::nullopt});
    if (!reply) {
      EXPECT_EQ(all().size(), before) << "a failed proposal left events behind";
      continue;
    }
    const std::string deal = (*reply)["thingId"];
    EXPECT_EQ(field(deal, "originatingOffer")["listingId"], "L-9");
  }
  faulty->fail_write(0);
  ok(cmd::ProposeEconomicDeal{made->thing_id, std::nullopt});
  EXPECT_EQ(faulty->writes(), 1);
}

async::Task<async::KeyedLock::Guard> hold_key(std::shared_ptr<AppState> state, std::string key) {
  co_return co_await state->command_locks.acquire(std::move(key));
}

// A listing context is placed among its root's children under the root's
// placement lock, as every other creation there: while another holds it,
// the context waits.
TEST_F(Processes, AListingContextIsPlacedUnderItsRootsPlacementLock) {
  const std::string home = root("Shop");
  auto plane = std::make_shared<NoListingLookups>();
  const std::string key = governed::placement_lock_key(home);
  std::optional<async::KeyedLock::Guard> held;
  held.emplace(rt.block_on(hold_key(state, key)));
  std::atomic<bool> done{false};
  std::thread make([&] {
    auto made = rt.block_on(ensure_listing_context(env_(), governed_engine->deps(), plane, home, "L-2"));
    EXPECT_TRUE(made) << made.error().message;
    done = true;
  });
  orvane::testing::wait_until([&] { return done || state->command_locks.waiters(key) > 0; });
  EXPECT_EQ(state->command_locks.waiters(key), 1u);
  EXPECT_FALSE(done.load());
  held.reset();
  make.join();
  EXPECT_TRUE(done.load());
}

// The one-time installation of the built-in definitions writes the whole
// cache: it runs on the blocking pool, never on a runtime worker. With the
// pool busy, a listing context waits for it and the runtime goes on.
TEST_F(Processes, TheBuiltInInstallationRunsOnTheBlockingPool) {
  const std::string home = root("Shop");
  auto plane = std::make_shared<NoListingLookups>();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 2; ++i) rt.post_blocking([released] { released.wait(); });  // the fixture's two threads
  std::atomic<bool> done{false};
  std::thread make([&] {
    auto made = rt.block_on(ensure_listing_context(env_(), governed_engine->deps(), plane, home, "L-3"));
    EXPECT_TRUE(made) << made.error().message;
    done = true;
  });
  // The installation's job waits in the pool's queue, which shows nowhere:
  // a fixed wait gives a context that wrongly ran on a worker its time.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());
  EXPECT_FALSE(governed_engine->deps().definitions->bundled_definitions_cached());
  EXPECT_TRUE(index()->record(home));  // the workers still answer
  release.set_value();
  make.join();
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(governed_engine->deps().definitions->bundled_definitions_cached());
}

TEST_F(Processes, ConcurrentClaimsOfOneThingAreAllKept) {
  Stocked s = stocked();
  std::vector<std::thread> threads;
  for (const char* box : {"a", "b", "c", "d"}) {
    threads.emplace_back([&, box] { ok(cmd::ClaimFormBox{s.process, box}); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(field(s.process, "@formBoxClaims"),
            (Tree{{"a", kInstall}, {"b", kInstall}, {"c", kInstall}, {"d", kInstall}}));
  EXPECT_EQ(ok(cmd::ClaimFormBox{s.process, "a"}), (Tree{{"formBoxId", "a"}, {"ok", true}, {"thingId", s.process}}));
  EXPECT_EQ(err(cmd::ClaimFormBox{"nope", "a"}), "Governed Thing 'nope' not found");
}

// A successor and its lineage thing are placed last among the parent's
// children exactly as a walk of the siblings places them, and concurrent
// creations under one parent (mints and a plain creation) each take an
// ordering key of their own.
TEST_F(Processes, SuccessorsArePlacedLastAndConcurrentCreationsTakeTheirOwnKeys) {
  Stocked s = stocked();
  const std::string parent = index()->record(s.process)->parent_id;
  const auto key_of = [](const std::string& rank) { return rank.substr(0, rank.find('|')); };
  for (int round = 0; round < 3; ++round) {
    const std::shared_ptr<const ThingIndex> before = index();
    if (round > 0) {
      EXPECT_TRUE(before->kept_last_child(parent));
    }
    const std::size_t n = all().size();
    ok(cmd::MintProcessSuccessor{s.process, std::nullopt});
    const auto batch = since(n);
    const auto created = of<ThingCreated>(batch);
    const auto ranks = of<ThingRankSet>(batch);
    ASSERT_EQ(ranks.size(), 2u);
    ASSERT_EQ(created.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const auto walked =
          commands::new_child_rank_placement(*before, parent, ranks[i].thing_id, true, created[i].created_ts);
      EXPECT_EQ(ranks[i].rank, walked.rank) << "round " << round;
      EXPECT_EQ(ranks[i].extra_indicator, walked.extra_indicator) << "round " << round;
    }
    EXPECT_EQ(key_of(ranks[0].rank), key_of(ranks[1].rank));
  }

  const std::size_t n = all().size();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ok(cmd::MintProcessSuccessor{s.process, std::nullopt}); });
  threads.emplace_back([&] {
    ok(cmd::CreateGovernedThing{
        .parent_id = parent, .definition_id = kApples, .label = "More", .place_at_bottom = true});
  });
  for (auto& t : threads) t.join();
  const auto ranks = of<ThingRankSet>(since(n));
  ASSERT_EQ(ranks.size(), 9u);
  std::set<std::string> keys;
  for (const auto& r : ranks) keys.insert(key_of(r.rank));
  EXPECT_EQ(keys.size(), 5u);  // one per mint, shared by its two things, and one for the plain creation
  // Every creation went below the children that stood before it.
  const auto siblings = commands::sorted_siblings(*index(), parent);
  ASSERT_GE(siblings.size(), 9u);
  std::set<std::string> fresh;
  for (const auto& r : ranks) fresh.insert(r.thing_id);
  for (std::size_t i = siblings.size() - 9; i < siblings.size(); ++i) EXPECT_TRUE(fresh.contains(siblings[i]->id));
}

TEST_F(Processes, WaitReleaseSkipsAThingItCannotResolveAndReleasesTheOthers) {
  const std::string home = root();
  auto doc = registry_cache->get("@orvane/economic-deal@0.1.0").value();
  ASSERT_TRUE(doc);
  const std::string waiting_progress =
      R"({"boxes":{"wait-starter-leg":"waiting","wait-accepter-leg":"active"},"guideId":"record-deal",)"
      R"("waiting":{"wait-starter-leg":{"advanceTo":["deal-complete"],"waitingForThingId":"leg-1"}}})";
  auto pinned = [&](const std::string& id, const std::string& definition, const std::string& version,
                    const std::string& document) {
    seed(ThingCreated{id, home, id, kInstall, "thing", definition + "@" + version, "en", "2026-02-01T00:00:00Z"});
    seed(ThingTypeVersionPublished{id + "-t", id, definition, version, document, kInstall, "T"});
    seed(ThingFieldValueSet{id + "-p", id, "@formProgress", waiting_progress, definition + "@" + version,
                            std::nullopt, kInstall, "T"});
  };
  pinned("good", "@orvane/economic-deal", "0.1.0", doc->document_json);
  pinned("lost", "@nowhere/missing", "1.0.0", "{}");
  // A deleted waiting thing is left as it is: no progress is written onto it.
  pinned("gone", "@orvane/economic-deal", "0.1.0", doc->document_json);
  seed(ThingDeleted{"gone-deleted", "gone", kInstall, "T"});
  index();
  const std::size_t before_release = all().size();
  auto released = rt.block_on(resolve_waits_for_completed_process(env_(), governed_engine->deps(), "leg-1"));
  ASSERT_TRUE(released) << released.error().message;
  EXPECT_EQ(field("good", "@formProgress")["boxes"]["wait-starter-leg"], "completed");
  EXPECT_EQ(field("lost", "@formProgress")["boxes"]["wait-starter-leg"], "waiting");
  EXPECT_EQ(field("gone", "@formProgress")["boxes"]["wait-starter-leg"], "waiting");
  for (const auto& e : of<ThingFieldValueSet>(since(before_release))) EXPECT_NE(e.thing_id, "gone");
  // Nobody waits on another thing: nothing appended.
  const std::size_t before = all().size();
  ASSERT_TRUE(rt.block_on(resolve_waits_for_completed_process(env_(), governed_engine->deps(), "leg-2")));
  EXPECT_EQ(all().size(), before);
}


TEST_F(Processes, MintWaitsForALaggingIndexBeforeItReadsTheParentsColour) {
  Stocked s = stocked();
  const std::string parent = index()->record(s.process)->parent_id;
  // An index on the manual clock, so the test decides when a wait for it
  // times out.
  rt.block_on(state->thing_index->shutdown());
  auto checkpoints = projection::ProjectionCheckpointStore::open(tmp.file("manual_checkpoints.sqlite3"));
  ASSERT_TRUE(checkpoints.has_value());
  projection::ThingIndexProjectionOptions options;
  options.env = env;
  state->thing_index =
      projection::ThingIndexProjection::open(*checkpoints, sync::DomainImportNotifier::create(sink), options);
  state->thing_index->start(state->event_store, &rt);
  const std::int64_t head = rt.block_on(state->event_store->head_seq()).value();
  ASSERT_TRUE(orvane::testing::wait_until([&] { return state->thing_index->last_applied_seq() >= head; }));

  // The parent takes a colour the index does not show yet.
  state->thing_index->begin_batch();
  seed(ThingColorSet{"parent-colour", parent, "#aa3300", kInstall, "2026-03-01T09:00:00Z"});
  const std::size_t n = all().size();
  std::optional<Result<Tree>> minted;
  std::thread mint([&] { minted = send(cmd::MintProcessSuccessor{s.process, std::nullopt}); });
  // The mint waits for its own append; three seconds pass, and only then
  // does the index catch up.
  ASSERT_TRUE(env->wait_for_timer_in(std::chrono::milliseconds(25)));
  env->advance(std::chrono::seconds(3));
  // Woken by the three seconds, it waits again: its next recheck is armed.
  ASSERT_TRUE(env->wait_for_timer_in(std::chrono::milliseconds(25)));
  ASSERT_TRUE(rt.block_on(state->thing_index->end_batch()));
  mint.join();
  ASSERT_TRUE(minted && minted->has_value()) << (minted ? minted->error().message : "no answer");
  const Tree& answer = **minted;
  std::set<std::string> coloured;
  for (const auto& c : of<ThingColorSet>(since(n))) {
    EXPECT_EQ(c.color, "#aa3300");
    coloured.insert(c.thing_id);
  }
  EXPECT_EQ(coloured, (std::set<std::string>{answer["thingId"].get<std::string>(),
                                             answer["relationshipThingId"].get<std::string>()}));
  EXPECT_TRUE(index()->record(answer["thingId"].get<std::string>()));
}

}  // namespace
}  // namespace orvane::processes
