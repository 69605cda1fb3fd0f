// Every sheet, dialog and picker of the UI (overlays.list.ts) in headless
// Chromium against the browser test host and the real core, on a desktop
// window (1280 × 860) and a phone-sized one (446 × 938). Each is opened the
// way a person opens it and must be inside the viewport, above what opened
// it, drawn as a sheet (a background of its own), closed by Escape alone (the
// sheet it came from stays open), and give the focus back. The main screens
// are kept as screenshots beside the overlays'.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import type { ElementHandle, Page } from "playwright-core";
import { OVERLAYS, type OverlayCase, type Place, type Seeded } from "./overlays.list";
import { drill, enterCollection, eventually, openThingsTab, PATIENCE_MS, shot, useSession, type Opened } from "./pages";

const { command, query, open } = useSession();

const VIEWPORTS = [
  { width: 1280, height: 860 },
  { width: 446, height: 938 },
] as const;

const TEXT_THING = "@orvane/text-thing@1.0.0";
const PIE_PACK = "@orvane/pack-local-pie-shop@1.0.0";
const DEAL = "@orvane/economic-deal@0.1.0";
const BEA = "11111111-2222-4333-8444-555555555555";
// The text thing's duration field.
const DURATION_FIELD = "f0d4f53f-0d4d-4c52-8b7d-d5368d2f7f55";

interface Facts {
  found: boolean;
  inView: boolean;
  rect: { left: number; top: number; right: number; bottom: number };
  background: string;
  onTop: boolean;
  depth: number;
  z: number;
  openerZ: number;
}

/** What the page shows of the topmost layer named `overlay`, and of the element it came from. */
async function layerFacts(page: Page, overlay: string, opener: string | null): Promise<Facts> {
  const openerEl: ElementHandle | null = opener ? await page.$(opener) : null;
  return page.evaluate(
    ([name, openerEl]) => {
      const backdrops = [...document.querySelectorAll<HTMLElement>(`[data-overlay="${name}"][data-overlay-depth]`)];
      const backdrop = backdrops.sort((a, b) => Number(b.dataset["overlayDepth"]) - Number(a.dataset["overlayDepth"]))[0];
      const dialog = document.querySelector<HTMLElement>(`[data-overlay-sheet="${name}"]`);
      const none = { left: 0, top: 0, right: 0, bottom: 0 };
      if (!backdrop || !dialog) return { found: false, inView: false, rect: none, background: "", onTop: false, depth: 0, z: 0, openerZ: 0 };
      const r = dialog.getBoundingClientRect();
      const slack = 0.5;
      const inView = r.width > 0 && r.height > 0 && r.left >= -slack && r.top >= -slack && r.right <= innerWidth + slack && r.bottom <= innerHeight + slack;
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height / 2, 24));
      const layerZ = (el: Element | null) => {
        const layer = el?.closest<HTMLElement>("[data-overlay-depth]");
        return layer ? Number(layer.style.zIndex || getComputedStyle(layer).zIndex) || 0 : 0;
      };
      return {
        found: true,
        inView,
        rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
        background: getComputedStyle(dialog).backgroundColor,
        onTop: hit !== null && dialog.contains(hit),
        depth: Number(backdrop.dataset["overlayDepth"]),
        z: layerZ(backdrop),
        openerZ: layerZ(openerEl as Element | null),
      };
    },
    [overlay, openerEl] as const,
  );
}

function isTransparent(color: string): boolean {
  return color === "" || color === "transparent" || /rgba\(\s*0,\s*0,\s*0,\s*0\s*\)/.test(color);
}

function openerOf(c: OverlayCase, seeded: Seeded | null): string | null {
  if (c.opener === undefined || c.opener === null) return null;
  return typeof c.opener === "function" ? (seeded ? c.opener(seeded) : null) : c.opener;
}

async function openLayerCount(page: Page): Promise<number> {
  return page.$$eval("[data-overlay-depth]", (els) => els.length);
}

/** Checks one open overlay, then its children, then closes it with Escape. */
async function walk(page: Page, c: OverlayCase, seeded: Seeded | null, size: string): Promise<void> {
  const opener = openerOf(c, seeded);
  const where = `${c.overlay} at ${size}`;
  await page.waitForSelector(`[data-overlay="${c.overlay}"][data-overlay-depth]`, { state: "attached", timeout: PATIENCE_MS });
  // Sheets may still be filling (a list, a form): the facts are taken once the layer has stopped moving.
  await page.waitForTimeout(250);
  const facts = await layerFacts(page, c.overlay, opener);
  assert.ok(facts.found, `${where}: no layer of that name is open`);
  assert.ok(facts.inView, `${where}: the sheet is not inside the viewport: ${JSON.stringify(facts.rect)}`);
  assert.ok(!isTransparent(facts.background), `${where}: the sheet has no background of its own (${facts.background})`);
  assert.ok(facts.onTop, `${where}: something covers the sheet`);
  assert.ok(facts.z > facts.openerZ, `${where}: the sheet (z ${facts.z}) is not above what opened it (z ${facts.openerZ})`);
  await shot(page, `overlay-${c.overlay}-${size}`);
  const layersWith = await openLayerCount(page);

  for (const child of OVERLAYS.filter((o) => o.parent === c.overlay && !o.unreachable)) {
    await child.open!(page, seeded as Seeded);
    await walk(page, child, seeded, size);
  }

  await page.keyboard.press("Escape");
  await page
    .waitForFunction((name) => document.querySelector(`[data-overlay="${name}"][data-overlay-depth]`) === null, c.overlay, { timeout: PATIENCE_MS })
    .catch(() => assert.fail(`${where}: Escape did not close it`));
  if (c.reopens) {
    // A sheet that took the place of the one it came from gives that one back.
    await page
      .waitForSelector(`[data-overlay="${c.reopens}"][data-overlay-depth]`, { state: "attached", timeout: PATIENCE_MS })
      .catch(() => assert.fail(`${where}: Escape did not bring back ${c.reopens}`));
  }
  assert.equal(await openLayerCount(page), c.reopens ? layersWith : layersWith - 1, `${where}: Escape closed more than the topmost layer`);
  if (opener) {
    const back = async () => {
      const el = await page.$(opener);
      return el !== null && (await el.evaluate((e) => e === document.activeElement || e.contains(document.activeElement)));
    };
    const end = Date.now() + 5000;
    let ok = await back();
    while (!ok && Date.now() < end) {
      await page.waitForTimeout(50);
      ok = await back();
    }
    if (!ok) {
      const active = await page.evaluate(() => {
          const a = document.activeElement;
          return a ? `${a.tagName.toLowerCase()}${a.id ? `#${a.id}` : ""}.${[...a.classList].join(".")}` : "none";
      });
      assert.fail(`${where}: the focus did not come back to ${opener} (it is on ${active})`);
    }
  } else {
    const lost = await page.evaluate(() => {
      const active = document.activeElement;
      return active !== null && active.closest("[data-overlay]") !== null;
    });
    assert.equal(lost, false, `${where}: the focus stayed in a closed sheet`);
  }
}

async function seed(): Promise<Seeded> {
  const made = async (record: Record<string, unknown>) => ((await command(record)) as { thingId: string }).thingId;
  const studio = await made({ type: "CreateThingsCollection", label: "Studio" });
  await command({ type: "SetThingsCollectionDefinitionAvailability", things_collection_thing_id: studio, definition_id: TEXT_THING, enabled: true });
  // A long list: the level header and the floating "+" stay in view while it scrolls.
  const ids: string[] = [];
  for (let i = 1; i <= 36; i += 1) {
    ids.push(await made({ type: "AddThing", parent_id: studio, label: `Errand ${i}`, thing_type: "note", place_at_bottom: true }));
  }
  const me = (await query({ type: "GetInstallId" })) as string;
  // A 30-minute task on today's date without a time, on the Plan.
  const local = new Date();
  const today = new Date(local.getFullYear(), local.getMonth(), local.getDate()).toISOString();
  const task = await made({ type: "CreateGovernedThing", parent_id: studio, definition_id: TEXT_THING, label: "Water the plants", place_at_bottom: false });
  await command({ type: "AddThingAssignee", thing_id: task, assignee_install_id: me });
  await command({ type: "SetThingDoDate", thing_id: task, do_date: today });
  // Its form's one step stores the duration, as the form's Continue does.
  await command({
    type: "ApplySubjectChange",
    thing_id: task,
    decision_id: "continue:details",
    field_patches: [{ fieldId: DURATION_FIELD, valueJson: "30" }],
    selected_advance_to: [],
    trigger_parent_id: null,
  });
  const budgetId = (
    (await command({
      type: "CreateTimeBudget",
      definition: {
        name: "Deep work",
        total: { type: "fixed", hours: 10 },
        periods: [{ id: "p1", days: ["monday"], window: { type: "morning" }, minimumHours: 1, maximumHours: 2, displayOrder: 0 }],
      },
    })) as { budgetId: string }
  ).budgetId;

  const shop = await made({ type: "CreateThingsCollection", label: "Pie shop" });
  await command({ type: "AdoptDefinitionPack", things_collection_thing_id: shop, pack_id: PIE_PACK });
  await command({ type: "SetThingsCollectionDefinitionAvailability", things_collection_thing_id: shop, definition_id: DEAL, enabled: true });
  await made({ type: "CreateThingsCollection", label: "Cellar" });
  await command({ type: "SplitInstallToNewPerson", install_id: BEA, name: "Bea" });
  const deal = (label: string) => made({ type: "CreateGovernedThing", parent_id: shop, definition_id: DEAL, label, place_at_bottom: false });
  const dealToBind = await deal("Trade with Bea");
  const dealAtLeg = await deal("Flour for butter");
  // The second deal is brought to the Starter's leg as the two people's devices would bring it.
  const bind = (starter: string, accepter: string) =>
    command({
      type: "SetFlowGuideRoleBindings",
      thing_id: dealAtLeg,
      bindings_json: JSON.stringify([
        { role: "Starter", candidateInstallIds: [starter], strategyId: "direct" },
        { role: "Accepter", candidateInstallIds: [accepter], strategyId: "direct" },
      ]),
    });
  const set = (field: string, value: unknown) =>
    command({ type: "SetThingFieldValue", thing_id: dealAtLeg, field_id: field, value_json: JSON.stringify(value), staged_fields: [] });
  const apply = async (decision: string, selected: string[] = []) => {
    const r = (await command({
      type: "ApplySubjectChange",
      thing_id: dealAtLeg,
      decision_id: decision,
      field_patches: [],
      selected_advance_to: selected,
      trigger_parent_id: null,
    })) as { applied: boolean };
    assert.equal(r.applied, true, decision);
  };
  await bind(me, BEA);
  await set("giveLeg", { amount: 30, commodityDefinitionId: "@orvane/flour@1.0.0", commodityLabel: "Flour", unitSymbol: "kg" });
  await set("getLeg", { amount: 1, commodityDefinitionId: "@orvane/butter@1.0.0", commodityLabel: "Butter", unitSymbol: "kg" });
  await apply("continue:propose-terms");
  await bind(BEA, me);
  await apply("continue:accept-or-decline", ["start-fulfilment"]);
  await apply("continue:start-fulfilment");
  await bind(me, BEA);
  await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
  // A 1 × 1 PNG at the end of the Studio list, for the photo viewer.
  const photo = await made({
    type: "AddPhotoThing",
    parent_id: studio,
    source_bytes_base64: "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
    source_filename: "sketch.png",
    place_at_bottom: true,
  });
  return { studio, shop, budgetId, note: ids[1] as string, dealToBind, dealAtLeg, photo };
}

async function inventoryFolderOf(shop: string): Promise<string> {
  const things = (await query({ type: "GetThingsSubtree", root_id: shop })) as { id: string; parent_id?: string | null; label?: string }[];
  const folder = things.find((t) => t.label === "Inventory" && t.parent_id === shop);
  assert.ok(folder, "the shop has an Inventory folder");
  return folder.id;
}

/** Runs the shop's setup as its owner would: its commodities come into being with their opening stock. */
async function stockTheShop(page: Page, seeded: Seeded): Promise<void> {
  const things = (await query({ type: "GetThingsSubtree", root_id: seeded.shop })) as { id: string; thing_type_version?: string | null }[];
  const setup = things.find((t) => (t.thing_type_version ?? "").includes("pie-shop-initial-setup"));
  assert.ok(setup, "the pack's setup run");
  await goTo(page, "shop", seeded);
  await page.click(`#things-list [data-thing-id="${setup.id}"] .entity-item-zone--main`);
  const scope = ".process-thing-modal-panel";
  const go = `${scope} .decision-btn[data-decision-id="continue:opening-stock"]`;
  await page.waitForSelector(go, { timeout: PATIENCE_MS });
  await page.waitForFunction((sc) => {
    const form = document.querySelector<HTMLElement>(`${sc} .definition-form`);
    return form !== null && Number(form.dataset["commits"] ?? 0) > 0 && form.dataset["formBusy"] !== "1";
  }, scope, { timeout: PATIENCE_MS });
  await page.click(go);
  await page.waitForSelector(`${scope} .run-completed-panel`, { timeout: PATIENCE_MS });
}

/** Brings a page to a case's place: reloaded (nothing left open), then into the collection or folder. */
async function goTo(page: Page, place: Place, seeded: Seeded): Promise<void> {
  await page.reload();
  // The page reopens on the tab used last, which may be Things.
  await page.waitForSelector('#plan-list[data-state="ready"]', { state: "attached", timeout: PATIENCE_MS });
  await openThingsTab(page);
  if (place === "collections") {
    await page.waitForSelector(`#things-list [data-things-collection-id="${seeded.studio}"]`, { timeout: PATIENCE_MS });
    return;
  }
  await enterCollection(page, place === "studio" ? seeded.studio : seeded.shop);
  if (place === "inventory") {
    // Showing the shop's root groups its commodities into the Inventory folder.
    const folder = await inventoryFolderOf(seeded.shop);
    await eventually(
      "the commodities in the Inventory folder",
      async () => ((await query({ type: "GetThings", parent_id: folder })) as unknown[]).length,
      (n) => n > 1,
    );
    await drill(page, folder, "Inventory");
    await page.waitForSelector('#things-list [data-stock-commodity="1"]', { timeout: PATIENCE_MS });
  }
  // The level's own loads settle before anything is pressed.
  await page.waitForSelector("#things-fab:not([disabled])", { state: "visible", timeout: PATIENCE_MS });
}

describe("every sheet, dialog and picker of the UI", () => {
  it("opens each one on a desktop and a phone-sized window: in view, above its opener, drawn as a sheet, closed by Escape, the focus given back", async () => {
    const pages: { size: string; opened: Opened }[] = [];
    // A new person: the page opens the welcome, then the Get started panel over the empty list of collections.
    for (const vp of VIEWPORTS) {
      const opened = await open();
      await opened.page.setViewportSize(vp);
      pages.push({ size: `${vp.width}x${vp.height}`, opened });
    }
    const fresh = OVERLAYS.filter((c) => c.at === "fresh");
    for (const { size, opened } of pages) {
      for (const c of fresh) {
        await c.open?.(opened.page, null as unknown as Seeded);
        await walk(opened.page, c, null, size);
      }
    }

    const seeded = await seed();
    await stockTheShop(pages[0]!.opened.page, seeded);
    for (const { size, opened } of pages) {
      const { page } = opened;
      await goTo(page, "studio", seeded);
      await shot(page, `screen-things-${size}`);
      await page.$eval("#things-list", (list) => (list.scrollTop = list.scrollHeight));
      await page.waitForFunction(() => (document.querySelector("#things-list")?.scrollTop ?? 0) > 0);
      const chrome = await page.evaluate(() => {
        const inView = (el: Element | null) => {
          const r = el?.getBoundingClientRect();
          return r !== undefined && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight;
        };
        return { header: inView(document.querySelector("#thing-level-header")), fab: inView(document.querySelector("#things-fab")) };
      });
      assert.deepEqual(chrome, { header: true, fab: true }, `${size}: the level header and the "+" stay in view at the end of a long list`);
      await shot(page, `screen-things-scrolled-${size}`);

      for (const c of OVERLAYS.filter((o) => !o.parent && !o.unreachable && o.at !== "fresh")) {
        await goTo(page, c.at ?? "studio", seeded);
        if (c.at === "inventory") await shot(page, `screen-inventory-${size}`);
        await c.open!(page, seeded);
        await walk(page, c, seeded, size);
      }

      await page.click("#activity-logo-btn");
      await page.waitForSelector('#home-tab:not([hidden]) #plan-list[data-state="ready"]');
      await page.waitForSelector("#plan-list .schedule-slot", { timeout: PATIENCE_MS });
      // The move from the Things tab to the Plan has ended.
      await page.waitForFunction(() => document.querySelector<HTMLElement>("#things-tab")?.hidden === true && document.getAnimations().length === 0);
      // The 30-minute task on today's date without a time: the goal scheduler places it from the
      // start of the day (the do-date's time is not used), so the schedule shows it at midnight.
      const slot = await page.textContent("#plan-list .schedule-slot .schedule-slot__meta");
      assert.match(slot ?? "", / · 30 min$/, `${size}: ${slot}`);
      await shot(page, `screen-plan-${size}`);
      assert.deepEqual(opened.problems, [], `${size}: the page reported problems`);
      await opened.context.close();
    }
  });
});
