// Real input for the drivers of the window tests: the page never clicks or
// types itself; it asks the test for each click and key with a console line
// "REQ {n} {what} ...", and the test answers with real pointer and key
// events of the X server. The page only watches what happens. Shared by the
// drivers of ui/e2e/desktop (copied beside them into the page).
import { clickablePoint, describe, stillAt } from "./pointing.js";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const $ = (selector) => document.querySelector(selector);

/** Polls `test` until it answers something truthy, which it returns; a limit, not a delay. */
export async function until(what, test, limitMs = 60000) {
  const start = Date.now();
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() - start > limitMs) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

let n = 0;
/** Asks the test for one thing: "click X Y", "type TEXT", "key NAME", "shot NAME", or a step of its own. */
export function request(...words) {
  n += 1;
  console.log(`REQ ${n} ${words.join(" ")}`);
}

export function shown(el) {
  if (!el || el.closest("[hidden]")) return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}

// Screen position of the page's top-left corner, learnt from the first real press.
let offset = null;

export async function learnOffset() {
  const cover = document.createElement("div");
  cover.style.cssText = "position:fixed;inset:0;z-index:2147483647;background:transparent";
  document.body.append(cover);
  const pressed = new Promise((resolve) => cover.addEventListener("pointerdown", resolve, { once: true }));
  request("probe");
  const event = await pressed;
  offset = { x: event.screenX - event.clientX, y: event.screenY - event.clientY };
  cover.remove();
}

/**
 * Asks for a real click in the middle of the element, once nothing covers that point (a sheet still closing),
 * and waits until it has landed on it. A click that reached something else because the element moved after it
 * was measured (a sheet growing as its content loads) is asked for again at the new point, at most twice.
 */
export async function click(selector, find = () => $(selector)) {
  const found = await until(`${selector} on screen`, () => {
    const el = find();
    return shown(el) ? el : null;
  });
  found.scrollIntoView({ block: "nearest" });
  for (let measured = 1; ; measured += 1) {
    const { x, y, rect, el } = await clickablePoint(selector, find);
    let landed = false;
    let elsewhere = null;
    let moved = false;
    const on = (event) => {
      const target = event.target instanceof Element ? event.target : null;
      // Matched when the click comes: a repaint may have replaced the element measured with a new one.
      if (target && (el.contains(target) || target.closest(selector))) {
        landed = true;
      } else {
        elsewhere = target;
        moved = !stillAt(find(), rect);
      }
    };
    // What did arrive, for a failure to name: a press and a release with no click tells a page that
    // replaced the pressed node meanwhile from input that never reached the window.
    const arrived = [];
    const note = (event) => arrived.push(`${event.type} on ${describe(event.target)}`);
    document.addEventListener("click", on, true);
    for (const type of ["pointerdown", "pointerup"]) window.addEventListener(type, note, true);
    request("click", offset.x + x, offset.y + y);
    try {
      await until(`the click on ${selector}`, () => landed || elsewhere !== null, 20000);
    } catch (err) {
      throw new Error(`${err.message} (no click reached the page; ${arrived.length > 0 ? arrived.join(", ") : "no pointer event either"})`);
    } finally {
      document.removeEventListener("click", on, true);
      for (const type of ["pointerdown", "pointerup"]) window.removeEventListener(type, note, true);
    }
    if (landed) return;
    if (!moved || measured >= 3) {
      throw new Error(`the click on ${selector} reached ${describe(elsewhere)}${moved ? ", the element moving each time" : ""}`);
    }
  }
}

/** Types into the focused field with the X server's keys, and waits until the field holds the text. */
export async function type(text) {
  const target = document.activeElement;
  const value = target && "value" in target ? target.value : "";
  // Typing replaces a selected text, as it does for a person.
  const from = target?.selectionStart ?? value.length;
  const to = target?.selectionEnd ?? value.length;
  const expected = value.slice(0, from) + text + value.slice(to);
  // What did arrive, for a failure to name: keys that reached another element, or none at all.
  const arrived = [];
  const note = (event) => arrived.push(`${event.key} on ${describe(event.target)}`);
  window.addEventListener("keydown", note, true);
  request("type", text);
  try {
    await until(`"${text}" typed`, () => target && "value" in target && target.value === expected);
  } catch (err) {
    const held = target && "value" in target ? JSON.stringify(target.value) : "no value";
    const gone = target?.isConnected ? "" : ", no longer in the page";
    const focus = `${describe(document.activeElement)}, the window ${document.hasFocus() ? "focused" : "not focused"}`;
    const keys = arrived.length > 0 ? arrived.join(", ") : "none";
    throw new Error(`${err.message} (${describe(target)} holds ${held}${gone}; focus on ${focus}; keys: ${keys})`);
  } finally {
    window.removeEventListener("keydown", note, true);
  }
}

export async function key(name) {
  request("key", name);
  await sleep(300);
}

export async function shot(name) {
  request("shot", name);
  await sleep(1500);
}
