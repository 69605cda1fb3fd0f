import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { useFakeClock } from "./support/fake-clock";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import { FakeTree } from "./support/fake-tree";

installDom(readIndexHtml());
const add = await import("../src/sheets/add-flows");
const state = await import("../src/state/ui-state");

const { uiState } = state;
const ROOT = "c0000000-0000-4000-8000-000000000001";
let host: FakeHost;

beforeEach(() => {
  useFakeClock();
  state.resetUiStateForTests();
  add.resetAddFlowsForTests();
  host = useFakeHost();
  new FakeTree(host).collection(ROOT, "Home");
  const entry = state.ensureThingsCollectionByThingId(ROOT, "Home");
  uiState.currentThingsCollectionId = ROOT;
  uiState.workspaceStack = [entry.root];
});

describe("the type chooser's entries", () => {
  it("names a definition by its label, else by its id without the version", () => {
    const table: [string, string | null, string][] = [
      ["@acme/bikes/repair-job@2.1.0", "  Repair job ", "Repair job"],
      ["@acme/bikes/repair-job@2.1.0", null, "repair-job"],
      ["@acme/bikes/repair-job@2.1.0", "   ", "repair-job"],
      ["plain", null, "plain"],
    ];
    for (const [id, label, want] of table) assert.equal(add.definitionDisplayName({ id, label }), want, `${id} ${label}`);
  });

  it("lists adopted packs first by kind and name, skips units and stock, then the rest by category", () => {
    const defs = [
      { id: "p/flow@1", label: "Flow", isProcess: true },
      { id: "p/alpha@1", label: "Alpha" },
      { id: "p/link@1", label: "Link", isRelationship: true },
      { id: "u/kg@1", label: "kg", isUnit: true },
      { id: "s/bolt@1", label: "Bolt", inventoriable: true },
      { id: "x/zeta@1", label: "Zeta", category: "Tools" },
      { id: "x/beta@1", label: "Beta" },
      { id: "x/apple@1", label: "Apple", category: "Food" },
      { id: "x/off@1", label: "Off" },
    ];
    const packs = [
      { packId: "units", label: "Units <pack>", memberIds: ["u/kg@1", "s/bolt@1"], adopted: true },
      { packId: "p", label: "Workshop", memberIds: ["p/link@1", "p/flow@1", "p/alpha@1"], adopted: true },
      { packId: "q", label: "Not adopted", memberIds: ["x/beta@1"], adopted: false },
    ];
    const enabled = defs.filter((d) => d.id !== "x/off@1").map((d) => d.id);
    const entries = add.chooserEntries(enabled, defs, packs).map((e) => (e.kind === "group" ? `[${e.text}]` : e.text));
    assert.deepEqual(entries, ["[Workshop]", "📦 Alpha", "▶️ Flow", "🔗 Link", "[Food]", "📦 Apple", "[Tools]", "📦 Zeta", "📦 Beta"]);
    assert.deepEqual(add.chooserEntries([], defs, packs), []);
  });

  it("shows exactly Photo and Text for a collection without enabled definitions", async () => {
    host.on("GetThingsCollectionDefinitionAvailability", () => []);
    add.openThingTypeChooser("fab");
    await new Promise((resolve) => setImmediate(resolve));
    const buttons = [...document.querySelectorAll(".fab-type-chooser--visible .fab-type-chooser-btn")].map((b) => b.textContent);
    assert.deepEqual(buttons, ["📷 Photo", "✏️ Text"]);
    (document.querySelector(".fab-type-chooser-backdrop") as HTMLElement).click();
    assert.equal(add.isThingTypeChooserOpen(), false);
  });
});

describe("the text thing dialog", () => {
  it("asks for a title, then creates the text thing with its place and shows the back end's refusal", async () => {
    host.on("CreateGovernedThing", () => {
      throw new Error("Parent is deleted");
    });
    add.openTextThingEntryFromThingsView("fab");
    const panel = document.querySelector(".text-thing-modal-panel") as HTMLElement;
    const create = panel.querySelector<HTMLButtonElement>("[data-primary-action]") as HTMLButtonElement;
    create.click();
    assert.equal(panel.querySelector(".text-thing-entry__error")?.textContent, "Enter a title.");
    assert.deepEqual(host.sentOfType("CreateGovernedThing"), []);
    const title = panel.querySelector<HTMLInputElement>(".text-thing-entry__title") as HTMLInputElement;
    title.value = "Paint";
    panel.querySelector<HTMLButtonElement>(".text-thing-entry__bottom")?.click();
    create.click();
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(host.sentOfType("CreateGovernedThing"), [
      { type: "CreateGovernedThing", parent_id: ROOT, definition_id: "@orvane/text-thing@1.0.0", label: "Paint", place_at_bottom: true },
    ]);
    assert.equal(panel.querySelector(".definition-form-status")?.textContent, "Could not create: Parent is deleted");
    assert.equal(create.disabled, false, "the person can try again");
    add.openTextThingEntryFromThingsView("fab");
    assert.equal(document.querySelectorAll(".text-thing-modal-backdrop").length, 1, "one dialog at a time");
  });
});
