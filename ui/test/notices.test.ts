import { UI_DIR } from "./support/dom";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, it } from "node:test";

// The open source notices: generated from the components list, the UI's
// packages and the installed Debian packages, and held to what the build
// links and bundles (scripts/lib/notices.mjs, scripts/check-notices.mjs).

interface Component {
  name: string;
  debian?: string;
  sonames?: string[];
}

interface Components {
  native: Component[];
}

interface DebianPackage {
  version: string;
  depends: string[];
}

interface NoticesModule {
  readComponents(repoRoot: string): Components;
  installedDebianPackages(): Map<string, DebianPackage>;
  debianCopyright(pkg: string): string | null;
  copyrightLicenses(text: string): string[];
  licenseParagraph(text: string, license: string): string | null;
  buildNoticesDocument(input: {
    repoRoot: string;
    uiDir: string;
    bundled: string[];
    generated?: Date;
    debian?: Map<string, DebianPackage>;
    readCopyright?: (pkg: string) => string | null;
  }): string;
  linkedLibraries(files: string[], libDir: string, readNeeded: (file: string) => string[]): Map<string, string>;
  uiRuntimePackages(lock: unknown): string[];
  noticeProblems(input: { components: Components; linked: Map<string, string>; runtimePackages: string[]; notices: string }): string[];
}

const REPO = path.resolve(UI_DIR, "..");
const notices = (await import(path.join(UI_DIR, "scripts", "lib", "notices.mjs"))) as NoticesModule;
const components = notices.readComponents(REPO);
const lock = JSON.parse(readFileSync(path.join(UI_DIR, "package-lock.json"), "utf8")) as unknown;

const COPYRIGHT = `Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/

Files: *
Copyright: 2020 Someone
License: Expat

Files: vendor/*
Copyright: 2019 Another
License: BSL-1.0

License: BSL-1.0
 Boost Software License - Version 1.0
 .
 Permission is hereby granted.

License: Expat
 Permission is hereby granted, free of charge.
`;

describe("the open source notices", () => {
  it("reads a DEP-5 copyright file's licences and the standalone paragraph of one", () => {
    assert.deepEqual(notices.copyrightLicenses(COPYRIGHT), ["Expat", "BSL-1.0"]);
    assert.equal(notices.licenseParagraph(COPYRIGHT, "BSL-1.0"), "License: BSL-1.0\n Boost Software License - Version 1.0\n .\n Permission is hereby granted.");
    assert.equal(notices.licenseParagraph(COPYRIGHT, "GPL-2"), null);
  });

  it("counts the UI's bundle-able packages from its lock file, without type declarations or tools", () => {
    const packages = notices.uiRuntimePackages(lock);
    for (const name of ["leaflet", "uqr", "@zxing/library", "ts-custom-error"]) assert.ok(packages.includes(name), name);
    for (const name of ["@types/leaflet", "esbuild", "jsdom", "playwright-core"]) assert.ok(!packages.includes(name), name);
  });

  it("follows the build's own libraries to what they link, and names what needs each library", () => {
    const build = mkdtempSync(path.join(tmpdir(), "orvane-notices-"));
    try {
      mkdirSync(path.join(build, "core"));
      for (const lib of ["liborvane_app.so", "liborvane_base.so"]) writeFileSync(path.join(build, "core", lib), "");
      const needed: Record<string, string[]> = {
        [path.join(build, "app")]: ["liborvane_app.so", "libc.so.6"],
        [path.join(build, "core", "liborvane_app.so")]: ["liborvane_base.so", "libsqlite3.so.0", "liborvane_app.so"],
        [path.join(build, "core", "liborvane_base.so")]: ["libfmt.so.9", "libc.so.6"],
      };
      const linked = notices.linkedLibraries([path.join(build, "app")], build, (file) => needed[file] ?? []);
      assert.deepEqual(Object.fromEntries(linked), {
        "libc.so.6": "app",
        "libsqlite3.so.0": "liborvane_app.so",
        "libfmt.so.9": "liborvane_base.so",
      });
    } finally {
      rmSync(build, { recursive: true, force: true });
    }
  });

  it("fails for a linked library no component provides, and for a component or package without its text", () => {
    const document = notices.buildNoticesDocument({ repoRoot: REPO, uiDir: UI_DIR, bundled: ["leaflet"] });
    for (const section of [
      "## Special attributions (non-package)",
      "## Direct runtime dependencies",
      "## Transitive dependency inventory (by SPDX expression)",
      "## Upstream NOTICE file excerpts",
      "## License texts",
    ]) {
      assert.ok(document.includes(`\n${section}\n`), section);
    }
    const linked = new Map([
      ["libsqlite3.so.0", "liborvane_store.so"],
      ["libduckdb.so", "liborvane_dataset.so"],
    ]);
    const full = { components, linked, runtimePackages: ["leaflet"], notices: document };
    assert.deepEqual(notices.noticeProblems(full), []);
    // A library added to the link without a component, a component whose text went missing, a package added to the UI.
    assert.deepEqual(notices.noticeProblems({ ...full, linked: new Map([...linked, ["libnew.so.1", "orvane_app"]]) }), [
      "libnew.so.1 (needed by orvane_app) is linked, but no component of third_party/notices/components.json provides it",
    ]);
    assert.deepEqual(notices.noticeProblems({ ...full, notices: document.replace("\n### SQLite (", "\n### (") }), ["SQLite has no licence text in the notices"]);
    assert.deepEqual(notices.noticeProblems({ ...full, runtimePackages: ["leaflet", "uqr"] }), ["the web UI's package uqr has no licence text in the notices"]);
  });

  it("refuses to build notices when a component's licence text cannot be found", () => {
    const debian = notices.installedDebianPackages();
    debian.delete("libsqlite3-0");
    assert.throws(
      () => notices.buildNoticesDocument({ repoRoot: REPO, uiDir: UI_DIR, bundled: [], debian }),
      /SQLite: the Debian package libsqlite3-0 or its copyright file is not installed/,
    );
    assert.throws(
      () =>
        notices.buildNoticesDocument({
          repoRoot: REPO,
          uiDir: UI_DIR,
          bundled: [],
          readCopyright: (pkg) => (pkg === "libboost1.81-dev" ? COPYRIGHT.replace(/License: BSL-1.0\n [^]*?\n\n/, "") : notices.debianCopyright(pkg)),
        }),
      /Boost .*: no "License: BSL-1.0" paragraph/,
    );
  });
});
