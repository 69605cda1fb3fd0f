import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import type { PublishBoxLike } from "../src/forms/publish";

installDom(readIndexHtml());
// The page's own observer type, as a browser has it.
(globalThis as { MutationObserver?: unknown }).MutationObserver ??= (window as unknown as { MutationObserver: unknown }).MutationObserver;
const publish = await import("../src/forms/publish");
const form = await import("../src/forms/definition-form");
const picker = await import("../src/forms/deal-leg-picker");
const intent = await import("../src/forms/economic-intent");
const people = await import("../src/forms/people");
const stock = await import("../src/stock/quantities");
const state = await import("../src/state/ui-state");
const location = await import("../src/maps/location-picker");
const el = await import("../src/elements");

let host: FakeHost;
beforeEach(() => {
  host = useFakeHost();
  stock.resetStockCachesForTests();
  state.resetUiStateForTests();
  people.setPeopleTree(null);
  document.body.querySelectorAll(".definition-form-modal-backdrop, .contact-name-overlay").forEach((el) => el.remove());
});

const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));
async function until(what: string, check: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !check(); i += 1) await tick(5);
  assert.ok(check(), what);
}

describe("publish and unpublish boxes", () => {
  it("reads a box as publishing, withdrawing or neither from its flags, label and role", () => {
    const cases: [PublishBoxLike, string, "publish" | "unpublish" | null][] = [
      [{}, "Publish", "publish"],
      [{}, "publish listing", "publish"],
      [{}, "Publisher", null],
      [{}, "Edit", null],
      [{ publish: true }, "Edit", null],
      [{ publish: true }, "Listing", "publish"],
      [{ publish: false }, "Publish", null],
      [{}, "Unpublish", "unpublish"],
      [{ publish: true }, "Unpublish", "publish"],
      [{ unpublish: true, publish: true }, "Anything", "unpublish"],
      [{ role: "System (Unpublish)" }, "Withdraw", "unpublish"],
      [{}, "details", null],
    ];
    for (const [box, label, want] of cases) {
      const got = publish.isUnpublishBox(box, label) ? "unpublish" : publish.isPublishBox(box, label) ? "publish" : null;
      assert.equal(got, want, `${JSON.stringify(box)} "${label}"`);
    }
    assert.equal(publish.usablePublicNameHint("  Me "), null);
    assert.equal(publish.usablePublicNameHint("Unknown Person"), null);
    assert.equal(publish.usablePublicNameHint(" Ann "), "Ann");
  });

  it("shows values of quantities, terms and intervals as text", () => {
    const label = (id: string) => ({ c1: "Flour", u1: "kg" })[id] ?? id;
    assert.equal(form.objectDisplayText({ amount: 3, commodity: "c1", unit: "u1" }, label), "Flour 3 kg");
    assert.equal(form.objectDisplayText({ amount: 3 }, label), "3");
    assert.equal(form.objectDisplayText({ amount: 2, commodityDefinitionId: "@o/flour@1", commodityLabel: "Flour", unitSymbol: "kg" }, label), "Flour 2 kg");
    assert.equal(form.objectDisplayText({ start: "a", end: "b" }, label), "a – b");
    assert.equal(form.objectDisplayText({ other: 1 }, label), '{"other":1}');
  });
});

/** A thing with one active box, answered by the fake host; `boxes` gives the form's boxes. */
function serveForm(boxes: () => unknown[], fields: Record<string, unknown> = {}): void {
  host
    .on("GetThingDefinition", () => ({ id: "@t/offer@1.0.0", label: "Offer", fields: [{ fieldId: "note", label: "Note", shape: { kind: "string" } }] }))
    .on("GetGovernedThing", () => ({ definitionId: "@t/offer", version: "1.0.0", fields, violations: [] }))
    .on("GetThing", () => ({ id: "t1", parent_id: null, assignees: [] }))
    .on("GetPeople", () => ({
      localInstallId: "me",
      mePersonId: "p-me",
      people: [{ id: "p-me", name: "Ann", isMe: true, personas: [], unassignedInstalls: [{ installId: "me" }] }],
    }))
    .on("SetFlowGuideRoleBindings", () => ({ ok: true }))
    .on("GetNextForm", () => ({ thingId: "t1", decisions: [], activeBoxes: boxes(), formBoxLabels: {} }))
    .on("SetThingFieldValue", (r) => ({ accepted: true, fieldId: r["field_id"], violations: [] }));
}

const noteField = { fieldId: "note", label: "Note", shape: { kind: "string" } };

describe("the boxes of a mounted form", () => {
  it("keeps a box's field elements through the refresh after a commit", async () => {
    serveForm(() => [
      { id: "b1", label: "Edit", fields: [noteField], decisions: [{ id: "continue:b1", label: "Continue", enabled: true, advances: true }] },
    ]);
    const container = document.createElement("div");
    document.body.append(container);
    const handle = await form.mountDefinitionForm(container, { definitionId: "@t/offer@1.0.0", thingId: "t1", loadReferenceCandidates: async () => [] });
    const input = container.querySelector<HTMLInputElement>('.form-box [data-field-id="note"] input');
    assert.ok(input);
    const inPage = [input, input.closest(".form-box-fields"), input.closest(".form-box")];
    // A field taken out of the page and put back, even at once, loses a click pressed on it in a browser.
    const removed: Node[] = [];
    const removedOf = (records: MutationRecord[]) => removed.push(...records.flatMap((r) => [...r.removedNodes]));
    const removals = new MutationObserver(removedOf);
    removals.observe(container, { childList: true, subtree: true });
    input.value = "first";
    input.dispatchEvent(new Event("change", { bubbles: true }));
    await handle.idle();
    assert.equal(host.sentOfType("SetThingFieldValue").length, 1);
    assert.ok(host.sentOfType("GetNextForm").length >= 2, "the form was reloaded");
    assert.equal(container.querySelector('.form-box [data-field-id="note"] input'), input, "the same input is still in the page");
    removedOf(removals.takeRecords());
    removals.disconnect();
    assert.ok(removed.length > 0, "the box's decisions were drawn again");
    assert.ok(!removed.some((n) => inPage.includes(n as HTMLElement)), "the field never left the page");
    container.remove();
  });

  it("leaves the focus in a picker opened over the form while a refresh after a commit is still loading", async () => {
    const locationField = { fieldId: "loc", label: "Location", profileId: "@orvane/geo-location@1.0.0", capabilities: [{ capability: "picker-chip" }] };
    serveForm(() => [
      { id: "b1", label: "Edit", fields: [noteField, locationField], decisions: [{ id: "continue:b1", label: "Continue", enabled: true, advances: true }] },
    ]);
    form.setLocationWidgetFactory((field) => location.createLocationFieldWidget({ pickerChip: field.capabilities !== undefined }));
    // The form only gives focus back to elements with a layout box, which the DOM here has none of.
    const rects = HTMLElement.prototype.getClientRects;
    HTMLElement.prototype.getClientRects = () => [{}] as unknown as DOMRectList;
    const container = document.createElement("div");
    document.body.append(container);
    try {
      const handle = await form.mountDefinitionForm(container, { definitionId: "@t/offer@1.0.0", thingId: "t1", loadReferenceCandidates: async () => [] });
      const input = container.querySelector<HTMLInputElement>('.form-box [data-field-id="note"] input');
      assert.ok(input);
      input.focus();
      input.value = "first";
      input.dispatchEvent(new Event("change", { bubbles: true }));
      // The refresh after the commit waits on the back end while the person opens the picker and types in it.
      let answer: (form: unknown) => void = () => undefined;
      const loads = host.sentOfType("GetNextForm").length;
      host.on("GetNextForm", () => new Promise((resolve) => (answer = resolve)));
      await until("the refresh is loading", () => host.sentOfType("GetNextForm").length > loads);
      container.querySelector<HTMLButtonElement>('[data-field-id="loc"] .definition-form-picker-chip')?.click();
      assert.equal(location.isLocationPickerOpen(), true);
      await new Promise((r) => requestAnimationFrame(r)); // the sheet's own first focus
      el.locationPlaceInputEl.focus();
      answer({ thingId: "t1", decisions: [], activeBoxes: [{ id: "b1", label: "Edit", fields: [noteField, locationField], decisions: [] }], formBoxLabels: {} });
      await handle.idle();
      assert.equal(document.activeElement, el.locationPlaceInputEl, "the typing stays in the picker");
      location.closeLocationPicker();
    } finally {
      HTMLElement.prototype.getClientRects = rects;
      form.setLocationWidgetFactory(null);
      container.remove();
    }
  });

  it("publishes a box without fields at once under Me's name, and tells online from offline", async () => {
    for (const [offline, status, colour] of [
      // Named as the marketplace shows it, not by its id.
      [false, "Success — Listed publicly · Ann · Offer · Fresh pies", "rgb(21, 128, 61)"],
      [true, "Published as soon as you are back online", "rgb(180, 83, 9)"],
    ] as const) {
      host = useFakeHost();
      people.setPeopleTree(null);
      serveForm(() => [{ id: "pub", label: "Publish", fields: [], layout: [{ kind: "display-field", field: noteField }], decisions: [] }], { note: "Fresh pies" });
      host.on("PublishPublicListing", () => ({ listingId: "L-7", direction: "offer", subjectText: "Fresh pies", publisherPublicNameHint: "Ann" }));
      document.getElementById("header-conn-indicator")?.classList.toggle("offline", offline);
      const container = document.createElement("div");
      document.body.append(container);
      await form.mountDefinitionForm(container, { definitionId: "@t/offer@1.0.0", thingId: "t1", loadReferenceCandidates: async () => [] });
      await until("the result panel", () => container.querySelector(".publish-result-panel") !== null);
      assert.deepEqual(host.sentOfType("PublishPublicListing"), [{ type: "PublishPublicListing", thing_id: "t1", public_name_hint: "Ann" }]);
      const line = container.querySelector<HTMLElement>(".publish-result-status");
      assert.equal(line?.textContent, status);
      assert.equal(line?.style.color, colour);
      assert.match(container.querySelector(".publish-result-panel")?.textContent ?? "", /Note Fresh pies/);
      assert.equal(document.querySelector(".contact-name-overlay"), null, "Me's name was used without asking");
      container.remove();
    }
  });

  it("withdraws an unpublish box once, and reports a failure in its panel", async () => {
    serveForm(() => [{ id: "un", label: "Unpublish", fields: [], decisions: [] }]);
    host.on("WithdrawPublicListingForThing", () => {
      throw new Error("no listing");
    });
    const container = document.createElement("div");
    document.body.append(container);
    const handle = await form.mountDefinitionForm(container, { definitionId: "@t/offer@1.0.0", thingId: "t1", loadReferenceCandidates: async () => [] });
    await until("the result panel", () => container.querySelector(".unpublish-result-panel") !== null);
    await handle.refresh();
    assert.equal(host.sentOfType("WithdrawPublicListingForThing").length, 1);
    assert.equal(container.querySelector(".publish-result-status")?.textContent, "Unpublish failed: no listing");
    container.remove();
  });
});

describe("the findings of a mounted form", () => {
  it("shows a field's findings once the person edited it, and every finding once a decision is pressed", async () => {
    const titleField = { fieldId: "title", label: "Title", shape: { kind: "string" } };
    serveForm(() => [
      { id: "b1", label: "Edit", fields: [noteField, titleField], decisions: [{ id: "continue:b1", label: "Continue", enabled: true, advances: true }] },
    ]);
    host
      .on("GetGovernedThing", () => ({
        definitionId: "@t/offer",
        version: "1.0.0",
        fields: {},
        violations: [{ fieldId: "title", rule: "required", level: "warning", message: "Title is required" }],
      }))
      .on("SetThingFieldValue", (r) => ({
        accepted: true,
        fieldId: r["field_id"],
        violations: [{ fieldId: r["field_id"], rule: "length", level: "warning", message: "Rather short" }],
      }))
      .on("ApplySubjectChange", () => ({ applied: false, blocking: [] }));
    const container = document.createElement("div");
    document.body.append(container);
    const rects = HTMLElement.prototype.getClientRects;
    HTMLElement.prototype.getClientRects = () => [{}] as unknown as DOMRectList;
    try {
      const handle = await form.mountDefinitionForm(container, { definitionId: "@t/offer@1.0.0", thingId: "t1", loadReferenceCandidates: async () => [] });
      const messages = (id: string) => container.querySelector(`[data-field-id="${id}"] .definition-form-field__messages`)?.textContent ?? "";
      const suggestions = () => container.querySelector(".definition-form-suggestions")?.textContent ?? "";
      assert.equal(suggestions(), "", "nothing was typed yet: no finding");

      // Filled in by the page itself (a prefill), the note's finding waits.
      const note = container.querySelector<HTMLInputElement>('[data-field-id="note"] input')!;
      note.value = "x";
      note.dispatchEvent(new CustomEvent("change", { bubbles: true, detail: "automatic" }));
      await handle.idle();
      assert.equal(host.sentOfType("SetThingFieldValue").length, 1);
      assert.equal(messages("note"), "");
      // The person touches the field: its finding shows, the untouched title's still waits.
      note.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
      assert.equal(messages("note"), "Rather short", "the finding in its own words, without the rule's level");
      assert.equal(messages("title"), "");
      assert.equal(suggestions(), "");

      container.querySelector<HTMLButtonElement>('.decision-btn[data-decision-id="continue:b1"]')!.click();
      await until("the decision was sent", () => host.sentOfType("ApplySubjectChange").length === 1);
      await handle.idle();
      assert.match(suggestions(), /Title is needed\./, "pressed: every finding shows, in a person's words");
    } finally {
      HTMLElement.prototype.getClientRects = rects;
      container.remove();
    }
  });
});

describe("the reasons of a disabled decision", () => {
  it("name a field only once the person edited it; the button's tooltip says it from the start", async () => {
    const blocking = [{ fieldId: "note", rule: "required", level: "invariant", message: "A note is required" }];
    serveForm(() => [
      { id: "b1", label: "Edit", fields: [noteField], decisions: [{ id: "continue:b1", label: "Continue", enabled: false, advances: true, blocking }] },
    ]);
    const container = document.createElement("div");
    document.body.append(container);
    try {
      const handle = await form.mountDefinitionForm(container, { definitionId: "@t/offer@1.0.0", thingId: "t1", loadReferenceCandidates: async () => [] });
      const reasons = () => container.querySelector(".decision-blocked-reasons")?.textContent ?? "";
      assert.equal(reasons(), "");
      assert.match(container.querySelector<HTMLElement>('[data-decision-id="continue:b1"]')?.title ?? "", /A note is needed\./);
      const note = container.querySelector<HTMLInputElement>('[data-field-id="note"] input')!;
      note.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
      note.value = "a";
      note.dispatchEvent(new Event("change", { bubbles: true }));
      await handle.idle();
      assert.match(reasons(), /Continue needs:.*A note is needed\./);
    } finally {
      container.remove();
    }
  });
});

describe("the inventory collection of a deal leg", () => {
  it("makes an Inventory collection when there is none and takes it without asking", async () => {
    host.on("CreateThingsCollection", (r) => ({ thingId: "inv-1", label: r["label"] }));
    assert.equal(await picker.pickDealLegInventoryCollection(), "inv-1");
    assert.deepEqual(host.sentOfType("CreateThingsCollection"), [{ type: "CreateThingsCollection", label: "Inventory" }]);
    assert.equal(document.querySelector(".deal-leg-inventory-picker-backdrop"), null);
  });

  it("asks among several, with the current collection first choice, and answers nothing on Escape", async () => {
    state.ensureThingsCollectionByThingId("c-shop", "Shop");
    state.ensureThingsCollectionByThingId("c-cellar", "cellar");
    state.uiState.currentThingsCollectionId = "c-shop";
    const chosen = picker.pickDealLegInventoryCollection();
    await until("the dialog", () => document.querySelector(".deal-leg-inventory-picker-backdrop") !== null);
    const buttons = [...document.querySelectorAll<HTMLButtonElement>(".deal-leg-inventory-choice")];
    assert.deepEqual(
      buttons.map((b) => [b.textContent, b.dataset["primaryAction"] ?? ""]),
      [
        ["cellar", ""],
        ["Shop", "true"],
      ],
    );
    buttons[0]?.click();
    assert.equal(await chosen, "c-cellar");
    const again = picker.pickDealLegInventoryCollection();
    await until("the dialog again", () => document.querySelector(".deal-leg-inventory-picker-backdrop") !== null);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    assert.equal(await again, null);
    assert.equal(document.querySelector(".deal-leg-inventory-picker-backdrop"), null);
  });
});

describe("the economic intent", () => {
  it("falls back to the older definition, and reports the last refusal when both are refused", async () => {
    host.on("CreateGovernedThing", (r) => {
      if (r["definition_id"] === intent.ECONOMIC_INTENT_DEFINITION_ID) throw new Error("not enabled");
      return { thingId: "i1" };
    });
    assert.deepEqual(await intent.createEconomicIntent("p", "request"), { thingId: "i1", definitionId: "@orvane/economic-intent@1.0.0" });
    assert.deepEqual(
      host.sentOfType("CreateGovernedThing").map((r) => [r["definition_id"], r["label"]]),
      [
        ["@orvane/economic-intent@1.1.0", "New request"],
        ["@orvane/economic-intent@1.0.0", "New request"],
      ],
    );
    host.on("CreateGovernedThing", (r) => {
      throw new Error(`refused ${String(r["definition_id"])}`);
    });
    await assert.rejects(intent.createEconomicIntent("p", "offer"), /refused @orvane\/economic-intent@1\.0\.0/);
  });
});

describe("applying with self-assign", () => {
  it("unticking it takes every install of the local person, and only those, off the assignees", async () => {
    const selfAssign = "2ec871ce-5f24-4a0c-b845-9767527cc0c0";
    const chip = { fieldId: selfAssign, label: "I'll do this", shape: { kind: "boolean" }, capabilities: [{ capability: "toggle-chip" }, { capability: "create-action" }] };
    host
      .on("GetThingDefinition", () => ({ id: "@orvane/text-thing@1.0.0", fields: [chip] }))
      .on("GetGovernedThing", () => ({ definitionId: "@orvane/text-thing", version: "1.0.0", fields: {}, violations: [] }))
      .on("GetThing", () => ({ id: "t1", parent_id: null, assignees: ["me", "me-phone", "bea"] }))
      .on("GetPeople", () => ({
        localInstallId: "me",
        mePersonId: "p-me",
        people: [
          { id: "p-me", name: "Ann", isMe: true, personas: [{ id: "w", name: "Work", installs: [{ installId: "me-phone" }] }], unassignedInstalls: [{ installId: "me" }] },
          { id: "p-bea", name: "Bea", personas: [], unassignedInstalls: [{ installId: "bea" }] },
        ],
      }))
      .on("SetFlowGuideRoleBindings", () => ({ ok: true }))
      .on("GetNextForm", () => ({ thingId: "t1", fields: [chip], decisions: [{ id: "save", label: "Save", enabled: true, advances: false }] }))
      .on("ApplySubjectChange", () => ({ applied: true, blocking: [], runCompleted: false }))
      .on("RemoveThingAssignee", () => null);
    const container = document.createElement("div");
    document.body.append(container);
    const handle = await form.mountDefinitionForm(container, { definitionId: "@orvane/text-thing@1.0.0", thingId: "t1", loadReferenceCandidates: async () => [] });
    const toggle = container.querySelector<HTMLButtonElement>(".definition-form-chip");
    assert.equal(toggle?.getAttribute("aria-pressed"), "true", "the baseline: the local person is assigned");
    toggle?.click();
    await handle.idle();
    container.querySelector<HTMLButtonElement>('.decision-btn[data-decision-id="save"]')?.click();
    await until("the assignees removed", () => host.sentOfType("RemoveThingAssignee").length === 2);
    await handle.idle();
    assert.deepEqual(host.sentOfType("RemoveThingAssignee").map((r) => r["assignee_install_id"]).sort(), ["me", "me-phone"]);
    assert.equal(host.sentOfType("ApplySubjectChange").length, 1);
    container.remove();
  });
});

describe("a completed run in a contact's collection", () => {
  it("offers to add the contact to People once consent is accepted, and not while it is pending", async () => {
    const consent = await import("../src/contacts/consent-cache");
    const prompts = await import("../src/state/contact-prompts");
    const seams = await import("../src/things/screen-seams");
    let bannerRefreshes = 0;
    seams.installScreenSeams({ refreshContactBanner: () => void (bannerRefreshes += 1) });
    const done = { id: "done", label: "Done", enabled: true, advances: true };
    host
      .on("GetThingDefinition", () => ({ id: "@orvane/text-thing@1.0.0", fields: [] }))
      .on("GetGovernedThing", () => ({ definitionId: "@orvane/text-thing", version: "1.0.0", fields: {}, violations: [] }))
      .on("GetPeople", () => ({ localInstallId: "me", people: [] }))
      .on("SetFlowGuideRoleBindings", () => ({ ok: true }))
      .on("GetNextForm", () => ({ thingId: "t1", fields: [], decisions: [done] }))
      .on("ApplySubjectChange", () => ({ applied: true, blocking: [], runCompleted: true }));
    for (const [collection, state_, counterparty, offered] of [
      ["coord-pending", "pending", "bea", false],
      ["coord-nobody", "accepted", null, false],
      ["coord-accepted", "accepted", "bea", true],
    ] as const) {
      prompts.resetContactPromptsForTests();
      state.uiState.currentThingsCollectionId = collection;
      consent.setCachedContactConsent({ thingsCollectionThingId: collection, consentState: state_, role: "publisher", counterpartyInstallId: counterparty });
      const container = document.createElement("div");
      document.body.append(container);
      const handle = await form.mountDefinitionForm(container, { definitionId: "@orvane/text-thing@1.0.0", thingId: "t1", loadReferenceCandidates: async () => [] });
      const applied = host.sentOfType("ApplySubjectChange").length;
      container.querySelector<HTMLButtonElement>('.decision-btn[data-decision-id="done"]')?.click();
      await until("the decision applied", () => host.sentOfType("ApplySubjectChange").length === applied + 1);
      await handle.idle();
      assert.equal(prompts.shouldOfferAddToPeople(collection), offered, collection);
      container.remove();
    }
    assert.equal(bannerRefreshes, 1);
    seams.resetScreenSeamsForTests();
  });
});

describe("the commodity thing of a definition", () => {
  it("is made once per collection, not shared between collections", async () => {
    const commodity = await import("../src/forms/commodity");
    commodity.resetCommodityCachesForTests();
    let n = 0;
    host
      .on("EnsureInventoriableDefinitionOnCollection", () => null)
      .on("EnsureCollectionInventoryGrouping", (r) => ({ inventoryThingId: `inv-${String(r["things_collection_thing_id"])}` }))
      .on("CreateGovernedThing", () => ({ thingId: `made-${(n += 1)}` }));
    const flour = { id: "@orvane/flour@1.0.0", label: "Flour" };
    const inShop = await commodity.ensureCommodityThingForDefinition(flour, [], "shop");
    const inShopAgain = await commodity.ensureCommodityThingForDefinition({ ...flour, id: "@orvane/flour@1.1.0" }, [], "shop");
    const inCellar = await commodity.ensureCommodityThingForDefinition(flour, [], "cellar");
    assert.deepEqual([inShop.id, inShopAgain.id, inCellar.id], ["made-1", "made-1", "made-2"]);
    assert.deepEqual(
      host.sentOfType("CreateGovernedThing").map((r) => r["parent_id"]),
      ["inv-shop", "inv-cellar"],
    );
  });
});

describe("the unit combobox", () => {
  it("puts its list in the page when opened and takes it away with its field", async () => {
    const box = stock.createUnitCombobox();
    box.setOptions([{ id: "u1", symbol: "kg", label: "Kilogram" }]);
    const holder = document.createElement("div");
    holder.append(box.element);
    document.body.append(holder);
    assert.equal(document.querySelector(".unit-combobox__list"), null, "nothing is added before it is used");
    box.input.dispatchEvent(new Event("focus"));
    assert.equal(document.querySelectorAll(".unit-combobox__option").length, 1);
    holder.remove();
    await tick();
    assert.equal(document.querySelector(".unit-combobox__list"), null);
  });
});
