// Time budgets in headless Chromium against the browser test host and the
// real core, reached as a person reaches them: the time-budget chip of a
// thing's form. A budget is created, edited (an overlapping period refused),
// previewed and archived; every step is checked against what the back end
// stored.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import type { Page } from "playwright-core";
import { eventually, openTypeChooser, shot, useSession } from "./pages";

const { command, query, openCollection } = useSession();

const TEXT_THING = "@orvane/text-thing@1.0.0";

interface StoredBudget {
  id: string;
  name: string;
  archived: boolean;
  total: { type: string; hours?: number };
  periods: { days: string[]; window: { type: string; startTime?: string; endTime?: string }; minimumHours: number; maximumHours: number }[];
}

/** Adds one Monday period with a custom window through the period editor. */
async function addMondayPeriod(page: Page, from: string, to: string, minimum: number, maximum: number): Promise<void> {
  await page.click(".budget-editor .budget-add-period");
  const editor = ".budget-period-editor";
  await page.waitForSelector(editor);
  const boxes = () =>
    page.$$eval(`${editor} .budget-day`, (days) =>
      days.map((d) => {
        const r = d.getBoundingClientRect();
        return `${d.textContent}: ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`;
      }),
    );
  const before = await boxes();
  await page.click(`${editor} .budget-day >> text="Mon"`);
  await page.waitForSelector(`${editor} .budget-day--on`);
  assert.deepEqual(await boxes(), before, "the day chips keep their size and place when one is selected");
  await page.click(`${editor} .budget-radio >> text="Custom time window"`);
  await page.fill(`${editor} .budget-from`, from);
  await page.fill(`${editor} .budget-to`, to);
  await page.fill(`${editor} .budget-min`, String(minimum));
  await page.fill(`${editor} .budget-max`, String(maximum));
  await page.click(`${editor} .budget-period-save`);
  await page.waitForSelector(editor, { state: "detached" });
}

describe("time budgets on the real core", () => {
  it("creates, edits (refusing overlapping minimums), previews and archives a budget from a thing's form", async () => {
    const studio = ((await command({ type: "CreateThingsCollection", label: "Studio" })) as { thingId: string }).thingId;
    await command({ type: "SetThingsCollectionDefinitionAvailability", things_collection_thing_id: studio, definition_id: TEXT_THING, enabled: true });
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
    const { page, context, problems } = await openCollection(studio);
    await openTypeChooser(page);
    await page.click(`.fab-type-chooser--visible [data-type="external"][data-definition-id="${TEXT_THING}"]`);
    // The chip shows once "I'll do this" is on.
    await page.click('.definition-form-modal-backdrop .definition-form-chip >> text="💪 I\'ll do this"');
    await page.click('.definition-form-modal-backdrop .definition-form-picker-chip >> text="⏱ Time budget"');
    await page.waitForSelector(".budget-picker");
    assert.equal((await page.textContent(".budget-picker .budget-picker-empty"))?.trim(), "No budgets yet. Create one to get started.");

    // Created: a name, a fixed total and one period.
    await page.fill(".budget-picker .budget-search", "Deep work");
    await page.click(".budget-picker .budget-create-new");
    await page.waitForSelector(".budget-editor");
    assert.equal(await page.inputValue(".budget-editor .budget-name-input"), "Deep work", "the search text proposes the name");
    await page.click('.budget-editor .budget-radio >> text="Fixed total"');
    await page.fill(".budget-editor .budget-hours-input", "12");
    await addMondayPeriod(page, "09:00", "12:00", 3, 3);
    await page.click(".budget-editor .budget-save");
    await page.waitForSelector(".budget-editor", { state: "detached" });
    const created = await eventually(
      "the stored budget",
      async () => (await query({ type: "ListTimeBudgets", include_archived: false })) as StoredBudget[],
      (list) => list.length === 1,
    );
    const budget = created[0]!;
    assert.equal(budget.name, "Deep work");
    assert.deepEqual(budget.total, { type: "fixed", hours: 12 });
    assert.deepEqual(budget.periods.map((p) => [p.days, p.window, p.minimumHours, p.maximumHours]), [
      [["monday"], { type: "custom", startTime: "09:00", endTime: "12:00" }, 3, 3],
    ]);
    // Picked by the form: the picker closed and the chip names the budget.
    await page.waitForSelector(".budget-picker", { state: "detached" });
    await page.waitForSelector('.definition-form-modal-backdrop .definition-form-picker-chip >> text=/⏱ Deep work · 12h total · 1 period/');

    // Edited: a second Monday period whose minimum cannot fit beside the first one's.
    await page.click('.definition-form-modal-backdrop .definition-form-picker-chip >> text=/⏱ Deep work/');
    await page.waitForSelector(`.budget-picker .budget-picker-row[data-budget-id="${budget.id}"]`);
    await page.click(`.budget-picker-row[data-budget-id="${budget.id}"] .budget-picker-row__more`);
    await page.click(`.budget-picker-row[data-budget-id="${budget.id}"] .budget-action--edit`);
    await page.waitForSelector(".budget-editor");
    await page.fill(".budget-editor .budget-name-input", "Deep work mornings");
    await addMondayPeriod(page, "10:00", "13:00", 3, 3);
    await page.click(".budget-editor .budget-save");
    assert.equal(
      (await page.textContent(".budget-editor .budget-form__error"))?.trim(),
      "Periods 1 and 2 overlap and their minimums cannot both fit.",
    );
    // Nothing was stored, and the back end refuses the same definition with its own message.
    const unchanged = (await query({ type: "GetTimeBudget", budget_id: budget.id })) as StoredBudget;
    assert.equal(unchanged.name, "Deep work");
    assert.equal(unchanged.periods.length, 1);
    const overlapping = {
      name: "Deep work mornings",
      total: { type: "fixed", hours: 12 },
      periods: [
        { id: "a", days: ["monday"], window: { type: "custom", startTime: "09:00", endTime: "12:00" }, minimumHours: 3, maximumHours: 3, displayOrder: 0 },
        { id: "b", days: ["monday"], window: { type: "custom", startTime: "10:00", endTime: "13:00" }, minimumHours: 3, maximumHours: 3, displayOrder: 1 },
      ],
    };
    await assert.rejects(
      command({ type: "UpdateTimeBudget", budget_id: budget.id, definition: overlapping }),
      /Periods 1 and 2 overlap and their minimum hours cannot both fit in the shared time window/,
    );
    // The second period's minimum lowered to what fits beside the first's (2 of its 3 hours lie in the shared 2 hours): stored.
    await page.click(".budget-editor .budget-period-row:nth-child(2) .budget-period-row__edit");
    await page.waitForSelector(".budget-period-editor");
    await page.fill(".budget-period-editor .budget-min", "1");
    await page.click(".budget-period-editor .budget-period-save");
    await page.waitForSelector(".budget-period-editor", { state: "detached" });
    await page.click(".budget-editor .budget-save");
    await page.waitForSelector(".budget-editor", { state: "detached" });
    const edited = await eventually(
      "the edited budget",
      async () => (await query({ type: "GetTimeBudget", budget_id: budget.id })) as StoredBudget,
      (b) => b.name === "Deep work mornings",
    );
    assert.deepEqual(edited.periods.map((p) => [p.window.startTime, p.minimumHours]), [["09:00", 3], ["10:00", 1]]);

    // Previewed: the stored budget's total and periods.
    await page.waitForSelector(`.budget-picker-row[data-budget-id="${budget.id}"] .budget-picker-row__name >> text="Deep work mornings"`);
    await page.click(`.budget-picker-row[data-budget-id="${budget.id}"] .budget-picker-row__more`);
    await page.click(`.budget-picker-row[data-budget-id="${budget.id}"] .budget-action--preview`);
    await page.waitForSelector(".budget-preview");
    assert.equal((await page.textContent(".budget-preview .budget-preview__total"))?.trim(), "12h total");
    assert.deepEqual(
      await page.$$eval(".budget-preview .budget-preview__period", (els: Element[]) => els.map((e) => e.textContent)),
      ["1. Mon · 09:00–12:00 · 3–3h per day", "2. Mon · 10:00–13:00 · 1–3h per day"],
    );
    await shot(page, "budget-preview");
    await page.click(".budget-preview .budget-sheet__close");

    // Archived: gone from the picker and stored as archived (the row's actions are still open).
    await page.click(`.budget-picker-row[data-budget-id="${budget.id}"] .budget-action--archive`);
    await page.waitForSelector(`.budget-picker-row[data-budget-id="${budget.id}"]`, { state: "detached" });
    const archived = (await query({ type: "GetTimeBudget", budget_id: budget.id })) as StoredBudget;
    assert.equal(archived.archived, true);
    assert.deepEqual(await query({ type: "ListTimeBudgets", include_archived: false }), []);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
