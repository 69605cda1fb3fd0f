// Two devices on one test relay, each a browser test host with the real
// core on a data directory of its own, used through their pages as two
// people would: B joins A's collection from Settings, a thing added on A
// shows in B's open level, a chat message from A reaches B and comes back
// "delivered" and "read", the relay going away and coming back is shown on
// both and a message written meanwhile arrives once, and B names A's device
// on the People screen.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { launchBrowser, rpc, startHost, startRelay, type RunningHost, type RunningRelay } from "../harness";
import { answerDialog, enterCollection, eventually, openThingsTab, openTypeChooser, PATIENCE_MS, shot } from "../pages";

interface Device {
  name: string;
  host: RunningHost;
  dataDir: string;
  context: BrowserContext;
  page: Page;
  problems: string[];
  installId: string;
}

let relay: RunningRelay;
let browser: Browser;
let a: Device;
let b: Device;
let collection = "";

async function device(name: string): Promise<Omit<Device, "context" | "page" | "problems">> {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), `orvane-sync-${name}-`));
  const host = await startHost({ dataDir, relayUrl: relay.url });
  const installId = (await rpc(host, "query", { type: "GetInstallId" })) as string;
  return { name, host, dataDir, installId };
}

async function openDevice(d: Omit<Device, "context" | "page" | "problems">): Promise<Device> {
  const context = await browser.newContext({ viewport: { width: 420, height: 860 }, locale: "en-US" });
  // A person who has seen the welcome.
  await context.addInitScript(() => localStorage.setItem("orvane:welcome-first-run-seen", "1"));
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  await page.goto(d.host.pageUrl);
  await page.waitForSelector('#plan-list[data-state="ready"]', { timeout: PATIENCE_MS });
  return { ...d, context, page, problems };
}

function query(d: Device, record: Record<string, unknown>): Promise<unknown> {
  return rpc(d.host, "query", record);
}

async function waitIndicator(d: Device, state: "connected" | "offline", within = PATIENCE_MS): Promise<number> {
  const started = Date.now();
  await d.page.waitForFunction(
    (s) => document.querySelector("#header-conn-indicator")?.classList.contains(s) === true,
    state,
    { timeout: within },
  );
  return Date.now() - started;
}

async function openSettings(d: Device): Promise<void> {
  if (await d.page.isVisible("#settings-overlay")) return;
  await d.page.click("#settings-btn");
  await d.page.waitForSelector("#settings-overlay:not([hidden])");
}

async function closeSettingsIfOpen(d: Device): Promise<void> {
  const end = Date.now() + PATIENCE_MS;
  while ((await d.page.isVisible("#settings-overlay")) && Date.now() < end) {
    // A join closes the sheet by itself once connected, maybe between the look and the click, which would then
    // wait for a button that never shows again: a short try, then look again.
    await d.page.click("#settings-close", { timeout: 1_000 }).catch(() => undefined);
  }
  await d.page.waitForSelector("#settings-overlay", { state: "hidden", timeout: PATIENCE_MS });
}

async function openConversation(d: Device, id: string): Promise<void> {
  await d.page.click("#tab-chat");
  await d.page.waitForSelector(`#chat-inbox-list [data-entity-id="${id}"]`, { timeout: PATIENCE_MS });
  await d.page.click(`#chat-inbox-list [data-entity-id="${id}"]`);
  await d.page.waitForSelector("#chat-root-view:not([hidden])");
}

async function send(d: Device, text: string): Promise<void> {
  await d.page.click("#chat-input");
  await d.page.keyboard.type(text);
  await d.page.keyboard.press("Enter");
}

function messageRow(text: string): string {
  return `#message-list .message:has(.message-bubble:text-is("${text}"))`;
}

async function tick(d: Device, text: string, kind: "relay" | "delivered" | "read"): Promise<void> {
  await d.page.waitForSelector(`${messageRow(text)} .receipt--${kind}.receipt-tick--on`, { timeout: PATIENCE_MS });
}

async function storedMessages(d: Device, text: string): Promise<number> {
  const messages = (await query(d, { type: "GetMessages", thing_id: collection })) as { text: string }[];
  return messages.filter((m) => m.text === text).length;
}

describe("two devices on one relay", () => {
  before(async () => {
    relay = await startRelay();
    const [first, second] = await Promise.all([device("a"), device("b")]);
    collection = ((await rpc(first.host, "command", { type: "CreateThingsCollection", label: "Trip" })) as { thingId: string }).thingId;
    // Nothing leaves the machine.
    browser = await launchBrowser({ loopbackOnly: true });
    a = await openDevice(first);
    b = await openDevice(second);
  });

  after(async () => {
    await browser?.close();
    for (const d of [a, b]) {
      await d?.host.stop();
      if (d) rmSync(d.dataDir, { recursive: true, force: true });
    }
    await relay?.stop();
  });

  it("connects both devices to the relay by themselves", async () => {
    await Promise.all([waitIndicator(a, "connected"), waitIndicator(b, "connected")]);
    await openSettings(a);
    assert.equal(await a.page.textContent("#settings-conn-title"), "Connected");
    assert.equal(await a.page.getAttribute("#settings-btn", "aria-label"), "Settings — Connected");
    assert.equal(await a.page.isHidden("#settings-retry-relay-btn"), true);
    await a.page.click("#settings-close");
  });

  it("lets B join A's collection with Enter in the collection field, and shows a thing added on A in B's open level", async () => {
    await openThingsTab(a.page);
    await enterCollection(a.page, collection);
    // A's things are at the relay before B joins: B's join brings them by its catch-up.
    await eventually(
      "A's outbox sent",
      async () => (await query(a, { type: "GetExportQueueStats" })) as { pending: number },
      (stats) => stats.pending === 0,
    );

    await openSettings(b);
    await b.page.fill("#things-collection-id", collection);
    await b.page.press("#things-collection-id", "Enter");
    // Connected to the collection, the sheet closes itself.
    await b.page.waitForFunction(
      () => document.querySelector("#settings-conn-title")?.textContent === "Connected" && !document.querySelector("#connect-btn")?.hasAttribute("disabled"),
      undefined,
      { timeout: PATIENCE_MS },
    );
    await closeSettingsIfOpen(b);
    await waitIndicator(b, "connected");
    // The catch-up brought things of A's device, which B has not classified: B is asked whose it is, and decides later.
    const sheet = `.device-claim-overlay[data-subject-install-id="${a.installId}"]`;
    await b.page.waitForSelector(`${sheet} .device-claim-later`, { timeout: PATIENCE_MS });
    assert.match((await b.page.textContent(`${sheet} .device-claim-intro`)) ?? "", /^A new device appeared in this Things collection: /);
    await b.page.click(`${sheet} .device-claim-later`);
    await b.page.waitForSelector(sheet, { state: "detached" });
    await openThingsTab(b.page);
    await b.page.waitForSelector(`#things-list [data-things-collection-id="${collection}"]`, { timeout: PATIENCE_MS });
    await enterCollection(b.page, collection);

    await openTypeChooser(a.page);
    await a.page.click('.fab-type-chooser--visible [data-type="text"]');
    await a.page.fill(".text-thing-modal-panel .text-thing-entry__title", "Book the ferry");
    await a.page.click(".text-thing-modal-panel [data-primary-action]");
    const added = await eventually(
      "the thing on A",
      async () => (await query(a, { type: "GetThings", parent_id: collection })) as { id: string; label: string }[],
      (things) => things.some((t) => t.label === "Book the ferry"),
    );
    const id = added.find((t) => t.label === "Book the ferry")?.id ?? "";
    await b.page.waitForSelector(`#things-list [data-thing-id="${id}"]`, { timeout: PATIENCE_MS });
    assert.equal(await b.page.evaluate(() => performance.getEntriesByType("navigation").length), 1, "B's page was not reloaded");
    await shot(b.page, "sync-b-level");
  });

  it("shows A's message on B, then 'delivered' and 'read' on A as B reads it", async () => {
    await b.page.click("#tab-chat");
    await openConversation(a, collection);
    await send(a, "Hello from A");
    await a.page.waitForSelector(messageRow("Hello from A"));
    await tick(a, "Hello from A", "relay");
    assert.equal(await a.page.textContent("#chat-input"), "", "the composer is emptied after sending");

    // B is on its inbox: the conversation is unread there, and opening it reads it.
    await b.page.waitForSelector(`#chat-inbox-list [data-entity-id="${collection}"] .chat-inbox-unread`, { timeout: PATIENCE_MS });
    await tick(a, "Hello from A", "delivered");
    assert.equal(await a.page.isVisible(`${messageRow("Hello from A")} .receipt--read.receipt-tick--on`), false, "not read before B opens it");
    await openConversation(b, collection);
    await b.page.waitForSelector(messageRow("Hello from A"));
    await tick(a, "Hello from A", "read");
    assert.equal(await a.page.getAttribute(`${messageRow("Hello from A")} .message-receipts`, "aria-label"), "Read by all");

    await send(b, "Hi A, got it");
    await a.page.waitForSelector(messageRow("Hi A, got it"), { timeout: PATIENCE_MS });
    await shot(a.page, "sync-chat-a");
    await shot(b.page, "sync-chat-b");
  });

  it("turns both indicators offline when the relay goes away and back when it returns, delivering a message written meanwhile once", async () => {
    await relay.offline();
    const [lostA, lostB] = await Promise.all([waitIndicator(a, "offline", 5000), waitIndicator(b, "offline", 5000)]);
    assert.ok(lostA < 5000 && lostB < 5000, `offline shown after ${lostA} ms and ${lostB} ms`);
    await openSettings(a);
    assert.match((await a.page.textContent("#settings-conn-title")) ?? "", /^Offline · Since just now$/);
    assert.match((await a.page.textContent("#settings-conn-desc")) ?? "", /still trying to reach the relay/);
    assert.equal(await a.page.isVisible("#settings-retry-relay-btn"), true);
    await shot(a.page, "sync-offline-settings");
    await a.page.click("#settings-close");

    await send(a, "Written while offline");
    await a.page.waitForSelector(messageRow("Written while offline"));
    assert.equal(await a.page.isVisible(`${messageRow("Written while offline")} .receipt--relay.receipt-tick--on`), false);

    await relay.online();
    await Promise.all([waitIndicator(a, "connected"), waitIndicator(b, "connected")]);
    await b.page.waitForSelector(messageRow("Written while offline"), { timeout: PATIENCE_MS });
    await tick(a, "Written while offline", "read");
    assert.equal(await b.page.locator(messageRow("Written while offline")).count(), 1, "shown once on B");
    await eventually("stored once on B", () => storedMessages(b, "Written while offline"), (n) => n === 1);
    assert.equal(await storedMessages(a, "Written while offline"), 1);
  });

  it("lists B itself under Me and A's device as a new device on the People screen, and naming it relabels A's messages", async () => {
    await openSettings(b);
    await b.page.click("#open-people-btn");
    await b.page.waitForSelector("#people-overlay:not([hidden]) .people-person");
    const me = b.page.locator(`#members-list .people-device[data-install-id="${b.installId}"]`);
    assert.match((await me.locator(".people-device__label").textContent()) ?? "", /^This device/);
    assert.equal(await me.locator(".people-action", { hasText: "Move" }).count(), 0, "this device stays under Me");
    const other = b.page.locator(`#members-list .people-device[data-install-id="${a.installId}"]`);
    await other.waitFor({ timeout: PATIENCE_MS });
    assert.equal(await other.locator(".people-badge--unclassified").count(), 1, "left for later, A's device is still unclassified");
    await shot(b.page, "sync-people-b");

    await b.page.locator('#members-list .people-person[data-person-id="__unknown__"] .people-action', { hasText: "Rename Person" }).click();
    await answerDialog(b.page, { text: "Alice" });
    await b.page.waitForSelector('#members-list .people-person__name:text-is("Alice")', { timeout: PATIENCE_MS });
    await b.page.click("#people-close");
    await b.page.waitForSelector(`${messageRow("Hello from A")} .message-sender:text-is("Alice")`, { timeout: PATIENCE_MS });
    const people = (await query(b, { type: "GetPeople" })) as { people: { name: string; unassignedInstalls: { installId: string }[]; personas: { installs: { installId: string }[] }[] }[] };
    const alice = people.people.find((p) => p.name === "Alice");
    assert.ok(alice, "the back end holds the new person");
    const held = [...alice.unassignedInstalls, ...alice.personas.flatMap((p) => p.installs)].map((i) => i.installId);
    assert.deepEqual(held, [a.installId]);
  });

  it("edits Alice's avatar in its editor: a trait stepped and saved is stored, a cancelled change is not", async () => {
    const alice = () =>
      eventually(
        "Alice in the people tree",
        async () => ((await query(b, { type: "GetPeople" })) as { people: { name: string; avatarOptionsJson: string | null }[] }).people,
        (people) => people.some((p) => p.name === "Alice"),
      ).then((people) => people.find((p) => p.name === "Alice"));
    const before = (await alice())?.avatarOptionsJson ?? null;
    await openSettings(b);
    await b.page.click("#open-people-btn");
    const person = b.page.locator("#members-list .people-person", { has: b.page.locator('.people-person__name:text-is("Alice")') });
    await person.locator(".people-avatar-btn").click();
    const editor = b.page.locator("#avatar-editor-overlay");
    await editor.waitFor();
    assert.equal(await editor.locator(".avatar-editor__title").textContent(), "Edit avatar: Alice");
    const selected = () => editor.locator('.avatar-editor__value[data-selected="true"] .avatar-editor__value-name').textContent();
    const first = await selected();
    await editor.locator(".avatar-editor__picker > .avatar-editor__arrow").last().click();
    const stepped = await selected();
    assert.notEqual(stepped, first, "the arrow steps the trait's value");
    await shot(b.page, "sync-avatar-editor-b");
    await editor.locator(".avatar-editor__save").click();
    await editor.waitFor({ state: "detached", timeout: PATIENCE_MS });
    const saved = await eventually("the saved avatar", async () => (await alice())?.avatarOptionsJson ?? null, (json) => json !== before);
    assert.ok(saved?.includes(stepped ?? "?"), `the stored options ${saved} hold ${stepped}`);

    await person.locator(".people-avatar-btn").click();
    await editor.waitFor();
    await editor.locator(".avatar-editor__picker > .avatar-editor__arrow").last().click();
    await b.page.keyboard.press("Escape");
    await editor.waitFor({ state: "detached", timeout: PATIENCE_MS });
    assert.equal((await alice())?.avatarOptionsJson ?? null, saved, "a cancelled edit stores nothing");
    await b.page.click("#people-close");
  });

  it("kept both pages free of script errors", () => {
    assert.deepEqual(a.problems, []);
    assert.deepEqual(b.problems, []);
  });
});
