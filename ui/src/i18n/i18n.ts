// Text lookup by key with "{name}" placeholders, the current language, its
// detection and storage, and the relabelling of the page's marked elements.

import { commandHandler } from "../host/host-client";
import { DE } from "./de";
import { EN } from "./en";
import { ES } from "./es";
import { FR } from "./fr";
import { IT } from "./it";
import { NL } from "./nl";
import { PT } from "./pt";
import { RU } from "./ru";
import { UK } from "./uk";
import { ZH } from "./zh";

export const LOCALES = ["en", "nl", "fr", "de", "es", "uk", "it", "pt", "ru", "zh"] as const;
export type LocaleCode = (typeof LOCALES)[number];

export const LOCALE_STORAGE_KEY = "orvane.locale";

const LOCALE_TAGS: Record<LocaleCode, string> = {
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

export type TranslationTable = Readonly<Record<string, string>>;

/** Tables by code; English is the fallback of every lookup. */
const tables: Partial<Record<LocaleCode, TranslationTable>> = {
  en: EN,
  nl: NL,
  fr: FR,
  de: DE,
  es: ES,
  uk: UK,
  it: IT,
  pt: PT,
  ru: RU,
  zh: ZH,
};

let current: LocaleCode = "en";
const listeners: ((code: LocaleCode) => void)[] = [];

export function isLocaleCode(value: unknown): value is LocaleCode {
  return typeof value === "string" && (LOCALES as readonly string[]).includes(value);
}

/** Replaces the table of one language (tests install small ones). */
export function registerTranslations(code: LocaleCode, table: TranslationTable): TranslationTable | undefined {
  const before = tables[code];
  tables[code] = table;
  return before;
}

export type TranslateParams = Readonly<Record<string, string | number | boolean | null | undefined>>;

export function translate(key: string, params?: TranslateParams): string {
  const text = tables[current]?.[key] ?? EN[key] ?? key;
  if (!params) return text;
  // One pass, so a value that holds braces is never read as a placeholder.
  return text.replace(/\{([^{}]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

export const t = translate;

/**
 * The key's text as nodes to append: each placeholder named in `nodes` is
 * that node (an emphasised name, say), the others are filled from `params`
 * as `translate` fills them.
 */
export function translateParts(key: string, nodes: Readonly<Record<string, Node>>, params?: TranslateParams): (string | Node)[] {
  const text = translate(key, params);
  const out: (string | Node)[] = [];
  let at = 0;
  for (const m of text.matchAll(/\{([^{}]+)\}/g)) {
    const node = Object.prototype.hasOwnProperty.call(nodes, m[1] as string) ? nodes[m[1] as string] : undefined;
    if (!node) continue;
    if ((m.index ?? 0) > at) out.push(text.slice(at, m.index));
    out.push(node);
    at = (m.index ?? 0) + m[0].length;
  }
  if (at < text.length) out.push(text.slice(at));
  return out;
}

export function currentLocale(): LocaleCode {
  return current;
}

export function setLocale(code: LocaleCode): void {
  if (code === current) return;
  current = code;
  if (typeof document !== "undefined") document.documentElement.lang = code;
  for (const listener of [...listeners]) {
    try {
      listener(code);
    } catch (err) {
      console.warn("[i18n] locale listener failed", err);
    }
  }
}

export function onLocaleChange(listener: (code: LocaleCode) => void): () => void {
  listeners.push(listener);
  return () => {
    const at = listeners.indexOf(listener);
    if (at >= 0) listeners.splice(at, 1);
  };
}

const DETECT_ORDER: readonly LocaleCode[] = ["nl", "fr", "de", "es", "uk", "it", "pt", "ru", "zh", "en"];

/** The first preferred browser language that starts with one of our codes; else English. */
export function detectBrowserLocale(
  languages: readonly string[] | undefined = typeof navigator === "undefined" ? undefined : navigator.languages,
  language: string | undefined = typeof navigator === "undefined" ? undefined : navigator.language,
): LocaleCode {
  const list = languages && languages.length > 0 ? languages : language ? [language] : ["en"];
  for (const entry of list) {
    const lower = String(entry).toLowerCase();
    const code = DETECT_ORDER.find((c) => lower.startsWith(c));
    if (code) return code;
  }
  return "en";
}

export function localeTag(code: string = current): string {
  return isLocaleCode(code) ? LOCALE_TAGS[code] : "en-US";
}

const numberFormats = new Map<string, Intl.NumberFormat>();

/** A number as the current language writes it (decimal mark, grouping), with `minFractionDigits` to `maxFractionDigits` decimals. */
export function formatNumber(value: number, maxFractionDigits = 2, minFractionDigits = 0): string {
  const tag = localeTag(current);
  const key = `${tag}/${minFractionDigits}/${maxFractionDigits}`;
  let format = numberFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(tag, { minimumFractionDigits: minFractionDigits, maximumFractionDigits: maxFractionDigits });
    numberFormats.set(key, format);
  }
  return format.format(value);
}

export function localeBadge(language: unknown): string | null {
  if (typeof language !== "string" || language.length < 2) return null;
  const code = language.slice(0, 2).toLowerCase();
  return isLocaleCode(code) ? code.toUpperCase() : null;
}

/** Whether content in `language` differs from the UI's language. */
export function isForeignLocale(language: unknown): boolean {
  const badge = localeBadge(language);
  return badge !== null && badge !== localeBadge(current);
}

function relabel(element: Element): void {
  const textKey = element.getAttribute("data-i18n");
  if (textKey) element.textContent = translate(textKey);
  const placeholderKey = element.getAttribute("data-i18n-placeholder");
  if (placeholderKey) {
    if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) {
      element.placeholder = translate(placeholderKey);
    } else {
      element.setAttribute("data-placeholder", translate(placeholderKey));
    }
  }
  const ariaKey = element.getAttribute("data-i18n-aria");
  if (ariaKey) element.setAttribute("aria-label", translate(ariaKey));
  const titleKey = element.getAttribute("data-i18n-title");
  if (titleKey) element.setAttribute("title", translate(titleKey));
  const valueKey = element.getAttribute("data-i18n-value");
  if (valueKey && element instanceof HTMLInputElement) element.value = translate(valueKey);
}

const MARKED =
  "[data-i18n],[data-i18n-placeholder],[data-i18n-aria],[data-i18n-title],[data-i18n-value]";

/** Relabels every marked element under the root (the whole document by default). */
export function applyTranslations(root: ParentNode = document): void {
  if (root instanceof Element && root.matches(MARKED)) relabel(root);
  for (const element of root.querySelectorAll(MARKED)) relabel(element);
}

const SECTION_KEYS: Record<string, string> = {
  today: "plan.sectionToday",
  flexible: "plan.sectionFlexible",
  scheduled: "plan.sectionScheduled",
  past: "plan.sectionPast",
  schedule: "plan.sectionSchedule",
  nearby: "plan.sectionNearby",
  done: "thing.sectionDoneThings",
  "done things": "thing.sectionDoneThings",
  deleted: "thing.sectionDeletedThings",
  "deleted things": "thing.sectionDeletedThings",
  "archived things": "thing.sectionArchivedThings",
};

export function sectionTitle(name: string): string {
  const key = SECTION_KEYS[name.trim().toLowerCase()];
  return key ? translate(key) : name.toUpperCase();
}

export function attentionLabel(state: string): string {
  return translate(`attention.${state}`);
}

function storedLocale(): LocaleCode | null {
  try {
    const value = localStorage.getItem(LOCALE_STORAGE_KEY);
    return isLocaleCode(value) ? value : null;
  } catch {
    return null;
  }
}

/** Marks the Settings language button of the current code. */
export function markLocaleButtons(root: ParentNode = document): void {
  for (const button of root.querySelectorAll<HTMLElement>("[data-locale]")) {
    const active = button.dataset["locale"] === current;
    button.classList.toggle("settings-locale-btn--active", active);
    button.setAttribute("aria-pressed", active ? "true" : "false");
  }
}

function reportLocale(): void {
  commandHandler({ type: "SetInstallLocale", locale: current }).catch(() => undefined);
}

/** Start-up: the stored choice, else the browser's; relabels the page and tells the back end. */
export function initLocale(): void {
  setLocale(storedLocale() ?? detectBrowserLocale());
  applyTranslations(document);
  markLocaleButtons(document);
  reportLocale();
}

/** A click on one of the Settings language buttons. */
export function chooseLocale(code: LocaleCode): void {
  try {
    localStorage.setItem(LOCALE_STORAGE_KEY, code);
  } catch {
    // the language still changes on screen
  }
  setLocale(code);
  applyTranslations(document);
  markLocaleButtons(document);
  reportLocale();
}

/** Wires the ten language buttons; a button with an unknown code gets no handler. */
export function wireLocaleButtons(root: ParentNode = document): void {
  for (const button of root.querySelectorAll<HTMLElement>("[data-locale]")) {
    const code = button.dataset["locale"];
    if (isLocaleCode(code)) button.addEventListener("click", () => chooseLocale(code));
  }
}
