// The page in headless Chromium against the browser test host and the real
// core: it starts, its queries reach the core, an event the host pushes
// reaches it, both colour themes render, and other pages cannot drive the host.

import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { artifactsDir, emitEvent, launchBrowser, rawRequest, rpc, startHost, type RunningHost } from "./harness";

let host: RunningHost;
let browser: Browser;

before(async () => {
  host = await startHost({ testEndpoints: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

interface Watched {
  page: Page;
  context: BrowserContext;
  problems: string[];
  /** The HTTP status of every call the page sent to the host, in order. */
  rpcStatuses: number[];
}

/** A fresh page that records script errors, console errors and refused policy checks. */
async function openPage(options: { theme?: "light" | "dark"; colorScheme?: "light" | "dark"; url?: string } = {}): Promise<Watched> {
  const context = await browser.newContext({ colorScheme: options.colorScheme ?? "light", viewport: { width: 420, height: 860 } });
  await context.addInitScript((theme) => {
    document.addEventListener("securitypolicyviolation", (e) => {
      const w = window as unknown as { __violations?: string[] };
      (w.__violations ??= []).push(`${e.violatedDirective} ${e.blockedURI}`);
    });
    if (theme) localStorage.setItem("orvane.colorTheme", theme);
  }, options.theme ?? null);
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("console", (msg) => {
    // A call the core answers with an error shows as a failed load; the page handles those itself.
    if (msg.type() === "error" && !msg.text().startsWith("Failed to load resource")) problems.push(`console: ${msg.text()}`);
  });
  const rpcStatuses: number[] = [];
  page.on("response", (res) => {
    if (new URL(res.url()).pathname.startsWith("/rpc/")) rpcStatuses.push(res.status());
  });
  await page.goto(options.url ?? host.pageUrl);
  return { page, context, problems, rpcStatuses };
}

async function firstList(page: Page): Promise<void> {
  await page.waitForSelector('#plan-list[data-state="ready"]', { timeout: 30_000 });
}

async function violations(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __violations?: string[] }).__violations ?? []);
}

/** The collections listed on the Things tab (opened through the DOM, so the welcome cannot get in the way). */
async function rowLabels(page: Page): Promise<string[]> {
  await page.evaluate(() => document.getElementById("tab-things")?.click());
  await page.waitForSelector("#things-tab:not([hidden]) #things-list");
  return page.$$eval('#things-list .entity-item-zone--main[data-entity-type="things_collection"]', (rows: Element[]) =>
    rows.map((r) => (r as HTMLElement).dataset["entityLabel"] ?? ""),
  );
}

async function planSectionTitles(page: Page): Promise<string[]> {
  return page.$$eval("#plan-list .plan-section-header .things-section-toggle__title", (els: Element[]) => els.map((e) => e.textContent ?? ""));
}

describe("the page on the browser test host", () => {
  it("paints the empty list of an empty store", async () => {
    const { page, context, problems } = await openPage();
    await firstList(page);
    assert.deepEqual(await planSectionTitles(page), ["TODAY", "FLEXIBLE", "SCHEDULED", "SCHEDULE", "NEARBY"]);
    assert.deepEqual(await rowLabels(page), []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("starts, reaches the core and paints the first list", async () => {
    const created = (await rpc(host, "command", { type: "CreateThingsCollection", label: "Groceries" })) as { thingId: string };
    assert.match(created.thingId, /^[0-9a-f-]{36}$/);
    const { page, context, problems } = await openPage();
    await firstList(page);
    assert.deepEqual(await rowLabels(page), ["Groceries"]);
    assert.equal(await page.textContent("#tab-things"), "Things");
    assert.equal(await page.getAttribute("html", "lang"), "en");
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(problems, []);
    const stored = await page.evaluate(() => localStorage.getItem("orvane.thingsCollectionThingIds"));
    assert.deepEqual(JSON.parse(stored ?? "[]"), [created.thingId]);

    // A command from the page: the first-run welcome, dismissed, is
    // remembered by the core, not only by this page's storage.
    assert.equal(await rpc(host, "query", { type: "GetWelcomeFirstRunSeen" }), false);
    await page.click(".welcome-first-run-got-it", { timeout: 30_000 });
    let seen: unknown = false;
    for (let attempt = 0; attempt < 100 && seen !== true; attempt += 1) {
      seen = await rpc(host, "query", { type: "GetWelcomeFirstRunSeen" });
      if (seen !== true) await page.waitForTimeout(100);
    }
    assert.equal(seen, true);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("repaints when an event pushed through the host's event sink arrives", async () => {
    const { page, context, problems } = await openPage();
    await firstList(page);
    await rowLabels(page);
    await rpc(host, "command", { type: "CreateThingsCollection", label: "Allotment" });
    // The page's socket may still be connecting, and an event is not kept for
    // a later client: the event is pushed again until the page has it.
    let seen = false;
    for (let attempt = 0; attempt < 60 && !seen; attempt += 1) {
      await emitEvent(host, "sync:thing-index-ready", {});
      seen = await page
        .waitForSelector('#things-list [data-entity-label="Allotment"]', { timeout: 1_000 })
        .then(() => true, () => false);
    }
    assert.ok(seen, "the pushed event never reached the page");
    assert.deepEqual(await rowLabels(page), ["Allotment", "Groceries"]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("renders both colour themes", async () => {
    const cases = [
      { name: "light", theme: "light" as const, colorScheme: "dark" as const, bg: "rgb(247, 244, 239)" },
      { name: "dark", theme: "dark" as const, colorScheme: "light" as const, bg: "rgb(18, 18, 18)" },
      { name: "system-dark", theme: undefined, colorScheme: "dark" as const, bg: "rgb(18, 18, 18)" },
    ];
    for (const c of cases) {
      const { page, context, problems } = await openPage({ theme: c.theme, colorScheme: c.colorScheme });
      await firstList(page);
      const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(bg, c.bg, c.name);
      const label = await page.getAttribute("#settings-theme-toggle", "data-effective-theme");
      assert.equal(label, c.name === "light" ? "light" : "dark", c.name);
      await page.screenshot({ path: path.join(artifactsDir(), `ui-theme-${c.name}.png`), fullPage: true });
      assert.deepEqual(problems, [], c.name);
      await context.close();
    }
  });

  it("answers the core's refusals with its own message", async () => {
    const headers = { Host: `127.0.0.1:${host.port}`, "Content-Type": "application/json", "X-Orvane-Host-Token": host.token };
    const cases = [
      { kind: "query", body: '{"type":"NoSuchQuery"}', starts: "invalid args `query` for command `handle_query`: unknown variant `NoSuchQuery`" },
      { kind: "query", body: "not json", starts: "invalid args `query` for command `handle_query`: " },
      { kind: "query", body: '{"type":"GetThing","thing_id":"no-such-thing"}', starts: "Thing not found" },
      { kind: "command", body: '{"type":"RenameThing","thing_id":"x","label":"  "}', starts: "Thing title cannot be empty" },
    ];
    for (const c of cases) {
      const reply = await rawRequest(host.port, "POST", `/rpc/${c.kind}`, headers, c.body);
      assert.equal(reply.status, 500, c.body);
      assert.ok(reply.body.startsWith(c.starts), `${c.body}: ${reply.body}`);
    }
  });

  it("cannot be driven by a page of another origin or without the token", async () => {
    const record = JSON.stringify({ type: "CreateThingsCollection", label: "Intruder" });
    const json = { "Content-Type": "application/json" };
    const own = `127.0.0.1:${host.port}`;
    const refused = [
      { name: "no token", headers: { Host: own, Origin: `http://${own}`, ...json }, status: 401 },
      { name: "other origin", headers: { Host: own, Origin: "http://evil.example", "X-Orvane-Host-Token": host.token, ...json }, status: 403 },
      { name: "rebound name", headers: { Host: `evil.example:${host.port}`, "X-Orvane-Host-Token": host.token, ...json }, status: 421 },
    ];
    for (const r of refused) {
      const reply = await rawRequest(host.port, "POST", "/rpc/command", r.headers, record);
      assert.equal(reply.status, r.status, r.name);
    }

    // A page served from elsewhere: its request needs a preflight the host never grants.
    const { page, context } = await openPage({ url: "about:blank" });
    const outcome = await page.evaluate(async ({ base, body }) => {
      try {
        const res = await fetch(`${base}rpc/command`, { method: "POST", headers: { "content-type": "application/json" }, body });
        return `status ${res.status}`;
      } catch (err) {
        return `refused ${(err as Error).name}`;
      }
    }, { base: host.base, body: record });
    assert.equal(outcome, "refused TypeError");
    await context.close();

    // The page itself without its token: every call it makes is refused.
    const bare = await openPage({ url: host.base });
    for (let attempt = 0; attempt < 300 && bare.rpcStatuses.length < 2; attempt += 1) await bare.page.waitForTimeout(100);
    assert.ok(bare.rpcStatuses.length >= 2, "the page sent no calls");
    assert.deepEqual(new Set(bare.rpcStatuses), new Set([401]));
    assert.deepEqual(await rowLabels(bare.page), []);
    await bare.context.close();

    const roots = (await rpc(host, "query", { type: "GetThings", parent_id: "" })) as { label: string }[];
    assert.equal(roots.some((r) => r.label === "Intruder"), false);
  });
});
