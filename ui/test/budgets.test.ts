import { installDom } from "./support/dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  budgetSummary,
  daysSummary,
  formatHours,
  parentBudgetError,
  rememberRecentBudget,
  recentBudgetIds,
  sortPeriods,
  validateBudgetDefinition,
  windowSummary,
  type BudgetDefinition,
  type BudgetPeriod,
  type BudgetWindow,
} from "../src/budgets/budget-model";

installDom();

const custom = (startTime: string, endTime: string): BudgetWindow => ({ type: "custom", startTime, endTime });

function period(days: string[], window: BudgetWindow, minimumHours: number, maximumHours: number, id = "p"): BudgetPeriod {
  return { id, days, window, minimumHours, maximumHours, displayOrder: 0 };
}

function budget(periods: BudgetPeriod[], total: BudgetDefinition["total"] = { type: "unlimited" }, name = "Deep work"): BudgetDefinition {
  return { name, total, periods };
}

describe("budget summaries", () => {
  it("writes days, windows, hours and the budget line", () => {
    assert.equal(daysSummary(["monday", "tuesday", "wednesday", "friday", "saturday"]), "Mon–Wed, Fri, Sat");
    assert.equal(daysSummary(["sunday", "saturday"]), "Sat, Sun");
    assert.equal(daysSummary(["friday", "monday", "tuesday", "wednesday", "thursday"]), "Weekdays");
    assert.equal(daysSummary([...["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"]]), "Every day");
    assert.equal(daysSummary(["sunday", "monday"]), "Mon, Sun", "Sunday does not wrap to Monday");
    assert.equal(daysSummary(["noday"]), "");
    assert.equal(windowSummary({ type: "morning" }), "Morning · 06:00–12:00");
    assert.equal(windowSummary({ type: "any_time" }), "Any time");
    assert.equal(windowSummary(custom("9:30", "24:00")), "09:30–24:00");
    assert.equal(windowSummary(custom("9:3", "10:00")), "Custom time window");
    assert.deepEqual([1.5, 1.333, 2, 0.1 + 0.2].map(formatHours), ["1.5", "1.33", "2", "0.3"]);
    assert.equal(budgetSummary(budget([period(["monday"], { type: "morning" }, 1, 2)], { type: "fixed", hours: 10 })), "10h total · 1 period");
  });
});

describe("budget validation", () => {
  it("collects the errors of a definition in order", () => {
    const monday = (w: BudgetWindow, min: number, max: number) => period(["monday"], w, min, max);
    const cases: { name: string; def: BudgetDefinition; errors: string[] }[] = [
      { name: "sound", def: budget([monday({ type: "morning" }, 1, 6)]), errors: [] },
      { name: "blank name, zero total, no period", def: budget([], { type: "fixed", hours: 0 }, "  "), errors: ["Enter a budget name.", "Fixed total must be greater than zero.", "Add at least one period."] },
      { name: "no weekday", def: budget([period([], { type: "morning" }, 1, 2)]), errors: ["Period 1: select at least one weekday."] },
      { name: "negative minimum", def: budget([monday({ type: "morning" }, -1, 2)]), errors: ["Period 1: minimum hours must be zero or greater."] },
      { name: "not a number", def: budget([monday({ type: "morning" }, Number.NaN, 2)]), errors: ["Period 1: minimum hours must be zero or greater."] },
      { name: "max below min", def: budget([monday({ type: "morning" }, 3, 2)]), errors: ["Period 1: maximum must be greater than or equal to minimum."] },
      { name: "morning max 6.5", def: budget([monday({ type: "morning" }, 1, 6.5)]), errors: ["Period 1: maximum hours cannot exceed the 6h window."] },
      { name: "evening max 5", def: budget([monday({ type: "evening" }, 1, 5)]), errors: ["Period 1: maximum hours cannot exceed the 4h window."] },
      { name: "bad start", def: budget([monday(custom("25:00", "26:00"), 0, 1)]), errors: ["Period 1: enter a valid start time."] },
      { name: "24:30 end", def: budget([monday(custom("09:00", "24:30"), 0, 1)]), errors: ["Period 1: enter a valid end time."] },
      { name: "24:00 end", def: budget([monday(custom("22:00", "24:00"), 0, 2)]), errors: [] },
      { name: "end before start", def: budget([monday(custom("12:00", "09:00"), 0, 1)]), errors: ["Period 1: end time must be later than start time."] },
      // 1h of each window lies outside the 2h overlap: minimums of 2 leave 1h + 1h inside it, which fits.
      { name: "overlap that fits", def: budget([monday(custom("09:00", "12:00"), 2, 3), monday(custom("10:00", "13:00"), 2, 3)]), errors: [] },
      {
        name: "overlap that does not fit",
        def: budget([monday(custom("09:00", "12:00"), 2.5, 3), monday(custom("10:00", "13:00"), 2, 3)]),
        errors: ["Periods 1 and 2 overlap and their minimums cannot both fit."],
      },
      {
        name: "minimums above their maximums, overlapping too",
        def: budget([monday(custom("09:00", "12:00"), 3.5, 3), monday(custom("10:00", "13:00"), 3.5, 3)]),
        errors: ["Period 1: maximum must be greater than or equal to minimum.", "Period 2: maximum must be greater than or equal to minimum.", "Periods 1 and 2 overlap and their minimums cannot both fit."],
      },
      { name: "other days never overlap", def: budget([monday(custom("09:00", "12:00"), 3, 3), period(["tuesday"], custom("09:00", "12:00"), 3, 3)]), errors: [] },
    ];
    for (const c of cases) assert.deepEqual(validateBudgetDefinition(c.def), c.errors, c.name);
  });

  it("keeps a child within its parent's total and periods", () => {
    const parent = budget([period(["monday", "tuesday"], custom("08:00", "12:00"), 0, 4), period(["monday"], custom("12:00", "14:00"), 0, 2)], { type: "fixed", hours: 10 });
    const cases: { name: string; child: BudgetDefinition; error: string | null }[] = [
      { name: "inside", child: budget([period(["monday"], custom("09:00", "13:00"), 0, 4)], { type: "fixed", hours: 5 }), error: null },
      { name: "unlimited total under a fixed one", child: budget([period(["tuesday"], custom("09:00", "10:00"), 0, 1)]), error: null },
      { name: "total too big", child: budget([period(["monday"], custom("09:00", "10:00"), 0, 1)], { type: "fixed", hours: 11 }), error: "Total cannot exceed the parent budget's 10h." },
      { name: "a day the parent lacks", child: budget([period(["saturday"], custom("09:00", "10:00"), 0, 1)]), error: "This budget must stay within the parent budget's periods." },
      { name: "past the parent's end", child: budget([period(["tuesday"], custom("11:00", "13:00"), 0, 1)]), error: "This budget must stay within the parent budget's periods." },
    ];
    for (const c of cases) assert.equal(parentBudgetError(c.child, parent), c.error, c.name);
  });

  it("orders periods by first day, then by start, and numbers them", () => {
    const sorted = sortPeriods([
      period([], { type: "morning" }, 0, 1, "none"),
      period(["tuesday"], custom("08:00", "09:00"), 0, 1, "tue"),
      period(["monday", "friday"], { type: "evening" }, 0, 1, "mon-eve"),
      period(["monday"], { type: "morning" }, 0, 1, "mon-am"),
    ]);
    assert.deepEqual(sorted.map((p) => [p.id, p.displayOrder]), [["mon-am", 0], ["mon-eve", 1], ["tue", 2], ["none", 3]]);
  });

  it("keeps eight recent budgets, newest first, without repeats", () => {
    localStorage.setItem("orvane:recent-budget-ids", "{broken");
    assert.deepEqual(recentBudgetIds(), []);
    for (let i = 1; i <= 9; i += 1) rememberRecentBudget(`b${i}`);
    assert.deepEqual(recentBudgetIds(), ["b9", "b8", "b7", "b6", "b5", "b4", "b3", "b2"]);
    rememberRecentBudget("b5");
    assert.deepEqual(recentBudgetIds().slice(0, 3), ["b5", "b9", "b8"]);
  });
});

describe("the budget picker's archive", () => {
  it("reports a refused archive and keeps the budget listed", async () => {
    installDom('<div id="command-toast" hidden></div><button id="command-confirm"></button><p id="command-inline-status"></p><button id="things-fab"></button>');
    const { useFakeHost } = await import("./support/fake-host");
    const host = useFakeHost();
    const stored = {
      id: "b1",
      archived: false,
      name: "Deep work",
      total: { type: "unlimited" },
      periods: [period(["mon"], custom("09:00", "12:00"), 1, 2)],
    };
    host.on("ListTimeBudgets", () => [stored]);
    host.on("ArchiveTimeBudget", () => {
      throw new Error("the event store is read-only");
    });
    const sheets = await import("../src/budgets/budget-sheets");
    sheets.openBudgetPicker({ currentBudgetId: null, onPick: () => undefined });
    await new Promise((resolve) => setTimeout(resolve, 0));
    const row = () => document.querySelector('.budget-picker-row[data-budget-id="b1"]');
    row()?.querySelector<HTMLElement>(".budget-action--archive")?.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    const toast = document.getElementById("command-toast");
    assert.equal(toast?.hidden, false);
    assert.equal(toast?.textContent, "Could not archive the budget: the event store is read-only");
    assert.ok(row(), "the budget stays in the list");
    assert.equal(host.sentOfType("ListTimeBudgets").length, 1, "nothing reloaded");
  });
});
