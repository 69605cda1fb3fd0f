// Steps of the Things tab the browser tests share: opening the page as a new
// person, the welcome, the tab, a collection, a level, and the rows shown.

import assert from "node:assert/strict";
import path from "node:path";
import { after, before } from "node:test";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { artifactsDir, launchBrowser, rpc, startHost, startRelay, testCall, type HostOptions, type RunningHost, type RunningRelay } from "./harness";

export interface SessionOptions extends HostOptions {
  /** Starts the test relay for the file, as the relay the page connects to by default. */
  ownRelay?: boolean;
}

/** Starts one host and one browser for a test file (and its relay when asked), and stops them after it. */
export function useHostAndBrowser(ready: (host: RunningHost, browser: Browser) => void, options: SessionOptions = {}): void {
  let relay: RunningRelay | undefined;
  let host: RunningHost | undefined;
  let browser: Browser | undefined;
  before(async () => {
    const { ownRelay, ...hostOptions } = options;
    if (ownRelay) relay = await startRelay(["--no-rate-limit"]);
    host = await startHost(relay ? { ...hostOptions, relayUrl: relay.url } : hostOptions);
    browser = await launchBrowser();
    ready(host, browser);
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    await relay?.stop();
  });
}

/** A test file's host and browser: the back end's command and query, and fresh pages on them. */
export interface Session {
  command(record: Record<string, unknown>): Promise<unknown>;
  query(record: Record<string, unknown>): Promise<unknown>;
  /** A test endpoint of the host (a session started with `testEndpoints`). */
  testCall(path: string, body: Record<string, unknown>): Promise<unknown>;
  open(options?: OpenOptions): Promise<Opened>;
  /** The editing tests' preamble: a fresh page, past the welcome, on the Things tab, inside the collection. */
  openCollection(collectionId: string, options?: OpenOptions): Promise<Opened>;
}

/** Starts one host and one browser for a test file (stopped after it) and returns the steps that reach them. */
export function useSession(hostOptions: SessionOptions = {}): Session {
  let host: RunningHost | undefined;
  let browser: Browser | undefined;
  useHostAndBrowser((h, b) => {
    host = h;
    browser = b;
  }, hostOptions);
  const started = (): { host: RunningHost; browser: Browser } => {
    if (!host || !browser) throw new Error("the test host and browser are not started yet");
    return { host, browser };
  };
  const open = (options?: OpenOptions) => openPage(started().browser, started().host, options);
  return {
    command: (record) => rpc(started().host, "command", record),
    query: (record) => rpc(started().host, "query", record),
    testCall: (path, body) => testCall(started().host, path, body),
    open,
    openCollection: async (collectionId, options) => {
      const opened = await open(options);
      await dismissWelcome(opened.page);
      await openThingsTab(opened.page);
      await enterCollection(opened.page, collectionId);
      return opened;
    },
  };
}

/** How long a step may wait for the page or the back end: a limit, never a delay, wide enough for a loaded machine. */
export const PATIENCE_MS = 30_000;

/** Reads until the check holds (a command the page sent may still be on its way), then asserts it. */
export async function eventually<T>(what: string, read: () => Promise<T>, ok: (value: T) => boolean): Promise<T> {
  const end = Date.now() + PATIENCE_MS;
  let value = await read();
  while (!ok(value) && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    value = await read();
  }
  assert.ok(ok(value), `${what}: ${JSON.stringify(value)}`);
  return value;
}

export interface Opened {
  page: Page;
  context: BrowserContext;
  problems: string[];
}

export interface OpenOptions {
  touch?: boolean;
  geolocation?: { latitude: number; longitude: number };
  /** The browser's language (navigator.language and languages), "en-US" unless given. */
  locale?: string;
  /** Runs on the new context before its page opens (init scripts, say). */
  prepare?: (context: BrowserContext) => Promise<unknown>;
}

export async function openPage(browser: Browser, host: RunningHost, options: OpenOptions = {}): Promise<Opened> {
  const context = await browser.newContext({
    viewport: { width: 420, height: 860 },
    hasTouch: options.touch === true,
    isMobile: options.touch === true,
    ...(options.geolocation ? { geolocation: options.geolocation, permissions: ["geolocation"] } : {}),
    locale: options.locale ?? "en-US",
  });
  if (options.prepare) await options.prepare(context);
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("console", (msg) => {
    if (msg.type() === "error" && !msg.text().startsWith("Failed to load resource")) problems.push(`console: ${msg.text()}`);
  });
  await page.goto(host.pageUrl);
  await page.waitForSelector('#plan-list[data-state="ready"]', { timeout: 30_000 });
  return { page, context, problems };
}

export async function shot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: path.join(artifactsDir(), `${name}.png`) });
}

export async function dismissWelcome(page: Page): Promise<void> {
  const button = await page.waitForSelector(".welcome-first-run-got-it", { timeout: 2000 }).catch(() => null);
  if (button) await button.click();
}

/** The open rows of a list (done and deleted sections left out). */
export async function rowIds(page: Page, selector = "#things-list"): Promise<string[]> {
  return page.$$eval(`${selector} .entity-item[data-thing-id]:not([data-things-section-member])`, (rows) =>
    rows.map((r) => (r as HTMLElement).dataset["thingId"] ?? ""),
  );
}

export async function openThingsTab(page: Page): Promise<void> {
  await page.click("#tab-things");
  await page.waitForSelector("#things-tab:not([hidden]) #things-list");
}

export async function enterCollection(page: Page, id: string): Promise<void> {
  await page.click(`#things-list [data-things-collection-id="${id}"] .entity-item-zone--main`);
  await page.waitForFunction(
    (cid) =>
      document.querySelector(`#things-list [data-things-collection-id="${cid}"]`) === null &&
      document.querySelector("#things-level-peek-list")?.childElementCount === 0,
    id,
  );
}

export async function drill(page: Page, thingId: string, title: string): Promise<void> {
  await page.click(`#things-list [data-thing-id="${thingId}"] .entity-item-zone--main`);
  await page.waitForFunction((t) => document.querySelector("#thing-level-title")?.textContent === t, title);
}

export async function levelTitle(page: Page): Promise<string> {
  return (await page.textContent("#thing-level-title")) ?? "";
}

/**
 * Opens the type chooser of the level shown. An empty level opens it by
 * itself once its loads have settled, so a press of the floating "+" while
 * it loads races that: the chooser's backdrop takes the press, or the press
 * lands on the backdrop and closes what the level just opened. The press is
 * therefore given inside the page, in the same task that sees the chooser
 * still closed; the level leaves a chooser that is open alone.
 */
export async function openTypeChooser(page: Page): Promise<void> {
  const visible = ".fab-type-chooser--visible";
  await page.waitForSelector("#things-fab:not([disabled])", { state: "visible", timeout: PATIENCE_MS });
  await page.evaluate((chooser) => {
    if (!document.querySelector(chooser)) document.querySelector<HTMLButtonElement>("#things-fab")?.click();
  }, visible);
  await page.waitForSelector(visible, { timeout: PATIENCE_MS });
}

/** Waits until the page's relay connection is up: the back end then knows the relay it registers listings at. */
export async function relayConnected(page: Page): Promise<void> {
  await page.waitForFunction(() => document.querySelector("#header-conn-indicator")?.classList.contains("connected") === true, undefined, {
    timeout: PATIENCE_MS,
  });
}

/**
 * Answers the page's own question dialog (blocks/app-dialog) once it shows: types `text` into its field when
 * given, then presses its confirming button (or Cancel with `confirm: false`). Gives back the dialog's message
 * and detail, as a person reads them.
 */
export async function answerDialog(page: Page, answer: { text?: string; confirm?: boolean } = {}): Promise<string> {
  await page.waitForSelector(".app-dialog .app-dialog__actions button", { state: "visible", timeout: PATIENCE_MS });
  const said = await page.$$eval(".app-dialog .app-dialog__message, .app-dialog .app-dialog__detail", (els) =>
    els.map((e) => e.textContent ?? "").join("\n\n"),
  );
  if (answer.text !== undefined) await page.fill(".app-dialog .app-dialog__field", answer.text);
  await page.click(answer.confirm === false ? ".app-dialog .app-dialog__cancel" : ".app-dialog .app-dialog__confirm");
  await page.waitForSelector(".app-dialog", { state: "detached", timeout: PATIENCE_MS });
  return said;
}

/** Waits until the form's background prefills and commits have come back and nothing more is in flight. */
export async function settled(page: Page, scope: string, options: { prefills?: boolean } = {}): Promise<void> {
  const prefills = options.prefills ?? true;
  let last = -1;
  for (let i = 0; i < 120; i += 1) {
    const [now, busy] = await page
      .$eval(`${scope} .definition-form`, (f) => [Number((f as HTMLElement).dataset["commits"] ?? "0"), (f as HTMLElement).dataset["formBusy"] === "1"] as const)
      .catch(() => [0, true] as const);
    if (now === last && (now > 0 || !prefills) && !busy) return;
    last = now;
    await page.waitForTimeout(250);
  }
  throw new Error(`the form in ${scope} did not settle`);
}
