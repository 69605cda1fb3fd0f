import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock, type FakeClock } from "./support/fake-clock";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import { FakeTree } from "./support/fake-tree";
import type { ThingNode } from "../src/state/ui-state";

installDom(readIndexHtml());
const nav = await import("../src/nav/navigation");
const open = await import("../src/nav/open-things");
const repaint = await import("../src/things/repaint");
const state = await import("../src/state/ui-state");
const list = await import("../src/things/things-list");
const swipe = await import("../src/things/level-swipe");
const seamsModule = await import("../src/things/screen-seams");
const el = await import("../src/elements");
const { uiState } = state;
el.thingsListEl.addEventListener("click", open.handleThingsListClick);

const HOME = "c0000000-0000-4000-8000-000000000001";
const WORK = "c0000000-0000-4000-8000-000000000002";
let host: FakeHost;
let tree: FakeTree;
let fake: { clock: FakeClock; restore: () => void };

beforeEach(async () => {
  fake = useFakeClock();
  localStorage.clear();
  state.resetUiStateForTests();
  list.resetThingsListForTests();
  swipe.resetLevelSwipeForTests();
  nav.resetNavigationForTests();
  seamsModule.resetScreenSeamsForTests();
  host = useFakeHost();
  host.on("HydrateCollectionPhotoBlobs", () => null);
  tree = new FakeTree(host);
  tree.collection(HOME, "Home", [{ id: "a", label: "A" }, { id: "b", label: "B" }]);
  tree.add({ id: "a1", label: "A1", parent: "a" }).add({ id: "a2", label: "A2", parent: "a" });
  tree.add({ id: "a1x", label: "A1x", parent: "a1" }).add({ id: "a1xy", label: "A1xy", parent: "a1x" });
  tree.collection(WORK, "Work", [{ id: "w", label: "W" }]);
  state.ensureThingsCollectionByThingId(HOME, "Home");
  state.ensureThingsCollectionByThingId(WORK, "Work");
  el.thingsHistoryViewEl.hidden = true;
  el.itemActionsOverlayEl.hidden = true;
  el.commandOverlayEl.hidden = true;
  swipe.installLevelSwipe({
    goParent: nav.popWorkspaceLevel,
    goChild: nav.thingsEnterItem,
    goThingsCollection: (id) => nav.selectThingsCollection(id),
    goExitThingsCollection: nav.exitRoomCommit,
    goActivity: nav.openActivityFromLogo,
    thingsHistoryOpen: nav.thingsHistoryCanGoBack,
  });
});

afterEach(() => fake.restore());

/** Lets every awaited step (and the two frames of a finished navigation) run. */
async function settle(): Promise<void> {
  await fake.clock.advance(100);
}

/** Awaits an operation while the fake clock moves, so its animation frames come. */
async function run<T>(operation: Promise<T>): Promise<T> {
  let done = false;
  operation.then(
    () => (done = true),
    () => (done = true),
  );
  for (let i = 0; i < 500 && !done; i += 1) await fake.clock.advance(20);
  return operation;
}

function stackIds(): string[] {
  return uiState.workspaceStack.map((n) => n.id);
}

function listedIds(): string[] {
  return [...el.thingsListEl.querySelectorAll<HTMLElement>(".entity-item[data-thing-id]")].map((r) => r.dataset["thingId"] ?? "");
}

describe("tabs and back rules", () => {
  it("drills in and back: a level, the collection root, the collections list, then the Plan", async () => {
    await run(nav.setActiveTab("things"));
    await run(nav.thingsDrillIntoRoom(HOME));
    await settle();
    assert.deepEqual(stackIds(), [HOME]);
    assert.deepEqual(listedIds(), ["a", "b"]);
    assert.equal(localStorage.getItem(state.LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY), HOME);
    await run(nav.thingsDrillInto("a"));
    await settle();
    assert.deepEqual(stackIds(), [HOME, "a"]);
    assert.deepEqual(listedIds(), ["a1", "a2"]);
    assert.equal(el.thingsLevelTitleEl.textContent, "A");

    nav.handleNavBackClick();
    await settle();
    assert.deepEqual(stackIds(), [HOME]);
    nav.handleNavBackClick();
    await settle();
    assert.equal(uiState.currentThingsCollectionId, null);
    assert.equal(el.thingsListEl.querySelectorAll("[data-things-collection-id]").length, 2);
    nav.handleNavBackClick();
    await settle();
    assert.equal(uiState.activeTab, "home");
    assert.equal(el.homeTabEl.hidden, false);
    assert.equal(el.thingsTabEl.hidden, true);
  });

  it("remembers the tab used last, for the window to reopen on", async () => {
    await run(nav.setActiveTab("chat"));
    assert.equal(nav.lastUsedTab(), "chat");
    await run(nav.setActiveTab("things"));
    assert.equal(nav.lastUsedTab(), "things");
    localStorage.setItem(nav.LAST_TAB_STORAGE_KEY, "settings");
    assert.equal(nav.lastUsedTab(), "home", "an unknown tab reads as the Plan");
  });

  it("comes back to the same level after switching tabs", async () => {
    await run(nav.setActiveTab("things"));
    await run(nav.thingsDrillIntoRoom(HOME));
    await run(nav.thingsDrillInto("a"));
    await settle();
    await run(nav.setActiveTab("chat"));
    assert.equal(el.thingsTabEl.hidden, true);
    assert.equal(el.thingsFabBtn.hidden, true);
    await run(nav.setActiveTab("things"));
    await settle();
    assert.deepEqual(stackIds(), [HOME, "a"]);
    assert.deepEqual(listedIds(), ["a1", "a2"]);
  });

  it("enters only the first of two quick drills", async () => {
    await run(nav.setActiveTab("things"));
    await run(nav.thingsDrillIntoRoom(HOME));
    await settle();
    const first = nav.thingsDrillInto("a");
    const second = nav.thingsDrillInto("b");
    await run(Promise.all([first, second]));
    await settle();
    assert.deepEqual(stackIds(), [HOME, "a"]);
  });

  it("is not at the root while the history view is open, and back closes it first", async () => {
    await run(nav.setActiveTab("things"));
    await run(nav.thingsDrillIntoRoom(HOME));
    await settle();
    assert.equal(nav.isAtRootForActiveTab(), true);
    host.on("GetThingActivity", () => []);
    await run(open.openThingHistory("a", "A"));
    assert.equal(nav.isAtRootForActiveTab(), false);
    nav.handleNavBackClick();
    await settle();
    assert.equal(el.thingsHistoryViewEl.hidden, true);
    assert.deepEqual(stackIds(), [HOME], "still inside the collection");
  });
});

describe("breadcrumbs", () => {
  it("shows the path off the level view, and a click on an item above cuts the stack to it", async () => {
    await run(nav.setActiveTab("things"));
    await run(nav.thingsDrillIntoRoom(HOME));
    await run(nav.thingsDrillInto("a"));
    await run(nav.thingsDrillInto("a1"));
    await settle();
    host.on("GetThingActivity", () => []);
    await run(open.openThingHistory("a1", "A1"));
    const crumbs = () => [...el.navBreadcrumbTrailEl.children].map((c) => `${c.className}:${c.textContent}`);
    assert.deepEqual(crumbs(), [
      "breadcrumb-btn:Home",
      "breadcrumb-sep:›",
      "breadcrumb-btn:A",
      "breadcrumb-sep:›",
      "breadcrumb-current:History",
    ]);
    el.navBreadcrumbTrailEl.querySelector<HTMLButtonElement>(`[data-breadcrumb-key="crumb:node:a"]`)!.click();
    await settle();
    assert.deepEqual(stackIds(), [HOME, "a"]);
    assert.equal(el.thingsHistoryViewEl.hidden, true);
    assert.deepEqual(listedIds(), ["a1", "a2"]);
  });

  it("selects the collection item on a first click and goes to the root on the second", async () => {
    await run(nav.setActiveTab("things"));
    await run(nav.thingsDrillIntoRoom(HOME));
    await run(nav.thingsDrillInto("a"));
    await settle();
    host.on("GetThingActivity", () => []);
    await run(open.openThingHistory("a", "A"));
    const key = `crumb:things-collection:${HOME}`;
    const item = () => el.navBreadcrumbTrailEl.querySelector<HTMLButtonElement>(`[data-breadcrumb-key="${key}"]`)!;
    item().click();
    assert.equal(uiState.thingsSelectedBreadcrumbKey, key);
    assert.equal(item().classList.contains("breadcrumb-btn--selected"), true);
    assert.deepEqual(stackIds(), [HOME, "a"], "the first click only selects");
    item().click();
    await settle();
    assert.deepEqual(stackIds(), [HOME]);
    assert.equal(el.thingsHistoryViewEl.hidden, true);
  });

  it("builds the navigation path handed to the command sheet", async () => {
    assert.deepEqual(nav.buildNavPathForActiveTab(), [{ id: "home", label: "Home" }]);
    await run(nav.setActiveTab("things"));
    await run(nav.thingsDrillIntoRoom(HOME));
    await settle();
    assert.deepEqual(nav.buildNavPathForActiveTab(), []);
    await run(nav.thingsDrillInto("a"));
    await run(nav.thingsDrillInto("a1"));
    await settle();
    assert.deepEqual(nav.buildNavPathForActiveTab(), [
      { id: `things-collection:${HOME}`, label: "Home" },
      { id: "a", label: "A" },
    ]);
  });
});

describe("opening things from anywhere", () => {
  it("walks three levels deep from the collection root, entering one level at a time", async () => {
    await run(nav.setActiveTab("things"));
    await run(nav.thingsDrillIntoRoom(HOME));
    await settle();
    await run(open.openThingFromActivity(HOME, "a1x"));
    await settle();
    assert.deepEqual(stackIds(), [HOME, "a", "a1", "a1x"]);
    assert.deepEqual(listedIds(), ["a1xy"]);
  });

  it("opens a sibling of the current level by popping one level and entering one", async () => {
    await run(nav.setActiveTab("things"));
    await run(nav.thingsDrillIntoRoom(HOME));
    await run(nav.thingsDrillInto("a"));
    await run(nav.thingsDrillInto("a1"));
    await settle();
    const before = host.sentOfType("GetThing").length;
    await run(open.openThingFromActivity(HOME, "a2"));
    await settle();
    assert.deepEqual(stackIds(), [HOME, "a", "a2"]);
    assert.equal(host.sentOfType("GetThing").length - before, 1);
  });

  it("selects the other collection first", async () => {
    await run(nav.setActiveTab("things"));
    await run(nav.thingsDrillIntoRoom(HOME));
    await settle();
    await run(open.openThingFromActivity(WORK, "w"));
    await settle();
    assert.equal(uiState.currentThingsCollectionId, WORK);
    assert.deepEqual(stackIds(), [WORK, "w"]);
  });

  it("places a thing directly from its ancestor path", async () => {
    uiState.currentThingsCollectionId = HOME;
    await run(open.navigateToThing("a1x"));
    await settle();
    assert.deepEqual(stackIds(), [HOME, "a", "a1", "a1x"]);
    assert.equal(uiState.activeTab, "things");
    assert.deepEqual(listedIds(), ["a1xy"]);
  });

  it("dispatches a tap on a row by its action", async () => {
    const opened: string[] = [];
    seamsModule.installScreenSeams({
      openItemActions: (r) => opened.push(`actions:${r.thingId}:${r.parentId}`),
      openPhotoViewer: (id) => opened.push(`photo:${id}`),
      openCollectionMenu: (id) => opened.push(`menu:${id}`),
    });
    await run(nav.setActiveTab("things"));
    await run(nav.thingsDrillIntoRoom(HOME));
    await settle();
    const zone = (id: string, which: string) =>
      el.thingsListEl.querySelector<HTMLElement>(`[data-thing-id="${id}"] .entity-item-zone--${which}`)!;
    zone("b", "actions").click();
    assert.deepEqual(opened, [`actions:b:${HOME}`]);
    assert.equal(uiState.thingsSelectedEntityId, "b");
    assert.equal(el.thingsListEl.querySelector('[data-thing-id="b"]')?.classList.contains("entity-item--selected"), true);
    const main = zone("a", "main");
    main.dataset["entityMeta"] = JSON.stringify({ nodeType: "thing", thing_type: "photo" });
    main.click();
    await settle();
    assert.deepEqual(opened, [`actions:b:${HOME}`, "photo:a"]);
    assert.deepEqual(stackIds(), [HOME], "a photo row opens the viewer instead of the level");
  });
});

describe("the history view", () => {
  it("lists the entries newest first with their kind, actor and time", async () => {
    await run(nav.setActiveTab("things"));
    host.on("GetThingActivity", () => [
      { event_type: "ThingCreated", payload_summary: 'Created "A" (note)', thing_id: "a", timestamp: "2025-01-10T08:00:00Z", actor_install_id: "abcdef0123456789" },
      { event_type: "ThingColorSet", payload_summary: "Color set to #1a6b5c", thing_id: "a", timestamp: "2025-01-11T08:00:00Z", actor_install_id: null },
      { event_type: "ThingParentSet", payload_summary: "Moved", thing_id: "a", timestamp: "bogus", extra_indicator: " ↑ " },
      { event_type: "DoDateAdded", payload_summary: "Do-date set to 2025-01-14T23:00:00.000Z", thing_id: "a", timestamp: "2025-01-12T08:00:00Z" },
      { event_type: "ThingTypeVersionPublished", payload_summary: "Definition pinned: @orvane/text-thing@1.0.0", thing_id: "a", timestamp: "2025-01-12T08:00:00Z" },
      {
        event_type: "ThingFieldValueSet",
        payload_summary: "Field '326f2f76-28cb-406f-ae28-df0d93926ab9' set: \"2025-01-14T23:00:00Z\"",
        thing_id: "a",
        timestamp: "2025-01-12T08:00:00Z",
      },
    ]);
    await run(open.openThingHistory("a", "A"));
    const items = [...el.thingsHistoryListEl.children] as HTMLElement[];
    const kinds = items.map((li) => li.querySelector(".thing-history-event-kind")?.textContent);
    // Every kind by its label, never its event's name; summaries in words and local dates.
    assert.deepEqual(kinds, ["Detail changed", "Kind set", "Do date set", "Moved", "Color changed", "Created"]);
    const summaries = items.map((li) => li.querySelector(".thing-history-event-summary-text")?.textContent);
    // The test's time zone is Europe/Amsterdam: 23:00 UTC is local midnight.
    assert.deepEqual(summaries, ["📅 Do date: Jan 15, 2025", "", "Jan 15, 2025", "", "", "“A”"]);
    assert.equal(items[3]?.querySelector(".thing-history-event-extra")?.textContent, "↑");
    assert.equal(items[3]?.querySelector("time")?.textContent, "", "an unreadable time is not shown as text");
    assert.ok(items[4]?.querySelector(".thing-color-chip"), "a colour chip for a colour change");
    assert.equal(items[4]?.querySelector(".thing-history-event-time")?.textContent, "By unknown install");
    assert.equal(items[5]?.querySelector(".thing-history-event-summary-id"), null, "no id in front of a person");
    assert.equal(items[5]?.querySelector(".thing-history-event-time")?.textContent, "By New device");
    assert.equal(el.thingsHistorySubtitleEl.textContent, "A");
    assert.equal(el.thingsFabBtn.hidden, true);
  });

  it("names each actor as the people tree knows them, once the tree is loaded", async () => {
    const ME = "11111111-0000-4000-8000-000000000001";
    const MY_PHONE = "11111111-0000-4000-8000-000000000002";
    const BEA = "22222222-0000-4000-8000-000000000001";
    const TABLET = "33333333-0000-4000-8000-000000000001";
    const STRANGER = "44444444-0000-4000-8000-000000000001";
    host.on("GetPeople", () => ({
      localInstallId: ME,
      people: [
        { id: "me", name: "Me", isMe: true, personas: [{ id: "p", name: "Private", installs: [{ installId: ME }, { installId: MY_PHONE }] }], unassignedInstalls: [] },
        { id: "bea", name: " Bea ", personas: [], unassignedInstalls: [{ installId: BEA }] },
        { id: "__unknown__", name: "", personas: [], unassignedInstalls: [{ installId: TABLET, deviceLabel: "Kitchen tablet" }] },
      ],
    }));
    // The view lists the newest first: the answer is oldest first.
    host.on("GetThingActivity", () =>
      [STRANGER, TABLET, BEA, MY_PHONE, ME].map((actor) => ({ event_type: "ThingRenamed", payload_summary: "Renamed", thing_id: "a", timestamp: "", actor_install_id: actor })),
    );
    const { loadPeopleLabels } = await import("../src/startup/people-labels");
    const people = await import("../src/forms/people");
    const actors = async () => {
      await run(open.openThingHistory("a", "A"));
      return [...el.thingsHistoryListEl.querySelectorAll(".thing-history-event-time:not(time)")].map((e) => e.textContent);
    };
    try {
      // Before the tree is known, no install id stands in for a name.
      assert.deepEqual(await actors(), ["By New device", "By New device", "By New device", "By New device", "By New device"]);
      assert.equal(await loadPeopleLabels(), true);
      assert.deepEqual(await actors(), [
        "By Me",
        "By Me",
        "By Bea",
        "By Kitchen tablet",
        "By New device",
      ]);
      assert.deepEqual(
        [ME, MY_PHONE, BEA, STRANGER].map((id) => seamsModule.seams.isLocalPersonInstall(id)),
        [true, true, false, false],
        "every device of the local person is me",
      );
      // A tree where this device belongs to nobody yet (no Me identity made): it still reads as Me.
      people.setPeopleTree({ localInstallId: ME, people: [] });
      assert.deepEqual((await actors()).slice(0, 3), ["By Me", "By New device", "By New device"]);
    } finally {
      people.setPeopleTree(null);
    }
  });

  it("makes the Me identity of a new installation before it names people, and keeps the tree it read when that fails", async () => {
    const ME = "11111111-0000-4000-8000-000000000001";
    const { loadPeopleLabels } = await import("../src/startup/people-labels");
    const people = await import("../src/forms/people");
    let made = false;
    host.on("GetPeople", () =>
      made
        ? { localInstallId: ME, people: [{ id: "me", name: "Ada", isMe: true, personas: [], unassignedInstalls: [{ installId: ME }] }] }
        : { localInstallId: ME, needsMeBootstrap: true, people: [] },
    );
    try {
      for (const [answer, name] of [
        [() => {
          throw new Error("the store is read-only");
        }, undefined],
        [() => {
          made = true;
          return {};
        }, "Ada"],
      ] as const) {
        host.on("BootstrapMeIdentity", answer);
        const before = host.sentOfType("BootstrapMeIdentity").length;
        assert.equal(await loadPeopleLabels(), true);
        assert.equal(host.sentOfType("BootstrapMeIdentity").length, before + 1);
        assert.equal(people.peopleTree()?.people[0]?.name, name);
      }
      // Once made, a later load asks for nothing more.
      await loadPeopleLabels();
      assert.equal(host.sentOfType("BootstrapMeIdentity").length, 2);
    } finally {
      people.setPeopleTree(null);
    }
  });

  it("says so when there are no events or the query fails", async () => {
    for (const [answer, text] of [
      [() => [], "No events yet."],
      [
        () => {
          throw new Error("GetThingActivity failed: boom");
        },
        "Could not load history.",
      ],
    ] as const) {
      host.on("GetThingActivity", answer);
      await run(open.openThingHistory("a", "A"));
      assert.equal(el.thingsHistoryListEl.textContent, text);
      assert.ok(el.thingsHistoryListEl.firstElementChild?.classList.contains("thing-history-event--empty"));
    }
  });
});

describe("repaint hooks and the index wait", () => {
  it("reloads after 0, 40, 80, 160, 320, 640 and 1000 ms until the change shows", async () => {
    const entry = uiState.thingsCollections.get(HOME)!;
    const times: number[] = [];
    const start = fake.clock.now();
    host.on("GetThings", (r) => {
      times.push(fake.clock.now() - start);
      return tree.list(String(r["parent_id"]), false);
    });
    const never = repaint.reloadChildrenUntil(entry.root, () => false);
    await fake.clock.advance(3000);
    assert.equal(await never, false);
    assert.deepEqual(times, [0, 40, 120, 280, 600, 1240, 2240]);

    times.length = 0;
    const soon = repaint.reloadChildrenUntil(entry.root, (node) => (node.children ?? []).some((c) => c.id === "late"));
    await fake.clock.advance(50);
    tree.add({ id: "late", label: "Late", parent: HOME });
    await fake.clock.advance(3000);
    assert.equal(await soon, true);
    assert.equal(times.length, 3, "stops at the first reload that shows the change");
  });

  it("repaints one row in place while its shape holds, and replaces it when the shape changes", async () => {
    await run(nav.setActiveTab("things"));
    await run(nav.thingsDrillIntoRoom(HOME));
    await settle();
    const rowOf = (id: string) => el.thingsListEl.querySelector<HTMLElement>(`.entity-item[data-thing-id="${id}"]`)!;
    const cached = (id: string) => list.topWorkspaceNode()!.children!.find((c) => c.id === id) as ThingNode;
    const first = rowOf("a");
    const other = rowOf("b");
    other.setAttribute("data-marker", "kept");

    cached("a").label = "A <i>renamed</i>";
    cached("a").color = "#1d5f8a";
    assert.equal(repaint.thingsRepaintRow("a"), true);
    assert.equal(rowOf("a"), first, "a rename and a colour keep the row element");
    assert.equal(first.querySelector(".entity-label")?.textContent, "A <i>renamed</i>");
    assert.equal(first.querySelector("i"), null, "the label is text");
    assert.equal(first.querySelector(".entity-item-zone--main")?.getAttribute("data-entity-label"), "A <i>renamed</i>");
    assert.match(first.querySelector(".entity-item-zone--actions")?.getAttribute("aria-label") ?? "", /A <i>renamed<\/i>/);
    assert.equal(first.style.getPropertyValue("--thing-accent"), "#1d5f8a");
    assert.equal(first.dataset["thingColor"], "#1d5f8a");
    assert.equal(first.dataset["thingReorderable"], "true");

    cached("a").color = null;
    assert.equal(repaint.thingsRepaintRow("a"), true);
    assert.equal(rowOf("a"), first);
    assert.equal(first.hasAttribute("data-thing-color"), false, "attributes the fresh row lacks are dropped");
    assert.equal(first.style.getPropertyValue("--thing-accent"), "");

    cached("a").content_locale = "de";
    assert.equal(repaint.thingsRepaintRow("a"), true);
    const replaced = rowOf("a");
    assert.notEqual(replaced, first, "a new badge is a new row");
    assert.ok(replaced.querySelector(".thing-lang-badge"));
    assert.equal(rowOf("b"), other);
    assert.equal(other.getAttribute("data-marker"), "kept", "the other rows are not touched");
    assert.deepEqual(listedIds(), ["a", "b"]);
  });

  it("does not reload on a pop to the parent; a projection update elsewhere reloads only that root", async () => {
    await run(nav.setActiveTab("things"));
    await run(nav.thingsDrillIntoRoom(HOME));
    await run(nav.thingsDrillInto("a"));
    await settle();
    let before = host.sentOfType("GetThings").length;
    await run(repaint.thingsAfterMutation({ stackChange: "pop-to-parent" }));
    assert.equal(host.sentOfType("GetThings").length, before);

    host.on("GetThingColor", () => ({ color: null }));
    before = host.sent.length;
    await run(repaint.thingsOnProjectionUpdate(WORK));
    const asked = host.sent.slice(before).map((r) => `${r["type"]}:${r["parent_id"] ?? r["thing_id"]}`);
    assert.deepEqual(asked.sort(), [`GetDeletedThings:${WORK}`, `GetThingColor:${WORK}`, `GetThings:${WORK}`]);
  });
});

describe("chats", () => {
  it("opens the conversation without a topic for the collection's own id, and a topic for a thing", async () => {
    await run(open.openChatTopicForThing(HOME));
    assert.equal(uiState.activeTab, "chat");
    assert.equal(uiState.chatView, "thread");
    assert.equal(uiState.chatConversationId, HOME);
    assert.equal(uiState.chatTopicThingId, null);
    uiState.chatConversationId = null;
    await run(open.openChatTopicForThing("a1"));
    assert.equal(uiState.chatConversationId, HOME, "found by walking up the parents");
    assert.equal(uiState.chatTopicThingId, "a1");
    assert.equal(el.chatRootViewEl.hidden, false);
    const crumbs = [...el.navBreadcrumbTrailEl.querySelectorAll("[data-breadcrumb-key]")].map((c) => c.textContent);
    assert.deepEqual(crumbs, ["Chats", "Home", "A1"]);

    // Back clears the topic first, then goes to the inbox.
    nav.handleNavBackClick();
    assert.equal(uiState.chatTopicThingId, null);
    assert.equal(uiState.chatView, "thread");
    nav.handleNavBackClick();
    assert.equal(uiState.chatView, "inbox");
    assert.equal(el.chatInboxViewEl.hidden, false);
  });

  it("selects and flashes a message on the first tap and opens its actions on the second", async () => {
    const actions: string[] = [];
    seamsModule.installScreenSeams({ openMessageActions: (id) => actions.push(id) });
    await run(open.openChatConversation(HOME));
    const button = document.createElement("button");
    button.className = "message-btn";
    button.dataset["entityType"] = "chat_message";
    button.dataset["entityId"] = "msg:m1";
    button.dataset["entityLabel"] = "hello";
    el.messageListEl.append(button);
    open.handleEntityButtonClick(button);
    assert.equal(uiState.thingsSelectedEntityId, "msg:m1");
    assert.equal(button.classList.contains("message-btn--selected"), true);
    assert.equal(button.classList.contains("message--flash"), true);
    assert.deepEqual(actions, []);
    open.handleEntityButtonClick(button);
    assert.deepEqual(actions, ["m1"]);
    button.remove();
  });
});

describe("the relay switch of a selected collection", () => {
  it("logs a background failure and schedules a reconnect; an awaited one reaches the caller", async () => {
    const reconnects: number[] = [];
    seamsModule.installScreenSeams({
      switchActiveRelayThingsCollection: async () => {
        throw new Error("JoinThingsCollection is not available in this build");
      },
      scheduleRelayReconnect: (ms) => reconnects.push(ms),
    });
    const warnings: unknown[][] = [];
    const original = console.warn;
    console.warn = (...args: unknown[]) => warnings.push(args);
    try {
      await run(nav.setActiveTab("things"));
      await run(nav.selectThingsCollection(HOME));
      await settle();
      assert.deepEqual(reconnects, [2000]);
      assert.equal(warnings.some((w) => w[0] === "relay join/subscribe failed"), true);
      await assert.rejects(run(nav.selectThingsCollection(WORK, { awaitRelayJoin: true })), /not available in this build/);
      assert.equal(uiState.currentThingsCollectionId, WORK, "the collection is open all the same");
    } finally {
      console.warn = original;
    }
  });
});
