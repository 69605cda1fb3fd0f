import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import ts from "typescript";
import { findNativeDialogCalls, inlineScripts } from "../tools/native-dialogs";
import { UI_DIR } from "./support/dom";

// The web view shows alert, confirm and prompt with its own chrome (titled
// "JavaScript - " and the page's address): the UI asks through its own dialogs.

function sources(dir: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sources(full));
    else if (/\.tsx?$/.test(entry.name)) out.push(full);
  }
  return out.sort();
}

const names = (text: string) => findNativeDialogCalls(ts, "planted.ts", text).map((c) => c.name);

describe("the native dialog check", () => {
  it("finds a planted call in every form", () => {
    const planted: [string, string[]][] = [
      ['alert("x");', ["alert"]],
      ["if (!confirm(question)) return;", ["confirm"]],
      ['const a = window.prompt("Label:", "");', ["prompt"]],
      ['globalThis["alert"](text);', ["alert"]],
      ["(window.confirm)(q);", ["confirm"]],
      ["async function f() { await g(self.prompt(m)); }", ["prompt"]],
    ];
    for (const [text, want] of planted) assert.deepEqual(names(text), want, text);
  });

  it("leaves names that are not the window's dialogs", () => {
    const clean = [
      "// window.alert(text) would show the web view's chrome",
      'const s = "confirm(";',
      "sheet.confirm(); askConfirm({ message }); showAlert();",
      "const prompt = 1; const alerted = prompt + 1;",
      "button.addEventListener('click', () => void askText({ message }));",
    ];
    for (const text of clean) assert.deepEqual(names(text), [], text);
  });

  it("finds none in the UI's sources and pages", () => {
    const found: string[] = [];
    for (const file of sources(path.join(UI_DIR, "src"))) {
      for (const call of findNativeDialogCalls(ts, file, readFileSync(file, "utf8"))) {
        found.push(`${path.relative(UI_DIR, file)}:${call.line} ${call.name}(`);
      }
    }
    for (const page of ["index.html", "pair.html"]) {
      for (const script of inlineScripts(readFileSync(path.join(UI_DIR, page), "utf8"))) {
        for (const call of findNativeDialogCalls(ts, page, script)) found.push(`${page} ${call.name}(`);
      }
    }
    assert.deepEqual(found, [], "use blocks/app-dialog instead");
  });
});
