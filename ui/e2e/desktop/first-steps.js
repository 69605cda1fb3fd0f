// Steps the window drivers share, each done with real input
// (real-input.js): the first collection made with the mouse from Get started,
// a text thing added from the "+", and a driver's run over two launches on
// one data directory, which ends with the line "RESULT {json}".
import { click, key, shown, type, until } from "./real-input.js";

const ipc = window.__ORVANE_IPC__;
const query = (record) => ipc.invoke("handle_query", { query: record });
const $ = (selector) => document.querySelector(selector);

export const roots = () => query({ type: "GetThings", parent_id: "" });
export const children = async (id) => (await query({ type: "GetThings", parent_id: id })).map((t) => t.label);
export const title = () => $("#thing-level-title")?.textContent ?? "";
const listed = (label) => [...document.querySelectorAll("#things-list .entity-item .entity-label")].some((e) => e.textContent === label);

/**
 * From the Things tab's Get started: the first collection made, named `name` and entered. `atGetStarted` runs
 * while Get started shows (a screenshot). Answers the collection's id.
 */
export async function firstCollection(name, atGetStarted = async () => undefined) {
  await click("#tab-things");
  await until("Get started", () => shown($("#activity-join-overlay .pair-sheet")));
  await atGetStarted();
  await click("#activity-overlay-create-things-collection-btn");
  const created = await until("the new collection", async () => {
    const list = await roots();
    return list.length === 1 ? list[0] : null;
  });
  await until("the name field focused", () => document.activeElement === $("#things-collection-menu-rename-input"));
  await type(name);
  await key("Return");
  await until("the name stored", async () => (await roots())[0]?.label === name);
  await click("#things-collection-menu-done");
  await click(`#things-list [data-things-collection-id="${created.id}"] .entity-item-zone--main`);
  await until("the collection's level", () => title() === name);
  return created.id;
}

/**
 * A text thing typed into the "+"'s form and added under `parentId`, where it is the `count`-th; `inForm` runs
 * in the form once the title is typed. Waits until it is stored and listed.
 */
export async function addText(parentId, label, count, inForm = async () => undefined) {
  if (!shown($('.fab-type-chooser--visible [data-type="text"]'))) await click("#things-fab");
  await click('.fab-type-chooser--visible [data-type="text"]');
  await until("the title field focused", () => document.activeElement === $(".text-thing-modal-panel .text-thing-entry__title"));
  await type(label);
  await inForm();
  await click(".text-thing-modal-panel [data-primary-action]");
  await until(`"${label}" stored`, async () => (await children(parentId)).length === count);
  await until(`"${label}" listed`, () => listed(label));
}

/** Runs `first()` on an empty data directory, else `again(collection)` with the first collection kept; reports a failure. */
export function byLaunch(first, again) {
  (async () => {
    try {
      await until("the first list", () => $('#plan-list[data-state="ready"]'));
      const existing = await roots();
      if (existing.length === 0) await first();
      else await again(existing[0]);
    } catch (err) {
      console.log(`RESULT ${JSON.stringify({ error: `${err?.message ?? err} (${err?.stack ?? ""})` })}`);
    }
  })();
}
