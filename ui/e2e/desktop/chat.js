// Runs inside the real desktop window, added to a copy of the UI's page by
// the chat window test (desktop/tests/xvfb_sync): joins the collection the
// other device shares from Settings (its id typed, then Enter), opens its
// chat, sends a message from the composer, and waits until the other device
// has it delivered and read and its answer shows. Reports one
// "RESULT {json}" console line with what the page showed.
import { clickOnceFound } from "./pointing.js";
import { until } from "./real-input.js";

const ipc = window.__ORVANE_IPC__;
const { collection, text, answer } = window.__ORVANE_CHAT_DRIVER__;
const query = (record) => ipc.invoke("handle_query", { query: record });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const $ = (selector) => document.querySelector(selector);

function messageRow(body) {
  return [...document.querySelectorAll("#message-list .message")].find((row) => row.querySelector(".message-bubble")?.textContent === body) ?? null;
}

function tickOn(body, kind) {
  return messageRow(body)?.querySelector(`.receipt--${kind}.receipt-tick--on`) != null;
}

async function run() {
  const result = {};
  await until("the first list", () => $('#plan-list[data-state="ready"]'));
  $(".welcome-first-run-got-it")?.click();
  await until("the presence session", () => $("#header-conn-indicator")?.classList.contains("connected"));

  // The relay card in Settings: the shared collection's id, then Enter.
  $("#settings-btn").click();
  await until("Settings", () => !$("#settings-overlay").hidden);
  const field = $("#things-collection-id");
  field.focus();
  field.value = collection;
  field.dispatchEvent(new Event("input", { bubbles: true }));
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  await until("Settings closed once connected", () => $("#settings-overlay").hidden);
  result.connected = $("#settings-conn-title")?.textContent ?? "";

  // The collection's conversation.
  $("#tab-chat").click();
  await clickOnceFound("the conversation in the inbox", () => $(`#chat-inbox-list [data-entity-id="${collection}"]`));
  await until("the thread", () => !$("#chat-root-view").hidden);

  // A message is written on the collection's root, which the catch-up of the
  // join brings; until then the core refuses it, as it would a person's.
  await until("the collection caught up", () =>
    query({ type: "GetThings", parent_id: "" }).then((roots) => roots.some((r) => r.id === collection), () => false),
  );

  const composer = $("#chat-input");
  composer.focus();
  composer.textContent = text;
  composer.dispatchEvent(new Event("input", { bubbles: true }));
  $("#send-btn").click();
  await until("the sent message", () => messageRow(text));
  console.log("SENT");
  await until("relay acknowledgement", () => tickOn(text, "relay"));
  await until("delivery", () => tickOn(text, "delivered"));
  await until("read", () => tickOn(text, "read"));
  await until("the answer", () => messageRow(answer));
  result.receipts = messageRow(text).querySelector(".message-receipts")?.getAttribute("aria-label");
  result.answerSender = messageRow(answer).querySelector(".message-sender")?.textContent ?? "";
  result.composerEmpty = composer.dataset.empty === "true";
  const stored = await query({ type: "GetMessages", thing_id: collection });
  result.stored = stored.map((m) => m.text);
  await sleep(300);
  console.log(`RESULT ${JSON.stringify(result)}`);
}

run().catch((err) => console.log(`RESULT ${JSON.stringify({ error: String(err) })}`));
