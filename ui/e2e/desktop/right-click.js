// Runs inside the real desktop window, added to a copy of the UI's page by
// the window test: seeds a collection through the bridge, reloads, opens the
// collection and says where its first row is ("READY {json}", in the page's
// coordinates). The test then right-clicks the row and left-clicks the row's
// actions zone through the X server; this page reports ("RESULT {json}")
// whether the right-click reached it, what opened after the left click, and
// where the item actions' emoji icons are drawn, for the screenshot check.
import { clickablePoint, clickOnceFound } from "./pointing.js";

const ipc = window.__ORVANE_IPC__;
const SEEDED = "orvane:test-right-click-seeded";

const query = (record) => ipc.invoke("handle_query", { query: record });
const command = (record) => ipc.invoke("handle_command", { command: record });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const $ = (selector) => document.querySelector(selector);

/** What the Things tab shows, for a failure to say. */
function thingsState() {
  return JSON.stringify({
    title: $("#thing-level-title")?.textContent ?? null,
    collectionRows: document.querySelectorAll("#things-list .entity-item[data-things-collection-id]").length,
    thingRows: document.querySelectorAll("#things-list .entity-item[data-thing-id]").length,
    peekRows: $("#things-level-peek-list")?.childElementCount ?? null,
  });
}

async function until(what, test, limitMs = 60000) {
  const start = Date.now();
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() - start > limitMs) throw new Error(`timed out waiting for ${what} (the Things tab shows ${thingsState()})`);
    await sleep(50);
  }
}

async function seed() {
  const collection = (await command({ type: "CreateThingsCollection", label: "Errands" })).thingId;
  for (const label of ["Post letter", "Buy stamps", "Call plumber"]) {
    await command({ type: "AddThing", parent_id: collection, label, thing_type: "note", place_at_bottom: true });
  }
  await query({ type: "WaitForThingIndexReady", timeout_ms: 10000 });
  // A fresh data directory shows the first-run welcome. Seen here, it stays
  // away after the reload, where it could come up over the row the X
  // server's clicks are meant for.
  await clickOnceFound("the first-run welcome", () => $(".welcome-first-run-got-it"));
  sessionStorage.setItem(SEEDED, JSON.stringify({ collection }));
  location.reload();
}

/** Where the test's X click reaches the zone of the row, once nothing covers it (the row found anew at each look: a repaint replaces it). */
async function centre(id, zone) {
  const { x, y } = await clickablePoint(`the row's ${zone}`, () => $(`#things-list [data-thing-id="${id}"] ${zone}`));
  return { x, y };
}

/** Where the emoji at the start of a button's text is drawn. */
function emojiBox(button) {
  const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
  const text = walker.nextNode();
  if (!text || text.textContent.length < 1) return null;
  const range = document.createRange();
  const first = [...text.textContent][0];
  range.setStart(text, 0);
  range.setEnd(text, first.length);
  const r = range.getBoundingClientRect();
  return { text: first, x: Math.floor(r.left), y: Math.floor(r.top), w: Math.ceil(r.width), h: Math.ceil(r.height) };
}

function visible(selector) {
  return [...document.querySelectorAll(selector)].some((el) => !el.closest("[hidden]") && el.getClientRects().length > 0);
}

async function run({ collection }) {
  await until("the first list", () => $('#plan-list[data-state="ready"]'));
  $("#tab-things").click();
  await clickOnceFound("the collection row", () => $(`#things-list [data-things-collection-id="${collection}"] .entity-item-zone--main`));
  const id = await until("the rows", () => {
    const rows = document.querySelectorAll("#things-list .entity-item[data-thing-id]");
    return rows.length === 3 && $("#things-level-peek-list")?.childElementCount === 0 ? rows[1].dataset.thingId : null;
  });
  // The level may still settle (its loads, the drill hints); the points are taken once it has.
  await sleep(500);
  const seen = [];
  document.addEventListener("contextmenu", (event) => {
    const hit = event.target instanceof Element ? event.target.closest("[data-thing-id]") : null;
    seen.push(hit ? hit.dataset.thingId : "");
  });
  const main = await centre(id, ".entity-item-zone--main");
  const actions = await centre(id, ".entity-item-zone--actions");
  console.log(`READY ${JSON.stringify({ row: id, main, actions })}`);

  await until("the item actions after the left click", () => $("#item-actions-overlay:not([hidden]) #item-action-edit"));
  // Anything the click opened besides the actions opens within this time.
  await sleep(800);
  const result = {
    contextMenuOnRow: seen.includes(id),
    itemActionsOpen: !$("#item-actions-overlay").hidden,
    addFormOpen: visible(".definition-form-modal-backdrop") || visible(".fab-type-chooser--visible") || !$("#command-overlay").hidden,
    emoji: ["#item-action-edit", "#item-action-color", "#item-action-special", "#item-action-location"]
      .map((id) => $(id))
      .filter((b) => b && !b.hidden)
      .map(emojiBox)
      .filter(Boolean),
  };
  console.log(`RESULT ${JSON.stringify(result)}`);
}

const seeded = sessionStorage.getItem(SEEDED);
(seeded ? run(JSON.parse(seeded)) : seed()).catch((err) => console.log(`RESULT ${JSON.stringify({ error: String(err) })}`));
