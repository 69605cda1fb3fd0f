import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { useFakeClock } from "./support/fake-clock";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import { FakeTree } from "./support/fake-tree";

installDom(readIndexHtml());
const actions = await import("../src/sheets/item-actions");
const state = await import("../src/state/ui-state");
const seamsModule = await import("../src/things/screen-seams");
const el = await import("../src/elements");

const { uiState } = state;
const ROOT = "c0000000-0000-4000-8000-000000000001";
const tick = () => new Promise((resolve) => setImmediate(resolve));
let host: FakeHost;
let tree: FakeTree;
let wired = false;

beforeEach(() => {
  useFakeClock();
  state.resetUiStateForTests();
  seamsModule.resetScreenSeamsForTests();
  actions.resetItemActionsForTests();
  actions.closeItemActions();
  if (!wired) {
    actions.wireItemActions();
    wired = true;
  }
  host = useFakeHost();
  tree = new FakeTree(host).collection(ROOT, "Home", [
    { id: "a", label: "Garden" },
    { id: "b", label: "Kitchen" },
  ]);
  tree.add({ id: "a1", label: "Roses", parent: "a" }).add({ id: "b1", label: "Knives", parent: "b" });
  const entry = state.ensureThingsCollectionByThingId(ROOT, "Home");
  uiState.currentThingsCollectionId = ROOT;
  uiState.workspaceStack = [entry.root];
  uiState.activeTab = "chat";
});

function shown(): string[] {
  return [...el.itemActionsButtonsEl.querySelectorAll<HTMLElement>("button")].filter((b) => !b.hidden).map((b) => b.id);
}

describe("the message actions", () => {
  it("shows only the message buttons, with the text cut to 57 characters past 60", () => {
    const long = "x".repeat(61);
    actions.openMessageActions("m1", long);
    assert.deepEqual(shown(), ["item-action-msg-details", "item-action-create-from-msg", "item-action-attach-msg"]);
    assert.equal(el.itemActionsTitleEl.textContent, `${"x".repeat(57)}…`);
    assert.equal(uiState.itemActionsMode, "message");
    actions.closeItemActions();
    actions.openMessageActions("m2", "x".repeat(60));
    assert.equal(el.itemActionsTitleEl.textContent, "x".repeat(60));
  });

  it("attaches the message to a thing picked from the whole collection, children before their subtrees", async () => {
    let fail = true;
    host.on("AttachMessageToThing", () => {
      if (fail) throw new Error("Message not found");
      return null;
    });
    actions.openMessageActions("m1", "Buy seeds");
    el.itemActionAttachMsgBtn.click();
    await tick();
    await tick();
    assert.equal(el.itemActionsButtonsEl.hidden, true);
    const picks = [...el.itemActionsThingPickerListEl.querySelectorAll<HTMLButtonElement>("button")];
    assert.deepEqual(picks.map((b) => b.textContent), ["Garden", "Kitchen", "Roses", "Knives"]);
    picks[2]!.click();
    await tick();
    assert.equal(el.commandToastEl.textContent, "Attach failed: Message not found");
    assert.equal(uiState.itemActionsOpen, true, "a failure keeps the sheet");
    fail = false;
    picks[2]!.click();
    await tick();
    assert.deepEqual(host.sentOfType("AttachMessageToThing").at(-1), { type: "AttachMessageToThing", message_id: "m1", thing_id: "a1" });
    assert.equal(uiState.itemActionsOpen, false);
    assert.equal(el.commandToastEl.textContent, "Message attached");
  });

  it("says so when the collection is empty, and hands a new thing from the message to the command sheet", async () => {
    tree.things.clear();
    actions.openMessageActions("m1", "Call the plumber");
    await actions.showAttachThingPicker();
    assert.equal(el.itemActionsThingPickerListEl.textContent, "No Things here.");
    actions.closeItemActions();
    actions.openMessageActions("m1", "Call the plumber");
    el.itemActionCreateFromMsgBtn.click();
    assert.equal(uiState.itemActionsOpen, false);
    assert.equal(uiState.commandOpen, true);
    assert.equal((uiState.commandPayload as { createFromMessageId?: string } | null)?.createFromMessageId, "m1");
    assert.equal((uiState.commandPayload as { createFromMessageParentId?: string } | null)?.createFromMessageParentId, ROOT);
    assert.equal((el.commandInputEl as HTMLInputElement).value, "Call the plumber");
  });
});

describe("the move button", () => {
  it("is offered for a thing and says moving is not built", () => {
    state.ensureThingsCollectionByThingId(ROOT, "Home").root.children = [
      { id: "a", label: "Garden", type: "thing", creator: null, thing_type: "note", status: "open", assignees: [], color: null, special: false, helpMe: false, photo_thumb: null, photo_content_hash: null, photo_things_collection_id: null, location: null, content_locale: null, thing_type_version: null, appearance_title: null, appearance_subtitle: null },
    ];
    uiState.activeTab = "things";
    actions.openItemActions({ thingId: "a", label: "Garden", parentId: ROOT });
    assert.equal(el.itemActionMoveBtn.hidden, false);
    el.itemActionMoveBtn.click();
    assert.equal(el.commandToastEl.textContent, "Move not implemented");
    assert.equal(uiState.itemActionsOpen, false);
  });
});

describe("the location button", () => {
  const node = (id: string, label: string, thingType: string) => ({
    id, label, type: "thing" as const, creator: null, thing_type: thingType, status: "open", assignees: [], color: null,
    special: false, helpMe: false, photo_thumb: null, photo_content_hash: null, photo_things_collection_id: null, location: null,
    content_locale: null, thing_type_version: null, appearance_title: null, appearance_subtitle: null,
  });

  beforeEach(() => {
    const root = state.ensureThingsCollectionByThingId(ROOT, "Home").root;
    root.children = [node("a", "Garden", "note"), node("t", "Call mum", "thing"), node("p", "Beach", "photo")];
    root.deletedChildren = [node("d", "Old shed", "note")];
    uiState.activeTab = "things";
  });

  for (const [id, label, offered] of [
    ["a", "Garden", true],
    ["p", "Beach", true],
    ["t", "Call mum", false],
    ["d", "Old shed", false],
  ] as const) {
    it(`is ${offered ? "offered" : "not offered"} for ${label}`, () => {
      actions.openItemActions({ thingId: id, label, parentId: ROOT });
      assert.equal(el.itemActionLocationBtn.hidden, !offered);
      assert.equal(el.itemActionDoDateBtn.hidden, el.itemActionLocationBtn.hidden, "shown with the do-date button");
    });
  }

  it("closes the sheet and opens the location picker for that thing", async () => {
    tree.add({ id: "a", label: "Garden", parent: ROOT, thing_type: "note" });
    actions.openItemActions({ thingId: "a", label: "Garden", parentId: ROOT });
    el.itemActionLocationBtn.click();
    assert.equal(uiState.itemActionsOpen, false);
    for (let i = 0; i < 10 && el.locationOverlayEl.hidden; i += 1) await tick();
    assert.equal(el.locationOverlayEl.hidden, false);
    assert.deepEqual(host.sentOfType("GetThing").map((r) => r["thing_id"]), ["a"]);
  });
});

describe("deleting, and taking it back", () => {
  it("offers Undo in the deleted toast, which restores the thing and what was under it", async () => {
    const { clock } = useFakeClock();
    host.on("DeleteThing", (r) => {
      for (const id of [String(r["thing_id"]), ...tree.descendants(String(r["thing_id"]))]) tree.things.get(id)!.deleted = true;
      return { deletedCount: 2 };
    });
    host.on("RestoreThing", (r) => {
      tree.things.get(String(r["thing_id"]))!.deleted = false;
      return null;
    });
    uiState.activeTab = "things";
    await state.syncThingsForNode(ROOT, uiState.workspaceStack[0]!);
    const deleting = actions.performThingDelete("a", "Garden", 1);
    for (let i = 0; i < 20; i += 1) await clock.advance(100);
    await deleting;
    const undo = el.commandToastEl.querySelector<HTMLButtonElement>(".command-toast-action");
    assert.equal(el.commandToastEl.firstChild?.textContent, "Deleted Garden and 1 sub-Thing");
    assert.equal(undo?.textContent, "Undo");
    undo!.click();
    for (let i = 0; i < 20; i += 1) await clock.advance(100);
    assert.deepEqual(
      host.sentOfType("RestoreThing").map((r) => r["thing_id"]),
      ["a", "a1"],
      "the thing first, then what was under it",
    );
    assert.equal(el.commandToastEl.textContent, "Restored “Garden”");
    assert.equal(tree.things.get("a1")?.deleted, false);
  });

  it("deletes the selected row with the Delete key, asking first when things are under it", async () => {
    const { clock } = useFakeClock();
    const keyboard = await import("../src/nav/gestures-keyboard");
    keyboard.installGestureHandlers();
    host.on("DeleteThing", () => ({ deletedCount: 1 }));
    uiState.activeTab = "things";
    el.thingsLevelViewEl.hidden = false;
    el.thingsHistoryViewEl.hidden = true;
    await state.syncThingsForNode(ROOT, uiState.workspaceStack[0]!);
    uiState.thingsSelectedEntityId = "b";
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true, cancelable: true }));
    for (let i = 0; i < 20; i += 1) await clock.advance(50);
    assert.equal(host.sentOfType("DeleteThing").length, 0, "Kitchen has a thing under it: the question comes first");
    assert.equal(el.itemActionsConfirmEl.hidden, false);
    assert.equal(el.itemActionsConfirmTextEl.textContent, "Delete Kitchen and 1 sub-Thing?");
    el.itemActionsConfirmDeleteBtn.click();
    for (let i = 0; i < 40; i += 1) await clock.advance(100);
    assert.deepEqual(host.sentOfType("DeleteThing"), [{ type: "DeleteThing", thing_id: "b" }]);
  });
});
