// Public listings in headless Chromium against the browser test host and the
// real core: an offer published, found by the marketplace, and a deal started
// from its listing that shows the offer it came from. Each test checks what
// the back end stored by a query, not only what the page shows.

import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import type { Page } from "playwright-core";
import { dismissWelcome, enterCollection, eventually, openThingsTab, shot, useSession } from "./pages";

const { command, query, testCall, open } = useSession({ testEndpoints: true });

const INTENT = "@orvane/economic-intent@1.1.0";
const SHEET = ".process-thing-modal-panel";
const AMSTERDAM = { latitude: 52.3702, longitude: 4.8952 };

interface Hit {
  listing_id: string;
  source_thing_id?: string;
  tombstone?: boolean;
}

const thingId = (answer: unknown): string => (answer as { thingId: string }).thingId;

async function bySubject(text: string): Promise<Hit[]> {
  return ((await query({ type: "MarketplaceListingsBySubject", query: text, limit: 50 })) as { items: Hit[] }).items;
}

/** An offer of fresh apples in Amsterdam, moved on to its publish step as its form's first decision does. */
async function offerOfApples(root: string): Promise<string> {
  const apples = thingId(await command({ type: "AddThing", parent_id: root, label: "Fresh apples", thing_type: "thing" }));
  const intent = thingId(await command({ type: "CreateGovernedThing", parent_id: root, definition_id: INTENT, label: "Apples", place_at_bottom: true }));
  const patches = [
    { fieldId: "direction", valueJson: JSON.stringify("offer") },
    { fieldId: "subject", valueJson: JSON.stringify(apples) },
    { fieldId: "terms", valueJson: JSON.stringify("Pick up at the door") },
  ];
  const form = (await query({ type: "GetNextForm", thing_id: intent, staged_fields: patches })) as { decisions: { id: string; enabled: boolean }[] };
  const decision = form.decisions.find((d) => d.enabled)?.id ?? "";
  await command({ type: "ApplySubjectChange", thing_id: intent, decision_id: decision, field_patches: patches, selected_advance_to: [], trigger_parent_id: null });
  await command({ type: "SetThingLocation", thing_id: intent, precision: "exact", lat: AMSTERDAM.latitude, lng: AMSTERDAM.longitude });
  return intent;
}

describe("public listings", () => {
  let market = "";
  let intent = "";
  let listing = "";
  let page: Page;

  before(async () => {
    market = thingId(await command({ type: "CreateThingsCollection", label: "Market" }));
    intent = await offerOfApples(market);
    listing = ((await command({ type: "PublishPublicListing", thing_id: intent, public_name_hint: "Ann" })) as { listingId: string }).listingId;
    await eventually("the offer in the marketplace", () => bySubject("apples"), (hits) => hits.some((h) => h.listing_id === listing));
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
    page = (await open({ geolocation: AMSTERDAM })).page;
    await dismissWelcome(page);
  });

  it("starts a deal from the listing, and its form shows the offer it came from", async () => {
    // Answering the listing makes a collection with its listing context; the contact engine that does
    // it is not part of this build, so the host's test endpoint makes the context as that answer does.
    const shared = thingId(await command({ type: "CreateThingsCollection", label: "With Ann" }));
    const context = thingId(await testCall("/test/listing-context", { things_collection_thing_id: shared, listing_id: listing }));
    const proposed = (await command({ type: "ProposeEconomicDeal", listing_context_thing_id: context, label: null })) as { thingId: string; listingId: string };
    assert.equal(proposed.listingId, listing);
    const offer = ((await query({ type: "GetGovernedThing", thing_id: proposed.thingId })) as { fields?: Record<string, unknown> }).fields?.["originatingOffer"] as
      | { listingId?: string; subjectText?: string }
      | undefined;
    assert.equal(offer?.listingId, listing);
    assert.equal(offer?.subjectText, "Fresh apples");

    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
    await page.reload();
    await page.waitForSelector('#plan-list[data-state="ready"]');
    await openThingsTab(page);
    await enterCollection(page, shared);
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
