#!/usr/bin/env node
// Holds the shipped build's open source notices to what it links and
// bundles: every shared library the executable and its own libraries need
// must be provided by a component of third_party/notices/components.json,
// and every component and every npm package the web UI may bundle must
// have its licence text in the notices the UI build wrote. Exits 1 with one
// line per problem.
//
//   node scripts/check-notices.mjs --notices FILE --elf EXECUTABLE [--elf ...] --lib-dir BUILD_DIR

import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { linkedLibraries, noticeProblems, readComponents, uiRuntimePackages } from "./lib/notices.mjs";

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

function parse(argv) {
  const args = { notices: "", elf: [], libDir: "" };
  for (let i = 0; i < argv.length; i += 1) {
    const a = argv[i];
    if (a === "--notices") args.notices = argv[++i] ?? "";
    else if (a === "--elf") args.elf.push(argv[++i] ?? "");
    else if (a === "--lib-dir") args.libDir = argv[++i] ?? "";
    else throw new Error(`unknown argument ${a}`);
  }
  if (!args.notices || args.elf.length === 0) throw new Error("--notices and at least one --elf are required");
  return args;
}

try {
  const args = parse(process.argv.slice(2));
  const components = readComponents(path.resolve(uiDir, ".."));
  const linked = linkedLibraries(args.elf, args.libDir);
  const lock = JSON.parse(readFileSync(path.join(uiDir, "package-lock.json"), "utf8"));
  const problems = noticeProblems({
    components,
    linked,
    runtimePackages: uiRuntimePackages(lock),
    notices: readFileSync(args.notices, "utf8"),
  });
  if (problems.length > 0) {
    for (const p of problems) console.error(`notices: ${p}`);
    process.exit(1);
  }
  console.log(`notices: ${linked.size} linked libraries and ${components.native.length} components, each with its notice`);
} catch (err) {
  console.error(`notices check failed to run: ${err?.stack ?? err}`);
  process.exit(1);
}
