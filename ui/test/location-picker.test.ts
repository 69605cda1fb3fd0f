import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import { autoAnswerAppDialogs, type DialogAnswerer } from "./support/app-dialogs";

installDom(readIndexHtml());
const picker = await import("../src/maps/location-picker");
const el = await import("../src/elements");
const stack = await import("../src/blocks/overlay-stack");
const { openModalSheet } = await import("../src/blocks/modal-sheet");

picker.wireLocationPicker();
stack.watchStaticOverlays(el.appScreen);

let host: FakeHost;
let confirmAnswer = true;
let confirmations = 0;
let dialogs: DialogAnswerer;

beforeEach(() => {
  host = useFakeHost();
  host.on("GetThing", () => ({ id: "t1", location: null, ancestor_path: [{ id: "c1", label: "Garden" }] }));
  host.on("SetThingLocation", () => null);
  host.on("ClearThingLocation", () => null);
  localStorage.clear();
  confirmAnswer = true;
  confirmations = 0;
  dialogs = autoAnswerAppDialogs(() => {
    confirmations += 1;
    return confirmAnswer;
  });
});

afterEach(() => {
  dialogs.stop();
  picker.closeLocationPicker();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function choose(precision: string): void {
  el.locationPrecisionRowEl.querySelector<HTMLElement>(`[data-precision="${precision}"]`)!.click();
}

async function saveAndSettle(): Promise<void> {
  el.locationSaveBtn.click();
  await settle();
  await settle();
}

describe("location picker for a thing", () => {
  it("sends the unsnapped point for a tier, null coordinates for a name, and the trimmed label", async () => {
    const cases: [string, string, Record<string, unknown>][] = [
      ["neighborhood", "", { precision: "neighborhood", lat: 50.85, lng: 4.35, place_label: null }],
      ["place_name", "  Grand Place ", { precision: "place_name", lat: null, lng: null, place_label: "Grand Place" }],
      ["exact", "Bench", { precision: "exact", lat: 50.85, lng: 4.35, place_label: "Bench" }],
    ];
    for (const [precision, place, sent] of cases) {
      await picker.openLocationPicker("t1", "Water the beans");
      el.locationPlaceInputEl.value = place;
      el.locationPlaceInputEl.dispatchEvent(new Event("input"));
      choose(precision);
      await saveAndSettle();
      assert.deepEqual(host.sentOfType("SetThingLocation").at(-1), { type: "SetThingLocation", thing_id: "t1", ...sent }, precision);
      assert.equal(el.locationOverlayEl.hidden, true, `${precision}: closed after saving`);
    }
    assert.equal(confirmations, 1, "only the exact tier asks");
  });

  it("asks before an exact pin, and a refusal leaves the sheet open with nothing sent", async () => {
    confirmAnswer = false;
    await picker.openLocationPicker("t1", "Bench");
    choose("exact");
    await saveAndSettle();
    assert.equal(host.sentOfType("SetThingLocation").length, 0);
    assert.equal(el.locationOverlayEl.hidden, false);
    assert.equal(el.locationSaveBtn.disabled, false);
  });

  it("keeps the sheet open and says so when the back end refuses; the disclosure stays until a save succeeds", async () => {
    host.on("SetThingLocation", () => {
      throw new Error("store down");
    });
    await picker.openLocationPicker("t1", "Bench");
    assert.equal(el.locationDisclosureEl.hidden, false);
    assert.equal(el.locationDisclosureEl.textContent, "Location is shared with everyone in Garden.");
    const originalError = console.error;
    console.error = () => undefined;
    try {
      await saveAndSettle();
    } finally {
      console.error = originalError;
    }
    assert.equal(el.locationOverlayEl.hidden, false);
    assert.equal(el.commandToastEl.textContent, "Could not save location");
    assert.equal(el.locationSaveBtn.disabled, false, "the button is enabled again");
    host.on("SetThingLocation", () => null);
    await saveAndSettle();
    assert.equal(el.commandToastEl.textContent, "Location saved");
    await picker.openLocationPicker("t1", "Bench");
    assert.equal(el.locationDisclosureEl.hidden, true, "seen once saved");
  });

  it("opens on the stored location, and clears it", async () => {
    host.on("GetThing", () => ({ id: "t1", location: { precision: "placename", placeLabel: "Market", lat: 51, lng: 4 }, ancestor_path: [] }));
    await picker.openLocationPicker("t1", "Market");
    assert.equal(el.locationPlaceInputEl.value, "Market");
    const pressed = [...el.locationPrecisionRowEl.querySelectorAll<HTMLElement>('[aria-pressed="true"]')].map((b) => b.dataset["precision"]);
    assert.deepEqual(pressed, ["place_name"], "the stored spelling without underscore is read");
    assert.equal(el.locationDisclosureEl.textContent, "Location is shared with everyone in this collection.");
    el.locationClearBtn.click();
    await settle();
    await settle();
    assert.deepEqual(host.sentOfType("ClearThingLocation"), [{ type: "ClearThingLocation", thing_id: "t1" }]);
    assert.equal(el.locationOverlayEl.hidden, true);
    assert.equal(el.commandToastEl.textContent, "Location cleared");
  });

  it("is opened by the item action only for a thing, after the item actions close", async () => {
    let closed = 0;
    picker.actionLocation({ id: "c1", label: "Garden", type: "things_collection" }, () => (closed += 1));
    picker.actionLocation(null, () => (closed += 1));
    await settle();
    assert.equal(closed, 0);
    assert.equal(host.sentOfType("GetThing").length, 0);
    picker.actionLocation({ id: "t1", label: "Bench", type: "thing" }, () => (closed += 1));
    await settle();
    await settle();
    assert.equal(closed, 1);
    assert.deepEqual(host.sentOfType("GetThing"), [{ type: "GetThing", thing_id: "t1" }]);
    assert.equal(picker.isLocationPickerOpen(), true);
  });
});

describe("location picker for a form field", () => {
  it("hands back a snapped value: a name alone has radius 0 and no point; Escape closes only the sheet", async () => {
    const form = openModalSheet({ backdropClass: "definition-form-modal-backdrop", panelClass: "definition-form-modal-panel", dialog: true });
    const modal = form.backdrop;
    const saved: unknown[] = [];
    try {
      picker.openGeoLocationFieldPicker({ collectionLabel: "Garden", initial: null, onSave: (v) => saved.push(v), onClear: () => undefined });
      assert.equal(el.locationOverlayEl.classList.contains("location-overlay--stacked"), true);
      assert.equal(el.locationSaveBtn.textContent, "Set");
      assert.equal(el.locationClearBtn.hidden, true, "nothing to clear yet");
      assert.ok(modal.classList.contains("definition-form-modal-backdrop--picker-open"));
      assert.equal(stack.topLayer()?.backdrop, el.locationOverlayEl, "the picker is the top layer, above the form");
      assert.ok(Number(el.locationOverlayEl.style.zIndex) > Number(modal.style.zIndex));
      el.locationPlaceInputEl.value = "Grand Place";
      el.locationPlaceInputEl.dispatchEvent(new Event("input"));
      choose("place_name");
      await saveAndSettle();
      assert.deepEqual(saved, [{ precision: "place_name", radiusM: 0, placeLabel: "Grand Place" }]);
      assert.equal(host.sentOfType("SetThingLocation").length, 0, "a field value is the form's to send");
      assert.equal(modal.classList.contains("definition-form-modal-backdrop--picker-open"), false);

      picker.openGeoLocationFieldPicker({ collectionLabel: "Garden", initial: saved[0] as never, onSave: () => undefined, onClear: () => undefined });
      assert.equal(el.locationClearBtn.hidden, false);
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
      assert.equal(picker.isLocationPickerOpen(), false);
      assert.equal(modal.isConnected, true, "Escape closed only the top layer, not the form below it");
      assert.equal(stack.topLayer()?.backdrop, modal);
      assert.equal(el.locationSaveBtn.textContent, "Save");
    } finally {
      form.close();
    }
  });
});
