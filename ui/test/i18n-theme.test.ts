import { installDom, readIndexHtml, setSystemPrefersDark } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { JSDOM } from "jsdom";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import {
  applyTranslations,
  currentLocale,
  formatNumber,
  LOCALES,
  detectBrowserLocale,
  initLocale,
  isForeignLocale,
  localeBadge,
  localeTag,
  onLocaleChange,
  registerTranslations,
  sectionTitle,
  setLocale,
  translate,
  chooseLocale,
} from "../src/i18n/i18n";
import { EN } from "../src/i18n/en";
import { NL } from "../src/i18n/nl";
import {
  COLOR_THEME_STORAGE_KEY,
  effectiveColorTheme,
  initColorTheme,
  setColorTheme,
  storedColorTheme,
  toggleColorTheme,
} from "../src/theme";
import { clearLocalAppStorage } from "../src/state/ui-state";

installDom();

let host: FakeHost;
beforeEach(() => {
  host = useFakeHost();
  host.on("SetInstallLocale", () => null);
});

afterEach(() => {
  setLocale("en");
  registerTranslations("nl", NL);
  localStorage.clear();
});

describe("language detection and lookup", () => {
  it("takes the first preferred language that is one of ours", () => {
    const cases: [string[], string | undefined, string][] = [
      [["en-GB", "nl"], undefined, "en"],
      [["nl-BE", "en"], undefined, "nl"],
      [["ja"], undefined, "en"],
      [["ja", "de-AT"], undefined, "de"],
      [["pt-BR"], undefined, "pt"],
      [["zh-TW"], undefined, "zh"],
      [[], "fr-CA", "fr"],
      [[], undefined, "en"],
    ];
    for (const [languages, language, expected] of cases) {
      assert.equal(detectBrowserLocale(languages, language), expected, languages.join(",") || String(language));
    }
  });

  it("falls back to English and then to the key, and fills placeholders once", () => {
    registerTranslations("nl", { "app.things": "Dingen", "people.moveOption": "{index}. {name}" });
    setLocale("nl");
    assert.equal(translate("app.things"), "Dingen");
    assert.equal(translate("app.chat"), "Chat", "missing in Dutch: the English text");
    assert.equal(translate("no.suchKey"), "no.suchKey");
    assert.equal(translate("people.moveOption", { index: 2, name: "Ann" }), "2. Ann");
    assert.equal(translate("people.moveOption", { index: 2 }), "2. {name}", "a placeholder without a value stays");
    assert.equal(translate("people.moveOption", { index: "{name}", name: "Ann" }), "{name}. Ann", "values are not read again");
  });

  it("speaks every language from its own table", () => {
    const seen = new Set<string>();
    for (const code of LOCALES) {
      setLocale(code);
      const things = translate("app.things");
      seen.add(things);
      assert.equal(translate("people.moveOption", { index: 2, name: "Ann" }), "2. Ann", code);
      assert.equal(translate("no.suchKey"), "no.suchKey", code);
      assert.equal(translate("app.languageGerman"), "Deutsch", code);
      assert.ok(!translate("plan.roomsMany", { count: 3 }).includes("{count}"), code);
      assert.equal(document.documentElement.lang, code);
    }
    assert.equal(seen.size, LOCALES.length - 1, "every language has its own word, but Russian and Ukrainian share one");
  });

  it("writes numbers with each language's decimal mark", () => {
    const cases: [string, string][] = [
      ["en", "1,234.5"],
      ["de", "1.234,5"],
      ["fr", "1\u202f234,5"],
      ["uk", "1\u00a0234,5"],
      ["zh", "1,234.5"],
    ];
    for (const [code, text] of cases) {
      setLocale(code as (typeof LOCALES)[number]);
      assert.equal(formatNumber(1234.5), text, code);
    }
    setLocale("de");
    assert.equal(formatNumber(2, 1, 1), "2,0");
  });

  it("sets the root language and tells every listener, even after one fails", () => {
    const heard: string[] = [];
    const offFailing = onLocaleChange(() => {
      throw new Error("listener broke");
    });
    const off = onLocaleChange((code) => heard.push(code));
    setLocale("de");
    setLocale("de");
    assert.equal(document.documentElement.lang, "de");
    off();
    setLocale("en");
    offFailing();
    assert.deepEqual(heard, ["de"]);
    assert.equal(document.documentElement.lang, "en");
  });

  it("relabels every marked attribute", () => {
    registerTranslations("nl", { "app.search": "Zoeken", "app.close": "Sluiten", "chat.placeholder": "Typ…" });
    document.body.innerHTML = `
      <button id="b" data-i18n="app.search" data-i18n-aria="app.close" data-i18n-title="app.search">x</button>
      <input id="i" data-i18n-placeholder="app.search" data-i18n-value="app.close">
      <div id="c" contenteditable="true" data-i18n-placeholder="chat.placeholder"></div>
      <span id="empty" data-i18n="">kept</span>`;
    setLocale("nl");
    applyTranslations(document);
    const b = document.getElementById("b");
    const i = document.getElementById("i") as HTMLInputElement;
    assert.equal(b?.textContent, "Zoeken");
    assert.equal(b?.getAttribute("aria-label"), "Sluiten");
    assert.equal(b?.getAttribute("title"), "Zoeken");
    assert.equal(i.placeholder, "Zoeken");
    assert.equal(i.value, "Sluiten");
    assert.equal(document.getElementById("c")?.getAttribute("data-placeholder"), "Typ…");
    assert.equal(document.getElementById("empty")?.textContent, "kept");
  });

  it("reads language badges and tags", () => {
    assert.equal(localeBadge("pt-BR"), "PT");
    assert.equal(localeBadge("x"), null);
    assert.equal(localeBadge("ja-JP"), null);
    assert.equal(isForeignLocale("en-US"), false);
    assert.equal(isForeignLocale("de"), true);
    assert.equal(isForeignLocale(""), false);
    assert.equal(localeTag("uk"), "uk-UA");
    assert.equal(localeTag("xx"), "en-US");
  });

  it("names list sections", () => {
    const cases: [string, string][] = [
      ["Today", "TODAY"],
      [" done things ", "DONE THINGS"],
      ["deleted", "DELETED THINGS"],
      ["archived things", "archived Things"],
      ["Later", "LATER"],
    ];
    for (const [name, title] of cases) assert.equal(sectionTitle(name), title);
  });

  it("starts with a stored choice, ignores a foreign value, and reports the language", async () => {
    document.body.innerHTML = `<button data-locale="en" id="en"></button><button data-locale="fr" id="fr"></button>`;
    localStorage.setItem("orvane.locale", "klingon");
    Object.defineProperty(window.navigator, "languages", { value: ["fr-FR"], configurable: true });
    initLocale();
    assert.equal(currentLocale(), "fr");
    assert.equal(document.getElementById("fr")?.getAttribute("aria-pressed"), "true");
    assert.equal(document.getElementById("fr")?.classList.contains("settings-locale-btn--active"), true);
    assert.equal(document.getElementById("en")?.getAttribute("aria-pressed"), "false");
    chooseLocale("en");
    assert.equal(localStorage.getItem("orvane.locale"), "en");
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(host.sentOfType("SetInstallLocale"), [
      { type: "SetInstallLocale", locale: "fr" },
      { type: "SetInstallLocale", locale: "en" },
    ]);
    clearLocalAppStorage();
    assert.equal(localStorage.getItem("orvane.locale"), "en", "the local wipe keeps the language");
  });
});

describe("colour theme", () => {
  afterEach(() => {
    setSystemPrefersDark(false);
    document.documentElement.removeAttribute("data-theme");
  });

  function themeSwitch() {
    document.body.innerHTML = `<button id="settings-theme-toggle"><span id="settings-theme-icon"></span><span id="settings-theme-label" data-i18n="app.themeDark"></span></button>`;
  }

  it("ignores stored values other than light and dark", () => {
    for (const [stored, expected] of [
      ["light", "light"],
      ["dark", "dark"],
      ["blue", null],
      ["", null],
    ] as const) {
      localStorage.setItem(COLOR_THEME_STORAGE_KEY, stored);
      assert.equal(storedColorTheme(), expected, stored);
    }
  });

  it("lets a stored light theme win over a dark system and labels the switch by its target", () => {
    themeSwitch();
    setSystemPrefersDark(true);
    localStorage.setItem(COLOR_THEME_STORAGE_KEY, "light");
    initColorTheme();
    assert.equal(effectiveColorTheme(), "light");
    assert.equal(document.documentElement.getAttribute("data-theme"), "light");
    const toggle = document.getElementById("settings-theme-toggle");
    assert.equal(document.getElementById("settings-theme-label")?.textContent, EN["app.themeDark"]);
    assert.equal(toggle?.getAttribute("aria-label"), EN["app.themeSwitchDark"]);
    assert.equal(toggle?.dataset["effectiveTheme"], "light");
    assert.ok(document.querySelector("#settings-theme-icon svg"));
    toggleColorTheme();
    assert.equal(localStorage.getItem(COLOR_THEME_STORAGE_KEY), "dark");
    assert.equal(document.getElementById("settings-theme-label")?.textContent, EN["app.themeLight"]);
  });

  it("follows the system when nothing is stored, and again after the local wipe", () => {
    themeSwitch();
    setColorTheme("dark");
    clearLocalAppStorage();
    assert.equal(storedColorTheme(), null);
    setSystemPrefersDark(true);
    assert.equal(effectiveColorTheme(), "dark");
    assert.equal(document.getElementById("settings-theme-toggle")?.dataset["effectiveTheme"], "dark", "relabelled on the system's change");
    setSystemPrefersDark(false);
    assert.equal(effectiveColorTheme(), "light");
  });

  it("applies a stored theme before any style, from the page's inline script", () => {
    const inline = /<script>([\s\S]*?)<\/script>/.exec(readIndexHtml())?.[1] ?? "";
    assert.match(inline, /orvane\.colorTheme/);
    for (const [stored, expected] of [
      ["dark", "dark"],
      ["light", "light"],
      ["sepia", null],
    ] as const) {
      const page = new JSDOM("<!doctype html><html><head></head><body></body></html>", {
        url: "http://127.0.0.1/",
        runScripts: "outside-only",
      });
      page.window.localStorage.setItem("orvane.colorTheme", stored);
      page.window.eval(inline);
      assert.equal(page.window.document.documentElement.getAttribute("data-theme"), expected, stored);
    }
  });
});
