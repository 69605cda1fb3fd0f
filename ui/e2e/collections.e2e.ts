// Collections on the real core: the first one made from Get started with the
// mouse, named in its menu; the menu's rename, attention, colour and removal;
// the definition packs; and a collection's own actions from its level header.
// Each step is checked against what the back end holds.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import type { Page } from "playwright-core";
import { answerDialog, dismissWelcome, enterCollection, eventually, openThingsTab, shot, useSession, type Opened } from "./pages";

const { command, query, open } = useSession();

interface Root {
  id: string;
  label: string;
}

async function roots(): Promise<Root[]> {
  return (await query({ type: "GetThings", parent_id: "" })) as Root[];
}

async function collection(label: string): Promise<string> {
  return ((await command({ type: "CreateThingsCollection", label })) as { thingId: string }).thingId;
}

async function thing(parent: string, label: string, thingType = "note"): Promise<string> {
  return ((await command({ type: "AddThing", parent_id: parent, label, thing_type: thingType, place_at_bottom: true })) as { thingId: string }).thingId;
}

async function ready(): Promise<void> {
  await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
}

async function opened(): Promise<Opened> {
  const o = await open();
  await dismissWelcome(o.page);
  return o;
}

async function toast(page: Page): Promise<string> {
  await page.waitForSelector("#command-toast:not([hidden])");
  return (await page.textContent("#command-toast")) ?? "";
}

async function openMenu(page: Page, id: string): Promise<void> {
  await page.click(`#things-list [data-things-collection-id="${id}"] .entity-item-zone--actions`);
  await page.waitForSelector("#things-collection-menu-overlay .things-collection-menu-sheet", { state: "visible" });
}

describe("collections on the real core", () => {
  it("makes the first collection from Get started and names it at once", async () => {
    assert.deepEqual(await roots(), []);
    const { page, context } = await opened();
    await openThingsTab(page);
    await page.waitForSelector("#activity-join-overlay .pair-sheet", { state: "visible" });
    await shot(page, "collections-get-started");

    // "I was invited" unfolds the join form, ready for a link or a code.
    await page.click("#activity-join-invite-toggle");
    assert.equal(await page.getAttribute("#activity-join-invite-toggle", "aria-expanded"), "true");
    assert.equal(await page.isDisabled("#activity-join-input"), false);

    await page.click("#activity-overlay-create-things-collection-btn");
    const created = await eventually("the new collection", roots, (r) => r.length === 1);
    const id = created[0]?.id ?? "";
    await page.waitForSelector("#things-collection-menu-overlay .things-collection-menu-sheet", { state: "visible" });
    assert.equal(await page.isHidden("#activity-join-overlay"), true);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "things-collection-menu-rename-input");
    assert.equal(await page.isHidden("#things-collection-menu-done"), true, "nothing changed yet: Close, not Done");
    await page.keyboard.type("Groceries");
    assert.equal(await page.isVisible("#things-collection-menu-done"), true, "Done as soon as the name differs");
    await page.keyboard.press("Enter");
    await eventually("the stored name", roots, (r) => r[0]?.label === "Groceries");
    assert.equal(await toast(page), "Things renamed");
    await page.click("#things-collection-menu-done");
    await page.waitForSelector("#things-collection-menu-overlay", { state: "hidden" });
    await page.waitForSelector(`#things-list [data-things-collection-id="${id}"]`);
    assert.match((await page.textContent(`#things-list [data-things-collection-id="${id}"]`)) ?? "", /Groceries/);
    await context.close();
  });

  it("keeps a name that was blanked, and sets the attention tier as the back end stores it", async () => {
    const id = await collection("Allotment");
    await ready();
    const { page, context } = await opened();
    await openThingsTab(page);
    await openMenu(page, id);
    await page.fill("#things-collection-menu-rename-input", "   ");
    await page.click('#things-collection-menu-attention-picker [data-attention-state="quiet"]');
    assert.equal(await toast(page), "Title cannot be empty");
    assert.equal(await page.inputValue("#things-collection-menu-rename-input"), "Allotment");
    await eventually(
      "the quiet tier",
      async () => (await query({ type: "GetThingsCollectionAttention" })) as { thingsCollectionThingId: string; state: string }[],
      (rows) => rows.some((r) => r.thingsCollectionThingId === id && r.state === "quiet"),
    );
    // The back end can hold the tier before the page has its command's answer
    // and draws the picker again.
    await page.waitForSelector('#things-collection-menu-attention-picker [data-attention-state="quiet"][aria-pressed="true"]');
    assert.equal((await roots()).find((r) => r.id === id)?.label, "Allotment");
    await page.click('#things-collection-menu-attention-picker [data-attention-state="archived"]');
    await page.click("#things-collection-menu-done");
    await page.waitForSelector(`#things-list [data-things-section="archived"]`);
    assert.equal(await page.$(`#things-list li[data-things-collection-id="${id}"]:not([data-things-section-member])`), null);
    await context.close();
  });

  it("gives every sub-Thing the collection's colour when asked, and only the root otherwise", async () => {
    const id = await collection("Painted");
    const a = await thing(id, "First");
    const b = await thing(a, "Second");
    await ready();
    const { page, context } = await opened();
    await openThingsTab(page);
    await openMenu(page, id);
    await page.waitForSelector("#things-collection-menu-color-scope:not([hidden])");
    assert.equal(await page.textContent("#things-collection-menu-color-scope-text"), "Apply this color to 2 sub-Things too?");
    await page.click("#things-collection-menu-color-presets button:nth-child(3)");
    const chosen = (await page.getAttribute("#things-collection-menu-color-presets button:nth-child(3)", "data-color-hex")) ?? "";
    assert.equal(await toast(page), "Things color set");
    const color = async (thingId: string) => ((await query({ type: "GetThingColor", thing_id: thingId })) as { color: string | null }).color;
    assert.equal(await color(id), chosen);
    assert.equal(await color(a), null, "Things only: the sub-Things keep theirs");
    await page.click("#things-collection-menu-color-all-things");
    await eventually("the sub-Things' colour", async () => [await color(a), await color(b)], (c) => c.every((x) => x === chosen));
    assert.equal(await toast(page), "Color set for Things and 2 sub-Things");
    await context.close();
  });

  it("adopts a definition pack from the menu", async () => {
    const id = await collection("Shop");
    await ready();
    const { page, context } = await opened();
    await openThingsTab(page);
    await openMenu(page, id);
    await page.waitForSelector('#things-collection-menu-definitions-picker[data-state="ready"]');
    const packs = (await query({ type: "ListBundledDefinitionPackStatuses", things_collection_thing_id: id })) as { packId: string; adopted: boolean }[];
    const pack = packs.find((p) => !p.adopted);
    assert.ok(pack, "a pack to adopt");
    await page.click(`#things-collection-menu-definitions-picker [data-pack-id="${pack.packId}"] button`);
    await eventually(
      "the adopted pack",
      async () => (await query({ type: "ListBundledDefinitionPackStatuses", things_collection_thing_id: id })) as { packId: string; adopted: boolean }[],
      (rows) => rows.some((r) => r.packId === pack.packId && r.adopted),
    );
    await page.waitForSelector(`#things-collection-menu-definitions-picker [data-pack-id="${pack.packId}"] [role="status"]`);
    await shot(page, "collections-menu");
    await context.close();
  });

  it("removes a collection from this device after the confirmation", async () => {
    const id = await collection("Leaving");
    await ready();
    const { page, context } = await opened();
    await openThingsTab(page);
    await openMenu(page, id);
    await page.click("#things-collection-menu-remove-btn");
    assert.match(await answerDialog(page, { confirm: false }), /^Remove “Leaving” from this device\?\n\nThings will disappear/);
    assert.equal(await page.isVisible("#things-collection-menu-overlay"), true, "cancelled: nothing happens");
    assert.ok((await roots()).some((x) => x.id === id), "cancelled: the collection stays");
    await page.click("#things-collection-menu-remove-btn");
    await answerDialog(page);
    assert.equal(await toast(page), "Removed “Leaving” from this device");
    await page.waitForFunction((cid) => !document.querySelector(`#things-list [data-things-collection-id="${cid}"]`), id);
    await eventually("the collection gone from the device", roots, (r) => !r.some((x) => x.id === id));
    await context.close();
  });

  it("acts on a collection itself from its level header: rename, colour and delete", async () => {
    const id = await collection("Header");
    await thing(id, "Inside");
    await ready();
    const { page, context } = await opened();
    await openThingsTab(page);
    await enterCollection(page, id);
    await page.click("#thing-level-header");
    await page.waitForSelector("#item-actions-overlay .item-actions-sheet", { state: "visible" });
    assert.equal(await page.isHidden("#item-action-location"), true, "the location picker is for things alone");
    assert.equal(await page.isHidden("#item-action-done"), true);
    await page.click("#item-action-edit");
    await page.fill("#command-input", "Header renamed");
    await page.click("#command-confirm");
    await eventually("the root's new name", roots, (r) => r.some((x) => x.id === id && x.label === "Header renamed"));
    await page.waitForFunction(() => document.getElementById("thing-level-title")?.textContent === "Header renamed");

    await page.click("#thing-level-header");
    await page.click("#item-action-special");
    assert.equal(await toast(page), "⭐ Special");
    await page.click("#item-actions-close");

    await page.click("#thing-level-header");
    await page.click("#item-action-delete");
    // The question waits on the count of sub-Things the back end gives.
    await page.waitForSelector("#item-actions-confirm:not([hidden])");
    assert.equal(await page.textContent("#item-actions-confirm-text"), "Delete Header renamed and 1 sub-Thing?");
    await page.click("#item-actions-confirm-delete");
    await eventually("the deleted root", roots, (r) => !r.some((x) => x.id === id));
    await page.waitForFunction((cid) => document.getElementById("thing-level-title")?.textContent === "Things" && !document.querySelector(`[data-things-collection-id="${cid}"]`), id);
    await context.close();
  });
});
