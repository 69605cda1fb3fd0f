import { installDom } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock } from "./support/fake-clock";

installDom(`
  <button id="opener">Open</button>
  <div id="app-screen">
    <div id="demo-overlay" class="pair-overlay" hidden>
      <div class="sheet" role="dialog" aria-modal="true"><button id="demo-close">Close</button><input id="demo-field" /></div>
    </div>
  </div>`);
const stack = await import("../src/blocks/overlay-stack");
const { openModalSheet } = await import("../src/blocks/modal-sheet");
const { installDialogEnter } = await import("../src/blocks/dialog-enter");

let fake: ReturnType<typeof useFakeClock>;
beforeEach(() => {
  fake = useFakeClock();
});
afterEach(() => {
  stack.resetOverlayStackForTests();
  fake.restore();
  for (const el of document.querySelectorAll("body > .test-backdrop")) el.remove();
});

const $ = (selector: string) => document.querySelector<HTMLElement>(selector) as HTMLElement;
const escape = (target: EventTarget = document.activeElement ?? document.body) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function sheet(name: string, closed: string[]): { backdrop: HTMLElement; dialog: HTMLElement; layer: ReturnType<typeof stack.openLayer> } {
  const backdrop = document.createElement("div");
  backdrop.className = "test-backdrop";
  const dialog = document.createElement("div");
  const button = document.createElement("button");
  button.textContent = name;
  dialog.append(button);
  backdrop.append(dialog);
  document.body.append(backdrop);
  const layer = stack.openLayer({
    overlay: name,
    backdrop,
    dialog,
    close: () => {
      closed.push(name);
      layer.release();
      backdrop.remove();
    },
  });
  return { backdrop, dialog, layer };
}

describe("the overlay stack", () => {
  it("raises each layer above the one it was opened from, closes only the topmost on Escape and gives the focus back", async () => {
    const closed: string[] = [];
    $("#opener").focus();
    const first = sheet("first", closed);
    await fake.clock.advance(20);
    assert.equal(document.activeElement, first.dialog.querySelector("button"), "the focus moves into the new layer");
    const second = sheet("second", closed);
    await fake.clock.advance(20);
    assert.ok(Number(second.backdrop.style.zIndex) > Number(first.backdrop.style.zIndex));
    assert.equal(second.backdrop.dataset["overlayDepth"], "2");
    assert.equal(second.backdrop.dataset["overlay"], "second");

    let pageSawEscape = 0;
    const onWindow = (event: KeyboardEvent) => {
      if (event.key === "Escape") pageSawEscape += 1;
    };
    window.addEventListener("keydown", onWindow);
    try {
      escape();
      assert.deepEqual(closed, ["second"]);
      assert.equal(pageSawEscape, 0, "the page's own keys do not also act on it");
      assert.equal(document.activeElement, first.dialog.querySelector("button"), "back where the second layer was opened from");
      escape();
      assert.deepEqual(closed, ["second", "first"]);
      assert.equal(document.activeElement, $("#opener"));
      escape();
      assert.equal(pageSawEscape, 1, "with nothing open, Escape is the page's again");
    } finally {
      window.removeEventListener("keydown", onWindow);
    }
  });

  it("leaves Escape to a widget inside the sheet that takes it first", () => {
    const closed: string[] = [];
    const { dialog } = sheet("owner", closed);
    const field = document.createElement("input");
    field.addEventListener("keydown", (event) => event.preventDefault());
    dialog.append(field);
    escape(field);
    assert.deepEqual(closed, []);
    assert.equal(stack.layerCount(), 1);
  });

  it("follows a page overlay by its hidden attribute and closes it with its own close button", async () => {
    stack.watchStaticOverlays($("#app-screen"));
    let clicks = 0;
    $("#demo-close").addEventListener("click", () => {
      clicks += 1;
      $("#demo-overlay").hidden = true;
    });
    $("#opener").focus();
    $("#demo-overlay").hidden = false;
    // A sheet opened in the same task is still above it.
    const closed: string[] = [];
    const picker = sheet("picker", closed);
    assert.equal(stack.layerCount(), 2);
    assert.ok(Number(picker.backdrop.style.zIndex) > Number($("#demo-overlay").style.zIndex));
    escape();
    assert.deepEqual(closed, ["picker"]);
    escape();
    assert.equal(clicks, 1);
    await flush();
    assert.equal(stack.layerCount(), 0);
    assert.equal($("#demo-overlay").style.zIndex, "");
    assert.equal(document.activeElement, $("#opener"));
  });

  it("makes a modal sheet a layer: its close, its backdrop and Escape all take it off", async () => {
    for (const road of ["button", "backdrop", "escape"] as const) {
      let closed = 0;
      const modal = openModalSheet({ backdropClass: "x-backdrop", panelClass: "x-panel", dialog: true, onClose: () => (closed += 1) });
      assert.equal(modal.backdrop.dataset["overlay"], "x-backdrop", "named after its backdrop unless told");
      assert.equal(stack.topLayer()?.dialog, modal.panel);
      if (road === "button") modal.panel.querySelector<HTMLElement>(".definition-form-modal-close")?.click();
      else if (road === "backdrop") modal.backdrop.click();
      else escape();
      assert.equal(closed, 1, road);
      assert.equal(stack.layerCount(), 0, road);
      assert.equal(modal.backdrop.isConnected, false, road);
    }
  });
});

describe("Enter in a dialog", () => {
  installDialogEnter();

  function dialogWith(...children: HTMLElement[]): { dialog: HTMLElement; pressed: () => number } {
    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    dialog.className = "test-backdrop";
    let presses = 0;
    const primary = document.createElement("button");
    primary.setAttribute("data-primary-action", "");
    primary.addEventListener("click", () => (presses += 1));
    dialog.append(...children, primary);
    document.body.append(dialog);
    // jsdom lays nothing out; a primary action counts as visible when it has a box.
    primary.getClientRects = () => [{}] as unknown as DOMRectList;
    return { dialog, pressed: () => presses };
  }
  const enter = (target: HTMLElement, init: KeyboardEventInit = {}) =>
    target.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true, ...init }));

  it("presses the primary action from a one-line field, and from nothing else", () => {
    const text = Object.assign(document.createElement("input"), { type: "text" });
    const box = Object.assign(document.createElement("input"), { type: "checkbox" });
    const area = document.createElement("textarea");
    const combo = Object.assign(document.createElement("input"), { type: "text" });
    combo.setAttribute("role", "combobox");
    const owned = Object.assign(document.createElement("input"), { type: "text" });
    owned.addEventListener("keydown", (event) => event.preventDefault());
    const { pressed } = dialogWith(text, box, area, combo, owned);
    enter(text);
    assert.equal(pressed(), 1);
    for (const other of [box, area, combo, owned]) enter(other);
    enter(text, { shiftKey: true });
    enter(text, { isComposing: true });
    assert.equal(pressed(), 1, "multi-line, combobox, owned, modified and composing Enter keys do not submit");
  });

  it("never presses a destructive primary action", () => {
    const text = Object.assign(document.createElement("input"), { type: "text" });
    const { dialog, pressed } = dialogWith(text);
    dialog.querySelector("[data-primary-action]")?.classList.add("btn-danger");
    enter(text);
    assert.equal(pressed(), 0);
  });
});
