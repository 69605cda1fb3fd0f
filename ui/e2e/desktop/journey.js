// Everyday use in the real desktop window under Xvfb, as a new person meets
// it, with the X server's own pointer and keyboard (ui/e2e/desktop/real-input.js):
//
// First launch (an empty data directory): the first collection made with the
// mouse and named; five things added, each taken on ("I'll do this"); a
// thing's actions opened from the Plan's ring, closed with Escape, and the
// Things tab listing all five rows; a schedule saved as a snapshot through
// the page's own dialog, and Back listing every row; the relay set in
// Settings. Second launch (the same data directory): the session reconnects
// to that relay by itself; the relay goes away and comes back, and the
// session is back within 30 s with no click; a message the other device
// writes in a thing's thread is found from the Chat tab through the
// collection's badge; a photo another X client holds on the clipboard is
// pasted through the page's own dialog, the desktop offering no file chooser
// portal; after the Plan's actions once
// more, the collection header's Delete deletes the collection.
//
// The test (desktop/tests/xvfb_sync/ui_journey_window_test.cpp) hands the
// relay address in window.__ORVANE_JOURNEY__, answers
// the requests of real-input.js and these of the journey's own:
// "collection ID" (the other device joins it), "outage" and "relay-back"
// (the relay goes away, and comes back), "message THING" (the other device
// writes in the thing's thread), "copy-photo" (an image goes on the
// clipboard). Each launch ends with "RESULT {json}".
import { addText, byLaunch, children, firstCollection, roots, title } from "./first-steps.js";
import { click, key, learnOffset, request, shot, shown, type, until } from "./real-input.js";

const ipc = window.__ORVANE_IPC__;
const { relay } = window.__ORVANE_JOURNEY__;
const query = (record) => ipc.invoke("handle_query", { query: record });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];

const CHORES = ["Dishes", "Bins", "Floor", "Oven", "Fridge"];
const rowLabels = () => $$("#things-list .entity-item[data-thing-id]:not([data-things-section-member]) .entity-label").map((e) => e.textContent);
// The ring of a chore's row in the Plan, which opens its actions.
const PLAN_RING = `#plan-list .entity-item .entity-item-zone--actions[data-entity-label="Floor"]`;
const connected = () => $("#header-conn-indicator")?.classList.contains("connected") === true;

async function everyRowListed(what, want) {
  await until(`${what}: every row listed`, () => want.every((label) => rowLabels().includes(label)), 20000).catch(() => undefined);
  const missing = want.filter((label) => !rowLabels().includes(label));
  if (missing.length > 0) throw new Error(`${what}: ${missing.join(", ")} not listed (shown: ${rowLabels().join(", ")})`);
}

/** A chore, taken on ("I'll do this") in its form: it shows in the Plan. */
async function addChore(collectionId, label, count) {
  await addText(collectionId, label, count, async () => {
    const takeOn = () => $$(".text-thing-modal-panel .definition-form-chip").find((c) => c.textContent?.includes("I'll do this")) ?? null;
    if (count === 1) await shot("ui_journey_02_add_form");
    await click(".text-thing-modal-panel .definition-form-chip", takeOn);
    await until("taken on", () => takeOn()?.getAttribute("aria-pressed") === "true");
    // Taking it on adds its duration and budget to the form, which grows: the Add button moves once.
    await until("its duration offered", () => shown($(".text-thing-modal-panel .definition-form-duration")));
    await sleep(400);
  });
}

// The chores without a date are the Plan's Flexible section, which is shown folded until opened.
async function openPlanRing() {
  const toggle = '#plan-list [data-plan-section-kind="flexible"] .things-section-toggle';
  // The move from Things to the Plan has ended (the Plan folds its sections as it arrives).
  await until("the Plan shown", () => $("#things-tab")?.hidden === true && document.getAnimations().length === 0 && $(toggle));
  await sleep(300);
  if ($(toggle).getAttribute("aria-expanded") !== "true") await click(toggle);
  await until("the Plan lists the chores", () => shown($(PLAN_RING)));
  await click(PLAN_RING);
}

async function firstLaunch() {
  const result = { phase: "first" };
  await until("the welcome", () => shown($(".welcome-first-run-sheet")));
  await learnOffset();
  await click(".welcome-first-run-got-it");

  // 1. A first collection, by mouse.
  const collectionId = await firstCollection("Home");
  await shot("ui_journey_01_first_collection");

  // 2. Five things.
  for (const [i, label] of CHORES.entries()) await addChore(collectionId, label, i + 1);
  await shot("ui_journey_03_five_things");

  // 3. A thing's actions from the Plan's ring; Escape; the Things tab lists all five.
  await click("#activity-logo-btn");
  await openPlanRing();
  await until("the thing's actions", () => shown($("#item-actions-overlay .item-actions-sheet")));
  await shot("ui_journey_04_plan_actions");
  await key("Escape");
  await until("the actions closed", () => $("#item-actions-overlay")?.hidden === true);
  await click("#tab-things");
  await until("the collection's level", () => title() === "Home");
  await everyRowListed("the Things tab after the Plan's actions", CHORES);
  result.afterPlan = rowLabels();
  await shot("ui_journey_05_back_to_things");

  // 4. A schedule saved as a snapshot through the page's own dialog, and Back.
  if (!shown($('.fab-type-chooser--visible [data-type="schedule"]'))) await click("#things-fab");
  await click('.fab-type-chooser--visible [data-type="schedule"]');
  await click(".new-document-modal-panel .new-document-create");
  await click("#things-document-view [data-document-save-snapshot]");
  await until("the page's own dialog", () => shown($(".app-dialog .app-dialog__field")));
  await shot("ui_journey_06_snapshot_dialog");
  await click(".app-dialog .app-dialog__confirm");
  await until("the snapshot", () => $("#things-document-view .document-view__mode")?.textContent === "Snapshot", 30000);
  await click("#things-level-back-btn");
  await until("the collection's level", () => title() === "Home");
  await everyRowListed("the collection after Save snapshot and Back", CHORES);
  result.afterSnapshot = rowLabels();
  await shot("ui_journey_07_after_snapshot");

  // The relay, set in Settings.
  await click("#settings-btn");
  await until("Settings", () => $("#settings-overlay")?.hidden === false);
  await click("#relay-url");
  request("select-all");
  await sleep(300);
  await type(relay);
  await click("#connect-btn");
  await until("connected", connected, 60000);
  await shot("ui_journey_08_relay_set");
  result.collection = collectionId;
  result.stored = await children(collectionId);
  console.log(`RESULT ${JSON.stringify(result)}`);
}

async function secondLaunch(collectionId) {
  const result = { phase: "second" };
  await until("the first list", () => $('#plan-list[data-state="ready"]'));
  await learnOffset();

  // 5. Back on the last relay by itself.
  result.relayField = $("#relay-url")?.value ?? "";
  await until("reconnected to the last relay", connected, 60000);
  await shot("ui_journey_09_relaunched_connected");

  // 6. The relay goes away and comes back: connected again within 30 s, with no click.
  await sleep(2000);
  request("outage");
  await until("offline", () => !connected(), 60000);
  // Long enough for the back end's own waits to have grown to minutes.
  await sleep(15000);
  await shot("ui_journey_10_offline");
  request("relay-back");
  const back = Date.now();
  await until("connected again", connected, 90000);
  result.reconnectMs = Date.now() - back;
  console.log(`RECONNECTED ${result.reconnectMs}`);
  await shot("ui_journey_11_reconnected");

  // 7. The other device joins the collection, as a paired device would, and writes in a thing's thread; the
  // message is found from the Chat tab's badge.
  request("collection", collectionId);
  const things = await query({ type: "GetThings", parent_id: collectionId });
  const oven = things.find((t) => t.label === "Oven");
  request("message", oven.id);
  await until("the Chat tab's mark", () => shown($("#tab-chat .tab-unread-mark")), 60000);
  await shot("ui_journey_12_chat_mark");
  await click("#tab-chat");
  const badge = `#chat-inbox-list .chat-inbox-btn[data-entity-id="${collectionId}"] .chat-inbox-unread`;
  await until("the collection's badge", () => shown($(badge)));
  await shot("ui_journey_13_chat_badge");
  await click(badge);
  const message = await until("the message shown and selected", () => {
    const bubble = $("#message-list .message-btn--selected .message-bubble");
    return shown(bubble) ? bubble.textContent : null;
  });
  result.message = message;
  result.topic = $("#chat-input")?.getAttribute("data-placeholder") ?? "";
  await shot("ui_journey_14_message_found");

  // 8. A photo, the desktop offering no file chooser portal: the page's own dialog says why, and
  // takes the image another X client holds on the clipboard.
  request("copy-photo");
  await click("#tab-things");
  await click(`#things-list [data-things-collection-id="${collectionId}"] .entity-item-zone--main`).catch(() => undefined);
  await until("the collection's level", () => title() === "Home");
  if (!shown($('.fab-type-chooser--visible [data-type="photo"]'))) await click("#things-fab");
  await click('.fab-type-chooser--visible [data-type="photo"]');
  await until("the page's own photo dialog", () => shown($("#photo-pick-sheet")), 30000);
  result.photoReason = $("#photo-pick-sheet .photo-pick-reason")?.textContent ?? "";
  await shot("ui_journey_15_photo_dialog");
  await click("#photo-pick-paste");
  const photo = await until("the photo stored", async () => {
    const list = await query({ type: "GetThings", parent_id: collectionId });
    return list.find((t) => t.thing_type === "photo") ?? null;
  }, 60000);
  await until("the photo's row", () => $(`#things-list [data-thing-id="${photo.id}"]`));
  result.photoLabel = photo.label;
  await shot("ui_journey_16_photo_added");

  // 9. Once more a thing's actions from the Plan and back to Things; then the collection header's Delete.
  const toasts = [];
  const toast = $("#command-toast");
  new MutationObserver(() => toasts.push(toast.textContent ?? "")).observe(toast, { childList: true, characterData: true, subtree: true });
  await click("#activity-logo-btn");
  await openPlanRing();
  await until("the thing's actions", () => shown($("#item-actions-overlay .item-actions-sheet")));
  await key("Escape");
  await until("the actions closed", () => $("#item-actions-overlay")?.hidden === true);
  await click("#tab-things");
  await until("the collection's level", () => title() === "Home");
  await click("#thing-level-header");
  await click("#item-action-delete");
  await until("the confirmation", () => shown($("#item-actions-confirm-delete")));
  await shot("ui_journey_17_delete_collection");
  await click("#item-actions-confirm-delete");
  await until("the collection deleted", async () => (await roots()).length === 0, 30000).catch(() => undefined);
  result.rootsAfterDelete = (await roots()).length;
  result.toasts = toasts;
  await shot("ui_journey_18_collection_deleted");
  console.log(`RESULT ${JSON.stringify(result)}`);
}

byLaunch(firstLaunch, (collection) => secondLaunch(collection.id));
