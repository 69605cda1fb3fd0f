import assert from "node:assert/strict";
import { describe, it } from "node:test";
import ts from "typescript";
import { findEnglishLiterals } from "../tools/i18n-literals";

// The checker's scan for person-facing English written into the code.

const found = (source: string, allowed: string[] = []) =>
  findEnglishLiterals(ts, source, "planted.ts", new Set(allowed)).map((l) => `${l.sink} ${JSON.stringify(l.text)}`);

describe("person-facing English in the code", () => {
  it("finds a planted text wherever the page shows it", () => {
    const source = `
      el.textContent = "Saved the thing";
      el.title = cond ? translate("a.b") : "Open it";
      input.placeholder = \`Search \${what}…\`;
      button.setAttribute("aria-label", "Close the sheet");
      showCommandToast("Could not save");
      window.alert("Gone");
      list.append("Nothing here", node);
      createOptionSelect({ blankLabel: "Choose one", title: translate("x.y") });
      await showMessage({ message: "Deal not found." });
      el.textContent = label ?? "Unnamed";
      body.append(el("p", "document-view__loading", "Loading document…"));
      errorBlock(s, \`Could not apply: \${error}\`);
    `;
    assert.deepEqual(found(source), [
      'textContent "Saved the thing"',
      'title "Open it"',
      'placeholder "Search ……"',
      'setAttribute(aria-label) "Close the sheet"',
      'showCommandToast "Could not save"',
      'alert "Gone"',
      'append "Nothing here"',
      '{ blankLabel } "Choose one"',
      '{ message } "Deal not found."',
      'textContent "Unnamed"',
      'el "Loading document…"',
      'errorBlock "Could not apply: …"',
    ]);
  });

  it("leaves keys, symbols, class names, data and the allowed names alone", () => {
    const source = `
      el.textContent = translate("thing.title");
      el.textContent = "✕";
      el.textContent = \`\${count} · \${label}\`;
      el.className = "btn btn-primary";
      el.setAttribute("data-entity-type", "thing");
      el.setAttribute("role", "dialog");
      link.textContent = "OpenStreetMap";
      const label = "Not shown by itself";
      console.warn("[chat] load failed");
      throw new Error("internal");
      const texts = { offline: { title: "conn.offline" } };
      el("span", "chip-label");
      const status = after(summary, "Status set to ");
    `;
    assert.deepEqual(found(source, ["OpenStreetMap"]), []);
  });

  it("names the file and line of each text", () => {
    const [first] = findEnglishLiterals(ts, 'const a = 1;\nel.textContent = "Hello there";\n', "screen/x.ts");
    assert.equal(first?.where, "screen/x.ts:2");
  });
});
