// The marketplace as two people walk it, each a browser test host with the
// real core on a data directory of its own, on one test relay and one
// folder store of listings (the dataset plane's folder, shared as a store
// at a service would be). Every step is a click or a key a person presses:
// A offers flour from the pie shop's inventory and publishes it; B finds it
// by text in the header search's public mode, opens its preview and
// responds; A accepts the request from the Inbox; B proposes a deal from the
// relationship's chat; both see the proposal with the offer it
// came from, and open the deal. Each side's store is checked by a query.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, rpc, startHost, startRelay, type RunningHost, type RunningRelay } from "../harness";
import { drill, enterCollection, eventually, openThingsTab, PATIENCE_MS, settled, shot } from "../pages";

const PIE_PACK = "@orvane/pack-local-pie-shop@1.0.0";
const INTENT_SHEET = ".economic-intent-modal-backdrop";
const DEAL_SHEET = ".deal-form-modal-panel";
const NOTE = "Two bags on Saturday?";

interface Device {
  name: string;
  host: RunningHost;
  dataDir: string;
  page?: Page;
  problems: string[];
}

interface SubtreeThing {
  id: string;
  parent_id?: string | null;
  label?: string;
  thing_type_version?: string | null;
}

interface Governed {
  definitionId?: string;
  fields?: Record<string, unknown>;
}

interface Message {
  id: string;
  text: string;
  attachedThingId?: string;
}

let relay: RunningRelay;
let browser: Browser;
let store = "";
let a: Device;
let b: Device;

const query = (d: Device, record: Record<string, unknown>): Promise<unknown> => rpc(d.host, "query", record);

async function device(name: string): Promise<Device> {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), `orvane-market-${name}-`));
  // Both devices keep their listings in the one folder store.
  symlinkSync(store, path.join(dataDir, "dataset-plane"), "dir");
  const host = await startHost({ dataDir, relayUrl: relay.url });
  return { name, host, dataDir, problems: [] };
}

async function openPageOf(d: Device): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 420, height: 860 }, locale: "en-US" });
  await context.addInitScript(() => {
    localStorage.setItem("orvane:welcome-first-run-seen", "1");
    // The maps ask no tile service.
    (window as unknown as { __ORVANE_DEPLOYMENT__: unknown }).__ORVANE_DEPLOYMENT__ = { mapTileUrlTemplate: "http://127.0.0.1:1/{z}/{x}/{y}.png" };
  });
  const page = await context.newPage();
  page.on("pageerror", (err) => d.problems.push(`page error: ${err.message}`));
  await page.goto(d.host.pageUrl);
  await page.waitForSelector('#plan-list[data-state="ready"]', { timeout: PATIENCE_MS });
  await page.waitForFunction(() => document.querySelector("#header-conn-indicator")?.classList.contains("connected") === true, undefined, {
    timeout: PATIENCE_MS,
  });
  d.page = page;
  return page;
}

async function subtree(d: Device, root: string): Promise<SubtreeThing[]> {
  return (await query(d, { type: "GetThingsSubtree", root_id: root })) as SubtreeThing[];
}

async function governed(d: Device, thingId: string): Promise<Governed> {
  return (await query(d, { type: "GetGovernedThing", thing_id: thingId })) as Governed;
}

async function toast(page: Page, text: string): Promise<void> {
  await page.waitForFunction((t) => (document.querySelector("#command-toast")?.textContent ?? "").includes(t), text, { timeout: PATIENCE_MS });
}

function bubble(text: string): string {
  return `#message-list .message-bubble:text-matches("${text}")`;
}

describe("a deal through the marketplace", () => {
  let shop = "";
  let listing = "";
  let relationship = "";
  let deal = "";

  before(async () => {
    relay = await startRelay(["--no-rate-limit"]);
    store = mkdtempSync(path.join(os.tmpdir(), "orvane-market-store-"));
    mkdirSync(store, { recursive: true });
    [a, b] = await Promise.all([device("a"), device("b")]);
    // A keeps a pie shop: its pack brings the commodities A offers.
    shop = ((await rpc(a.host, "command", { type: "CreateThingsCollection", label: "Pie shop" })) as { thingId: string }).thingId;
    await rpc(a.host, "command", { type: "AdoptDefinitionPack", things_collection_thing_id: shop, pack_id: PIE_PACK });
    await query(a, { type: "WaitForThingIndexReady", timeout_ms: 30_000 });
    browser = await launchBrowser({ loopbackOnly: true });
    await Promise.all([openPageOf(a), openPageOf(b)]);
  });

  after(async () => {
    await browser?.close();
    for (const d of [a, b]) {
      await d?.host.stop();
      if (d) rmSync(d.dataDir, { recursive: true, force: true });
    }
    await relay?.stop();
    if (store) rmSync(store, { recursive: true, force: true });
    for (const d of [a, b]) assert.deepEqual(d?.problems ?? [], [], `${d?.name}: page problems`);
  });

  it("A stocks the pie shop, offers flour from its inventory and publishes it", async () => {
    const pa = a.page!;
    await openThingsTab(pa);
    await enterCollection(pa, shop);
    // The shop's setup run brings its commodities and their opening stock.
    const setup = (await subtree(a, shop)).find((t) => (t.thing_type_version ?? "").includes("pie-shop-initial-setup"));
    assert.ok(setup);
    const sheet = ".process-thing-modal-panel";
    await pa.click(`#things-list [data-thing-id="${setup.id}"] .entity-item-zone--main`);
    await pa.waitForSelector(`${sheet} .decision-btn[data-decision-id="continue:opening-stock"]`, { timeout: PATIENCE_MS });
    await settled(pa, sheet, { prefills: false });
    await pa.click(`${sheet} .decision-btn[data-decision-id="continue:opening-stock"]`);
    await pa.waitForSelector(`${sheet} .run-completed-panel`, { timeout: PATIENCE_MS });
    await pa.click(`${sheet} .definition-form-modal-close`);
    const things = await eventually("the shop's commodities", () => subtree(a, shop), (list) => list.some((t) => t.label === "Flour"));
    const folder = things.find((t) => t.label === "Inventory" && t.parent_id === shop);
    const flour = things.find((t) => t.label === "Flour" && !(t.thing_type_version ?? "").includes("/unit@"));
    assert.ok(folder && flour, JSON.stringify(things.map((t) => t.label)));
    await drill(pa, folder.id, "Inventory");
    await pa.click(`#things-list [data-thing-id="${flour.id}"] .entity-item-zone--actions`);
    await pa.click("#item-actions-overlay:not([hidden]) .item-action-economic-intent-offer");
    await pa.waitForSelector(`${INTENT_SHEET} .decision-btn[data-decision-id="continue:basics"]`, { timeout: PATIENCE_MS });
    await settled(pa, INTENT_SHEET, { prefills: false });
    const amount = `${INTENT_SHEET} .definition-form-field[data-field-id="quantity"] input.stock-qty-amount`;
    await pa.click(amount, { clickCount: 3 });
    await pa.keyboard.type("3");
    await pa.keyboard.press("Tab");
    await settled(pa, INTENT_SHEET, { prefills: false });
    await pa.click(`${INTENT_SHEET} .decision-btn[data-decision-id="continue:basics"]`);
    await pa.click(".contact-name-overlay .contact-name-input");
    await pa.keyboard.type("Ann");
    await pa.click(".contact-name-overlay .contact-name-continue");
    const status = `${INTENT_SHEET} .publish-result-panel .publish-result-status`;
    await pa.waitForSelector(status, { timeout: PATIENCE_MS });
    assert.match((await pa.textContent(status)) ?? "", /Listed publicly/);
    await shot(pa, "market-a-published");
    await pa.click(`${INTENT_SHEET} .definition-form-modal-close`);

    // A's store lists it, with the contact capability B answers with.
    const hits = await eventually(
      "the offer in A's marketplace",
      async () => ((await query(a, { type: "MarketplaceListingsBySubject", query: "flour", limit: 50 })) as { items: { listing_id: string; contact_capability_id?: string }[] }).items,
      (items) => items.length === 1 && (items[0]?.contact_capability_id ?? "") !== "",
    );
    listing = hits[0]!.listing_id;
  });

  it("B finds it by text, opens its preview and responds; the relationship's chat opens", async () => {
    const pb = b.page!;
    await pb.click("#header-search-toggle");
    await pb.click('#header-search-panel [data-search-filter="public"]');
    await pb.click("#header-search-input");
    await pb.keyboard.type("flour");
    const hit = '#header-search-results [data-search-hit-index="0"] .header-search-hit-label';
    await pb.waitForFunction((s) => /Ann · Offer/.test(document.querySelector(s)?.textContent ?? ""), hit, { timeout: PATIENCE_MS });
    await pb.click('#header-search-results [data-search-hit-index="0"] button');
    await pb.waitForSelector(".public-listing-preview-sheet .public-listing-preview-respond:not([disabled])");
    await shot(pb, "market-b-preview");
    await pb.click(".public-listing-preview-sheet .public-listing-preview-respond");
    await pb.click(".contact-name-overlay .contact-name-input");
    await pb.keyboard.type("Bea");
    await pb.click(".contact-name-overlay .contact-name-continue");
    await pb.waitForSelector("#chat-root-view:not([hidden]) #chat-input", { timeout: PATIENCE_MS });
    await pb.waitForSelector("#chat-request-banner:not([hidden])", { timeout: PATIENCE_MS });

    // B's store holds the relationship: a collection whose consent names the listing, waiting for A.
    const asked = await eventually(
      "B's request",
      async () => {
        for (const root of (await query(b, { type: "GetThings", parent_id: "" })) as { id: string }[]) {
          const answer = (await rpc(b.host, "command", { type: "GetContactConsent", things_collection_thing_id: root.id })) as {
            consent?: { listingId?: string; consentState?: string; role?: string } | null;
          };
          if (answer.consent?.listingId === listing) return { id: root.id, ...answer.consent };
        }
        return null;
      },
      (found) => found !== null,
    );
    assert.equal(asked?.consentState, "pending");
    assert.equal(asked?.role, "requester");
    relationship = asked?.id ?? "";
  });

  it("A accepts the request from the Inbox, and the relationship's chat opens", async () => {
    const pa = a.page!;
    // The request is announced to A (a toast B's last steps may have outlasted) and waits in the Inbox
    // of the collections list: A goes back there from the shop's Inventory.
    await pa.click("#things-level-back-btn");
    await pa.waitForFunction(() => document.querySelector("#thing-level-title")?.textContent === "Pie shop");
    await pa.click("#things-level-back-btn");
    await pa.waitForSelector(`#things-list [data-things-collection-id="${shop}"]`);
    await pa.click("#things-list .entity-item--inbox .entity-item-zone--main", { timeout: PATIENCE_MS });
    const row = `#contact-inbox-list .contact-inbox-row[data-things-collection-id="${relationship}"]`;
    await pa.click(`${row} .contact-inbox-action--accept`, { timeout: PATIENCE_MS });
    await pa.waitForSelector("#chat-root-view:not([hidden]) #chat-input", { timeout: PATIENCE_MS });
    await pa.waitForSelector("#msg-offer-summary", { timeout: PATIENCE_MS });
    const consent = (await rpc(a.host, "command", { type: "GetContactConsent", things_collection_thing_id: relationship })) as {
      consent: { consentState: string };
    };
    assert.equal(consent.consent.consentState, "accepted");
  });

  it("B proposes a deal from the relationship's chat; both see it with the offer it came from", async () => {
    const pb = b.page!;
    await pb.waitForSelector("#chat-propose-btn:not([hidden])", { timeout: PATIENCE_MS });
    await pb.waitForSelector("#msg-offer-summary", { timeout: PATIENCE_MS });
    await pb.click("#chat-propose-btn");
    // The roles: B starts it; the listing's publisher, A, is suggested to accept it.
    const dialog = ".launch-role-assign-dialog";
    await pb.waitForSelector(`${dialog} .launch-role-assign-continue`, { timeout: PATIENCE_MS });
    await shot(pb, "market-b-roles");
    await pb.click(`${dialog} .launch-role-assign-continue`);
    await pb.waitForSelector(`${DEAL_SHEET} .decision-btn[data-decision-id="continue:propose-terms"]`, { timeout: PATIENCE_MS });
    await settled(pb, DEAL_SHEET, { prefills: false });
    await pb.click(`${DEAL_SHEET} .definition-form-field[data-field-id="proposeNote"] textarea`);
    await pb.keyboard.type(NOTE);
    await pb.keyboard.press("Tab");
    await settled(pb, DEAL_SHEET, { prefills: false });
    await shot(pb, "market-b-deal-form");
    await pb.click(`${DEAL_SHEET} .decision-btn[data-decision-id="continue:propose-terms"]`);
    await toast(pb, "Deal proposal sent to the chat");
    await pb.waitForSelector(DEAL_SHEET, { state: "detached", timeout: PATIENCE_MS });

    for (const d of [b, a]) {
      const p = d.page!;
      await p.waitForSelector(bubble("Deal proposal"), { timeout: PATIENCE_MS });
      await p.waitForSelector("#msg-offer-summary", { timeout: PATIENCE_MS });
      assert.match((await p.textContent("#msg-offer-summary")) ?? "", /^Based on public offer/);
      await shot(p, `market-${d.name}-proposal`);
    }

    // Each store holds the deal under the relationship's listing context, its note and the
    // offer it came from, and the proposal's message attached to it.
    for (const d of [b, a]) {
      const things = await eventually(
        `the deal on ${d.name}`,
        () => subtree(d, relationship),
        (list) => list.some((t) => (t.thing_type_version ?? "").includes("/economic-deal@")),
      );
      const found = things.find((t) => (t.thing_type_version ?? "").includes("/economic-deal@"))!;
      const context = things.find((t) => t.id === found.parent_id);
      assert.match(context?.thing_type_version ?? "", /listing-context/);
      if (deal === "") deal = found.id;
      assert.equal(found.id, deal);
      const stored = await eventually(`the proposed terms on ${d.name}`, () => governed(d, deal), (g) => g.fields?.["proposeNote"] === NOTE);
      assert.equal((stored.fields?.["originatingOffer"] as { listingId?: string } | undefined)?.listingId, listing);
      const progress = stored.fields?.["@formProgress"] as { boxes?: Record<string, string> } | undefined;
      assert.equal(progress?.boxes?.["propose-terms"], "completed");
      const messages = (await query(d, { type: "GetMessages", thing_id: relationship })) as Message[];
      const proposal = messages.find((m) => m.text.startsWith("Deal proposal"));
      // The offer's suggested terms came with the form: B asks for the three kilograms A offered.
      assert.equal(proposal?.text, `Deal proposal\nGet: Flour 3 kg\n${NOTE}`);
      assert.equal((stored.fields?.["getLeg"] as { amount?: number } | undefined)?.amount, 3);
      assert.equal(proposal?.attachedThingId, deal);
    }
  });

  it("opens the deal from its message on both sides: A is asked to accept or decline", async () => {
    for (const d of [a, b]) {
      const p = d.page!;
      // The proposal's chip names the deal (a thing of another level, named from the store).
      const chip = "#message-list .message .message-attach-chip";
      await p.waitForFunction((c) => document.querySelector(c)?.textContent === "→ Economic deal", chip, { timeout: PATIENCE_MS });
      await p.click(chip);
      const sheet = ".process-thing-modal-panel";
      await p.waitForSelector(`${sheet} .definition-form`, { timeout: PATIENCE_MS });
      await p.waitForSelector(`${sheet} .definition-form-field[data-field-id="originatingOffer"] .offer-ref-context__title`, { timeout: PATIENCE_MS });
      assert.match((await p.textContent(`${sheet} .offer-ref-context__title`)) ?? "", /Ann · Offer · /);
      if (d === a) await p.waitForSelector(`${sheet} .decision-btn[data-decision-id^="continue:accept-or-decline"]`, { timeout: PATIENCE_MS });
      await shot(p, `market-${d.name}-deal`);
      await p.click(`${sheet} .definition-form-modal-close`);
    }
  });
});
