// Public listings in headless Chromium against the browser test host and the
// real core: offers published, found by text and near the device in the
// header search's public mode, previewed, and a deal started from a listing
// that shows the offer it came from. Each test checks what the back end
// answers by a query, not only what the page shows.

import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import type { Page } from "playwright-core";
import { dismissWelcome, drill, enterCollection, eventually, openThingsTab, relayConnected, shot, useSession } from "./pages";

// The test relay: each listing is published with its contact capability registered there.
const { command, query, testCall, open } = useSession({ testEndpoints: true, ownRelay: true });

const INTENT = "@orvane/economic-intent@1.1.0";
const SHEET = ".process-thing-modal-panel";
const AMSTERDAM = { latitude: 52.3702, longitude: 4.8952 };
const PARIS = { latitude: 48.8566, longitude: 2.3522 };
/** The install of the listing's publisher, as the contact that answering the listing makes knows it. */
const PUBLISHER_INSTALL = "11111111-2222-4333-8444-555555555555";

interface Hit {
  listing_id: string;
  source_thing_id?: string;
  tombstone?: boolean;
}

const thingId = (answer: unknown): string => (answer as { thingId: string }).thingId;

async function bySubject(text: string): Promise<Hit[]> {
  return ((await query({ type: "MarketplaceListingsBySubject", query: text, limit: 50 })) as { items: Hit[] }).items;
}

/** An offer of the subject at the place, moved on to its publish step as its form's first decision does. */
async function offerOf(root: string, subject: string, place: { latitude: number; longitude: number }): Promise<string> {
  const apples = thingId(await command({ type: "AddThing", parent_id: root, label: subject, thing_type: "thing" }));
  const intent = thingId(await command({ type: "CreateGovernedThing", parent_id: root, definition_id: INTENT, label: subject, place_at_bottom: true }));
  const patches = [
    { fieldId: "direction", valueJson: JSON.stringify("offer") },
    { fieldId: "subject", valueJson: JSON.stringify(apples) },
    { fieldId: "terms", valueJson: JSON.stringify("Pick up at the door") },
  ];
  const form = (await query({ type: "GetNextForm", thing_id: intent, staged_fields: patches })) as { decisions: { id: string; enabled: boolean }[] };
  const decision = form.decisions.find((d) => d.enabled)?.id ?? "";
  await command({ type: "ApplySubjectChange", thing_id: intent, decision_id: decision, field_patches: patches, selected_advance_to: [], trigger_parent_id: null });
  await command({ type: "SetThingLocation", thing_id: intent, precision: "exact", lat: place.latitude, lng: place.longitude });
  return intent;
}

/** A fresh page near Amsterdam, past the welcome, whose maps ask no tile service. */
async function pageNearAmsterdam(): Promise<{ page: Page; close: () => Promise<void> }> {
  const opened = await open({
    geolocation: AMSTERDAM,
    prepare: (context) =>
      context.addInitScript(() => {
        (window as unknown as { __ORVANE_DEPLOYMENT__: unknown }).__ORVANE_DEPLOYMENT__ = { mapTileUrlTemplate: "http://127.0.0.1:1/{z}/{x}/{y}.png" };
      }),
  });
  await dismissWelcome(opened.page);
  return { page: opened.page, close: () => opened.context.close() };
}

async function hitLabels(p: Page): Promise<string[]> {
  return p.$$eval("#header-search-results .header-search-hit-label", (els) => els.map((e) => e.textContent ?? ""));
}

/** Types into the open search and waits until its answer is painted. */
async function searchFor(p: Page, text: string): Promise<void> {
  const paints = Number((await p.getAttribute("#header-search-panel", "data-paints")) ?? "0");
  await p.fill("#header-search-input", text);
  await p.waitForFunction(
    (before) =>
      Number(document.getElementById("header-search-panel")?.dataset["paints"] ?? "0") > before &&
      !document.querySelector("#header-search-results .header-search-loading") &&
      document.getElementById("header-search-hint")?.textContent !== "Searching…",
    paints,
  );
}

async function turnOnPublic(p: Page): Promise<void> {
  await p.click("#header-search-toggle");
  await p.waitForSelector("#header-search-panel", { state: "visible" });
  await p.click('#header-search-panel [data-search-filter="public"]');
  await p.waitForSelector('#header-search-panel [data-search-filter="public"][aria-pressed="true"]');
}

describe("public listings", () => {
  let market = "";
  let intent = "";
  let listing = "";
  let page: Page;

  before(async () => {
    // The page connects to the relay, so the back end knows where to register the listings' capabilities.
    page = (await open({ geolocation: AMSTERDAM })).page;
    await dismissWelcome(page);
    await relayConnected(page);
    market = thingId(await command({ type: "CreateThingsCollection", label: "Market" }));
    intent = await offerOf(market, "Fresh apples", AMSTERDAM);
    listing = ((await command({ type: "PublishPublicListing", thing_id: intent, public_name_hint: "Ann" })) as { listingId: string }).listingId;
    const pears = await offerOf(market, "Ripe pears", PARIS);
    await command({ type: "PublishPublicListing", thing_id: pears, public_name_hint: "Bob" });
    await eventually("the offers in the marketplace", () => bySubject(""), (hits) => hits.length === 2 && hits.some((h) => h.listing_id === listing));
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
  });

  it("finds listings by text in the header search's public mode and previews one", async () => {
    const { page: p, close } = await pageNearAmsterdam();
    await turnOnPublic(p);
    await p.waitForSelector("#header-search-results .header-search-hit");
    // Browsing with no text lists every open listing.
    assert.deepEqual((await hitLabels(p)).sort(), ["Ann · Offer · Fresh apples", "Bob · Offer · Ripe pears"]);
    await searchFor(p, "APPLES");
    assert.deepEqual(await hitLabels(p), ["Ann · Offer · Fresh apples"]);
    assert.equal(await p.textContent("#header-search-results .header-search-hit-subtitle"), "Public listing · Public");
    await searchFor(p, "plums");
    assert.equal((await p.textContent("#header-search-results"))?.trim(), "No public listings match your search.");
    await searchFor(p, "ann");
    await p.click('#header-search-results [data-search-hit-index="0"] button');
    const sheet = ".public-listing-preview-sheet";
    await p.waitForSelector(sheet);
    assert.equal((await p.textContent(`${sheet} .public-listing-preview-title`))?.trim(), "Ann · Offer · Fresh apples");
    const rows = await p.$$eval(`${sheet} .public-listing-preview-row`, (els) =>
      els.map((el) => [el.querySelector(".public-listing-preview-row__label")?.textContent ?? "", el.querySelector(".public-listing-preview-row__value")?.textContent ?? ""]),
    );
    assert.deepEqual(rows[0], ["From", "Ann"]);
    assert.ok(rows.some(([label, value]) => label === "Terms" && value === "Pick up at the door"), JSON.stringify(rows));
    // The listing carries its contact capability: Respond can answer it, and has the focus.
    assert.equal(await p.isDisabled(`${sheet} .public-listing-preview-respond`), false);
    assert.equal(await p.$(`${sheet} .public-listing-preview-unavailable`), null);
    await p.waitForFunction(() => document.activeElement?.classList.contains("public-listing-preview-respond") === true);
    await shot(p, "listings-search-preview");
    await p.click(`${sheet} .public-listing-preview-close`);
    await p.waitForSelector(sheet, { state: "detached" });
    assert.equal(await p.isVisible("#header-search-panel"), true, "the search is still open behind the preview");
    assert.deepEqual(await hitLabels(p), ["Ann · Offer · Fresh apples"]);
    await close();
  });

  it("maps the listings near the device, and a marker opens its listing", async () => {
    const { page: p, close } = await pageNearAmsterdam();
    await turnOnPublic(p);
    await p.click('#header-search-panel [data-search-filter="map"]');
    await p.waitForSelector("#header-search-map .leaflet-marker-pane *, #header-search-map path.leaflet-interactive");
    const tooltips = await p.$$eval("#header-search-map .map-marker-tooltip", (els) => els.map((e) => e.textContent ?? ""));
    assert.equal(tooltips.length, 1, JSON.stringify(tooltips));
    assert.match(tooltips[0] ?? "", /Fresh apples/);
    await shot(p, "listings-search-map");
    await p.click("#header-search-map .map-marker-tooltip");
    assert.equal((await p.textContent("#header-search-map .map-marker-popup__open"))?.trim(), "View listing");
    await p.click("#header-search-map .map-marker-popup__open");
    await p.waitForSelector(".public-listing-preview-sheet");
    assert.equal((await p.textContent(".public-listing-preview-title"))?.trim(), "Ann · Offer · Fresh apples");
    await p.keyboard.press("Escape");
    await p.waitForSelector(".public-listing-preview-sheet", { state: "detached" });
    // Pears are listed in Paris: not near Amsterdam, but found by their text.
    await p.fill("#header-search-input", "pears");
    await p.waitForFunction(() => /Ripe pears/.test(document.querySelector("#header-search-map .map-marker-tooltip")?.textContent ?? ""));
    await close();
  });

  it("starts a deal from the listing, and its form shows the offer it came from", async () => {
    // Answering the listing makes a collection with its listing context; answering is another device's
    // part (its request goes to the listing's publisher), so the host's test endpoint makes the context
    // as that answer does.
    const shared = thingId(await command({ type: "CreateThingsCollection", label: "With Ann" }));
    const context = thingId(await testCall("/test/listing-context", { things_collection_thing_id: shared, listing_id: listing }));
    const proposed = (await command({ type: "ProposeEconomicDeal", listing_context_thing_id: context, label: null })) as { thingId: string; listingId: string };
    assert.equal(proposed.listingId, listing);
    const offer = ((await query({ type: "GetGovernedThing", thing_id: proposed.thingId })) as { fields?: Record<string, unknown> }).fields?.["originatingOffer"] as
      | { listingId?: string; subjectText?: string }
      | undefined;
    assert.equal(offer?.listingId, listing);
    assert.equal(offer?.subjectText, "Fresh apples");
    // The deal's roles, as proposing it from the relationship's chat binds them: this device starts it,
    // the listing's publisher accepts.
    const local = (await query({ type: "GetInstallId" })) as string;
    await command({
      type: "SetFlowGuideRoleBindings",
      thing_id: proposed.thingId,
      bindings_json: JSON.stringify([
        { role: "Starter", candidateInstallIds: [local], strategyId: "direct" },
        { role: "Accepter", candidateInstallIds: [PUBLISHER_INSTALL], strategyId: "direct" },
      ]),
    });

    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
    await page.reload();
    await page.waitForSelector('#plan-list[data-state="ready"]');
    await openThingsTab(page);
    await enterCollection(page, shared);
    // The deal is made among the listing context's own things.
    await drill(page, context, "Ann · Offer · Fresh apples");
    const row = `#things-list [data-thing-id="${proposed.thingId}"] .entity-item-zone--main`;
    await page.waitForSelector(row);
    await page.click(row);
    const block = `${SHEET} .definition-form-field[data-field-id="originatingOffer"] .offer-ref-context`;
    await page.waitForSelector(block);
    assert.equal(((await page.textContent(`${block} .offer-ref-context__title`)) ?? "").trim(), "Ann · Offer · Fresh apples");
    await page.click(`${block} .offer-ref-context__details summary`);
    const rows = await page.$$eval(`${block} .public-listing-preview-row`, (els) =>
      els.map((el) => [el.querySelector(".public-listing-preview-row__label")?.textContent ?? "", el.querySelector(".public-listing-preview-row__value")?.textContent ?? ""]),
    );
    assert.deepEqual(rows[0], ["From", "Ann"]);
    assert.ok(rows.some(([label, value]) => label === "Terms" && value === "Pick up at the door"), JSON.stringify(rows));
    assert.deepEqual(rows.at(-1), ["Listing", listing]);
    await shot(page, "listings-deal-offer-context");
  });
});
