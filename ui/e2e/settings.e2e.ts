// Settings on the real core: the sheet and its sub-panels, theme and
// language, the notices, the sync mailbox (the report, or the back end's
// refusal while its engine is not built), the repair buttons, the entries
// that open People, the public interactions and the contact page, and wiping
// everything. Each test holds what the page shows against what the back end
// answers.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import type { Page } from "playwright-core";
import { dismissWelcome, eventually, shot, useSession, type Opened } from "./pages";

const { command, query, open } = useSession();

async function settings(page: Page): Promise<void> {
  await page.click("#settings-btn");
  await page.waitForSelector("#settings-overlay .settings-sheet", { state: "visible" });
}

async function openDetails(page: Page, key: string): Promise<void> {
  await page.click(`#settings-main-panel summary[data-i18n="${key}"]`);
}

async function toast(page: Page): Promise<string> {
  await page.waitForSelector("#command-toast:not([hidden])");
  return (await page.textContent("#command-toast")) ?? "";
}

async function toastAfter(page: Page, click: () => Promise<void>): Promise<string> {
  await page.evaluate(() => {
    const el = document.getElementById("command-toast");
    if (el) {
      el.hidden = true;
      el.textContent = "";
    }
  });
  await click();
  return toast(page);
}

/** The answer of a query, or its refusal text. */
async function answerOrError(record: Record<string, unknown>): Promise<{ ok: true; value: unknown } | { ok: false; error: string }> {
  try {
    return { ok: true, value: await query(record) };
  } catch (err) {
    const text = String((err as Error).message);
    return { ok: false, error: text.slice(text.indexOf(": ") + 2) };
  }
}

async function opened(): Promise<Opened> {
  const o = await open();
  await dismissWelcome(o.page);
  return o;
}

describe("settings on the real core", () => {
  it("opens and closes on its button, its backdrop and Escape, and keeps its sub-panels apart", async () => {
    const { page, context } = await opened();
    await settings(page);
    await shot(page, "settings-main");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#settings-overlay", { state: "hidden" });
    await settings(page);
    await page.click("#settings-overlay .settings-sheet h2");
    assert.equal(await page.isHidden("#settings-overlay"), false, "a click inside the sheet keeps it");
    await page.mouse.click(5, 5);
    await page.waitForSelector("#settings-overlay", { state: "hidden" });
    await settings(page);
    await page.click("#settings-close");
    await page.waitForSelector("#settings-overlay", { state: "hidden" });
    await settings(page);
    await page.click("#open-licenses-btn");
    await page.waitForFunction(() => (document.getElementById("settings-licenses-text")?.textContent ?? "").length > 100);
    assert.equal(await page.isHidden("#settings-main-panel"), true);
    const notices = (await page.textContent("#settings-licenses-text")) ?? "";
    assert.match(notices, /leaflet/i, "the bundled map library is listed with its licence");
    await page.click("#settings-licenses-back-btn");
    assert.equal(await page.isVisible("#settings-main-panel"), true);
    await context.close();
  });

  it("loads the notices once, however often they are opened", async () => {
    const { page, context } = await opened();
    const chunks: string[] = [];
    page.on("request", (r) => {
      if (/\/notices-[A-Z0-9]+\.js$/.test(r.url())) chunks.push(r.url());
    });
    for (let i = 0; i < 2; i += 1) {
      await settings(page);
      await page.click("#open-licenses-btn");
      await page.waitForFunction(() => (document.getElementById("settings-licenses-text")?.textContent ?? "") !== "");
      await page.click("#settings-close");
    }
    assert.equal(chunks.length, 1);
    await context.close();
  });

  it("switches the theme from its row, keeps it across a reload and closes the sheet", async () => {
    const { page, context } = await opened();
    const before = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
    await settings(page);
    const label = await page.textContent("#settings-theme-label");
    await page.click("#settings-theme-toggle");
    await page.waitForSelector("#settings-overlay", { state: "hidden" });
    const after = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
    assert.notEqual(after, before);
    assert.equal(await page.evaluate(() => localStorage.getItem("orvane.colorTheme")), after);
    await page.reload();
    await page.waitForSelector('#plan-list[data-state="ready"]');
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), after);
    await settings(page);
    assert.notEqual(await page.textContent("#settings-theme-label"), label, "the row offers the other theme now");
    await context.close();
  });

  it("switches the language and reports it to the back end as the install's locale", async () => {
    const { page, context } = await opened();
    await settings(page);
    await openDetails(page, "app.language");
    await page.click("#settings-locale-de");
    await page.waitForFunction(() => document.documentElement.lang === "de" || document.getElementById("settings-locale-de")?.getAttribute("aria-pressed") === "true");
    assert.equal(await page.getAttribute("#settings-locale-de", "aria-pressed"), "true");
    assert.equal(await page.evaluate(() => localStorage.getItem("orvane.locale")), "de");
    await eventually(
      "the install's locale event",
      async () => (await query({ type: "GetDomainEventsSince", since_seq: 0, limit: 10_000 })) as { event: { type: string; locale?: string } }[],
      (events) => events.some((e) => e.event.type === "installLocaleSet" && e.event.locale === "de"),
    );
    await page.click("#settings-locale-en");
    await context.close();
  });

  it("sets the plan's attention limits from their chips and keeps them", async () => {
    const { page, context } = await opened();
    await settings(page);
    await openDetails(page, "app.planAttentionLimits");
    const chip = page.locator("#settings-plan-quiet-limit button").nth(4);
    await chip.click();
    assert.equal(await chip.getAttribute("aria-pressed"), "true");
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("orvane:plan-attention-limits") ?? "{}") as { quiet?: number });
    assert.equal(stored.quiet, 10);
    await context.close();
  });

  it("shows the sync mailbox as the back end reports it, or the back end's refusal", async () => {
    const { page, context } = await opened();
    await settings(page);
    await openDetails(page, "app.debug");
    const report = await answerOrError({ type: "GetSyncMailboxDebug" });
    await page.click("#open-sync-mailbox-btn");
    assert.equal(await page.isHidden("#settings-main-panel"), true);
    if (report.ok) {
      const install = String((report.value as { localInstallId?: string }).localInstallId ?? "").slice(0, 8);
      await page.waitForSelector("#settings-sync-summary .settings-sync-stat-grid");
      assert.match((await page.textContent("#settings-sync-summary")) ?? "", new RegExp(`install ${install}`));
      assert.equal(await page.isDisabled("#settings-sync-retry-rejected-btn"), true, "no rejected imports: nothing to retry");
      await shot(page, "settings-sync-mailbox");
    } else {
      await page.waitForFunction(
        (error) => document.querySelector("#settings-sync-summary .settings-sync-failed")?.textContent === `Failed to load: ${error}`,
        report.error,
      );
      assert.match((await page.textContent("#settings-sync-summary .settings-sync-meta")) ?? "", /^Last tried /);
      assert.equal(await page.textContent("#settings-sync-relay-cursors"), "");
      assert.equal(await page.isDisabled("#settings-sync-retry-rejected-btn"), true);
      assert.equal(await page.textContent("#settings-import-inbox-stats"), `Import inbox: could not load (${report.error})`);
      await shot(page, "settings-sync-mailbox-refused");
    }
    await page.click("#settings-sync-back-btn");
    assert.equal(await page.isVisible("#settings-main-panel"), true);
    await context.close();
  });

  it("rebuilds the thing index, retries the outbox and holds a re-sync without an open collection, saying why", async () => {
    const { page, context } = await opened();
    await settings(page);
    await openDetails(page, "app.debug");
    await page.click("#open-sync-mailbox-btn");
    const rebuilt = await toastAfter(page, () => page.click("#settings-sync-rebuild-projection-btn"));
    const ready = (await query({ type: "WaitForThingIndexReady", timeout_ms: 10_000 })) as { lastAppliedSeq: number };
    assert.equal(rebuilt, `Rebuilt thing_index at seq ${ready.lastAppliedSeq}`);
    const retried = await toastAfter(page, () => page.click("#settings-sync-retry-outbox-btn"));
    assert.match(retried, /^Outbox retry started \(0 row\(s\) reset for Things .*…\)$|^Outbox retry failed: /);
    const resync = "#settings-sync-resync-things-collection-btn";
    assert.equal(await page.isDisabled(resync), true);
    assert.equal(await page.getAttribute(resync, "title"), "No current Things selected.");
    const snapshot = await toastAfter(page, () => page.click("#settings-sync-copy-things-collection-snapshot-btn"));
    assert.match(snapshot, /^Things snapshot copied$|^Copy Things snapshot failed: /);
    await context.close();
  });

  it("copies the diagnostics it can, says so when the back end refuses them, and holds the relay's logs while it is away", async () => {
    const { page, context } = await opened();
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await settings(page);
    await openDetails(page, "app.debug");
    const dump = await answerOrError({ type: "GetSyncEventDump" });
    const copied = await toastAfter(page, () => page.click("#copy-sync-event-dump-btn"));
    if (dump.ok) {
      assert.equal(copied, "Sync event dump copied");
      const text = await page.evaluate(() => navigator.clipboard.readText());
      assert.equal((JSON.parse(text) as { localInstallId?: string }).localInstallId, (dump.value as { localInstallId?: string }).localInstallId);
    } else {
      assert.equal(copied, `Could not copy dump: ${dump.error}`);
    }
    // This page has no relay: the logs, which come from it, wait for one.
    const relayLogs = "#copy-relay-debug-logs-btn";
    assert.equal(await page.isDisabled(relayLogs), true);
    assert.equal(await page.getAttribute(relayLogs, "title"), "The relay’s logs come from the relay: connect to it first.");
    await context.close();
  });

  it("opens the public interactions, People and the contact page from its entries", async () => {
    const { page, context } = await opened();
    const outside: string[] = [];
    await context.route(/^https:\/\//, (route) => {
      outside.push(route.request().url());
      void route.abort();
    });
    await settings(page);
    await page.click("#open-public-interactions-btn");
    await page.waitForSelector("#public-interactions-overlay:not([hidden]) #public-interactions-list li", { timeout: 30_000 });
    assert.equal(
      await page.textContent("#public-interactions-list li"),
      "No public interactions yet — they appear when you contact or accept a public offer.",
    );
    await page.click("#public-interactions-close");
    await page.waitForSelector("#settings-overlay:not([hidden])");
    // The connect button is busy only
    // while a try of the page's relay runs (one on loopback that refuses), and answers once it has failed.
    assert.equal(await page.isDisabled("#open-people-btn"), false);
    await page.waitForSelector("#connect-btn:not([disabled])", { timeout: 30_000 });
    await page.click("#open-feedback-btn");
    await eventually("the contact page asked for", async () => outside, (urls) => urls.some((u) => u.endsWith("/contact.html")));
    await context.close();
  });

  it("wipes everything on this device after the confirmation, and starts again as new", async () => {
    const collection = ((await command({ type: "CreateThingsCollection", label: "To be wiped" })) as { thingId: string }).thingId;
    await command({ type: "AddThing", parent_id: collection, label: "Gone soon", thing_type: "note" });
    const { page, context } = await opened();
    await settings(page);
    await openDetails(page, "app.dangerZone");
    await page.click("#wipe-everything-btn");
    assert.equal(await page.isVisible("#settings-wipe-confirm"), true);
    await page.click("#settings-wipe-cancel");
    assert.equal(await page.isHidden("#settings-wipe-confirm"), true);
    assert.equal(((await query({ type: "GetThings", parent_id: "" })) as unknown[]).length > 0, true, "cancelling keeps everything");
    await page.click("#wipe-everything-btn");
    const reloaded = page.waitForEvent("load");
    await page.click("#settings-wipe-confirm-btn");
    await reloaded;
    await eventually("an empty store", async () => (await query({ type: "GetThings", parent_id: "" })) as unknown[], (roots) => roots.length === 0);
    assert.equal(await query({ type: "GetWelcomeFirstRunSeen" }), false);
    await page.waitForSelector(".welcome-first-run-sheet");
    assert.equal(await page.evaluate(() => localStorage.getItem("orvane.thingsCollectionThingIds")), null);
    await context.close();
  });
});
