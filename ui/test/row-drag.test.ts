import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock, type FakeClock } from "./support/fake-clock";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import { FakeTree } from "./support/fake-tree";

installDom(readIndexHtml());
const drag = await import("../src/things/row-drag");
const list = await import("../src/things/things-list");
const state = await import("../src/state/ui-state");
const seamsModule = await import("../src/things/screen-seams");
const el = await import("../src/elements");

const { uiState } = state;
const ROOT = "c0000000-0000-4000-8000-000000000001";
const ROW_H = 50;
let host: FakeHost;
let tree: FakeTree;
let fake: { clock: FakeClock; restore: () => void };
let opened: string[] = [];

beforeEach(async () => {
  fake = useFakeClock();
  localStorage.clear();
  state.resetUiStateForTests();
  list.resetThingsListForTests();
  seamsModule.resetScreenSeamsForTests();
  drag.resetRowDragForTests();
  drag.installRowDrag();
  opened = [];
  seamsModule.installScreenSeams({ openItemActions: (r) => opened.push(r.thingId) });
  host = useFakeHost();
  tree = new FakeTree(host);
  host.on("SetThingOrder", () => null);
  tree.collection(ROOT, "Home", [
    { id: "a", label: "A" },
    { id: "b", label: "B" },
    { id: "c", label: "C" },
    { id: "d", label: "D", status: "done" },
  ]);
  el.thingsLevelViewEl.hidden = false;
  el.thingsHistoryViewEl.hidden = true;
  uiState.activeTab = "things";
  const entry = state.ensureThingsCollectionByThingId(ROOT, "Home");
  uiState.currentThingsCollectionId = ROOT;
  uiState.workspaceStack = [entry.root];
  await state.syncThingsForNode(ROOT, entry.root, ROOT);
  list.paintThingsList(entry.root, { force: true });
  layOut();
});

afterEach(() => fake.restore());

/** Rows 50 px high from the top of a 400 px list, in DOM order, recomputed on every read; it scrolls 0..1000 px. */
function layOut(): void {
  let scrolled = 0;
  Object.defineProperty(el.thingsListEl, "scrollTop", {
    configurable: true,
    get: () => scrolled,
    set: (v: number) => {
      scrolled = Math.max(0, Math.min(1000, v));
    },
  });
  const box = (top: number, height: number, width = 400) =>
    ({ top, bottom: top + height, left: 0, right: width, width, height, x: 0, y: top, toJSON: () => ({}) }) as DOMRect;
  el.thingsListEl.getBoundingClientRect = () => box(0, 400);
  for (const row of el.thingsListEl.querySelectorAll<HTMLElement>(".entity-item")) {
    row.getBoundingClientRect = () => {
      const index = [...el.thingsListEl.querySelectorAll(".entity-item")].indexOf(row);
      return box(index * ROW_H - el.thingsListEl.scrollTop, ROW_H);
    };
  }
}

function row(id: string): HTMLElement {
  return el.thingsListEl.querySelector<HTMLElement>(`.entity-item[data-thing-id="${id}"]`) as HTMLElement;
}

function order(): string[] {
  return [...el.thingsListEl.querySelectorAll<HTMLElement>('.entity-item[data-thing-reorderable="true"]')].map((r) => r.dataset["thingId"] ?? "");
}

function pointer(type: string, x: number, y: number, target: EventTarget, extra: Record<string, unknown> = {}): Event {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 });
  Object.assign(event, { pointerId: 3, pointerType: "mouse", ...extra });
  target.dispatchEvent(event);
  return event;
}

const actionsZone = (id: string) => row(id).querySelector(".entity-item-zone--actions") as Element;
const mainZone = (id: string) => row(id).querySelector(".entity-item-zone--main") as Element;

describe("dragging a row by its actions zone", () => {
  it("starts at 24 px, not at 23, and writes the new order once with the done things after it", async () => {
    pointer("pointerdown", 10, 25, actionsZone("a"));
    pointer("pointermove", 10, 48, document);
    assert.equal(drag.thingDragSessionIsActive(), false, "23 px is still a press");
    pointer("pointermove", 10, 49, document);
    assert.equal(drag.thingDragSessionIsActive(), true, "24 px starts the drag");
    assert.ok(row("a").classList.contains("entity-item--dragging"));
    pointer("pointermove", 10, 110, document);
    assert.deepEqual(order(), ["b", "a", "c"]);
    pointer("pointerup", 10, 110, document);
    await fake.clock.advance(10);
    assert.deepEqual(host.sentOfType("SetThingOrder"), [
      { type: "SetThingOrder", parent_id: ROOT, thing_ids: ["b", "a", "c", "d"], moved_thing_id: "a" },
    ]);
    assert.equal(drag.consumeThingDragClickSuppression(), true, "the click after the drag is swallowed");
    assert.equal(drag.consumeThingDragClickSuppression(), false);
  });

  it("sends nothing for a plain tap, and nothing (but swallows the click) for a drag back to its place", async () => {
    pointer("pointerdown", 10, 25, actionsZone("b"));
    pointer("pointerup", 10, 25, document);
    assert.equal(drag.consumeThingDragClickSuppression(), false, "a tap reaches the navigation layer");
    pointer("pointerdown", 10, 75, actionsZone("b"));
    pointer("pointermove", 10, 140, document);
    assert.deepEqual(order(), ["a", "c", "b"]);
    pointer("pointermove", 10, 60, document);
    pointer("pointerup", 10, 60, document);
    await fake.clock.advance(10);
    assert.deepEqual(order(), ["a", "b", "c"]);
    assert.deepEqual(host.sentOfType("SetThingOrder"), []);
    assert.equal(drag.consumeThingDragClickSuppression(), true);
  });

  it("swallows a click only within 400 ms", async () => {
    pointer("pointerdown", 10, 25, actionsZone("a"));
    pointer("pointermove", 10, 140, document);
    pointer("pointerup", 10, 140, document);
    await fake.clock.advance(401);
    assert.equal(drag.consumeThingDragClickSuppression(), false);
  });

  it("ignores the right and middle buttons and counts a pen as touch", () => {
    for (const button of [1, 2]) {
      const event = new MouseEvent("pointerdown", { bubbles: true, cancelable: true, clientX: 10, clientY: 25, button });
      Object.assign(event, { pointerId: 3, pointerType: "mouse" });
      actionsZone("a").dispatchEvent(event);
      pointer("pointermove", 10, 140, document);
      assert.equal(drag.thingDragSessionIsActive(), false, `button ${button}`);
    }
    const down = pointer("pointerdown", 10, 25, actionsZone("a"), { pointerType: "pen" });
    assert.equal(down.defaultPrevented, true, "a pen press is held like a touch");
    assert.equal(drag.thingDragHandledByPointer(), true);
    pointer("pointercancel", 10, 25, document, { pointerType: "pen" });
    assert.equal(drag.thingDragSessionBlocksLevelSwipe(), false);
  });

  it("counts the left tenth of a row as the actions zone", () => {
    pointer("pointerdown", 39, 75, mainZone("b"));
    assert.equal(drag.thingDragSessionBlocksLevelSwipe(), true);
    pointer("pointerup", 39, 75, document);
    pointer("pointerdown", 41, 75, mainZone("b"));
    assert.equal(drag.thingDragSessionBlocksLevelSwipe(), false);
  });
});

describe("long presses", () => {
  it("opens the row actions after 1000 ms in the main zone, unless moved more than 24 px", async () => {
    pointer("pointerdown", 200, 25, mainZone("a"));
    await fake.clock.advance(999);
    assert.deepEqual(opened, []);
    await fake.clock.advance(1);
    assert.deepEqual(opened, ["a"]);
    pointer("pointerup", 200, 25, document);
    assert.equal(drag.consumeThingDragClickSuppression(), true, "the release after it does not also drill");

    pointer("pointerdown", 200, 75, mainZone("b"));
    pointer("pointermove", 200, 100, document);
    await fake.clock.advance(1500);
    assert.deepEqual(opened, ["a"], "moving 25 px disarms it");
  });

  it("opens them when an active drag is held 2 s without changing the order, never after a change", async () => {
    pointer("pointerdown", 10, 25, actionsZone("a"));
    pointer("pointermove", 10, 30, document);
    await fake.clock.advance(999);
    pointer("pointermove", 10, 45, document);
    assert.equal(drag.thingDragSessionIsActive(), false);
    pointer("pointermove", 10, 50, document);
    assert.equal(drag.thingDragSessionIsActive(), true);
    await fake.clock.advance(1999);
    assert.deepEqual(opened, []);
    await fake.clock.advance(1);
    assert.deepEqual(opened, ["a"]);
    assert.equal(drag.thingDragSessionIsActive(), false, "the hold ends the drag");
    assert.equal(drag.consumeThingDragClickSuppression(), true);

    pointer("pointerdown", 10, 25, actionsZone("a"));
    pointer("pointermove", 10, 140, document);
    await fake.clock.advance(3000);
    assert.deepEqual(opened, ["a"], "the order changed: holding does nothing");
    pointer("pointerup", 10, 140, document);
  });
});

describe("auto-scroll and the order written", () => {
  it("steps by the distance into the 72 px edge bands, at most 14 px a frame", () => {
    const cases: [number, number][] = [
      [200, 0],
      [72, 0],
      [71, -1],
      [62, -2],
      [0, -14],
      [-100, -14],
      [328, 0],
      [329, 1],
      [338, 2],
      [400, 14],
      [330.5, 1],
    ];
    for (const [y, step] of cases) assert.equal(drag.autoScrollStep(y, 0, 400), step, `y ${y}`);
  });

  it("scrolls the list each frame while the pointer stays near its bottom edge", async () => {
    pointer("pointerdown", 10, 25, actionsZone("a"));
    pointer("pointermove", 10, 399, document);
    await fake.clock.advance(16 * 3);
    assert.equal(el.thingsListEl.scrollTop, 3 * 14);
    pointer("pointerup", 10, 399, document);
    const before = el.thingsListEl.scrollTop;
    await fake.clock.advance(100);
    assert.equal(el.thingsListEl.scrollTop, before, "no scrolling after the drag");
  });

  it("reconciles the plan with the stored siblings", () => {
    assert.deepEqual(drag.planOrder(["c", "x", "a"], ["a", "b", "c"]), ["c", "a", "b"]);
    assert.deepEqual(drag.reconcileOrder(["c", "a", "b"], ["a", "b", "c", "new"]), ["c", "a", "b", "new"]);
    assert.deepEqual(drag.reconcileOrder(["c", "a", "gone"], ["a", "c"]), ["c", "a"]);
  });

  it("appends a sibling created meanwhile on another device instead of failing", async () => {
    pointer("pointerdown", 10, 125, actionsZone("c"));
    pointer("pointermove", 10, 10, document);
    tree.add({ id: "e", label: "E", parent: ROOT });
    pointer("pointerup", 10, 10, document);
    await fake.clock.advance(10);
    assert.deepEqual(host.sentOfType("SetThingOrder")[0]?.["thing_ids"], ["c", "a", "b", "d", "e"]);
  });

  it("repaints the stored order when the reload before writing fails", async () => {
    pointer("pointerdown", 10, 125, actionsZone("c"));
    pointer("pointermove", 10, 10, document);
    assert.deepEqual(order(), ["c", "a", "b"]);
    // The reload inside the write fails; the one after it answers.
    let calls = 0;
    host.on("GetThings", (r) => {
      calls += 1;
      if (calls === 1) throw new Error("index busy");
      return tree.list(String(r["parent_id"]), false);
    });
    pointer("pointerup", 10, 10, document);
    await fake.clock.advance(10);
    assert.deepEqual(host.sentOfType("SetThingOrder"), []);
    assert.deepEqual(order(), ["a", "b", "c"], "the list shows what is stored");
  });
});
