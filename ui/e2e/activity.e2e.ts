// Recent activity and documents on the real core: the feed merges every
// collection's activity newest first as GetThingsCollectionActivity answers
// it, leaves archived collections out, folds its section, and opens a
// thing; with no collection it is the Get started block. A schedule
// document is made from the type chooser and opens in its view.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import type { Page } from "playwright-core";
import { dismissWelcome, enterCollection, eventually, openThingsTab, openTypeChooser, shot, useSession, type Opened } from "./pages";

const { command, query, open } = useSession();

async function collection(label: string): Promise<string> {
  return ((await command({ type: "CreateThingsCollection", label })) as { thingId: string }).thingId;
}

async function thing(parent: string, label: string): Promise<string> {
  return ((await command({ type: "AddThing", parent_id: parent, label, thing_type: "note", place_at_bottom: true })) as { thingId: string }).thingId;
}

async function opened(): Promise<Opened> {
  const o = await open();
  await dismissWelcome(o.page);
  return o;
}

async function activity(page: Page): Promise<void> {
  await page.click("#settings-btn");
  await page.click("#open-activity-btn");
  await page.waitForSelector("#activity-overlay .pair-sheet", { state: "visible" });
}

interface Entry {
  targetId: string;
  latestTs: string;
  kind: string;
}

describe("recent activity on the real core", () => {
  it("offers Get started while there is no collection", async () => {
    const { page, context } = await opened();
    await activity(page);
    assert.equal(await page.isVisible("#home-empty-state"), true);
    assert.equal(await page.isHidden("#activity-feed"), true);
    await page.click("#home-join-invite-toggle");
    assert.equal(await page.getAttribute("#home-join-invite-toggle", "aria-expanded"), "true");
    assert.equal(await page.isDisabled("#home-things-collection-join-input"), false, "the join form takes a link or a code");
    await page.click("#home-create-things-collection-btn");
    await eventually("a collection", async () => (await query({ type: "GetThings", parent_id: "" })) as unknown[], (r) => r.length === 1);
    await page.waitForSelector("#things-collection-menu-overlay .things-collection-menu-sheet", { state: "visible" });
    await context.close();
  });

  it("merges every collection's activity newest first, leaves archived ones out, folds, and opens a thing", async () => {
    const home = await collection("Home");
    const work = await collection("Work");
    const attic = await collection("Attic");
    await thing(home, "Water plants");
    await thing(work, "Send invoice");
    await thing(attic, "Old lamp");
    await command({ type: "SetThingsCollectionAttention", things_collection_thing_id: attic, state: "archived" });
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
    const entries: Entry[] = [];
    for (const id of [home, work]) entries.push(...((await query({ type: "GetThingsCollectionActivity", things_collection_thing_id: id })) as Entry[]));
    const expected = entries
      .filter((e) => e.kind !== "chat")
      .sort((a, b) => Date.parse(b.latestTs) - Date.parse(a.latestTs))
      .map((e) => e.targetId);
    const { page, context } = await opened();
    await activity(page);
    await page.waitForSelector("#activity-feed .entity-item[data-thing-id]");
    const shown = await page.$$eval("#activity-feed .entity-item[data-thing-id]", (els) => els.map((e) => (e as HTMLElement).dataset["thingId"] ?? ""));
    assert.deepEqual(new Set(shown), new Set(expected));
    assert.deepEqual(
      shown.filter((id) => expected.includes(id)),
      expected.filter((id) => shown.includes(id)),
      "newest first across collections",
    );
    const atticThings = ((await query({ type: "GetThings", parent_id: attic })) as { id: string }[]).map((t) => t.id);
    assert.ok(!shown.some((id) => atticThings.includes(id)), "the archived collection contributes nothing");
    await shot(page, "activity-feed");

    await page.click("#activity-feed .things-section-toggle");
    await page.waitForFunction(() => !document.querySelector("#activity-feed .entity-item[data-thing-id]"));
    assert.match((await page.textContent("#activity-feed .things-section-toggle")) ?? "", /ACTIVITY.*\(\d+\)/);
    await page.click("#activity-feed .things-section-toggle");

    const water = ((await query({ type: "GetThings", parent_id: home })) as { id: string; label: string }[]).find((t) => t.label === "Water plants");
    await page.click(`#activity-feed .entity-item[data-thing-id="${water?.id}"] .entity-item-zone--main`);
    await page.waitForSelector("#activity-overlay", { state: "hidden" });
    await page.waitForFunction(() => document.getElementById("thing-level-title")?.textContent === "Water plants");
    await context.close();
  });
});

describe("schedule documents on the real core", () => {
  it("are made from the type chooser, stored as documents, and open in their view", async () => {
    const id = await collection("Planning");
    await thing(id, "Plan the week");
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
    const { page, context } = await opened();
    await openThingsTab(page);
    await enterCollection(page, id);
    await openTypeChooser(page);
    await page.click('.fab-type-chooser--visible [data-type="schedule"]');
    await page.waitForSelector(".new-document-modal-panel", { state: "visible" });
    assert.equal(await page.inputValue(".new-document-title-input"), "Schedule");
    await page.fill(".new-document-title-input", "  ");
    assert.equal(await page.isDisabled(".new-document-create"), true, "a blank title makes nothing");
    await page.fill(".new-document-title-input", "Week plan");
    await page.keyboard.press("Enter");
    const doc = await eventually(
      "the stored document",
      async () => ((await query({ type: "GetThings", parent_id: id })) as { id: string; label: string; thing_type?: string }[]).find((t) => t.label === "Week plan"),
      (t) => t !== undefined,
    );
    assert.equal(doc?.thing_type, "document");
    const spec = (await query({ type: "GetDocumentSpec", document_id: doc?.id ?? "" })) as { parsed?: { kind?: string } };
    assert.equal(spec.parsed?.kind, "schedule");
    await page.waitForSelector("#things-document-view .document-view__toolbar", { state: "visible" });
    assert.match((await page.textContent("#things-document-view")) ?? "", /Live/);
    await shot(page, "documents-new-schedule");
    await context.close();
  });
});
