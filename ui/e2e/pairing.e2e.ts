// Pairing two devices in headless Chromium: two browser test hosts, each the
// real core on a data directory of its own, and the test relay between them
// on loopback. Device A shares a collection from its menu; device B follows
// the link A's share sheet copies, through its Get started panel, the
// question about the invite's relay and the grouping survey; then both pages
// show the same collection and a change made on either reaches the other.
// Device C joins by a picture of the QR code of A's share sheet.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, rpc, startHost, startRelay, type RunningHost, type RunningRelay } from "./harness";
import { dismissWelcome, enterCollection, eventually, openPage, openThingsTab, PATIENCE_MS, shot, type Opened } from "./pages";

let relay: RunningRelay | undefined;
let hostA: RunningHost | undefined;
let hostB: RunningHost | undefined;
let hostC: RunningHost | undefined;
let browser: Browser | undefined;
let dataB = "";

function started(): { relay: RunningRelay; a: RunningHost; b: RunningHost; browser: Browser } {
  if (!relay || !hostA || !hostB || !browser) throw new Error("the relay, the hosts and the browser are not started yet");
  return { relay, a: hostA, b: hostB, browser };
}

before(async () => {
  relay = await startRelay(["--no-rate-limit"]);
  // A's page connects to the test relay itself, as the share sheet needs; B's page knows the same relay under
  // another host name, so B is still asked before joining on the invite's relay.
  hostA = await startHost({ relayUrl: relay.url });
  // B is a device that connected to this relay once before, under that other name: its page starts with
  // it, and its redeem goes there.
  dataB = mkdtempSync(path.join(tmpdir(), "orvane-pairing-b-"));
  const knownAs = relay.url.replace("//127.0.0.1:", "//localhost:");
  writeFileSync(path.join(dataB, "relay_config.json"), JSON.stringify({ relayUrl: knownAs }), { mode: 0o600 });
  hostB = await startHost({ dataDir: dataB });
  // C joins by a picture of the QR code, on the relay its page is set to.
  hostC = await startHost({ relayUrl: relay.url });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await hostB?.stop();
  await hostC?.stop();
  await hostA?.stop();
  await relay?.stop();
  if (dataB) rmSync(dataB, { recursive: true, force: true });
});

async function thing(host: RunningHost, parentId: string, label: string): Promise<string> {
  const made = (await rpc(host, "command", { type: "AddThing", parent_id: parentId, label, thing_type: "note", place_at_bottom: true })) as {
    thingId: string;
  };
  return made.thingId;
}

async function labelsUnder(host: RunningHost, parentId: string): Promise<string[]> {
  const list = (await rpc(host, "query", { type: "GetThings", parent_id: parentId })) as { label: string }[];
  return list.map((t) => t.label).sort();
}

async function rowLabels(page: Page): Promise<string[]> {
  const labels = await page.$$eval("#things-list .entity-item[data-thing-id]:not([data-things-section-member]) .entity-label", (els) =>
    els.map((e) => e.textContent ?? ""),
  );
  return labels.sort();
}

async function shownRows(page: Page, what: string, want: string[]): Promise<void> {
  await eventually(what, () => rowLabels(page), (labels) => JSON.stringify(labels) === JSON.stringify([...want].sort()));
}

async function openWithClipboard(host: RunningHost): Promise<Opened> {
  return openPage(started().browser, host, {
    prepare: (context) => context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.base.replace(/\/$/, "") }),
  });
}

describe("pairing a second device through the relay", () => {
  let groceries = "";

  it("B follows the link A's share sheet copies, and both pages show the same collection", async () => {
    const { relay: r, a, b } = started();
    groceries = ((await rpc(a, "command", { type: "CreateThingsCollection", label: "Groceries" })) as { thingId: string }).thingId;
    await thing(a, groceries, "Milk");
    await thing(a, groceries, "Bread");
    // A's collection lives on the relay (the relay connection's own screen does this join).
    await rpc(a, "command", { type: "JoinThingsCollection", relay_url: r.url, things_collection_thing_id: groceries });
    await eventually("A's relay session", () => rpc(a, "query", { type: "GetConnectionStatus" }), (s) => (s as { connected?: boolean }).connected === true);

    // A: the collection menu's share button opens the share sheet.
    const pageA = await openWithClipboard(a);
    await dismissWelcome(pageA.page);
    // The relay address A's page is set to, as the relay card of its settings holds it once connected.
    await pageA.page.evaluate((url) => {
      const input = document.querySelector<HTMLInputElement>("#relay-url");
      if (input) input.value = url;
    }, r.url);
    await openThingsTab(pageA.page);
    await pageA.page.click(`#things-list [data-things-collection-id="${groceries}"] .entity-item-zone--actions`);
    await pageA.page.waitForSelector("#things-collection-menu-overlay .things-collection-menu-sheet", { state: "visible" });
    await pageA.page.click("#things-collection-menu-share-btn");
    await pageA.page.waitForSelector("#pair-overlay:not([hidden])");
    const code = await pageA.page.waitForFunction(() => {
      const text = document.querySelector("#pair-manual-code")?.textContent ?? "";
      return /^\d{4}-\d{4}$/.test(text) ? text : null;
    });
    assert.equal(await pageA.page.textContent("#pair-scan-hint"), "Scan to access Groceries");
    assert.match((await pageA.page.textContent("#pair-expiry")) ?? "", /^Expires in (10:00|9:[0-5]\d)$/);
    // The QR code is drawn: a version with the link's length, not an empty canvas.
    const qrSize = Number(await pageA.page.getAttribute("#pair-qr-canvas", "data-qr-size"));
    assert.ok(qrSize >= 29, `QR code of ${qrSize} modules`);
    await shot(pageA.page, "pairing-share-sheet");
    await pageA.page.click("#pair-copy-link");
    await pageA.page.waitForFunction(() => document.querySelector("#command-toast")?.textContent === "Sharing link copied");
    const link = await pageA.page.evaluate(() => navigator.clipboard.readText());
    const relayOrigin = r.url.replace(/^ws:/, "http:").replace(/\/ws$/, "");
    assert.ok(link.startsWith(`${relayOrigin}/pair.html?t=`), link);

    // B: a fresh device; the Get started panel opens over its empty list.
    const pageB = await openPage(started().browser, b);
    await dismissWelcome(pageB.page);
    await pageB.page.click("#tab-things");
    await pageB.page.waitForSelector("#activity-join-overlay:not([hidden])");
    await pageB.page.click("#activity-join-invite-toggle");
    // A code typed wrong on the number pad is refused with the relay's text, and uses nothing up.
    const shown = String(await code.jsonValue());
    const wrong = shown.replace(/^\d/, (d) => String((Number(d) + 1) % 10));
    for (const digit of wrong.replace("-", "")) await pageB.page.click(`#activity-join-numpad [data-digit="${digit}"]`);
    assert.equal(await pageB.page.inputValue("#activity-join-input"), wrong);
    await pageB.page.click("#activity-join-btn");
    await pageB.page.waitForFunction(() => document.querySelector("#activity-join-error")?.textContent === "pairing invite not found");
    await pageB.page.fill("#activity-join-input", link);
    await pageB.page.click("#activity-join-btn");
    // B is set to the relay under another host name: the invite's relay host is shown and confirmed.
    await pageB.page.waitForSelector(".pair-relay-confirm-sheet");
    assert.equal(await pageB.page.textContent(".pair-relay-confirm-host"), new URL(relayOrigin).host);
    await shot(pageB.page, "pairing-other-relay");
    await pageB.page.click(".pair-relay-confirm-connect");
    await pageB.page.waitForSelector("#grouping-survey-overlay:not([hidden])");
    assert.equal(
      await pageB.page.textContent("#grouping-survey-prompt"),
      "You're joining Groceries. Was the device that shared it yours, or someone else's?",
    );
    await shot(pageB.page, "pairing-grouping-survey");
    await pageB.page.click("#grouping-survey-submit");
    await pageB.page.waitForFunction(() => document.querySelector("#command-toast")?.textContent === "Joined Things", undefined, {
      timeout: PATIENCE_MS,
    });
    await eventually("A's things on B", () => labelsUnder(b, groceries), (l) => JSON.stringify(l) === '["Bread","Milk"]');

    // Both pages in the collection.
    for (const page of [pageA.page, pageB.page]) {
      await page.keyboard.press("Escape").catch(() => undefined);
      await openThingsTab(page);
      if (await page.$(`#things-list [data-things-collection-id="${groceries}"]`)) await enterCollection(page, groceries);
      await shownRows(page, "the shared rows", ["Bread", "Milk"]);
    }
    await shot(pageB.page, "pairing-joined");

    // A change on either side reaches the other page.
    await thing(a, groceries, "Eggs");
    await shownRows(pageB.page, "A's new thing on B's page", ["Bread", "Eggs", "Milk"]);
    await thing(b, groceries, "Oats");
    await shownRows(pageA.page, "B's new thing on A's page", ["Bread", "Eggs", "Milk", "Oats"]);
    assert.deepEqual(pageA.problems, []);
    assert.deepEqual(pageB.problems, []);
    await pageA.context.close();
    await pageB.context.close();
  });

  it("C picks a picture of the QR code of A's share sheet, and joins with it", async () => {
    const { a } = started();
    const c = hostC;
    assert.ok(c);
    const pageA = await openPage(started().browser, a);
    await dismissWelcome(pageA.page);
    await openThingsTab(pageA.page);
    await pageA.page.click(`#things-list [data-things-collection-id="${groceries}"] .entity-item-zone--actions`);
    await pageA.page.waitForSelector("#things-collection-menu-overlay .things-collection-menu-sheet", { state: "visible" });
    await pageA.page.click("#things-collection-menu-share-btn");
    await pageA.page.waitForSelector("#pair-qr-canvas[data-qr-size]");
    // The picture: what the screen shows around the code, as a screenshot of it would.
    const box = await pageA.page.locator("#pair-qr-canvas").boundingBox();
    assert.ok(box);
    const picture = path.join(mkdtempSync(path.join(tmpdir(), "orvane-qr-")), "invite.png");
    await pageA.page.screenshot({ path: picture, clip: { x: box.x - 16, y: box.y - 16, width: box.width + 32, height: box.height + 32 } });

    const pageC = await openPage(started().browser, c);
    await dismissWelcome(pageC.page);
    await pageC.page.click("#tab-things");
    await pageC.page.waitForSelector("#activity-join-overlay:not([hidden])");
    await pageC.page.click("#activity-join-invite-toggle");
    await pageC.page.click("#activity-join-scan-btn");
    await pageC.page.waitForSelector(".qr-scan-sheet .qr-scan-choose");
    await shot(pageC.page, "pairing-scan-sheet");
    const chooser = pageC.page.waitForEvent("filechooser");
    await pageC.page.click(".qr-scan-sheet .qr-scan-choose");
    await (await chooser).setFiles(picture);
    await pageC.page.waitForSelector("#grouping-survey-overlay:not([hidden])", { timeout: PATIENCE_MS });
    await pageC.page.click("#grouping-survey-submit");
    await pageC.page.waitForFunction(() => document.querySelector("#command-toast")?.textContent === "Joined Things", undefined, {
      timeout: PATIENCE_MS,
    });
    await eventually("A's things on C", () => labelsUnder(c, groceries), (l) => l.includes("Milk") && l.includes("Bread"));
    assert.equal(await pageC.page.$(".qr-scan-sheet"), null);
    rmSync(path.dirname(picture), { recursive: true, force: true });
    assert.deepEqual(pageA.problems, []);
    assert.deepEqual(pageC.problems, []);
    await pageA.context.close();
    await pageC.context.close();
  });
});
