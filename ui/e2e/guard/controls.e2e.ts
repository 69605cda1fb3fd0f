// The control guard: on every screen of screens.ts, every visible, enabled
// button, link, summary and checkbox is clicked on a freshly entered screen,
// and the click must change something a person or the store can tell: the
// page (its elements, attributes, texts or input values), the address, a
// dialog or a new window, the browser storage, or the event log. A control
// that changes nothing fails the guard with its screen and its name, and so
// does one whose answer is a toast saying that it failed or that what it
// leads to is not available: that is no effect either.
//
//   ORVANE_GUARD_SCREENS=settings node scripts/unit-tests.mjs --guard   (one screen while working on it)

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import type { Browser, BrowserContext, Locator, Page } from "playwright-core";
import { randomUUID } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { emitEvent, launchBrowser, rpc, startHost, startRelay, testCall, type RunningHost, type RunningRelay } from "../harness";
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
  // Nothing leaves the machine: the contact page a control opens, and map tiles, go nowhere.
  browser = await launchBrowser({ loopbackOnly: true });
  if (SCREENS.some((s) => (s.contactRequest || s.relay) && s.name.includes(only))) relay = await startRelay();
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
 * walked after it on a shared host. So do a screen whose page is on the
 * guard's relay (the host knows it from a connection before, as a device
 * that connected once does), one with a published listing, which outlives a
 * wipe, and one that is told of another device's events.
 */
async function withScreenWorker<T>(screen: GuardScreen, run: (w: Worker) => Promise<T>): Promise<T> {
  const own = screen.contactRequest || screen.relay || screen.listing || screen.foreignDevice;
  if (!own) return withWorker(run);
  const dataDir = mkdtempSync(path.join(os.tmpdir(), "orvane-guard-"));
  if (screen.relay && relay) writeFileSync(path.join(dataDir, "relay_config.json"), JSON.stringify({ relayUrl: relay.url }), { mode: 0o600 });
  const host = await startHost({
    dataDir,
    ...(screen.relay && relay ? { relayUrl: relay.url } : {}),
    ...(screen.foreignDevice ? { testEndpoints: true } : {}),
  });
  try {
    return await run({ host, command: (r) => rpc(host, "command", r), query: (r) => rpc(host, "query", r) });
  } finally {
    await host.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
}

const INTENT = "@orvane/economic-intent@1.1.0";
// A 1 × 1 PNG.
const PIXEL = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

/** An offer of apples in the collection, published under the name Guard; its title in the marketplace. */
async function publishOffer(w: Worker, collection: string): Promise<string> {
  const apples = await add(w, collection, "Guard apples", "thing");
  const intent = ((await w.command({ type: "CreateGovernedThing", parent_id: collection, definition_id: INTENT, label: "Guard offer", place_at_bottom: true })) as {
    thingId: string;
  }).thingId;
  const patches = [
    { fieldId: "direction", valueJson: JSON.stringify("offer") },
    { fieldId: "subject", valueJson: JSON.stringify(apples) },
  ];
  const form = (await w.query({ type: "GetNextForm", thing_id: intent, staged_fields: patches })) as { decisions: { id: string; enabled: boolean }[] };
  const decision = form.decisions.find((d) => d.enabled)?.id ?? "";
  await w.command({ type: "ApplySubjectChange", thing_id: intent, decision_id: decision, field_patches: patches, selected_advance_to: [], trigger_parent_id: null });
  // The back end registers the listing's contact capability at the relay it is connected to.
  await w.command({ type: "JoinThingsCollection", relay_url: relay?.url ?? "", things_collection_thing_id: collection });
  await w.command({ type: "PublishPublicListing", thing_id: intent, public_name_hint: "Guard" });
  return "Guard · Offer · Guard apples";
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
  const extra: Partial<GuardFixture> = {};
  if (screen.photo) {
    extra.photo = ((await w.command({ type: "AddPhotoThing", parent_id: collection, source_bytes_base64: PIXEL, source_filename: "guard.png", place_at_bottom: true })) as {
      thingId: string;
    }).thingId;
  }
  if (screen.listing) extra.listing = await publishOffer(w, collection);
  if (screen.foreignDevice) {
    // A thing another install made in the collection, as a catch-up stores it; the page is then told of the catch-up.
    await testCall(w.host, "/test/import-event", {
      event: {
        type: "thingCreated",
        id: randomUUID(),
        parent_id: collection,
        label: "Visitor's note",
        creator: randomUUID(),
        thing_type: "note",
        created_ts: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
      },
    });
    extra.caughtUp = () => emitEvent(w.host, "sync:catch-up-done", { thingsCollectionId: collection, imported: 1 });
  }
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
  if (request && screen.acceptedContact) {
    await w.command({
      type: "AcceptContactInvite",
      pending_id: "guard-pending",
      things_collection_thing_id: request,
      relay_url: relay?.url ?? null,
      my_acting_as: null,
      label: null,
    });
  }
  await head(w);
  return { collection, alpha, alphaChild, beta, gamma, schedule, errands, ...(request ? { request } : {}), ...extra };
}

// ---- The page ----------------------------------------------------------------------

interface Opened {
  context: BrowserContext;
  page: Page;
  events: string[];
  /** Woken by each dialog, window or navigation (a wait for a change ends at once). */
  wake: Set<() => void>;
}

const WELCOME_SEEN = "orvane:welcome-first-run-seen";

// A page of the host's origin with no script of the app, where its storage is cleared: the logo's own document.
const blankPage = (w: Worker): string => `${w.host.base}orvane-logo.png`;

async function openContext(w: Worker, screen: GuardScreen): Promise<Opened> {
  // A person who lets the page know where they are and use the clipboard: a control that needs either works.
  const context = await browser.newContext({ viewport: { width: 420, height: 860 }, geolocation: { latitude: 50.85, longitude: 4.35 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write", "geolocation"]);
  await context.addInitScript(() => {
    (window as unknown as { __ORVANE_DEPLOYMENT__: unknown }).__ORVANE_DEPLOYMENT__ = {
      mapTileUrlTemplate: "http://127.0.0.1:1/{z}/{x}/{y}.png",
    };
    window.print = () => document.body.setAttribute("data-printed", String(Number(document.body.dataset["printed"] ?? 0) + 1));
  });
  await context.addInitScript(watchChanges, { text: LIVE_TEXT, attributes: LIVE_ATTRIBUTES, watch: WATCH });
  const page = await context.newPage();
  const events: string[] = [];
  const wake = new Set<() => void>();
  const happened = (event: string): void => {
    events.push(event);
    for (const w of [...wake]) w();
  };
  page.on("dialog", (dialog) => {
    happened(`dialog ${dialog.type()}`);
    void dialog.dismiss().catch(() => undefined);
  });
  page.on("popup", () => happened("popup"));
  page.on("framenavigated", (frame) => {
    if (frame === page.mainFrame()) happened(`navigated ${frame.url()}`);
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
  return { context, page, events, wake };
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

/** The connection display's parts (left out of the state and of the count), and the name the watcher is found by. */
type WatchSetup = { text: string; attributes: typeof LIVE_ATTRIBUTES; watch: string };

/** The change watcher of a page (see watchChanges): a count of changes, and waits on it. */
interface ChangeWatch {
  count(): number;
  /** Resolves at the first change after the count `since` (at once if there was one), or after `ms`. */
  after(since: number, ms: number): Promise<void>;
  /** Resolves once `ms` have passed without a change since the count `since`, or after `limit` ms. */
  quiet(since: number, ms: number, limit: number): Promise<void>;
}

const WATCH = "__orvaneGuardWatch";

/**
 * Installed at the start of every document: counts what can change the page's state (a mutation of the markup
 * outside the connection display, an input's input or change, a storage write, a history entry), so that the
 * guard waits for a change instead of copying the whole page again and again. Only the guard's waits use it;
 * whether the page changed is still decided by comparing its state. A change no signal shows (an input's value
 * set by a script) is seen by the comparison a wait makes when it times out.
 */
function watchChanges({ text, attributes, watch: key }: WatchSetup): void {
  let changes = 0;
  const waiters = new Set<() => void>();
  const changed = (): void => {
    changes += 1;
    for (const wake of [...waiters]) wake();
  };
  const liveAttribute = (el: Element, name: string): boolean =>
    attributes.some(([selector, names]) => names.includes(name) && el.matches(selector));
  // The connection display redraws itself every second; pageState leaves it out, so must the count.
  const counts = (r: MutationRecord): boolean => {
    const el = r.target instanceof Element ? r.target : r.target.parentElement;
    if (!el) return true;
    if (r.type === "attributes") return !el.parentElement?.closest(text) && !liveAttribute(el, r.attributeName ?? "");
    return !el.closest(text);
  };
  new MutationObserver((records) => {
    if (records.some(counts)) changed();
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  for (const type of ["input", "change", "hashchange", "popstate", "storage"]) window.addEventListener(type, changed, true);
  // A page's own storage writes and history entries fire no event in it.
  const signalling = <T extends object>(target: T, names: readonly (keyof T)[]): void => {
    for (const name of names) {
      const original = target[name] as unknown as (...args: unknown[]) => unknown;
      Object.defineProperty(target, name, {
        configurable: true,
        writable: true,
        value(this: unknown, ...args: unknown[]) {
          try {
            return original.apply(this, args);
          } finally {
            changed();
          }
        },
      });
    }
  };
  signalling(Storage.prototype, ["setItem", "removeItem", "clear"]);
  signalling(History.prototype, ["pushState", "replaceState"]);
  const watch: ChangeWatch = {
    count: () => changes,
    after: (since, ms) =>
      new Promise((resolve) => {
        if (changes > since) return resolve();
        const done = (): void => {
          clearTimeout(timer);
          waiters.delete(done);
          resolve();
        };
        const timer = setTimeout(done, ms);
        waiters.add(done);
      }),
    quiet: (since, ms, limit) =>
      new Promise((resolve) => {
        const end = Date.now() + limit;
        let seen = since;
        const check = (): void => {
          if (changes === seen || Date.now() >= end) return resolve();
          seen = changes;
          setTimeout(check, Math.min(ms, end - Date.now()));
        };
        setTimeout(check, Math.min(ms, limit));
      }),
  };
  (window as unknown as Record<string, ChangeWatch>)[key] = watch;
}

/** The page's state, and the watcher's count when it was read (-1 in a page without the watcher). */
interface Snapshot {
  state: string;
  seen: number;
}

/** What a person or a test can tell of the page: its markup (but the connection display), input values, address and storage. */
async function pageState(page: Page): Promise<Snapshot> {
  return page.evaluate(
    ({ text, attributes, watch }) => {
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
      const seen = (window as unknown as Record<string, ChangeWatch | undefined>)[watch]?.count() ?? -1;
      const state = [location.href, markup.outerHTML, values.join(","), storage(localStorage), storage(sessionStorage)].join("\n");
      return { state, seen };
    },
    { text: LIVE_TEXT, attributes: LIVE_ATTRIBUTES, watch: WATCH },
  );
}

/** Waits for the page's first change after the count `since`, for at most `ms`; a dialog, window or navigation ends it too. */
async function nextChange(opened: Opened, since: number, ms: number): Promise<void> {
  let woken = (): void => undefined;
  const outside = new Promise<void>((resolve) => {
    woken = resolve;
    opened.wake.add(resolve);
  });
  const inside = opened.page
    .evaluate(
      ({ watch, since, ms }) => {
        const w = (window as unknown as Record<string, ChangeWatch | undefined>)[watch];
        return w ? w.after(since, ms) : new Promise<void>((resolve) => setTimeout(resolve, ms));
      },
      { watch: WATCH, since, ms },
    )
    // A page that navigates away ends the wait.
    .catch(() => undefined);
  try {
    await Promise.race([inside, outside]);
  } finally {
    opened.wake.delete(woken);
  }
}

// How often a page that holds still is compared again after a click: the longest a change no signal shows waits.
const RECHECK_MS = 500;
// A page holds still when nothing has changed for this long.
const STILL_MS = 120;

/** Waits until the page holds still, so what follows a click is the click's doing. */
async function settle(page: Page): Promise<void> {
  const end = Date.now() + 40 * STILL_MS;
  let last = await pageState(page);
  while (Date.now() < end) {
    await page
      .evaluate(
        ({ watch, since, ms, limit }) => {
          const w = (window as unknown as Record<string, ChangeWatch | undefined>)[watch];
          return w ? w.quiet(since, ms, limit) : new Promise<void>((resolve) => setTimeout(resolve, ms));
        },
        { watch: WATCH, since: last.seen, ms: STILL_MS, limit: Math.max(STILL_MS, end - Date.now()) },
      )
      // A page that navigates away ends the wait; the comparison tells the rest.
      .catch(() => undefined);
    const now = await pageState(page);
    if (now.state === last.state) return;
    last = now;
  }
}

interface Outcome {
  screen: string;
  control: string;
  problem: string;
}

// What a toast says when the control failed or leads nowhere: a person learns
// only that nothing happened. ("Failed to …", "Could not …", "… isn't
// available …", "… failed: …")
const FAILURE_TOAST = /\b(fail(s|ed|ure)?|could ?n[o’']t|cannot|can[’']t|not available|unavailable|isn[’']t available|not allowed|error)\b/i;

async function toastShown(page: Page): Promise<string> {
  return page
    .evaluate(() => {
      const toast = document.getElementById("command-toast");
      return toast && !toast.hidden ? (toast.textContent ?? "").trim() : "";
    })
    .catch(() => "");
}

/** The failure a toast reports after the click, or null. A toast that was up before the click is not the click's. */
async function failureToast(page: Page, before: string): Promise<string | null> {
  for (let i = 0; i < 2; i += 1) {
    const text = await toastShown(page);
    if (text !== "" && text !== before && FAILURE_TOAST.test(text)) return `answers with a toast that reports a failure: "${text}"`;
    if (i === 0) await page.waitForTimeout(300).catch(() => undefined);
  }
  return null;
}

async function clickAndObserve(w: Worker, opened: Opened, locator: Locator, seqBefore: number): Promise<string | null> {
  const { page, events } = opened;
  const before = await pageState(page);
  const toastBefore = await toastShown(page);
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
    const after = await pageState(page).catch(() => null);
    // No state: the page is navigating.
    if (after === null) return null;
    if (after.state !== before.state) return failureToast(page, toastBefore);
    await nextChange(opened, after.seen, Math.min(RECHECK_MS, Math.max(1, end - Date.now())));
  }
  if ((await head(w)) !== seqBefore) return failureToast(page, toastBefore);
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
