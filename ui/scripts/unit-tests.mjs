#!/usr/bin/env node
// Runs the unit tests: every test/**/*.test.ts is compiled by esbuild into
// .test-build/ and handed to node's own test runner. Local time is fixed to a
// zone with daylight saving, so the calendar rules meet a clock change.
//
//   node scripts/unit-tests.mjs [name-filter]

import { spawn } from "node:child_process";
import { readdir, rm } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
// One folder per run, inside ui/ so the compiled tests find node_modules.
const outDir = path.join(uiDir, ".test-build", String(process.pid));
export const TEST_TIME_ZONE = "Europe/Amsterdam";

async function testFiles(dir) {
  const found = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...(await testFiles(full)));
    else if (entry.name.endsWith(".test.ts")) found.push(full);
  }
  return found.sort();
}

async function main() {
  const filter = process.argv[2] ?? "";
  const files = (await testFiles(path.join(uiDir, "test"))).filter((f) => f.includes(filter));
  if (files.length === 0) throw new Error(`no test files match "${filter}"`);
  await rm(outDir, { recursive: true, force: true });
  await esbuild.build({
    absWorkingDir: uiDir,
    entryPoints: files,
    outbase: path.join(uiDir, "test"),
    outdir: outDir,
    bundle: true,
    format: "esm",
    platform: "node",
    target: "node18",
    packages: "external",
    outExtension: { ".js": ".mjs" },
    sourcemap: "inline",
    logLevel: "warning",
  });
  const built = files.map((f) => path.join(outDir, path.relative(path.join(uiDir, "test"), f)).replace(/\.ts$/, ".mjs"));
  const child = spawn(process.execPath, ["--enable-source-maps", "--test", ...built], {
    cwd: uiDir,
    stdio: "inherit",
    env: { ...process.env, TZ: TEST_TIME_ZONE, ORVANE_UI_DIR: uiDir },
  });
  const code = await new Promise((resolve) => child.on("close", resolve));
  await rm(outDir, { recursive: true, force: true });
  process.exit(code ?? 1);
}

main().catch((err) => {
  console.error(`unit tests failed to start: ${err?.stack ?? err}`);
  process.exit(1);
});
