import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { useFakeClock } from "./support/fake-clock";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import { FakeTree } from "./support/fake-tree";

installDom(readIndexHtml());
const list = await import("../src/things/things-list");
const state = await import("../src/state/ui-state");
const seamsModule = await import("../src/things/screen-seams");
const el = await import("../src/elements");

const { uiState } = state;
const ROOT = "c0000000-0000-4000-8000-000000000001";
let host: FakeHost;
let tree: FakeTree;

beforeEach(() => {
  localStorage.clear();
  state.resetUiStateForTests();
  list.resetThingsListForTests();
  seamsModule.resetScreenSeamsForTests();
  host = useFakeHost();
  tree = new FakeTree(host);
  el.activityJoinOverlayEl.hidden = true;
  el.thingsLevelViewEl.hidden = false;
  el.thingsHistoryViewEl.hidden = true;
  uiState.activeTab = "things";
});

async function openCollection(id = ROOT): Promise<void> {
  const entry = state.ensureThingsCollectionByThingId(id, "Home");
  uiState.currentThingsCollectionId = id;
  uiState.workspaceStack = [entry.root];
  await state.syncThingsForNode(id, entry.root, id);
}

function rows(): { id: string; section: string | null; done: boolean }[] {
  return [...el.thingsListEl.querySelectorAll<HTMLElement>(".entity-item[data-thing-id]")].map((row) => ({
    id: row.dataset["thingId"] ?? "",
    section: row.dataset["thingsSectionMember"] ?? null,
    done: row.querySelector(".entity-label--done") !== null,
  }));
}

function sectionHeaders(): string[] {
  return [...el.thingsListEl.querySelectorAll<HTMLElement>("li[data-things-section]")].map(
    (li) => `${li.dataset["thingsSection"]}:${li.textContent?.trim()}`,
  );
}

describe("a level of the open collection", () => {
  it("lists open things in stored order, done ones in a collapsed section, hides unit definitions everywhere", async () => {
    tree.collection(ROOT, "Home", [
      { id: "t1", label: "Buy milk" },
      { id: "t2", label: "Old task", status: "done" },
      { id: "t3", label: "Fix bike" },
      { id: "u1", label: "kg", thing_type_version: "@orvane/unit-kg@1" },
      { id: "u2", label: "litre", thing_type_version: "pack/unit@2", deleted: true },
      { id: "d1", label: "Gone", deleted: true },
    ]);
    await openCollection();
    list.renderThingsLevel();
    assert.deepEqual(rows(), [
      { id: "t1", section: null, done: false },
      { id: "t3", section: null, done: false },
    ]);
    assert.deepEqual(sectionHeaders(), ["done:DONE THINGS(1)", "deleted:DELETED THINGS(1)"]);
    assert.equal(el.thingsLevelTitleEl.textContent, "Home");
    assert.equal(el.thingsLevelHeaderEl.getAttribute("aria-label"), "Open actions for Home");
    const main = el.thingsListEl.querySelector<HTMLElement>('[data-thing-id="t1"] .entity-item-zone--main');
    assert.equal(main?.dataset["entityAction"], "drill");
    assert.equal(main?.dataset["entityLabel"], "Buy milk");
    assert.deepEqual(JSON.parse(main?.dataset["entityMeta"] ?? "{}"), { nodeType: "thing", thing_type: "thing" });
  });

  it("keeps a thing marked done in this session among the open rows, in the done style", async () => {
    tree.collection(ROOT, "Home", [
      { id: "t1", label: "A", status: "done" },
      { id: "t2", label: "B", status: "done" },
    ]);
    await openCollection();
    uiState.sessionDoneThingIds.add("t1");
    list.renderThingsLevel();
    assert.deepEqual(rows(), [{ id: "t1", section: null, done: true }]);
    assert.deepEqual(sectionHeaders(), ["done:DONE THINGS(1)"]);
    // A new list session (a reload of the page) moves it into the done section.
    state.clearThingsListSession();
    list.renderThingsLevel();
    assert.deepEqual(rows(), []);
    assert.deepEqual(sectionHeaders(), ["done:DONE THINGS(2)"]);
    assert.equal(el.thingsListEl.querySelector(".things-collections-empty"), null);
  });

  it("toggles a section in place and leaves the open rows alone until a forced paint", async () => {
    tree.collection(ROOT, "Home", [
      { id: "t1", label: "Open" },
      { id: "t2", label: "Done", status: "done" },
    ]);
    await openCollection();
    list.renderThingsLevel();
    const openRow = el.thingsListEl.querySelector('[data-thing-id="t1"]');
    el.thingsListEl.querySelector<HTMLButtonElement>(".things-section-toggle")?.click();
    assert.equal(uiState.showDoneThings, true);
    assert.deepEqual(rows(), [
      { id: "t1", section: null, done: false },
      { id: "t2", section: "done", done: true },
    ]);
    assert.equal(el.thingsListEl.querySelector('[data-thing-id="t1"]'), openRow, "the open row was not rebuilt");
    const toggle = el.thingsListEl.querySelector<HTMLElement>(".things-section-toggle");
    assert.equal(toggle?.getAttribute("aria-expanded"), "true");
    assert.equal(toggle?.getAttribute("aria-label"), "Collapse DONE THINGS");

    // A paint asked for elsewhere is skipped; a forced one rebuilds.
    const node = list.topWorkspaceNode()!;
    list.renderThingsListInto(el.thingsListEl, node);
    assert.equal(el.thingsListEl.querySelector('[data-thing-id="t1"]'), openRow);
    list.renderThingsListInto(el.thingsListEl, node, { force: true });
    assert.notEqual(el.thingsListEl.querySelector('[data-thing-id="t1"]'), openRow);
    assert.equal(rows().length, 2);
  });

  it("shows drill indicators from the counts delivered with the level, without a request per row", async () => {
    tree.collection(ROOT, "Home", [
      { id: "t1", label: "Parent" },
      { id: "t2", label: "Leaf" },
    ]);
    tree.add({ id: "t1a", label: "Child", parent: "t1" });
    await openCollection();
    list.renderThingsLevel();
    await list.scheduleThingsLevelDrillHintsAfterNavigate();
    assert.equal(host.sentOfType("GetThingDescendantCount").length, 0);
    const indicator = (id: string) => el.thingsListEl.querySelector(`[data-thing-id="${id}"] .thing-row-drill-indicator`) !== null;
    assert.equal(indicator("t1"), true);
    assert.equal(indicator("t2"), false);
    assert.equal(el.thingsListEl.querySelector('[data-thing-id="t1"]')?.classList.contains("entity-item--has-in"), true);

    // Uncached ids are asked once each; a failed count means no indicator.
    uiState.thingDescendantCounts.clear();
    host.on("GetThingDescendantCount", (r) => {
      if (r["thing_id"] === "t2") throw new Error("boom");
      return { count: 3 };
    });
    await list.refreshThingDrillHints(["t1", "t2"]);
    await list.refreshThingDrillHints(["t1", "t2"]);
    assert.equal(host.sentOfType("GetThingDescendantCount").length, 2);
    assert.equal(uiState.thingDescendantCounts.get("t2"), 0);
  });

  it("marks rows in a foreign content language and special things", async () => {
    tree.collection(ROOT, "Home", [{ id: "t1", label: "Kaas", special: true }]);
    await openCollection();
    const node = list.topWorkspaceNode()!;
    const child = node.children?.[0] as { content_locale: string | null };
    child.content_locale = "nl-NL";
    list.renderThingsLevel();
    const row = el.thingsListEl.querySelector<HTMLElement>('[data-thing-id="t1"]')!;
    assert.equal(row.classList.contains("entity-item--foreign-lang"), true);
    assert.equal(row.classList.contains("entity-item--special"), true);
    assert.equal(row.querySelector(".thing-lang-badge")?.textContent, "NL");
    assert.equal(row.querySelector(".entity-item-zone--actions")?.getAttribute("aria-label"), "Actions for ⭐ Kaas");
  });
});

describe("the collections list", () => {
  it("orders by attention tier, unread count, then label ignoring case; archived ones in their section", () => {
    const add = (id: string, label: string) => state.ensureThingsCollectionByThingId(id, label);
    add("a", "beta");
    add("b", "Alpha");
    add("c", "Quiet one");
    add("d", "Busy");
    add("e", "Old");
    uiState.thingsCollectionAttention.set("c", "quiet");
    uiState.thingsCollectionAttention.set("e", "archived");
    uiState.thingsCollectionUnreadCounts.set("d", 4);
    list.renderThingsLevel();
    const ids = () =>
      [...el.thingsListEl.querySelectorAll<HTMLElement>("[data-things-collection-id]")].map((r) => r.dataset["thingsCollectionId"]);
    assert.deepEqual(ids(), ["d", "b", "a", "c"]);
    assert.deepEqual(sectionHeaders(), ["archived:archived Things(1)"]);
    el.thingsListEl.querySelector<HTMLButtonElement>('[data-things-section="archived"] button')?.click();
    assert.deepEqual(ids(), ["d", "b", "a", "c", "e"]);
    const first = el.thingsListEl.querySelector<HTMLElement>('[data-things-collection-id="d"]')!;
    assert.equal(first.querySelector(".entity-item-zone--main")?.getAttribute("aria-label"), "Open Busy");
    assert.equal(first.querySelector(".entity-item-zone--actions")?.getAttribute("data-entity-action"), "things-collection-menu");
    assert.equal(first.querySelector(".entity-item-zone--main")?.getAttribute("data-entity-action"), "enter-things-collection");
  });

  it("shows the empty text and opens the join panel once, closing it only when it opened it", () => {
    list.renderThingsLevel();
    assert.equal(el.thingsListEl.querySelector(".things-collections-empty")?.textContent, "No Things yet. Tap + below to join or create.");
    assert.equal(el.activityJoinOverlayEl.hidden, false);
    assert.equal(el.activityFabBtn.hidden, false);
    // The person closes it; the same empty list does not reopen it.
    el.activityJoinOverlayEl.hidden = true;
    list.renderThingsLevel();
    assert.equal(el.activityJoinOverlayEl.hidden, true);

    // A list that becomes non-empty closes a panel this rule opened ...
    list.resetThingsListForTests();
    list.renderThingsLevel();
    assert.equal(el.activityJoinOverlayEl.hidden, false);
    state.ensureThingsCollectionByThingId("x", "Garden");
    list.renderThingsLevel();
    assert.equal(el.activityJoinOverlayEl.hidden, true);
    // ... but not one the person opened.
    el.activityJoinOverlayEl.hidden = false;
    list.renderThingsLevel();
    assert.equal(el.activityJoinOverlayEl.hidden, false);
  });
});

describe("empty levels", () => {
  it("opens the type chooser once per empty collection root and not again after the person closed it", async () => {
    const fake = useFakeClock();
    try {
      let open = false;
      let opened = 0;
      seamsModule.installScreenSeams({
        isTypeChooserOpen: () => open,
        openTypeChooser: () => {
          open = true;
          opened += 1;
        },
        closeTypeChooser: () => {
          open = false;
        },
      });
      tree.collection(ROOT, "Empty");
      await openCollection();
      list.renderThingsLevel();
      await fake.clock.advance(1000);
      assert.equal(opened, 1);
      open = false;
      list.renderThingsLevel();
      await fake.clock.advance(1000);
      assert.equal(opened, 1);
    } finally {
      fake.restore();
    }
  });

  it("leaves a chooser the person opened again when the level fills", async () => {
    const fake = useFakeClock();
    try {
      let open = false;
      let openings = 0;
      seamsModule.installScreenSeams({
        isTypeChooserOpen: () => open,
        typeChooserOpening: () => openings,
        openTypeChooser: () => {
          open = true;
          openings += 1;
        },
        closeTypeChooser: () => {
          open = false;
        },
      });
      tree.collection(ROOT, "Empty");
      await openCollection();
      list.renderThingsLevel();
      await fake.clock.advance(1000);
      assert.equal(openings, 1, "the empty level offers the chooser");
      // Closed on its backdrop, then opened from the "+".
      openings += 1;
      tree.add({ id: "first", label: "First", parent: ROOT });
      await openCollection();
      list.renderThingsLevel();
      await fake.clock.advance(1000);
      assert.equal(open, true);
    } finally {
      fake.restore();
    }
  });

  it("reloads an empty level after 50, 120, 250 and 500 ms while it stays empty, then renders", async () => {
    const fake = useFakeClock();
    try {
      tree.collection(ROOT, "Home");
      await openCollection();
      const before = host.sentOfType("GetThings").length;
      list.renderThingsLevel();
      const loads = () => host.sentOfType("GetThings").length - before;
      await fake.clock.advance(0);
      assert.equal(loads(), 1);
      for (const [delay, expected] of [
        [49, 1],
        [1, 2],
        [120, 3],
        [250, 4],
        [499, 4],
        [1, 5],
        [5000, 5],
      ] as const) {
        await fake.clock.advance(delay);
        assert.equal(loads(), expected, `after +${delay} ms`);
      }
    } finally {
      fake.restore();
    }
  });

  it("stops reloading once the first child arrives and paints it", async () => {
    const fake = useFakeClock();
    try {
      tree.collection(ROOT, "Home");
      await openCollection();
      list.renderThingsLevel();
      await fake.clock.advance(60);
      tree.add({ id: "late", label: "Arrived", parent: ROOT });
      await fake.clock.advance(120);
      const count = host.sentOfType("GetThings").length;
      await fake.clock.advance(2000);
      assert.equal(host.sentOfType("GetThings").length, count);
      assert.deepEqual(rows(), [{ id: "late", section: null, done: false }]);
    } finally {
      fake.restore();
    }
  });
});

describe("back buttons and floating buttons", () => {
  it("labels the back button by where back leads and hides the breadcrumb bar on the level view", async () => {
    tree.collection(ROOT, "Home", [{ id: "t1", label: "Deep" }]);
    await openCollection();
    list.renderThingsLevel();
    assert.equal(el.navBreadcrumbEl.hidden, true);
    assert.equal(el.thingsLevelBackBtn.getAttribute("aria-label"), "Back to Things");
    (await import("../src/i18n/i18n")).applyTranslations(document);
    assert.equal(el.thingsLevelBackBtn.textContent, "< Back");
    const root = list.topWorkspaceNode()!;
    uiState.workspaceStack = [root, root.children![0]!];
    list.renderThingsLevel();
    assert.equal(el.thingsLevelBackBtn.getAttribute("aria-label"), "Back one level");
    assert.equal(el.thingsFabBtn.hidden, false);
    assert.equal(el.thingsFabBtn.getAttribute("aria-label"), "Add new item");
    uiState.currentThingsCollectionId = null;
    uiState.workspaceStack = [];
    list.renderThingsLevel();
    assert.equal(el.thingsLevelBackBtn.getAttribute("aria-label"), "Back to Plan");
    assert.equal(el.thingsFabBtn.hidden, true);
  });

  it("keeps the text nodes of the level's controls across a repaint of the same level, and redraws a changed title", async () => {
    // WebKit drops a click whose pressed text node was replaced before the release.
    tree.collection(ROOT, "Home", [{ id: "t1", label: "Deep" }]);
    await openCollection();
    list.renderThingsLevel();
    const controls: [string, () => Node | null][] = [
      ["the add button's glyph", () => el.thingsFabBtn.querySelector(".fab-glyph")?.firstChild ?? null],
      ["the back button", () => el.thingsLevelBackBtn.firstChild],
      ["the header's title", () => el.thingsLevelTitleEl.firstChild],
    ];
    const before = controls.map(([, node]) => node());
    for (const [i, [what]] of controls.entries()) assert.ok(before[i], what);
    list.renderThingsLevel();
    list.renderThingsLevel();
    for (const [i, [what, node]] of controls.entries()) assert.equal(node(), before[i], what);

    const root = list.topWorkspaceNode()!;
    uiState.workspaceStack = [root, root.children![0]!];
    list.renderThingsLevel();
    assert.equal(el.thingsLevelTitleEl.textContent, "Deep");
    assert.notEqual(el.thingsLevelTitleEl.firstChild, before[2]);
  });
});
