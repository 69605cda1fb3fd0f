// Runs inside the real desktop window for the first-run window test. The
// page never clicks or types itself: it asks the test for each click and
// key (ui/e2e/desktop/real-input.js), and the test answers with real
// pointer and key events of the X server. The page only watches what
// happens and checks it against the back end.
//
// First launch (an empty data directory): the welcome, Get started, the first
// collection made and named, three things added, one found with the header
// search, and the theme switched in Settings. Second launch (the same data
// directory): everything is still there. Each launch ends with one line
// "RESULT {json}".
import { addText, byLaunch, children, firstCollection, title } from "./first-steps.js";
import { click, learnOffset, shot, shown, type, until } from "./real-input.js";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const $ = (selector) => document.querySelector(selector);

let collectionId = "";

async function firstLaunch() {
  const result = { phase: "first" };
  await until("the welcome", () => shown($(".welcome-first-run-sheet")));
  await learnOffset();
  await shot("ui_first_run_1_welcome");
  await click(".welcome-first-run-got-it");
  collectionId = await firstCollection("Groceries", () => shot("ui_first_run_2_get_started"));
  await addText(collectionId, "Milk", 1);
  await addText(collectionId, "Bread", 2);
  await addText(collectionId, "Cheese", 3);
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

byLaunch(firstLaunch, secondLaunch);
