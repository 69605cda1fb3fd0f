// Keeps the documentation true to the tree (run by ctest as docs_check):
//   - every environment variable the code reads is listed on
//     docs/configuration.md, and the page lists none that nothing reads;
//   - every relative link of README.md and docs/ points at a file (and a
//     heading, when it names one) that exists;
//   - with --app PATH, `orvane_app --help` names exactly the options the
//     page's orvane_app table lists.
//
//   node scripts/docs/check.mjs [--root DIR] [--app PATH]

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import {
  backtickedNames,
  environmentReads,
  headingAnchors,
  nameLiterals,
  optionNames,
  relativeLinks,
  sourceKind,
  tableRows,
} from "./scan.mjs";

export const CONFIGURATION_PAGE = "docs/configuration.md";

// Folders that hold no source of ours: build trees, installed packages, and
// this checker, whose tests spell reads they plant.
const SKIPPED_DIRS = new Set([".git", "build", "node_modules", "out"]);
const SKIPPED_PATHS = new Set(["scripts/docs"]);

// Reads by a name handed in whose names are spelled in another file: the
// reading file, then where its names are.
const NAMES_FROM = new Map([
  // DesktopRuntimePaths hands std::getenv to the XDG lookup.
  ["desktop/app/host_adapters.cpp", ["desktop/config/xdg_dirs.cpp"]],
]);

// Reads by a name handed in that read no setting, with why.
const NOT_SETTINGS = new Map([
  ["testing/scoped_env.hpp", "saves the value a test replaces, to put it back"],
  ["desktop/tests/process_env_test.cpp", "checks the values the application sets for itself"],
]);

// Literals of a variable's shape that name no variable.
const NOT_VARIABLE = /^SIG[A-Z]+$/;

function* walk(root, rel = "") {
  for (const entry of fs.readdirSync(path.join(root, rel), { withFileTypes: true })) {
    const child = rel ? `${rel}/${entry.name}` : entry.name;
    if (entry.isDirectory()) {
      if (SKIPPED_DIRS.has(entry.name) || SKIPPED_PATHS.has(child)) continue;
      yield* walk(root, child);
    } else if (entry.isFile()) {
      yield child;
    }
  }
}

function read(root, rel) {
  return fs.readFileSync(path.join(root, rel), "utf8");
}

// The source and header of one module share its literals ("kFilterVariable"
// is spelled in trace.hpp and read in trace.cpp).
function siblings(rel) {
  const m = rel.match(/^(.*)\.(cpp|hpp|h|cc)$/);
  if (!m) return [rel];
  return [rel, ...["cpp", "hpp", "h", "cc"].filter((e) => e !== m[2]).map((e) => `${m[1]}.${e}`)];
}

// Every variable the tree reads: name -> ["file:line", ...]; and the reads
// whose names the check cannot tell, as problems.
export function readsOfTree(root) {
  const reads = new Map();
  const problems = [];
  const note = (name, where) => {
    if (!reads.has(name)) reads.set(name, []);
    reads.get(name).push(where);
  };
  for (const rel of walk(root)) {
    let text;
    try {
      text = read(root, rel);
    } catch {
      continue;
    }
    const kind = sourceKind(rel, text.slice(0, text.indexOf("\n") >>> 0));
    if (!kind) continue;
    const { direct, indirect } = environmentReads(kind, text);
    for (const r of direct) note(r.name, `${rel}:${r.line}`);
    if (indirect.length === 0 || NOT_SETTINGS.has(rel)) continue;
    const from = NAMES_FROM.get(rel) ?? siblings(rel);
    const names = new Set();
    for (const f of from) {
      if (fs.existsSync(path.join(root, f))) for (const n of nameLiterals(read(root, f))) names.add(n);
    }
    for (const n of names) if (NOT_VARIABLE.test(n)) names.delete(n);
    if (names.size === 0) {
      problems.push(
        `${rel}:${indirect[0]}: reads an environment variable by a name this check cannot see; ` +
          `spell the name in the file, or add the file to NAMES_FROM or NOT_SETTINGS in scripts/docs/check.mjs`,
      );
      continue;
    }
    for (const n of names) note(n, `${rel}:${indirect[0]}`);
  }
  return { reads, problems };
}

// The variables the configuration page lists: name -> line of its row.
export function listedVariables(markdown) {
  const listed = new Map();
  for (const row of tableRows(markdown, "Variable")) {
    for (const name of backtickedNames(row.cells[0])) listed.set(name, row.heading);
  }
  return listed;
}

// The options the page's table under a heading naming `program` lists.
export function listedOptions(markdown, program) {
  const rows = tableRows(markdown, "Option").filter((r) => r.heading.replace(/`/g, "").split(/\s/)[0] === program);
  return optionNames(rows.map((r) => r.cells[0]).join(" "));
}

export function checkVariables(reads, page) {
  const problems = [];
  const listed = listedVariables(page);
  for (const [name, where] of [...reads].sort()) {
    if (!listed.has(name)) problems.push(`${where[0]}: reads ${name}, which ${CONFIGURATION_PAGE} does not list`);
  }
  for (const name of [...listed.keys()].sort()) {
    if (!reads.has(name)) problems.push(`${CONFIGURATION_PAGE}: lists ${name}, which nothing reads`);
  }
  return problems;
}

// The Markdown files whose links are checked: README.md and docs/.
export function markdownFiles(root) {
  const files = fs.existsSync(path.join(root, "README.md")) ? ["README.md"] : [];
  if (fs.existsSync(path.join(root, "docs"))) {
    for (const rel of walk(root, "docs")) if (rel.endsWith(".md")) files.push(rel);
  }
  return files;
}

export function checkLinks(root, files) {
  const problems = [];
  const anchorsOf = new Map();
  const anchors = (rel) => {
    if (!anchorsOf.has(rel)) anchorsOf.set(rel, headingAnchors(read(root, rel)));
    return anchorsOf.get(rel);
  };
  for (const rel of files) {
    for (const { target, line } of relativeLinks(read(root, rel))) {
      const hash = target.indexOf("#");
      const file = decodeURIComponent(hash < 0 ? target : target.slice(0, hash));
      const anchor = hash < 0 ? null : decodeURIComponent(target.slice(hash + 1));
      const resolved = file === "" ? rel : file.startsWith("/") ? file.slice(1) : path.posix.join(path.posix.dirname(rel), file);
      const where = `${rel}:${line}: the link ${target}`;
      if (resolved.startsWith("..") || !fs.existsSync(path.join(root, resolved))) {
        problems.push(`${where} points at ${resolved}, which does not exist`);
        continue;
      }
      if (anchor && resolved.endsWith(".md") && !anchors(resolved).has(anchor.toLowerCase())) {
        problems.push(`${where} names a heading ${resolved} does not have`);
      }
    }
  }
  return problems;
}

export function checkHelp(helpText, page) {
  const problems = [];
  const shown = optionNames(helpText);
  const listed = listedOptions(page, "orvane_app");
  for (const o of shown) if (!listed.includes(o)) problems.push(`orvane_app --help shows ${o}, which ${CONFIGURATION_PAGE} does not list`);
  for (const o of listed) if (!shown.includes(o)) problems.push(`${CONFIGURATION_PAGE} lists ${o} for orvane_app, which its --help does not show`);
  return problems;
}

function main(argv) {
  let root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
  let app = null;
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === "--root") root = path.resolve(argv[++i]);
    else if (argv[i] === "--app") app = argv[++i];
    else {
      console.error(`check.mjs: unknown argument ${argv[i]}`);
      return 2;
    }
  }
  const problems = [];
  const pagePath = path.join(root, CONFIGURATION_PAGE);
  const page = fs.existsSync(pagePath) ? fs.readFileSync(pagePath, "utf8") : "";
  if (!page) problems.push(`${CONFIGURATION_PAGE} is missing`);
  const tree = readsOfTree(root);
  problems.push(...tree.problems, ...checkVariables(tree.reads, page));
  problems.push(...checkLinks(root, markdownFiles(root)));
  if (app) {
    let help;
    try {
      // No display: --help must answer before the application looks for one.
      const env = { ...process.env };
      delete env.DISPLAY;
      delete env.WAYLAND_DISPLAY;
      help = execFileSync(app, ["--help"], { encoding: "utf8", env, timeout: 30000 });
    } catch (e) {
      problems.push(`${app} --help failed: ${e.message}`);
    }
    if (help !== undefined) problems.push(...checkHelp(help, page));
  }
  for (const p of problems) console.error(p);
  if (problems.length > 0) {
    console.error(`check.mjs: ${problems.length} problem(s)`);
    return 1;
  }
  console.log(`check.mjs: ${tree.reads.size} variables listed and read, links and options agree`);
  return 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
