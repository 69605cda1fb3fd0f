import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock, type FakeClock } from "./support/fake-clock";
import { useFakeHost } from "./support/fake-host";
import { FakeTree } from "./support/fake-tree";
import {
  frameOffset,
  hasHorizontalIntent,
  hasVerticalIntent,
  headerCardIntent,
  isFling,
  settleEasing,
  shouldCommit,
  SWIPE,
} from "../src/things/swipe-rules";

describe("swipe thresholds", () => {
  it("decides the axis of a move", () => {
    const cases: [number, number, "h" | "v" | "-"][] = [
      [18, 0, "h"],
      [17, 0, "-"],
      [18, 12, "-"], // 18 is not more than 1.5 x 12
      [19, 12, "h"],
      [5, 20, "v"], // mostly vertical: 20 px down and 5 px sideways
      [0, 13, "-"],
      [10, 14, "-"], // 14 is not more than 1.4 x 10
      [-30, 2, "h"],
    ];
    for (const [dx, dy, want] of cases) {
      const got = hasHorizontalIntent(dx, dy) ? "h" : hasVerticalIntent(dx, dy) ? "v" : "-";
      assert.equal(got, want, `dx ${dx} dy ${dy}`);
    }
  });

  it("starts a pan on the header card only rightwards", () => {
    assert.equal(headerCardIntent(8, 0), "start");
    assert.equal(headerCardIntent(7, 0), "pending");
    assert.equal(headerCardIntent(-8, 0), "give-up");
    assert.equal(headerCardIntent(9, 30), "pending");
  });

  it("recognises flings", () => {
    assert.equal(isFling(0.4, 10, 0), true);
    assert.equal(isFling(-0.5, -40, 10), true);
    assert.equal(isFling(0.39, 40, 0), false);
    assert.equal(isFling(0.8, 9, 0), false);
    assert.equal(isFling(0.8, 20, 20), false);
  });

  it("commits at 35 % of the width or on a fling in its direction, never when blocked or flung back", () => {
    const width = 400;
    const cases: { name: string; direction: "child" | "parent"; dx: number; v: number; blocked?: boolean; want: boolean }[] = [
      { name: "40 % back", direction: "parent", dx: 160, v: 0, want: true },
      { name: "30 % back with 0.5 px/ms", direction: "parent", dx: 120, v: 0.5, want: true },
      { name: "30 % back with 0.1 px/ms", direction: "parent", dx: 120, v: 0.1, want: false },
      { name: "40 % forward", direction: "child", dx: -160, v: 0, want: true },
      { name: "40 % but flung the other way", direction: "child", dx: -160, v: 0.5, want: false },
      { name: "moved against its direction", direction: "parent", dx: -50, v: 0, want: false },
      { name: "blocked forward", direction: "child", dx: -300, v: -1, blocked: true, want: false },
    ];
    for (const c of cases) {
      const got = shouldCommit({ direction: c.direction, dx: c.dx, width, velocityX: c.v, blocked: c.blocked ?? false });
      assert.equal(got, c.want, c.name);
    }
  });

  it("eases the settle after the first quarter and rubber-bands a blocked move", () => {
    assert.equal(settleEasing(0), 0);
    assert.equal(settleEasing(0.25), 0);
    assert.ok(Math.abs(settleEasing(0.625) - (1 - 0.5 ** 3)) < 1e-12);
    assert.equal(settleEasing(1), 1);
    assert.equal(settleEasing(1.5), 1);
    assert.ok(settleEasing(0.4) < settleEasing(0.5));
    assert.equal(frameOffset(-200, 400, true), -70);
    assert.equal(frameOffset(-1000, 400, true), -140); // at most 0.35 of the width
    assert.equal(frameOffset(-1000, 400, false), -400);
  });
});

installDom(readIndexHtml());
const swipe = await import("../src/things/level-swipe");
const state = await import("../src/state/ui-state");
const list = await import("../src/things/things-list");
const el = await import("../src/elements");

describe("the level gesture on a touch screen", () => {
  const ROOT = "c0000000-0000-4000-8000-000000000001";
  let calls: string[];
  let fake: { clock: FakeClock; restore: () => void };
  let coarse = true;

  beforeEach(async () => {
    fake = useFakeClock();
    calls = [];
    coarse = true;
    (window as unknown as { matchMedia: (q: string) => { matches: boolean } }).matchMedia = (q: string) => ({
      matches: coarse && q.includes("coarse"),
    });
    (globalThis as { matchMedia?: unknown }).matchMedia = window.matchMedia;
    Object.defineProperty(el.thingsLevelStageEl, "clientWidth", { value: 400, configurable: true });
    state.resetUiStateForTests();
    list.resetThingsListForTests();
    swipe.resetLevelSwipeForTests();
    const host = useFakeHost();
    new FakeTree(host).collection(ROOT, "Home", [{ id: "t1", label: "Parent" }, { id: "t2", label: "Leaf" }]).add({
      id: "t1a",
      label: "Child",
      parent: "t1",
    });
    const entry = state.ensureThingsCollectionByThingId(ROOT, "Home");
    uiState().activeTab = "things";
    uiState().currentThingsCollectionId = ROOT;
    uiState().workspaceStack = [entry.root];
    await state.syncThingsForNode(ROOT, entry.root, ROOT);
    el.thingsLevelViewEl.hidden = false;
    el.thingsHistoryViewEl.hidden = true;
    el.commandOverlayEl.hidden = true;
    el.itemActionsOverlayEl.hidden = true;
    list.renderThingsLevel();
    swipe.installLevelSwipe({
      goParent: () => calls.push("parent"),
      goChild: (id) => calls.push(`child:${id}`),
      goThingsCollection: (id) => calls.push(`collection:${id}`),
      goExitThingsCollection: () => calls.push("exit"),
      goActivity: () => calls.push("activity"),
      thingsHistoryOpen: () => false,
    });
  });

  afterEach(() => fake.restore());

  function uiState() {
    return state.uiState;
  }

  function pointer(type: string, x: number, y: number, target: Element = el.thingsListEl): void {
    const event = new window.MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 });
    Object.assign(event, { pointerId: 7, pointerType: "touch" });
    target.dispatchEvent(event);
  }

  it("never starts a pan on a mostly vertical move", async () => {
    pointer("pointerdown", 100, 100);
    pointer("pointermove", 105, 120);
    pointer("pointermove", 200, 125);
    assert.equal(swipe.isLevelSwipeActive(), false);
    pointer("pointerup", 200, 125);
    await fake.clock.advance(400);
    assert.deepEqual(calls, []);
  });

  it("goes back when released past 35 % of the width, and springs back short of it", async () => {
    pointer("pointerdown", 50, 100);
    pointer("pointermove", 80, 100);
    assert.equal(swipe.isLevelSwipeActive(), true);
    assert.ok(el.thingsLevelStageEl.classList.contains("things-level-stage--parent-up"));
    await fake.clock.advance(100);
    pointer("pointermove", 110, 100);
    pointer("pointerup", 110, 100);
    await fake.clock.advance(SWIPE.animationSafetyMs);
    assert.deepEqual(calls, [], "60 px of 400 springs back");
    assert.equal(swipe.isLevelSwipeActive(), false);
    assert.equal(el.thingsLevelStageEl.classList.contains("things-level-stage--parent-up"), false);

    pointer("pointerdown", 50, 100);
    pointer("pointermove", 80, 100);
    await fake.clock.advance(100);
    pointer("pointermove", 250, 100);
    pointer("pointerup", 250, 100);
    await fake.clock.advance(SWIPE.animationSafetyMs);
    assert.deepEqual(calls, ["exit"], "at the collection root, back leaves the collection");
  });

  it("rubber-bands a leftward swipe on a row without children and springs back", async () => {
    // Rows have no layout in this page, so the row under the finger is none: the move is blocked.
    pointer("pointerdown", 300, 100);
    pointer("pointermove", 250, 100);
    pointer("pointermove", 100, 100);
    assert.match(el.thingsLevelPeekEl.style.transform, /translate\(330px/, "400 − 0.35 × 200");
    pointer("pointermove", -300, 100);
    assert.match(el.thingsLevelPeekEl.style.transform, /translate\(260px/, "never beyond 0.35 of the width");
    pointer("pointerup", -300, 100);
    await fake.clock.advance(SWIPE.animationSafetyMs);
    assert.deepEqual(calls, []);
    assert.equal(el.thingsLevelPeekEl.style.transform, "");
  });

  it("does nothing on a fine pointer", async () => {
    coarse = false;
    pointer("pointerdown", 50, 100);
    pointer("pointermove", 300, 100);
    pointer("pointerup", 300, 100);
    await fake.clock.advance(400);
    assert.equal(swipe.isLevelSwipeActive(), false);
    assert.deepEqual(calls, []);
  });

  it("takes native swipes: right goes back, left drills only into a row touched in the last 800 ms", async () => {
    const root = list.topWorkspaceNode()!;
    uiState().workspaceStack = [root, root.children![0]!];
    assert.equal(swipe.handleLevelFling("right"), true);
    assert.deepEqual(calls, ["parent"]);
    uiState().workspaceStack = [root];
    assert.equal(swipe.handleLevelFling("left"), false, "no row was touched");
    assert.deepEqual(calls, ["parent"]);
  });

  it("refuses navigation started by code during a pan, and without a stage width", async () => {
    pointer("pointerdown", 50, 100);
    pointer("pointermove", 80, 100);
    assert.equal(await swipe.animateLevelNavigation({ direction: "exit-things-collection" }, () => calls.push("coded")), false);
    swipe.cancelLevelSwipe();
    Object.defineProperty(el.thingsLevelStageEl, "clientWidth", { value: 0, configurable: true });
    Object.defineProperty(el.thingsLevelViewEl, "clientWidth", { value: 0, configurable: true });
    assert.equal(await swipe.animateLevelNavigation({ direction: "exit-things-collection" }, () => calls.push("coded")), false);
    assert.deepEqual(calls, []);
  });

  it("animates navigation started by code and then runs it once", async () => {
    const done = swipe.animateLevelNavigation({ direction: "exit-things-collection" }, () => calls.push("coded"));
    await fake.clock.advance(16 * 2 + SWIPE.animationSafetyMs);
    assert.equal(await done, true);
    assert.deepEqual(calls, ["coded"]);
    assert.equal(swipe.isLevelSwipeActive(), false);
    assert.equal(el.thingsLevelTrackEl.classList.contains("things-level-track--animating"), false);
  });

  it("lets a new touch cut a coded transition short: the caller is told, and the new pan runs", async () => {
    const coded = swipe.animateLevelNavigation({ direction: "exit-things-collection" }, () => calls.push("coded"));
    await fake.clock.advance(40); // two frames: the slide is running
    pointer("pointerdown", 50, 100);
    assert.equal(await coded, false, "cut short, so the caller navigates itself");
    assert.deepEqual(calls, []);
    pointer("pointermove", 80, 100);
    await fake.clock.advance(100);
    pointer("pointermove", 250, 100);
    pointer("pointerup", 250, 100);
    await fake.clock.advance(SWIPE.animationSafetyMs);
    assert.deepEqual(calls, ["exit"]);
    assert.equal(el.thingsLevelStageEl.classList.contains("things-level-stage--panning"), false);
  });
});
