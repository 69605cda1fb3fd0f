#include "definition-kernel/flow.hpp"

#include <gtest/gtest.h>

#include "definition-kernel/canonical.hpp"
#include "definition-kernel/session.hpp"
#include "json_support.hpp"

namespace orvane::definition_kernel {
namespace {

using St = FormBoxStatus;

FlowGuide guide(std::string_view text) {
  ReadContext ctx;
  FlowGuide g;
  auto r = read_value(ctx, testing::bv(text), g);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
  return g;
}

FormDecision advance(std::string box, std::vector<std::string> to = {}) {
  return FormDecision{"continue:" + box, "Continue", box, std::move(to), {}, true};
}

RunProgress decide(const FlowGuide& g, const RunProgress& p, std::string box, std::vector<std::string> to = {}) {
  auto r = apply_progress_decision(g, p, advance(std::move(box), std::move(to)));
  EXPECT_TRUE(r) << r.error().message;
  return r ? r->progress : p;
}

TEST(RunProgress, EntryBoxes) {
  const auto cycle = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a"},{"op":"collect-fields","id":"b"}],
    "edges":[{"from":"a","to":"b","kind":"always"},{"from":"b","to":"a","kind":"choice"}]})");
  EXPECT_EQ(initial_run_progress(cycle).boxes, (BoxStatuses{{"a", St::Active}, {"b", St::NotStarted}}));
  const auto two = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a"},{"op":"collect-fields","id":"b"},
    {"op":"collect-fields"},{"op":"decide-next-step","id":"d"}],"edges":[{"from":"a","to":"a","kind":"choice"}]})");
  EXPECT_EQ(initial_run_progress(two).boxes, (BoxStatuses{{"a", St::Active}, {"b", St::Active}}));
  const auto none = initial_run_progress(guide(R"({"id":"g","steps":[{"op":"collect-fields"}]})"));
  EXPECT_TRUE(none.boxes.empty());
  EXPECT_TRUE(none.run_completed());
}

TEST(RunProgress, DecisionErrorsAndBounds) {
  const auto g = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a"},{"op":"collect-fields","id":"b","chooseMax":1},
      {"op":"collect-fields","id":"c"},{"op":"collect-fields","id":"d"}],
    "edges":[{"from":"a","to":"b","kind":"choice"},{"from":"a","to":"c","kind":"choice"},{"from":"a","to":"d","kind":"always"},
             {"from":"b","to":"c","kind":"always"},{"from":"b","to":"d","kind":"choice"}]})");
  const auto p = initial_run_progress(g);
  struct Case {
    std::string box;
    std::vector<std::string> to;
    const char* error;
  };
  RunProgress with_b = p;
  with_b.boxes["b"] = St::Active;
  const Case cases[] = {
      {"b", {}, "FormBox 'b' is not active"},
      {"a", {"d"}, "FormBox 'a' cannot advance to unknown choice target 'd'"},
      {"a", {"b", "c", "b"}, "FormBox 'a' allows at most 3 outgoing path(s) (have 4)"},
      {"zz", {}, "FormBox 'zz' is not active"},
  };
  for (const auto& c : cases) {
    auto r = apply_progress_decision(g, p, advance(c.box, c.to));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
  auto b_extra = apply_progress_decision(g, with_b, advance("b", {"d"}));
  EXPECT_EQ(b_extra.error().message, "FormBox 'b' allows at most 1 outgoing path(s) (have 2)");
  RunProgress other = p;
  other.guideId = "h";
  EXPECT_EQ(apply_progress_decision(g, other, advance("a")).error().message, "progress guide 'h' does not match 'g'");
  // The always path alone satisfies the minimum.
  EXPECT_TRUE(apply_progress_decision(g, p, advance("a")));
  const auto b = choice_bounds(g, "a");
  EXPECT_EQ(b.choose_min, 1u);
  EXPECT_EQ(b.choose_max, 3u);
  // A stay decision changes nothing, whatever it names.
  FormDecision stay{"stay:b", "Keep", "b", {"nowhere"}, {}, false};
  EXPECT_EQ(apply_progress_decision(g, with_b, stay)->progress, with_b);

  const auto min5 = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a","chooseMin":5}],
    "edges":[{"from":"a","to":"x","kind":"choice"},{"from":"a","to":"y","kind":"choice"}]})");
  EXPECT_EQ(choice_bounds(min5, "a").choose_min, 2u);
  EXPECT_EQ(apply_progress_decision(min5, initial_run_progress(min5), advance("a", {"x"})).error().message,
            "FormBox 'a' requires at least 2 outgoing path(s) (have 1)");
  const auto max0 = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a","chooseMax":0}],
    "edges":[{"from":"a","to":"x","kind":"always"},{"from":"a","to":"y","kind":"always"}]})");
  EXPECT_EQ(choice_bounds(max0, "a").choose_min, 2u);
  EXPECT_EQ(choice_bounds(max0, "a").choose_max, 2u);
}

TEST(RunProgress, DiamondDisablesTheLosingBranch) {
  const auto g = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"A"},{"op":"collect-fields","id":"B"},
      {"op":"collect-fields","id":"C"},{"op":"collect-fields","id":"J"}],
    "edges":[{"from":"A","to":"B","kind":"choice"},{"from":"A","to":"C","kind":"choice"},
             {"from":"B","to":"J","kind":"choice"},{"from":"C","to":"J","kind":"choice"}]})");
  auto p = decide(g, initial_run_progress(g), "A", {"B", "C"});
  EXPECT_EQ(p.boxes, (BoxStatuses{{"A", St::Completed}, {"B", St::Active}, {"C", St::Active}, {"J", St::NotStarted}}));
  p = decide(g, p, "B", {"J"});
  EXPECT_EQ(p.boxes, (BoxStatuses{{"A", St::Completed}, {"B", St::Completed}, {"C", St::Disabled}, {"J", St::Active}}));
  EXPECT_TRUE(p.activatedInbounds.contains(inbound_key("B", "J")));
}

TEST(RunProgress, AlwaysJoinWaitsForEverySourceUnlessContinueAmountSaysOtherwise) {
  for (const char* extra : {"", R"(,"continueAmount":1)"}) {
    const auto g = guide(std::string(R"({"id":"g","steps":[{"op":"collect-fields","id":"a"},{"op":"collect-fields","id":"b"},
        {"op":"collect-fields","id":"j")") + extra + R"(}],
      "edges":[{"from":"a","to":"j","kind":"always"},{"from":"b","to":"j","kind":"always"}]})");
    auto p = decide(g, initial_run_progress(g), "a");
    EXPECT_EQ(p.boxes["j"], *extra ? St::Active : St::NotStarted) << extra;
    if (!*extra) {
      p = decide(g, p, "b");
      EXPECT_EQ(p.boxes["j"], St::Active);
    }
  }
}

TEST(RunProgress, LoopReopensACompletedBox) {
  const auto g = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a"},{"op":"collect-fields","id":"b"}],
    "edges":[{"from":"a","to":"b","kind":"always"},{"from":"b","to":"a","kind":"choice"},
             {"from":"b","to":"b","kind":"always"}]})");
  auto p = decide(g, initial_run_progress(g), "a");
  EXPECT_EQ(p.boxes["b"], St::Active);
  p = decide(g, p, "b", {"a"});
  EXPECT_EQ(p.boxes, (BoxStatuses{{"a", St::Active}, {"b", St::Completed}}));
  EXPECT_FALSE(p.run_completed());
}

TEST(Waits, WaitBindResolve) {
  const auto g = guide(R"({"id":"g","steps":[
      {"op":"collect-fields","id":"w","label":" Pack ","triggers":[{"definitionId":"@a/leg@1","mode":"wait","label":"Leg"},
                                                    {"definitionId":"@a/log@1","mode":"oneWay"}]},
      {"op":"collect-fields","id":"x"},{"op":"collect-fields","id":"y"}],
    "edges":[{"from":"w","to":"x","kind":"choice"},{"from":"w","to":"y","kind":"choice"}]})");
  auto r = apply_progress_decision(g, initial_run_progress(g), advance("w", {"y"}));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->intents.size(), 2u);
  EXPECT_EQ(r->intents[0], (FormBoxTriggerIntent{"w", "@a/leg@1", "Leg", FormBoxTriggerMode::Wait}));
  auto p = r->progress;
  EXPECT_EQ(p.boxes["w"], St::Waiting);
  EXPECT_EQ(p.waiting.at("w"), (FormBoxWaitingState{std::nullopt, {"y"}}));
  EXPECT_EQ(p.boxes["y"], St::NotStarted);
  EXPECT_EQ(lifecycle_stage_from_progress(g, &p)->label, "Pack");
  EXPECT_EQ(lifecycle_stage_from_progress(g, &p)->kind, LifecycleStage::Kind::Active);

  EXPECT_EQ(bind_waiting_thing(p, "x", "t").error().message, "FormBox 'x' is not waiting");
  auto bound = bind_waiting_thing(*bind_waiting_thing(p, "w", "t1"), "w", "t2");
  EXPECT_EQ(bound->waiting.at("w").waitingForThingId, "t2");
  RunProgress lost = p;
  lost.waiting.clear();
  EXPECT_EQ(bind_waiting_thing(lost, "w", "t").error().message, "FormBox 'w' has no waiting state");
  EXPECT_EQ(resolve_form_box_wait(g, lost, "w").error().message, "FormBox 'w' has no waiting state");

  auto done = resolve_form_box_wait(g, *bound, "w");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->boxes, (BoxStatuses{{"w", St::Completed}, {"x", St::NotStarted}, {"y", St::Active}}));
  EXPECT_TRUE(done->waiting.empty());
  // The waiting box's form: no decisions or options, "(waiting)" label.
  ResolvedDefinition def;
  def.flow_guides = {g};
  const auto form = derive_next_form_with_roles(def, {}, &p, {}, nullptr);
  ASSERT_EQ(form.active_boxes.size(), 1u);
  EXPECT_EQ(form.active_boxes[0].label, "Pack (waiting)");
  EXPECT_TRUE(form.active_boxes[0].decisions.empty());
  EXPECT_TRUE(form.active_boxes[0].choice_options.empty());
  EXPECT_FALSE(form.active_boxes[0].can_continue_without_choice);
}

TEST(SystemFields, FormProgressRoundTrip) {
  RunProgress p{"g", {{"s1", St::Active}, {"s2", St::NotStarted}}, {}, {}};
  EXPECT_EQ(canonical_json(run_progress_to_value(p)), R"({"boxes":{"s1":"active","s2":"not-started"},"guideId":"g"})");
  EXPECT_EQ(run_progress_from_value(run_progress_to_value(p)), p);
  p.activatedInbounds.insert(inbound_key("a", "b"));
  p.waiting["s1"] = FormBoxWaitingState{"t", {"s2"}};
  p.boxes["s1"] = St::Waiting;
  EXPECT_EQ(canonical_json(run_progress_to_value(p)),
            R"({"activatedInbounds":["a\u0000b"],"boxes":{"s1":"waiting","s2":"not-started"},"guideId":"g",)"
            R"("waiting":{"s1":{"advanceTo":["s2"],"waitingForThingId":"t"}}})");
  EXPECT_EQ(run_progress_from_value(run_progress_to_value(p)), p);
  const std::pair<const char*, bool> reads[] = {
      {R"({"guideId":"g","boxes":{"s1":"Active"}})", false},
      {R"({"guideId":"g","boxes":{}})", true},
      {R"({"boxes":{}})", false},
      {R"({"guideId":"g","boxes":{},"waiting":{"s":"x"}})", false},
      {R"({"guideId":"g","boxes":{},"waiting":{"s":{}}})", true},
      {R"({"guideId":"g","boxes":{},"activatedInbounds":[1,"a\u0000b"]})", true},
      {"null", false},
  };
  for (const auto& [text, ok] : reads) EXPECT_EQ(run_progress_from_value(testing::tree(text)).has_value(), ok) << text;
  EXPECT_EQ(run_progress_from_value(testing::tree(R"({"guideId":"g","boxes":{},"activatedInbounds":[1,"a\u0000b"]})"))
                ->activatedInbounds,
            (std::set<std::string, std::less<>>{inbound_key("a", "b")}));
  EXPECT_TRUE(role_bindings_from_value(testing::tree(R"([{"role":"r"},{"candidateInstallIds":[]}])")).empty());
  EXPECT_EQ(role_bindings_from_value(testing::tree(R"([{"role":"r","candidateInstallIds":["i"]}])")).size(), 1u);
  EXPECT_EQ(form_box_claims_from_value(testing::tree(R"({"s1":"p1","s2":7})")), (FormBoxClaims{{"s1", "p1"}}));
  EXPECT_TRUE(form_box_claims_from_value(testing::tree("null")).empty());
}

}  // namespace
}  // namespace orvane::definition_kernel
