// The ten languages in headless Chromium against the browser test host and
// the real core: the Settings buttons switch the page for real (texts, the
// root's lang, dates and numbers in the language's own form) without any
// button or header text spilling out of its box, and a first launch follows
// the browser's preferred language. Screenshots of Things and Plan in
// German, Ukrainian and Chinese are kept as artifacts.

import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import type { BrowserContext, Page } from "playwright-core";
import { DE } from "../src/i18n/de";
import { EN } from "../src/i18n/en";
import { ES } from "../src/i18n/es";
import { FR } from "../src/i18n/fr";
import { IT } from "../src/i18n/it";
import { NL } from "../src/i18n/nl";
import { PT } from "../src/i18n/pt";
import { RU } from "../src/i18n/ru";
import { UK } from "../src/i18n/uk";
import { ZH } from "../src/i18n/zh";
import { dismissWelcome, openThingsTab, PATIENCE_MS, shot, useSession } from "./pages";

const { command, query, open } = useSession();

const TABLES: Record<string, Readonly<Record<string, string>>> = { en: EN, nl: NL, fr: FR, de: DE, es: ES, uk: UK, it: IT, pt: PT, ru: RU, zh: ZH };
const TAGS: Record<string, string> = {
  en: "en-US",
  nl: "nl-NL",
  fr: "fr-FR",
  de: "de-DE",
  es: "es-ES",
  uk: "uk-UA",
  it: "it-IT",
  pt: "pt-PT",
  ru: "ru-RU",
  zh: "zh-CN",
};
const CODES = Object.keys(TABLES);

/** Texts the page marks in its markup; each must read as its table says. */
const MARKED_KEYS = ["app.things", "app.chat", "app.settingsTitle", "app.navigation", "app.activity", "app.people", "app.appearance", "app.language"];

const centre = { latitude: 50.85, longitude: 4.35 };
// About 1.5 km north of the centre: the nearby list shows the distance with a decimal.
const farther = { lat: 50.8635, lng: 4.35 };

let laterDoDate = "";
let laterThing = "";
let locatedThing = "";

function localMidnight(daysFromToday: number): string {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + daysFromToday).toISOString();
}

async function thing(parentId: string, label: string, me: string, doDate: string | null): Promise<string> {
  const { thingId } = (await command({ type: "AddThing", parent_id: parentId, label, thing_type: "note", place_at_bottom: true })) as { thingId: string };
  await command({ type: "AddThingAssignee", thing_id: thingId, assignee_install_id: me });
  if (doDate) await command({ type: "SetThingDoDate", thing_id: thingId, do_date: doDate });
  return thingId;
}

/** Map tiles from a loopback address that refuses: the nearby list needs no tiles. */
function refusedTiles(context: BrowserContext): Promise<unknown> {
  return context.addInitScript(() => {
    (window as unknown as { __ORVANE_DEPLOYMENT__: unknown }).__ORVANE_DEPLOYMENT__ = { mapTileUrlTemplate: "http://127.0.0.1:1/{z}/{x}/{y}.png" };
  });
}

/**
 * Visible buttons, headings, summaries, tabs and section headers whose text
 * is wider or taller than their box. Rows of user data are left out: their
 * labels are the user's own.
 */
async function overflowing(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const out: string[] = [];
    const selector = "button, h1, h2, h3, summary, [role=tab], .things-section-toggle__title";
    for (const el of Array.from(document.querySelectorAll<HTMLElement>(selector))) {
      if (el.closest(".entity-item, .nearby-item, .schedule-slot, .leaflet-container")) continue;
      if (el.getClientRects().length === 0 || (el.textContent ?? "").trim() === "") continue;
      const style = getComputedStyle(el);
      if (style.visibility === "hidden") continue;
      const wide = el.scrollWidth > el.clientWidth + 1;
      const tall = style.overflowY !== "visible" && el.scrollHeight > el.clientHeight + 1;
      // A box narrower than its parent allows may also push its text out of the parent.
      const parent = el.parentElement;
      const spills = parent !== null && el.getBoundingClientRect().right > parent.getBoundingClientRect().right + 1 && getComputedStyle(parent).overflowX !== "visible";
      if (wide || tall || spills) out.push(`${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ""} "${(el.textContent ?? "").trim().slice(0, 40)}" ${el.scrollWidth}x${el.scrollHeight} in ${el.clientWidth}x${el.clientHeight}`);
    }
    return out;
  });
}

async function markedText(page: Page, key: string): Promise<string> {
  return page.$eval(`[data-i18n="${key}"]`, (el) => el.textContent ?? "");
}

async function sectionTitles(page: Page): Promise<string[]> {
  return page.$$eval("#plan-list .plan-section-header .things-section-toggle__title", (els: Element[]) => els.map((e) => e.textContent ?? ""));
}

/** The do-date of a Plan row as the browser writes it for a locale tag. */
async function expectedDate(page: Page, tag: string, iso: string): Promise<string> {
  return page.evaluate(
    ([t, d]) => new Date(d as string).toLocaleDateString(t as string, { month: "short", day: "numeric", year: "numeric" }),
    [tag, iso],
  );
}

async function decimalMark(page: Page, tag: string): Promise<string> {
  return page.evaluate((t) => new Intl.NumberFormat(t).formatToParts(1.5).find((p) => p.type === "decimal")?.value ?? "", tag);
}

async function chooseLanguage(page: Page, code: string): Promise<void> {
  await page.click(`#settings-locale-${code}`);
  await page.waitForFunction((c) => document.documentElement.lang === c, code, { timeout: PATIENCE_MS });
}

/**
 * Shows the Settings sheet with its language buttons. The header's settings
 * button opens it once the settings screens are wired; until then the sheet
 * is shown directly, and the buttons in it are the real, wired ones.
 */
async function openLanguageButtons(page: Page): Promise<void> {
  await page.evaluate(() => {
    const overlay = document.getElementById("settings-overlay");
    if (overlay) overlay.hidden = false;
  });
  await page.waitForSelector("#settings-overlay:not([hidden])");
  const open = await page.$eval("#settings-locale-en", (b) => (b.closest("details") as HTMLDetailsElement | null)?.open ?? true);
  if (!open) await page.click('summary[data-i18n="app.language"]');
  await page.waitForSelector("#settings-locale-zh", { state: "visible" });
}

describe("the UI in ten languages", () => {
  before(async () => {
    const me = (await query({ type: "GetInstallId" })) as string;
    const garden = ((await command({ type: "CreateThingsCollection", label: "Garden" })) as { thingId: string }).thingId;
    await thing(garden, "Water the beans", me, localMidnight(0));
    await thing(garden, "Prune the roses", me, null);
    laterDoDate = localMidnight(3);
    laterThing = await thing(garden, "Order seeds", me, laterDoDate);
    locatedThing = await thing(garden, "Bench", me, null);
    await command({ type: "SetThingLocation", thing_id: locatedThing, precision: "exact", lat: farther.lat, lng: farther.lng, place_label: null });
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
  });

  it("switches through the ten languages in Settings: texts, lang, dates, numbers, and nothing spills", async () => {
    const { page, context, problems } = await open({ geolocation: centre, prepare: refusedTiles });
    await dismissWelcome(page);
    await page.waitForSelector(`#plan-list [data-thing-id="${laterThing}"] .plan-meta-left`);
    await page.waitForSelector(`#plan-list .nearby-item[data-thing-id="${locatedThing}"]`, { timeout: 20_000 });
    await openLanguageButtons(page);
    // Round the ten, then back to English.
    for (const code of [...CODES.slice(1), "en"]) {
      const table = TABLES[code]!;
      await chooseLanguage(page, code);
      for (const key of MARKED_KEYS) assert.equal(await markedText(page, key), table[key], `${code}: ${key}`);
      assert.equal(await page.getAttribute(`#settings-locale-${code}`, "aria-pressed"), "true", code);
      assert.equal(await page.getAttribute("#settings-locale-en", "aria-pressed"), code === "en" ? "true" : "false", code);
      assert.equal(await page.evaluate(() => localStorage.getItem("orvane.locale")), code);
      // Texts set by scripts repaint too: the plan behind the sheet and its rows.
      await page.waitForFunction(
        (title) => Array.from(document.querySelectorAll("#plan-list .things-section-toggle__title")).some((e) => e.textContent === title),
        table["plan.sectionScheduled"],
        { timeout: PATIENCE_MS },
      );
      assert.ok((await sectionTitles(page)).includes(table["plan.sectionToday"]!), `${code}: today's section`);
      const date = await page.textContent(`#plan-list [data-thing-id="${laterThing}"] .plan-meta-left`);
      assert.equal(date, await expectedDate(page, TAGS[code]!, laterDoDate), `${code}: the do-date`);
      const distance = (await page.textContent(`#plan-list .nearby-item[data-thing-id="${locatedThing}"]`)) ?? "";
      const mark = await decimalMark(page, TAGS[code]!);
      assert.match(distance, new RegExp(`~1${mark === "." ? "\\." : mark}5 km`), `${code}: the distance ${distance}`);
      assert.deepEqual(await overflowing(page), [], `${code}: texts that spill in Settings and Plan`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("keeps Things and Plan tidy in German, Ukrainian and Chinese", async () => {
    const { page, context, problems } = await open({ geolocation: centre, prepare: refusedTiles });
    await dismissWelcome(page);
    for (const code of ["de", "uk", "zh"]) {
      const table = TABLES[code]!;
      await openLanguageButtons(page);
      await chooseLanguage(page, code);
      await page.evaluate(() => {
        const overlay = document.getElementById("settings-overlay");
        if (overlay) overlay.hidden = true;
      });
      await page.waitForSelector("#settings-overlay", { state: "hidden" });
      await page.waitForFunction(
        (title) => Array.from(document.querySelectorAll("#plan-list .things-section-toggle__title")).some((e) => e.textContent === title),
        table["plan.sectionToday"],
        { timeout: PATIENCE_MS },
      );
      await page.waitForSelector(`#plan-list .nearby-item[data-thing-id="${locatedThing}"]`, { timeout: 20_000 });
      assert.deepEqual(await overflowing(page), [], `${code}: Plan`);
      await shot(page, `languages-plan-${code}`);
      await openThingsTab(page);
      await page.waitForSelector('#things-list .entity-item-zone--main[data-entity-type="things_collection"]');
      assert.equal(await markedText(page, "app.things"), table["app.things"]);
      assert.deepEqual(await overflowing(page), [], `${code}: Things`);
      await shot(page, `languages-things-${code}`);
      await page.click("#activity-logo-btn");
      await page.waitForSelector('#plan-list[data-state="ready"]');
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("starts a first launch in the browser's preferred language", async () => {
    const preferred: [string, string][] = [
      ["en-GB", "en"],
      ["nl-BE", "nl"],
      ["fr-CA", "fr"],
      ["de-AT", "de"],
      ["es-MX", "es"],
      ["uk-UA", "uk"],
      ["it-CH", "it"],
      ["pt-BR", "pt"],
      ["ru-RU", "ru"],
      ["zh-TW", "zh"],
    ];
    for (const [browserLanguage, code] of preferred) {
      const { page, context, problems } = await open({ locale: browserLanguage });
      assert.equal(await page.evaluate(() => navigator.language), browserLanguage);
      assert.equal(await page.evaluate(() => document.documentElement.lang), code, browserLanguage);
      assert.equal(await markedText(page, "app.things"), TABLES[code]!["app.things"], browserLanguage);
      assert.equal(await page.getAttribute(`#settings-locale-${code}`, "aria-pressed"), "true", browserLanguage);
      assert.equal(await page.evaluate(() => localStorage.getItem("orvane.locale")), null, "a detected language is not stored as a choice");
      assert.deepEqual(problems, [], browserLanguage);
      await context.close();
    }
  });
});
