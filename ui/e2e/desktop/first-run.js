// Runs inside the real desktop window for the first-run window test. The
// page never clicks or types itself: it asks the test for each click and
// key with a console line "REQ {n} {what} ...", and the test answers with
// real pointer and key events of the X server. The page only watches what
// happens and checks it against the back end.
//
// First launch (an empty data directory): the welcome, Get started, the first
// collection made and named, three things added, one found with the header
// search, and the theme switched in Settings. Second launch (the same data
// directory): everything is still there. Each launch ends with one line
// "RESULT {json}".
import { clickablePoint, describe, stillAt } from "./pointing.js";

const ipc = window.__ORVANE_IPC__;
const query = (record) => ipc.invoke("handle_query", { query: record });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const $ = (selector) => document.querySelector(selector);

async function until(what, test, limitMs = 30000) {
  const start = Date.now();
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() - start > limitMs) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

let n = 0;
function request(...words) {
  n += 1;
  console.log(`REQ ${n} ${words.join(" ")}`);
}

function shown(el) {
  if (!el || el.closest("[hidden]")) return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}

// Screen position of the page's top-left corner, learnt from the first real press.
let offset = null;

async function learnOffset() {
  const cover = document.createElement("div");
  cover.style.cssText = "position:fixed;inset:0;z-index:2147483647;background:transparent";
  document.body.append(cover);
  const pressed = new Promise((resolve) => cover.addEventListener("pointerdown", resolve, { once: true }));
  request("probe");
  const event = await pressed;
  offset = { x: event.screenX - event.clientX, y: event.screenY - event.clientY };
  cover.remove();
}

/**
 * Asks for a real click in the middle of the element, once nothing covers that point (a sheet still closing),
 * and waits until it has landed on it. A click that reached something else because the element moved after it
 * was measured (a sheet growing as its content loads) is asked for again at the new point, at most twice.
 */
async function click(selector) {
  const found = await until(`${selector} on screen`, () => {
    const el = $(selector);
    return shown(el) ? el : null;
  });
  found.scrollIntoView({ block: "nearest" });
  for (let measured = 1; ; measured += 1) {
    const { x, y, rect } = await clickablePoint(selector, () => $(selector));
    let landed = false;
    let elsewhere = null;
    let moved = false;
    const on = (event) => {
      const target = event.target instanceof Element ? event.target : null;
      // Matched when the click comes: a repaint may have replaced the element measured with a new one.
      if (target?.closest(selector)) {
        landed = true;
      } else {
        elsewhere = target;
        moved = !stillAt($(selector), rect);
      }
    };
    // What did arrive, for a failure to name: a press and a release with no click tells a page that
    // replaced the pressed node meanwhile from input that never reached the window.
    const arrived = [];
    const note = (event) => arrived.push(`${event.type} on ${describe(event.target)}`);
    document.addEventListener("click", on, true);
    for (const type of ["pointerdown", "pointerup"]) window.addEventListener(type, note, true);
    request("click", offset.x + x, offset.y + y);
    try {
      await until(`the click on ${selector}`, () => landed || elsewhere !== null, 20000);
    } catch (err) {
      throw new Error(`${err.message} (no click reached the page; ${arrived.length > 0 ? arrived.join(", ") : "no pointer event either"})`);
    } finally {
      document.removeEventListener("click", on, true);
      for (const type of ["pointerdown", "pointerup"]) window.removeEventListener(type, note, true);
    }
    if (landed) return;
    if (!moved || measured >= 3) {
      throw new Error(`the click on ${selector} reached ${describe(elsewhere)}${moved ? ", the element moving each time" : ""}`);
    }
  }
}

async function type(text) {
  const target = document.activeElement;
  const value = target && "value" in target ? target.value : "";
  // Typing replaces a selected text, as it does for a person.
  const from = target?.selectionStart ?? value.length;
  const to = target?.selectionEnd ?? value.length;
  const expected = value.slice(0, from) + text + value.slice(to);
  // What did arrive, for a failure to name: keys that reached another element, or none at all.
  const arrived = [];
  const note = (event) => arrived.push(`${event.key} on ${describe(event.target)}`);
  window.addEventListener("keydown", note, true);
  request("type", text);
  try {
    await until(`"${text}" typed`, () => target && "value" in target && target.value === expected);
  } catch (err) {
    const held = target && "value" in target ? JSON.stringify(target.value) : "no value";
    const gone = target?.isConnected ? "" : ", no longer in the page";
    const focus = `${describe(document.activeElement)}, the window ${document.hasFocus() ? "focused" : "not focused"}`;
    const keys = arrived.length > 0 ? arrived.join(", ") : "none";
    throw new Error(`${err.message} (${describe(target)} holds ${held}${gone}; focus on ${focus}; keys: ${keys})`);
  } finally {
    window.removeEventListener("keydown", note, true);
  }
}

async function key(name) {
  request("key", name);
  await sleep(300);
}

async function shot(name) {
  request("shot", name);
  await sleep(1500);
}

const roots = () => query({ type: "GetThings", parent_id: "" });
const children = async (id) => (await query({ type: "GetThings", parent_id: id })).map((t) => t.label);
const title = () => $("#thing-level-title")?.textContent ?? "";

async function addText(label, count) {
  if (!shown($('.fab-type-chooser--visible [data-type="text"]'))) await click("#things-fab");
  await click('.fab-type-chooser--visible [data-type="text"]');
  await until("the title field focused", () => document.activeElement === $(".text-thing-modal-panel .text-thing-entry__title"));
  await type(label);
  await click(".text-thing-modal-panel [data-primary-action]");
  await until(`"${label}" stored`, async () => (await children(collectionId)).length === count);
  await until(`"${label}" listed`, () =>
    [...document.querySelectorAll("#things-list .entity-item .entity-label")].some((e) => e.textContent === label),
  );
}

let collectionId = "";

async function firstLaunch() {
  const result = { phase: "first" };
  await until("the welcome", () => shown($(".welcome-first-run-sheet")));
  await learnOffset();
  await shot("ui_first_run_1_welcome");
  await click(".welcome-first-run-got-it");
  await click("#tab-things");
  await until("Get started", () => shown($("#activity-join-overlay .pair-sheet")));
  await shot("ui_first_run_2_get_started");
  await click("#activity-overlay-create-things-collection-btn");
  const created = await until("the new collection", async () => {
    const list = await roots();
    return list.length === 1 ? list[0] : null;
  });
  collectionId = created.id;
  await until("the name field focused", () => document.activeElement === $("#things-collection-menu-rename-input"));
  await type("Groceries");
  await key("Return");
  await until("the name stored", async () => (await roots())[0]?.label === "Groceries");
  await click("#things-collection-menu-done");
  await click(`#things-list [data-things-collection-id="${collectionId}"] .entity-item-zone--main`);
  await until("the collection's level", () => title() === "Groceries");
  await addText("Milk", 1);
  await addText("Bread", 2);
  await addText("Cheese", 3);
  await shot("ui_first_run_3_things");

  await click("#header-search-toggle");
  await until("the search field focused", () => document.activeElement === $("#header-search-input"));
  await type("bre");
  const hit = await until("the search hit", () =>
    [...document.querySelectorAll("#header-search-results .header-search-hit")].find(
      (row) => row.querySelector(".header-search-hit-label")?.textContent === "Bread",
    ),
  );
  await shot("ui_first_run_4_search");
  await click(`#header-search-results [data-search-hit-index="${hit.dataset.searchHitIndex}"] button`);
  await until("the found thing's level", () => title() === "Bread");
  result.found = title();

  await click("#settings-btn");
  const before = document.documentElement.getAttribute("data-theme") ?? (matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light");
  await click("#settings-theme-toggle");
  await until("the theme switched", () => (document.documentElement.getAttribute("data-theme") ?? before) !== before);
  result.theme = document.documentElement.getAttribute("data-theme");
  await shot("ui_first_run_5_theme");
  result.labels = await children(collectionId);
  console.log(`RESULT ${JSON.stringify(result)}`);
}

async function secondLaunch(collection) {
  const result = { phase: "second" };
  collectionId = collection.id;
  await until("the first list", () => $('#plan-list[data-state="ready"]'));
  await sleep(1500);
  result.welcome = shown($(".welcome-first-run-sheet"));
  result.theme = document.documentElement.getAttribute("data-theme");
  await learnOffset();
  await click("#tab-things");
  await click(`#things-list [data-things-collection-id="${collectionId}"] .entity-item-zone--main`);
  await until("the collection's level", () => title() === "Groceries");
  await until("its things", () => document.querySelectorAll("#things-list .entity-item[data-thing-id]").length === 3);
  result.collection = title();
  result.rows = [...document.querySelectorAll("#things-list .entity-item[data-thing-id] .entity-label")].map((e) => e.textContent);
  result.labels = await children(collectionId);
  await shot("ui_first_run_6_restarted");
  console.log(`RESULT ${JSON.stringify(result)}`);
}

(async () => {
  try {
    await until("the first list", () => $('#plan-list[data-state="ready"]'));
    const existing = await roots();
    if (existing.length === 0) await firstLaunch();
    else await secondLaunch(existing[0]);
  } catch (err) {
    console.log(`RESULT ${JSON.stringify({ error: `${err?.message ?? err} (${err?.stack ?? ""})` })}`);
  }
})();
