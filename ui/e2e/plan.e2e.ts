// The Plan tab in headless Chromium against the browser test host and the
// real core: its sections for a seeded store, the drag from Flexible to
// Today (checked by query), today's schedule with an impossible goal, the
// nearby section over map tiles served from loopback, and a schedule
// document viewed, printed and frozen into a snapshot.

import assert from "node:assert/strict";
import http from "node:http";
import type { AddressInfo } from "node:net";
import { after, before, describe, it } from "node:test";
import type { Page } from "playwright-core";
import { answerDialog, dismissWelcome, eventually, openTypeChooser, shot, useSession } from "./pages";

const { command, query, open } = useSession();

// One fixed PNG (a single pixel) for every tile address.
const TILE = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);
let tiles: http.Server;
let tileRequests = 0;
let tileBase = "";

async function thing(parentId: string, label: string, me: string, doDate: string | null): Promise<string> {
  const { thingId } = (await command({ type: "AddThing", parent_id: parentId, label, thing_type: "note", place_at_bottom: true })) as { thingId: string };
  await command({ type: "AddThingAssignee", thing_id: thingId, assignee_install_id: me });
  if (doDate) await command({ type: "SetThingDoDate", thing_id: thingId, do_date: doDate });
  return thingId;
}

function localMidnight(daysFromToday: number): string {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + daysFromToday).toISOString();
}

let garden = "";
let todayThing = "";
let flexibleThing = "";
let laterThing = "";
let pastThing = "";
let me = "";

async function openPlan(
  options: { geolocation?: { latitude: number; longitude: number } } = {},
): Promise<{ page: Page; close: () => Promise<void>; problems: string[]; commands: Record<string, unknown>[] }> {
  // Every command the page sends: posted, or on the events socket once it is open.
  const commands: Record<string, unknown>[] = [];
  const { page, context, problems } = await open({
    ...options,
    prepare: (context) => {
      context.on("page", (p) => {
        p.on("request", (r) => {
          if (r.url().endsWith("/rpc/command")) commands.push(JSON.parse(r.postData() ?? "{}") as Record<string, unknown>);
        });
        p.on("websocket", (ws) =>
          ws.on("framesent", ({ payload }) => {
            const frame = typeof payload === "string" ? (JSON.parse(payload) as { kind?: unknown; record?: unknown }) : {};
            if (frame.kind === "command" && typeof frame.record === "object" && frame.record !== null) {
              commands.push(frame.record as Record<string, unknown>);
            }
          }),
        );
      });
      return context.addInitScript((template) => {
        (window as unknown as { __ORVANE_DEPLOYMENT__: unknown }).__ORVANE_DEPLOYMENT__ = { mapTileUrlTemplate: template };
        // Printing would wait for a dialog headless Chromium never shows.
        window.print = () => {
          (window as unknown as { __printed: number }).__printed = ((window as unknown as { __printed?: number }).__printed ?? 0) + 1;
        };
      }, `${tileBase}/{z}/{x}/{y}.png`);
    },
  });
  await dismissWelcome(page);
  return { page, problems, commands, close: () => context.close() };
}

/** The thing rows under each plan section's header, up to the next header. */
async function rowsBySection(page: Page): Promise<Record<string, string[]>> {
  return page.$$eval("#plan-list > li", (els: Element[]) => {
    const out: Record<string, string[]> = {};
    let current = "";
    for (const el of els as HTMLElement[]) {
      if (el.classList.contains("plan-section-header")) current = el.dataset["planSectionKind"] ?? "";
      else if (current && el.classList.contains("entity-item") && el.dataset["thingId"]) (out[current] ??= []).push(el.dataset["thingId"]);
    }
    return out;
  });
}

async function sectionIds(page: Page, section: string): Promise<string[]> {
  return page.$$eval(`#plan-list .entity-item[data-plan-section="${section}"], #plan-list [data-plan-section-kind]`, (els: Element[]) => {
    const out: string[] = [];
    let current = "";
    for (const el of els as HTMLElement[]) {
      if (el.dataset["planSectionKind"]) current = el.dataset["planSectionKind"] ?? "";
      else if (el.dataset["thingId"]) out.push(`${current}:${el.dataset["thingId"]}`);
    }
    return out;
  }).then((all) => all.filter((e) => e.startsWith(`${section}:`)).map((e) => e.slice(section.length + 1)));
}

describe("the Plan tab on the real core", () => {
  before(async () => {
    tiles = http.createServer((_req, res) => {
      tileRequests += 1;
      res.writeHead(200, { "Content-Type": "image/png", "Access-Control-Allow-Origin": "*" });
      res.end(TILE);
    });
    await new Promise<void>((resolve) => tiles.listen(0, "127.0.0.1", resolve));
    tileBase = `http://127.0.0.1:${(tiles.address() as AddressInfo).port}`;
    me = (await query({ type: "GetInstallId" })) as string;
    garden = ((await command({ type: "CreateThingsCollection", label: "Garden" })) as { thingId: string }).thingId;
    todayThing = await thing(garden, "Water the beans", me, localMidnight(0));
    flexibleThing = await thing(garden, "Prune the roses", me, null);
    laterThing = await thing(garden, "Order seeds", me, localMidnight(3));
    pastThing = await thing(garden, "Mow the lawn", me, localMidnight(-2));
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
  });
  after(async () => {
    await new Promise<void>((resolve) => tiles.close(() => resolve()));
  });

  it("shows today, flexible, scheduled and past things, then drags one from Flexible to Today", async () => {
    const { page, close, problems } = await openPlan();
    await page.waitForSelector(`#plan-list [data-thing-id="${todayThing}"]`);
    // Past starts collapsed: open it.
    await page.click('#plan-list [data-plan-section-kind="past"] .things-section-toggle');
    await page.waitForSelector(`#plan-list [data-thing-id="${pastThing}"]`);
    assert.deepEqual(await sectionIds(page, "today"), [todayThing]);
    assert.deepEqual(await sectionIds(page, "flexible"), [flexibleThing]);
    // The same lists as the back end's plan for the page's local day.
    const dayWindow = await page.evaluate(() => {
      const n = new Date();
      return {
        today_start_iso: new Date(n.getFullYear(), n.getMonth(), n.getDate()).toISOString(),
        today_end_iso: new Date(n.getFullYear(), n.getMonth(), n.getDate() + 1).toISOString(),
        utc_offset_minutes: -n.getTimezoneOffset(),
      };
    });
    const plan = (await query({ type: "GetMyPlan", ...dayWindow })) as Record<string, { thingId: string }[] | undefined>;
    const shown = await rowsBySection(page);
    for (const section of ["today", "flexible", "scheduled", "past"]) {
      assert.deepEqual(shown[section] ?? [], (plan[section] ?? []).map((i) => i.thingId), section);
    }
    assert.ok(shown["scheduled"]?.includes(laterThing) && shown["past"]?.includes(pastThing));
    const titles = await page.$$eval("#plan-list .plan-section-header .things-section-toggle__title", (els: Element[]) => els.map((e) => e.textContent));
    assert.deepEqual(titles, ["TODAY", "FLEXIBLE", "SCHEDULED", "PAST", "SCHEDULE", "NEARBY"]);
    assert.ok(await page.$(`#plan-list .entity-item[data-thing-id="${laterThing}"]`), "the later thing is scheduled");
    await shot(page, "plan-sections");

    const from = (await page.$(`#plan-list .entity-item[data-thing-id="${flexibleThing}"] .entity-item-zone--actions`))!;
    const to = (await page.$('#plan-list [data-plan-section-part="today"]'))!;
    const a = (await from.boundingBox())!;
    const b = (await to.boundingBox())!;
    await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 10; i += 1) await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2 + ((b.y + 4 - a.y - a.height / 2) * i) / 10);
    await page.mouse.up();
    const midnight = await page.evaluate(() => {
      const n = new Date();
      return new Date(n.getFullYear(), n.getMonth(), n.getDate()).toISOString();
    });
    await eventually(
      "the do-date set by the drop",
      async () => ((await query({ type: "GetThingDoDate", thing_id: flexibleThing })) as { doDate?: string | null }).doDate ?? null,
      (d) => d !== null && new Date(d).getTime() === new Date(midnight).getTime(),
    );
    await page.waitForFunction((id) => document.querySelector(`#plan-list .entity-item[data-plan-section="today"][data-thing-id="${id}"]`) !== null, flexibleThing);
    assert.equal(await page.$("#item-actions-overlay:not([hidden])"), null, "the drop swallowed the click");
    assert.deepEqual(problems, []);
    await close();
  });

  it("shows today's scheduled slots and a goal that cannot be placed", async () => {
    // Twenty-six hours of goals for one day: some cannot be placed.
    const busy = ((await command({ type: "CreateThingsCollection", label: "Busy day" })) as { thingId: string }).thingId;
    for (let i = 0; i < 26; i += 1) await thing(busy, `Goal ${i}`, me, localMidnight(0));
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
    const { page, close, problems } = await openPlan();
    await page.waitForSelector("#plan-list .schedule-slot", { timeout: 20_000 });
    await page.waitForSelector("#plan-list .schedule-impossible");
    // What the back end placed for the page's local day, asked for the same window.
    const day = await page.evaluate(() => {
      const n = new Date();
      return {
        start: new Date(n.getFullYear(), n.getMonth(), n.getDate()).toISOString(),
        end: new Date(n.getFullYear(), n.getMonth(), n.getDate() + 1).toISOString(),
        offset: -n.getTimezoneOffset(),
      };
    });
    const stored = (await query({ type: "GetScheduledPlan", start_iso: day.start, end_iso: day.end, utc_offset_minutes: day.offset })) as {
      slots: { thingId: string; title: string; start: string }[];
      impossible: { thingId: string }[];
    };
    const todays = stored.slots.filter((s) => s.start >= day.start && s.start < day.end).sort((a, b) => (a.start < b.start ? -1 : 1));
    assert.ok(todays.length > 0 && stored.impossible.length > 0, "the back end placed some goals and not others");
    const shownSlots = await page.$$eval("#plan-list .schedule-slot", (els: Element[]) => els.map((e) => (e as HTMLElement).dataset["thingId"] ?? ""));
    assert.deepEqual(shownSlots, todays.map((s) => s.thingId));
    const shownImpossible = await page.$$eval("#plan-list .schedule-impossible", (els: Element[]) => els.map((e) => (e as HTMLElement).dataset["thingId"] ?? ""));
    assert.deepEqual([...shownImpossible].sort(), stored.impossible.map((i) => i.thingId).sort());
    const titles = await page.$$eval("#plan-list .schedule-slot .schedule-slot__title", (els: Element[]) => els.map((e) => e.textContent ?? ""));
    assert.deepEqual(titles, todays.map((s) => s.title));
    const metas = await page.$$eval("#plan-list .schedule-slot .schedule-slot__meta", (els: Element[]) => els.map((e) => e.textContent ?? ""));
    // The clock texts follow the page's locale (two-digit hours, with AM/PM in English).
    assert.match(metas[0] ?? "", /^(Busy day|Garden) · \d\d:\d\d( [AP]M)? – \d\d:\d\d( [AP]M)? · 60 min$/);
    const header = await page.textContent('#plan-list [data-plan-section-part="schedule"] .things-section-toggle__count-prefix');
    assert.equal(Number(header), todays.length);
    await shot(page, "plan-schedule");
    assert.deepEqual(problems, []);
    await close();
  });

  it("lists located things nearby, at every precision tier, on a map of loopback tiles", async () => {
    const centre = { latitude: 50.85, longitude: 4.35 };
    const tiers: [string, string, number | null, number | null, string | null][] = [
      ["Bench", "exact", 50.8503, 4.3502, null],
      ["Pond", "approximate", 50.851, 4.351, null],
      ["Allotment", "neighborhood", 50.853, 4.355, null],
      ["Market", "place_name", null, null, "Grand Place"],
    ];
    const ids: Record<string, string> = {};
    for (const [label, precision, lat, lng, place] of tiers) {
      const id = await thing(garden, label, me, null);
      ids[label] = id;
      await command({ type: "SetThingLocation", thing_id: id, precision, lat, lng, place_label: place });
      // Read from the thing index, which folds the change after the command has answered.
      await eventually(`${label}'s location`, async () => ((await query({ type: "GetThing", thing_id: id })) as { location?: { precision?: string } }).location?.precision, (p) => p === precision);
    }
    // Cleared again, a location leaves the nearby list.
    const gone = await thing(garden, "Old shed", me, null);
    await command({ type: "SetThingLocation", thing_id: gone, precision: "exact", lat: 50.8504, lng: 4.3504, place_label: null });
    await command({ type: "ClearThingLocation", thing_id: gone });
    await eventually(
      "the cleared location",
      async () => (await query({ type: "GetThing", thing_id: gone })) as { location?: unknown } | null,
      (t) => t !== null && (t.location ?? null) === null,
    );
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });

    const { page, close, problems } = await openPlan({ geolocation: centre });
    await page.waitForSelector("#plan-list .nearby-item", { timeout: 20_000 });
    const listed = await page.$$eval("#plan-list .nearby-item", (els: Element[]) => els.map((e) => (e as HTMLElement).dataset["thingId"] ?? ""));
    for (const label of ["Bench", "Pond", "Allotment"]) assert.ok(listed.includes(ids[label]!), `${label} is nearby`);
    assert.ok(!listed.includes(gone), "a cleared location is not listed");
    await page.waitForSelector("#plan-list .nearby-map-host .leaflet-tile-loaded", { timeout: 20_000 });
    assert.ok(tileRequests > 0, "tiles came from the loopback server");
    const chips = await page.$$eval("#plan-list .nearby-radius-chip", (els: Element[]) => els.map((e) => e.textContent));
    assert.deepEqual(chips, ["1 km", "5 km", "25 km"]);
    const host = (await page.$("#plan-list .nearby-map-host-wrap"))!;
    await host.scrollIntoViewIfNeeded();
    await host.screenshot({ path: `${process.env["ORVANE_UI_ARTIFACTS"] ?? "test-artifacts"}/plan-nearby-map.png` });
    assert.deepEqual(problems, []);
    await close();
  });

  it("sets a thing's location at every precision tier through the picker, then clears it", async () => {
    const places = ((await command({ type: "CreateThingsCollection", label: "Places" })) as { thingId: string }).thingId;
    await command({ type: "SetThingsCollectionDefinitionAvailability", things_collection_thing_id: places, definition_id: "@orvane/text-thing@1.0.0", enabled: true });
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
    const { page, close, problems, commands } = await openPlan();
    await page.click("#tab-things");
    await page.click(`#things-list [data-things-collection-id="${places}"] .entity-item-zone--main`);
    await openTypeChooser(page);
    await page.click('.fab-type-chooser--visible [data-type="external"][data-definition-id="@orvane/text-thing@1.0.0"]');
    const chip = '.definition-form-modal-backdrop [data-field-id="309cd6f5-3c70-4f83-a40d-e8e4b5d4ef4b"] .definition-form-picker-chip';
    await page.waitForSelector(chip);
    // The form stages each value with the back end as it changes; the step's "Continue" stores them.
    const staged = () => commands.filter((body) => body["field_id"] === "309cd6f5-3c70-4f83-a40d-e8e4b5d4ef4b");
    const thingId = await eventually(
      "the new thing",
      async () => ((await query({ type: "GetThings", parent_id: places })) as { id: string }[])[0]?.id,
      (id) => id !== undefined,
    );
    const tiers: [string, string, string][] = [
      ["place_name", "Grand Place", "📍 Grand Place"],
      ["neighborhood", "", "📍 Nearby"],
      ["approximate", "", "📍 Nearby"],
      ["exact", "Bench", "📍 Bench"],
    ];
    const openPicker = async () => {
      await page.click(chip);
      await page.waitForSelector("#location-overlay.location-overlay--stacked:not([hidden])");
    };
    // The form counts its finished field checks on its container.
    const commits = () => page.$eval(".definition-form-modal-backdrop .definition-form", (e) => Number((e as HTMLElement).dataset["commits"] ?? "0"));
    const commitAfter = (count: number) =>
      page.waitForFunction((n) => Number(document.querySelector<HTMLElement>(".definition-form-modal-backdrop .definition-form")?.dataset["commits"] ?? "0") > n, count, { timeout: 30_000 });
    for (const [precision, place, badge] of tiers) {
      const before = await commits();
      await openPicker();
      assert.equal((await page.textContent("#location-save-btn"))?.trim(), "Set");
      await page.fill("#location-place-input", place);
      await page.click(`#location-precision-row [data-precision="${precision}"]`);
      assert.equal(await page.getAttribute(`#location-precision-row [data-precision="${precision}"]`, "aria-pressed"), "true");
      await page.click("#location-save-btn");
      if (precision === "exact") assert.equal(await answerDialog(page), "Others in this Things collection will see a precise pin. Continue?");
      await page.waitForSelector("#location-overlay", { state: "hidden" });
      await page.waitForFunction(([sel, text]) => document.querySelector(sel!)?.textContent?.startsWith(text!) === true, [chip, badge]);
      await commitAfter(before);
      const sent = await eventually(`the ${precision} value sent`, async () => staged().at(-1), (b) => b !== undefined && String(b["value_json"]).includes(`"precision":"${precision}"`));
      const value = JSON.parse(String(sent!["value_json"])) as { lat?: number; placeLabel?: string; radiusM: number };
      if (precision === "place_name") assert.deepEqual(value, { precision, radiusM: 0, placeLabel: "Grand Place" });
      else assert.equal(typeof value.lat, "number", `${precision} keeps a point`);
    }
    // Cleared in the picker, then set again to the exact tier and stored by the step's decision.
    const beforeClear = await commits();
    await openPicker();
    await page.click("#location-clear-btn");
    await page.waitForSelector("#location-overlay", { state: "hidden" });
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent?.startsWith("📍 Location") === true, chip);
    await commitAfter(beforeClear);
    await eventually("the clear sent", async () => staged().at(-1), (b) => b?.["type"] === "ClearThingFieldValue");
    const beforeExact = await commits();
    await openPicker();
    await page.click('#location-precision-row [data-precision="exact"]');
    await page.click("#location-save-btn");
    await answerDialog(page);
    await page.waitForSelector("#location-overlay", { state: "hidden" });
    await commitAfter(beforeExact);
    await page.click('.definition-form-modal-backdrop [data-decision-id="continue:details"]');
    const stored = await eventually(
      "the stored location",
      async () => ((await query({ type: "GetThing", thing_id: thingId })) as { location?: { precision?: string; lat?: number } | null }).location ?? null,
      (l) => l?.precision === "exact",
    );
    assert.equal(typeof stored?.lat, "number");
    assert.deepEqual(problems, []);
    await close();
  });

  it("shows a schedule document, prints it and freezes it into a snapshot", async () => {
    const docId = ((await command({ type: "CreateDocument", parent_id: garden, label: "Today <b>plan</b>", kind: "schedule", utc_offset_minutes: 0 })) as { thingId: string }).thingId;
    // Goals under the document are what it schedules.
    await thing(docId, "Sow <i>carrots</i>", me, localMidnight(0));
    await thing(docId, "Rake leaves", me, localMidnight(0));
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
    const live = (await query({ type: "GetDocumentRender", document_id: docId })) as { items: { itemType: string; label: string; start?: string }[] };
    const storedSlots = live.items
      .filter((i) => i.itemType === "slot")
      .sort((a, b) => ((a.start ?? "") < (b.start ?? "") ? -1 : 1))
      .map((i) => i.label);
    const storedImpossible = live.items.filter((i) => i.itemType === "impossible").map((i) => i.label);
    assert.ok(storedSlots.length + storedImpossible.length > 0, "the back end renders the document's goals");
    const { page, close, problems } = await openPlan();
    await page.click("#tab-things");
    await page.click(`#things-list [data-things-collection-id="${garden}"] .entity-item-zone--main`);
    await page.click(`#things-list [data-thing-id="${docId}"] .entity-item-zone--main`);
    await page.waitForSelector("#things-document-view .document-view__toolbar", { timeout: 20_000 });
    assert.equal(await page.textContent("#things-document-view .document-view__mode"), "Live");
    // The view shows the back end's render, labels as text.
    assert.deepEqual(await page.$$eval("#things-document-view .document-schedule-slot__label", (els: Element[]) => els.map((e) => e.textContent)), storedSlots);
    assert.deepEqual(await page.$$eval("#things-document-view .document-schedule-impossible__row", (els: Element[]) => els.map((e) => e.textContent)), storedImpossible);
    assert.equal(await page.$("#things-document-view i"), null, "markup in a label stays text");
    await page.click("#things-document-view [data-document-print]");
    assert.equal(await page.evaluate(() => (window as unknown as { __printed?: number }).__printed), 1);
    await page.emulateMedia({ media: "print" });
    assert.equal(await page.isVisible("#document-print-root"), true, "the print view renders");
    assert.match((await page.textContent("#document-print-root .document-print-footer")) ?? "", new RegExp(docId));
    assert.deepEqual(await page.$$eval("#document-print-root .document-print-table tr td:nth-child(2)", (els: Element[]) => els.map((e) => e.textContent)), storedSlots);
    await shot(page, "document-print");
    await page.emulateMedia({ media: "screen" });
    await page.click("#things-document-view [data-document-save-snapshot]");
    await answerDialog(page, { text: "Frozen plan" });
    const snapshot = await eventually(
      "the snapshot thing",
      async () => ((await query({ type: "GetThings", parent_id: garden })) as { id: string; label: string }[]).find((t) => t.label === "Frozen plan"),
      (t) => t !== undefined,
    );
    const render = (await query({ type: "GetDocumentRender", document_id: snapshot!.id })) as { mode: string };
    assert.equal(render.mode, "snapshot");
    await page.waitForFunction(() => document.querySelector("#things-document-view .document-view__mode")?.textContent === "Snapshot", null, { timeout: 20_000 });
    assert.equal(await page.$("#things-document-view [data-document-save-snapshot]"), null);
    assert.deepEqual(problems, []);
    await close();
  });
});
