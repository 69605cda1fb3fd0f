// The ten languages in headless Chromium against the browser test host and
// the real core: the Settings buttons switch the page for real (texts, the
// root's lang, dates and numbers in the language's own form) without any
// button or header text spilling out of its box, no English is left on the
// Plan, Things, a definition form, Chat, Settings and People, and a first
// launch follows the browser's preferred language. Screenshots of Things and
// Plan in German, Ukrainian and Chinese are kept as artifacts.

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
import { ENGLISH_IN_EVERY_TABLE } from "../tools/i18n-check";
import { dismissWelcome, enterCollection, openThingsTab, openTypeChooser, PATIENCE_MS, shot, useSession } from "./pages";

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

/** The test's data, which reads as it was written in every language: the labels and the things' type. */
const USER_LABELS = ["Garden", "Water the beans", "Prune the roses", "Order seeds", "Bench"];
const THING_TYPE = "note";

/** Names that are the same in every language. */
const NAMES = ["Orvane", "OpenStreetMap", "Leaflet"];

const words = (text: string): string[] => (text.match(/[A-Za-z][A-Za-z'’]{2,}/g) ?? []).map((w) => w.toLowerCase());

/**
 * The words of the English table that a language's own table never uses: a
 * visible text holding one of them is English that did not come from that
 * language's table. The person's data, names and the texts kept English in
 * every table are left out.
 */
function englishOnlyWords(code: string): string[] {
  const own = new Set(Object.values(TABLES[code]!).flatMap(words));
  const kept = new Set([...USER_LABELS, THING_TYPE, ...NAMES, ...ENGLISH_IN_EVERY_TABLE.map((k) => EN[k] ?? "")].flatMap(words));
  return [...new Set(Object.values(EN).flatMap(words))].filter((w) => !own.has(w) && !kept.has(w));
}

/** Visible texts (text nodes, placeholders, titles of visible controls) that hold one of `english`. */
async function visibleEnglish(page: Page, english: string[]): Promise<string[]> {
  return page.evaluate((list) => {
    const wanted = new Set(list);
    const out = new Set<string>();
    const visible = (el: Element): boolean => {
      if (el.closest("[hidden], .leaflet-container")) return false;
      if ((el as HTMLElement).getClientRects().length === 0) return false;
      return getComputedStyle(el).visibility !== "hidden";
    };
    const check = (text: string, where: Element): void => {
      const found = (text.match(/[A-Za-z][A-Za-z'’]{2,}/g) ?? []).filter((w) => wanted.has(w.toLowerCase()));
      if (found.length === 0) return;
      const id = where.id ? `#${where.id}` : where.className && typeof where.className === "string" ? `.${where.className.split(" ")[0]}` : "";
      out.add(`${where.tagName.toLowerCase()}${id} "${text.trim().slice(0, 80)}" (${found.join(", ")})`);
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (!parent || ["SCRIPT", "STYLE", "TEMPLATE"].includes(parent.tagName) || !visible(parent)) continue;
      check(node.textContent ?? "", parent);
    }
    for (const el of Array.from(document.querySelectorAll<HTMLElement>("[placeholder], button[title], [role=button][title]"))) {
      if (!visible(el)) continue;
      check(el.getAttribute("placeholder") ?? "", el);
      check(el.getAttribute("title") ?? "", el);
    }
    return [...out];
  }, english);
}

const centre = { latitude: 50.85, longitude: 4.35 };
// About 1.5 km north of the centre: the nearby list shows the distance with a decimal.
const farther = { lat: 50.8635, lng: 4.35 };

let garden = "";
let laterDoDate = "";
let laterThing = "";
let locatedThing = "";

function localMidnight(daysFromToday: number): string {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + daysFromToday).toISOString();
}

async function thing(parentId: string, label: string, me: string, doDate: string | null): Promise<string> {
  const { thingId } = (await command({ type: "AddThing", parent_id: parentId, label, thing_type: THING_TYPE, place_at_bottom: true })) as { thingId: string };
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

/** Opens Settings from the header's button and shows its language buttons. */
async function openLanguageButtons(page: Page): Promise<void> {
  if (await page.isHidden("#settings-overlay")) await page.click("#settings-btn");
  await page.waitForSelector("#settings-overlay .settings-sheet", { state: "visible" });
  const open = await page.$eval("#settings-locale-en", (b) => (b.closest("details") as HTMLDetailsElement | null)?.open ?? true);
  if (!open) await page.click('summary[data-i18n="app.language"]');
  await page.waitForSelector("#settings-locale-zh", { state: "visible" });
}

/** Closes Settings and waits for the Plan behind it, painted in the language of `table`, with its nearby list. */
async function closeSettingsToPlan(page: Page, table: Readonly<Record<string, string>>): Promise<void> {
  await page.keyboard.press("Escape");
  await page.waitForSelector("#settings-overlay", { state: "hidden" });
  await page.waitForFunction(
    (title) => Array.from(document.querySelectorAll("#plan-list .things-section-toggle__title")).some((e) => e.textContent === title),
    table["plan.sectionToday"],
    { timeout: PATIENCE_MS },
  );
  await page.waitForSelector(`#plan-list .nearby-item[data-thing-id="${locatedThing}"]`, { timeout: 20_000 });
}

describe("the UI in ten languages", () => {
  before(async () => {
    const me = (await query({ type: "GetInstallId" })) as string;
    garden = ((await command({ type: "CreateThingsCollection", label: USER_LABELS[0] })) as { thingId: string }).thingId;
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
      await closeSettingsToPlan(page, table);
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

  it("leaves no English on the Plan, Things, a definition form, Chat, Settings and People in any other language", async () => {
    const found: string[] = [];
    for (const code of CODES.slice(1)) {
      const table = TABLES[code]!;
      const english = englishOnlyWords(code);
      const { page, context, problems } = await open({ geolocation: centre, prepare: refusedTiles });
      await dismissWelcome(page);
      await openLanguageButtons(page);
      await chooseLanguage(page, code);
      const look = async (screen: string) => {
        for (const text of await visibleEnglish(page, english)) found.push(`${code} ${screen}: ${text}`);
      };
      await look("Settings");
      await page.click("#open-people-btn");
      await page.waitForSelector("#people-overlay:not([hidden]) .people-person");
      await look("People");
      await page.click("#people-close");
      await page.waitForSelector("#people-overlay", { state: "hidden" });
      await closeSettingsToPlan(page, table);
      await look("Plan");
      await openThingsTab(page);
      await page.waitForSelector(`#things-list [data-things-collection-id="${garden}"]`);
      await look("Things");
      await enterCollection(page, garden);
      await page.waitForSelector(`#things-list [data-thing-id="${laterThing}"]`);
      await look("a collection");
      await openTypeChooser(page);
      await look("the type chooser");
      await page.click('.fab-type-chooser--visible [data-type="text"]');
      await page.waitForSelector(".text-thing-modal-panel .decision-btn");
      await look("the text thing's form");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".text-thing-modal-backdrop", { state: "detached" });
      await page.click("#tab-chat");
      await page.waitForSelector("#chat-tab:not([hidden])");
      await look("Chat");
      assert.deepEqual(problems, [], code);
      await context.close();
    }
    assert.equal(found.length, 0, `English left:\n${found.join("\n")}`);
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
