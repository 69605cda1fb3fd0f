#!/usr/bin/env node
// Fails when the UI's modules import each other in a cycle (see
// tools/import-cycles.ts for what counts as an import). Each cycle is printed
// with one chain of modules through it; a module lower in the UI should then
// take a callback, or the shared piece move down to it.
//
//   node scripts/check-import-cycles.mjs [DIR...]   (default: src)

import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { importUiModule } from "./lib/page-texts.mjs";

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

async function sourceFiles(dir) {
  const found = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...(await sourceFiles(full)));
    else if (/\.tsx?$/.test(entry.name) && !entry.name.endsWith(".d.ts")) found.push(full);
  }
  return found.sort();
}

async function main() {
  const { findImportCycles } = await importUiModule(uiDir, path.join("tools", "import-cycles.ts"));
  const dirs = process.argv.slice(2);
  const roots = (dirs.length > 0 ? dirs : ["src"]).map((d) => path.resolve(uiDir, d));
  const files = (await Promise.all(roots.map(sourceFiles))).flat();
  const sources = await Promise.all(files.map(async (file) => ({ path: file, text: await readFile(file, "utf8") })));
  const cycles = findImportCycles(ts, sources);
  const name = (f) => path.relative(uiDir, f);
  if (cycles.length === 0) {
    console.log(`check-import-cycles: ${files.length} modules, no import cycle`);
    return;
  }
  for (const cycle of cycles) {
    console.error(`import cycle among ${cycle.modules.length} modules: ${cycle.modules.map(name).join(", ")}`);
    console.error(`  for example ${cycle.chain.map(name).join(" -> ")}`);
  }
  process.exit(1);
}

main().catch((err) => {
  console.error(`check-import-cycles failed: ${err?.stack ?? err}`);
  process.exit(1);
});
