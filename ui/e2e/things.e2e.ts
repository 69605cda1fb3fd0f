// The Things tab in headless Chromium against the browser test host and the
// real core, used as a new person would: the welcome, the collections and
// their levels, drilling in and back by every route, tabs, history and a
// failing command. Each test checks what the back end holds, not only the page.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import type { Page } from "playwright-core";
import {
  dismissWelcome,
  drill,
  enterCollection,
  eventually,
  levelTitle,
  openThingsTab,
  rowIds,
  shot as shotOf,
  useSession,
  type Opened,
} from "./pages";

const { command, query, open: openPage } = useSession();
function shot(page: Page, name: string): Promise<void> {
  return shotOf(page, `things-${name}`);
}

async function collection(label: string): Promise<string> {
  return ((await command({ type: "CreateThingsCollection", label })) as { thingId: string }).thingId;
}

/** A thing at the bottom of its parent, so the stored order is the order of the calls. */
async function thing(parentId: string, label: string): Promise<string> {
  const created = (await command({ type: "AddThing", parent_id: parentId, label, thing_type: "note", place_at_bottom: true })) as {
    thingId: string;
  };
  return created.thingId;
}

async function childIds(parentId: string): Promise<string[]> {
  return ((await query({ type: "GetThings", parent_id: parentId })) as { id: string }[]).map((t) => t.id);
}

async function waitForIndex(): Promise<void> {
  await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
}

let groceries = "";
let allotment = "";
let milk = "";
let bread = "";
let eggs = "";
let oat = "";

describe("the Things tab on the real core", () => {
  it("shows the first-run welcome once, and not after a reload", async () => {
    assert.equal(await query({ type: "GetWelcomeFirstRunSeen" }), false);
    const { page, context, problems } = await openPage();
    await page.waitForSelector(".welcome-first-run-sheet");
    await shot(page, "welcome");
    await page.click(".welcome-first-run-got-it");
    await page.waitForSelector(".welcome-first-run-overlay", { state: "detached" });
    // The preference is written in the background after the dialog is gone.
    let seen = false;
    for (let i = 0; i < 50 && !seen; i += 1) {
      seen = (await query({ type: "GetWelcomeFirstRunSeen" })) === true;
      if (!seen) await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(seen, true, "the back end remembers the welcome was seen");
    await page.reload();
    await page.waitForSelector('#plan-list[data-state="ready"]');
    await page.waitForTimeout(500);
    assert.equal(await page.$(".welcome-first-run-overlay"), null);
    assert.deepEqual(problems, []);
    await context.close();
    // A fresh profile (no local flag) still does not see it: the back end remembers.
    const fresh = await openPage();
    await fresh.page.waitForTimeout(500);
    assert.equal(await fresh.page.$(".welcome-first-run-overlay"), null);
    await fresh.context.close();
  });

  it("lists the collections and a collection's things in stored order with their sections", async () => {
    groceries = await collection("Groceries");
    allotment = await collection("allotment");
    milk = await thing(groceries, "Milk");
    bread = await thing(groceries, "Bread");
    eggs = await thing(groceries, "Eggs");
    const old = await thing(groceries, "Old list");
    const gone = await thing(groceries, "Gone");
    oat = await thing(milk, "Oat milk");
    await command({ type: "SetThingStatus", thing_id: old, status: "done" });
    await command({ type: "DeleteThing", thing_id: gone });
    await waitForIndex();

    const { page, context, problems } = await openPage();
    await dismissWelcome(page);
    await openThingsTab(page);
    const collections = await page.$$eval("#things-list [data-things-collection-id]", (rows) =>
      rows.map((r) => (r as HTMLElement).dataset["thingsCollectionId"]),
    );
    assert.deepEqual(collections, [allotment, groceries], "by label, ignoring case");
    await enterCollection(page, groceries);
    assert.equal(await levelTitle(page), "Groceries");
    const backEnd = await childIds(groceries);
    const open = [milk, bread, eggs];
    assert.deepEqual(await rowIds(page), open);
    assert.deepEqual(backEnd.filter((id) => open.includes(id)), open, "the back end holds the same order");
    const sections = await page.$$eval("#things-list li[data-things-section]", (lis) => lis.map((li) => li.textContent?.trim()));
    assert.deepEqual(sections, ["DONE THINGS(1)", "DELETED THINGS(1)"]);
    const milkClasses = (await page.getAttribute(`#things-list [data-thing-id="${milk}"]`, "class")) ?? "";
    assert.ok(milkClasses.split(" ").includes("entity-item--has-in"), "Milk has a level below it");
    assert.equal(await page.$(`#things-list [data-thing-id="${bread}"] .thing-row-drill-indicator`), null);
    await shot(page, "level");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("drills in and back by the back button, the breadcrumbs, and goes home", async () => {
    const { page, context, problems } = await openPage();
    await openThingsTab(page);
    await enterCollection(page, groceries);
    await drill(page, milk, "Milk");
    assert.deepEqual(await rowIds(page), await childIds(milk));
    assert.deepEqual(await rowIds(page), [oat]);
    await drill(page, oat, "Oat milk");

    // Back one level with the back button.
    await page.click("#things-level-back-btn");
    await page.waitForFunction(() => document.querySelector("#thing-level-title")?.textContent === "Milk");

    // The history of the level thing shows the breadcrumb trail; its first item goes to the root.
    await page.click("#thing-level-header");
    await page.click("#item-action-history");
    await page.waitForSelector("#things-history-view:not([hidden])");
    const trail = await page.$$eval("#nav-breadcrumb-trail > *", (els) => els.map((e) => e.textContent));
    assert.deepEqual(trail, ["Groceries", "›", "History"]);
    await page.click(`#nav-breadcrumb-trail [data-breadcrumb-key="crumb:things-collection:${groceries}"]`);
    await page.click(`#nav-breadcrumb-trail [data-breadcrumb-key="crumb:things-collection:${groceries}"]`);
    await page.waitForFunction(() => document.querySelector("#thing-level-title")?.textContent === "Groceries");

    // At the root, back leaves the collection; at the list of collections it opens the Plan.
    await page.click("#things-level-back-btn");
    await page.waitForSelector(`#things-list [data-things-collection-id="${groceries}"]`);
    await page.click("#things-level-back-btn");
    await page.waitForSelector("#things-tab[hidden]", { state: "attached" });
    assert.equal(await page.getAttribute("#home-tab", "hidden"), null);
    assert.equal(await page.getAttribute("#tab-things", "aria-selected"), "false");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("goes back one level with a swipe on a touch screen", async () => {
    const { page, context, problems } = await openPage({ touch: true });
    await openThingsTab(page);
    await enterCollection(page, groceries);
    await drill(page, milk, "Milk");
    await page.waitForFunction(() => !document.getElementById("things-level-stage")?.classList.contains("things-level-stage--panning"));
    await page.evaluate(() => {
      const list = document.getElementById("things-list")!;
      // Below the rows, away from any row's actions zone.
      const fire = (type: string, x: number) =>
        list.dispatchEvent(
          new PointerEvent(type, { bubbles: true, clientX: x, clientY: 640, pointerId: 3, pointerType: "touch", isPrimary: true, button: 0 }),
        );
      fire("pointerdown", 120);
      fire("pointermove", 150);
      fire("pointermove", 260);
      fire("pointermove", 380);
      fire("pointerup", 380);
    });
    await page.waitForFunction(() => document.querySelector("#thing-level-title")?.textContent === "Groceries");
    const open = (await query({ type: "GetThings", parent_id: groceries })) as { id: string; status: string }[];
    assert.deepEqual(await rowIds(page), open.filter((t) => t.status !== "done").map((t) => t.id));
    assert.equal(await page.$eval("#things-level-peek-list", (el) => el.childElementCount), 0, "the stage is restored");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("comes back to the same level after switching tabs", async () => {
    const { page, context, problems } = await openPage();
    await openThingsTab(page);
    await enterCollection(page, groceries);
    await drill(page, milk, "Milk");
    // Over to the Plan by the logo, and back by the Things tab.
    await page.click("#activity-logo-btn");
    await page.waitForSelector("#home-tab:not([hidden])");
    await page.waitForFunction(() => document.querySelector<HTMLElement>("#things-tab")?.hidden === true && document.getAnimations().length === 0);
    await page.click("#tab-things");
    await page.waitForSelector("#things-tab:not([hidden])");
    assert.equal(await levelTitle(page), "Milk");
    assert.deepEqual(await rowIds(page), await childIds(milk));
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("opens a thing's history from its row and from the level's own actions", async () => {
    await command({ type: "RenameThing", thing_id: bread, label: "Sourdough" });
    await waitForIndex();
    const events = (await query({ type: "GetThingActivity", thing_id: bread })) as { event_type: string }[];
    const { page, context, problems } = await openPage();
    await openThingsTab(page);
    await enterCollection(page, groceries);
    await page.click(`#things-list [data-thing-id="${bread}"] .entity-item-zone--actions`);
    await page.waitForSelector("#item-actions-overlay:not([hidden])");
    await page.click("#item-action-history");
    await page.waitForSelector("#things-history-list .thing-history-event");
    const kinds = await page.$$eval("#things-history-list .thing-history-event-kind", (els) => els.map((e) => e.textContent));
    assert.equal(kinds.length, events.length);
    assert.equal(kinds[0], "Renamed", "newest first");
    // The actor by the people tree's name for them, not only by an install id.
    const actor = await page.textContent("#things-history-list .thing-history-event span.thing-history-event-time");
    assert.equal(actor, "By Me", "a name, never an install id");
    assert.equal(await page.textContent("#things-history-subtitle"), "Sourdough");
    await shot(page, "history");
    await page.click("#nav-back-btn");
    await page.waitForSelector("#things-level-view:not([hidden])");

    await drill(page, milk, "Milk");
    await page.click("#thing-level-header");
    await page.click("#item-action-history");
    await page.waitForSelector("#things-history-list .thing-history-event");
    assert.equal(await page.textContent("#things-history-subtitle"), "Milk");
    const milkEvents = (await query({ type: "GetThingActivity", thing_id: milk })) as unknown[];
    assert.equal(await page.$$eval("#things-history-list .thing-history-event", (els) => els.length), milkEvents.length);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("renames from the command sheet, and shows the back end's message when a command fails", async () => {
    const { page, context, problems } = await openPage();
    await openThingsTab(page);
    await enterCollection(page, groceries);
    await page.click(`#things-list [data-thing-id="${eggs}"] .entity-item-zone--actions`);
    await page.click("#item-action-edit");
    await page.waitForSelector("#command-overlay:not([hidden])");
    await page.fill("#command-input", "Free-range eggs");
    await page.click("#command-confirm");
    await page.waitForFunction(() => document.querySelector("#command-toast")?.textContent === "Renamed to “Free-range eggs”");
    // Read from the thing index, which folds the rename after the command has answered.
    await eventually("the stored label", async () => ((await query({ type: "GetThing", thing_id: eggs })) as { label: string }).label, (l) => l === "Free-range eggs");
    await page.waitForSelector(`#things-list [data-thing-id="${eggs}"] >> text=Free-range eggs`);

    // The thing is deleted elsewhere while its colour sheet is open.
    await page.click(`#things-list [data-thing-id="${eggs}"] .entity-item-zone--actions`);
    await page.click("#item-action-color");
    await page.waitForSelector("#command-overlay:not([hidden]) .command-color-picker__swatch");
    await command({ type: "DeleteThing", thing_id: eggs });
    await waitForIndex();
    await page.click('#command-overlay .command-color-picker__swatch[data-color-hex="#991b1b"]');
    await page.click("#command-confirm");
    // The rename's toast may still be up: wait for the colour command's own.
    await page.waitForFunction(() => {
      const el = document.querySelector<HTMLElement>("#command-toast");
      return el !== null && !el.hidden && (el.textContent ?? "").startsWith("Failed to set color: ");
    });
    const toast = (await page.textContent("#command-toast")) ?? "";
    let refusal = "";
    try {
      await command({ type: "SetThingColor", thing_id: eggs, color: "#991b1b" });
    } catch (err) {
      refusal = String((err as Error).message);
    }
    assert.match(toast, /^Failed to set color: /);
    assert.ok(refusal.includes(toast.replace("Failed to set color: ", "")), `${toast} / ${refusal}`);
    assert.equal(await page.getAttribute("#command-overlay", "hidden"), null, "the sheet stays open");
    await shot(page, "failed-command");
    const after = (await query({ type: "GetDeletedThings", parent_id: groceries })) as { id: string; color?: string | null }[];
    assert.equal(after.find((t) => t.id === eggs)?.color ?? null, null, "nothing was written");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
