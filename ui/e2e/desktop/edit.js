// Runs inside the real desktop window, added to a copy of the UI's page by
// the window test: seeds a collection through the bridge, reloads, then adds
// a thing from the floating "+", renames one from its actions and drags the
// last row to the top, as a person would. Reports one "RESULT {json}"
// console line with what the page showed and what the back end holds.
import { clickOnceFound } from "./pointing.js";
import { until } from "./real-input.js";

const ipc = window.__ORVANE_IPC__;
const SEEDED = "orvane:test-edit-seeded";

const query = (record) => ipc.invoke("handle_query", { query: record });
const command = (record) => ipc.invoke("handle_command", { command: record });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const $ = (selector) => document.querySelector(selector);
const title = () => $("#thing-level-title")?.textContent ?? "";
const rows = () =>
  [...document.querySelectorAll("#things-list .entity-item[data-thing-id]:not([data-things-section-member])")].map((r) => r.dataset.thingId);
const stored = async (parent) => (await query({ type: "GetThings", parent_id: parent })).map((t) => ({ id: t.id, label: t.label }));
const row = (id) => $(`#things-list [data-thing-id="${id}"]`);

async function seed() {
  const collection = (await command({ type: "CreateThingsCollection", label: "Errands" })).thingId;
  const add = async (label) =>
    (await command({ type: "AddThing", parent_id: collection, label, thing_type: "note", place_at_bottom: true })).thingId;
  const letter = await add("Post letter");
  const stamps = await add("Buy stamps");
  await query({ type: "WaitForThingIndexReady", timeout_ms: 10000 });
  sessionStorage.setItem(SEEDED, JSON.stringify({ collection, letter, stamps }));
  location.reload();
}

function pointer(type, target, x, y) {
  target.dispatchEvent(
    new PointerEvent(type, { bubbles: true, cancelable: true, composed: true, pointerId: 1, pointerType: "mouse", button: 0, buttons: 1, clientX: x, clientY: y }),
  );
}

async function edit({ collection, letter, stamps }) {
  const result = {};
  await until("the first list", () => $('#plan-list[data-state="ready"]'));
  const welcome = $(".welcome-first-run-got-it");
  if (welcome) welcome.click();
  $("#tab-things").click();
  await clickOnceFound("the collection row", () => $(`#things-list [data-things-collection-id="${collection}"] .entity-item-zone--main`));
  await until("the collection's level", () => title() === "Errands" && rows().length === 2 && $("#things-level-peek-list")?.childElementCount === 0);

  // Add at the top from the floating "+" and the type chooser.
  $("#things-fab").click();
  await clickOnceFound("the type chooser", () => $('.fab-type-chooser--visible [data-type="text"]'));
  const input = await until("the title field", () => $(".text-thing-modal-panel .text-thing-entry__title"));
  input.value = "Call plumber";
  input.dispatchEvent(new Event("input", { bubbles: true }));
  await clickOnceFound("the Add button", () => $(".text-thing-modal-panel [data-primary-action]"));
  const added = await until("the new thing stored", async () => {
    const list = await stored(collection);
    return list.length === 3 && list[0].label === "Call plumber" ? list[0].id : null;
  });
  await until("the new row", () => rows()[0] === added);

  // Rename from the row's actions.
  row(stamps).querySelector(".entity-item-zone--actions").click();
  await clickOnceFound("the item actions", () => $("#item-actions-overlay:not([hidden]) #item-action-edit"));
  const field = await until("the command sheet", () => $("#command-overlay:not([hidden]) #command-input"));
  field.value = "Buy ten stamps";
  field.dispatchEvent(new Event("input", { bubbles: true }));
  $("#command-confirm").click();
  await until("the stored label", async () => (await stored(collection)).some((t) => t.id === stamps && t.label === "Buy ten stamps"));
  await until("the repainted row", () => row(stamps)?.querySelector(".entity-label")?.textContent === "Buy ten stamps");

  // Drag the last row to the top by its actions zone.
  const handle = row(stamps).querySelector(".entity-item-zone--actions");
  const from = handle.getBoundingClientRect();
  const top = row(added).getBoundingClientRect();
  const x = from.left + 5;
  pointer("pointerdown", handle, x, from.top + 5);
  // Past the drag's start distance and the middle of the row above in the same task as the press:
  // a loaded machine can delay the steps below past the long press, which opens the row's actions
  // instead, or until a repaint has replaced the pressed row.
  const above = row(letter).getBoundingClientRect();
  const over = Math.min(above.top + above.height / 2 - 2, from.top + 5 - 30);
  pointer("pointermove", document, x, over);
  for (let y = over; y > top.top; y -= 10) {
    pointer("pointermove", document, x, y);
    await sleep(16);
  }
  pointer("pointermove", document, x, top.top + 2);
  pointer("pointerup", document, x, top.top + 2);
  await until("the stored order", async () => (await stored(collection))[0]?.id === stamps);
  // The rows follow the index's notice of the new order, which a loaded machine can hold back.
  await until("the rows in the stored order", async () => {
    const ids = (await stored(collection)).map((t) => t.id);
    return rows().length === ids.length && rows().every((id, i) => id === ids[i]);
  });

  result.rows = rows();
  result.stored = (await stored(collection)).map((t) => t.id);
  result.labels = (await stored(collection)).map((t) => t.label);
  result.expected = [stamps, added, letter];
  console.log(`RESULT ${JSON.stringify(result)}`);
}

const seeded = sessionStorage.getItem(SEEDED);
(seeded ? edit(JSON.parse(seeded)) : seed()).catch((err) => console.log(`RESULT ${JSON.stringify({ error: String(err) })}`));
