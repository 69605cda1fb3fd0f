import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock, type FakeClock } from "./support/fake-clock";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import { FakeTree } from "./support/fake-tree";

installDom(readIndexHtml());
const sheet = await import("../src/sheets/command-sheet");
const toast = await import("../src/sheets/toast");
const state = await import("../src/state/ui-state");
const el = await import("../src/elements");
const { renderThingsLevel } = await import("../src/things/things-list");
const { uiState } = state;

const ROOT = "c0000000-0000-4000-8000-000000000001";
let host: FakeHost;
let tree: FakeTree;
let fake: { clock: FakeClock; restore: () => void };
sheet.wireCommandSheet();

beforeEach(async () => {
  // 2025-01-15 10:00 local time.
  fake = useFakeClock(new Date(2025, 0, 15, 10, 0, 0));
  if (uiState.commandOpen) sheet.closeCommandSheet();
  state.resetUiStateForTests();
  sheet.resetCommandSheetForTests();
  toast.resetToastForTests();
  host = useFakeHost();
  tree = new FakeTree(host);
  tree.collection(ROOT, "Home", [{ id: "t1", label: "Paint fence", color: "#1a6b5c" }, { id: "t2", label: "Leaf" }]);
  tree.add({ id: "t1a", label: "Buy paint", parent: "t1" });
  const entry = state.ensureThingsCollectionByThingId(ROOT, "Home");
  uiState.activeTab = "things";
  uiState.currentThingsCollectionId = ROOT;
  uiState.workspaceStack = [entry.root];
  await state.syncThingsForNode(ROOT, entry.root, ROOT);
});

afterEach(() => fake.restore());

function openFor(id: string, label: string, extra: Partial<Parameters<typeof sheet.openCommandSheet>[0]> = {}): void {
  sheet.openCommandSheet({
    tab: "things",
    focusedEntity: { type: "thing", id, label },
    thingListParentId: ROOT,
    ...extra,
  });
}

function typeInto(value: string): void {
  el.commandInputEl.value = value;
  el.commandInputEl.dispatchEvent(new window.Event("input"));
}

async function run<T>(operation: Promise<T>): Promise<T> {
  let done = false;
  operation.then(
    () => (done = true),
    () => (done = true),
  );
  for (let i = 0; i < 200 && !done; i += 1) await fake.clock.advance(20);
  return operation;
}

describe("renaming", () => {
  it("previews the outcome and sends the new title", async () => {
    host.on("RenameThing", (r) => {
      tree.things.get(String(r["thing_id"]))!.label = String(r["label"]);
      return null;
    });
    openFor("t2", "Leaf", { commandMode: "edit", prefillLabel: "Leaf" });
    assert.equal(el.commandTitleEl.textContent, "Edit Thing");
    assert.equal(el.commandContextEl.textContent, "Rename “Leaf”");
    // Nothing typed yet: the finding is only the disabled confirm's tooltip.
    assert.equal(el.commandInlineStatusEl.textContent, "");
    assert.equal(el.commandConfirmBtn.title, "Title unchanged.");
    assert.equal(el.commandConfirmBtn.disabled, true);
    typeInto("Leaf");
    assert.equal(el.commandInlineStatusEl.textContent, "Title unchanged.", "edited: it shows");
    typeInto("  ");
    assert.equal(el.commandInlineStatusEl.textContent, "Enter a title.");
    typeInto("Leaves");
    assert.equal(el.commandInlineStatusEl.textContent, "Rename to “Leaves”.");
    assert.equal(el.commandConfirmBtn.disabled, false);
    await run(sheet.executeCommandSheet());
    assert.deepEqual(host.sentOfType("RenameThing"), [{ type: "RenameThing", thing_id: "t2", label: "Leaves" }]);
    assert.equal(uiState.commandOpen, false);
    assert.equal(el.commandToastEl.textContent, "Renamed to “Leaves”");
    assert.equal(uiState.workspaceStack[0]?.children?.find((c) => c.id === "t2")?.label, "Leaves");
  });

  it("confirms a rename with the one thing, and reloads the level only when the stored title differs", async () => {
    let stores = true;
    host.on("RenameThing", (r) => {
      if (stores) tree.things.get(String(r["thing_id"]))!.label = String(r["label"]);
      return null;
    });
    const levelLoads = () => host.sentOfType("GetThings").length;
    const before = levelLoads();
    openFor("t2", "Leaf", { commandMode: "edit", prefillLabel: "Leaf" });
    typeInto("Leaves");
    await run(sheet.executeCommandSheet());
    await run(new Promise((resolve) => setTimeout(resolve, 0)));
    assert.deepEqual(host.sentOfType("GetThing").at(-1), { type: "GetThing", thing_id: "t2" });
    assert.equal(levelLoads(), before, "the level is not reloaded");

    // Stored under another title (renamed elsewhere meanwhile): the level shows what is stored.
    stores = false;
    openFor("t1", "Paint fence", { commandMode: "edit", prefillLabel: "Paint fence" });
    typeInto("Paint the fence");
    await run(sheet.executeCommandSheet());
    assert.ok(levelLoads() > before, "the level is reloaded");
    assert.equal(uiState.workspaceStack[0]?.children?.find((c) => c.id === "t1")?.label, "Paint fence");
  });

  it("paints the renamed row before the sheet closes, and a second Enter meanwhile sends nothing", async () => {
    host.on("RenameThing", (r) => {
      tree.things.get(String(r["thing_id"]))!.label = String(r["label"]);
      return null;
    });
    renderThingsLevel();
    const label = () => el.thingsListEl.querySelector('[data-thing-id="t2"] .entity-label')?.textContent;
    assert.equal(label(), "Leaf");
    openFor("t2", "Leaf", { commandMode: "edit", prefillLabel: "Leaf" });
    typeInto("Leaves");
    const done = sheet.executeCommandSheet();
    assert.equal(el.commandConfirmBtn.disabled, false, "the sheet is not restyled while the answer is awaited");
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(label(), "Leaves", "the row shows the new title at once");
    assert.equal(uiState.commandOpen, true, "the sheet closes in the task after that frame");
    document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    await run(done);
    assert.equal(uiState.commandOpen, false);
    assert.equal(host.sentOfType("RenameThing").length, 1);
  });

  it("closes without a command when the title is the same", async () => {
    openFor("t2", "Leaf", { commandMode: "edit", prefillLabel: "Leaf" });
    el.commandConfirmBtn.disabled = false;
    await run(sheet.executeCommandSheet());
    assert.equal(host.sentOfType("RenameThing").length, 0);
    assert.equal(uiState.commandOpen, false);
  });

  it("keeps the sheet open and shows the back end's message when the command fails", async () => {
    host.on("RenameThing", () => {
      throw new Error("RenameThing: label is too long");
    });
    openFor("t2", "Leaf", { commandMode: "edit", prefillLabel: "Leaf" });
    typeInto("Other");
    await run(sheet.executeCommandSheet());
    assert.equal(uiState.commandOpen, true);
    assert.equal(el.commandOverlayEl.hidden, false);
    assert.equal(el.commandToastEl.hidden, false);
    assert.equal(el.commandToastEl.textContent, "Rename failed: RenameThing: label is too long");
    // The failed rename no longer holds the sheet: Enter tries again.
    await run(sheet.executeCommandSheet());
    assert.equal(host.sentOfType("RenameThing").length, 2);
  });
});

describe("do-dates", () => {
  it("refuses past and unreadable dates and sets a valid one as the instant its local day starts", async () => {
    host.on("SetThingDoDate", () => null);
    openFor("t2", "Leaf", { commandMode: "do-date" });
    assert.equal(el.commandInlineStatusEl.textContent, "Pick a date to set a Do-date.");
    const cases: [string, string, boolean][] = [
      ["2025-01-14", "Pick today or a future date.", false],
      ["2025-00-10", "Enter a valid date.", false],
      ["15/01/2025", "Enter a valid date.", false],
      ["2025-02-30", "Set Do-date for “Leaf” to Mar 2, 2025", true],
      ["2025-01-15", "Set Do-date for “Leaf” to Jan 15, 2025", true],
    ];
    for (const [value, text, enabled] of cases) {
      typeInto(value);
      assert.equal(el.commandInlineStatusEl.textContent, text, value);
      assert.equal(el.commandConfirmBtn.disabled, !enabled, value);
    }
    await run(sheet.executeCommandSheet());
    assert.deepEqual(host.sentOfType("SetThingDoDate"), [{ type: "SetThingDoDate", thing_id: "t2", do_date: "2025-01-14T23:00:00.000Z" }]);
    assert.equal(el.commandToastEl.textContent, "Do-date set to Jan 15, 2025");
  });

  it("removes a set do-date", async () => {
    host.on("SetThingDoDate", () => null);
    openFor("t2", "Leaf", { commandMode: "do-date", doDateWasSet: true, doDateValue: "2025-02-01" });
    assert.equal(el.commandConfirmRemoveBtn.hidden, false);
    assert.equal(el.commandInputEl.value, "2025-02-01");
    el.commandConfirmRemoveBtn.click();
    await fake.clock.advance(50);
    assert.deepEqual(host.sentOfType("SetThingDoDate"), [{ type: "SetThingDoDate", thing_id: "t2", do_date: null }]);
    assert.equal(el.commandToastEl.textContent, "Do-date removed");
  });
});

describe("colours", () => {
  it("asks about sub-things before writing anything; this Thing only colours one thing", async () => {
    host.on("SetThingColor", () => null);
    openFor("t1", "Paint fence", { commandMode: "color", thingColorValue: "#1a6b5c" });
    const swatches = [...el.commandColorPickerEl.querySelectorAll<HTMLButtonElement>(".command-color-picker__swatch")];
    assert.equal(swatches.length, 10);
    const other = swatches.find((s) => s.dataset["colorHex"]?.toLowerCase() !== "#1a6b5c")!;
    other.click();
    assert.equal(el.commandConfirmBtn.disabled, false);
    await run(sheet.executeCommandSheet());
    assert.equal(host.sentOfType("SetThingColor").length, 0, "nothing written before the answer");
    assert.equal(el.commandColorDescendantsEl.hidden, false);
    assert.equal(el.commandColorDescendantsTextEl.textContent, "Also apply this color to 1 sub-Thing?");
    assert.equal(el.commandConfirmBtn.disabled, true);
    await run(sheet.applyPendingThingColor(false));
    assert.deepEqual(
      host.sentOfType("SetThingColor").map((r) => r["thing_id"]),
      ["t1"],
    );
    assert.equal(el.commandToastEl.textContent, "Color updated for “Paint fence”");
    assert.equal(uiState.commandOpen, false);
  });

  it("colours every sub-thing when asked to", async () => {
    host.on("SetThingColor", () => null);
    openFor("t1", "Paint fence", { commandMode: "color", thingColorValue: null });
    typeIntoColor("#8B1E3F");
    await run(sheet.executeCommandSheet());
    await run(sheet.applyPendingThingColor(true));
    assert.deepEqual(
      host.sentOfType("SetThingColor").map((r) => `${r["thing_id"]}=${r["color"]}`),
      ["t1=#8b1e3f", "t1a=#8b1e3f"],
    );
    assert.equal(el.commandToastEl.textContent, "Color updated for “Paint fence” and sub-Things");
  });

  it("reports an unchanged colour in any letter case or short form, and a faint one", () => {
    openFor("t2", "Leaf", { commandMode: "color", thingColorValue: "#335566" });
    for (const [value, text] of [
      ["#356", "Color unchanged."],
      ["#335566".toUpperCase(), "Color unchanged."],
      ["#fefefe", "That color is too faint on light and dark backgrounds — try another."],
    ] as const) {
      typeIntoColor(value);
      assert.equal(el.commandInlineStatusEl.textContent, text, value);
      assert.equal(el.commandConfirmBtn.disabled, true, value);
    }
  });
});

function typeIntoColor(value: string): void {
  el.commandColorCustomEl.value = value;
  el.commandColorCustomEl.dispatchEvent(new window.Event("input"));
}

describe("the toast", () => {
  it("replaces a visible toast and restarts its 2800 ms timer", async () => {
    toast.showCommandToast("first");
    await fake.clock.advance(2000);
    toast.showCommandToast("second");
    await fake.clock.advance(2000);
    assert.equal(el.commandToastEl.hidden, false);
    assert.equal(el.commandToastEl.textContent, "second");
    await fake.clock.advance(800);
    assert.equal(el.commandToastEl.hidden, true);
  });

  it("copies its text on Ctrl+C, but not while the focus is in a text field", async () => {
    const copied: string[] = [];
    Object.defineProperty(window.navigator, "clipboard", {
      value: { writeText: async (text: string) => void copied.push(text) },
      configurable: true,
    });
    toast.showCommandToast("  Rename failed: boom ");
    assert.equal(el.commandToastEl.title, "Click or Ctrl+C to copy");
    const press = () => document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "c", ctrlKey: true, bubbles: true, cancelable: true }));
    el.commandInputEl.focus();
    press();
    await fake.clock.advance(1);
    assert.deepEqual(copied, []);
    el.commandInputEl.blur();
    press();
    await fake.clock.advance(1);
    assert.deepEqual(copied, ["Rename failed: boom"]);
  });
});
