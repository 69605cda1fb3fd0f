import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import type { MarketplaceHit } from "../src/api/marketplace";

installDom(readIndexHtml());
const api = await import("../src/api/marketplace");
const format = await import("../src/marketplace/listing-format");
const preview = await import("../src/marketplace/listing-preview");
const search = await import("../src/marketplace/public-search");
const people = await import("../src/forms/people");
const deals = await import("../src/marketplace/deal-proposal");
const uiState = await import("../src/state/ui-state");

let host: FakeHost;
beforeEach(() => {
  host = useFakeHost();
  document.body
    .querySelectorAll(".public-listing-preview-overlay, .contact-name-overlay, .contact-relay-confirm-overlay")
    .forEach((el) => el.remove());
  people.setPeopleTree(null);
});

const frame = () => new Promise((r) => setTimeout(r, 40));
const UUID = "0f8fad5b-d9cb-469f-a165-70867728950e";

describe("marketplace hit texts", () => {
  it("titles a hit by its publisher, direction and subject", () => {
    const cases: [Partial<MarketplaceHit>, string][] = [
      [{ direction: "offer", subject_text: "Fresh apples", publisher_public_name_hint: " Ann " }, "Ann · Offer · Fresh apples"],
      [{ direction: " REQUEST ", subject_text: "Bike repair" }, "Request · Bike repair"],
      [{ direction: "swap", subject_text: "Books" }, "Swap · Books"],
      [{ direction: "", subject_text: "Books" }, "Intent · Books"],
      [{ direction: "offer", subject_text: "" }, "Offer · Untitled subject"],
      [{ direction: "offer", subject_text: UUID.toUpperCase() }, "Offer · Untitled subject"],
      [{ direction: "offer", subject_text: null, publisher_public_name_hint: "  " }, "Offer · Untitled subject"],
    ];
    for (const [hit, title] of cases) assert.equal(format.formatMarketplaceHitTitle(hit), title, JSON.stringify(hit));
  });

  it("previews the publisher's name and the rows that say something, else the direction and subject", () => {
    const rows = format.marketplaceHitPreviewRows({
      direction: "offer",
      subject_text: "Apples",
      publisher_public_name_hint: "Ann",
      display_rows: [
        { field_id: "terms", label: "Terms", value: "Pick up" },
        { field_id: "blank", label: " ", value: "" },
      ],
    });
    assert.deepEqual(rows, [
      { field_id: "publisherPublicNameHint", label: "From", value: "Ann" },
      { field_id: "terms", label: "Terms", value: "Pick up" },
    ]);
    assert.deepEqual(format.marketplaceHitPreviewRows({ direction: "request", subject_text: UUID }), [
      { field_id: "direction", label: "Direction", value: "Request" },
      { field_id: "subject", label: "Subject", value: "Untitled subject" },
    ]);
  });
});

describe("offer snapshots", () => {
  const snapshot = {
    listingId: "L-1",
    direction: "offer",
    subjectText: "Fresh apples",
    publisherPublicNameHint: "Ann",
    displayRows: [{ fieldId: "terms", label: "Terms", value: "Pick up" }, { fieldId: "x" }],
    summary: "Ann · Offer · Fresh apples",
    suggestedDealTerms: {
      giveLeg: { amount: 0, commodityDefinitionId: "@x/apple@1", unitSymbol: "kg" },
      getLeg: { amount: "2", commodity_definition_id: "@x/apple@1", unit_symbol: "kg" },
    },
  };

  it("reads a snapshot given as an object, as JSON text or as JSON text inside JSON text", () => {
    for (const value of [snapshot, JSON.stringify(snapshot), JSON.stringify(JSON.stringify(snapshot))]) {
      const read = format.parseOfferSnapshot(value);
      assert.ok(read, typeof value);
      assert.equal(read.listingId, "L-1");
      assert.equal(format.formatOfferSnapshotTitle(read), "Ann · Offer · Fresh apples");
      assert.deepEqual(read.displayRows, [{ field_id: "terms", label: "Terms", value: "Pick up" }]);
      // The give leg's amount 0 drops it; the get leg reads in snake case with its text amount.
      assert.deepEqual(read.suggestedDealTerms, {
        giveLeg: null,
        getLeg: { amount: 2, commodityDefinitionId: "@x/apple@1", commodityLabel: "@x/apple@1", unitSymbol: "kg" },
      });
    }
  });

  it("reads no snapshot from plain text, a list or an object of other keys, and no terms from unusable legs", () => {
    for (const value of ["Fresh apples", "  {not json", [snapshot], { colour: "red" }, null, 3]) {
      assert.equal(format.parseOfferSnapshot(value), null, JSON.stringify(value));
    }
    const noUnit = format.parseOfferSnapshot({ listingId: "L", suggestedDealTerms: { giveLeg: { amount: 1, commodityDefinitionId: "d" } } });
    assert.equal(noUnit?.suggestedDealTerms, null);
  });

  it("makes rows of the other keys when the snapshot has none, and ends its details with the listing", () => {
    const read = format.parseOfferSnapshot({ subject: "Pears", quantity: "3 kg", terms: "Cash", summary: "s", listingId: " L-9 " });
    assert.ok(read);
    assert.deepEqual(read.displayRows, [
      { field_id: "quantity", label: "Quantity", value: "3 kg" },
      { field_id: "terms", label: "Terms", value: "Cash" },
    ]);
    assert.equal(read.subjectText, "Pears");
    assert.deepEqual(format.offerSnapshotDetailRows(read).at(-1), { field_id: "listingId", label: "Listing", value: "L-9" });
  });
});

describe("the marketplace calls", () => {
  it("sends the listing commands and the searches with their limits, and reads their answers", async () => {
    host.on("PublishPublicListing", () => ({ listingId: "L-1", direction: "offer", subjectText: "Pears", publisherPublicNameHint: null }));
    host.on("WithdrawPublicListingForThing", () => ({ listingId: "T-1" }));
    host.on("MarketplaceListingsNear", () => ({ items: [{ listing_id: "a" }] }));
    host.on("MarketplaceListingsBySubject", () => ({}));
    assert.deepEqual(await api.publishPublicListing("t1"), { listingId: "L-1", direction: "offer", subjectText: "Pears", publisherPublicNameHint: null });
    assert.equal(await api.withdrawPublicListingForThing("t1"), "T-1");
    assert.deepEqual(await api.marketplaceNear(52.1, 4.9, 10), [{ listing_id: "a" }]);
    assert.deepEqual(await api.marketplaceBySubject("apples"), []);
    assert.deepEqual(host.sent, [
      { type: "PublishPublicListing", thing_id: "t1", public_name_hint: null },
      { type: "WithdrawPublicListingForThing", thing_id: "t1" },
      { type: "MarketplaceListingsNear", center_lat: 52.1, center_lng: 4.9, radius_km: 10, limit: 50 },
      { type: "MarketplaceListingsBySubject", query: "apples", limit: 50 },
    ]);
  });

  it("searches by text, or near the device in map mode (by subject without a position), and drops withdrawn listings", async () => {
    const hits: MarketplaceHit[] = [
      { listing_id: "open", direction: "offer", subject_text: "Apples", lat: 52.37, lon: 4.89, geo_hash: "u173", contact_capability_id: "c1" },
      { listing_id: "gone", direction: "offer", subject_text: "Apples", tombstone: true },
      { listing_id: "far", direction: "request", subject_text: "Pears" },
    ];
    host.on("MarketplaceListingsBySubject", () => ({ items: hits }));
    host.on("MarketplaceListingsNear", () => ({ items: hits.slice(0, 1) }));
    const byText = await search.searchPublicListings("  apples ", false, async () => ({ lat: 1, lng: 2 }));
    assert.deepEqual(
      byText.map((h) => [h.id, h.label, h.subtitle]),
      [
        ["public:open", "Offer · Apples", "Public listing"],
        ["public:far", "Request · Pears", "Public listing (contact unavailable)"],
      ],
    );
    assert.deepEqual(byText[0]?.location, { precision: "exact", lat: 52.37, lng: 4.89, radiusM: 0, geohash: "u173" });
    assert.equal(byText[0]?.navigation.contactCapabilityId, "c1");
    assert.equal(byText[1]?.location, undefined);
    await search.searchPublicListings("", true, async () => ({ lat: 52.3, lng: 4.8 }));
    await search.searchPublicListings("", true, async () => null);
    assert.deepEqual(host.sent.slice(1), [
      { type: "MarketplaceListingsNear", center_lat: 52.3, center_lng: 4.8, radius_km: 25, limit: 50 },
      { type: "MarketplaceListingsBySubject", query: "", limit: 50 },
    ]);
    assert.deepEqual(host.sent[0], { type: "MarketplaceListingsBySubject", query: "apples", limit: 50 });
  });
});

describe("the listing preview", () => {
  const rows = [
    { field_id: "from", label: "From", value: "Ann" },
    { field_id: "terms", label: "Terms", value: "" },
    { field_id: "none", label: "", value: " " },
  ];

  it("shows the rows and a disabled Respond, saying why, for a listing that cannot be contacted; Escape dismisses", async () => {
    const answer = preview.openPublicListingPreview({ title: "Ann · Offer · Apples", subtitle: "Public listing", displayRows: rows, canContact: false });
    const sheet = document.querySelector<HTMLElement>(".public-listing-preview-overlay .public-listing-preview-sheet");
    assert.ok(sheet);
    assert.equal(sheet.getAttribute("aria-label"), "Public listing");
    assert.deepEqual(
      [...sheet.querySelectorAll(".public-listing-preview-row")].map((r) => r.textContent),
      ["FromAnn", "Terms—"],
    );
    const respond = sheet.querySelector<HTMLButtonElement>(".public-listing-preview-respond");
    assert.equal(respond?.disabled, true);
    assert.equal(respond?.title, "Contact is unavailable for this listing.");
    assert.equal(sheet.querySelector(".public-listing-preview-unavailable")?.textContent, "Contact is unavailable for this listing.");
    await frame();
    assert.equal(document.activeElement, sheet.querySelector(".public-listing-preview-close"));
    document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    assert.equal(await answer, "dismiss");
    assert.equal(document.querySelector(".public-listing-preview-overlay"), null);
  });

  it("answers contact once for Respond, and says so when the listing published no details", async () => {
    const answer = preview.openPublicListingPreview({ title: "Offer · Apples", displayRows: [], canContact: true });
    const sheet = document.querySelector<HTMLElement>(".public-listing-preview-sheet");
    assert.equal(sheet?.querySelector(".public-listing-preview-empty")?.textContent, "No further listing details were published.");
    const respond = sheet?.querySelector<HTMLButtonElement>(".public-listing-preview-respond");
    await frame();
    assert.equal(document.activeElement, respond);
    respond?.click();
    respond?.click();
    sheet?.querySelector<HTMLButtonElement>(".public-listing-preview-close")?.click();
    assert.equal(await answer, "contact");
    assert.equal(document.querySelector(".public-listing-preview-overlay"), null);
  });
});

describe("answering a listing", () => {
  const toast = () => document.getElementById("command-toast")?.textContent ?? "";
  const relayField = () => document.getElementById("relay-url") as HTMLInputElement;
  const named = (name: string) =>
    people.setPeopleTree({ people: [{ id: "me", name } as never], mePersonId: "me", localInstallId: "i-me" });

  it("can answer only a listing with a capability, and then asks its publisher under Me's name and keeps the relay it answered on", async () => {
    assert.equal(search.contactUnavailableReason(null), "Contact is unavailable for this listing.");
    assert.equal(search.contactUnavailableReason(""), "Contact is unavailable for this listing.");
    assert.equal(search.contactUnavailableReason("contact~c~s"), null);
    await search.respondToPublicListing("L-1", "");
    assert.equal(toast(), "Contact is unavailable for this listing.");
    assert.deepEqual(host.sent, []);

    named("Bea");
    relayField().value = "relay.example.org";
    host.on("ContactFromPublicListing", () => ({ thingsCollectionThingId: "c-1", relayUrl: "relay.example.org", label: "Ann #1" }));
    await search.respondToPublicListing("L-1", "contact~c~s");
    assert.deepEqual(host.sentOfType("ContactFromPublicListing"), [
      { type: "ContactFromPublicListing", listing_id: "L-1", contact_capability_id: "contact~c~s", my_acting_as: null, public_name_hint: "Bea" },
    ]);
    // The device's own relay host: nothing to ask, and the session stays.
    assert.equal(document.querySelector(".contact-relay-confirm-sheet"), null);
    assert.equal(relayField().value, "wss://relay.example.org/ws");
    assert.deepEqual(host.sentOfType("JoinThingsCollection"), []);
  });

  it("asks before the publisher's relay on another host takes the session, and changes nothing when declined", async () => {
    named("Bea");
    relayField().value = "wss://mine.example/ws";
    host.on("ContactFromPublicListing", () => ({ thingsCollectionThingId: "c-2", relayUrl: "wss://theirs.example/ws", label: "Ann #1" }));
    const declined = search.respondToPublicListing("L-1", "contact~c~s");
    await frame();
    const sheet = document.querySelector(".contact-relay-confirm-sheet");
    assert.equal(sheet?.querySelector("h2")?.textContent, "Connect to the publisher's relay?");
    assert.equal(sheet?.querySelector(".contact-relay-confirm-host")?.textContent, "theirs.example");
    assert.match(sheet?.querySelector(".contact-relay-confirm-text")?.textContent ?? "", /other collections there too/);
    sheet?.querySelector<HTMLButtonElement>(".contact-relay-confirm-cancel")?.click();
    await declined;
    assert.equal(relayField().value, "wss://mine.example/ws");
    assert.deepEqual(host.sentOfType("JoinThingsCollection"), []);

    const agreed = search.respondToPublicListing("L-1", "contact~c~s");
    await frame();
    document.querySelector<HTMLButtonElement>(".contact-relay-confirm-connect")?.click();
    await agreed;
    assert.equal(relayField().value, "wss://theirs.example/ws");
    assert.deepEqual(host.sentOfType("JoinThingsCollection")[0], {
      type: "JoinThingsCollection",
      relay_url: "wss://theirs.example/ws",
      things_collection_thing_id: "c-2",
      label: "Ann #1",
    });
  });

  it("opens no conversation in a collection of the device's own that the publisher's relay named", async () => {
    named("Bea");
    relayField().value = "wss://relay.example.org/ws";
    uiState.ensureThingsCollectionFromThing({ id: "c-home", label: "Home", thing_type: "thing" });
    host.on("ContactFromPublicListing", () => ({ thingsCollectionThingId: "c-home", relayUrl: "wss://other.example/ws", label: "Ann #1" }));
    await search.respondToPublicListing("L-1", "contact~c~s");
    assert.equal(toast(), "The publisher's relay named one of your own collections, so the conversation was not opened.");
    assert.equal(document.querySelector(".contact-relay-confirm-sheet"), null);
    assert.equal(uiState.isCoordinationThingsCollection("c-home"), false);
    assert.equal(relayField().value, "wss://relay.example.org/ws");
  });

  it("asks nothing when the name dialog is cancelled, and says why the publisher could not be asked", async () => {
    named("Me");
    const cancelled = search.respondToPublicListing("L-1", "contact~c~s");
    await frame();
    const cancel = document.querySelector<HTMLButtonElement>(".contact-name-overlay .contact-name-cancel");
    assert.equal(cancel?.textContent, "Cancel respond to public offer");
    assert.equal(document.querySelector(".contact-name-overlay h2")?.textContent, "How should they see you?");
    cancel?.click();
    await cancelled;
    assert.deepEqual(host.sentOfType("ContactFromPublicListing"), []);

    named("Bea");
    host.on("ContactFromPublicListing", () => {
      throw new Error("contact capability not found");
    });
    await search.respondToPublicListing("L-1", "contact~c~s");
    assert.equal(toast(), "contact capability not found");
  });
});

describe("deal proposals from a relationship's chat", () => {
  const toast = () => document.getElementById("command-toast")?.textContent ?? "";
  const consent = (over: Record<string, unknown> = {}) => ({
    thingsCollectionThingId: "rel",
    consentState: "accepted",
    role: "requester",
    listingId: "L-2",
    listingSubjectHint: "Flour",
    counterpartyInstallId: "i-ann",
    ...over,
  });

  it("writes the proposal as its title, the legs it has and its note", () => {
    const leg = (amount: unknown, label: string | null) => ({ amount, commodityLabel: label, commodityDefinitionId: "def-flour", unitSymbol: "kg" });
    const cases: [Record<string, unknown>, string][] = [
      [{}, "Deal proposal"],
      [{ giveLeg: leg(2, "Apples"), getLeg: leg(3, null), proposeNote: "  Saturday?  " }, "Deal proposal\nGive: Apples 2 kg\nGet: def-flour 3 kg\nSaturday?"],
      [{ getLeg: null, proposeNote: "   " }, "Deal proposal"],
    ];
    for (const [fields, text] of cases) assert.equal(deals.formatDealProposalChatText(fields), text, JSON.stringify(fields));
  });

  it("offers public contacts, the counterparty and the chat's senders, each only for an install not yet taken", () => {
    const tree = {
      people: [],
      localInstallId: "i-me",
      publicInteractions: [
        { installId: "i-me", nameHint: "Me myself" },
        { installId: "i-ann", nameHint: "Ann", listingSubjects: ["Flour"] },
      ],
    } as never;
    const asRequester = deals.dealCandidates(tree, consent() as never, ["i-ann", "i-carl", "i-carl"]);
    assert.deepEqual(
      asRequester.map((c) => [c.key, c.label, c.subtitle]),
      [
        ["public:i-ann", "Ann", "Flour"],
        ["chat:i-carl", "Chat participant", "In this chat"],
      ],
    );
    const asPublisher = deals.dealCandidates(null, consent({ role: "publisher", counterpartyInstallId: "i-bea", redeemerPublicNameHint: "Bea", listingSubjectHint: "" }) as never, []);
    assert.deepEqual(asPublisher.map((c) => [c.key, c.label, c.subtitle]), [["consent:i-bea", "Bea", "Contact request"]]);
    const unnamed = deals.dealCandidates(null, consent({ counterpartyInstallId: "i-ann", listingSubjectHint: null }) as never, []);
    assert.deepEqual(unnamed.map((c) => [c.label, c.subtitle]), [["Listing publisher", "Public listing contact"]]);
  });

  it("suggests the counterparty to accept, else the only other install", () => {
    const candidate = (ids: string[]) => ({ key: ids.join(), label: "x", subtitle: null, installIds: ids, avatarSeed: "", avatarOptionsJson: null });
    assert.equal(deals.suggestedAccepter(consent() as never, "i-me", []), "i-ann");
    assert.equal(deals.suggestedAccepter(consent({ counterpartyInstallId: "i-me" }) as never, "i-me", [candidate(["i-me", "i-bob"])]), "i-bob");
    assert.equal(deals.suggestedAccepter(null, "i-me", [candidate(["i-bob"]), candidate(["i-carl"])]), null);
  });

  it("finds the relationship's listing context: the one of its consent's listing, else the oldest; its summary shows", async () => {
    const contexts = [
      { id: "ctx-new", created_ts: "2026-02-01T00:00:00Z", thing_type_version: "@orvane/listing-context@0.1.0" },
      { id: "ctx-old", created_ts: "2026-01-01T00:00:00Z", thing_type_version: "@orvane/listing-context@0.1.0" },
      { id: "note", created_ts: "2025-01-01T00:00:00Z", thing_type_version: "@orvane/text-thing@1.0.0" },
    ];
    const fields: Record<string, Record<string, unknown>> = {
      "ctx-new": { listingId: "L-2", offerSnapshot: JSON.stringify({ listingId: "L-2", summary: " Flour, 3 kg " }) },
      "ctx-old": { listingId: "L-1", offerSummary: "Apples" },
    };
    host.on("GetThingsSubtree", () => contexts);
    host.on("GetGovernedThing", (r) => ({ definitionId: "@orvane/listing-context@0.1.0", fields: fields[r["thing_id"] as string] ?? {} }));
    host.on("GetContactConsent", () => ({ consent: consent() }));
    assert.equal(await deals.resolveListingContextThingId("rel", null), "ctx-new");
    assert.equal(await deals.relationshipOfferSummary("rel", null), "Flour, 3 kg");
    host.on("GetContactConsent", () => ({ consent: null }));
    assert.equal(await deals.resolveListingContextThingId("rel", null), "ctx-old");
    assert.equal(await deals.relationshipOfferSummary("rel", null), "Apples");
    host.on("GetThingsSubtree", () => [contexts[2]]);
    assert.equal(await deals.resolveListingContextThingId("rel", null), null);
  });

  it("says why a proposal cannot start, and makes no deal when the roles are not chosen", async () => {
    uiState.uiState.chatView = "inbox";
    uiState.uiState.chatConversationId = null;
    await deals.proposeEconomicDealFromActiveChat();
    assert.equal(toast(), "Open a relationship chat to propose a deal");
    uiState.uiState.chatView = "thread";
    uiState.uiState.chatConversationId = "rel";
    uiState.uiState.chatTopicThingId = null;
    host.on("GetThingsSubtree", () => []);
    await deals.proposeEconomicDealFromActiveChat();
    assert.equal(toast(), "Propose… needs a listing context from Contact");

    host.on("GetThingsSubtree", () => [{ id: "ctx", thing_type_version: "@orvane/listing-context@0.1.0" }]);
    host.on("GetGovernedThing", () => ({ definitionId: "@orvane/listing-context@0.1.0", fields: {} }));
    host.on("GetContactConsent", () => ({ consent: consent() }));
    host.on("GetThingDefinition", () => ({ id: "@orvane/economic-deal@0.1.0", flowGuides: [{ id: "g", roles: ["Starter", "Accepter"] }] }));
    host.on("GetMessages", () => []);
    people.setPeopleTree({ people: [], localInstallId: "i-me" } as never);
    const proposing = deals.proposeEconomicDealFromActiveChat();
    await frame();
    // A second press while the roles are asked opens nothing more.
    await deals.proposeEconomicDealFromActiveChat();
    assert.equal(document.querySelectorAll(".launch-role-assign-dialog").length, 1);
    const select = document.querySelector<HTMLElement>('.launch-role-assign-role[data-role="Accepter"]');
    assert.ok(select, "the Accepter is asked for");
    document.querySelector<HTMLButtonElement>(".launch-role-assign-close")?.click();
    await proposing;
    assert.equal(toast(), "Assign Starter and Accepter (two different people) before the deal can start");
    assert.deepEqual(host.sentOfType("ProposeEconomicDeal"), []);
  });
});
