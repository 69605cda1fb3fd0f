/*
 * Checks how a run moves through the boxes of a flow guide, with guides written as short JSON
 * texts. A test usually takes the initial progress, applies decisions to it one after another and
 * compares the box statuses, the satisfied inbound edges and the wait records. Further tests cover
 * boxes that wait for a triggered thing, the lifecycle stage derived from a run, and the JSON form
 * in which progress is stored. Progress is passed by value or const reference and a new one comes
 * back, so one state can serve as the start of several scenarios.
 */
#include "definition-kernel/flow.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "definition-kernel/canonical.hpp"
#include "definition-kernel/session.hpp"
#include "definition_support.hpp"
#include "json_support.hpp"

namespace orvane::definition_kernel {
namespace {

using St = FormBoxStatus;

FlowGuide guide(std::string_view text) { return testing::flow_guide(text); }
using testing::advance;

// Applies an advance decision that is expected to succeed and returns the new progress; the
// trigger intents are dropped. If the decision is rejected, the failure is recorded and the
// unchanged progress returned, so the test goes on without reading a missing result. The error
// text is evaluated only on failure, because error() may not be called on a result that holds a
// value.
RunProgress decide(const FlowGuide& g, const RunProgress& p, std::string box, std::vector<std::string> to = {}) {
  auto r = apply_progress_decision(g, p, advance(std::move(box), std::move(to)));
  EXPECT_TRUE(r) << r.error().message;
  return r ? r->progress : p;
}

TEST(RunProgress, EntryBoxes) {
  const auto cycle = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a"},{"op":"collect-fields","id":"b"}],
    "edges":[{"from":"a","to":"b","kind":"always"},{"from":"b","to":"a","kind":"choice"}]})");
  // Both boxes have an inbound edge from the other, so neither is a natural entry. The first in
  // step order starts instead, as otherwise the run could not begin.
  EXPECT_EQ(initial_run_progress(cycle).boxes, (BoxStatuses{{"a", St::Active}, {"b", St::NotStarted}}));
  const auto two = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a"},{"op":"collect-fields","id":"b"},
    {"op":"collect-fields"},{"op":"decide-next-step","id":"d"}],"edges":[{"from":"a","to":"a","kind":"choice"}]})");
  // The loop from "a" to itself does not count as inbound, so both boxes are entries. The step
  // without an id and the decide-next-step get no box.
  EXPECT_EQ(initial_run_progress(two).boxes, (BoxStatuses{{"a", St::Active}, {"b", St::Active}}));
  const auto none = initial_run_progress(guide(R"({"id":"g","steps":[{"op":"collect-fields"}]})"));
  // A guide without boxes gives an empty run, and an empty run counts as completed.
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
  // "b" is opened by hand, so its own limits can be tested without first completing "a".
  RunProgress with_b = p;
  with_b.boxes["b"] = St::Active;
  // "d" follows "a" through an always edge, so naming it as a choice is an error. In the third row
  // the always path counts as 1 and the three listed targets as 3, which gives 4: the repeated "b"
  // is not folded before counting. An unknown box such as "zz" gets the same message as a box that
  // is not active.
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
  // The always path to "c" already uses up the chooseMax of 1, so choosing "d" as well makes 2.
  auto b_extra = apply_progress_decision(g, with_b, advance("b", {"d"}));
  EXPECT_EQ(b_extra.error().message, "FormBox 'b' allows at most 1 outgoing path(s) (have 2)");
  RunProgress other = p;
  other.guideId = "h";
  EXPECT_EQ(apply_progress_decision(g, other, advance("a")).error().message, "progress guide 'h' does not match 'g'");
  // The always path alone satisfies the minimum.
  EXPECT_TRUE(apply_progress_decision(g, p, advance("a")));
  const auto b = choice_bounds(g, "a");
  // Three edges leave "a", two by choice and one always, which gives the maximum of 3. The minimum
  // is 1 without any setting.
  EXPECT_EQ(b.choose_min, 1u);
  EXPECT_EQ(b.choose_max, 3u);
  // A stay decision changes nothing, whatever it names.
  FormDecision stay{"stay:b", "Keep", "b", {"nowhere"}, {}, false};
  EXPECT_EQ(apply_progress_decision(g, with_b, stay)->progress, with_b);

  const auto min5 = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a","chooseMin":5}],
    "edges":[{"from":"a","to":"x","kind":"choice"},{"from":"a","to":"y","kind":"choice"}]})");
  // A chooseMin of 5 is capped at the two paths that exist, so choosing "x" alone is still one
  // short. The targets count as paths although the guide has no steps for them.
  EXPECT_EQ(choice_bounds(min5, "a").choose_min, 2u);
  EXPECT_EQ(apply_progress_decision(min5, initial_run_progress(min5), advance("a", {"x"})).error().message,
            "FormBox 'a' requires at least 2 outgoing path(s) (have 1)");
  const auto max0 = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a","chooseMax":0}],
    "edges":[{"from":"a","to":"x","kind":"always"},{"from":"a","to":"y","kind":"always"}]})");
  // Always paths are taken whatever the settings say, so two of them lift both bounds to 2 in
  // spite of chooseMax 0.
  EXPECT_EQ(choice_bounds(max0, "a").choose_min, 2u);
  EXPECT_EQ(choice_bounds(max0, "a").choose_max, 2u);
}

TEST(RunProgress, DiamondDisablesTheLosingBranch) {
  const auto g = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"A"},{"op":"collect-fields","id":"B"},
      {"op":"collect-fields","id":"C"},{"op":"collect-fields","id":"J"}],
    "edges":[{"from":"A","to":"B","kind":"choice"},{"from":"A","to":"C","kind":"choice"},
             {"from":"B","to":"J","kind":"choice"},{"from":"C","to":"J","kind":"choice"}]})");
  // Choosing both targets opens two branches at once. J is reached by choice edges, so a single
  // finished source is enough for it.
  auto p = decide(g, initial_run_progress(g), "A", {"B", "C"});
  EXPECT_EQ(p.boxes, (BoxStatuses{{"A", St::Completed}, {"B", St::Active}, {"C", St::Active}, {"J", St::NotStarted}}));
  p = decide(g, p, "B", {"J"});
  // B reaches J first. C was still active, but its path to J is no longer needed, so it becomes
  // disabled, while the completed A is left as it is.
  EXPECT_EQ(p.boxes, (BoxStatuses{{"A", St::Completed}, {"B", St::Completed}, {"C", St::Disabled}, {"J", St::Active}}));
  EXPECT_TRUE(p.activatedInbounds.contains(inbound_key("B", "J")));
}

TEST(RunProgress, AlwaysJoinWaitsForEverySourceUnlessContinueAmountSaysOtherwise) {
  // The first round leaves the join at its default; the second adds a continueAmount of 1. The
  // text begins with a comma because it is spliced in directly after the id of "j".
  for (const char* extra : {"", R"(,"continueAmount":1)"}) {
    const auto g = guide(std::string(R"({"id":"g","steps":[{"op":"collect-fields","id":"a"},{"op":"collect-fields","id":"b"},
        {"op":"collect-fields","id":"j")") + extra + R"(}],
      "edges":[{"from":"a","to":"j","kind":"always"},{"from":"b","to":"j","kind":"always"}]})");
    auto p = decide(g, initial_run_progress(g), "a");
    // `*extra` is the first character of the text, so it is false for the empty one. By default
    // "j" needs both always sources and stays not-started after "a"; with continueAmount 1 the
    // first source opens it.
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
  // Choosing the edge back to "a" makes a completed box active again. The always loop of "b" onto
  // itself does not reopen "b" within this decision, so "a" is the one open box and the run is not
  // over.
  EXPECT_EQ(p.boxes, (BoxStatuses{{"a", St::Active}, {"b", St::Completed}}));
  EXPECT_FALSE(p.run_completed());
}

TEST(RunProgress, SelectsTheNamedGuideElseTheFirst) {
  ResolvedDefinition def;
  // Without guides there is nothing to fall back on, so the result is null.
  EXPECT_EQ(select_flow_guide(def, nullptr), nullptr);
  // Two guides share the id "g2". The expectations compare addresses inside def.flow_guides, so
  // they tell which of the two was selected, and such a pointer is good only as long as that
  // vector is not changed.
  def.flow_guides = {guide(R"({"id":"g1"})"), guide(R"({"id":"g2"})"), guide(R"({"id":"g2","label":"later"})")};
  RunProgress p{"g2", {}, {}, {}};
  EXPECT_EQ(select_flow_guide(def, nullptr), &def.flow_guides[0]);
  // The earlier of the two "g2" guides wins. Ids are compared with their case, so "G2" below
  // matches none and falls back to the first guide.
  EXPECT_EQ(select_flow_guide(def, &p), &def.flow_guides[1]);
  p.guideId = "G2";
  EXPECT_EQ(select_flow_guide(def, &p), &def.flow_guides[0]);
}

TEST(RunProgress, EdgesFromStepsThatAreNoFormBoxesStillMakeTargets) {
  const auto g = guide(R"({"id":"g","steps":[{"op":"decide-next-step","id":"d"},{"op":"collect-fields","id":"a"},
      {"op":"collect-fields","id":"b"}],
    "edges":[{"from":"d","to":"a","kind":"choice"},{"from":"b","to":"b","kind":"always"},{"from":"a","to":"zz","kind":"always"}]})");
  // The edge from "d" counts as inbound for "a" although "d" has no box, so "a" does not start.
  // "b" has nothing but its own loop and starts. "zz" is named by an edge but is no step, so it
  // gets no box.
  EXPECT_EQ(initial_run_progress(g).boxes, (BoxStatuses{{"a", St::NotStarted}, {"b", St::Active}}));
}

TEST(RunProgress, BoxesWithoutPathsOrWithOnlyLoops) {
  const auto g = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a"},{"op":"collect-fields","id":"x"},
      {"op":"collect-fields","id":"b"},{"op":"collect-fields","id":"c"}],
    "edges":[{"from":"a","to":"a","kind":"always"},{"from":"x","to":"b","kind":"always"},
             {"from":"b","to":"b","kind":"always"},{"from":"c","to":"c","kind":"choice"}]})");
  auto p = initial_run_progress(g);
  // Loops of either kind are ignored when entries are sought, so "a" and "c" start along with "x".
  // "b" also has an edge from "x" and has to wait for it.
  EXPECT_EQ(p.boxes, (BoxStatuses{{"a", St::Active}, {"b", St::NotStarted}, {"c", St::Active}, {"x", St::Active}}));
  // An always self-loop is an outgoing path but no inbound edge: "a" stays completed.
  p = decide(g, p, "a");
  EXPECT_EQ(p.boxes["a"], St::Completed);
  // "b" is re-activated through its loop while its other inbound edge is satisfied.
  p = decide(g, p, "x");
  EXPECT_EQ(p.boxes["b"], St::Active);
  p = decide(g, p, "b");
  EXPECT_EQ(p.boxes["b"], St::Active);
  // The satisfied loop edge is recorded like any other inbound edge.
  EXPECT_TRUE(p.activatedInbounds.contains(inbound_key("b", "b")));
  // A choice self-loop is no path: choosing it fails, and without it the box completes with no targets.
  EXPECT_EQ(apply_progress_decision(g, p, advance("c", {"c"})).error().message,
            "FormBox 'c' cannot advance to unknown choice target 'c'");
  p = decide(g, p, "c");
  EXPECT_EQ(p.boxes["c"], St::Completed);
  // "b" opened itself again, so the run is still going although "a", "c" and "x" are completed.
  EXPECT_FALSE(p.run_completed());

  const auto lone = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a"}]})");
  EXPECT_EQ(apply_progress_decision(lone, initial_run_progress(lone), advance("a", {"b"})).error().message,
            "FormBox 'a' cannot advance to unknown choice target 'b'");
  EXPECT_TRUE(decide(lone, initial_run_progress(lone), "a").run_completed());
}

TEST(RunProgress, StepsThatAreNoFormBoxesAreNeverActivated) {
  const auto g = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a"},{"op":"decide-next-step","id":"d"},
      {"op":"apply-subject-change","id":"s"},{"op":"collect-fields","fields":["x"]}],
    "edges":[{"from":"a","to":"d","kind":"always"},{"from":"a","to":"s","kind":"choice"}]})");
  const auto p = decide(g, initial_run_progress(g), "a", {"s"});
  // "d" and "s" are targets but no boxes, so no status appears for them. Their edges are still
  // recorded as satisfied, and the run counts as completed because its one box is.
  EXPECT_EQ(p.boxes, (BoxStatuses{{"a", St::Completed}}));
  EXPECT_EQ(p.activatedInbounds, (std::set<std::string, std::less<>>{inbound_key("a", "d"), inbound_key("a", "s")}));
  EXPECT_TRUE(p.run_completed());
}

TEST(RunProgress, DecisionsNeverChangeTheProgressPassedIn) {
  const auto g = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a"},{"op":"collect-fields","id":"b"}],
    "edges":[{"from":"a","to":"b","kind":"choice"}]})");
  const auto before = initial_run_progress(g);
  const auto copy = before;
  ASSERT_TRUE(apply_progress_decision(g, before, advance("a", {"b"})));
  // One edge leaves "a", so the doubled "b" exceeds the maximum of 1 and the call fails. A
  // rejected decision has to leave its input as untouched as an accepted one.
  EXPECT_FALSE(apply_progress_decision(g, before, advance("a", {"b", "b"})));
  EXPECT_EQ(before, copy);
}

// A start box "s" fans out by choice to a, b and c, which all lead to the
// join "j" by edges of the given kinds.
struct JoinCase {
  const char* name;
  // Edge kinds of a, b and c, in that order.
  const char* kinds[3];
  // Starts with a comma unless it is empty, because it is placed directly after the join's id.
  const char* settings;  // members added to the join's step
  // Statuses of j, a, b, c after each of a, b and c completes in turn
  // (a box that is no longer active is skipped).
  const char* after[3];
};

// Writes the statuses as tags in the fixed order j, a, b, c, the order used by JoinCase::after.
// at() throws if one of these boxes is missing, so a broken guide cannot pass as an empty status.
std::string status_line(const RunProgress& p) {
  std::string out;
  for (const char* id : {"j", "a", "b", "c"}) {
    if (!out.empty()) out += ' ';
    out += form_box_status_tag(p.boxes.at(id));
  }
  return out;
}

TEST(RunProgress, JoinThresholdsAndCancelledBranches) {
  // Two thresholds are at work: one opens the join, the other disables the sources that have not
  // finished. Take cancelAmount 2 on always paths: after "a" one path is satisfied and nothing
  // happens; after "b" there are two, so "j" opens and "c" is disabled. The third round then skips
  // "c" and the line repeats. With continueAmount 1 and cancelAmount 2, "j" is already active when
  // "b" completes, so it is not tried again and "c" stays active.
  const JoinCase cases[] = {
      {"choice paths: the first one wins",
       {"choice", "choice", "choice"}, "",
       {"active completed disabled disabled", "active completed disabled disabled", "active completed disabled disabled"}},
      {"always paths: every source must complete",
       {"always", "always", "always"}, "",
       {"not-started completed active active", "not-started completed completed active",
        "active completed completed completed"}},
      {"always paths with cancelAmount 2",
       {"always", "always", "always"}, R"(,"cancelAmount":2)",
       {"not-started completed active active", "active completed completed disabled",
        "active completed completed disabled"}},
      {"always paths with continueAmount 1 activate early and cancel nothing",
       {"always", "always", "always"}, R"(,"continueAmount":1)",
       {"active completed active active", "active completed completed active", "active completed completed completed"}},
      {"choice paths activating before the cancel threshold: an active join is not tried again",
       {"choice", "choice", "choice"}, R"(,"continueAmount":1,"cancelAmount":2)",
       {"active completed active active", "active completed completed active", "active completed completed completed"}},
      {"continueAmount above the cancel threshold is capped by it",
       {"choice", "choice", "choice"}, R"(,"continueAmount":2)",
       {"active completed disabled disabled", "active completed disabled disabled", "active completed disabled disabled"}},
      {"two of three choice paths",
       {"choice", "choice", "choice"}, R"(,"continueAmount":2,"cancelAmount":2)",
       {"not-started completed active active", "active completed completed disabled",
        "active completed completed disabled"}},
      {"one always path among choices: one satisfied path of either kind",
       {"always", "choice", "choice"}, "",
       {"active completed disabled disabled", "active completed disabled disabled", "active completed disabled disabled"}},
      {"thresholds above the inbound count are capped",
       {"always", "always", "always"}, R"(,"continueAmount":9,"cancelAmount":9)",
       {"not-started completed active active", "not-started completed completed active",
        "active completed completed completed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Doubled braces become the single braces of the JSON. The four remaining pairs take the
    // join's settings and then the three edge kinds.
    const auto g = guide(fmt::format(
        R"({{"id":"g","steps":[{{"op":"collect-fields","id":"s"}},{{"op":"collect-fields","id":"a"}},
          {{"op":"collect-fields","id":"b"}},{{"op":"collect-fields","id":"c"}},{{"op":"collect-fields","id":"j"{}}}],
        "edges":[{{"from":"s","to":"a","kind":"choice"}},{{"from":"s","to":"b","kind":"choice"}},
          {{"from":"s","to":"c","kind":"choice"}},{{"from":"a","to":"j","kind":"{}"}},{{"from":"b","to":"j","kind":"{}"}},
          {{"from":"c","to":"j","kind":"{}"}}]}})",
        c.settings, c.kinds[0], c.kinds[1], c.kinds[2]));
    // All three branches are opened up front, so they differ only in the order in which they
    // complete below.
    auto p = decide(g, initial_run_progress(g), "s", {"a", "b", "c"});
    const char* boxes[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
      // An earlier round may have disabled this box, and a decision on it would be rejected. The
      // status line is compared all the same and must not have changed.
      if (p.boxes.at(boxes[i]) == St::Active) {
        // An always edge fires without being named, and naming its target would fail as an unknown
        // choice target. So "j" is passed for choice edges alone.
        const bool choice = std::string_view(c.kinds[i]) == "choice";
        p = decide(g, p, boxes[i], choice ? std::vector<std::string>{"j"} : std::vector<std::string>{});
      }
      EXPECT_EQ(status_line(p), c.after[i]) << "after " << boxes[i];
    }
  }
}

// A -> B1 -> B2 -> J and A -> C1 -> C2 -> J: the branch that loses the race is
// disabled back to where it split off, and completed boxes keep their status.
TEST(RunProgress, BackwardsCancelWalksTheLosingBranchToTheSplit) {
  const auto g = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"A"},{"op":"collect-fields","id":"B1"},
      {"op":"collect-fields","id":"B2"},{"op":"collect-fields","id":"C1"},{"op":"collect-fields","id":"C2"},
      {"op":"collect-fields","id":"J"}],
    "edges":[{"from":"A","to":"B1","kind":"choice"},{"from":"A","to":"C1","kind":"choice"},
             {"from":"B1","to":"B2","kind":"always"},{"from":"C1","to":"C2","kind":"always"},
             {"from":"B2","to":"J","kind":"choice"},{"from":"C2","to":"J","kind":"choice"}]})");
  auto p = decide(g, initial_run_progress(g), "A", {"B1", "C1"});
  // From here B2 and C1 are active. This state is the start of both scenarios below.
  p = decide(g, p, "B1");
  auto untouched = decide(g, p, "B2", {"J"});
  // C1 was active and C2 had not started; both lie on the losing branch and are disabled. The walk
  // ends at A, which is completed and keeps its status.
  EXPECT_EQ(untouched.boxes, (BoxStatuses{{"A", St::Completed}, {"B1", St::Completed}, {"B2", St::Completed},
                                          {"C1", St::Disabled}, {"C2", St::Disabled}, {"J", St::Active}}));
  // Here C1 completes before B2 wins, so C2 is the active box of the losing branch. C2 is
  // disabled, while C1 stays completed.
  auto half = decide(g, decide(g, p, "C1"), "B2", {"J"});
  EXPECT_EQ(half.boxes, (BoxStatuses{{"A", St::Completed}, {"B1", St::Completed}, {"B2", St::Completed},
                                     {"C1", St::Completed}, {"C2", St::Disabled}, {"J", St::Active}}));
  // A disabled box is never activated again in this run.
  EXPECT_EQ(apply_progress_decision(g, half, advance("C2", {"J"})).error().message, "FormBox 'C2' is not active");
}

TEST(RunProgress, DiamondDisablesABranchThatNeverStarted) {
  const auto g = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"A"},{"op":"collect-fields","id":"B"},
      {"op":"collect-fields","id":"C"},{"op":"collect-fields","id":"J"}],
    "edges":[{"from":"A","to":"B","kind":"choice"},{"from":"A","to":"C","kind":"choice"},
             {"from":"B","to":"J","kind":"choice"},{"from":"C","to":"J","kind":"choice"}]})");
  auto p = decide(g, decide(g, initial_run_progress(g), "A", {"B"}), "B", {"J"});
  // A chose B alone, so C is still not-started when J opens. It is disabled nevertheless, because
  // its path to J lost as well.
  EXPECT_EQ(p.boxes, (BoxStatuses{{"A", St::Completed}, {"B", St::Completed}, {"C", St::Disabled}, {"J", St::Active}}));
}

TEST(RunProgress, BackwardsCancelStopsAtStepsThatAreNoFormBoxes) {
  const auto g = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"A"},{"op":"collect-fields","id":"X"},
      {"op":"decide-next-step","id":"d"},{"op":"collect-fields","id":"C"},{"op":"collect-fields","id":"J"}],
    "edges":[{"from":"A","to":"J","kind":"choice"},{"from":"X","to":"d","kind":"always"},
             {"from":"d","to":"C","kind":"always"},{"from":"C","to":"J","kind":"choice"}]})");
  auto p = initial_run_progress(g);
  // "C" has an inbound edge from "d", which is no box, so it waits, while "A" and "X" have none
  // and start.
  EXPECT_EQ(p.boxes, (BoxStatuses{{"A", St::Active}, {"C", St::NotStarted}, {"J", St::NotStarted}, {"X", St::Active}}));
  p = decide(g, p, "A", {"J"});
  // "C" is disabled as the losing source of "J". The walk back from it meets "d" and ends there,
  // so "X", which lies behind "d", stays active.
  EXPECT_EQ(p.boxes, (BoxStatuses{{"A", St::Completed}, {"C", St::Disabled}, {"J", St::Active}, {"X", St::Active}}));
}

// Targets of one decision are tried in ascending id order, whatever order the
// decision lists them in: here trying "q" first would disable "w" through q's
// own join, which trying "p" first prevents by disabling "q".
TEST(RunProgress, TargetsAreTriedInAscendingIdOrder) {
  const auto g = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a"},{"op":"collect-fields","id":"p"},
      {"op":"collect-fields","id":"q"},{"op":"collect-fields","id":"w"},{"op":"collect-fields","id":"z"}],
    "edges":[{"from":"a","to":"q","kind":"choice"},{"from":"a","to":"p","kind":"choice"},
             {"from":"z","to":"p","kind":"always"},{"from":"q","to":"p","kind":"choice"},
             {"from":"w","to":"q","kind":"choice"},{"from":"w","to":"z","kind":"choice"}]})");
  // A state set by hand: "z" is completed although its one source "w" has not started. That lets a
  // single decision on "a" try both joins, "p" and "q".
  const RunProgress start{"g", {{"a", St::Active}, {"p", St::NotStarted}, {"q", St::NotStarted},
                                {"w", St::NotStarted}, {"z", St::Completed}},
                          {}, {}};
  const BoxStatuses expected{{"a", St::Completed}, {"p", St::Active}, {"q", St::Disabled},
                             {"w", St::NotStarted}, {"z", St::Completed}};
  // "w" tells the two orders apart, since it stays not-started only if "q" is disabled before it
  // can open. The calls differ in nothing but the order of the list.
  EXPECT_EQ(decide(g, start, "a", {"q", "p"}).boxes, expected);
  EXPECT_EQ(decide(g, start, "a", {"p", "q"}).boxes, expected);
}

TEST(Waits, WaitBindResolve) {
  const auto g = guide(R"({"id":"g","steps":[
      {"op":"collect-fields","id":"w","label":" Pack ","triggers":[{"definitionId":"@a/leg@1","mode":"wait","label":"Leg"},
                                                    {"definitionId":"@a/log@1","mode":"oneWay"}]},
      {"op":"collect-fields","id":"x"},{"op":"collect-fields","id":"y"}],
    "edges":[{"from":"w","to":"x","kind":"choice"},{"from":"w","to":"y","kind":"choice"}]})");
  auto r = apply_progress_decision(g, initial_run_progress(g), advance("w", {"y"}));
  ASSERT_TRUE(r);
  // Both triggers give an intent, but the one in wait mode is what holds the box.
  ASSERT_EQ(r->intents.size(), 2u);
  EXPECT_EQ(r->intents[0], (FormBoxTriggerIntent{"w", "@a/leg@1", "Leg", FormBoxTriggerMode::Wait}));
  auto p = r->progress;
  EXPECT_EQ(p.boxes["w"], St::Waiting);
  // The chosen target is kept in the wait record, with no thing bound yet. "y" therefore stays
  // not-started until the wait is resolved.
  EXPECT_EQ(p.waiting.at("w"), (FormBoxWaitingState{std::nullopt, {"y"}}));
  EXPECT_EQ(p.boxes["y"], St::NotStarted);
  // The label " Pack " is trimmed, and a waiting box still counts as the active stage.
  EXPECT_EQ(lifecycle_stage_from_progress(g, &p)->label, "Pack");
  EXPECT_EQ(lifecycle_stage_from_progress(g, &p)->kind, LifecycleStage::Kind::Active);

  EXPECT_EQ(bind_waiting_thing(p, "x", "t").error().message, "FormBox 'x' is not waiting");
  // Binding again is allowed and replaces the thing: "t2" takes the place of "t1".
  auto bound = bind_waiting_thing(*bind_waiting_thing(p, "w", "t1"), "w", "t2");
  EXPECT_EQ(bound->waiting.at("w").waitingForThingId, "t2");
  // The status still says waiting but the record is gone. Both calls report this with a text of
  // its own, distinct from the one for a box that is not waiting.
  RunProgress lost = p;
  lost.waiting.clear();
  EXPECT_EQ(bind_waiting_thing(lost, "w", "t").error().message, "FormBox 'w' has no waiting state");
  EXPECT_EQ(resolve_form_box_wait(g, lost, "w").error().message, "FormBox 'w' has no waiting state");

  auto done = resolve_form_box_wait(g, *bound, "w");
  ASSERT_TRUE(done);
  // Resolving completes "w" and opens the target stored earlier, "y". The path to "x" was not
  // chosen, so "x" stays not-started and is not disabled. The wait record is removed in the same
  // step.
  EXPECT_EQ(done->boxes, (BoxStatuses{{"w", St::Completed}, {"x", St::NotStarted}, {"y", St::Active}}));
  EXPECT_TRUE(done->waiting.empty());
  // The waiting box's form: no decisions or options, "(waiting)" label.
  ResolvedDefinition def;
  def.flow_guides = {g};
  // The form is derived from `p`, the progress before the wait was resolved.
  const auto form = derive_next_form_with_roles(def, {}, &p, {}, nullptr);
  ASSERT_EQ(form.active_boxes.size(), 1u);
  EXPECT_EQ(form.active_boxes[0].label, "Pack (waiting)");
  EXPECT_TRUE(form.active_boxes[0].decisions.empty());
  EXPECT_TRUE(form.active_boxes[0].choice_options.empty());
  EXPECT_FALSE(form.active_boxes[0].can_continue_without_choice);
}

TEST(Waits, DecisionsOnWaitingBoxesAndResolvingWithoutChosenTargets) {
  const auto g = guide(R"({"id":"g","steps":[
      {"op":"collect-fields","id":"w","triggers":[{"definitionId":"@a/leg@1","mode":"wait"}]},
      {"op":"collect-fields","id":"x"},{"op":"collect-fields","id":"y"}],
    "edges":[{"from":"w","to":"x","kind":"always"},{"from":"w","to":"y","kind":"choice"}]})");
  auto r = apply_progress_decision(g, initial_run_progress(g), advance("w"));
  ASSERT_TRUE(r);
  const RunProgress waiting = r->progress;
  // No target was chosen, so the record equals a default one. The always edge to "x" is not yet
  // noted as satisfied either: edges are recorded when the box completes, not when it starts to
  // wait.
  EXPECT_EQ(waiting.waiting.at("w"), FormBoxWaitingState{});
  EXPECT_TRUE(waiting.activatedInbounds.empty());
  EXPECT_FALSE(waiting.run_completed());
  EXPECT_EQ(apply_progress_decision(g, waiting, advance("w")).error().message, "FormBox 'w' is not active");
  FormDecision stay{"stay:w", "Keep", "w", {}, {}, false};
  // A stay decision changes nothing on an active box, but on a waiting one it is rejected like an
  // advance.
  EXPECT_EQ(apply_progress_decision(g, waiting, stay).error().message, "FormBox 'w' is not active");

  // An empty advanceTo takes the always edges only.
  auto done = resolve_form_box_wait(g, waiting, "w");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->boxes, (BoxStatuses{{"w", St::Completed}, {"x", St::Active}, {"y", St::NotStarted}}));
  EXPECT_EQ(done->activatedInbounds, (std::set<std::string, std::less<>>{inbound_key("w", "x")}));
  // Once resolved, the box is completed and takes no further decision.
  EXPECT_EQ(apply_progress_decision(g, *done, advance("w")).error().message, "FormBox 'w' is not active");

  const struct {
    const char* box;
    const char* error;
  } cases[] = {
      {"x", "FormBox 'x' is not waiting"},
      {"nope", "FormBox 'nope' is not waiting"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_form_box_wait(g, waiting, c.box).error().message, c.error);
    EXPECT_EQ(bind_waiting_thing(waiting, c.box, "t").error().message, c.error);
  }
  // The status decides, not the record: `completed` still holds the wait record of "w", yet
  // binding fails because the box is no longer waiting.
  RunProgress completed = waiting;
  completed.boxes["w"] = St::Completed;
  EXPECT_EQ(bind_waiting_thing(completed, "w", "t").error().message, "FormBox 'w' is not waiting");
  const auto other = guide(R"({"id":"h","steps":[{"op":"collect-fields","id":"w"}]})");
  EXPECT_EQ(resolve_form_box_wait(other, waiting, "w").error().message, "progress guide 'g' does not match 'h'");
  // The guide check comes before the box check.
  EXPECT_EQ(resolve_form_box_wait(other, waiting, "nope").error().message, "progress guide 'g' does not match 'h'");
}

TEST(Waits, CompletingABoxDropsAWaitRecordLeftForIt) {
  const auto g = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a"},{"op":"collect-fields","id":"b"}],
    "edges":[{"from":"a","to":"b","kind":"always"}]})");
  RunProgress p = initial_run_progress(g);
  // The record is put in by hand while "a" is active. Completing "a" has to erase it, or the
  // progress would carry a wait for a box that is no longer waiting.
  p.waiting["a"] = FormBoxWaitingState{"t", {"b"}};
  p = decide(g, p, "a");
  EXPECT_TRUE(p.waiting.empty());
  EXPECT_EQ(p.boxes, (BoxStatuses{{"a", St::Completed}, {"b", St::Active}}));
}

TEST(Lifecycle, StageNamesTheCurrentBoxElseWhereTheRunEnded) {
  // End boxes: "b" (its only edge loops back) and "d"; "c" leads to a step that is no FormBox.
  const auto g = guide(R"({"id":"g","steps":[{"op":"collect-fields","id":"a","label":" Start "},
      {"op":"collect-fields","id":"b"},{"op":"collect-fields","id":"c","label":"   "},{"op":"decide-next-step","id":"x"},
      {"op":"collect-fields","id":"d","label":"Done"}],
    "edges":[{"from":"a","to":"b","kind":"always"},{"from":"b","to":"b","kind":"choice"},{"from":"c","to":"x","kind":"always"},
             {"from":"x","to":"d","kind":"always"}]})");
  using K = LifecycleStage::Kind;
  const auto C = St::Completed;
  const auto N = St::NotStarted;
  const struct {
    const char* name;
    std::optional<RunProgress> progress;
    std::optional<std::pair<std::string, K>> expected;
    const char* label;
  } cases[] = {
      {"no progress: the first entry box", std::nullopt, std::pair{"a", K::Active}, "Start"},
      {"empty boxes: the initial run", RunProgress{"g", {}, {}, {}}, std::pair{"a", K::Active}, "Start"},
      {"another guide: the initial run", RunProgress{"h", {{"d", St::Active}}, {}, {}}, std::pair{"a", K::Active}, "Start"},
      {"the first open box in step order",
       RunProgress{"g", {{"a", C}, {"b", St::Waiting}, {"c", St::Active}, {"d", N}}, {}, {}}, std::pair{"b", K::Active}, "b"},
      {"a waiting box counts as active", RunProgress{"g", {{"a", C}, {"b", C}, {"c", St::Waiting}, {"d", N}}, {}, {}},
       std::pair{"c", K::Active}, "c"},
      {"the last completed end box", RunProgress{"g", {{"a", C}, {"b", C}, {"c", C}, {"d", N}}, {}, {}},
       std::pair{"b", K::Terminal}, "b"},
      {"a later completed end box wins", RunProgress{"g", {{"a", C}, {"b", C}, {"c", C}, {"d", C}}, {}, {}},
       std::pair{"d", K::Terminal}, "Done"},
      {"no completed end box: the last completed box", RunProgress{"g", {{"a", C}, {"b", N}, {"c", C}, {"d", N}}, {}, {}},
       std::pair{"c", K::Terminal}, "c"},
      {"nothing open or completed", RunProgress{"g", {{"a", St::Disabled}, {"b", N}, {"c", N}, {"d", St::Disabled}}, {}, {}},
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty optional stands for a run without progress and is passed as null.
    const auto stage = lifecycle_stage_from_progress(g, c.progress ? &*c.progress : nullptr);
    if (!c.expected) {
      EXPECT_FALSE(stage);
      // No stage is expected here, so there is nothing to compare below.
      continue;
    }
    ASSERT_TRUE(stage);
    EXPECT_EQ(*stage, (LifecycleStage{"g", c.expected->first, c.label, c.expected->second}));
  }
}

TEST(Lifecycle, StageOfADefinitionFollowsTheProgressGuide) {
  ResolvedDefinition def;
  // A definition without guides has no stage.
  EXPECT_FALSE(lifecycle_stage_for_definition(def, nullptr));
  def.flow_guides = {guide(R"({"id":"g1","steps":[{"op":"collect-fields","fields":["x"]}]})"),
                     guide(R"({"id":"g2","steps":[{"op":"collect-fields","id":"s","label":"Pack"}]})")};
  // The step of "g1" has no id and so makes no box, which leaves the first guide without a stage.
  EXPECT_FALSE(lifecycle_stage_for_definition(def, nullptr)) << "the first guide has no FormBox";
  const RunProgress done{"g2", {{"s", St::Completed}}, {}, {}};
  EXPECT_EQ(lifecycle_stage_for_definition(def, &done), (LifecycleStage{"g2", "s", "Pack", LifecycleStage::Kind::Terminal}));
  const RunProgress fresh{"g2", {}, {}, {}};
  // Empty boxes stand for a run that has not begun, so the stage is the entry box and active,
  // although the same guide gave a terminal stage above.
  EXPECT_EQ(lifecycle_stage_for_definition(def, &fresh), (LifecycleStage{"g2", "s", "Pack", LifecycleStage::Kind::Active}));
  const RunProgress unknown{"g3", {{"s", St::Completed}}, {}, {}};
  // "g3" names no guide, so the first one, "g1", is used. It has no box, and the completed "s" in
  // the progress does not help.
  EXPECT_FALSE(lifecycle_stage_for_definition(def, &unknown));
}

TEST(SystemFields, FormProgressRoundTrip) {
  RunProgress p{"g", {{"s1", St::Active}, {"s2", St::NotStarted}}, {}, {}};
  // Empty inbound and waiting sets are left out of the stored form. Reading it back must fill them
  // in as empty, which the next comparison checks.
  EXPECT_EQ(canonical_json(run_progress_to_value(p)), R"({"boxes":{"s1":"active","s2":"not-started"},"guideId":"g"})");
  EXPECT_EQ(run_progress_from_value(run_progress_to_value(p)), p);
  p.activatedInbounds.insert(inbound_key("a", "b"));
  p.waiting["s1"] = FormBoxWaitingState{"t", {"s2"}};
  p.boxes["s1"] = St::Waiting;
  EXPECT_EQ(canonical_json(run_progress_to_value(p)),
            R"({"activatedInbounds":["a\u0000b"],"boxes":{"s1":"waiting","s2":"not-started"},"guideId":"g",)"
            R"("waiting":{"s1":{"advanceTo":["s2"],"waitingForThingId":"t"}}})");
  EXPECT_EQ(run_progress_from_value(run_progress_to_value(p)), p);
  // Pairs a stored text with whether it reads as progress. A status tag must match its case,
  // guideId is required, and a wait entry that is not an object spoils the whole value, while an
  // empty object is accepted. A number among the inbound keys does no harm.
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
  // The 1 is dropped and the string beside it is kept.
  EXPECT_EQ(run_progress_from_value(testing::tree(R"({"guideId":"g","boxes":{},"activatedInbounds":[1,"a\u0000b"]})"))
                ->activatedInbounds,
            (std::set<std::string, std::less<>>{inbound_key("a", "b")}));
  // The first entry has no candidate list and the second no role, so both are dropped and the
  // result is empty.
  EXPECT_TRUE(role_bindings_from_value(testing::tree(R"([{"role":"r"},{"candidateInstallIds":[]}])")).empty());
  EXPECT_EQ(role_bindings_from_value(testing::tree(R"([{"role":"r","candidateInstallIds":["i"]}])")).size(), 1u);
  // The claim on "s2" is a number, not a string, so it alone is left out. A null value reads as no
  // claims, whereas null for a progress gives no result.
  EXPECT_EQ(form_box_claims_from_value(testing::tree(R"({"s1":"p1","s2":7})")), (FormBoxClaims{{"s1", "p1"}}));
  EXPECT_TRUE(form_box_claims_from_value(testing::tree("null")).empty());
}

}  // namespace
}  // namespace orvane::definition_kernel
