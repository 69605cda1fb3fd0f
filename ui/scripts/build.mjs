#!/usr/bin/env node
// Builds the web UI into one directory of plain files: the entry page, the
// main script module and style sheet (named by role and content hash), the
// modules loaded on demand, the pairing landing page and the static assets.
//
//   node scripts/build.mjs [--out DIR] [--dev] [--map-tiles TEMPLATE] [--avatar-service URL] [--notices-out FILE]
//
// DIR defaults to ui/dist and is emptied first. FILE receives the open source
// notices the notices screen shows (scripts/lib/notices.mjs), for the notices
// test and the installed documentation. --dev keeps the code
// unminified. TEMPLATE is the map tile service, an https URL template with
// "{z}", "{x}" and "{y}" and optionally a "{s}" subdomain (default: the
// OpenStreetMap standard tiles; the environment variable ORVANE_MAP_TILE_URL
// gives it too). URL is the avatar-rendering service, an https address
// (default https://avatars.orvane.app/; ORVANE_AVATAR_SERVICE_URL gives it
// too). The entry pages get a content security policy that allows only the
// application's own scripts and styles, plus the hashes of their inline
// script and style, and images from the tile service's and the avatar
// service's hosts.

import { createHash } from "node:crypto";
import { copyFile, mkdir, readFile, rm, writeFile, readdir, stat } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";
import { buildNoticesDocument } from "./lib/notices.mjs";
import { loadEnglishTable, fillEnglishTexts } from "./lib/page-texts.mjs";

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

export const DEFAULT_MAP_TILE_TEMPLATE = "https://{s}.tile.openstreetmap.org/{z}/{x}/{y}.png";
export const DEFAULT_AVATAR_SERVICE_URL = "https://avatars.orvane.app/";

function parseArgs(argv) {
  const args = {
    out: path.join(uiDir, "dist"),
    dev: false,
    mapTiles: process.env.ORVANE_MAP_TILE_URL || DEFAULT_MAP_TILE_TEMPLATE,
    avatarService: process.env.ORVANE_AVATAR_SERVICE_URL || DEFAULT_AVATAR_SERVICE_URL,
    noticesOut: null,
  };
  for (let i = 0; i < argv.length; i += 1) {
    const a = argv[i];
    if (a === "--out") args.out = path.resolve(argv[++i] ?? "");
    else if (a === "--dev") args.dev = true;
    else if (a === "--map-tiles") args.mapTiles = argv[++i] ?? "";
    else if (a === "--avatar-service") args.avatarService = argv[++i] ?? "";
    else if (a === "--notices-out") args.noticesOut = path.resolve(argv[++i] ?? "");
    else throw new Error(`unknown argument ${a}`);
  }
  tileImageSource(args.mapTiles);
  avatarImageSource(args.avatarService);
  return args;
}

/**
 * The policy source that admits the images of a tile URL template: its
 * https origin, with the host label holding "{s}" (the subdomain) widened to
 * "*". Throws for a template the page would not load tiles from.
 */
export function tileImageSource(template) {
  if (typeof template !== "string" || !["{z}", "{x}", "{y}"].every((p) => template.includes(p))) {
    throw new Error(`map tile template ${JSON.stringify(template)} needs {z}, {x} and {y}`);
  }
  const m = /^https:\/\/([^/?#]+)(?:[/?#]|$)/.exec(template);
  if (!m) throw new Error(`map tile template ${JSON.stringify(template)} is not an https address`);
  const authority = m[1];
  const [host, port, extra] = authority.split(":");
  if (extra !== undefined || authority.includes("@")) throw new Error(`map tile template ${JSON.stringify(template)} has an unusable host`);
  const labels = host.split(".");
  const widened = labels.map((label) => (label.includes("{s}") ? "*" : label));
  if (widened.slice(1).includes("*") || widened.some((l) => l !== "*" && !/^[a-z0-9-]+$/i.test(l)) || widened.length < 2) {
    throw new Error(`map tile template ${JSON.stringify(template)} has an unusable host`);
  }
  if (port !== undefined && !/^\d{1,5}$/.test(port)) throw new Error(`map tile template ${JSON.stringify(template)} has an unusable port`);
  return `https://${widened.join(".").toLowerCase()}${port !== undefined ? `:${port}` : ""}`;
}

/** The policy source that admits the avatar service's images: its https origin. Throws for another address. */
export function avatarImageSource(url) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    throw new Error(`avatar service ${JSON.stringify(url)} is not an address`);
  }
  if (parsed.protocol !== "https:" || parsed.username !== "" || parsed.password !== "" || !/^[a-z0-9.-]+$/i.test(parsed.hostname)) {
    throw new Error(`avatar service ${JSON.stringify(url)} is not an https address the page can admit`);
  }
  return parsed.origin;
}

/** Browsers the bundle must run in: Debian 12's WebKitGTK and current Chromium. */
const TARGET = ["es2022", "chrome100", "safari15"];

const STATIC_ASSETS = [
  ["assets/orvane-logo.png", "orvane-logo.png"],
  ["assets/pop.mp3", "orvane-pop.mp3"],
];

function packageOf(input) {
  const m = /(?:^|\/)node_modules\/((?:@[^/]+\/)?[^/]+)\//.exec(input);
  return m ? m[1] : null;
}

/** Every npm package the bundle takes code from. */
export function bundledPackages(inputs) {
  return [...new Set(Object.keys(inputs).map(packageOf).filter(Boolean))].sort();
}

function noticesPlugin(getText) {
  return {
    name: "orvane-notices",
    setup(build) {
      build.onResolve({ filter: /^orvane:notices$/ }, () => ({ path: "notices", namespace: "orvane" }));
      build.onLoad({ filter: /.*/, namespace: "orvane" }, async () => ({
        contents: `export const NOTICES = ${JSON.stringify(await getText())};`,
        loader: "js",
      }));
    },
  };
}

/**
 * Modules loaded by dynamic import become entry points of their own, so each
 * is one file named after its module ("photo-viewer-HASH.js", the facility
 * bindings "index-HASH.js"); only code they share lands in "chunk-HASH.js".
 */
function lazyModules(metafile) {
  const found = new Set();
  for (const input of Object.values(metafile.inputs)) {
    for (const imp of input.imports ?? []) {
      if (imp.kind === "dynamic-import" && !imp.external && imp.path.startsWith("src/")) found.add(imp.path);
    }
  }
  found.delete("src/main.ts");
  return [...found].sort();
}

function esbuildOptions(args, outdir, notices, lazy = []) {
  return {
    absWorkingDir: uiDir,
    entryPoints: [
      { in: "src/main.ts", out: "index" },
      { in: "src/notices.ts", out: "notices" },
      ...lazy.filter((p) => p !== "src/notices.ts"),
    ],
    bundle: true,
    splitting: true,
    format: "esm",
    platform: "browser",
    target: TARGET,
    outdir,
    entryNames: "[name]-[hash]",
    chunkNames: "chunk-[hash]",
    assetNames: "[name]-[hash]",
    minify: !args.dev,
    sourcemap: false,
    legalComments: "none",
    metafile: true,
    logLevel: "warning",
    // The map library's style sheet names a few small images.
    loader: { ".png": "dataurl" },
    // The tile service the page's policy admits is the one the map uses.
    define: {
      __ORVANE_MAP_TILE_TEMPLATE__: JSON.stringify(args.mapTiles),
      __ORVANE_AVATAR_SERVICE_URL__: JSON.stringify(args.avatarService),
    },
    plugins: [noticesPlugin(notices)],
  };
}

export function sha256Source(text) {
  return `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;
}

/** The text between the tags of every inline <script> and <style>. */
export function inlineBlocks(html) {
  const scripts = [...html.matchAll(/<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/gi)].map((m) => m[1]);
  const styles = [...html.matchAll(/<style[^>]*>([\s\S]*?)<\/style>/gi)].map((m) => m[1]);
  return { scripts, styles };
}

export function contentSecurityPolicy(html, mapTiles = DEFAULT_MAP_TILE_TEMPLATE, avatarService = DEFAULT_AVATAR_SERVICE_URL) {
  const { scripts, styles } = inlineBlocks(html);
  const directives = [
    "default-src 'none'",
    ["script-src 'self'", ...scripts.map(sha256Source)].join(" "),
    ["style-src 'self'", ...styles.map(sha256Source)].join(" "),
    // The avatar service of the deployment (people/people-tree.ts) draws the avatars.
    `img-src 'self' data: blob: ${tileImageSource(mapTiles)} ${avatarImageSource(avatarService)} http://127.0.0.1:*`,
    "media-src 'self' blob:",
    "font-src 'self'",
    "connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:* http://localhost:* ws://localhost:*",
    "base-uri 'none'",
    "form-action 'none'",
    "object-src 'none'",
    "require-trusted-types-for 'script'",
  ];
  return directives.join("; ");
}

export function withPolicy(html, policy) {
  if (!html.includes("<!--orvane:csp-->")) throw new Error("page has no <!--orvane:csp--> marker");
  const attr = policy.replaceAll("&", "&amp;").replaceAll('"', "&quot;");
  return html.replace("<!--orvane:csp-->", `<meta http-equiv="Content-Security-Policy" content="${attr}">`);
}

async function buildPage(file, replacements, table, args) {
  let html = await readFile(path.join(uiDir, file), "utf8");
  for (const [from, to] of replacements) {
    if (!html.includes(from)) throw new Error(`${file}: reference ${from} not found`);
    html = html.replace(from, to);
  }
  if (table) html = fillEnglishTexts(html, table);
  return withPolicy(html, contentSecurityPolicy(html, args.mapTiles, args.avatarService));
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const started = Date.now();
  const table = await loadEnglishTable(uiDir);

  // First pass, nothing written: which packages end up in the bundle, for the notices text.
  const probe = await esbuild.build({
    ...esbuildOptions(args, path.join(uiDir, ".build-probe"), async () => ""),
    write: false,
  });
  const notices = buildNoticesDocument({ repoRoot: path.resolve(uiDir, ".."), uiDir, bundled: bundledPackages(probe.metafile.inputs) });
  const lazy = lazyModules(probe.metafile);

  await rm(args.out, { recursive: true, force: true });
  await mkdir(args.out, { recursive: true });
  const result = await esbuild.build(esbuildOptions(args, args.out, async () => notices, lazy));

  const outputs = Object.entries(result.metafile.outputs);
  const mainJs = outputs.find(([name, o]) => o.entryPoint === "src/main.ts" && name.endsWith(".js"));
  if (!mainJs) throw new Error("no main script in the build output");
  const mainCss = mainJs[1].cssBundle;
  if (!mainCss) throw new Error("the main script imports no style sheet");
  const base = (p) => "./" + path.basename(p);

  const index = await buildPage(
    "index.html",
    [
      ['src="./src/main.ts"', `src="${base(mainJs[0])}"`],
      ['href="./src/styles/main.css"', `href="${base(mainCss)}"`],
    ],
    table,
    args,
  );
  await writeFile(path.join(args.out, "index.html"), index);
  await writeFile(path.join(args.out, "pair.html"), await buildPage("pair.html", [], null, args));
  for (const [from, to] of STATIC_ASSETS) await copyFile(path.join(uiDir, from), path.join(args.out, to));
  if (args.noticesOut) {
    await mkdir(path.dirname(args.noticesOut), { recursive: true });
    await writeFile(args.noticesOut, notices);
  }

  const files = (await readdir(args.out)).sort();
  let total = 0;
  for (const f of files) total += (await stat(path.join(args.out, f))).size;
  console.log(`ui build: ${files.length} files, ${total} bytes in ${args.out} (${Date.now() - started} ms)`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((err) => {
    console.error(`ui build failed: ${err?.stack ?? err}`);
    process.exit(1);
  });
}
