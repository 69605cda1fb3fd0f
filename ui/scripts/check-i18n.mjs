#!/usr/bin/env node
// Checks the translation tables against the page and the code; exits 1 with
// one line per problem, each naming its table and key. All ten tables
// (src/i18n/<code>.ts) must exist and keep the rules of tools/i18n-check.ts,
// and no text a person reads is written into the code in English
// (tools/i18n-literals.ts) but the few of ENGLISH_LITERALS.

import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { importUiModule, pageKeys } from "./lib/page-texts.mjs";

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const CODES = ["en", "nl", "fr", "de", "es", "uk", "it", "pt", "ru", "zh"];

async function sources(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await sources(full)));
    else if (entry.name.endsWith(".ts")) out.push(full);
  }
  return out.sort();
}

async function main() {
  const check = await importUiModule(uiDir, path.join("tools", "i18n-check.ts"));
  const literals = await importUiModule(uiDir, path.join("tools", "i18n-literals.ts"));
  const allowed = new Set(check.ENGLISH_LITERALS);
  const i18nDir = path.join(uiDir, "src", "i18n");
  const tables = {};
  const tableFiles = new Set();
  for (const code of CODES) {
    const file = path.join(i18nDir, `${code}.ts`);
    const exists = await readFile(file).then(() => true, () => false);
    if (!exists) continue;
    tableFiles.add(file);
    const mod = await importUiModule(uiDir, path.relative(uiDir, file));
    tables[code] = mod[code.toUpperCase()];
    if (!tables[code]) throw new Error(`${code}.ts exports no ${code.toUpperCase()} table`);
  }
  const page = [];
  for (const name of ["index.html", "pair.html"]) {
    for (const use of pageKeys(await readFile(path.join(uiDir, name), "utf8"))) {
      page.push({ key: use.key, where: `${name} #${use.id} ${use.attr}` });
    }
  }
  const codeKeys = [];
  const calls = [];
  const english = [];
  for (const file of await sources(path.join(uiDir, "src"))) {
    if (tableFiles.has(file)) continue;
    const text = await readFile(file, "utf8");
    const found = check.scanSource(text, path.relative(uiDir, file));
    codeKeys.push(...found.keys);
    calls.push(...found.calls);
    english.push(...literals.findEnglishLiterals(ts, text, path.relative(uiDir, file), allowed));
  }
  const problems = check.checkTranslations({ tables, pageKeys: page, codeKeys, translateCalls: calls });
  for (const found of english) {
    problems.push(`code: ${JSON.stringify(found.text)} at ${found.where} (${found.sink}) is English written into the code; give it a key in the tables`);
  }
  if (problems.length > 0) {
    for (const p of problems) console.error(`i18n: ${p}`);
    console.error(
      `i18n: ${problems.length} problem(s). Every key of src/i18n/en.ts needs its text in all ten tables, in the same order, ` +
        "with the same placeholder names; write it with the terms of src/i18n/GLOSSARY.md.",
    );
    process.exit(1);
  }
  const n = Object.keys(tables.en).length;
  console.log(
    `i18n: ${Object.keys(tables).length} tables, ${n} keys each; ${page.length} page and ${codeKeys.length} code references resolve`,
  );
}

main().catch((err) => {
  console.error(`i18n check failed to run: ${err?.stack ?? err}`);
  process.exit(1);
});
