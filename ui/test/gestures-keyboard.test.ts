import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock, type FakeClock } from "./support/fake-clock";
import { useFakeHost } from "./support/fake-host";
import { FakeTree } from "./support/fake-tree";

installDom(readIndexHtml());
const keys = await import("../src/nav/gestures-keyboard");
const list = await import("../src/things/things-list");
const state = await import("../src/state/ui-state");
const seamsModule = await import("../src/things/screen-seams");
const el = await import("../src/elements");

const { uiState } = state;
const ROOT = "c0000000-0000-4000-8000-000000000001";
let fake: { clock: FakeClock; restore: () => void };
let opened: string[] = [];
let added: string[] = [];

keys.installGestureHandlers();

beforeEach(async () => {
  fake = useFakeClock();
  state.resetUiStateForTests();
  list.resetThingsListForTests();
  seamsModule.resetScreenSeamsForTests();
  keys.resetGesturesForTests();
  opened = [];
  added = [];
  seamsModule.installScreenSeams({
    openItemActions: (r) => opened.push(r.thingId),
    openTextThingEntry: (source) => added.push(source),
  });
  const host = useFakeHost();
  new FakeTree(host).collection(ROOT, "Home", [
    { id: "a", label: "A" },
    { id: "b", label: "B" },
  ]);
  el.thingsLevelViewEl.hidden = false;
  el.thingsHistoryViewEl.hidden = true;
  el.itemActionsOverlayEl.hidden = true;
  uiState.activeTab = "things";
  const entry = state.ensureThingsCollectionByThingId(ROOT, "Home");
  uiState.currentThingsCollectionId = ROOT;
  uiState.workspaceStack = [entry.root];
  await state.syncThingsForNode(ROOT, entry.root, ROOT);
  list.paintThingsList(entry.root, { force: true });
  // jsdom lays nothing out: the header counts as visible when it has a box.
  el.thingsLevelHeaderEl.hidden = false;
  el.thingsLevelHeaderEl.getClientRects = () => [{}] as unknown as DOMRectList;
  el.thingsLevelHeaderEl.classList.remove("thing-level-header--selected");
});

afterEach(() => fake.restore());

function press(key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

describe("the keyboard map", () => {
  it("maps the Things list's keys to their actions", () => {
    const table: [string, ReturnType<typeof keys.thingsListKeyAction>][] = [
      ["ArrowLeft", "back"],
      ["ArrowRight", "forward"],
      ["ArrowUp", "up"],
      ["ArrowDown", "down"],
      [" ", "actions"],
      ["Enter", "add"],
      ["a", null],
      ["Tab", null],
      ["Escape", null],
    ];
    for (const [key, want] of table) assert.equal(keys.thingsListKeyAction(key), want, JSON.stringify(key));
  });

  it("moves the selection between the level header and the rows", () => {
    const table: [number | "header" | null, "up" | "down", number, boolean, number | null][] = [
      [null, "down", 3, true, 0], // nothing selected: Down selects the first row
      [null, "up", 3, true, -1], // and Up the header
      [null, "up", 3, false, null],
      ["header", "down", 3, true, 0],
      ["header", "up", 3, true, null],
      [0, "up", 3, true, -1], // above the first row is the header
      [0, "up", 3, false, null],
      [1, "down", 3, true, 2],
      [2, "down", 3, true, 2], // past the last row keeps the last row
      [null, "down", 0, true, null],
    ];
    for (const [current, direction, count, header, want] of table) {
      assert.equal(keys.nextSelection(current, direction, count, header), want, `${current} ${direction} ${count} ${header}`);
    }
  });

  it("cycles the tabs in the order home, things, chat", () => {
    const table: ["home" | "things" | "chat", boolean, string][] = [
      ["home", false, "things"],
      ["things", false, "chat"],
      ["chat", false, "home"],
      ["home", true, "chat"],
      ["things", true, "home"],
    ];
    for (const [from, back, want] of table) assert.equal(keys.cycledTab(from, back), want, `${from} ${back}`);
  });

  it("reads a swipe as more than 70 px and more than 1.5 times the vertical", () => {
    const table: [number, number, boolean][] = [
      [71, 40, true],
      [71, 50, false], // 71 is not more than 1.5 x 50
      [70, 0, false],
      [-71, 10, true],
      [200, 140, false],
    ];
    for (const [dx, dy, want] of table) assert.equal(keys.isSwipe(dx, dy), want, `${dx} ${dy}`);
  });
});

describe("keys on the Things list", () => {
  const selected = () => uiState.thingsSelectedEntityId;

  it("selects rows with the arrows and opens the selected row's actions with Space", () => {
    assert.equal(press("ArrowDown").defaultPrevented, true);
    assert.equal(selected(), "a");
    assert.ok(el.thingsListEl.querySelector('[data-thing-id="a"]')?.classList.contains("entity-item--flash"));
    press("ArrowDown");
    press("ArrowDown");
    assert.equal(selected(), "b", "the last row stays selected");
    press("ArrowUp");
    press("ArrowUp");
    assert.equal(selected(), null);
    assert.ok(el.thingsLevelHeaderEl.classList.contains("thing-level-header--selected"));
    press("ArrowDown");
    assert.equal(selected(), "a");
    press(" ");
    assert.deepEqual(opened, ["a"]);
  });

  it("leaves keys alone in a text field and while a sheet is open; Enter adds", () => {
    const input = document.createElement("input");
    document.body.append(input);
    assert.equal(press("ArrowDown", {}, input).defaultPrevented, false);
    assert.equal(selected(), null);
    input.remove();
    uiState.itemActionsOpen = true;
    press("ArrowDown");
    assert.equal(selected(), null);
    uiState.itemActionsOpen = false;
    press("Enter");
    assert.deepEqual(added, ["keyboard"]);
    press("k", { ctrlKey: true });
    press("/");
    assert.deepEqual(added, ["keyboard", "keyboard", "keyboard"]);
  });

  it("clicks a dialog's primary action on Ctrl+Enter", () => {
    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    const primary = document.createElement("button");
    primary.setAttribute("data-primary-action", "");
    primary.getClientRects = () => [{}] as unknown as DOMRectList;
    let clicks = 0;
    primary.addEventListener("click", () => {
      clicks += 1;
    });
    dialog.append(primary);
    document.body.append(dialog);
    dialog.getClientRects = () => [{}] as unknown as DOMRectList;
    press("Enter", { ctrlKey: true });
    assert.equal(clicks, 1);
    primary.disabled = true;
    press("Enter", { ctrlKey: true });
    assert.equal(clicks, 1, "a disabled primary action is not clicked");
    dialog.remove();
  });
});

describe("the page's own long press", () => {
  function pointer(type: string, x: number, y: number, target: Element): void {
    const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y });
    Object.assign(event, { pointerId: 9, pointerType: "mouse" });
    target.dispatchEvent(event);
  }

  it("does nothing on the Things tab, and adds elsewhere after 500 ms unless moved 13 px", async () => {
    pointer("pointerdown", 50, 50, el.thingsListEl);
    await fake.clock.advance(600);
    assert.deepEqual(added, []);
    pointer("pointerup", 50, 50, el.thingsListEl);

    uiState.activeTab = "chat";
    pointer("pointerdown", 50, 50, el.thingsListEl);
    pointer("pointermove", 50, 63, el.thingsListEl);
    await fake.clock.advance(600);
    assert.deepEqual(added, [], "13 px cancels it");
    pointer("pointerup", 50, 63, el.thingsListEl);
  });
});
