// The open source notices of the shipped build, generated when the UI is
// built: the application's own licence and the special attributions, every
// native component the executable links or compiles in (the list in
// third_party/notices/components.json, each with the Debian package or
// npm package its licence text comes from), every npm package the web UI
// bundles, the Debian packages the native ones depend on, and the full
// licence texts. A component whose text cannot be found fails the build:
// no notice is left out quietly.
//
// check-notices.mjs holds the build to the list: every shared library the
// executable and its own libraries need must be provided by a component.

import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";

export const COMPONENTS_FILE = path.join("third_party", "notices", "components.json");

export function readComponents(repoRoot) {
  return JSON.parse(readFileSync(path.join(repoRoot, COMPONENTS_FILE), "utf8"));
}

// ---- Debian packages ------------------------------------------------------

/** Every installed package: name -> {version, depends: [names]}. */
export function installedDebianPackages() {
  const out = new Map();
  let text = "";
  try {
    text = execFileSync("dpkg-query", ["-W", "-f", "${Package}\t${Version}\t${Pre-Depends}, ${Depends}\t${db:Status-Abbrev}\n"], {
      encoding: "utf8",
      maxBuffer: 64 * 1024 * 1024,
    });
  } catch {
    return out;
  }
  for (const line of text.split("\n")) {
    const [name, version, depends, status] = line.split("\t");
    if (!name || !status?.startsWith("ii")) continue;
    const names = (depends ?? "")
      .split(",")
      .map((d) => d.split("|")[0].trim().split(/[\s:(]/)[0])
      .filter((d) => d !== "");
    out.set(name, { version, depends: names });
  }
  return out;
}

export function debianCopyright(pkg) {
  const file = `/usr/share/doc/${pkg}/copyright`;
  return existsSync(file) ? readFileSync(file, "utf8") : null;
}

/** The licence short names a DEP-5 copyright file uses, in order of first use; none for a file of another form. */
export function copyrightLicenses(text) {
  const names = [];
  for (const m of text.matchAll(/^License:[ \t]*(\S[^\n]*)$/gm)) {
    const name = m[1].trim();
    if (!names.includes(name)) names.push(name);
  }
  return names;
}

/** The longest standalone paragraph of a DEP-5 copyright file for one licence, or null. */
export function licenseParagraph(text, license) {
  let best = null;
  const lines = text.split("\n");
  for (let i = 0; i < lines.length; i += 1) {
    if (lines[i].trim() !== `License: ${license}`) continue;
    const body = [lines[i]];
    for (let j = i + 1; j < lines.length && /^[ \t]/.test(lines[j]); j += 1) body.push(lines[j]);
    if (!best || body.length > best.length) best = body;
  }
  return best && best.length > 2 ? best.join("\n") : null;
}

// ---- npm packages ------------------------------------------------------------

function licenceFileOf(dir) {
  const names = existsSync(dir) ? readdirSync(dir) : [];
  const file = names.find((n) => /^(licen[cs]e|copying)(\.|-|$)/i.test(n));
  return file ? path.join(dir, file) : null;
}

function noticeFileOf(dir) {
  const names = existsSync(dir) ? readdirSync(dir) : [];
  const file = names.find((n) => /^notice(\.|$)/i.test(n));
  return file ? path.join(dir, file) : null;
}

/** One npm package: its version, licence and texts, from its folder. */
export function npmPackage(dir) {
  const meta = JSON.parse(readFileSync(path.join(dir, "package.json"), "utf8"));
  const licenceFile = licenceFileOf(dir);
  const noticeFile = noticeFileOf(dir);
  const license = typeof meta.license === "string" ? meta.license : typeof meta.license?.type === "string" ? meta.license.type : "";
  return {
    name: meta.name,
    version: meta.version,
    license,
    text: licenceFile ? readFileSync(licenceFile, "utf8").trim() : null,
    notice: noticeFile ? readFileSync(noticeFile, "utf8").trim() : null,
  };
}

// ---- The document --------------------------------------------------------------

const FENCE = "````";

function block(text) {
  return `${FENCE}text\n${text.trim()}\n${FENCE}`;
}

function row(cells) {
  return `| ${cells.map((c) => String(c).replace(/\|/g, "\\|")).join(" | ")} |`;
}

/**
 * The notices document. `bundled` are the npm package names the web UI's
 * bundle takes code from; `debian` and `readCopyright` default to the
 * installed packages (tests give their own). Throws, naming every
 * component, when one has no licence text.
 */
export function buildNoticesDocument({ repoRoot, uiDir, bundled, generated = new Date(), debian = installedDebianPackages(), readCopyright = debianCopyright }) {
  const components = readComponents(repoRoot);
  const problems = [];
  const direct = [];
  const texts = [];
  const notices = [];

  for (const c of components.native) {
    if (c.debian) {
      const installed = debian.get(c.debian);
      const copyright = readCopyright(c.debian);
      if (!installed || copyright === null) {
        problems.push(`${c.name}: the Debian package ${c.debian} or its copyright file is not installed`);
        continue;
      }
      const text = c.licenseParagraph ? licenseParagraph(copyright, c.licenseParagraph) : copyright;
      if (!text) {
        problems.push(`${c.name}: no "License: ${c.licenseParagraph}" paragraph in ${c.debian}'s copyright file`);
        continue;
      }
      direct.push({ ecosystem: "debian", tree: "native", name: c.name, pkg: c.debian, version: installed.version, license: c.license });
      texts.push({ title: `${c.name} (${c.debian} ${installed.version}, ${c.license})`, text });
    } else if (c.npm) {
      const [prefix, name] = c.npm.split(":");
      const meta = npmPackage(path.join(repoRoot, prefix, "node_modules", name));
      const licenseFile = c.licenseFile ? path.join(repoRoot, c.licenseFile) : null;
      const text = licenseFile && existsSync(licenseFile) ? readFileSync(licenseFile, "utf8") : meta.text;
      if (!text) {
        problems.push(`${c.name}: the npm package ${name} has no licence file`);
        continue;
      }
      direct.push({ ecosystem: "npm", tree: "native", name: c.name, pkg: meta.name, version: meta.version, license: c.license });
      texts.push({ title: `${c.name} (${meta.name} ${meta.version}, ${c.license})`, text });
      if (meta.notice) notices.push({ title: `${meta.name}@${meta.version}`, text: meta.notice });
    } else {
      problems.push(`${c.name}: names neither a Debian nor an npm package`);
    }
  }

  const ui = [];
  for (const name of [...new Set(bundled)].sort()) {
    const meta = npmPackage(path.join(uiDir, "node_modules", name));
    if (!meta.text || !meta.license) {
      problems.push(`${name}: the bundled npm package has no ${meta.text ? "licence name" : "licence file"}`);
      continue;
    }
    ui.push(meta);
    direct.push({ ecosystem: "npm", tree: "web UI", name: meta.name, pkg: meta.name, version: meta.version, license: meta.license });
    texts.push({ title: `${meta.name} (${meta.version}, ${meta.license})`, text: meta.text });
    if (meta.notice) notices.push({ title: `${meta.name}@${meta.version}`, text: meta.notice });
  }
  if (problems.length > 0) throw new Error(`open source notices are incomplete:\n  ${problems.join("\n  ")}`);

  // The Debian packages the native components need in turn.
  const directDebian = new Set(components.native.filter((c) => c.debian).map((c) => c.debian));
  const seen = new Set(directDebian);
  const queue = [...directDebian];
  const transitive = [];
  while (queue.length > 0) {
    const pkg = debian.get(queue.shift());
    for (const dep of pkg?.depends ?? []) {
      if (seen.has(dep) || !debian.has(dep)) continue;
      seen.add(dep);
      queue.push(dep);
      const copyright = readCopyright(dep);
      const licenses = copyright ? copyrightLicenses(copyright) : [];
      transitive.push({ name: dep, version: debian.get(dep).version, expression: licenses.length > 0 ? licenses.join(" AND ") : "see its copyright file" });
    }
  }
  const bySpdx = new Map();
  for (const t of transitive) bySpdx.set(t.expression, [...(bySpdx.get(t.expression) ?? []), t]);

  const app = components.application;
  const out = [];
  out.push(`# Open source notices of ${app.name}`, "");
  out.push(
    `${app.name} is built on the open source components listed here, each under its own licence. The native libraries come from Debian's packages and are linked or compiled into the application; the web UI bundles the npm packages named below.`,
    "",
    `Generated ${generated.toISOString().slice(0, 10)} by ui/scripts/lib/notices.mjs from ${COMPONENTS_FILE}, ui/package-lock.json and the installed Debian packages.`,
    "",
  );
  out.push("## Special attributions (non-package)", "");
  out.push(`### ${app.name}`, "", `${app.statement} The licence's text: ${app.canonicalText}`, "");
  for (const a of components.attributions) out.push(`### ${a.title}`, "", a.text, "");
  out.push("## Direct runtime dependencies", "", row(["Ecosystem", "Tree", "Package", "Version", "License"]), row(["---", "---", "---", "---", "---"]));
  for (const d of direct) out.push(row([d.ecosystem, d.tree, d.name === d.pkg ? d.pkg : `${d.name} (${d.pkg})`, d.version, d.license]));
  out.push("", "## Transitive dependency inventory (by SPDX expression)", "");
  for (const [expression, list] of [...bySpdx.entries()].sort(([a], [b]) => a.localeCompare(b))) {
    out.push(`### ${expression} (${list.length})`, "");
    for (const t of list.sort((a, b) => a.name.localeCompare(b.name))) out.push(`- ${t.name}@${t.version} (debian/native)`);
    out.push("");
  }
  if (transitive.length === 0) out.push("None.", "");
  out.push("Each Debian package's full copyright and licence statement is in /usr/share/doc/<package>/copyright.", "");
  out.push("## Upstream NOTICE file excerpts", "");
  if (notices.length === 0) out.push("None of the components ships a NOTICE file.", "");
  for (const n of notices) out.push(`### ${n.title}`, "", block(n.text), "");
  out.push("## License texts", "");
  for (const t of texts) out.push(`### ${t.title}`, "", block(t.text), "");
  return out.join("\n");
}

// ---- Holding the build to the list ---------------------------------------------

/** The shared libraries an ELF file needs (its DT_NEEDED entries), read with readelf. */
export function neededOf(file) {
  const text = execFileSync("readelf", ["-d", "-W", file], { encoding: "utf8" });
  return [...text.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
}

const OWN_LIBRARY = /^liborvane[^/]*\.so/;

/**
 * Every soname the files need that is not one of the build's own libraries,
 * each with the file that needs it; the own libraries named are looked up
 * under `libDir` and read in turn.
 */
export function linkedLibraries(files, libDir, readNeeded = neededOf) {
  const own = new Map();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== "CMakeFiles" && entry.name !== "node_modules") walk(full);
      } else if (OWN_LIBRARY.test(entry.name) && !own.has(entry.name)) own.set(entry.name, full);
    }
  };
  if (libDir) walk(libDir);
  const found = new Map();
  const read = new Set();
  const queue = [...files];
  while (queue.length > 0) {
    const file = queue.shift();
    if (read.has(file)) continue;
    read.add(file);
    for (const soname of readNeeded(file)) {
      if (OWN_LIBRARY.test(soname)) {
        const lib = own.get(soname);
        if (lib) queue.push(lib);
        continue;
      }
      if (!found.has(soname)) found.set(soname, path.basename(file));
    }
  }
  return found;
}

/** The npm packages the web UI may bundle: its dependencies and theirs, type declarations left out. */
export function uiRuntimePackages(lock) {
  const packages = lock.packages ?? {};
  const out = new Set();
  const queue = Object.keys(packages[""]?.dependencies ?? {});
  while (queue.length > 0) {
    const name = queue.shift();
    if (out.has(name) || name.startsWith("@types/")) continue;
    out.add(name);
    queue.push(...Object.keys(packages[`node_modules/${name}`]?.dependencies ?? {}));
  }
  return [...out].sort();
}

/** What the notices lack: a linked library no component provides, a component or a package without its text. */
export function noticeProblems({ components, linked, runtimePackages, notices }) {
  const problems = [];
  const provided = new Set(components.native.flatMap((c) => c.sonames ?? []));
  for (const [soname, by] of linked) {
    if (!provided.has(soname)) problems.push(`${soname} (needed by ${by}) is linked, but no component of ${COMPONENTS_FILE} provides it`);
  }
  for (const c of components.native) {
    if (!notices.includes(`\n### ${c.name} (`)) problems.push(`${c.name} has no licence text in the notices`);
  }
  for (const name of runtimePackages) {
    if (!notices.includes(`\n### ${name} (`)) problems.push(`the web UI's package ${name} has no licence text in the notices`);
  }
  return problems;
}
