import { installDom, readIndexHtml, setPageUrl } from "./support/dom";
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { useFakeClock } from "./support/fake-clock";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import { FakeTree } from "./support/fake-tree";

installDom(readIndexHtml());
const add = await import("../src/sheets/add-flows");
const state = await import("../src/state/ui-state");
const photo = await import("../src/sheets/photo-pick");
const { HostDeferredError } = await import("../src/host/errors");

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

  it("shows exactly Photo, Text and Schedule for a collection without enabled definitions", async () => {
    host.on("GetThingsCollectionDefinitionAvailability", () => []);
    add.openThingTypeChooser("fab");
    await new Promise((resolve) => setImmediate(resolve));
    const buttons = [...document.querySelectorAll(".fab-type-chooser--visible .fab-type-chooser-btn")].map((b) => b.textContent);
    assert.deepEqual(buttons, ["📷 Photo", "✏️ Text", "🗓️ Schedule"]);
    (document.querySelector(".fab-type-chooser-backdrop") as HTMLElement).click();
    assert.equal(add.isThingTypeChooserOpen(), false);
  });
});

describe("the text thing dialog", () => {
  const BOTTOM = "f698bea0-1ea8-4b36-8601-49e732531911";
  const chip = (fieldId: string, label: string) => ({
    fieldId, label, shape: { kind: "boolean" }, capabilities: [{ capability: "toggle-chip" }, { capability: "create-action" }],
  });
  const answerTextThingForm = () => {
    const fields = [chip(BOTTOM, "Move to bottom")];
    host.on("GetThingDefinition", () => ({ id: "@orvane/text-thing@1.0.0", label: "Text thing", trust: "official", fields }));
    host.on("GetDefinitionForm", () => ({
      flowGuideId: "details",
      fields,
      activeBoxes: [
        { id: "details", fields, canContinueWithoutChoice: true, decisions: [{ id: "continue:details", label: "Continue", enabled: true, advances: true, fromFormBox: "details" }] },
      ],
      runCompleted: false,
    }));
  };
  const settle = async (clock: { advance(ms: number): Promise<void> }) => {
    for (let i = 0; i < 5; i += 1) await clock.advance(20);
  };

  it("asks for a title, then creates the text thing at its place through the definition's form, and shows the refusal", async () => {
    const { clock } = useFakeClock();
    answerTextThingForm();
    host.on("CreateGovernedThing", () => {
      throw new Error("Parent is deleted");
    });
    add.openTextThingEntryFromThingsView("fab");
    await settle(clock);
    const panel = document.querySelector(".text-thing-modal-panel") as HTMLElement;
    const title = panel.querySelector<HTMLInputElement>(".definition-form-leading .text-thing-entry__title") as HTMLInputElement;
    assert.ok(title, "the title row comes before the form's own rows");
    const create = () => panel.querySelector<HTMLButtonElement>("[data-primary-action]") as HTMLButtonElement;
    assert.equal(create().textContent, "Add");
    create().click();
    await settle(clock);
    assert.equal(panel.querySelector(".text-thing-entry__error")?.textContent, "Enter a title.");
    assert.deepEqual(host.sentOfType("CreateGovernedThing"), []);
    title.value = "Paint";
    title.dispatchEvent(new Event("input", { bubbles: true }));
    await settle(clock);
    assert.equal((panel.querySelector(".text-thing-entry__error") as HTMLElement).hidden, true);
    assert.equal(create().disabled, false, "a fixed title makes Add live again");
    [...panel.querySelectorAll<HTMLButtonElement>(".definition-form-chip")].find((b) => b.textContent === "Move to bottom")?.click();
    await settle(clock);
    create().click();
    await settle(clock);
    assert.deepEqual(host.sentOfType("CreateGovernedThing"), [
      { type: "CreateGovernedThing", parent_id: ROOT, definition_id: "@orvane/text-thing@1.0.0", label: "Paint", place_at_bottom: true },
    ]);
    assert.match(panel.querySelector(".decision-apply-error")?.textContent ?? "", /Parent is deleted/);
    add.openTextThingEntryFromThingsView("fab");
    assert.equal(document.querySelectorAll(".text-thing-modal-backdrop").length, 1, "one dialog at a time");
  });

  it("keeps the keys in the title: the form's own first field never takes the focus", async () => {
    const { clock } = useFakeClock();
    answerTextThingForm();
    const notes = { fieldId: "f95afd95-a13f-4a95-bf91-468f2719ecb7", label: "Place", shape: { kind: "string" }, capabilities: [] };
    const fields = [notes, chip(BOTTOM, "Move to bottom")];
    host.on("GetThingDefinition", () => ({ id: "@orvane/text-thing@1.0.0", label: "Text thing", fields }));
    host.on("GetDefinitionForm", () => ({
      flowGuideId: "details",
      fields,
      activeBoxes: [{ id: "details", fields, canContinueWithoutChoice: true, decisions: [{ id: "continue:details", label: "Continue", enabled: true, advances: true }] }],
    }));
    const focused: string[] = [];
    const onFocus = (event: Event) => focused.push((event.target as HTMLElement).className || (event.target as HTMLElement).tagName);
    document.addEventListener("focusin", onFocus);
    try {
      add.openTextThingEntryFromThingsView("fab");
      assert.equal(document.querySelector(".text-thing-modal-panel .text-thing-entry__title"), null, "no title to type into before the form is drawn");
      await settle(clock);
      const title = document.querySelector<HTMLInputElement>(".text-thing-modal-panel .text-thing-entry__title");
      assert.ok(document.querySelector(".text-thing-modal-panel .definition-form-field input"), "the form has a text field of its own");
      assert.equal(document.activeElement, title, JSON.stringify(focused) + (document.activeElement as HTMLElement).className);
      assert.deepEqual(focused.filter((c) => c !== "text-thing-entry__title" && c !== "definition-form-modal-close"), []);
    } finally {
      document.removeEventListener("focusin", onFocus);
    }
  });

  it("edits a text thing's title, do-date and colour, each by its own command", async () => {
    const { clock } = useFakeClock();
    const sent: string[] = [];
    for (const type of ["RenameThing", "SetThingDoDate", "SetThingColor", "AdoptLegacyTextThing"]) host.on(type, () => (sent.push(type), {}));
    let saved = 0;
    add.openTextThingEditDialog({ thingId: "t1", label: "Paint", doDate: null, color: "#8b2a1a", onSaved: () => (saved += 1) });
    const panel = document.querySelector(".text-thing-modal-panel") as HTMLElement;
    const title = panel.querySelector<HTMLInputElement>(".text-thing-entry__title") as HTMLInputElement;
    const save = panel.querySelector<HTMLButtonElement>("[data-primary-action]") as HTMLButtonElement;
    title.value = "  ";
    save.click();
    assert.equal(panel.querySelector(".text-thing-entry__error")?.textContent, "Enter a title.");
    title.value = "Paint the fence";
    save.click();
    await settle(clock);
    assert.deepEqual(sent, ["AdoptLegacyTextThing", "RenameThing"], "only what changed is sent");
    assert.equal(saved, 1);
    assert.equal(document.querySelector(".text-thing-modal-backdrop"), null);
  });
});

describe("photos", () => {
  const tick = () => new Promise((resolve) => setImmediate(resolve));
  const withHttpHost = async (run: () => Promise<void>) => {
    window.__ORVANE_HTTP_HOST__ = true;
    try {
      await run();
    } finally {
      delete window.__ORVANE_HTTP_HOST__;
    }
  };

  it("words a failure from its message, a string, the camera's structured errors, else JSON", () => {
    const table: [unknown, string][] = [
      [new Error("disk full"), "disk full"],
      ["plain text", "plain text"],
      [{ Cancelled: null }, "Camera operation was cancelled by user"],
      [{ type: "PermissionDenied" }, "Camera permission denied"],
      [{ kind: "NoCameraAvailable" }, "No camera available on this device"],
      [{ ReadFailed: "bad jpeg" }, "bad jpeg"],
      [{ Unknown: "who knows" }, "who knows"],
      [{ code: 7 }, '{"code":7}'],
      [undefined, "Unknown error"],
    ];
    for (const [err, want] of table) assert.equal(photo.photoErrorText(err), want, JSON.stringify(err));
    assert.equal(photo.isCancellation({ Cancelled: null }), true);
    assert.equal(photo.isCancellation(new Error("Camera permission denied")), false);
  });

  it("takes the camera's answer as a path (a file URL decoded) or else as base64 data", () => {
    assert.deepEqual(photo.cameraResult("/sdcard/DCIM/a.jpg"), { path: "/sdcard/DCIM/a.jpg" });
    assert.deepEqual(photo.cameraResult("file:///sdcard/My%20Pics/b.jpg"), { path: "/sdcard/My Pics/b.jpg" });
    assert.deepEqual(photo.cameraResult("iVBORw0KGgo="), { base64: "iVBORw0KGgo=" });
  });

  it("opens the fallback dialog when the HTTP host has no dialog: no file path to type, and a dropped image is added", async () => {
    await withHttpHost(async () => {
      host.pickOpenFile = async () => {
        throw new HostDeferredError("contentHub");
      };
      let fail = true;
      host.on("AddPhotoThing", () => {
        if (fail) throw new Error("failed to decode image");
        return { thingId: "p1" };
      });
      host.on("WaitForThingIndexReady", () => true);
      host.on("GetThings", () => []);
      host.on("GetDeletedThings", () => []);
      await add.startPhotoFlow();
      const sheet = document.getElementById("photo-pick-sheet") as HTMLElement;
      assert.ok(sheet, "the fallback dialog is shown");
      assert.equal(sheet.getAttribute("aria-label"), "Add photo");
      // The core reads no path the page names: the dialog asks for none.
      assert.equal(sheet.querySelector("input"), null);
      const zone = document.getElementById("photo-pick-drop") as HTMLElement;
      const drop = () => {
        const event = new window.Event("drop", { bubbles: true, cancelable: true }) as Event & { dataTransfer: unknown };
        // The page reads the dropped file's bytes (jsdom's File cannot).
        const file = { name: "cat.png", type: "image/png", size: 3, arrayBuffer: async () => new Uint8Array([1, 2, 3]).buffer };
        Object.defineProperty(event, "dataTransfer", { value: { files: [file] } });
        zone.dispatchEvent(event);
      };
      drop();
      await tick();
      await tick();
      assert.equal(document.getElementById("command-toast")?.textContent, "Failed to add photo: failed to decode image");
      assert.ok(document.getElementById("photo-pick-overlay"), "a failure leaves the dialog open");
      fail = false;
      drop();
      await tick();
      await tick();
      await tick();
      assert.equal(document.getElementById("photo-pick-overlay"), null);
      assert.equal(document.getElementById("command-toast")?.hidden, true, "the failure's toast goes once a photo is added");
      const sent = host.sentOfType("AddPhotoThing");
      assert.equal(sent.length, 2);
      assert.deepEqual(sent[1], { type: "AddPhotoThing", parent_id: ROOT, source_bytes_base64: "AQID", source_filename: "cat.png" });
    });
  });

  it("adds a dropped image, ignores a dropped non-image, and closes with false on Cancel", async () => {
    host.on("AddPhotoThing", () => ({ thingId: "p2" }));
    host.on("WaitForThingIndexReady", () => true);
    host.on("GetThings", () => []);
    host.on("GetDeletedThings", () => []);
    const sink = {
      byPath: async () => undefined,
      byFile: async (file: File) => {
        dropped.push(file.name);
      },
    };
    const dropped: string[] = [];
    const opened = photo.openPhotoPickDialog(sink);
    const zone = document.getElementById("photo-pick-drop") as HTMLElement;
    const dropEvent = (file: File) => {
      const event = new window.Event("drop", { bubbles: true, cancelable: true }) as Event & { dataTransfer: unknown };
      Object.defineProperty(event, "dataTransfer", { value: { files: [file] } });
      return event;
    };
    zone.dispatchEvent(new window.Event("dragover", { bubbles: true, cancelable: true }));
    assert.ok(zone.classList.contains("photo-pick-drop--active"));
    zone.dispatchEvent(dropEvent(new window.File(["x"], "notes.txt", { type: "text/plain" })));
    assert.equal(zone.classList.contains("photo-pick-drop--active"), false);
    await tick();
    assert.deepEqual(dropped, []);
    zone.dispatchEvent(dropEvent(new window.File(["x"], "cat.png", { type: "image/png" })));
    assert.equal(await opened, true);
    assert.deepEqual(dropped, ["cat.png"]);

    const again = photo.openPhotoPickDialog(sink);
    (document.getElementById("photo-pick-sheet") as HTMLElement).click();
    assert.ok(document.getElementById("photo-pick-overlay"), "a click inside the sheet keeps it open");
    (document.getElementById("photo-pick-cancel") as HTMLButtonElement).click();
    assert.equal(await again, false);
  });

  it("says why the shell's file dialog did not open, and offers a drop zone that opens no file chooser of its own", async () => {
    const ua = window.navigator.userAgent;
    Object.defineProperty(window.navigator, "userAgent", { value: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", configurable: true });
    // The shell's bridge; the fake host answers every call.
    window.__ORVANE_IPC__ = { invoke: async () => undefined };
    try {
      const cases: [string, string][] = [
        ["no file chooser portal on this desktop", "This desktop offers no file chooser to the app (no file chooser portal is running), so pick the photo here: drop it or paste it."],
        ["the dialog broke", "The file chooser did not open (the dialog broke), so pick the photo here: drop it or paste it."],
      ];
      for (const [error, reason] of cases) {
        host.pickOpenFile = async () => {
          throw new Error(error);
        };
        await add.startPhotoFlow();
        const sheet = document.getElementById("photo-pick-sheet") as HTMLElement;
        assert.equal(sheet.querySelector(".photo-pick-reason")?.textContent, reason);
        const zone = document.getElementById("photo-pick-drop") as HTMLElement;
        // The page's file input would open the same chooser, silently: the zone takes drops only.
        assert.equal(zone.tagName, "DIV", error);
        zone.click();
        assert.equal(document.querySelector('input[type="file"]'), null, error);
        (document.getElementById("photo-pick-cancel") as HTMLButtonElement).click();
        assert.equal(document.getElementById("photo-pick-overlay"), null);
      }
      // Elsewhere the zone is the way to the file input.
      const opened = photo.openPhotoPickDialog({ byPath: async () => undefined, byFile: async () => undefined });
      const zone = document.getElementById("photo-pick-drop") as HTMLElement;
      assert.equal(zone.tagName, "BUTTON");
      zone.click();
      assert.ok(document.querySelector('input[type="file"]'), "a click opens the file input");
      document.querySelector('input[type="file"]')?.remove();
      (document.getElementById("photo-pick-cancel") as HTMLButtonElement).click();
      assert.equal(await opened, false);
    } finally {
      delete window.__ORVANE_IPC__;
      Object.defineProperty(window.navigator, "userAgent", { value: ua, configurable: true });
    }
  });

  it("asks gallery or camera on a phone; the camera uses a capturing file input outside the Android shell", async () => {
    const ua = window.navigator.userAgent;
    const url = window.location.href;
    Object.defineProperty(window.navigator, "userAgent", { value: "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)", configurable: true });
    setPageUrl("https://orvane.example/");
    try {
      await add.startPhotoFlow();
      const buttons = [...document.querySelectorAll(".fab-type-chooser--visible [data-source]")].map((b) => b.textContent);
      assert.deepEqual(buttons, ["Choose from Gallery", "Use camera"]);
      let clicked: HTMLInputElement | null = null;
      const click = window.HTMLInputElement.prototype.click;
      window.HTMLInputElement.prototype.click = function (this: HTMLInputElement) {
        clicked = this;
      };
      try {
        (document.querySelector('[data-source="camera"]') as HTMLButtonElement).click();
      } finally {
        window.HTMLInputElement.prototype.click = click;
      }
      assert.equal(photo.isPhotoSourceChooserOpen(), false);
      const input = clicked as HTMLInputElement | null;
      assert.equal(input?.type, "file");
      assert.equal(input?.getAttribute("capture"), "environment");
      assert.equal(input?.accept, "image/*");
    } finally {
      Object.defineProperty(window.navigator, "userAgent", { value: ua, configurable: true });
      setPageUrl(url);
    }
  });
});
