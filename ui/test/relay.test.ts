import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock, type FakeClock } from "./support/fake-clock";
import { useFakeHost, type FakeHost } from "./support/fake-host";

installDom(readIndexHtml());
const { ChatService, JOIN_TIMEOUT_MS, normaliseMessage } = await import("../src/relay/chat-service");
const connection = await import("../src/relay/connection");
const state = await import("../src/state/ui-state");
const seamsModule = await import("../src/things/screen-seams");
const el = await import("../src/elements");
const { getChatService } = await import("../src/relay/session");

type Service = InstanceType<typeof ChatService>;

const ROOM = "c0000000-0000-4000-8000-000000000001";
const OTHER = "c0000000-0000-4000-8000-000000000002";
const PRESENCE = "c0000000-0000-4000-8000-0000000000ff";
const RELAY = "ws://127.0.0.1:9/ws";

let host: FakeHost;
let clock: FakeClock;
let restoreClock: () => void;

beforeEach(() => {
  localStorage.clear();
  state.resetUiStateForTests();
  seamsModule.resetScreenSeamsForTests();
  connection.resetConnectionForTests();
  host = useFakeHost();
  ({ clock, restore: restoreClock } = useFakeClock());
  host.on("GetInstallId", () => "11111111-2222-4333-8444-555555555555");
  host.on("GetMessages", () => []);
  host.on("GetChatDeliveryState", () => []);
  host.on("JoinThingsCollection", (r) => ({ thingId: r["things_collection_thing_id"] }));
  host.on("SubscribeThingsCollection", (r) => ({ thingId: r["things_collection_thing_id"] }));
  host.on("LeaveThingsCollection", () => null);
  host.on("GetPresenceThingsCollectionId", () => PRESENCE);
  host.on("GetThings", () => []);
  host.on("GetDeletedThings", () => []);
  host.on("GetThingColor", () => null);
  el.relayUrlInput.value = RELAY;
  el.thingsCollectionIdInput.value = "";
});

afterEach(() => {
  connection.resetConnectionForTests();
  restoreClock();
});

function serviceWithLog(): { service: Service; states: string[]; messages: string[] } {
  const states: string[] = [];
  const messages: string[] = [];
  const service = new ChatService({
    onStatusChange: (s) => states.push(s.status + ("reason" in s && s.reason ? `:${s.reason}` : "")),
    onMessage: (m, origin) => messages.push(`${origin}:${m.id}:${m.relayAcked ?? "-"}`),
    onError: (m) => messages.push(`error:${m}`),
  });
  return { service, states, messages };
}

function connected(collectionId: string): void {
  host.emit("ws:connected", { connectionId: "conn-1", thingsCollectionId: collectionId, installId: "11111111-2222-4333-8444-555555555555" });
}

describe("the chat service's joins", () => {
  it("settles a join when the relay confirms its collection, not another one", async () => {
    const { service, states } = serviceWithLog();
    await service.init();
    let joined: string | null = null;
    const join = service.joinRoom(RELAY, ROOM).then((id) => (joined = id));
    await clock.advance(0);
    connected(OTHER);
    await clock.advance(0);
    assert.equal(joined, null, "a session of another collection does not settle it");
    connected(ROOM);
    await join;
    assert.equal(joined, ROOM);
    assert.deepEqual(states, ["connecting", "connected", "connected"]);
    assert.deepEqual(host.sentOfType("JoinThingsCollection"), [{ type: "JoinThingsCollection", relay_url: RELAY, things_collection_thing_id: ROOM }]);
  });

  it("gives up after 20 s, and a newer join supersedes a pending one", async () => {
    const { service, states } = serviceWithLog();
    await service.init();
    const first = service.joinRoom(RELAY, ROOM).then(
      () => "ok",
      (err: Error) => err.message,
    );
    await clock.advance(10);
    const second = service.joinRoom(RELAY, OTHER).then(
      () => "ok",
      (err: Error) => err.message,
    );
    assert.equal(await first, "Another join of the relay started.");
    await clock.advance(JOIN_TIMEOUT_MS - 1);
    assert.equal(service.getConnectionState().status, "connecting");
    await clock.advance(1);
    // The person is told what happened, and no collection id.
    assert.equal(await second, "The relay did not answer in time.");
    assert.equal(states.at(-1), "disconnected:The relay did not answer in time.");
  });

  it("leaves: a pending join fails, the state is user-initiated, and sending fails without a Command", async () => {
    const { service } = serviceWithLog();
    await service.init();
    const join = service.joinRoom(RELAY, ROOM).catch((err: Error) => err.message);
    await clock.advance(0);
    await service.leaveRoom();
    assert.equal(await join, "The collection was left while connecting.");
    assert.deepEqual(service.getConnectionState(), { status: "disconnected", userInitiated: true });
    await assert.rejects(service.sendChat("hi"), /Open a collection first/);
    assert.equal(host.sentOfType("SendChat").length, 0);
  });

  it("loads no messages for a presence-only session, and the collection's with their delivery otherwise", async () => {
    host.on("GetMessages", () => [
      { id: "m1", thingsCollectionId: ROOM, thingId: ROOM, from: "x", text: "a", createdTs: "1", relayTs: null, isMine: true },
    ]);
    host.on("GetChatDeliveryState", () => [{ messageId: "m1", relayAcked: true, allPersonsDelivered: true, allPersonsRead: false }]);
    const { service, messages } = serviceWithLog();
    await service.init();
    const presence = service.connectRelayPresence(RELAY);
    await clock.advance(0);
    connected(PRESENCE);
    await presence;
    assert.equal(service.isPresenceOnlySession(), true);
    assert.equal(host.sentOfType("GetMessages").length, 0);

    const join = service.joinRoom(RELAY, ROOM);
    await clock.advance(0);
    connected(ROOM);
    await join;
    assert.deepEqual(messages, ["load:m1:false", "update:m1:true"]);
    assert.equal(service.getMessages()[0]?.allPersonsDelivered, true);
  });
});

describe("the chat service's events", () => {
  it("normalises own messages' delivery flags from either spelling and leaves others' alone", () => {
    const base = { id: "m", thingsCollectionId: ROOM, thingId: ROOM, from: "x", text: "t", createdTs: "1", relayTs: null };
    const snake = { ...base, isMine: true, relay_ts: "2025", all_persons_read: 1 } as never;
    assert.deepEqual(
      [normaliseMessage(snake).relayAcked, normaliseMessage(snake).allPersonsDelivered, normaliseMessage(snake).allPersonsRead],
      [true, false, true],
    );
    assert.equal(normaliseMessage({ ...base, isMine: false }).relayAcked, undefined);
  });

  it("takes a relay acknowledgement for a cached message only, and drops envelope-less rate-limit errors", async () => {
    const { service, messages } = serviceWithLog();
    await service.init();
    host.emit("chat:received", { id: "m1", thingsCollectionId: ROOM, thingId: ROOM, from: "me", text: "hi", createdTs: "1", relayTs: "", isMine: true });
    host.emit("chat:ack", { messageId: "unknown", relayTs: "2" });
    host.emit("chat:ack", { messageId: "m1", relayTs: "2025-01-15T09:00:01Z" });
    host.emit("chat:error", { message: "Rate limit exceeded", envelopeId: null });
    host.emit("chat:error", { message: "rejected", envelopeId: "e1" });
    assert.deepEqual(messages, ["live:m1:false", "update:m1:true", "error:rejected"]);
    assert.equal(service.getMessages()[0]?.relayTs, "2025-01-15T09:00:01Z");
  });
});

describe("the relay address and the collection to connect", () => {
  it("normalises addresses: a scheme, the loopback exception and the /ws path", () => {
    const cases: [string, string][] = [
      ["relay.example.org", "wss://relay.example.org/ws"],
      ["  wss://relay.example.org  ", "wss://relay.example.org/ws"],
      ["ws://127.0.0.1:8080", "ws://127.0.0.1:8080/ws"],
      ["ws://localhost:9/ws", "ws://localhost:9/ws"],
      ["ws://[::1]:9", "ws://[::1]:9/ws"],
      ["ws://relay.example.org/sync", "wss://relay.example.org/sync"],
      ["", ""],
    ];
    for (const [given, want] of cases) assert.equal(connection.normaliseRelayUrl(given), want, given);
    assert.equal(connection.isUuid(ROOM), true);
    assert.equal(connection.isUuid("c0000000-0000-9000-8000-000000000001"), false, "version digit 9");
    assert.equal(connection.isUuid("not-an-id"), false);
  });

  it("takes the typed collection, else the last active one, else the first known one, never the presence collection", async () => {
    state.setPresenceThingsCollectionId(PRESENCE);
    el.thingsCollectionIdInput.value = PRESENCE;
    localStorage.setItem(state.LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY, PRESENCE);
    localStorage.setItem(state.KNOWN_THINGS_COLLECTIONS_STORAGE_KEY, JSON.stringify([PRESENCE, OTHER]));
    assert.equal(connection.resolveRoomThingIdForConnect(), OTHER);
    assert.equal(el.thingsCollectionIdInput.value, OTHER, "a stored id is written into the input");
    localStorage.setItem(state.LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY, ROOM);
    el.thingsCollectionIdInput.value = "";
    assert.equal(connection.resolveRoomThingIdForConnect(), ROOM);
  });

  it("refuses the relay card without an address or with a collection that is not a UUID", async () => {
    await connection.initChatService();
    el.relayUrlInput.value = "  ";
    await connection.connectFromSettings();
    assert.equal(el.joinErrorEl.textContent, "Please fill in the relay URL.");
    el.relayUrlInput.value = RELAY;
    el.thingsCollectionIdInput.value = "room-1";
    await connection.connectFromSettings();
    assert.equal(el.joinErrorEl.textContent, "Things ID must be a valid UUID.");
    assert.equal(host.sentOfType("JoinThingsCollection").length, 0);
  });

  it("connects for presence only when Connect is pressed with no collection typed, making none", async () => {
    await connection.initChatService();
    el.thingsCollectionIdInput.value = "";
    const done = connection.connectFromSettings();
    await clock.advance(0);
    connected(PRESENCE);
    await done;
    assert.deepEqual(
      host.sentOfType("JoinThingsCollection").map((r) => r["things_collection_thing_id"]),
      [PRESENCE],
      "the presence collection, never a new random one",
    );
    assert.equal(el.thingsCollectionIdInput.value, "");
    assert.equal(getChatService()?.isPresenceOnlySession(), true);
  });

  it("starts with the relay this device last connected to, else the deployment's", async () => {
    host.on("GetConnectionStatus", () => ({ connected: false, lastRelayUrl: "wss://relay.example.net/ws" }));
    await connection.fillRelayCard();
    assert.equal(el.relayUrlInput.value, "wss://relay.example.net/ws");
    host.on("GetConnectionStatus", () => ({ connected: false, lastRelayUrl: null }));
    await connection.fillRelayCard();
    assert.equal(el.relayUrlInput.value, "wss://relay.orvane.app/ws");
    // An address the person typed while the back end answered stays.
    let answer: (v: unknown) => void = () => undefined;
    host.on("GetConnectionStatus", () => new Promise((resolve) => (answer = resolve)));
    const filling = connection.fillRelayCard();
    await clock.advance(0);
    el.relayUrlInput.value = "wss://mine.example.org/ws";
    answer({ connected: false, lastRelayUrl: "wss://relay.example.net/ws" });
    await filling;
    assert.equal(el.relayUrlInput.value, "wss://mine.example.org/ws");
  });
});

function dotState(): string {
  return el.headerConnIndicatorEl.className;
}

async function connectedSession(collectionId: string): Promise<void> {
  el.thingsCollectionIdInput.value = collectionId;
  const done = connection.ensureConnected();
  await clock.advance(0);
  connected(collectionId);
  await done;
  await clock.advance(0);
}

describe("the connection indicator and its retries", () => {
  it("tracks a dropped connection with its age and next try, and reconnects 10 s after the session gives up", async () => {
    await connection.initChatService();
    assert.equal(dotState(), "conn-indicator offline");
    await connectedSession(ROOM);
    assert.equal(dotState(), "conn-indicator connected");
    assert.equal(el.settingsBtn.getAttribute("aria-label"), "Settings — Connected");
    assert.equal(el.settingsRetryRelayBtn.hidden, true);

    host.emit("ws:reconnecting", { attempt: 1, nextRetryInSecs: 2 });
    assert.equal(dotState(), "conn-indicator offline");
    assert.equal(el.settingsConnTitleEl.textContent, "Offline · Since just now");
    assert.match(el.settingsConnDescEl.textContent ?? "", /in the background\. Next try in 2s\.$/);
    assert.equal(el.settingsRetryRelayBtn.hidden, false);
    await clock.advance(61_000);
    assert.equal(el.settingsConnTitleEl.textContent, "Offline · Since 1min", "the ticker redraws the age");
    assert.match(el.settingsConnDescEl.textContent ?? "", /Next try any moment now\.$/);

    host.emit("ws:disconnected", { reason: "gave up" });
    const joins = host.sentOfType("JoinThingsCollection").length;
    await clock.advance(9_999);
    assert.equal(host.sentOfType("JoinThingsCollection").length, joins);
    await clock.advance(1);
    assert.equal(host.sentOfType("JoinThingsCollection").length, joins + 1, "the UI's own retry after 10 s");
  });

  it("shows a user-initiated leave as offline without scheduling a reconnect", async () => {
    await connection.initChatService();
    await connectedSession(ROOM);
    await getChatService()?.leaveRoom();
    assert.equal(dotState(), "conn-indicator offline");
    assert.equal(el.settingsConnTitleEl.textContent, "Offline");
    assert.equal(state.uiState.reconnectTimer, null);
    await clock.advance(30_000);
    assert.equal(host.sentOfType("JoinThingsCollection").length, 1);
  });

  it("connects a first-time user's presence session, and opening a collection then subscribes it", async () => {
    await connection.initChatService();
    const started = connection.ensureConnected();
    await clock.advance(0);
    connected(PRESENCE);
    await started;
    assert.equal(getChatService()?.isPresenceOnlySession(), true);
    await connection.switchActiveRelayThingsCollection(ROOM);
    assert.deepEqual(host.sentOfType("SubscribeThingsCollection"), [{ type: "SubscribeThingsCollection", things_collection_thing_id: ROOM }]);
    assert.equal(host.sentOfType("JoinThingsCollection").length, 1, "no second join");
    assert.equal(getChatService()?.isPresenceOnlySession(), false);
  });

  it("waits at most 30 s between tries while the page is open, and tries at once when the network comes back", async () => {
    await connection.initChatService();
    await connectedSession(ROOM);
    // The back end's third try would come after 5 minutes.
    host.emit("ws:reconnecting", { attempt: 3, nextRetryInSecs: 300 });
    assert.match(el.settingsConnDescEl.textContent ?? "", /Next try in 30s\.$/);
    await clock.advance(29_999);
    assert.equal(host.sentOfType("JoinThingsCollection").length, 1);
    await clock.advance(1);
    assert.equal(host.sentOfType("JoinThingsCollection").length, 2, "a new session after 30 s");
    connected(ROOM);
    for (let i = 0; i < 5; i += 1) await clock.advance(0);
    assert.equal(dotState(), "conn-indicator connected");
    assert.equal(state.uiState.chatConnecting, false);

    // Shorter waits of the back end's are its own.
    host.emit("ws:reconnecting", { attempt: 1, nextRetryInSecs: 2 });
    await clock.advance(30_000);
    assert.equal(host.sentOfType("JoinThingsCollection").length, 2);
    host.emit("ws:reconnecting", { attempt: 3, nextRetryInSecs: 300 });
    window.dispatchEvent(new Event("online"));
    await clock.advance(0);
    assert.equal(host.sentOfType("JoinThingsCollection").length, 3, "the network back: a try at once");
    connected(ROOM);
    await clock.advance(30_000);
    assert.equal(host.sentOfType("JoinThingsCollection").length, 3, "the capped wait was dropped");
  });

  it("keeps counting the time offline while the back end keeps trying", async () => {
    await connection.initChatService();
    await connectedSession(ROOM);
    host.emit("ws:reconnecting", { attempt: 1, nextRetryInSecs: 2 });
    for (let minute = 1; minute <= 20; minute += 1) {
      await clock.advance(2_000);
      host.emit("ws:connecting", { attempt: minute });
      await clock.advance(0);
      host.emit("ws:reconnecting", { attempt: minute + 1, nextRetryInSecs: minute < 2 ? 4 : 300 });
      await clock.advance(58_000);
      assert.equal(el.settingsConnTitleEl.textContent, `Offline · Since ${minute}min`, `after ${minute} min`);
    }
  });

  it("retries at once from Settings, showing its progress on the button", async () => {
    await connection.initChatService();
    await connectedSession(ROOM);
    host.emit("ws:reconnecting", { attempt: 3, nextRetryInSecs: 300 });
    const retry = connection.retryRelayNow();
    await clock.advance(0);
    assert.equal(el.settingsRetryRelayBtn.textContent, "Trying to reconnect now...");
    assert.equal(el.settingsRetryRelayBtn.disabled, true);
    assert.equal(dotState(), "conn-indicator connecting");
    connected(ROOM);
    await retry;
    assert.equal(dotState(), "conn-indicator connected");
    assert.equal(host.sentOfType("JoinThingsCollection").length, 2);
  });
});

describe("the sync reactions", () => {
  it("refreshes a collection once, 75 ms after the last of a burst of imports", async () => {
    await connection.initChatService();
    for (let i = 0; i < 5; i += 1) {
      if (i > 0) await clock.advance(50);
      host.emit("sync:domain-imported", { thingsCollectionId: ROOM, thingId: `t${i}`, eventType: "ThingCreated", status: "imported" });
    }
    await clock.advance(74);
    assert.equal(host.sentOfType("GetThings").length, 0);
    await clock.advance(1);
    assert.deepEqual(host.sentOfType("GetThings"), [{ type: "GetThings", parent_id: ROOM }]);
  });

  it("refreshes at once when a catch-up is done, dropping a pending debounced refresh", async () => {
    await connection.initChatService();
    host.emit("sync:domain-imported", { thingsCollectionId: OTHER, thingId: "t", eventType: "ThingCreated", status: "imported" });
    host.emit("sync:catch-up-done", { thingsCollectionId: ROOM, skipped: false, imported: 2 });
    await clock.advance(200);
    assert.deepEqual(
      host.sentOfType("GetThings").map((r) => r["parent_id"]),
      [ROOM],
    );
  });
});
