// The control guard: on every screen of screens.ts, every visible, enabled
// button, link, summary and checkbox is clicked on a freshly entered screen,
// and the click must change something a person or the store can tell: the
// page (its elements, attributes, texts or input values), the address, a
// dialog or a new window, the browser storage, or the event log. A control
// that changes nothing fails the guard with its screen and its name.
//
//   ORVANE_GUARD_SCREENS=settings node scripts/unit-tests.mjs --guard   (one screen while working on it)

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import type { Browser, BrowserContext, Locator, Page } from "playwright-core";
import { randomUUID } from "node:crypto";
import { launchBrowser, rpc, startHost, startRelay, type RunningHost, type RunningRelay } from "../harness";
import { shot } from "../pages";
import { SCREENS, type GuardFixture, type GuardScreen } from "./screens";

// Screens are walked side by side, each on a test host of its own (a store
// the screen's clicks cannot disturb for the others).
const WORKERS = Math.max(1, Number(process.env["ORVANE_GUARD_WORKERS"] ?? 3));

interface Worker {
  host: RunningHost;
  command(record: Record<string, unknown>): Promise<unknown>;
  query(record: Record<string, unknown>): Promise<unknown>;
}

let browser: Browser;
// The relay a message request is subscribed on (its probe must reach one); the pages keep the refusing one.
let relay: RunningRelay | undefined;
const idle: Worker[] = [];
const waiting: ((w: Worker) => void)[] = [];
const all: Worker[] = [];

before(async () => {
  browser = await launchBrowser();
  if (SCREENS.some((s) => s.contactRequest && s.name.includes(only))) relay = await startRelay();
  const hosts = await Promise.all(Array.from({ length: WORKERS }, () => startHost()));
  for (const host of hosts) {
    const w: Worker = { host, command: (r) => rpc(host, "command", r), query: (r) => rpc(host, "query", r) };
    all.push(w);
    idle.push(w);
  }
});

after(async () => {
  await browser?.close();
  await Promise.all(all.map((w) => w.host.stop()));
  await relay?.stop();
});

async function withWorker<T>(run: (w: Worker) => Promise<T>): Promise<T> {
  const w = idle.pop() ?? (await new Promise<Worker>((resolve) => waiting.push(resolve)));
  try {
    return await run(w);
  } finally {
    const next = waiting.shift();
    if (next) next(w);
    else idle.push(w);
  }
}

/**
 * A screen with a message request gets a host of its own: a wipe keeps the
 * request (its consent record is no event), which would change the screens
 * walked after it on a shared host.
 */
async function withScreenWorker<T>(screen: GuardScreen, run: (w: Worker) => Promise<T>): Promise<T> {
  if (!screen.contactRequest) return withWorker(run);
  const host = await startHost();
  try {
    return await run({ host, command: (r) => rpc(host, "command", r), query: (r) => rpc(host, "query", r) });
  } finally {
    await host.stop();
  }
}

async function head(w: Worker): Promise<number> {
  const ready = (await w.query({ type: "WaitForThingIndexReady", timeout_ms: 10_000 })) as { lastAppliedSeq?: number };
  return ready.lastAppliedSeq ?? -1;
}

async function add(w: Worker, parent: string, label: string, thingType = "note"): Promise<string> {
  return ((await w.command({ type: "AddThing", parent_id: parent, label, thing_type: thingType, place_at_bottom: true })) as { thingId: string }).thingId;
}

function localMidnight(): string {
  const d = new Date();
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).toISOString();
}

/** A wiped store, then (unless the screen wants it empty) two collections to work on. */
async function freshStore(w: Worker, screen: GuardScreen): Promise<GuardFixture | null> {
  await w.command({ type: "WipeAllData" });
  if (screen.emptyStore) {
    await head(w);
    return null;
  }
  const collection = ((await w.command({ type: "CreateThingsCollection", label: "Guard" })) as { thingId: string }).thingId;
  const alpha = await add(w, collection, "Alpha");
  const alphaChild = await add(w, alpha, "Alpha child");
  const beta = await add(w, collection, "Beta", "task");
  await w.command({ type: "SetThingDoDate", thing_id: beta, do_date: localMidnight() });
  const gamma = await add(w, collection, "Gamma", "task");
  await w.command({ type: "SetThingLocation", thing_id: gamma, precision: "approximate", lat: 50.85, lng: 4.35, place_label: "Square" });
  const schedule = ((await w.command({
    type: "CreateDocument",
    parent_id: collection,
    label: "Week",
    kind: "schedule",
    utc_offset_minutes: 0,
    place_at_bottom: true,
  })) as { thingId: string }).thingId;
  const errands = ((await w.command({ type: "CreateThingsCollection", label: "Errands" })) as { thingId: string }).thingId;
  await add(w, errands, "Post letter");
  let request: string | undefined;
  if (screen.contactRequest) {
    // A request from another install, as the relay's pending contacts list gives it.
    request = randomUUID();
    await w.command({
      type: "SubscribePendingContact",
      pending_id: "guard-pending",
      things_collection_thing_id: request,
      relay_url: relay?.url ?? null,
      redeemer_acting_as: null,
      publisher_acting_as: null,
      listing_id: "guard-listing",
      redeemer_public_name_hint: "Robin",
      listing_subject_hint: "Guard bike",
      counterparty_install_id: randomUUID(),
      label: null,
    });
  }
  await head(w);
  return { collection, alpha, alphaChild, beta, gamma, schedule, errands, ...(request ? { request } : {}) };
}

// ---- The page ----------------------------------------------------------------------

interface Opened {
  context: BrowserContext;
  page: Page;
  events: string[];
}

const WELCOME_SEEN = "orvane:welcome-first-run-seen";

const blankPage = (w: Worker): string => `${w.host.base}blank-for-storage`;

async function openContext(w: Worker, screen: GuardScreen): Promise<Opened> {
  const context = await browser.newContext({ viewport: { width: 420, height: 860 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  // Nothing leaves the machine: the contact page a control opens, and map tiles, go nowhere.
  await context.route(/^(?!https?:\/\/127\.0\.0\.1[:/])/, (route) => route.abort());
  // A page of the host's origin with no script of the app, where its storage is cleared.
  await context.route(blankPage(w), (route) => route.fulfill({ contentType: "text/html", body: "<!doctype html><title>blank</title>" }));
  await context.addInitScript(() => {
    (window as unknown as { __ORVANE_DEPLOYMENT__: unknown }).__ORVANE_DEPLOYMENT__ = {
      mapTileUrlTemplate: "http://127.0.0.1:1/{z}/{x}/{y}.png",
    };
    window.print = () => document.body.setAttribute("data-printed", String(Number(document.body.dataset["printed"] ?? 0) + 1));
  });
  const page = await context.newPage();
  const events: string[] = [];
  page.on("dialog", (dialog) => {
    events.push(`dialog ${dialog.type()}`);
    void dialog.dismiss().catch(() => undefined);
  });
  page.on("popup", () => events.push("popup"));
  page.on("framenavigated", (frame) => {
    if (frame === page.mainFrame()) events.push(`navigated ${frame.url()}`);
  });
  if (!screen.showWelcome) {
    // Set at the start of every document, so a page that wiped its storage and reloaded itself starts as seen too.
    await context.addInitScript((key) => {
      try {
        localStorage.setItem(key, "1");
      } catch {
        // a page without storage shows the welcome, walked as any other layer
      }
    }, WELCOME_SEEN);
  }
  await page.goto(blankPage(w));
  return { context, page, events };
}

/**
 * The page as a new person opens it: no storage left from the last control (the welcome seen, unless walked).
 * The tab first leaves the last control's page for a blank one of the origin, where the storage is cleared
 * with no page script left to write to it, then loads the page.
 */
async function loadPage(w: Worker, opened: Opened): Promise<void> {
  const { page } = opened;
  const blank = blankPage(w);
  // A navigation of the page's own (a wipe reloads its page once the wipe is done) aborts a navigation made in
  // the meantime (the browser says either): its load is awaited and the page left again. The blank page never
  // navigates by itself.
  const deadline = Date.now() + 30_000;
  for (;;) {
    const theirs = page.waitForEvent("load", { timeout: 30_000 }).catch(() => undefined);
    const aborted = await page.goto(blank).then(
      () => false,
      (error: unknown) => {
        if (!/ERR_ABORTED|interrupted by another navigation/.test(String(error)) || Date.now() > deadline) throw error;
        return true;
      },
    );
    if (!aborted) break;
    await theirs;
  }
  await page.evaluate(() => {
    try {
      localStorage.clear();
      sessionStorage.clear();
    } catch {
      // nothing kept to clear
    }
  });
  await page.goto(w.host.pageUrl);
  await page.waitForSelector('#plan-list[data-state="ready"]', { state: "attached", timeout: 30_000 });
  opened.events.length = 0;
}

/** The layer a person acts in: the topmost open dialog, else the app screen. */
const TOPMOST = `(() => {
  const open = [...document.querySelectorAll('[role="dialog"], .fab-type-chooser--visible')].filter((el) => {
    if (el.closest("[hidden]")) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  });
  return open.length > 0 ? open[open.length - 1] : document.getElementById("app-screen");
})()`;

const CONTROLS = 'button, a[href], summary, input[type="checkbox"], [role="button"], [role="option"] > button';

interface ControlRef {
  path: string;
  name: string;
}

/** The visible, enabled controls of the scope, each by a path from the nearest element with an id. */
async function controlsOf(page: Page, scope: string | undefined): Promise<ControlRef[]> {
  return page.evaluate(
    ({ scope, topmost, selector }) => {
      const root: Element | null = scope ? document.querySelector(scope) : (0, eval)(topmost);
      if (!root) return [];
      const pathOf = (el: Element): string => {
        const parts: string[] = [];
        let at: Element | null = el;
        while (at) {
          if (at.id) {
            parts.unshift(`#${CSS.escape(at.id)}`);
            break;
          }
          if (at === document.body) {
            parts.unshift("body");
            break;
          }
          const parent: Element | null = at.parentElement;
          if (!parent) break;
          const index = [...parent.children].indexOf(at) + 1;
          parts.unshift(`${at.tagName.toLowerCase()}:nth-child(${index})`);
          at = parent;
        }
        return parts.join(" > ");
      };
      const shown = (el: Element): boolean => {
        if (el.closest("[hidden]")) return false;
        const style = getComputedStyle(el);
        if (style.visibility === "hidden" || style.display === "none" || Number(style.opacity) === 0) return false;
        const r = el.getBoundingClientRect();
        return r.width > 1 && r.height > 1;
      };
      return [...root.querySelectorAll(selector)]
        .filter((el) => shown(el) && !(el as HTMLButtonElement).disabled && el.getAttribute("aria-disabled") !== "true")
        .filter((el) => !el.closest("[inert]") && !(el.tagName === "SUMMARY" && el.parentElement?.tagName !== "DETAILS"))
        // The selected tab, and the choice that is on in a group that always has one on, stay as they are.
        .filter((el) => !(el.getAttribute("role") === "tab" && el.getAttribute("aria-selected") === "true"))
        .filter((el) => !(el.getAttribute("aria-pressed") === "true" && el.closest("[data-single-choice]")))
        .map((el) => ({
          path: pathOf(el),
          name: (el.getAttribute("aria-label") || el.textContent || el.getAttribute("title") || el.tagName).trim().replace(/\s+/g, " ").slice(0, 60),
        }));
    },
    { scope: scope ?? null, topmost: TOPMOST, selector: CONTROLS },
  );
}

// The connection display redraws itself while the page's relay refuses: the
// time offline and the next try tick every second, and every try shows in the
// dots, the Settings button's name, the join error and the connect button.
// It is left out of the page's state, or it would pass any click as a change.
const LIVE_TEXT = "#settings-conn-title, #settings-conn-desc, #join-error, #connect-btn";
const LIVE_ATTRIBUTES: readonly (readonly [string, readonly string[]])[] = [
  [".conn-indicator", ["class"]],
  ["#settings-btn", ["aria-label"]],
  ["#join-error", ["hidden"]],
  ["#connect-btn", ["disabled"]],
];

/** What a person or a test can tell of the page: its markup (but the connection display), input values, address and storage. */
async function pageState(page: Page): Promise<string> {
  return page.evaluate(
    ({ text, attributes }) => {
      const values = [...document.querySelectorAll("input, textarea, select")].map((el) => {
        const input = el as HTMLInputElement;
        return `${input.value}|${input.checked}`;
      });
      const markup = document.documentElement.cloneNode(true) as HTMLElement;
      for (const el of markup.querySelectorAll(text)) el.textContent = "";
      for (const [selector, names] of attributes) {
        for (const el of markup.querySelectorAll(selector)) for (const name of names) el.removeAttribute(name);
      }
      const storage = (s: Storage) => JSON.stringify(Object.keys(s).sort().map((k) => [k, s.getItem(k)]));
      return [location.href, markup.outerHTML, values.join(","), storage(localStorage), storage(sessionStorage)].join("\n");
    },
    { text: LIVE_TEXT, attributes: LIVE_ATTRIBUTES },
  );
}

/** Waits until the page holds still, so what follows a click is the click's doing. */
async function settle(page: Page): Promise<void> {
  let last = await pageState(page);
  for (let i = 0; i < 40; i += 1) {
    await page.waitForTimeout(120);
    const now = await pageState(page);
    if (now === last) return;
    last = now;
  }
}

interface Outcome {
  screen: string;
  control: string;
  problem: string;
}

async function clickAndObserve(w: Worker, opened: Opened, locator: Locator, seqBefore: number): Promise<string | null> {
  const { page, events } = opened;
  const before = await pageState(page);
  const eventsBefore = events.length;
  try {
    await locator.click({ timeout: 5_000 });
  } catch (err) {
    if (events.length > eventsBefore) return null;
    // The first line, and the browser's last word on why (covered, moving, hidden).
    const lines = String((err as Error).message).split("\n").map((l) => l.trim()).filter((l) => l !== "");
    const why = lines.length > 1 ? ` (${lines[lines.length - 1]})` : "";
    return `cannot be clicked: ${lines[0] ?? ""}${why}`;
  }
  // A limit, not a delay: a loaded machine may take seconds to show a command's answer.
  const end = Date.now() + 8_000;
  while (Date.now() < end) {
    if (events.length > eventsBefore || page.isClosed()) return null;
    const after = await pageState(page).catch(() => "navigating");
    if (after !== before) return null;
    await page.waitForTimeout(100);
  }
  if ((await head(w)) !== seqBefore) return null;
  return "changes nothing (no page, address, storage, dialog or store change)";
}

/**
 * The control of a new entry into the screen: at its path when it bears the
 * same name there, else the one of that name in the scope (a list whose
 * order depends on the registry's cache may move it). None when it is gone.
 */
async function refind(page: Page, scope: string | undefined, control: ControlRef): Promise<Locator | null> {
  const now = await controlsOf(page, scope);
  // A control with an id of its own is that control whatever it is named now (the Settings button's name carries the connection's state).
  const same =
    now.find((c) => c.path === control.path && (c.name === control.name || /^#[^ ]+$/.test(c.path))) ??
    now.find((c) => c.name === control.name);
  return same ? page.locator(same.path).first() : null;
}

async function walkScreen(w: Worker, screen: GuardScreen): Promise<{ outcomes: Outcome[]; clicked: number }> {
  const outcomes: Outcome[] = [];
  let fixture = await freshStore(w, screen);
  const opened = await openContext(w, screen);
  const enter = async (): Promise<void> => {
    await loadPage(w, opened);
    await screen.enter(opened.page, fixture as GuardFixture);
    await settle(opened.page);
  };
  try {
    await enter();
    await shot(opened.page, `guard-${screen.name.replace(/[^a-z0-9]+/gi, "-")}`);
    const controls = await controlsOf(opened.page, screen.scope);
    assert.ok(controls.length > 0, `${screen.name}: no control found`);
    for (const [i, control] of controls.entries()) {
      if (i > 0) await enter();
      const locator = await refind(opened.page, screen.scope, control);
      const seqBefore = await head(w);
      if (locator === null) {
        // Not reproducible after a fresh store (the definition cache outlives a wipe): reported, not judged.
        console.log(`[guard] ${screen.name}: "${control.name}" is not there after entering the screen again; not clicked`);
      } else {
        const problem = await clickAndObserve(w, opened, locator, seqBefore);
        if (problem) outcomes.push({ screen: screen.name, control: `${control.name} [${control.path}]`, problem });
      }
      // The next control gets the screen as it was: the page loaded again, and a fresh store after a write.
      if ((await head(w)) !== seqBefore) fixture = await freshStore(w, screen);
    }
    return { outcomes, clicked: controls.length };
  } finally {
    await opened.context.close();
  }
}

// ORVANE_GUARD_SCREENS (a part of a screen's name) walks only the screens that match, while working on one.
const only = process.env["ORVANE_GUARD_SCREENS"] ?? "";

describe("every visible control answers", { concurrency: WORKERS }, () => {
  for (const screen of SCREENS.filter((s) => s.name.includes(only))) {
    it(`on ${screen.name}`, () =>
      withScreenWorker(screen, async (w) => {
        const started = Date.now();
        const { outcomes, clicked } = await walkScreen(w, screen);
        console.log(`[guard] ${screen.name}: ${clicked} controls in ${Math.round((Date.now() - started) / 1000)} s`);
        const report = outcomes.map((o) => `  ${o.screen}: "${o.control}" ${o.problem}`).join("\n");
        assert.equal(outcomes.length, 0, `${outcomes.length} of ${clicked} controls failed:\n${report}`);
      }));
  }
});
