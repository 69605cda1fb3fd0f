// Contact between people who met through a public listing, each a browser
// test host with the real core on a data directory of its own, on one test
// relay. A publishes (a contact capability registered at the relay for A's
// install and acting-as handle, as the listing plane registers it); B asks
// for contact; A sees the request announced and in the Inbox, chats, and the
// banners on both sides go away; A classifies B's device from People. C asks
// too and A blocks it from the Inbox: C's next request is refused.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { launchBrowser, rpc, startHost, startRelay, type RunningHost, type RunningRelay } from "../harness";
import { answerDialog, enterCollection, eventually, openThingsTab, PATIENCE_MS, shot } from "../pages";

interface Device {
  name: string;
  host: RunningHost;
  dataDir: string;
  installId: string;
  context?: BrowserContext;
  page?: Page;
  problems: string[];
}

let relay: RunningRelay;
let browser: Browser;
let a: Device;
let b: Device;
let c: Device;
let coordination = "";

async function device(name: string): Promise<Device> {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), `orvane-contacts-${name}-`));
  const host = await startHost({ dataDir, relayUrl: relay.url });
  const installId = (await rpc(host, "query", { type: "GetInstallId" })) as string;
  return { name, host, dataDir, installId, problems: [] };
}

async function openPageOf(d: Device): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 420, height: 860 }, locale: "en-US" });
  await context.addInitScript(() => localStorage.setItem("orvane:welcome-first-run-seen", "1"));
  const page = await context.newPage();
  page.on("pageerror", (err) => d.problems.push(`page error: ${err.message}`));
  await page.goto(d.host.pageUrl);
  await page.waitForSelector('#plan-list[data-state="ready"]', { timeout: PATIENCE_MS });
  d.context = context;
  d.page = page;
  return page;
}

function command(d: Device, record: Record<string, unknown>): Promise<unknown> {
  return rpc(d.host, "command", record);
}

function relayPost(target: string, body: unknown): Promise<number> {
  const base = new URL(relay.url.replace(/^ws/, "http"));
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port: Number(base.port), method: "POST", path: target, headers: { "Content-Type": "application/json" } },
      (res) => {
        res.resume();
        res.on("end", () => resolve(res.statusCode ?? 0));
      },
    );
    req.on("error", reject);
    req.end(JSON.stringify(body));
  });
}

/** A's listing: a capability at the relay for A's install and focused handle; gives its token. */
async function publish(listingId: string): Promise<string> {
  const handles = (await command(a, { type: "ListActingAsHandles" })) as { focusedId: string };
  const token = `contact~cap-${listingId}~secret-${listingId}`;
  const status = await relayPost("/v1/contact/capabilities", {
    id: `cap-${listingId}`,
    tokenHash: createHash("sha256").update(token).digest("hex"),
    hostInstallId: a.installId,
    publisherActingAs: handles.focusedId,
    listingId,
    relayUrl: relay.url,
    expiresAt: "2099-01-01T00:00:00Z",
  });
  assert.ok(status >= 200 && status < 300, `capability registered (${status})`);
  return token;
}

async function ask(d: Device, listingId: string, token: string, name: string): Promise<{ thingsCollectionThingId: string }> {
  return (await command(d, {
    type: "ContactFromPublicListing",
    listing_id: listingId,
    contact_capability_id: token,
    my_acting_as: null,
    public_name_hint: name,
  })) as { thingsCollectionThingId: string };
}

async function toast(page: Page, text: string): Promise<void> {
  await page.waitForFunction((t) => (document.querySelector("#command-toast")?.textContent ?? "").includes(t), text, { timeout: PATIENCE_MS });
}

function messageRow(text: string): string {
  return `#message-list .message:has(.message-bubble:text-is("${text}"))`;
}

async function send(page: Page, text: string): Promise<void> {
  await page.click("#chat-input");
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

async function openInbox(page: Page): Promise<void> {
  await openThingsTab(page);
  await page.waitForSelector("#things-list [data-things-inbox-row]", { timeout: PATIENCE_MS });
  await page.click("#things-list .entity-item--inbox .entity-item-zone--main");
  await page.waitForSelector("#contact-inbox-overlay:not([hidden]) .contact-inbox-row", { timeout: PATIENCE_MS });
}

describe("contact through a public listing", () => {
  before(async () => {
    relay = await startRelay(["--no-rate-limit"]);
    [a, b, c] = await Promise.all([device("a"), device("b"), device("c")]);
    // Nothing leaves the machine.
    browser = await launchBrowser({ loopbackOnly: true });
    await Promise.all([openPageOf(a), openPageOf(b), openPageOf(c)]);
    for (const d of [a, b, c]) {
      await d.page!.waitForFunction(() => document.querySelector("#header-conn-indicator")?.classList.contains("connected") === true, undefined, {
        timeout: PATIENCE_MS,
      });
    }
  });

  after(async () => {
    await browser?.close();
    for (const d of [a, b, c]) {
      await d?.host.stop();
      if (d) rmSync(d.dataDir, { recursive: true, force: true });
    }
    await relay?.stop();
  });

  it("announces B's request on A, and A's Chat opens the conversation without the request banner", async () => {
    const pa = a.page!;
    const token = await publish("listing-bike");
    const asked = await ask(b, "listing-bike", token, "Bea");
    coordination = asked.thingsCollectionThingId;
    await toast(pa, "Message request from Bea — open Inbox");
    await openInbox(pa);
    const row = `#contact-inbox-list .contact-inbox-row[data-things-collection-id="${coordination}"]`;
    assert.equal(await pa.textContent(`${row} .contact-inbox-row__meta`), "from Bea");
    await shot(pa, "contacts-inbox-a");

    await pa.click(`${row} .contact-inbox-action--accept`);
    await toast(pa, "Request chrome cleared");
    await pa.waitForSelector("#contact-inbox-overlay", { state: "hidden" });
    await pa.waitForFunction((id) => document.querySelector("#chat-root-view")?.hasAttribute("hidden") === false, coordination, { timeout: PATIENCE_MS });
    assert.equal(await pa.isVisible("#chat-request-banner"), false);
    const consent = (await command(a, { type: "GetContactConsent", things_collection_thing_id: coordination })) as { consent: { consentState: string } };
    assert.equal(consent.consent.consentState, "accepted");
    assert.equal(await pa.isVisible("#things-list [data-things-inbox-row]"), false);
  });

  it("shows B its own request as waiting until A's answer and first message arrive", async () => {
    const pb = b.page!;
    // B opens its conversation from the Relationships row, as after asking.
    await pb.reload();
    await pb.waitForSelector('#plan-list[data-state="ready"]', { timeout: PATIENCE_MS });
    await openThingsTab(pb);
    await pb.waitForSelector("#things-list [data-things-relationships-row]", { timeout: PATIENCE_MS });
    await pb.click("#things-list [data-things-relationships-row] .entity-item-zone--main");
    await pb.click(`#relationships-list [data-things-collection-id="${coordination}"] .relationships-row__btn`);
    await pb.waitForSelector("#chat-root-view:not([hidden]) #chat-input", { timeout: PATIENCE_MS });

    await send(a.page!, "Yes, the bike is still here");
    await pb.waitForSelector(messageRow("Yes, the bike is still here"), { timeout: PATIENCE_MS });
    await pb.waitForSelector("#chat-request-banner", { state: "hidden", timeout: PATIENCE_MS });
    await send(pb, "Great, I'll come by");
    await a.page!.waitForSelector(messageRow("Great, I'll come by"), { timeout: PATIENCE_MS });
    await shot(pb, "contacts-chat-b");
    await shot(a.page!, "contacts-chat-a");
  });

  it("offers A to classify B's device when A joins a collection B shares, by the catch-up that brings B's things", async () => {
    const pa = a.page!;
    const trip = ((await command(b, { type: "CreateThingsCollection", label: "Trip" })) as { thingId: string }).thingId;
    await command(b, { type: "JoinThingsCollection", relay_url: relay.url, things_collection_thing_id: trip });
    await command(b, { type: "AddThing", parent_id: trip, label: "Tent" });
    // B's things are at the relay before A joins.
    await eventually(
      "B's outbox sent",
      async () => (await rpc(b.host, "query", { type: "GetExportQueueStats" })) as { pending: number },
      (stats) => stats.pending === 0,
    );
    await pa.click("#settings-btn");
    await pa.waitForSelector("#settings-overlay:not([hidden])");
    await pa.fill("#things-collection-id", trip);
    await pa.press("#things-collection-id", "Enter");
    await pa.waitForSelector(`.device-claim-overlay[data-subject-install-id="${b.installId}"] .device-claim-sheet`, { timeout: PATIENCE_MS });
    assert.match((await pa.textContent(".device-claim-intro")) ?? "", /^A new device appeared in this Things collection: /);
    assert.ok(await pa.isVisible(".device-claim-later"));
    await shot(pa, "contacts-claim-sheet");
    await pa.click(".device-claim-other");
    await pa.fill(".device-claim-label-input", "Bea's phone");
    await pa.press(".device-claim-label-input", "Enter");
    await toast(pa, "Grouping updated");
    await pa.waitForSelector(".device-claim-overlay", { state: "detached" });
    const graph = (await rpc(a.host, "query", { type: "GetDeviceClaimGraph", things_collection_id: trip })) as {
      edges: { subjectInstallId: string; deviceLabel: string | null }[];
      unclassifiedSubjectInstallIds: string[];
    };
    assert.deepEqual(graph.unclassifiedSubjectInstallIds, []);
    assert.deepEqual(
      graph.edges.filter((e) => e.subjectInstallId === b.installId).map((e) => e.deviceLabel),
      ["Bea's phone"],
    );
  });

  it("blocks C from the Inbox, and refuses C's next request", async () => {
    const pa = a.page!;
    await pa.reload();
    // The page reopens on the tab used last, which may not be the Plan.
    await pa.waitForSelector('#plan-list[data-state="ready"]', { state: "attached", timeout: PATIENCE_MS });
    const token = await publish("listing-lamp");
    const asked = await ask(c, "listing-lamp", token, "Cy");
    await toast(pa, "Message request from Cy — open Inbox");
    await openInbox(pa);
    await pa.click(`#contact-inbox-list .contact-inbox-row[data-things-collection-id="${asked.thingsCollectionThingId}"] .contact-inbox-action--block`);
    // Block asks first, in the page's own dialog: the person says yes.
    assert.equal(await answerDialog(pa), "Block this install from contacting you again?");
    await toast(pa, "Blocked");
    await pa.waitForSelector("#contact-inbox-list .contact-inbox-empty", { timeout: PATIENCE_MS });
    const blocked = (await command(a, { type: "ListBlockedInstalls" })) as { blocked: { installId: string; reason: string | null }[] };
    assert.ok(blocked.blocked.some((r) => r.installId === c.installId), JSON.stringify(blocked));

    const again = await publish("listing-chair");
    const inboxBefore = (await command(a, { type: "ListContactInboxRequests" })) as { requests: unknown[] };
    await ask(c, "listing-chair", again, "Cy");
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const inboxAfter = (await command(a, { type: "ListContactInboxRequests" })) as { requests: unknown[] };
    assert.equal(inboxAfter.requests.length, inboxBefore.requests.length);
    assert.equal(await pa.isVisible("#things-list [data-things-inbox-row]"), false);
    for (const d of [a, b, c]) assert.deepEqual(d.problems, []);
  });
});
