import { UI_DIR } from "./support/dom";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { JSDOM, VirtualConsole } from "jsdom";

const run = promisify(execFile);
let out = "";

before(async () => {
  out = await mkdtemp(path.join(tmpdir(), "orvane-ui-build-"));
  await run(process.execPath, [path.join(UI_DIR, "scripts", "build.mjs"), "--out", out], { cwd: UI_DIR });
});
after(async () => {
  await rm(out, { recursive: true, force: true });
});

function sha(text: string): string {
  return `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;
}

describe("UI build output", () => {
  it("names files by role and hash, and the entry page names existing files only", async () => {
    const files = (await readdir(out)).sort();
    for (const fixed of ["index.html", "pair.html", "orvane-logo.png", "orvane-pop.mp3"]) assert.ok(files.includes(fixed), fixed);
    const scripts = files.filter((f) => f.endsWith(".js"));
    for (const f of scripts) assert.match(f, /^[a-z-]+-[A-Z0-9]{8}\.js$/, f);
    assert.equal(files.filter((f) => /^index-[A-Z0-9]{8}\.css$/.test(f)).length, 1);
    assert.equal(files.filter((f) => /^notices-[A-Z0-9]{8}\.js$/.test(f)).length, 1);
    // The main module and the three facility bindings loaded on first use.
    assert.equal(files.filter((f) => /^index-[A-Z0-9]{8}\.js$/.test(f)).length, 4);

    const html = await readFile(path.join(out, "index.html"), "utf8");
    const refs = [...html.matchAll(/(?:src|href)="\.\/([^"]+)"/g)].map((m) => m[1] as string);
    assert.ok(refs.length >= 3);
    for (const ref of refs) assert.ok(files.includes(ref), `index.html refers to ${ref}`);
    const main = /<script type="module" crossorigin="" src="\.\/([^"]+)"/.exec(html)?.[1] ?? "";
    const code = await readFile(path.join(out, main), "utf8");
    for (const imported of code.matchAll(/import\(\s*"\.\/([^"]+)"\s*\)/g)) {
      assert.ok(files.includes(imported[1] as string), `lazy module ${imported[1]}`);
    }
  });

  it("allows only the page's own scripts and styles, and its inline blocks by hash", async () => {
    for (const page of ["index.html", "pair.html"]) {
      const html = await readFile(path.join(out, page), "utf8");
      const doc = new JSDOM(html).window.document;
      const policy = doc.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content") ?? "";
      const directive = (name: string) =>
        policy
          .split(";")
          .map((d) => d.trim())
          .find((d) => d.startsWith(`${name} `)) ?? "";
      assert.match(policy, /^default-src 'none';/, page);
      const inlineScripts = [...doc.querySelectorAll("script:not([src])")].map((s) => s.textContent ?? "");
      const inlineStyles = [...doc.querySelectorAll("style")].map((s) => s.textContent ?? "");
      assert.equal(inlineScripts.length, 1, page);
      assert.equal(directive("script-src"), ["script-src 'self'", ...inlineScripts.map(sha)].join(" "), page);
      assert.equal(directive("style-src"), ["style-src 'self'", ...inlineStyles.map(sha)].join(" "), page);
      // Map tiles and avatars are the only outside origins, and only as images.
      assert.equal(
        directive("img-src"),
        "img-src 'self' data: blob: https://*.tile.openstreetmap.org https://avatars.orvane.app http://127.0.0.1:*",
        page,
      );
      const rest = policy.replace(directive("img-src"), "");
      assert.doesNotMatch(rest, /unsafe-inline|unsafe-eval|(?:^|\s)\*(?:\s|;|$)|https?:\/\/(?!127\.0\.0\.1:|localhost:)/, page);
      assert.match(policy, /require-trusted-types-for 'script'/, page);
    }
  });

  it("writes the English texts into the marked elements", async () => {
    const doc = new JSDOM(await readFile(path.join(out, "index.html"), "utf8")).window.document;
    assert.equal(doc.getElementById("tab-things")?.textContent, "Things");
    assert.equal(doc.getElementById("header-search-input")?.getAttribute("placeholder"), "Search Things, people and chat…");
    assert.equal(doc.getElementById("settings-close")?.getAttribute("aria-label"), "Close");
    assert.equal(doc.getElementById("chat-input")?.getAttribute("data-placeholder"), "Type a message…");
  });

  it("offers a pairing link as an encoded deep link the person opens, or says the token is missing", async () => {
    const html = await readFile(path.join(out, "pair.html"), "utf8");
    for (const [query, link, text] of [
      ["?t=a%26b%2Fc", "orvane://pair?t=a%26b%2Fc", "Open in Orvane"],
      ["?t=x&y=1", "orvane://pair?t=x", "Open in Orvane"],
      ["", null, "Missing pairing token."],
    ] as const) {
      // jsdom runs the page's script but does not navigate; it reports that instead.
      const quiet = new VirtualConsole();
      const navigations: string[] = [];
      quiet.on("jsdomError", (err: Error) => navigations.push(err.message));
      const dom = new JSDOM(html, { url: `https://pair.example/pair.html${query}`, runScripts: "dangerously", virtualConsole: quiet });
      assert.deepEqual(navigations, [], "the page never opens the app by itself");
      const body = dom.window.document.body.textContent ?? "";
      assert.ok(body.includes(text), body);
      if (link === null) assert.equal(body.trim(), text);
      assert.equal(dom.window.document.querySelector("a")?.getAttribute("href") ?? null, link);
    }
  });
});

describe("the map tile service of a build", () => {
  it("is the one host the page's image policy admits, and the one the bundle loads tiles from", async () => {
    const other = await mkdtemp(path.join(tmpdir(), "orvane-ui-build-tiles-"));
    try {
      const template = "https://{s}.maps.example.org:8443/tiles/{z}/{x}/{y}.png";
      await run(process.execPath, [path.join(UI_DIR, "scripts", "build.mjs"), "--out", other, "--map-tiles", template], { cwd: UI_DIR });
      const doc = new JSDOM(await readFile(path.join(other, "index.html"), "utf8")).window.document;
      const policy = doc.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content") ?? "";
      assert.match(policy, /img-src 'self' data: blob: https:\/\/\*\.maps\.example\.org:8443 https:\/\/avatars\.orvane\.app http:\/\/127\.0\.0\.1:\*;/);
      assert.doesNotMatch(policy, /openstreetmap/);
      const code = await Promise.all((await readdir(other)).filter((f) => f.endsWith(".js")).map((f) => readFile(path.join(other, f), "utf8")));
      assert.ok(code.some((text) => text.includes(template)), "the bundle carries the configured template");
    } finally {
      await rm(other, { recursive: true, force: true });
    }
  });

  it("admits the avatar service it is given, which the bundle draws avatars from", async () => {
    const other = await mkdtemp(path.join(tmpdir(), "orvane-ui-build-avatars-"));
    try {
      const service = "https://faces.example.net:9443/render/";
      await run(process.execPath, [path.join(UI_DIR, "scripts", "build.mjs"), "--out", other, "--avatar-service", service], { cwd: UI_DIR });
      const doc = new JSDOM(await readFile(path.join(other, "index.html"), "utf8")).window.document;
      const policy = doc.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content") ?? "";
      assert.match(policy, /img-src 'self' data: blob: https:\/\/\*\.tile\.openstreetmap\.org https:\/\/faces\.example\.net:9443 http:\/\/127\.0\.0\.1:\*;/);
      assert.doesNotMatch(policy, /avatars\.orvane\.app/);
      const code = await Promise.all((await readdir(other)).filter((f) => f.endsWith(".js")).map((f) => readFile(path.join(other, f), "utf8")));
      assert.ok(code.some((text) => text.includes(service)), "the bundle carries the configured service");
    } finally {
      await rm(other, { recursive: true, force: true });
    }
    const { avatarImageSource } = (await import(path.join(UI_DIR, "scripts", "build.mjs"))) as { avatarImageSource: (u: string) => string };
    for (const bad of ["http://faces.example.net/", "https://user@faces.example.net/", "not an address"]) {
      assert.throws(() => avatarImageSource(bad), /avatar service/, bad);
    }
  });

  it("refuses a template the page could not load tiles from", async () => {
    const { tileImageSource } = (await import(path.join(UI_DIR, "scripts", "build.mjs"))) as { tileImageSource: (t: string) => string };
    assert.equal(tileImageSource("https://{s}.tile.openstreetmap.org/{z}/{x}/{y}.png"), "https://*.tile.openstreetmap.org");
    assert.equal(tileImageSource("https://tiles.example.org/{z}/{x}/{y}.png"), "https://tiles.example.org");
    for (const bad of [
      "http://tiles.example.org/{z}/{x}/{y}.png",
      "https://tiles.example.org/{z}/{y}.png",
      "https://user@tiles.example.org/{z}/{x}/{y}.png",
      "https://tiles.{s}.example.org/{z}/{x}/{y}.png",
      "https://tiles.example.org;script-src/{z}/{x}/{y}.png",
    ]) {
      assert.throws(() => tileImageSource(bad), /map tile template/, bad);
    }
  });
});
