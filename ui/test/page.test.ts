import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { JSDOM } from "jsdom";

describe("page skeleton", () => {
  it("declares every element the handles name, each once", async () => {
    installDom(readIndexHtml());
    const handles = await import("../src/elements");
    assert.deepEqual(handles.missingElementHandles(), []);
    const names = Object.keys(handles).filter((k) => k !== "missingElementHandles");
    assert.equal(names.length, 257);
    for (const name of names) {
      const el = (handles as unknown as Record<string, unknown>)[name];
      assert.ok(el instanceof window.HTMLElement, name);
    }
    const ids = [...document.querySelectorAll("[id]")].map((el) => el.id);
    assert.deepEqual(
      ids.filter((id, i) => ids.indexOf(id) !== i),
      [],
      "no id is declared twice",
    );
    assert.equal(handles.commandSheetEl.classList.contains("command-sheet"), true);
    assert.equal(handles.installIdEl.id, "device-id-display");
    assert.equal(handles.relayUrlInput.tagName, "INPUT");
  });

  it("shows only the Plan tab at load, overlays hidden and modal", () => {
    const doc = new JSDOM(readIndexHtml()).window.document;
    const panels = [...doc.querySelectorAll('[role="tabpanel"]')].map((p) => [p.id, p.hasAttribute("hidden")]);
    assert.deepEqual(panels, [
      ["things-tab", true],
      ["chat-tab", true],
      ["home-tab", false],
    ]);
    const overlays = [...doc.querySelectorAll('[id$="-overlay"]')];
    assert.equal(overlays.length, 13);
    for (const overlay of overlays) {
      assert.equal(overlay.hasAttribute("hidden"), true, overlay.id);
      const sheet = overlay.querySelector('[role="dialog"]');
      assert.equal(sheet?.getAttribute("aria-modal"), "true", overlay.id);
    }
    assert.deepEqual(
      [...doc.querySelectorAll("[data-locale]")].map((b) => b.getAttribute("data-locale")),
      ["en", "nl", "fr", "de", "es", "uk", "it", "pt", "ru", "zh"],
    );
    assert.equal(doc.querySelectorAll("[style]").length, 0, "no inline style attributes: the policy would refuse them");
    assert.equal(doc.querySelectorAll("script").length, 2, "the theme bootstrap and the main module only");
  });
});
