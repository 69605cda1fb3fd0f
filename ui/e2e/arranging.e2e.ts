// Making and arranging things in headless Chromium against the browser test
// host and the real core, as a new person would: a new Things collection,
// things added at the top and the bottom through the type chooser (the text
// thing is governed by its definition), a do-date and a colour picked while
// adding, the photo flow's refusal, rows reordered by dragging and by the
// keyboard, and a long press that opens a row's actions. Each test checks
// what the back end stored.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import type { Page } from "playwright-core";
import {
  dismissWelcome,
  enterCollection,
  eventually,
  openThingsTab,
  openTypeChooser,
  rowIds,
  shot,
  useSession,
  type Opened,
} from "./pages";

const { query, open, openCollection } = useSession();

interface StoredThing {
  id: string;
  label: string;
  status?: string;
  color?: string | null;
  thing_type?: string;
  thing_type_version?: string;
  photo?: Record<string, unknown> | null;
}

async function children(parentId: string): Promise<StoredThing[]> {
  return (await query({ type: "GetThings", parent_id: parentId })) as StoredThing[];
}

let collection = "";

// Field ids of the text thing definition.
const DURATION_FIELD = "f0d4f53f-0d4d-4c52-8b7d-d5368d2f7f55";
const DO_DATE_FIELD = "326f2f76-28cb-406f-ae28-df0d93926ab9";
const COLOR_FIELD = "f8ea95bb-b4f0-4cc7-a95b-c24d5f798143";
const LOCATION_FIELD = "309cd6f5-3c70-4f83-a40d-e8e4b5d4ef4b";

/** The duration field of a text thing, as the back end holds it. */
async function duration(thingId: string): Promise<unknown> {
  const governed = (await query({ type: "GetGovernedThing", thing_id: thingId })) as { fields?: Record<string, unknown> } | null;
  return governed?.fields?.[DURATION_FIELD] ?? null;
}

async function openChores(): Promise<Opened> {
  return openCollection(collection);
}

/** Presses the dialog's Add; when it is not offered, says what the form showed instead. */
async function primary(page: Page): Promise<void> {
  try {
    await page.click(".text-thing-modal-panel [data-primary-action]", { timeout: 15_000 });
  } catch (err) {
    const shown = await page.evaluate(() => ({
      buttons: [...document.querySelectorAll(".text-thing-modal-panel .decision-btn")].map((b) => `${b.textContent} disabled=${(b as HTMLButtonElement).disabled}`),
      blocked: document.querySelector(".text-thing-modal-panel .decision-blocked-reasons")?.textContent ?? null,
    }));
    throw new Error(`no live Add button (${JSON.stringify(shown)}): ${String(err)}`);
  }
}

async function addText(page: Page, label: string, options: { bottom?: boolean } = {}): Promise<void> {
  await openTypeChooser(page);
  await page.click('.fab-type-chooser--visible [data-type="text"]');
  await page.fill(".text-thing-modal-panel .text-thing-entry__title", label);
  if (options.bottom) await page.click('.text-thing-modal-panel .definition-form-chip >> text="Move to bottom"');
  await primary(page);
  await page.waitForSelector(".text-thing-modal-backdrop", { state: "detached" });
}

describe("making and arranging things on the real core", () => {
  it("creates a Things collection from the keyboard and names it in the menu that opens", async () => {
    const { page, context, problems } = await open();
    await dismissWelcome(page);
    await openThingsTab(page);
    // An empty list opens the join panel by itself.
    const join = await page.waitForSelector("#activity-join-overlay:not([hidden])", { timeout: 3000 }).catch(() => null);
    if (join) await page.click("#activity-join-close");
    await page.keyboard.press("Enter");
    collection = await eventually("the new collection", () => children(""), (list) => list.length === 1).then((list) => list[0]?.id ?? "");
    // The collection menu opens on the new collection with its name selected, so typing names it.
    await page.waitForSelector("#things-collection-menu-overlay .things-collection-menu-sheet", { state: "visible" });
    await page.waitForFunction(() => document.activeElement?.id === "things-collection-menu-rename-input");
    await page.keyboard.type("Chores");
    await page.keyboard.press("Enter");
    await eventually("the stored name", () => children(""), (list) => list[0]?.label === "Chores");
    await page.click("#things-collection-menu-done");
    await page.waitForSelector("#things-collection-menu-overlay", { state: "hidden" });
    await enterCollection(page, collection);
    await page.waitForFunction(() => document.querySelector("#thing-level-title")?.textContent === "Chores");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("adds text things at the top and the bottom, governed by their definition", async () => {
    const { page, context, problems } = await openChores();
    await openTypeChooser(page);
    const offered = await page.$$eval(".fab-type-chooser--visible .fab-type-chooser-btn", (bs) => bs.map((b) => b.textContent));
    assert.deepEqual(offered, ["📷 Photo", "✏️ Text", "🗓️ Schedule"], "no definitions are enabled in a new collection");
    await page.click(".fab-type-chooser-backdrop");
    await page.waitForSelector(".fab-type-chooser--visible", { state: "detached" }).catch(() => undefined);
    await addText(page, "Wash car");
    await addText(page, "Water plants");
    await addText(page, "Take out bins", { bottom: true });
    const list = await eventually("three things", () => children(collection), (l) => l.length === 3);
    assert.deepEqual(list.map((t) => t.label), ["Water plants", "Wash car", "Take out bins"]);
    for (const t of list) {
      assert.equal(t.thing_type, "thing");
      assert.equal(t.thing_type_version, "@orvane/text-thing@1.0.0");
    }
    await page.waitForFunction((n) => document.querySelectorAll("#things-list .entity-item[data-thing-id]").length === n, 3);
    assert.deepEqual(await rowIds(page), list.map((t) => t.id));
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("adds a thing with a do-date from the calendar, a colour (refusing a faint one) and a place", async () => {
    const { page, context, problems } = await openChores();
    await openTypeChooser(page);
    await page.click('.fab-type-chooser--visible [data-type="text"]');
    await page.fill(".text-thing-modal-panel .text-thing-entry__title", "Dentist");
    await page.click(`.text-thing-modal-panel [data-field-id="${DO_DATE_FIELD}"] .definition-form-picker-chip`);
    await page.waitForSelector("#do-date-field-overlay:not([hidden])");
    const tomorrow = await page.evaluate(() => {
      const d = new Date();
      const t = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1);
      return { iso: t.toISOString(), label: `${t.getFullYear()}-${String(t.getMonth() + 1).padStart(2, "0")}-${String(t.getDate()).padStart(2, "0")}` };
    });
    await page.click('#do-date-field-overlay .command-date-picker__quick-btn >> text="Tomorrow"');
    await page.click("#do-date-field-overlay .location-sheet__save");
    await page.click(`.text-thing-modal-panel [data-field-id="${COLOR_FIELD}"] .definition-form-picker-chip`);
    await page.waitForSelector("#color-field-overlay:not([hidden])");
    await page.fill("#color-field-overlay .command-color-picker__custom-input", "#f4f4f4");
    await page.click("#color-field-overlay .location-sheet__save");
    assert.equal((await page.textContent("#color-field-overlay .color-field-picker__status"))?.trim(), "That color does not meet contrast guidelines");
    await page.fill("#color-field-overlay .command-color-picker__custom-input", "#15803d");
    await page.click("#color-field-overlay .location-sheet__save");
    await page.click(`.text-thing-modal-panel [data-field-id="${LOCATION_FIELD}"] .definition-form-picker-chip`);
    await page.waitForSelector("#location-overlay:not([hidden])");
    await page.fill("#location-place-input", "Dental clinic");
    await page.click('#location-precision-row [data-precision="place_name"]');
    await page.click("#location-save-btn");
    await page.waitForSelector("#location-overlay", { state: "hidden" });
    await primary(page);
    const dentist = await eventually("the new thing", () => children(collection), (l) => l[0]?.label === "Dentist").then((l) => l[0] as StoredThing);
    await eventually("its colour", () => children(collection), (l) => l.find((t) => t.id === dentist.id)?.color === "#15803d");
    const stored = (await query({ type: "GetThingDoDate", thing_id: dentist.id })) as { doDate?: string };
    assert.equal(stored.doDate, tomorrow.iso, `the do-date is the start of ${tomorrow.label}`);
    const governed = (await query({ type: "GetGovernedThing", thing_id: dentist.id })) as { fields?: Record<string, { placeLabel?: string; precision?: string }> };
    assert.deepEqual(
      { placeLabel: governed.fields?.[LOCATION_FIELD]?.placeLabel, precision: governed.fields?.[LOCATION_FIELD]?.precision },
      { placeLabel: "Dental clinic", precision: "place_name" },
    );
    await shot(page, "arranging-added");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("adds a thing I'll do with a duration chosen on its duration chip", async () => {
    const { page, context, problems } = await openChores();
    await openTypeChooser(page);
    await page.click('.fab-type-chooser--visible [data-type="text"]');
    await page.fill(".text-thing-modal-panel .text-thing-entry__title", "Mow lawn");
    assert.equal(await page.$(".text-thing-modal-panel .definition-form-duration"), null, "no duration until I take it on");
    await page.click(`.text-thing-modal-panel .definition-form-chip >> text="💪 I'll do this"`);
    await page.waitForSelector('.text-thing-modal-panel .definition-form-duration [data-minutes="60"][aria-pressed="true"]');
    const captions = await page.$$eval(".text-thing-modal-panel *", (all) =>
      all.filter((el) => [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent?.trim() === "Duration")).length,
    );
    assert.equal(captions, 1, '"Duration" is said once in the form');
    await page.click('.text-thing-modal-panel .definition-form-duration [data-minutes="30"]');
    await page.waitForSelector('.text-thing-modal-panel .definition-form-duration [data-minutes="30"][aria-pressed="true"]');
    await primary(page);
    await page.waitForSelector(".text-thing-modal-backdrop", { state: "detached" });
    const mow = await eventually("the new thing", () => children(collection), (l) => l[0]?.label === "Mow lawn").then((l) => l[0] as StoredThing);
    await eventually("its stored duration", () => duration(mow.id), (d) => d === 30);
    const me = ((await query({ type: "GetPeople" })) as { localInstallId?: string }).localInstallId;
    await eventually(
      "assigned to me",
      async () => ((await query({ type: "GetThing", thing_id: mow.id })) as { assignees?: string[] }).assignees,
      (assignees) => me !== undefined && assignees?.includes(me) === true,
    );
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("adds a dropped JPEG as a photo thing with its thumbnail, and answers bad files with the back end's message", async () => {
    const { page, context } = await openChores();
    const before = (await children(collection)).length;
    await openTypeChooser(page);
    // The test host has no native photo dialog: the fallback dialog takes a dropped image.
    await page.click('.fab-type-chooser--visible [data-type="photo"]');
    await page.waitForSelector("#photo-pick-sheet");
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], "pic.png", { type: "image/png" }));
      document.querySelector("#photo-pick-drop")?.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    await page.waitForFunction(() => document.querySelector("#command-toast")?.textContent?.startsWith("Failed to add photo:"));
    assert.equal(
      (await page.textContent("#command-toast"))?.trim(),
      "Failed to add photo: file does not appear to be a supported image (JPEG/PNG/GIF/WebP)",
    );
    assert.ok(await page.$("#photo-pick-sheet"), "the dialog stays open after a failure");
    assert.equal((await children(collection)).length, before);

    // A real JPEG, drawn and encoded by the browser: 320 × 240, left half red.
    await page.evaluate(async () => {
      const canvas = document.createElement("canvas");
      canvas.width = 320;
      canvas.height = 240;
      const g = canvas.getContext("2d") as CanvasRenderingContext2D;
      g.fillStyle = "#0000ff";
      g.fillRect(0, 0, 320, 240);
      g.fillStyle = "#ff0000";
      g.fillRect(0, 0, 160, 240);
      const blob = await new Promise<Blob>((done) => canvas.toBlob((b) => done(b as Blob), "image/jpeg", 0.9));
      const data = new DataTransfer();
      data.items.add(new File([blob], "beach.jpg", { type: "image/jpeg" }));
      document.querySelector("#photo-pick-drop")?.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    await page.waitForSelector("#photo-pick-overlay", { state: "detached" });
    const photo = await eventually("the photo thing", () => children(collection), (l) => l.some((t) => t.label === "beach"));
    const added = photo.find((t) => t.label === "beach") as StoredThing;
    assert.equal(added.thing_type, "photo");
    assert.equal(added.photo?.["width"], 320);
    assert.equal(added.photo?.["height"], 240);
    assert.equal(added.photo?.["has_local_full_blob"], true);
    const thumb = await page.waitForSelector(`#things-list [data-thing-id="${added.id}"] .thing-row-photo-thumb`);
    await page.waitForFunction((img) => (img as HTMLImageElement).complete && (img as HTMLImageElement).naturalWidth > 0, thumb);
    assert.deepEqual(
      await thumb.evaluate((img) => [(img as HTMLImageElement).naturalWidth, (img as HTMLImageElement).naturalHeight]),
      [128, 96],
    );
    await shot(page, "arranging-photo-added");
    await context.close();
  });

  it("reorders rows by dragging their actions zone and by the keyboard", async () => {
    const { page, context, problems } = await openChores();
    const start = (await children(collection)).map((t) => t.id);
    const last = start[start.length - 1] as string;
    const handle = await page.$(`#things-list [data-thing-id="${last}"] .entity-item-zone--actions`);
    const from = (await handle?.boundingBox()) as { x: number; y: number; width: number; height: number };
    const first = (await (await page.$(`#things-list [data-thing-id="${start[0]}"]`))?.boundingBox()) as { y: number };
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2, first.y + 2, { steps: 12 });
    await page.mouse.up();
    const dragged = [last, ...start.slice(0, -1)];
    await eventually("the dragged order", async () => (await children(collection)).map((t) => t.id), (ids) => ids.join() === dragged.join());
    assert.deepEqual(await rowIds(page), dragged);
    assert.equal(await page.$("#item-actions-overlay:not([hidden])"), null, "the click after the drag was swallowed");

    // Keyboard: select the second row and move it down with Alt+ArrowDown.
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Alt+ArrowDown");
    const keyed = [dragged[0], dragged[2], dragged[1], ...dragged.slice(3)] as string[];
    await eventually("the keyed order", async () => (await children(collection)).map((t) => t.id), (ids) => ids.join() === keyed.join());
    assert.deepEqual(await rowIds(page), keyed);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("opens a row's actions on a long press and acts from them", async () => {
    const { page, context, problems } = await openChores();
    const target = (await children(collection))[1] as StoredThing;
    const main = (await (await page.$(`#things-list [data-thing-id="${target.id}"] .entity-item-zone--main`))?.boundingBox()) as {
      x: number;
      y: number;
    };
    await page.mouse.move(main.x + 40, main.y + 10);
    await page.mouse.down();
    await page.waitForSelector("#item-actions-overlay:not([hidden])", { timeout: 3000 });
    await page.mouse.up();
    assert.equal((await page.textContent("#item-actions-title"))?.trim(), target.label);
    assert.equal(await levelTitleText(page), "Chores", "the release did not drill into the thing");
    await page.click("#item-action-done");
    await eventually("the stored status", () => children(collection), (l) => l.find((t) => t.id === target.id)?.status === "done");
    assert.deepEqual(problems, []);
    await context.close();
  });
});

async function levelTitleText(page: Page): Promise<string> {
  return (await page.textContent("#thing-level-title")) ?? "";
}
