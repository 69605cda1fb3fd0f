// Everyday use on the real core, as a new person meets it: the rows of an open
// collection stay listed after its things are opened from elsewhere (the
// Plan's row actions, a saved snapshot), and the page asks its questions in
// dialogs of its own, never the web view's. Each step is checked against what
// the back end holds.

import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import type { Page } from "playwright-core";
import { dismissWelcome, eventually, rowIds, shot, useSession, type Opened } from "./pages";

const { command, query, open } = useSession();

async function made(record: Record<string, unknown>): Promise<string> {
  return ((await command(record)) as { thingId: string }).thingId;
}

async function children(parentId: string): Promise<{ id: string; label: string }[]> {
  return (await query({ type: "GetThings", parent_id: parentId })) as { id: string; label: string }[];
}

function localMidnight(daysFromToday: number): string {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + daysFromToday).toISOString();
}

/** A fresh page past the welcome, which notes every native dialog the page opens (and dismisses it). */
async function opened(): Promise<Opened & { nativeDialogs: string[] }> {
  const o = await open();
  const nativeDialogs: string[] = [];
  o.page.on("dialog", (dialog) => {
    nativeDialogs.push(`${dialog.type()}: ${dialog.message()}`);
    void dialog.dismiss().catch(() => undefined);
  });
  await dismissWelcome(o.page);
  return { ...o, nativeDialogs };
}

async function listedAll(page: Page, ids: string[], what: string): Promise<void> {
  await page
    .waitForFunction(
      (want) => {
        const shown = [...document.querySelectorAll<HTMLElement>("#things-list .entity-item[data-thing-id]")].map((r) => r.dataset["thingId"]);
        return want.every((id) => shown.includes(id));
      },
      ids,
      { timeout: 20_000 },
    )
    .catch(() => undefined);
  const shown = await rowIds(page);
  assert.deepEqual(
    ids.filter((id) => !shown.includes(id)),
    [],
    `${what}: every row of the collection is listed (shown ${JSON.stringify(shown)})`,
  );
}

let me = "";
let kitchen = "";
let chores: string[] = [];

describe("everyday use on the real core", () => {
  before(async () => {
    me = (await query({ type: "GetInstallId" })) as string;
    kitchen = await made({ type: "CreateThingsCollection", label: "Kitchen" });
    chores = [];
    for (const label of ["Dishes", "Bins", "Floor", "Oven", "Fridge"]) {
      const id = await made({ type: "AddThing", parent_id: kitchen, label, thing_type: "note", place_at_bottom: true });
      await command({ type: "AddThingAssignee", thing_id: id, assignee_install_id: me });
      await command({ type: "SetThingDoDate", thing_id: id, do_date: localMidnight(0) });
      chores.push(id);
    }
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
  });

  it("lists every row of the collection after a row's actions were opened from the Plan", async () => {
    const { page, context, problems } = await opened();
    const third = chores[2]!;
    await page.click(`#plan-list .entity-item[data-thing-id="${third}"] .entity-item-zone--actions`);
    await page.waitForSelector("#item-actions-overlay .item-actions-sheet", { state: "visible" });
    await page.keyboard.press("Escape");
    await page.waitForSelector("#item-actions-overlay", { state: "hidden" });
    await page.click("#tab-things");
    await page.waitForFunction(() => document.querySelector("#thing-level-title")?.textContent === "Kitchen");
    await listedAll(page, chores, "the Things tab after the Plan's row actions");
    assert.deepEqual((await children(kitchen)).map((t) => t.id), chores);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("saves a snapshot through the page's own dialog and lists every row on going back", async () => {
    const doc = await made({ type: "CreateDocument", parent_id: kitchen, label: "Week", kind: "schedule", utc_offset_minutes: 0 });
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
    const { page, context, problems, nativeDialogs } = await opened();
    await page.click("#tab-things");
    await page.click(`#things-list [data-things-collection-id="${kitchen}"] .entity-item-zone--main`);
    await page.click(`#things-list [data-thing-id="${doc}"] .entity-item-zone--main`);
    await page.waitForSelector("#things-document-view [data-document-save-snapshot]", { timeout: 20_000 });
    await page.click("#things-document-view [data-document-save-snapshot]");
    // The page's own dialog asks for the label, proposing the document's and today's.
    const field = await page.waitForSelector(".app-dialog .app-dialog__field", { state: "visible" });
    assert.match(await field.inputValue(), /^Week — /);
    await shot(page, "everyday-snapshot-dialog");
    // A blank label is said next to the field, and the dialog stays.
    await field.fill("  ");
    await page.click(".app-dialog .app-dialog__confirm");
    assert.equal(await page.textContent(".app-dialog .app-dialog__problem"), "Label cannot be empty");
    await field.fill("Frozen week");
    await page.click(".app-dialog .app-dialog__confirm");
    const snapshot = await eventually(
      "the snapshot stored",
      async () => (await children(kitchen)).find((t) => t.label === "Frozen week"),
      (t) => t !== undefined,
    );
    await page.waitForFunction(() => document.querySelector("#things-document-view .document-view__mode")?.textContent === "Snapshot", null, {
      timeout: 20_000,
    });
    await page.click("#things-level-back-btn");
    await page.waitForFunction(() => document.querySelector("#thing-level-title")?.textContent === "Kitchen");
    await listedAll(page, [...chores, doc, snapshot!.id], "the collection after Save snapshot and Back");
    assert.deepEqual(nativeDialogs, [], "no dialog of the web view's own");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
