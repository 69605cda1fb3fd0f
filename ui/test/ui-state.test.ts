import { installDom } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock } from "./support/fake-clock";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import {
  clearLocalAppStorage,
  defaultThingsCollectionThingId,
  enabledExternalDefinitionIdsForCollection,
  ensureThingsCollectionByThingId,
  ensureThingsCollectionFromThing,
  ensureThingsWorkspaceStack,
  enterThingsCollection,
  initThingsCollections,
  isCoordinationThingsCollection,
  isDefinitionEnabledForCollection,
  isDoDateToday,
  isPlaceholderLabel,
  isTimestampToday,
  KNOWN_THINGS_COLLECTIONS_STORAGE_KEY,
  LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY,
  lastActiveThingsCollectionThingId,
  loadKnownThingsCollectionThingIds,
  loadThingsCollectionDefinitionAvailabilityState,
  planRoomSummaryLabel,
  REMOVED_THINGS_COLLECTIONS_STORAGE_KEY,
  removeThingsCollectionFromDevice,
  resetUiStateForTests,
  resolveDirectThingChild,
  sanitizeCurrentThingsCollectionScope,
  setPresenceThingsCollectionId,
  syncThingsForNode,
  uiState,
  visibleRoomThingIds,
} from "../src/state/ui-state";

installDom();

const PRESENCE = "99999999-0000-4000-8000-000000000000";
let host: FakeHost;

beforeEach(() => {
  localStorage.clear();
  resetUiStateForTests();
  host = useFakeHost();
});

function storedIds(key = KNOWN_THINGS_COLLECTIONS_STORAGE_KEY): unknown {
  const text = localStorage.getItem(key);
  return text === null ? null : JSON.parse(text);
}

describe("registry and its stored id list", () => {
  it("cleans a stored list of the presence collection, blanks and non-texts, and writes it back", () => {
    setPresenceThingsCollectionId(PRESENCE);
    localStorage.setItem(KNOWN_THINGS_COLLECTIONS_STORAGE_KEY, JSON.stringify(["a", PRESENCE, "  ", 7, "b"]));
    assert.deepEqual(loadKnownThingsCollectionThingIds(), ["a", "b"]);
    assert.deepEqual(storedIds(), ["a", "b"]);
    for (const foreign of ["{not json", '{"a":1}', "null"]) {
      localStorage.setItem(KNOWN_THINGS_COLLECTIONS_STORAGE_KEY, foreign);
      assert.deepEqual(loadKnownThingsCollectionThingIds(), [], foreign);
    }
  });

  it("recognises placeholder labels", () => {
    const cases: [string, boolean][] = [
      ["", true],
      ["   ", true],
      ["Coordination", true],
      ["coordination · Ann", true],
      ["COORDINATION · x", true],
      ["0a1b2c3d", true],
      ["0A1B2C3D", true],
      ["0a1b2c3", false],
      ["coordination team", false],
      ["Groceries", false],
    ];
    for (const [label, expected] of cases) assert.equal(isPlaceholderLabel(label), expected, JSON.stringify(label));
  });

  it("renames a placeholder on ensure by id, but never a real name", () => {
    const id = "0a1b2c3d-aaaa-4bbb-8ccc-000000000001";
    const entry = ensureThingsCollectionByThingId(id);
    assert.equal(entry.label, "0a1b2c3d");
    assert.deepEqual(storedIds(), [id]);
    ensureThingsCollectionByThingId(id, "  Groceries ");
    assert.equal(entry.label, "Groceries");
    assert.equal(entry.root.label, "Groceries");
    ensureThingsCollectionByThingId(id, "coordination");
    ensureThingsCollectionByThingId(id, "Weekly shop");
    assert.equal(entry.label, "Groceries");
  });

  it("takes a root thing's real label over a placeholder, never a placeholder over a real one", () => {
    const a = ensureThingsCollectionFromThing({ id: "c1", label: "Home", color: "#1a6b5c" });
    ensureThingsCollectionFromThing({ id: "c1", label: "coordination", color: null, thing_type: " Coordination " });
    assert.equal(a.label, "Home");
    assert.equal(a.root.color, null, "the colour always follows the thing");
    assert.equal(a.thingType, "Coordination");
    assert.equal(isCoordinationThingsCollection("c1"), true);
    const b = ensureThingsCollectionByThingId("12345678-x");
    ensureThingsCollectionFromThing({ id: "12345678-x", label: "Garden" });
    assert.equal(b.label, "Garden");
    ensureThingsCollectionFromThing({ id: "12345678-x", label: "Allotment" });
    assert.equal(b.label, "Allotment", "a real label replaces a real label");
  });

  it("keeps the presence collection out of the registry", () => {
    setPresenceThingsCollectionId(PRESENCE);
    const detached = ensureThingsCollectionByThingId(PRESENCE, "");
    assert.equal(detached.label, PRESENCE.slice(0, 8));
    assert.equal(uiState.thingsCollections.has(PRESENCE), false);
    assert.equal(storedIds(), null);
  });

  it("orders visible collections by label ignoring case and accents, and summarises them", () => {
    ensureThingsCollectionFromThing({ id: "b", label: "beta" });
    ensureThingsCollectionFromThing({ id: "a", label: "Alpha" });
    ensureThingsCollectionFromThing({ id: "g", label: "gamma" });
    ensureThingsCollectionFromThing({ id: "e", label: "Éclair" });
    uiState.thingsCollectionAttention.set("a", "quiet");
    uiState.thingsCollectionAttention.set("g", "archived");
    assert.deepEqual(visibleRoomThingIds(), ["a", "b", "e"]);
    assert.equal(defaultThingsCollectionThingId(), "a");
    assert.equal(planRoomSummaryLabel(), "3 Things, 1 quiet");
    uiState.thingsCollectionAttention.set("b", "muted");
    uiState.thingsCollectionAttention.set("e", "muted");
    assert.equal(planRoomSummaryLabel(), "3 Things, 1 quiet, 2 muted");
    uiState.thingsCollectionAttention.set("a", "archived");
    uiState.thingsCollectionAttention.set("b", "archived");
    assert.equal(planRoomSummaryLabel(), "1 Things, 1 muted");
  });

  it("removing the current collection clears the scope, its caches and the last-active key", async () => {
    host.on("GetThings", () => []).on("GetDeletedThings", () => []);
    ensureThingsCollectionFromThing({ id: "c1", label: "Home" });
    ensureThingsCollectionFromThing({ id: "c2", label: "Work" });
    assert.equal(await enterThingsCollection("c1"), true);
    uiState.thingsCollectionAttention.set("c1", "quiet");
    uiState.thingsCollectionUnreadCounts.set("c1", 3);
    assert.equal(localStorage.getItem(LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY), "c1");
    removeThingsCollectionFromDevice("c1");
    assert.equal(uiState.currentThingsCollectionId, null);
    assert.deepEqual(uiState.workspaceStack, []);
    assert.equal(uiState.thingsCollectionAttention.has("c1"), false);
    assert.equal(uiState.thingsCollectionUnreadCounts.has("c1"), false);
    assert.deepEqual(storedIds(), ["c2"]);
    assert.equal(lastActiveThingsCollectionThingId(), null);
  });

  it("treats a collection on the removed list as gone until it is ensured again", async () => {
    localStorage.setItem(REMOVED_THINGS_COLLECTIONS_STORAGE_KEY, JSON.stringify(["c1", "c9"]));
    uiState.thingsCollections.set("c1", {
      id: "c1",
      label: "Old",
      root: { id: "c1", label: "Old", type: "things_collection_root", color: null, children: [], deletedChildren: [] },
    });
    uiState.currentThingsCollectionId = "c1";
    uiState.chatConversationId = "c1";
    uiState.chatView = "thread";
    assert.equal(await enterThingsCollection("c9"), false, "a removed collection is never entered");
    assert.equal(sanitizeCurrentThingsCollectionScope(), true);
    assert.equal(uiState.currentThingsCollectionId, null);
    assert.equal(uiState.chatView, "inbox");
    assert.equal(sanitizeCurrentThingsCollectionScope(), false);
    ensureThingsCollectionByThingId("c1");
    assert.deepEqual(storedIds(REMOVED_THINGS_COLLECTIONS_STORAGE_KEY), ["c9"]);
  });

  it("repairs or seeds the workspace stack", () => {
    ensureThingsCollectionFromThing({ id: "c1", label: "Home" });
    uiState.currentThingsCollectionId = "c1";
    ensureThingsWorkspaceStack();
    assert.deepEqual(
      uiState.workspaceStack.map((n) => n.id),
      ["c1"],
    );
    uiState.currentThingsCollectionId = "unknown";
    uiState.workspaceStack = [];
    ensureThingsWorkspaceStack();
    assert.equal(uiState.thingsCollections.has("unknown"), true, "an unregistered scope is registered by id");
    assert.deepEqual(
      uiState.workspaceStack.map((n) => n.id),
      ["unknown"],
    );
  });

  it("wipes exactly its keys and keeps the language", () => {
    for (const key of [
      "orvane.thingsCollectionThingIds",
      "orvane.colorTheme",
      "orvane:welcome-first-run-seen",
      "orvane:plan-attention-limits",
      "orvane.localThingOrderByParent",
      "orvane.locale",
      "orvane:nearby-radius-km",
    ]) {
      localStorage.setItem(key, "1");
    }
    clearLocalAppStorage();
    assert.deepEqual(Object.keys(localStorage).sort(), ["orvane.locale", "orvane:nearby-radius-km"]);
  });
});

describe("loading from the back end", () => {
  it("registers root things and stored ids, skipping presence and removed ones, and loads their children", async () => {
    setPresenceThingsCollectionId(PRESENCE);
    localStorage.setItem(KNOWN_THINGS_COLLECTIONS_STORAGE_KEY, JSON.stringify(["stored-1", "gone"]));
    localStorage.setItem(REMOVED_THINGS_COLLECTIONS_STORAGE_KEY, JSON.stringify(["gone", "r2"]));
    host
      .on("GetThings", (r) =>
        r["parent_id"] === ""
          ? [
              { id: "r1", label: "Home", color: "#1a6b5c" },
              { id: PRESENCE, label: "presence" },
              { id: "r2", label: "Removed" },
            ]
          : [{ id: `${String(r["parent_id"])}-t`, label: "child", descendant_count: 4 }],
      )
      .on("GetDeletedThings", () => [])
      .on("GetThingsCollectionAttention", () => [{ thingsCollectionThingId: "r1", state: "quiet" }, { thingsCollectionThingId: "x", state: "bogus" }])
      .on("GetThingsCollectionDefinitionAvailability", () => [
        { thingsCollectionThingId: "r1", definitionId: "@a/b@1", enabled: true },
        { thingsCollectionThingId: "r1", definitionId: "@a/c@1", enabled: false },
      ]);
    await initThingsCollections();
    assert.deepEqual([...uiState.thingsCollections.keys()], ["r1", "stored-1"]);
    assert.deepEqual(storedIds(), ["r1", "stored-1"]);
    assert.equal(uiState.thingsCollections.get("r1")?.root.children[0]?.id, "r1-t");
    assert.equal(uiState.thingDescendantCounts.get("r1-t"), 4);
    assert.equal(uiState.thingsCollectionAttention.get("r1"), "quiet");
    assert.equal(uiState.thingsCollectionAttention.has("x"), false);
    assert.equal(isDefinitionEnabledForCollection("r1", "@a/b@1"), true);
    assert.equal(isDefinitionEnabledForCollection("r1", "@a/c@1"), false);
    assert.equal(isDefinitionEnabledForCollection("r1", "@never/loaded@1"), false);
    assert.deepEqual(enabledExternalDefinitionIdsForCollection("r1"), ["@a/b@1"]);
  });

  it("swallows back-end failures and keeps the previous caches", async () => {
    uiState.thingsCollectionAttention.set("c", "muted");
    uiState.thingsCollectionDefinitionAvailability.set("c", new Map([["@d/e@1", true]]));
    await initThingsCollections();
    assert.equal(uiState.thingsCollections.size, 0);
    assert.equal(uiState.thingsCollectionAttention.get("c"), "muted");
    await loadThingsCollectionDefinitionAvailabilityState("c");
    assert.equal(isDefinitionEnabledForCollection("c", "@d/e@1"), true);
  });

  it("keeps non-thing children first and marks deleted ones", async () => {
    host
      .on("GetThings", () => [
        { id: "t2", label: "two", photo: { content_hash: "h", thumb_data_url: "data:image/jpeg;base64,AA" } },
        { id: "t1", label: "one", help_me: true },
      ])
      .on("GetDeletedThings", () => [{ id: "d1", label: "gone" }]);
    const node = {
      id: "p",
      children: [
        { id: "old", label: "stale", type: "thing" as const },
        { id: "sub", label: "root", type: "things_collection_root" as const, color: null, children: [], deletedChildren: [] },
      ],
    } as unknown as Parameters<typeof syncThingsForNode>[1] & { id: string };
    await syncThingsForNode("p", node, "col");
    assert.deepEqual(
      node.children?.map((c) => c.id),
      ["sub", "t2", "t1"],
    );
    const t2 = node.children?.[1];
    assert.equal(t2?.type === "thing" && t2.photo_thumb, "data:image/jpeg;base64,AA");
    assert.equal(t2?.type === "thing" && t2.photo_things_collection_id, "col");
    assert.equal(node.children?.[2]?.type === "thing" && node.children[2].helpMe, true);
    assert.deepEqual(
      node.deletedChildren?.map((c) => [c.id, c.deleted]),
      [["d1", true]],
    );
  });

  it("reloads a node until a just-added child shows", async () => {
    let calls = 0;
    host
      .on("GetThings", () => {
        calls += 1;
        return calls >= 2 ? [{ id: "new", label: "New" }] : [];
      })
      .on("GetDeletedThings", () => []);
    const node = { id: "p", children: [] };
    const found = await resolveDirectThingChild(node, "new");
    assert.equal(found?.id, "new");
    assert.equal(calls, 3);
    assert.equal(await resolveDirectThingChild({ id: "q", children: [] }, "missing"), null);
  });
});

describe("calendar day", () => {
  let fake: ReturnType<typeof useFakeClock>;
  afterEach(() => fake.restore());

  it("compares do-dates with today's local window", () => {
    // 10:00 in Amsterdam (UTC+1) on 15 January 2025.
    fake = useFakeClock(Date.UTC(2025, 0, 15, 9, 0, 0));
    const cases: [unknown, boolean][] = [
      ["2025-01-14T23:00:00.000Z", true],
      ["2025-01-15T22:59:59.999Z", true],
      ["2025-01-15T23:00:00.000Z", false],
      ["2025-01-14T22:59:59.999Z", false],
      ["", false],
      [null, false],
    ];
    for (const [iso, expected] of cases) assert.equal(isDoDateToday(iso), expected, String(iso));
  });

  it("places timestamps on the local calendar day", () => {
    fake = useFakeClock(Date.UTC(2025, 0, 15, 23, 30, 0)); // 00:30 on the 16th in Amsterdam
    const cases: [unknown, boolean][] = [
      ["2025-01-15T23:10:00Z", true],
      ["2025-01-15T22:59:00Z", false],
      ["garbage", false],
      ["", false],
    ];
    for (const [ts, expected] of cases) assert.equal(isTimestampToday(ts), expected, String(ts));
  });
});
