// Definition forms in headless Chromium against the browser test host and the
// real core, as a new person would: the pie shop pack on a collection, its
// processes opened from their rows and added through the type chooser, values
// staged and committed, decisions applied, stock adjusted and refused. Each
// test checks what the back end stored by a query, not only what the page shows.

import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import type { Page } from "playwright-core";
import { answerDialog, drill, enterCollection, eventually, openThingsTab, relayConnected, settled, shot, useSession, type Opened } from "./pages";

// The test relay: a listing is published with its contact capability registered there.
const { command, query, openCollection } = useSession({ ownRelay: true });

const PIE_PACK = "@orvane/pack-local-pie-shop@1.0.0";
const SHEET = ".process-thing-modal-panel";
const DEAL = "@orvane/economic-deal@0.1.0";

interface SubtreeThing {
  id: string;
  parent_id?: string | null;
  label?: string;
  thing_type_version?: string | null;
}

interface StockLine {
  commodityThingId: string;
  amount: number;
  available: number;
}

interface MarketplaceHit {
  listing_id: string;
  source_thing_id?: string;
  direction?: string;
  publisher_public_name_hint?: string | null;
  tombstone?: boolean;
  contact_capability_id?: string | null;
}

interface Governed {
  definitionId?: string;
  fields?: Record<string, unknown>;
}

async function subtree(rootId: string): Promise<SubtreeThing[]> {
  return (await query({ type: "GetThingsSubtree", root_id: rootId })) as SubtreeThing[];
}

async function governed(thingId: string): Promise<Governed> {
  return (await query({ type: "GetGovernedThing", thing_id: thingId })) as Governed;
}

async function stock(collectionId: string): Promise<StockLine[]> {
  return (await query({ type: "GetCollectionInventory", things_collection_thing_id: collectionId })) as StockLine[];
}

async function stockOf(collectionId: string, commodityId: string): Promise<number | null> {
  return (await stock(collectionId)).find((l) => l.commodityThingId === commodityId)?.amount ?? null;
}

function byStamp(things: readonly SubtreeThing[], part: string): SubtreeThing[] {
  return things.filter((t) => (t.thing_type_version ?? "").includes(part));
}

function only<T>(list: readonly T[], what: string): T {
  assert.equal(list.length, 1, `one ${what}: ${JSON.stringify(list)}`);
  return list[0] as T;
}

/** The number of finished field commits of the form inside the selector. */
function commits(page: Page, scope: string): Promise<number> {
  return page.$eval(`${scope} .definition-form`, (f) => Number((f as HTMLElement).dataset["commits"] ?? "0")).catch(() => 0);
}

/** Sets an amount input and fires its change, as leaving the field does. */
async function typeAmount(page: Page, scope: string, fieldId: string, value: string): Promise<void> {
  const input = `${scope} .definition-form-field[data-field-id="${fieldId}"] input.stock-qty-amount`;
  await page.fill(input, value);
  await page.$eval(input, (el) => el.dispatchEvent(new Event("change", { bubbles: true })));
}

async function amountShown(page: Page, scope: string, fieldId: string): Promise<string> {
  return page.inputValue(`${scope} .definition-form-field[data-field-id="${fieldId}"] input.stock-qty-amount`);
}

async function messagesOf(page: Page, scope: string, fieldId: string): Promise<string> {
  return ((await page.textContent(`${scope} .definition-form-field[data-field-id="${fieldId}"] .definition-form-field__messages`)) ?? "").trim();
}

/** Waits for a selector; on a timeout the text of the scope is kept with a screenshot, to show what the page said. */
async function waitOrTell(page: Page, selector: string, scope: string, name: string): Promise<void> {
  await page.waitForSelector(selector, { timeout: 20_000 }).catch(async (err: unknown) => {
    await shot(page, name);
    const text = await page.$eval(scope, (el) => (el as HTMLElement).innerText).catch(() => "(gone)");
    throw new Error(`${String(err)}\n--- ${scope} shows:\n${text}`);
  });
}

/** Closes whatever form sheet an earlier step left open, so a failure does not carry over. */
async function closeAnySheet(page: Page): Promise<void> {
  for (const close of await page.$$(".definition-form-modal-backdrop .definition-form-modal-close")) await close.click().catch(() => undefined);
  await page.waitForSelector(".definition-form-modal-backdrop", { state: "detached" });
}

async function closeSheet(page: Page): Promise<void> {
  await page.click(`${SHEET} .definition-form-modal-close`);
  await page.waitForSelector(SHEET, { state: "detached" });
}

describe("definition forms over the pie shop pack", () => {
  let shop = "";
  let opened: Opened;
  let page: Page;
  let things: SubtreeThing[] = [];
  const commodity = (label: string): string =>
    only(
      things.filter((t) => t.label === label && !(t.thing_type_version ?? "").includes("/unit@")),
      `commodity ${label}`,
    ).id;

  before(async () => {
    shop = ((await command({ type: "CreateThingsCollection", label: "Pie shop" })) as { thingId: string }).thingId;
    // The pack is adopted the way the collection's pack list does it; the page has no screen of its own for it here.
    await command({ type: "AdoptDefinitionPack", things_collection_thing_id: shop, pack_id: PIE_PACK });
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
    opened = await openCollection(shop);
    page = opened.page;
  });

  it("opens the setup run from its row, commits the prefilled stock, shows the back end's refusal of a bad amount and stores the opening stock on Continue", async () => {
    const setup = only(byStamp(await subtree(shop), "pie-shop-initial-setup"), "setup run");
    await page.waitForSelector(`#things-list [data-thing-id="${setup.id}"] .entity-item-zone--main[data-entity-action="open-process"]`);
    await page.click(`#things-list [data-thing-id="${setup.id}"] .entity-item-zone--main`);
    await page.waitForSelector(`${SHEET} .decision-btn[data-decision-id="continue:opening-stock"]`);
    await settled(page, SHEET);
    assert.equal(await amountShown(page, SHEET, "flour"), "25");

    // A negative amount passes the page's own check of the record and is refused by the back end:
    // the refusal is said in a person's words under the field, which keeps what was typed.
    const before = await commits(page, SHEET);
    await typeAmount(page, SHEET, "flour", "-3");
    await page.waitForFunction(([s, n]) => Number(document.querySelector<HTMLElement>(`${s} .definition-form`)?.dataset["commits"] ?? 0) > Number(n), [SHEET, before]);
    await page.waitForFunction(
      ([s, f]) => (document.querySelector(`${s} .definition-form-field[data-field-id="${f}"] .definition-form-field__messages`)?.textContent ?? "") !== "",
      [SHEET, "flour"],
    );
    assert.match(await messagesOf(page, SHEET, "flour"), /^Enter (more than 0|0 or more)\.$/);
    assert.equal(await amountShown(page, SHEET, "flour"), "-3", "nothing is put back silently");
    assert.notEqual(((await governed(setup.id)).fields?.["flour"] as { amount?: number } | undefined)?.amount, -3, "the refused amount is not stored");
    const refused = await commits(page, SHEET);
    await typeAmount(page, SHEET, "flour", "30");
    // The check of the new amount is awaited itself: the form may not have started it yet.
    await page.waitForFunction(([s, n]) => Number(document.querySelector<HTMLElement>(`${s} .definition-form`)?.dataset["commits"] ?? 0) > Number(n), [SHEET, refused]);
    await settled(page, SHEET);
    assert.equal(await messagesOf(page, SHEET, "flour"), "");

    await page.click(`${SHEET} .decision-btn[data-decision-id="continue:opening-stock"]`);
    await page.waitForSelector(`${SHEET} .run-completed-panel .run-completed-start-another`);
    await shot(page, "forms-setup-completed");
    things = await subtree(shop);
    const flour = commodity("Flour");
    // The run is complete and keeps its commodities; the amounts it moved are in the stock lines.
    const stored = await governed(setup.id);
    assert.deepEqual((stored.fields?.["@formProgress"] as { boxes?: unknown } | undefined)?.boxes, { "opening-stock": "completed" });
    assert.equal((stored.fields?.["flour"] as { commodity?: string } | undefined)?.commodity, flour);
    assert.equal(await stockOf(shop, flour), 30);
    assert.equal(await stockOf(shop, commodity("Butter")), 5);
    await closeSheet(page);
  });

  it("adjusts stock through the Add/Remove Inventory process opened from a commodity row, and the row's stock line follows", async () => {
    const folder = only(
      things.filter((t) => t.label === "Inventory" && t.parent_id === shop),
      "Inventory folder",
    );
    const flour = commodity("Flour");
    await drill(page, folder.id, "Inventory");
    const flourLabel = `#things-list [data-thing-id="${flour}"]`;
    await page.waitForFunction((s) => document.querySelector(`${s}[data-stock-commodity="1"] .entity-meta`)?.textContent?.startsWith("30 kg available"), flourLabel);
    await page.click(`${flourLabel} .entity-item-zone--main`);
    // Every run that moves flour is offered; the Add/Remove Inventory process is the one to adjust with.
    const choice = ".collection-inventory-modal-panel .collection-inventory-choice";
    await page.waitForSelector(choice);
    const offered = await page.$$eval(choice, (bs) => bs.map((b) => b.textContent ?? ""));
    assert.ok(offered.includes("Add/Remove Inventory"), `offered: ${offered.join(", ")}`);
    await page.click(`${choice}:text-is("Add/Remove Inventory")`);
    const scope = ".collection-inventory-modal-panel";
    await page.waitForSelector(`${scope} .decision-btn`);
    await settled(page, scope);
    // The commodity is bound on the process's decrease field; take 4 kg out.
    const decrease = await page.$eval(`${scope} .definition-form`, (f) =>
      [...f.querySelectorAll<HTMLElement>(".definition-form-field")].map((b) => b.dataset["fieldId"] ?? ""),
    );
    assert.ok(decrease.includes("decrease"), `fields: ${decrease.join(", ")}`);
    // Typed, then Continue at once, as a person does: one click continues.
    await page.fill(`${scope} .definition-form-field[data-field-id="decrease"] input.stock-qty-amount`, "4");
    await page.click(`${scope} .decision-btn[data-decision-id^="continue:"]`);
    await eventually("flour after taking 4 out", () => stockOf(shop, flour), (n) => n === 26);
    // The process completes its run: "Close" ends the sheet and repaints the list.
    await page.click(`${scope} .run-completed-close`);
    await page.waitForSelector(scope, { state: "detached" });
    // The stock line shows its unit.
    await page.waitForFunction((s) => document.querySelector(`${s} .entity-meta`)?.textContent?.startsWith("26 kg available"), flourLabel);
    assert.match((await page.textContent(`${flourLabel} .entity-label`)) ?? "", /^26 kg Flour/);
  });

  it("adds a Make dough run through the type chooser, and refuses it for missing flour with the back end's readable text", async () => {
    await closeAnySheet(page);
    await page.click("#things-level-back-btn");
    await page.waitForFunction(() => document.querySelector("#thing-level-title")?.textContent === "Pie shop");
    const runsBefore = byStamp(await subtree(shop), "make-dough").length;
    await page.click("#things-fab");
    const button = '.fab-type-chooser--visible .fab-type-chooser-btn[data-definition-id="@orvane/make-dough@0.1.0"]';
    await page.waitForSelector(button);
    const group = await page.$$eval(".fab-type-chooser-group", (gs) => gs.map((g) => g.textContent));
    assert.ok(group.includes("Local pie shop"), `groups: ${group.join(", ")}`);
    await page.click(button);
    const scope = ".governed-thing-modal-backdrop";
    await page.waitForSelector(`${scope} .decision-btn[data-decision-id="continue:mix-and-portion"]`);
    await settled(page, scope);
    const runs = await eventually("the new run", async () => byStamp(await subtree(shop), "make-dough"), (r) => r.length > runsBefore);
    assert.equal(runs.length, runsBefore + 1);
    things = await subtree(shop);
    const flour = commodity("Flour");
    const onHand = await stockOf(shop, flour);

    const before = await commits(page, scope);
    // The recipe counts flour in grams: 100 kg is far more than the shop holds.
    await typeAmount(page, scope, "flour", "100000");
    await page.waitForFunction(([s, n]) => Number(document.querySelector<HTMLElement>(`${s} .definition-form`)?.dataset["commits"] ?? 0) > Number(n), [scope, before]);
    await settled(page, scope);
    await page.click(`${scope} .decision-btn[data-decision-id="continue:mix-and-portion"]`);
    await waitOrTell(page, `${scope} .decision-apply-error`, scope, "forms-missing-stock-failed");
    const error = ((await page.textContent(`${scope} .decision-apply-error`)) ?? "").trim();
    assert.match(error, /^Could not apply:/);
    assert.match(error, /flour/i);
    assert.doesNotMatch(error, /\{|\}|invariant:/);
    assert.equal(await page.isEnabled(`${scope} .decision-btn[data-decision-id="continue:mix-and-portion"]`), true, "the person may try again");
    await shot(page, "forms-missing-stock");
    assert.equal(await stockOf(shop, flour), onHand);
    assert.equal(runs.filter((r) => (r.label ?? "") !== "").length, runs.length);
    await page.click(`${scope} .definition-form-modal-close`);
  });

  it("binds a deal's roles apart, mentions a person in its note, and records the Starter's leg into a chosen inventory collection", async () => {
    const bea = "11111111-2222-4333-8444-555555555555";
    const local = (await query({ type: "GetInstallId" })) as string;
    // Deals are switched on for the shop as its definition settings do; a second collection makes the leg ask where to go.
    await command({ type: "SetThingsCollectionDefinitionAvailability", things_collection_thing_id: shop, definition_id: DEAL, enabled: true });
    const cellar = ((await command({ type: "CreateThingsCollection", label: "Cellar" })) as { thingId: string }).thingId;

    await page.click("#things-fab");
    const button = `.fab-type-chooser--visible .fab-type-chooser-btn[data-definition-id="${DEAL}"]`;
    await page.waitForSelector(button);
    await page.click(button);
    const dialogScope = ".governed-thing-modal-backdrop";
    await page.waitForSelector(`${dialogScope} .decision-role-assign-gate`);
    assert.match((await page.textContent(`${dialogScope} .decision-role-assign-gate`)) ?? "", /Assign every role before this can start\./);
    const deal = only(await eventually("the deal", async () => byStamp(await subtree(shop), "economic-deal@"), (d) => d.length > 0), "deal").id;

    // Alone on this device, nobody may be the Accepter: the Starter's own install is never offered for it.
    await page.click(`${dialogScope} .decision-role-assign-btn`);
    const roles = ".launch-role-assign-backdrop";
    await page.waitForSelector(roles);
    assert.match(
      (await page.textContent(roles)) ?? "",
      /No other person is available for Accepter \(incompatible with Starter\)\. Pair or Contact someone first\./,
    );
    assert.equal(await page.isDisabled(`${roles} button:text-is("Continue")`), true);
    await page.click(`${roles} button:text-is("Close")`);
    await page.waitForSelector(roles, { state: "detached" });
    assert.equal((await governed(deal)).fields?.["@roleBindings"], undefined, "nothing was bound");
    await page.click(`${dialogScope} .definition-form-modal-close`);

    // Once Bea is known, she can be chosen; the bindings are stored apart.
    await command({ type: "SplitInstallToNewPerson", install_id: bea, name: "Bea" });
    await page.reload();
    // The page reopens on the tab used last, here Things.
    await page.waitForSelector('#plan-list[data-state="ready"]', { state: "attached" });
    await openThingsTab(page);
    if ((await page.$(`#things-list [data-things-collection-id="${shop}"]`)) !== null) await enterCollection(page, shop);
    await page.waitForSelector(`#things-list [data-thing-id="${deal}"] .entity-item-zone--main[data-entity-action="open-process"]`);
    await page.click(`#things-list [data-thing-id="${deal}"] .entity-item-zone--main`);
    await page.waitForSelector(`${SHEET} .decision-role-assign-btn`);
    await page.click(`${SHEET} .decision-role-assign-btn`);
    await page.waitForSelector(roles);
    await page.click(`${roles} .option-select__trigger`);
    await page.click(`.option-select-sheet__option:has-text("Bea")`);
    await page.click(`${roles} button:text-is("Continue")`);
    await page.waitForSelector(roles, { state: "detached" });
    const bindings = await eventually(
      "role bindings",
      async () => (await governed(deal)).fields?.["@roleBindings"] as { role: string; candidateInstallIds: string[] }[] | undefined,
      (b) => Array.isArray(b) && b.length === 2,
    );
    assert.deepEqual(
      Object.fromEntries((bindings ?? []).map((b) => [b.role, b.candidateInstallIds])),
      { Starter: [local], Accepter: [bea] },
    );

    // The terms: flour given, butter got, and a note that names Bea.
    await page.waitForSelector(`${SHEET} .definition-form-field[data-field-id="giveLeg"]`);
    await settled(page, SHEET, { prefills: false });
    for (const [field, name, amount] of [
      ["giveLeg", "Flour", "30"],
      ["getLeg", "Butter", "1"],
    ] as const) {
      await page.click(`${SHEET} .definition-form-field[data-field-id="${field}"] .stock-qty-commodity-pick`);
      await page.waitForSelector(".commodity-def-search-backdrop .commodity-def-search-item");
      await page.fill(".commodity-def-search-input", name);
      await page.click(`.commodity-def-search-item:text-is("${name}")`);
      await page.waitForSelector(".commodity-def-search-backdrop", { state: "detached" });

      await page.waitForFunction(
        ([s, f]) => (document.querySelector<HTMLInputElement>(`${s} .definition-form-field[data-field-id="${f}"] .unit-combobox__input`)?.value ?? "") !== "",
        [SHEET, field],
      );
      await typeAmount(page, SHEET, field, amount);
    }
    const note = `${SHEET} .definition-form-field[data-field-id="proposeNote"] textarea`;
    await page.fill(note, `Ask @[${bea}] about the flour`);
    await page.$eval(note, (el) => el.dispatchEvent(new Event("change", { bubbles: true })));
    await settled(page, SHEET);
    await page.click(`${SHEET} .decision-btn[data-decision-id="continue:propose-terms"]`);
    await waitOrTell(page, `${SHEET} .decision-role-gate-note`, SHEET, "forms-deal-propose-failed");
    const proposed = await governed(deal);
    assert.deepEqual(
      { ...(proposed.fields?.["giveLeg"] as Record<string, unknown>) },
      { amount: 30, commodityDefinitionId: "@orvane/flour@1.0.0", commodityLabel: "Flour", unitSymbol: "kg" },
    );
    assert.equal(proposed.fields?.["proposeNote"], `Ask @[${bea}] about the flour`);
    assert.match((await page.textContent(`${SHEET} .decision-role-gate-note`)) ?? "", /Waiting on Accepter/);
    assert.equal(((await page.textContent(`${SHEET} .chat-mention`)) ?? "").trim(), "@Bea");
    await closeSheet(page);

    // Bea accepts and starts the exchange on her device (played here through her bindings).
    const bind = (starter: string, accepter: string) =>
      command({
        type: "SetFlowGuideRoleBindings",
        thing_id: deal,
        bindings_json: JSON.stringify([
          { role: "Starter", candidateInstallIds: [starter], strategyId: "direct" },
          { role: "Accepter", candidateInstallIds: [accepter], strategyId: "direct" },
        ]),
      });
    const apply = (decision: string, selected: string[] = []) =>
      command({ type: "ApplySubjectChange", thing_id: deal, decision_id: decision, field_patches: [], selected_advance_to: selected, trigger_parent_id: null });
    await bind(bea, local);
    assert.equal(((await apply("continue:accept-or-decline", ["start-fulfilment"])) as { applied: boolean }).applied, true);
    assert.equal(((await apply("continue:start-fulfilment")) as { applied: boolean }).applied, true);
    await bind(local, bea);

    // The Starter's leg: the page asks where its stock lives; the shop holds less flour than the
    // 30 kg given, so it asks for the amount on hand after an adjustment, against what is available.
    things = await subtree(shop);
    const flour = commodity("Flour");
    const before = (await stockOf(shop, flour)) ?? 0;
    assert.ok(before < 30, `flour on hand: ${before}`);
    await page.click(`#things-list [data-thing-id="${deal}"] .entity-item-zone--main`);
    await page.waitForSelector(`${SHEET} .decision-btn[data-decision-id="continue:wait-starter-leg"]`);
    await page.click(`${SHEET} .decision-btn[data-decision-id="continue:wait-starter-leg"]`);
    await page.waitForSelector(".deal-leg-inventory-picker-backdrop");
    assert.match((await page.textContent("#deal-leg-inventory-title")) ?? "", /Record deal leg/);
    const offered = await page.$$eval(".deal-leg-inventory-choice", (bs) => bs.map((b) => (b as HTMLElement).dataset["collectionId"]));
    assert.deepEqual([...offered].sort(), [cellar, shop].sort());
    await page.click(`.deal-leg-inventory-choice[data-collection-id="${shop}"]`);
    const asked = await answerDialog(page, { text: String(before + 5) });
    await eventually("flour after the Starter's leg", () => stockOf(shop, flour), (n) => n === before + 5 - 30);
    assert.equal(asked, `“Flour” on-hand is ${before} kg; this deal Give needs 30 kg.\n\nEnter on-hand after adjust (must be ≥ 30):`);
    const progress = await eventually(
      "the deal's wait step",
      async () => (await governed(deal)).fields?.["@formProgress"] as { boxes?: Record<string, string> } | undefined,
      (p) => p?.boxes?.["wait-starter-leg"] === "completed",
    );
    assert.equal(progress?.boxes?.["wait-starter-leg"], "completed");
    // The stock and the deal's progress come from engines of their own: the thing index may fold the leg a moment later.
    const legs = await eventually("the Starter's leg in the shop", async () => byStamp(await subtree(shop), "economic-deal-leg@"), (l) => l.length > 0);
    const leg = only(legs, "Starter's leg");
    assert.equal((await governed(leg.id)).fields?.["dealRef"], deal);
    assert.equal(await page.$(`${SHEET} .decision-apply-error`), null);
    await shot(page, "forms-deal-leg-recorded");
    await closeSheet(page);
  });

  it("offers a commodity from its actions: the intent's form checks a cleared choice itself, asks the public name before publishing and lists the offer publicly", async () => {
    await closeAnySheet(page);
    things = await subtree(shop);
    const folder = only(things.filter((t) => t.label === "Inventory" && t.parent_id === shop), "Inventory folder");
    const flour = commodity("Flour");
    await drill(page, folder.id, "Inventory");
    await page.click(`#things-list [data-thing-id="${flour}"] .entity-item-zone--actions`);
    await page.waitForSelector("#item-actions-overlay:not([hidden]) .item-action-economic-intent-offer");
    await page.click(".item-action-economic-intent-offer");
    const scope = ".economic-intent-modal-backdrop";
    await page.waitForSelector(`${scope} .decision-btn[data-decision-id="continue:basics"]`);
    assert.match((await page.textContent(`${scope} .definition-form-header`)) ?? "", /Offer or request about “.*Flour”/);
    await settled(page, scope);
    const intent = only(
      await eventually("the new offer", async () => byStamp(await subtree(shop), "economic-intent@").filter((t) => t.label === "New offer"), (i) => i.length > 0),
      "new offer",
    ).id;

    // Clearing the direction is refused by the page's own check, said under the field in a person's
    // words; the field keeps what the person chose until they choose again.
    const direction = `${scope} .definition-form-field[data-field-id="direction"]`;
    await page.click(`${direction} .option-select__trigger`);
    await page.click(".option-select-sheet__option--blank");
    await page.waitForFunction((d) => (document.querySelector(`${d} .definition-form-field__messages`)?.textContent ?? "") !== "", direction);
    assert.equal(((await page.textContent(`${direction} .definition-form-field__messages`)) ?? "").trim(), "This is needed.");
    await page.click(`${direction} .option-select__trigger`);
    await page.click('.option-select-sheet__option:text-is("offer")');
    await page.waitForFunction((d) => (document.querySelector(`${d} .definition-form-field__messages`)?.textContent ?? "") === "", direction);
    assert.equal(((await page.textContent(`${direction} .option-select__trigger-label`)) ?? "").trim(), "offer");

    await typeAmount(page, scope, "quantity", "3");
    await settled(page, scope);
    await relayConnected(page);
    await page.click(`${scope} .decision-btn[data-decision-id="continue:basics"]`);
    await page.waitForSelector(".contact-name-overlay .contact-name-input");
    await page.fill(".contact-name-overlay .contact-name-input", "Ann of the pie shop");
    await page.click(".contact-name-overlay .contact-name-continue");
    await waitOrTell(page, `${scope} .publish-result-panel`, scope, "forms-intent-publish-failed");
    // Online: the page names the new listing, whose capability the relay now holds.
    const status = ((await page.textContent(`${scope} .publish-result-panel .publish-result-status`)) ?? "").trim();
    // The panel names the listing as the marketplace shows it.
    assert.equal(status, "Success — Listed publicly · Ann of the pie shop · Offer · Flour");
    await shot(page, "forms-intent-publish");
    // The public plane engine puts it in the background; the marketplace then finds it by its subject.
    const listed = await eventually(
      "the offer in the marketplace",
      async () => ((await query({ type: "MarketplaceListingsBySubject", query: "flour", limit: 50 })) as { items: MarketplaceHit[] }).items,
      (items) => items.some((h) => h.source_thing_id === intent),
    );
    const hit = listed.find((h) => h.source_thing_id === intent);
    assert.equal(hit?.direction, "offer");
    assert.equal(hit?.publisher_public_name_hint, "Ann of the pie shop");
    assert.equal(hit?.tombstone, false);
    assert.match(hit?.contact_capability_id ?? "", /^contact~/);

    const stored = await governed(intent);
    assert.equal(stored.fields?.["direction"], "offer");
    assert.equal(stored.fields?.["subject"], flour);
    const quantity = stored.fields?.["quantity"] as { amount?: number; commodity?: string } | undefined;
    assert.equal(quantity?.amount, 3);
    assert.equal(quantity?.commodity, flour);
    assert.equal((stored.fields?.["@formProgress"] as { boxes?: Record<string, string> } | undefined)?.boxes?.["basics"], "completed");
    await page.click(`${scope} .definition-form-modal-close`);
  });
});
