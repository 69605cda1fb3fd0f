import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock, type FakeClock } from "./support/fake-clock";
import { useFakeHost, type FakeHost } from "./support/fake-host";

installDom(readIndexHtml());
const view = await import("../src/chat/chat-view");
const composer = await import("../src/chat/composer");
const { isEmojiOnly } = await import("../src/chat/emoji");
const connection = await import("../src/relay/connection");
const state = await import("../src/state/ui-state");
const seamsModule = await import("../src/things/screen-seams");
const people = await import("../src/forms/people");
const el = await import("../src/elements");

const ROOM = "c0000000-0000-4000-8000-000000000001";
const GARDEN = "c0000000-0000-4000-8000-000000000002";
const ME = "11111111-1111-4111-8111-111111111111";
const ANN = "22222222-2222-4222-8222-222222222222";
const BOB = "33333333-3333-4333-8333-333333333333";

let host: FakeHost;
let clock: FakeClock;
let restoreClock: () => void;
let stored: Record<string, unknown>[];

function message(id: string, from: string, text: string, createdTs: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return { id, thingsCollectionId: ROOM, thingId: ROOM, from, text, createdTs, relayTs: null, isMine: from === ME, ...extra };
}

beforeEach(async () => {
  localStorage.clear();
  state.resetUiStateForTests();
  seamsModule.resetScreenSeamsForTests();
  connection.resetConnectionForTests();
  view.resetChatViewForTests();
  composer.resetComposerForTests();
  host = useFakeHost();
  ({ clock, restore: restoreClock } = useFakeClock(Date.UTC(2025, 0, 15, 12, 0, 0)));
  stored = [];
  host.on("GetInstallId", () => ME);
  host.on("GetMessages", () => stored);
  host.on("GetChatDeliveryState", (r) =>
    (r["message_ids"] as string[]).map((id) => ({ messageId: id, relayAcked: true, allPersonsDelivered: id === "m1", allPersonsRead: false })),
  );
  host.on("MarkChatReadUpTo", () => null);
  host.on("GetPeople", () => people.peopleTree());
  host.on("GetThingsCollectionActivity", () => []);
  host.on("GetThings", () => []);
  host.on("GetDeletedThings", () => []);
  host.on("GetThingColor", () => null);
  people.setPeopleTree({
    mePersonId: "me",
    localInstallId: ME,
    people: [
      { id: "me", name: "Me", isMe: true, personas: [], unassignedInstalls: [{ installId: ME }] },
      { id: "ann", name: "Ann", personas: [], unassignedInstalls: [{ installId: ANN }] },
      { id: "bob", name: "Bob", personas: [{ id: "w", name: "Work", installs: [{ installId: BOB }] }], unassignedInstalls: [] },
    ],
  });
  view.installChatView();
  await connection.initChatService();
  state.ensureThingsCollectionByThingId(ROOM, "Home");
  state.ensureThingsCollectionByThingId(GARDEN, "Garden");
});

afterEach(() => {
  connection.resetConnectionForTests();
  restoreClock();
});

async function openThread(collectionId = ROOM): Promise<void> {
  state.uiState.activeTab = "chat";
  state.uiState.chatView = "thread";
  state.uiState.chatConversationId = collectionId;
  state.uiState.chatTopicThingId = null;
  await view.refreshChatMessages();
}

function rows(): string[] {
  return [...el.messageListEl.querySelectorAll<HTMLElement>("li.message")].map((li) => li.id || li.textContent || "");
}

describe("emoji-only messages", () => {
  it("tells pictographs, flags and keycaps from text", () => {
    const cases: [string, boolean][] = [
      ["👍🏽", true],
      ["🇳🇱", true],
      ["1️⃣", true],
      [" 🎉 🎉 ", true],
      ["👩‍👩‍👧", true],
      ["👍 ok", false],
      ["1", false],
      ["#", false],
      ["", false],
    ];
    for (const [text, want] of cases) assert.equal(isEmojiOnly(text), want, JSON.stringify(text));
  });
});

describe("the thread", () => {
  it("paints own messages with their receipts and others' with their sender, in creation order", async () => {
    stored = [message("m2", ANN, "Second", "2025-01-15T11:00:02Z"), message("m1", ME, "First", "2025-01-15T11:00:01Z")];
    await openThread();
    assert.deepEqual(rows(), ["msg-m1", "msg-m2"]);
    const mine = document.getElementById("msg-m1");
    assert.equal(mine?.classList.contains("mine"), true);
    assert.equal(mine?.querySelector(".message-sender")?.textContent, "Me");
    const ticks = [...(mine?.querySelectorAll(".receipt-tick") ?? [])].map((t) => t.className.replace("receipt-tick ", ""));
    assert.deepEqual(ticks, ["receipt--relay receipt-tick--on", "receipt--delivered receipt-tick--on", "receipt--read receipt-tick--pending"]);
    assert.equal(mine?.querySelector(".message-receipts")?.getAttribute("aria-label"), "Delivered to all participants");
    assert.equal(document.getElementById("msg-m2")?.querySelector(".message-sender")?.textContent, "Ann");
  });

  it("cuts a long message's label, shows mentions as names and web addresses as links", async () => {
    const long = `Call @[${BOB}] about https://example.org/ferry and ${"x".repeat(60)}`;
    stored = [message("m1", ANN, long, "2025-01-15T11:00:01Z")];
    await openThread();
    const button = document.querySelector<HTMLElement>("#msg-m1 .message-btn");
    const label = button?.dataset["entityLabel"] ?? "";
    assert.equal([...label].length, 58, "57 characters and the ellipsis");
    assert.ok(label.startsWith("Call @Bob · Work about"));
    assert.ok(label.endsWith("…"));
    assert.equal(document.querySelector("#msg-m1 .chat-mention")?.textContent, "@Bob · Work");
    assert.equal(document.querySelector<HTMLElement>("#msg-m1 .entity-label-link")?.dataset["externalUrl"], "https://example.org/ferry");
  });

  it("marks the last message of each thing read once, and again after a failed mark", async () => {
    stored = [message("m1", ANN, "a", "2025-01-15T11:00:01Z"), message("m2", ANN, "b", "2025-01-15T11:00:02Z")];
    let fail = true;
    host.on("MarkChatReadUpTo", () => {
      if (fail) throw new Error("store busy");
      return null;
    });
    await openThread();
    await clock.advance(0);
    await view.refreshChatMessages();
    await clock.advance(0);
    fail = false;
    await view.refreshChatMessages();
    await view.refreshChatMessages();
    await clock.advance(0);
    assert.deepEqual(
      host.sentOfType("MarkChatReadUpTo").map((r) => r["message_id"]),
      ["m2", "m2", "m2"],
      "retried while it fails, then sent no more",
    );
  });

  it("shows a live message of the open chat at once and reads it; one of a closed chat counts unread and tops the inbox", async () => {
    await openThread();
    host.emit("chat:received", { ...message("m9", ANN, "Live", "2025-01-15T11:59:00Z"), relayTs: "" });
    assert.deepEqual(rows(), ["msg-m9"]);
    await clock.advance(0);
    assert.deepEqual(host.sentOfType("MarkChatReadUpTo").at(-1), { type: "MarkChatReadUpTo", thing_id: ROOM, message_id: "m9" });

    state.uiState.chatView = "inbox";
    host.on("GetThingsCollectionActivity", (r) =>
      r["things_collection_thing_id"] === GARDEN ? [{ kind: "chat", label: `Ask @[${ANN}] about seeds`, latestTs: "2025-01-15T11:00:00Z" }] : [],
    );
    for (let i = 0; i < 120; i += 1) {
      host.emit("chat:received", { ...message(`g${i}`, ANN, "Seeds?", "2025-01-15T11:00:00Z"), thingsCollectionId: GARDEN, thingId: GARDEN, relayTs: "" });
    }
    await clock.advance(0);
    await view.renderChatInbox();
    const first = el.chatInboxListEl.querySelector<HTMLElement>(".chat-inbox-btn");
    assert.equal(first?.dataset["entityId"], GARDEN);
    assert.equal(first?.querySelector(".chat-inbox-unread")?.textContent, "99+");
    assert.equal(first?.querySelector(".chat-inbox-excerpt")?.textContent, "Ask @Ann about seeds");
    assert.equal(first?.getAttribute("aria-label"), "Open chat: Garden, Ask @Ann about seeds, 1 hour ago");
  });

  it("leads a collection's badge to a message in one of its things' threads, lists that thread and marks the thing", async () => {
    // The thread reloads as the page wires it (the seams are reset before each test).
    seamsModule.installScreenSeams({
      reloadChatMessages: view.refreshChatMessages,
      updateChatComposerPlaceholder: view.updateChatInputPlaceholder,
    });
    const SEEDS = "c0000000-0000-4000-8000-0000000000a1";
    host.on("GetThing", (r) => (r["thing_id"] === SEEDS ? { id: SEEDS, label: "Seeds", parent_id: GARDEN, ancestor_path: [] } : null));
    const inSeeds = [message("s1", ANN, "Which ones?", "2025-01-15T11:50:00Z"), message("s2", ANN, "The red ones", "2025-01-15T11:55:00Z")].map(
      (m) => ({ ...m, thingsCollectionId: GARDEN, thingId: SEEDS, relayTs: "" }),
    );
    host.on("GetThingMessages", (r) => (r["thing_id"] === SEEDS ? inSeeds : []));
    state.uiState.activeTab = "home";
    for (const m of inSeeds) host.emit("chat:received", m);
    await clock.advance(0);
    assert.equal(el.tabChatBtn.querySelector(".tab-unread-mark")?.textContent, "2", "the Chat tab is marked");
    // The thing's row shows its unread messages.
    const row = (await import("../src/things/thing-rows")).renderThingRow(
      state.thingNodeFromRecord({ id: SEEDS, label: "Seeds" }),
      { interactive: false, reorderable: false, canDrill: false },
    );
    assert.equal(row.querySelector(".thing-row-unread-mark")?.getAttribute("aria-label"), "2 unread messages");

    state.uiState.activeTab = "chat";
    state.uiState.chatView = "inbox";
    await view.renderChatInbox();
    const garden = el.chatInboxListEl.querySelector<HTMLElement>(`.chat-inbox-btn[data-entity-id="${GARDEN}"]`);
    assert.equal(garden?.querySelector(".chat-inbox-unread")?.textContent, "2");
    const thread = el.chatInboxListEl.querySelector<HTMLElement>(`.chat-inbox-btn--thing[data-thread-thing-id="${SEEDS}"]`);
    assert.equal(thread?.querySelector(".chat-inbox-title")?.textContent, "Seeds");
    assert.equal(thread?.getAttribute("aria-label"), "Open the chat of Seeds in Garden: 2 unread");

    // The collection's badge opens the thing's thread, at its newest message, and reads it.
    garden!.click();
    for (let i = 0; i < 10; i += 1) await clock.advance(20);
    assert.equal(state.uiState.chatConversationId, GARDEN);
    assert.equal(state.uiState.chatTopicThingId, SEEDS);
    assert.deepEqual(rows(), ["msg-s1", "msg-s2"]);
    assert.equal(state.uiState.thingsSelectedEntityId, "msg:s2", "the badge leads to the message");
    assert.equal(el.chatInputEl.getAttribute("data-placeholder"), "Message Seeds…", "the composer names the thing, not its id");
    assert.equal(el.tabChatBtn.querySelector(".tab-unread-mark"), null);
    assert.equal(state.uiState.thingsCollectionUnreadCounts.get(GARDEN), undefined);
  });

  it("keeps the text and says why when sending fails", async () => {
    host.on("SendChat", () => {
      throw new Error("relay unreachable");
    });
    host.on("JoinThingsCollection", () => ({ thingId: ROOM }));
    const joining = (await import("../src/relay/session")).getChatService()?.joinRoom("ws://127.0.0.1:9/ws", ROOM);
    joining?.catch(() => undefined);
    await openThread();
    el.chatInputEl.textContent = "Hello there";
    await view.sendChat();
    assert.equal(composer.composerText(), "Hello there");
    assert.equal(el.messageListEl.lastElementChild?.textContent, "Send failed: relay unreachable");
  });
});

function typeInComposer(text: string): void {
  el.chatInputEl.replaceChildren(document.createTextNode(text));
  const node = el.chatInputEl.firstChild as Text;
  const range = document.createRange();
  range.setStart(node, text.length);
  range.collapse(true);
  const selection = window.getSelection();
  selection?.removeAllRanges();
  selection?.addRange(range);
  el.chatInputEl.dispatchEvent(new Event("input"));
}

describe("the composer's mentions", () => {
  it("filters the people by the letters after @, closes on a space, and sends a chosen person as their tokens", () => {
    typeInComposer("Ask @an");
    assert.equal(el.chatMentionPickerEl.hidden, false);
    const labels = [...el.chatMentionPickerEl.querySelectorAll(".chat-mention-picker-label")].map((l) => l.textContent);
    assert.deepEqual(labels, ["Ann"]);
    typeInComposer("Ask @an ");
    assert.equal(el.chatMentionPickerEl.hidden, true);

    typeInComposer("Ask @bo");
    el.chatInputEl.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    assert.equal(el.chatMentionPickerEl.hidden, true);
    assert.equal(el.chatInputEl.querySelector(".chat-mention--composer")?.textContent, "@Bob");
    assert.equal(composer.composerText(), `Ask @[${BOB}]`);
  });

  it("holds Send, saying why, while there is nothing but blanks to send", () => {
    typeInComposer("  ");
    assert.equal(el.sendBtn.disabled, true);
    assert.equal(el.sendBtn.title, "Write a message to send it");
    typeInComposer("Hi");
    assert.equal(el.sendBtn.disabled, false);
    assert.equal(el.sendBtn.title, "");
    composer.clearComposer();
    assert.equal(el.sendBtn.disabled, true);
  });

  it("sends on Enter without Shift when the picker is closed", () => {
    let requests = 0;
    el.chatInputEl.addEventListener(composer.SEND_REQUEST_EVENT, () => (requests += 1));
    typeInComposer("Hi");
    el.chatInputEl.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", shiftKey: true }));
    el.chatInputEl.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    assert.equal(requests, 1);
  });
});
