// The English table, read from its TypeScript source, and the English texts
// written into a page's marked elements at build time, so the markup shows
// the right text before any script runs and can never drift from the table.

import path from "node:path";
import * as esbuild from "esbuild";
import { JSDOM } from "jsdom";

/** Compiles and imports a TypeScript module of the UI (no DOM needed). */
export async function importUiModule(uiDir, entry) {
  const out = await esbuild.build({
    absWorkingDir: uiDir,
    entryPoints: [entry],
    bundle: true,
    format: "esm",
    platform: "neutral",
    write: false,
    logLevel: "warning",
  });
  const code = out.outputFiles[0].text;
  return import(`data:text/javascript;base64,${Buffer.from(code).toString("base64")}`);
}

export async function loadEnglishTable(uiDir) {
  const mod = await importUiModule(uiDir, path.join("src", "i18n", "en.ts"));
  return mod.EN;
}

export const I18N_ATTRIBUTES = [
  "data-i18n",
  "data-i18n-placeholder",
  "data-i18n-aria",
  "data-i18n-title",
  "data-i18n-value",
];

/** Every key a page's markup names, with the attribute that names it. */
export function pageKeys(html) {
  const dom = new JSDOM(html);
  const keys = [];
  for (const attr of I18N_ATTRIBUTES) {
    for (const el of dom.window.document.querySelectorAll(`[${attr}]`)) {
      const key = el.getAttribute(attr);
      if (key) keys.push({ attr, key, id: el.id || el.tagName.toLowerCase() });
    }
  }
  return keys;
}

/** Writes the English text of every marked element; a key missing from the table fails. */
export function fillEnglishTexts(html, table) {
  const dom = new JSDOM(html);
  const doc = dom.window.document;
  const missing = [];
  const text = (key) => {
    const value = table[key];
    if (typeof value !== "string") missing.push(key);
    return value ?? key;
  };
  for (const el of doc.querySelectorAll("[data-i18n]")) {
    const key = el.getAttribute("data-i18n");
    if (key) el.textContent = text(key);
  }
  for (const el of doc.querySelectorAll("[data-i18n-placeholder]")) {
    const key = el.getAttribute("data-i18n-placeholder");
    if (!key) continue;
    if (el.tagName === "INPUT" || el.tagName === "TEXTAREA") el.setAttribute("placeholder", text(key));
    else el.setAttribute("data-placeholder", text(key));
  }
  for (const [attr, target] of [
    ["data-i18n-aria", "aria-label"],
    ["data-i18n-title", "title"],
  ]) {
    for (const el of doc.querySelectorAll(`[${attr}]`)) {
      const key = el.getAttribute(attr);
      if (key) el.setAttribute(target, text(key));
    }
  }
  for (const el of doc.querySelectorAll("input[data-i18n-value]")) {
    const key = el.getAttribute("data-i18n-value");
    if (key) el.setAttribute("value", text(key));
  }
  if (missing.length > 0) throw new Error(`keys missing from the English table: ${[...new Set(missing)].join(", ")}`);
  return dom.serialize();
}
