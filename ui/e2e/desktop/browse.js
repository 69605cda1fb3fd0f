// Runs inside the real desktop window, added to a copy of the UI's page by
// the window test: seeds a collection through the bridge, reloads, then
// browses as a person would (Things tab, a collection, a level and back) and
// reports one "RESULT {json}" console line with what the page showed and
// what the back end holds.
const ipc = window.__ORVANE_IPC__;
const SEEDED = "orvane:test-browse-seeded";

const query = (record) => ipc.invoke("handle_query", { query: record });
const command = (record) => ipc.invoke("handle_command", { command: record });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, test, limitMs = 30000) {
  const start = Date.now();
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() - start > limitMs) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const $ = (selector) => document.querySelector(selector);
const title = () => $("#thing-level-title")?.textContent ?? "";
const rows = () => [...document.querySelectorAll("#things-list .entity-item[data-thing-id]")].map((r) => r.dataset.thingId);

async function seed() {
  const collection = (await command({ type: "CreateThingsCollection", label: "Groceries" })).thingId;
  const add = async (parent, label) =>
    (await command({ type: "AddThing", parent_id: parent, label, thing_type: "note", place_at_bottom: true })).thingId;
  const milk = await add(collection, "Milk");
  await add(collection, "Bread");
  await add(milk, "Oat milk");
  await query({ type: "WaitForThingIndexReady", timeout_ms: 10000 });
  sessionStorage.setItem(SEEDED, JSON.stringify({ collection, milk }));
  location.reload();
}

async function browse({ collection, milk }) {
  const result = {};
  await until("the first list", () => $('#plan-list[data-state="ready"]'));
  const welcome = $(".welcome-first-run-got-it");
  if (welcome) welcome.click();
  $("#tab-things").click();
  const row = await until("the collection row", () =>
    $(`#things-list [data-things-collection-id="${collection}"] .entity-item-zone--main`),
  );
  row.click();
  await until("the collection's level", () => title() === "Groceries" && rows().length === 2);
  result.collection_rows = rows();
  result.collection_children = (await query({ type: "GetThings", parent_id: collection })).map((t) => t.id);
  $(`#things-list [data-thing-id="${milk}"] .entity-item-zone--main`).click();
  await until("the level of Milk", () => title() === "Milk" && rows().length === 1);
  await until("the end of the transition", () => $("#things-level-peek-list")?.childElementCount === 0);
  result.milk_rows = rows();
  result.milk_children = (await query({ type: "GetThings", parent_id: milk })).map((t) => t.id);
  result.level_title = title();
  // Kept on screen for the screenshot; "back" is checked after it.
  console.log(`RESULT ${JSON.stringify(result)}`);
  await sleep(3000);
  $("#things-level-back-btn").click();
  await until("the collection's level again", () => title() === "Groceries");
  console.log(`BACK ${JSON.stringify({ title: title(), rows: rows() })}`);
}

const seeded = sessionStorage.getItem(SEEDED);
(seeded ? browse(JSON.parse(seeded)) : seed()).catch((err) => console.log(`RESULT ${JSON.stringify({ error: String(err) })}`));
