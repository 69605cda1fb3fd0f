import { installDom, readIndexHtml, UI_DIR } from "./support/dom";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { OVERLAYS } from "../e2e/overlays.list";

// Every overlay the page declares or the code opens must be in the list the
// overlays browser test walks (e2e/overlays.list.ts), so a new sheet is
// opened, checked and closed there before it lands.

function sources(dir: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sources(full));
    else if (entry.name.endsWith(".ts")) out.push(full);
  }
  return out.sort();
}

/** The text of a call's argument list, from its opening parenthesis to the matching one. */
function callArguments(text: string, open: number): string {
  let depth = 0;
  for (let i = open; i < text.length; i += 1) {
    if (text[i] === "(") depth += 1;
    else if (text[i] === ")" && --depth === 0) return text.slice(open + 1, i);
  }
  return text.slice(open + 1);
}

const STACK_FILES = new Set(["blocks/overlay-stack.ts", "blocks/focus-trap.ts", "blocks/modal-sheet.ts"]);

interface Found {
  names: Map<string, string>;
  outsideTheStack: string[];
}

function overlaysInCode(): Found {
  const names = new Map<string, string>();
  const outsideTheStack: string[] = [];
  const srcDir = path.join(UI_DIR, "src");
  for (const file of sources(srcDir)) {
    const rel = path.relative(srcDir, file).split(path.sep).join("/");
    if (STACK_FILES.has(rel)) continue;
    const text = readFileSync(file, "utf8");
    // The name a screen opens a layer or a modal sheet under: every text literal an `overlay:` entry
    // may give (a literal it is only compared with is none).
    for (const line of text.split("\n")) {
      const at = line.search(/\boverlay:\s/);
      if (at < 0) continue;
      for (const m of line.slice(at).matchAll(/(?<![=!]==\s*)"([a-z0-9-]+)"/g)) names.set(m[1] as string, rel);
    }
    // A modal sheet opened without a name is named after its backdrop's first class.
    for (const m of text.matchAll(/openModalSheet\(/g)) {
      const args = callArguments(text, (m.index ?? 0) + "openModalSheet".length);
      if (/\boverlay:\s/.test(args)) continue;
      const backdrop = /backdropClass:\s*[`"']([a-z0-9-]+)/.exec(args);
      names.set(backdrop ? (backdrop[1] as string) : `(unnamed modal sheet in ${rel})`, rel);
    }
    // A modal dialog built by hand must still be a layer of the stack.
    const modal = /aria-modal["']?,\s*["']true|ariaModal\s*=/.test(text);
    const layered = /\bopenLayer\(|\bopenModalSheet\(/.test(text);
    if (modal && !layered) outsideTheStack.push(rel);
  }
  return { names, outsideTheStack };
}

function overlaysOfThePage(): string[] {
  installDom(readIndexHtml());
  return [...document.querySelectorAll<HTMLElement>('[id$="-overlay"]')].filter((el) => el.querySelector('[role="dialog"]')).map((el) => el.id);
}

describe("the overlay list of the browser tests", () => {
  const listed = new Map(OVERLAYS.map((c) => [c.overlay, c]));

  it("names every overlay the page declares and the code opens, and nothing else", () => {
    const { names } = overlaysInCode();
    const found = new Set([...names.keys(), ...overlaysOfThePage()]);
    const missing = [...found].filter((name) => !listed.has(name)).map((name) => `${name} (${names.get(name) ?? "index.html"})`);
    assert.deepEqual(missing, [], "add these to e2e/overlays.list.ts with the road a person takes to them");
    const stale = [...listed.keys()].filter((name) => !found.has(name));
    assert.deepEqual(stale, [], "these listed overlays no longer exist");
  });

  it("builds every modal dialog on the overlay stack", () => {
    assert.deepEqual(overlaysInCode().outsideTheStack, [], "these files make modal dialogs that are no layer of blocks/overlay-stack.ts");
  });

  it("gives each overlay one case with a road to it, or the reason there is none", () => {
    assert.equal(listed.size, OVERLAYS.length, "an overlay is listed twice");
    for (const c of OVERLAYS) {
      const roads = [c.open !== undefined || c.at === "fresh" || c.parent !== undefined, c.unreachable !== undefined].filter(Boolean).length;
      assert.equal(roads, 1, `${c.overlay}: a road to open it, or why it cannot be opened, not both`);
      if (c.parent) assert.ok(listed.has(c.parent) && !listed.get(c.parent)?.unreachable, `${c.overlay}: its parent ${c.parent} is not an open case`);
    }
  });
});
