// Editing things in headless Chromium against the browser test host and the
// real core, as a new person would: the item actions of a row (rename,
// colour, do-date typed and on the calendar, done, delete and restore).
// Each test checks what the back end stored, not only what the page shows.

import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import type { Page } from "playwright-core";
import {
  drill,
  enterCollection,
  eventually,
  rowIds,
  shot,
  useSession,
  type Opened,
} from "./pages";

const { command, query, openCollection } = useSession();

async function collection(label: string): Promise<string> {
  return ((await command({ type: "CreateThingsCollection", label })) as { thingId: string }).thingId;
}

/** A note at the bottom of its parent (notes offer colour and do-date in their actions). */
async function note(parentId: string, label: string): Promise<string> {
  const created = (await command({ type: "AddThing", parent_id: parentId, label, thing_type: "note", place_at_bottom: true })) as {
    thingId: string;
  };
  return created.thingId;
}

interface StoredThing {
  id: string;
  label: string;
  status?: string | null;
  color?: string | null;
  special?: boolean;
}

async function children(parentId: string): Promise<StoredThing[]> {
  return (await query({ type: "GetThings", parent_id: parentId })) as StoredThing[];
}

async function stored(parentId: string, id: string): Promise<StoredThing | undefined> {
  return (await children(parentId)).find((t) => t.id === id);
}

async function doDate(thingId: string): Promise<string | null> {
  return ((await query({ type: "GetThingDoDate", thing_id: thingId })) as { doDate?: string | null }).doDate ?? null;
}

async function openActions(page: Page, thingId: string): Promise<void> {
  await page.click(`#things-list [data-thing-id="${thingId}"] .entity-item-zone--actions`);
  await page.waitForSelector("#item-actions-overlay:not([hidden])");
}

async function rowLabel(page: Page, thingId: string): Promise<string> {
  return ((await page.textContent(`#things-list [data-thing-id="${thingId}"] .entity-label`)) ?? "").trim();
}

/** The stored form of a local day, as the page computes it. */
function localMidnightIso(page: Page, year: number, month: number, day: number): Promise<string> {
  return page.evaluate(([y, m, d]) => new Date(y as number, (m as number) - 1, d as number).toISOString(), [year, month, day]);
}

let groceries = "";
let milk = "";
let bread = "";
let eggs = "";

async function openGroceries(): Promise<Opened> {
  return openCollection(groceries);
}

describe("editing things on the real core", () => {
  before(async () => {
    groceries = await collection("Groceries");
    milk = await note(groceries, "Milk");
    bread = await note(groceries, "Bread");
    eggs = await note(groceries, "Eggs");
    await note(milk, "Oat milk");
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
  });

  it("renames a thing from its actions and repaints only its row", async () => {
    const { page, context, problems } = await openGroceries();
    // A marker on another row survives: the level is not rebuilt.
    await page.$eval(`#things-list [data-thing-id="${eggs}"]`, (row) => row.setAttribute("data-marker", "kept"));
    await openActions(page, bread);
    await page.click("#item-action-edit");
    await page.waitForSelector("#command-overlay:not([hidden])");
    assert.equal(await page.inputValue("#command-input"), "Bread");
    await page.fill("#command-input", "Bread");
    assert.equal(await page.isDisabled("#command-confirm"), true, "an unchanged title cannot be saved");
    await page.fill("#command-input", "Sourdough <b>bread</b>");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#command-overlay", { state: "hidden" });
    await eventually("the stored label", () => stored(groceries, bread), (t) => t?.label === "Sourdough <b>bread</b>");
    await page.waitForFunction((id) => document.querySelector(`#things-list [data-thing-id="${id}"] .entity-label`)?.textContent?.includes("Sourdough"), bread);
    assert.equal(await rowLabel(page, bread), "Sourdough <b>bread</b>", "the label is text, not markup");
    assert.equal(await page.getAttribute(`#things-list [data-thing-id="${eggs}"]`, "data-marker"), "kept");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("colours a thing; a faint colour is refused as the back end refuses it", async () => {
    const { page, context, problems } = await openGroceries();
    await openActions(page, eggs);
    await page.click("#item-action-color");
    await page.waitForSelector("#command-color-picker:not([hidden])");
    await page.fill("#command-color-custom", "#f4f4f4");
    const faint = (await page.textContent("#command-inline-status")) ?? "";
    assert.match(faint, /too faint/);
    assert.equal(await page.isDisabled("#command-confirm"), true);
    await page.keyboard.press("Enter");
    // The back end refuses that colour with its own message, and nothing was stored.
    await assert.rejects(command({ type: "SetThingColor", thing_id: eggs, color: "#f4f4f4" }), /Color contrast is too low/);
    assert.equal((await stored(groceries, eggs))?.color ?? null, null);

    await page.fill("#command-color-custom", "#8b2a1a");
    assert.equal(await page.isDisabled("#command-confirm"), false);
    await page.click("#command-confirm");
    await page.waitForSelector("#command-overlay", { state: "hidden" });
    await eventually("the stored colour", () => stored(groceries, eggs), (t) => t?.color === "#8b2a1a");
    await page.waitForFunction(
      (id) => (document.querySelector(`#things-list [data-thing-id="${id}"]`) as HTMLElement | null)?.getAttribute("style")?.includes("8b2a1a"),
      eggs,
    );
    await shot(page, "editing-colour");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("sets a do-date by typing, moves it on the calendar and clears it", async () => {
    const { page, context, problems } = await openGroceries();
    await openActions(page, milk);
    await page.click("#item-action-do-date");
    await page.waitForSelector("#command-date-picker:not([hidden]) .command-date-picker__grid");
    await page.fill("#command-input", "2020-01-01");
    assert.match((await page.textContent("#command-inline-status")) ?? "", /today or a future date/);
    assert.equal(await page.isDisabled("#command-confirm"), true);
    await page.fill("#command-input", "2099-03-04");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#command-overlay", { state: "hidden" });
    const typed = await localMidnightIso(page, 2099, 3, 4);
    await eventually("the typed do-date", () => doDate(milk), (v) => v === typed);

    // The calendar opens on the stored month; a double tap on a day confirms it.
    await openActions(page, milk);
    await page.click("#item-action-do-date");
    await page.waitForSelector("#command-date-picker .command-date-picker__grid");
    assert.equal(await page.inputValue("#command-input"), "2099-03-04");
    await page.click('#command-date-picker .command-date-picker__btn >> nth=1');
    await page.click('#command-date-picker [data-date="2099-04-15"]');
    assert.equal(await page.inputValue("#command-input"), "2099-04-15");
    await page.dblclick('#command-date-picker [data-date="2099-04-16"]');
    await page.waitForSelector("#command-overlay", { state: "hidden" });
    const picked = await localMidnightIso(page, 2099, 4, 16);
    await eventually("the picked do-date", () => doDate(milk), (v) => v === picked);

    await openActions(page, milk);
    await page.click("#item-action-do-date");
    await page.waitForSelector("#command-confirm-remove:not([hidden])");
    await page.click("#command-confirm-remove");
    await eventually("the cleared do-date", () => doDate(milk), (v) => v === null);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("names a thing's place from its actions' location button", async () => {
    const { page, context, problems } = await openGroceries();
    await openActions(page, bread);
    await page.click("#item-action-location");
    await page.waitForSelector("#location-overlay:not([hidden])");
    assert.equal(await page.isHidden("#item-actions-overlay"), true, "the actions sheet gave way to the picker");
    await page.fill("#location-place-input", "Corner bakery");
    await page.click('#location-precision-row [data-precision="place_name"]');
    await page.click("#location-save-btn");
    await page.waitForSelector("#location-overlay", { state: "hidden" });
    const place = await eventually(
      "the stored place",
      async () => ((await query({ type: "GetThing", thing_id: bread })) as { location?: { precision?: string; placeLabel?: string; lat?: number } | null }).location ?? null,
      (l) => l?.placeLabel === "Corner bakery",
    );
    assert.equal(place?.precision, "place_name");
    assert.equal(place?.lat, undefined, "a place name keeps no point");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("marks a thing done: it stays for this visit and is in the done section afterwards", async () => {
    const { page, context, problems } = await openGroceries();
    await openActions(page, eggs);
    assert.equal((await page.textContent("#item-action-done"))?.trim(), "✅ Done");
    await page.click("#item-action-done");
    await eventually("the stored status", () => stored(groceries, eggs), (t) => t?.status === "done");
    await page.waitForFunction(() => document.querySelector("#command-toast")?.textContent?.includes("Done!"));
    assert.ok((await rowIds(page)).includes(eggs), "still in the open list during this visit");
    await page.click("#item-actions-close");
    // Back to the collections and in again: now in the done section.
    await page.click("#things-level-back-btn");
    await page.waitForSelector(`#things-list [data-things-collection-id="${groceries}"]`);
    await enterCollection(page, groceries);
    assert.ok(!(await rowIds(page)).includes(eggs));
    await page.click('#things-list li[data-things-section="done"] button');
    await page.waitForSelector(`#things-list [data-things-section-member="done"][data-thing-id="${eggs}"]`);

    // Reopened from the done section.
    await openActions(page, eggs);
    assert.equal((await page.textContent("#item-action-done"))?.trim(), "↩ Reopen");
    await page.click("#item-action-done");
    await eventually("the reopened status", () => stored(groceries, eggs), (t) => t?.status === "open");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("deletes a thing with a sub-thing after asking, and restores it", async () => {
    const { page, context, problems } = await openGroceries();
    await openActions(page, milk);
    await page.click("#item-action-delete");
    await page.waitForSelector("#item-actions-confirm:not([hidden])");
    assert.equal((await page.textContent("#item-actions-confirm-text"))?.trim(), "Delete Milk and 1 sub-Thing?");
    await page.click("#item-actions-confirm-delete");
    await eventually("the live children", () => children(groceries), (list) => !list.some((t) => t.id === milk));
    const deleted = (await query({ type: "GetDeletedThings", parent_id: groceries })) as StoredThing[];
    assert.ok(deleted.some((t) => t.id === milk), "kept among the deleted things");
    await page.waitForFunction((id) => !document.querySelector(`#things-list [data-thing-id="${id}"]:not([data-things-section-member])`), milk);

    await page.click('#things-list li[data-things-section="deleted"] button');
    await openActions(page, milk);
    assert.equal((await page.textContent("#item-action-done"))?.trim(), "↩ Restore");
    assert.equal(await page.isHidden("#item-action-delete"), true);
    await page.click("#item-action-done");
    await eventually("the restored thing", () => children(groceries), (list) => list.some((t) => t.id === milk));
    await page.waitForSelector(`#things-list [data-thing-id="${milk}"]:not([data-things-section-member])`);
    await drill(page, milk, "Milk");
    assert.deepEqual(await rowIds(page), (await children(milk)).map((t) => t.id), "its level shows what the back end holds");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
