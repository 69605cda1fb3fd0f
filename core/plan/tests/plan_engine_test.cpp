// The plan engine end to end: a real event store and thing index projection
// in a temporary folder, commands in through handle_command and queries
// through handle_query, the engine installed as the composition root
// installs it.

#include "core/plan/plan_engine.hpp"

#include <atomic>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/app/app_query_context.hpp"
#include "core/app/tests/engine_fixture_support.hpp"
#include "core/async/manual_env.hpp"
#include "core/async/runtime.hpp"
#include "core/commands/handle_command.hpp"
#include "core/host/host.hpp"
#include "core/plan/plan_projection.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/store/event_store.hpp"
#include "core/things/text_thing_field_projection.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace orvane::plan {
namespace {

using json::Tree;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace ttfp = text_thing_field_projection;

constexpr const char* kInstall = "install-local";
constexpr const char* kPhone = "install-phone";
// ManualEnv's clock: Sunday 2026-03-01T09:00:00Z.
constexpr const char* kDayStart = "2026-03-01T00:00:00Z";
constexpr const char* kDayEnd = "2026-03-02T00:00:00Z";

// This installation and the others (the phone unless a test changes them),
// as the people tree would give them.
async::Task<Result<InstallSet>> ready_me(InstallSet me) { co_return me; }
// `folds` counts the reads of a log slice (a snapshot document's prefix).
MeInstalls me_and(std::shared_ptr<InstallSet> others, std::shared_ptr<std::atomic<int>> folds) {
  const auto with = [others](std::string_view id) {
    InstallSet me = *others;
    me.emplace(id);
    return me;
  };
  return MeInstalls{.current = [with](std::string id) { return ready_me(with(id)); },
                    .of_events = [with, folds](std::span<const StoredDomainEvent>, std::string_view id) {
                      ++*folds;
                      return with(id);
                    }};
}

TimeBudgetDefinition definition(std::string name, std::vector<BudgetPeriod> periods) {
  return TimeBudgetDefinition{std::move(name), BudgetTotal{BudgetTotal::Kind::Unlimited, 0}, std::move(periods)};
}
BudgetPeriod period(std::vector<std::string> days, PeriodWindow::Kind window, double min, double max) {
  return BudgetPeriod{"p", std::move(days), PeriodWindow{window, "", ""}, min, max, 0};
}

class PlanEngineTest : public testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (HasFatalFailure()) return;
    install_plan_engine(*state, me_and(others, prefix_folds));
    ctx = make_app_query_context(*state);
  }

  // Every query first waits for the index to show what was stored.
  Result<Tree> ask(Query query) {
    EXPECT_TRUE(rt.block_on(state->thing_index->wait_until_caught_up(state->event_store, 60s)));
    return rt.block_on(handle_query(*ctx, std::move(query)));
  }
  Tree ask_ok(Query query) {
    auto r = ask(std::move(query));
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? *r : Tree();
  }
  // The answer as the IPC boundary takes it.
  std::shared_ptr<const Tree> ask_shared(Query query) {
    EXPECT_TRUE(rt.block_on(state->thing_index->wait_until_caught_up(state->event_store, 60s)));
    auto r = rt.block_on(handle_query_shared(*ctx, std::move(query)));
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? (*r)->shared_value() : std::make_shared<const Tree>();
  }
  // The text the IPC boundary sends.
  std::string ask_text(Query query) {
    EXPECT_TRUE(rt.block_on(state->thing_index->wait_until_caught_up(state->event_store, 60s)));
    auto r = rt.block_on(handle_query_shared(*ctx, std::move(query)));
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? (*r)->text() : std::string();
  }
  std::size_t stored() { return rt.block_on(state->event_store->read_after_sequence(0, -1)).value().size(); }
  // Appends straight to the store and waits until the index shows it, as
  // a command's snapshot would.
  void seed(std::vector<DomainEvent> events) {
    ASSERT_TRUE(rt.block_on(state->event_store->append_batch(std::move(events))).has_value());
    ASSERT_TRUE(rt.block_on(state->thing_index->wait_until_caught_up(state->event_store, 60s)));
  }

  // A thing under `parent` with the given facts; times are whole texts.
  void thing(const std::string& id, const std::string& parent, std::vector<std::string> assignees = {},
             std::optional<std::string> do_date = {}, std::string do_date_set = "2026-02-20T08:00:00Z",
             std::optional<std::uint64_t> minutes = {}, std::optional<std::string> budget = {}) {
    std::vector<DomainEvent> events;
    events.emplace_back(ThingCreated{id, parent, "Thing " + id, kInstall, "thing", std::string(ttfp::kTextThingDefinitionRef),
                                     "en", "2026-01-0" + std::to_string(1 + (counter_++ % 9)) + "T00:00:00Z"});
    for (const auto& a : assignees) events.emplace_back(ThingAssigneeAdded{"as-" + id + a, id, a, "2026-01-01T00:00:00Z"});
    if (do_date) events.emplace_back(DoDateAdded{"dd-" + id, id, *do_date, kInstall, do_date_set});
    if (minutes) {
      events.emplace_back(ThingFieldValueSet{"dur-" + id, id, std::string(ttfp::kFieldDuration), std::to_string(*minutes),
                                             std::string(ttfp::kTextThingDefinitionRef), std::nullopt, kInstall,
                                             "2026-01-01T00:00:00Z"});
    }
    if (budget) {
      events.emplace_back(ThingFieldValueSet{"tb-" + id, id, std::string(ttfp::kFieldTimeBudget), "\"" + *budget + "\"",
                                             std::string(ttfp::kTextThingDefinitionRef), std::nullopt, kInstall,
                                             "2026-01-01T00:00:00Z"});
    }
    seed(std::move(events));
  }
  void status(const std::string& id, const std::string& s, const std::string& ts) {
    seed({ThingStatusSet{"st-" + id + ts, id, s, kInstall, ts}});
  }
  void collection(const std::string& id, const std::string& label) {
    seed({ThingCreated{id, "", label, kInstall, "thing", "", "en", "2026-01-01T00:00:00Z"}});
  }
  static std::vector<std::string> ids(const Tree& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i["thingId"]);
    return out;
  }

  std::shared_ptr<InstallSet> others = std::make_shared<InstallSet>(InstallSet{kPhone});
  std::shared_ptr<std::atomic<int>> prefix_folds = std::make_shared<std::atomic<int>>(0);
  int counter_ = 0;
};

TEST_F(PlanEngineTest, BudgetsAreCreatedUpdatedArchivedListedAndFetched) {
  // Refused definitions store nothing.
  const std::size_t before = stored();
  EXPECT_EQ(err(cmd::CreateTimeBudget{definition("   ", {})}), "Budget name is required");
  EXPECT_EQ(err(cmd::CreateTimeBudget{definition("Work", {})}), "A budget must have at least one period");
  EXPECT_EQ(stored(), before);

  Tree created = ok(cmd::CreateTimeBudget{definition(
      "Work", {period({"friday"}, PeriodWindow::Kind::Morning, 1, 2), period({"monday"}, PeriodWindow::Kind::Evening, 1, 2)})});
  const std::string id = created["budgetId"];

  // Overlapping minimums that cannot both fit are refused, before the lookup.
  const auto overlapping = definition("Work", {period({"monday"}, PeriodWindow::Kind::AnyTime, 20, 24),
                                               period({"monday"}, PeriodWindow::Kind::Morning, 5, 6)});
  EXPECT_EQ(err(cmd::UpdateTimeBudget{id, overlapping}),
            "Periods 1 and 2 overlap and their minimum hours cannot both fit in the shared time window");
  EXPECT_EQ(err(cmd::UpdateTimeBudget{"nope", overlapping}),
            "Periods 1 and 2 overlap and their minimum hours cannot both fit in the shared time window");
  const auto fine = definition("Deep work", {period({"monday"}, PeriodWindow::Kind::AnyTime, 18, 24),
                                             period({"monday"}, PeriodWindow::Kind::Morning, 5, 6)});
  EXPECT_EQ(err(cmd::UpdateTimeBudget{"nope", fine}), "Time budget not found");
  EXPECT_TRUE(ok(cmd::UpdateTimeBudget{id, fine}).is_null());

  Tree listed = ask_ok(qry::ListTimeBudgets{});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Deep work");
  EXPECT_EQ(listed[0]["installId"], kInstall);
  EXPECT_EQ(listed[0]["periods"][1]["window"], Tree({{"type", "morning"}}));
  EXPECT_EQ(listed[0]["periods"][1]["displayOrder"], 1);

  // Archiving hides the budget from the default list only; an unknown id
  // still answers null.
  EXPECT_TRUE(ok(cmd::ArchiveTimeBudget{id}).is_null());
  EXPECT_TRUE(ok(cmd::ArchiveTimeBudget{"never-created"}).is_null());
  EXPECT_TRUE(ask_ok(qry::ListTimeBudgets{}).empty());
  EXPECT_EQ(ask_ok(qry::ListTimeBudgets{.include_archived = true}).size(), 1u);
  Tree got = ask_ok(qry::GetTimeBudget{id});
  EXPECT_EQ(got["archived"], true);
  EXPECT_EQ(got["id"], id);
  EXPECT_TRUE(ask_ok(qry::GetTimeBudget{"never-created"}).is_null());
  // An archived budget can still be updated, and stays archived.
  EXPECT_TRUE(ok(cmd::UpdateTimeBudget{id, definition("Renamed", fine.periods)}).is_null());
  EXPECT_EQ(ask_ok(qry::GetTimeBudget{id})["name"], "Renamed");
  EXPECT_EQ(ask_ok(qry::GetTimeBudget{id})["archived"], true);
}

TEST_F(PlanEngineTest, MyPlanSortsThingsIntoTodayPastFlexibleAndScheduled) {
  collection("home", "Home");
  thing("a-nodate", "home", {kInstall});
  thing("b-today", "home", {kPhone}, "2026-03-01T10:00:00+01:00");
  thing("c-today-done", "home", {kInstall}, "2026-03-01T12:00:00Z");
  status("c-today-done", "done", "2026-03-01T08:00:00Z");
  thing("d-done-yesterday", "home", {kInstall}, "2026-03-01T12:00:00Z");
  status("d-done-yesterday", "done", "2026-02-28T08:00:00Z");
  // Overdue, the date set days before the day it names.
  thing("e-past", "home", {kInstall}, "2026-02-27T12:00:00Z", "2026-02-20T08:00:00Z");
  // Overdue, the date set on its own day and missed: a same-day try.
  thing("f-missed", "home", {kInstall}, "2026-02-27T12:00:00Z", "2026-02-27T07:00:00Z");
  // Upcoming, assigned to nobody; and one whose date, read as an instant, is
  // tomorrow although its text sorts before the day's end.
  thing("g-upcoming", "home", {}, "2026-03-05T00:00:00Z");
  thing("h-offset", "home", {}, "2026-03-01T23:30:00.5-01:00");
  thing("i-not-mine", "home", {"install-other"});
  thing("j-not-mine-today", "home", {"install-other"}, "2026-03-01T12:00:00Z");

  Tree plan = ask_ok(qry::GetMyPlan{kDayStart, kDayEnd, 0});
  EXPECT_THAT(ids(plan["today"]), ElementsAre("b-today", "c-today-done"));
  EXPECT_EQ(plan["today"][0]["done"], false);
  EXPECT_EQ(plan["today"][1]["done"], true);
  EXPECT_THAT(ids(plan["past"]), ElementsAre("e-past"));
  EXPECT_THAT(ids(plan["flexible"]), ElementsAre("a-nodate", "f-missed"));
  EXPECT_TRUE(plan["flexible"][0]["doDate"].is_null());
  EXPECT_THAT(ids(plan["scheduled"]), ElementsAre("h-offset", "g-upcoming"));

  const Tree& missed = plan["flexible"][1];
  EXPECT_EQ(missed["sameDayTryCount"], 1);
  EXPECT_EQ(missed["lastSameDayTryTs"], "2026-02-27T07:00:00Z");
  EXPECT_EQ(missed["thingsCollectionId"], "home");
  EXPECT_EQ(missed["thingsCollectionLabel"], "Home");
  EXPECT_EQ(plan["past"][0]["sameDayTryCount"], 0);
  EXPECT_TRUE(plan["past"][0]["lastSameDayTryTs"].is_null());

  // Done by the end of that day, the try no longer counts and the thing
  // leaves the plan.
  status("f-missed", "done", "2026-02-27T20:00:00Z");
  plan = ask_ok(qry::GetMyPlan{kDayStart, kDayEnd, 0});
  EXPECT_THAT(ids(plan["flexible"]), ElementsAre("a-nodate"));

  // An offset beyond ±1559 minutes turns the same-day tests off.
  thing("k-missed", "home", {kInstall}, "2026-02-26T12:00:00Z", "2026-02-26T07:00:00Z");
  plan = ask_ok(qry::GetMyPlan{kDayStart, kDayEnd, 2000});
  EXPECT_THAT(ids(plan["past"]), ElementsAre("k-missed", "e-past"));
  for (const auto& item : plan["past"]) EXPECT_EQ(item["sameDayTryCount"], 0);
}

// Replies are reused while the log, the index, who is me and the window stand
// still; any of them moving gives the reply built from the new inputs.
TEST_F(PlanEngineTest, PlanRepliesFollowEveryInputTheyAreBuiltFrom) {
  collection("home", "Home");
  thing("tablet-undated", "home", {"install-tablet"}, {}, "", 30);
  thing("tablet-tomorrow", "home", {"install-tablet"}, "2026-03-02T12:00:00Z", "2026-02-20T08:00:00Z", 30);
  const qry::GetMyPlan today{kDayStart, kDayEnd, 0};
  const auto slots_of = [&](const Tree& plan) {
    std::set<std::string> out;
    for (const auto& s : plan["slots"]) out.insert(s["thingId"]);
    return out;
  };

  Tree first = ask_ok(today);
  EXPECT_TRUE(first["flexible"].empty());
  EXPECT_THAT(ids(first["scheduled"]), ElementsAre("tablet-tomorrow"));
  EXPECT_EQ(ask_ok(today), first);
  EXPECT_TRUE(slots_of(ask_ok(qry::GetScheduledPlan{kDayStart, kDayEnd, 0})).empty());

  // The tablet joins Me with nothing stored: the same log, another plan.
  others->insert("install-tablet");
  Tree joined = ask_ok(today);
  EXPECT_THAT(ids(joined["flexible"]), ElementsAre("tablet-undated"));
  EXPECT_THAT(ids(joined["scheduled"]), ElementsAre("tablet-tomorrow"));
  EXPECT_EQ(slots_of(ask_ok(qry::GetScheduledPlan{kDayStart, kDayEnd, 0})), std::set<std::string>{"tablet-undated"});

  // Another day, then another offset of the same day.
  Tree next = ask_ok(qry::GetMyPlan{kDayEnd, "2026-03-03T00:00:00Z", 0});
  EXPECT_THAT(ids(next["today"]), ElementsAre("tablet-tomorrow"));
  EXPECT_TRUE(next["scheduled"].empty());
  EXPECT_EQ(slots_of(ask_ok(qry::GetScheduledPlan{kDayEnd, "2026-03-03T00:00:00Z", 0})),
            (std::set<std::string>{"tablet-undated", "tablet-tomorrow"}));
  EXPECT_EQ(ask_ok(today), joined);

  // A change to the log: the thing is done and leaves both.
  status("tablet-undated", "done", "2026-02-28T08:00:00Z");
  EXPECT_TRUE(ask_ok(today)["flexible"].empty());
  EXPECT_TRUE(slots_of(ask_ok(qry::GetScheduledPlan{kDayStart, kDayEnd, 0})).empty());
}

// Today's schedule starts at the present: at 09:00 nothing is placed in the
// night before, and two minutes later the next slot is 09:05.
TEST_F(PlanEngineTest, TodaysScheduleStartsAtThePresent) {
  collection("home", "Home");
  thing("errand", "home", {kInstall}, {}, "", 30);
  const Query today = qry::GetScheduledPlan{kDayStart, kDayEnd, 0};
  const auto first_start = [&] {
    const Tree plan = ask_ok(today);
    return plan["slots"].empty() ? std::string() : std::string(plan["slots"][0]["start"]);
  };
  EXPECT_EQ(first_start(), "2026-03-01T09:00:00Z");
  env->advance(2min);
  EXPECT_EQ(first_start(), "2026-03-01T09:05:00Z");
  // A day to come is placed from its start.
  const Tree tomorrow = ask_ok(qry::GetScheduledPlan{kDayEnd, "2026-03-03T00:00:00Z", 0});
  ASSERT_EQ(tomorrow["slots"].size(), 1u);
  EXPECT_EQ(std::string(tomorrow["slots"][0]["start"]), "2026-03-02T00:00:00Z");
}

// The kept replies are shared, not copied: the same value while nothing
// moves, equal to the answer handle_query gives; a change builds new ones and
// leaves a reply someone still holds as it was.
TEST_F(PlanEngineTest, PlanRepliesAreSharedUntilAChangeBuildsNewOnes) {
  collection("home", "Home");
  thing("mine", "home", {kInstall}, {}, "", 30);
  const Query my_plan = qry::GetMyPlan{kDayStart, kDayEnd, 0};
  const Query scheduled = qry::GetScheduledPlan{kDayStart, kDayEnd, 0};
  const auto listed = [](const Tree& plan, const char* section) {
    std::vector<std::string> out;
    for (const auto& i : plan[section]) out.push_back(i["thingId"]);
    return out;
  };
  struct Case {
    Query query;
    const char* section;
  };
  for (const Case& c : {Case{my_plan, "flexible"}, Case{scheduled, "slots"}}) {
    const auto first = ask_shared(c.query);
    EXPECT_EQ(ask_shared(c.query).get(), first.get());
    EXPECT_EQ(*first, ask_ok(c.query));
    EXPECT_THAT(listed(*first, c.section), ElementsAre("mine"));
  }
  const auto held_plan = ask_shared(my_plan);
  const auto held_scheduled = ask_shared(scheduled);
  const Tree plan_before = *held_plan;
  const Tree scheduled_before = *held_scheduled;

  status("mine", "done", "2026-02-28T08:00:00Z");
  const auto plan_after = ask_shared(my_plan);
  const auto scheduled_after = ask_shared(scheduled);
  EXPECT_NE(plan_after.get(), held_plan.get());
  EXPECT_NE(scheduled_after.get(), held_scheduled.get());
  EXPECT_TRUE(listed(*plan_after, "flexible").empty());
  EXPECT_TRUE(listed(*scheduled_after, "slots").empty());
  EXPECT_EQ(*held_plan, plan_before);
  EXPECT_EQ(*held_scheduled, scheduled_before);
}

// GetMyPlan's text through a run of changes of every kind the plan reads:
// each answer is the plan built afresh from the whole stored log, and the
// tree handle_query gives is that text's.
TEST_F(PlanEngineTest, MyPlanAfterEachChangeIsThePlanOfTheWholeLog) {
  collection("home", "Home");
  collection("work", "Work");
  thing("a", "home", {kInstall});
  thing("b", "home", {kPhone}, "2026-03-01T10:00:00Z");
  thing("c", "work", {kInstall}, "2026-02-27T12:00:00Z", "2026-02-27T07:00:00Z");
  thing("d", "work", {}, "2026-03-04T00:00:00Z");
  thing("e", "work", {kInstall}, "2026-03-01T12:00:00Z");
  thing("g", "a", {kInstall}, "2026-02-25T12:00:00Z");
  const std::string at = "2026-03-01T08:00:00Z";
  const std::vector<std::vector<DomainEvent>> changes = {
      {ThingStatusSet{"s1", "e", "done", kInstall, at}},
      {ThingLabelSet{"l1", "home", "Home \"renamed\"", kInstall, at}},
      {ThingParentSet{"p1", "a", "work", kInstall, at}},
      {DoDateModified{"m1", "d", "2026-02-26T00:00:00Z", kInstall, at}},
      {ThingAssigneeAdded{"as1", "d", kInstall, at}},
      {ThingDeleted{"x1", "b", kInstall, at}},
      {ThingColorSet{"c1", "c", "#336699", kInstall, at}},
      // Done by the end of its own day: its same-day try no longer counts.
      {ThingStatusSet{"s2", "c", "done", kInstall, "2026-02-27T20:00:00Z"}},
      {ThingCreated{"f", "home", "New", kInstall, "thing", "", "en", at}, ThingAssigneeAdded{"as2", "f", kInstall, at}},
      // A collection moved under another: all its things change collection.
      {ThingParentSet{"p2", "work", "home", kInstall, at}},
      {ThingRestored{"r1", "b", "x1", kInstall, at}},
  };
  const Query my_plan = qry::GetMyPlan{kDayStart, kDayEnd, 0};
  const auto afresh = [&] {
    const auto events = rt.block_on(state->event_store->read_after_sequence(0, -1)).value();
    const ThingIndex index = build_thing_index_silent(events);
    const InstallSet me = {kInstall, kPhone};
    return json::write_tree(to_tree(build_plan(index, me, *fold_plan(events), kDayStart, kDayEnd, 0)));
  };
  EXPECT_EQ(ask_text(my_plan), afresh());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    seed(changes[i]);
    const std::string text = ask_text(my_plan);
    EXPECT_EQ(text, afresh()) << "after change " << i;
    EXPECT_EQ(json::write_tree(ask_ok(my_plan)), text) << "after change " << i;
  }
}

TEST_F(PlanEngineTest, ScheduledPlanPlacesGoalsWithinBudgetsAndListsTheImpossible) {
  collection("home", "Home");
  collection("work", "Work");
  Tree budget = ok(cmd::CreateTimeBudget{definition("Mornings", {period({"sunday"}, PeriodWindow::Kind::Morning, 1, 2)})});
  const std::string budget_id = budget["budgetId"];
  thing("half-hour", "home", {kInstall}, "2026-03-01T12:00:00Z", "2026-02-20T08:00:00Z", 30);
  // Seven minutes is off the 5-minute grid: it gets the next whole slot
  // instead of failing the plan.
  thing("seven", "home", {kPhone}, "2026-03-01T12:00:00Z", "2026-02-20T08:00:00Z", 7);
  thing("in-budget", "work", {kInstall}, {}, "", 45, budget_id);
  thing("tomorrow", "home", {kInstall}, "2026-03-02T12:00:00Z", "2026-02-20T08:00:00Z", 30);
  thing("not-mine", "home", {"install-other"}, "2026-03-01T12:00:00Z", "2026-02-20T08:00:00Z", 30);

  Tree plan = ask_ok(qry::GetScheduledPlan{kDayStart, kDayEnd, 0});
  EXPECT_EQ(plan["schemaVersion"], 2);
  std::map<std::string, std::uint64_t> minutes;
  for (const auto& s : plan["slots"]) {
    minutes[s["thingId"]] += s["durationMinutes"].get<std::uint64_t>();
    EXPECT_GE(s["start"].get<std::string>(), std::string("2026-03-01T00:00:00Z"));
    EXPECT_LT(s["start"].get<std::string>(), std::string("2026-03-02T00:00:00Z"));
    EXPECT_EQ(s["start"].get<std::string>().back(), 'Z');
  }
  EXPECT_EQ(minutes["half-hour"], 30u);
  EXPECT_EQ(minutes["seven"], 10u);
  EXPECT_EQ(minutes["in-budget"], 45u);
  EXPECT_FALSE(minutes.contains("tomorrow"));
  EXPECT_FALSE(minutes.contains("not-mine"));
  EXPECT_FALSE(minutes.contains(budget_id));
  for (const auto& s : plan["slots"]) {
    if (s["thingId"] == "in-budget") {
      EXPECT_EQ(s["thingsCollectionId"], "work");
      // Inside the morning window.
      EXPECT_GE(s["start"].get<std::string>(), std::string("2026-03-01T06:00:00Z"));
      EXPECT_LE(s["end"].get<std::string>(), std::string("2026-03-01T12:00:00Z"));
    }
  }
  EXPECT_TRUE(plan["impossible"].empty());

  // More than a day's time inside one day cannot all be placed.
  thing("too-long", "home", {kInstall}, "2026-03-01T12:00:00Z", "2026-02-20T08:00:00Z", 1500);
  plan = ask_ok(qry::GetScheduledPlan{kDayStart, kDayEnd, 0});
  std::map<std::string, Tree> impossible;
  for (const auto& i : plan["impossible"]) impossible[i["thingId"]] = i;
  ASSERT_TRUE(impossible.contains("too-long"));
  EXPECT_EQ(impossible["too-long"]["thingsCollectionId"], "home");
  EXPECT_EQ(impossible["too-long"]["periodStart"], kDayStart);
  EXPECT_EQ(impossible["too-long"]["periodEnd"], kDayEnd);
  EXPECT_GT(impossible["too-long"]["minutesMissing"].get<std::uint64_t>(), 0u);

  // The window's own errors.
  auto same = ask(qry::GetScheduledPlan{kDayStart, kDayStart, 0});
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error().message, "scheduling window end must be after start");
  auto offset = ask(qry::GetScheduledPlan{kDayStart, kDayEnd, 1560});
  ASSERT_FALSE(offset.has_value());
  EXPECT_EQ(offset.error().message, "seconds was not in range");
}

TEST_F(PlanEngineTest, ScheduleDocumentsRenderTodaysGridAndSnapshotsPinTheLog) {
  collection("home", "Home");
  collection("work", "Work");
  thing("folder", "home");
  thing("elsewhere", "work", {kInstall}, "2026-03-01T12:00:00Z", "2026-02-20T08:00:00Z", 30);
  // More than the day holds: placed slots and an impossible rest.
  thing("too-long", "home", {kInstall}, "2026-03-01T12:00:00Z", "2026-02-20T08:00:00Z", 1500);
  EXPECT_EQ(err(cmd::CreateDocument{.parent_id = "unknown", .label = "Day", .kind = "schedule"}),
            "Could not resolve things collection for document parent");
  EXPECT_EQ(err(cmd::CreateDocument{.parent_id = "folder", .label = "Day", .kind = "Schedule"}),
            "Unsupported document kind: Schedule");
  const std::string doc = ok(cmd::CreateDocument{.parent_id = "folder", .label = "Day", .kind = "schedule",
                                                 .initial_spec_json = "   ", .utc_offset_minutes = 0})["thingId"];

  Tree spec = ask_ok(qry::GetDocumentSpec{doc});
  EXPECT_EQ(spec["specJson"],
            R"({"schemaVersion":1,"kind":"schedule","mode":{"type":"live"},"scope":{"thingsCollectionId":"home"},)"
            R"("selection":{"assignee":"me","includeFlexible":true,"status":["open","in_progress"]},)"
            R"("structure":{"layout":"hour_grid","windowHours":24,"utcOffsetMinutes":0,"print":{"pageSize":"A4",)"
            R"("orientation":"portrait","includeProvenanceFooter":true}},"policies":{}})");
  EXPECT_EQ(spec["parsed"]["kind"], "schedule");

  Tree render = ask_ok(qry::GetDocumentRender{doc});
  EXPECT_EQ(render["mode"], "live");
  EXPECT_EQ(render["documentId"], doc);
  EXPECT_FALSE(render.contains("asOfSeq"));
  ASSERT_EQ(render["sections"].size(), 2u);
  const Tree& items = render["items"];
  ASSERT_GE(items.size(), 2u);
  // The other collection's goal is not listed; the slots come first, each
  // item pointing at its own provenance entry.
  const std::size_t slots = items.size() - 1;
  EXPECT_EQ(render["sections"][0]["payload"],
            Tree({{"startIso", kDayStart}, {"endIso", kDayEnd}, {"slotCount", slots}}));
  EXPECT_EQ(render["sections"][1]["payload"], Tree({{"count", 1}}));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]["provenanceIndex"], i);
    EXPECT_EQ(render["provenance"][i]["thingId"], "too-long");
  }
  EXPECT_EQ(items[0]["id"], "slot:too-long");
  EXPECT_EQ(items[0]["sectionId"], "schedule-grid");
  EXPECT_EQ(items[0]["meta"]["thingsCollectionId"], "home");
  EXPECT_EQ(items[slots]["id"], "impossible:too-long");
  EXPECT_EQ(items[slots]["label"], fmt::format("Could not schedule ({})", items[slots]["meta"]["minutesMissing"].get<std::uint64_t>()));
  EXPECT_EQ(render["provenance"][slots]["field"], "scheduling");

  // SetDocumentSpec checks the thing and the text; the document keeps its
  // spec when refused.
  EXPECT_EQ(err(cmd::SetDocumentSpec{"nothing", "{}"}), "Document not found: nothing");
  EXPECT_EQ(err(cmd::SetDocumentSpec{"folder", "{}"}), "Thing is not a document: folder");
  EXPECT_THAT(err(cmd::SetDocumentSpec{doc, R"({"schemaVersion":1,"kind":"schedule","mode":{"type":"live"}})"}),
              HasSubstr("Invalid document spec: missing field `scope`"));
  const std::string six_hours =
      R"({"schemaVersion":1,"kind":"schedule","mode":{"type":"live"},"scope":{"thingsCollectionId":"home"},)"
      R"("structure":{"windowHours":6}, "extra": 1})";
  EXPECT_TRUE(ok(cmd::SetDocumentSpec{doc, six_hours}).is_null());
  EXPECT_EQ(ask_ok(qry::GetDocumentSpec{doc})["specJson"], six_hours);
  render = ask_ok(qry::GetDocumentRender{doc});
  EXPECT_EQ(render["sections"][0]["payload"]["endIso"], "2026-03-01T06:00:00Z");

  // A snapshot pins the log: a goal added later shows in the live document
  // only.
  EXPECT_TRUE(ok(cmd::SetDocumentSpec{doc, spec["specJson"]}).is_null());
  const std::size_t events_before = stored();
  Tree snap = ok(cmd::CreateDocumentSnapshot{.source_document_id = doc, .parent_id = "folder", .label = "Pinned"});
  const std::string pinned = snap["thingId"];
  EXPECT_EQ(snap["asOfSeq"], static_cast<std::int64_t>(events_before));
  thing("later", "home", {kInstall}, "2026-03-01T12:00:00Z", "2026-02-20T08:00:00Z", 15);

  Tree live = ask_ok(qry::GetDocumentRender{doc});
  Tree frozen = ask_ok(qry::GetDocumentRender{pinned});
  EXPECT_EQ(frozen["mode"], "snapshot");
  EXPECT_EQ(frozen["asOfSeq"], static_cast<std::int64_t>(events_before));
  const auto lists_later = [](const Tree& r) {
    for (const auto& p : r["provenance"]) {
      if (p["thingId"] == "later") return true;
    }
    return false;
  };
  EXPECT_TRUE(lists_later(live));
  EXPECT_FALSE(lists_later(frozen));
  EXPECT_THAT(frozen["specJson"].get<std::string>(), HasSubstr(R"("mode":{"type":"snapshot","as_of_seq":)"));

  EXPECT_EQ(ask(qry::GetDocumentRender{"folder"}).error().message, "Document spec not found: folder");
  EXPECT_EQ(ask(qry::GetDocumentSpec{"folder"}).error().message, "Document spec not found: folder");
  seed({ThingDeleted{"del-doc", doc, kInstall, "2026-03-01T09:00:00Z"}});
  EXPECT_EQ(ask(qry::GetDocumentRender{doc}).error().message, "Document Thing not found: " + doc);
}

// A snapshot never changes: its log prefix is folded once a day (the grid
// is today's) and its render kept until its document's spec changes. Each
// answer still carries its own render time.
TEST_F(PlanEngineTest, ASnapshotIsFoldedOnceUntilItsSpecChanges) {
  collection("home", "Home");
  thing("folder", "home");
  thing("goal", "home", {kInstall}, "2026-03-01T12:00:00Z", "2026-02-20T08:00:00Z", 30);
  const std::string doc = ok(cmd::CreateDocument{.parent_id = "folder", .label = "Day", .kind = "schedule",
                                                 .initial_spec_json = "", .utc_offset_minutes = 0})["thingId"];
  const std::string pinned =
      ok(cmd::CreateDocumentSnapshot{.source_document_id = doc, .parent_id = "folder", .label = "Pinned"})["thingId"];
  const Tree first = ask_ok(qry::GetDocumentRender{pinned});
  const int folds = prefix_folds->load();
  EXPECT_GE(folds, 1);
  thing("later", "home", {kInstall}, "2026-03-01T12:00:00Z", "2026-02-20T08:00:00Z", 15);
  EXPECT_EQ(ask_ok(qry::GetDocumentRender{pinned}), first);
  EXPECT_EQ(prefix_folds->load(), folds);
  // Later the same day: the same render at its own time; the next day: the
  // next day's grid, folded once for it.
  env->advance(std::chrono::hours(1));
  Tree later = ask_ok(qry::GetDocumentRender{pinned});
  EXPECT_NE(later["renderedAt"], first["renderedAt"]);
  later["renderedAt"] = first["renderedAt"];
  EXPECT_EQ(later, first);
  env->advance(std::chrono::hours(24));
  EXPECT_EQ(ask_ok(qry::GetDocumentRender{pinned})["sections"][0]["payload"]["startIso"], "2026-03-02T00:00:00Z");
  EXPECT_EQ(ask_ok(qry::GetDocumentRender{pinned})["sections"][0]["payload"]["startIso"], "2026-03-02T00:00:00Z");
  EXPECT_EQ(prefix_folds->load(), folds + 1);
  // A new spec is folded anew.
  std::string spec = ask_ok(qry::GetDocumentSpec{pinned})["specJson"];
  const auto at = spec.find("\"windowHours\":24");
  ASSERT_NE(at, std::string::npos) << spec;
  spec.replace(at, 16, "\"windowHours\":6");
  EXPECT_TRUE(ok(cmd::SetDocumentSpec{pinned, spec}).is_null());
  EXPECT_EQ(ask_ok(qry::GetDocumentRender{pinned})["sections"][0]["payload"]["endIso"], "2026-03-02T06:00:00Z");
  EXPECT_EQ(ask_ok(qry::GetDocumentRender{pinned})["sections"][0]["payload"]["endIso"], "2026-03-02T06:00:00Z");
  EXPECT_EQ(prefix_folds->load(), folds + 2);
}

async::Task<async::KeyedLock::Guard> hold_key(std::shared_ptr<AppState> state, std::string key) {
  co_return co_await state->command_locks.acquire(std::move(key));
}

// A document is placed among its siblings under the parent's placement
// lock, as AddThing places a thing: while another holds it, it waits.
TEST_F(PlanEngineTest, DocumentsArePlacedUnderTheParentsPlacementLock) {
  collection("home", "Home");
  thing("folder", "home");
  const std::string key = "order:folder";
  std::optional<async::KeyedLock::Guard> held;
  held.emplace(rt.block_on(hold_key(state, key)));
  std::atomic<bool> done{false};
  std::thread create([&] {
    ok(cmd::CreateDocument{.parent_id = "folder", .label = "Day", .kind = "schedule"});
    done = true;
  });
  orvane::testing::wait_until([&] { return done || state->command_locks.waiters(key) > 0; });
  EXPECT_EQ(state->command_locks.waiters(key), 1u);
  EXPECT_FALSE(done.load());
  held.reset();
  create.join();
  EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace orvane::plan
