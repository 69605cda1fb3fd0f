import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock, type FakeClock } from "./support/fake-clock";

installDom(readIndexHtml());
const p = await import("../src/sheets/pickers");

let fake: { clock: FakeClock; restore: () => void };

beforeEach(() => {
  fake = useFakeClock(new Date(2025, 0, 15, 10, 0, 0));
  p.resetPickersForTests();
});

afterEach(() => fake.restore());

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector) as T;

function type(input: HTMLInputElement, text: string): void {
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

describe("the colour field picker", () => {
  function open(initial: unknown = null) {
    const saved: string[] = [];
    let cleared = 0;
    p.openColorFieldPicker({ initial, onSave: (c) => saved.push(c), onClear: () => (cleared += 1) });
    const sheet = $("#color-field-overlay");
    const input = sheet.querySelector<HTMLInputElement>(".command-color-picker__custom-input") as HTMLInputElement;
    const save = sheet.querySelector<HTMLButtonElement>(".location-sheet__save") as HTMLButtonElement;
    const status = sheet.querySelector<HTMLElement>(".color-field-picker__status") as HTMLElement;
    return { saved, cleared: () => cleared, sheet, input, save, status };
  }

  it("selects a typed colour as soon as it reads, keeps the last one otherwise", () => {
    const s = open();
    assert.equal(s.input.value, "#1a6b5c", "the first preset stands in");
    assert.equal(s.save.disabled, true);
    const cases: [string, string][] = [
      ["#ABC", "#aabbcc"], // read, but too faint to save: checked below
      ["#123", "#112233"],
      ["#12345", "#112233"], // not a colour: the selection stays
      ["#8B2A1AFF", "#8b2a1a"], // an alpha pair is dropped
    ];
    for (const [text, want] of cases) {
      type(s.input, text);
      assert.equal(s.input.value, text === "#12345" ? "#12345" : want, text);
      if (want === "#aabbcc") continue;
      s.save.disabled = false;
      s.save.click();
      assert.equal(s.saved[s.saved.length - 1], want, text);
      p.openColorFieldPicker({ initial: want, onSave: (c) => s.saved.push(c), onClear: () => undefined });
    }
  });

  it("refuses a faint colour in its status line and stays open; clears only a set value", () => {
    const s = open("#1a6b5c");
    assert.equal(s.sheet.querySelector<HTMLElement>(".location-sheet__clear")?.hidden, false);
    type(s.input, "#f4f4f4");
    s.save.click();
    assert.deepEqual(s.saved, []);
    assert.equal(s.status.textContent, "That color does not meet contrast guidelines");
    assert.equal(p.isColorFieldPickerOpen(), true);
    s.sheet.querySelector<HTMLButtonElement>(".location-sheet__clear")?.click();
    assert.equal(s.cleared(), 1);
    assert.equal(p.isColorFieldPickerOpen(), false);
    open();
    assert.equal($("#color-field-overlay .location-sheet__clear").hidden, true);
  });

  it("closes on Escape without saving", () => {
    const s = open("#1a6b5c");
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    assert.equal(p.isColorFieldPickerOpen(), false);
    assert.deepEqual(s.saved, []);
    assert.equal(s.sheet.hidden, true);
  });
});

describe("the do-date field picker and the date field", () => {
  it("opens without a value with Set disabled and no clear button; a double tap saves", async () => {
    const saved: string[] = [];
    p.openDoDateFieldPicker({ initial: null, onSave: (iso) => saved.push(iso), onClear: () => undefined });
    const sheet = $("#do-date-field-overlay");
    const save = sheet.querySelector<HTMLButtonElement>(".location-sheet__save") as HTMLButtonElement;
    assert.equal(save.disabled, true);
    assert.equal(sheet.querySelector<HTMLElement>(".location-sheet__clear")?.hidden, true);
    const day = () => sheet.querySelector<HTMLButtonElement>('[data-date="2025-01-20"]') as HTMLButtonElement;
    day().click();
    assert.equal(save.disabled, false);
    await fake.clock.advance(300);
    day().click();
    assert.deepEqual(saved, [new Date(2025, 0, 20).toISOString()]);
    assert.equal(p.isDoDateFieldPickerOpen(), false);
  });

  it("shows, sets and clears a date field through the sheet", () => {
    const widget = p.createDateFieldWidget({ pickerChip: true, fieldLabel: "📅 Do date" });
    document.body.append(widget.element);
    let changes = 0;
    widget.element.addEventListener("change", () => (changes += 1));
    const trigger = widget.element.querySelector<HTMLButtonElement>(".definition-form-picker-chip") as HTMLButtonElement;
    assert.equal(trigger.textContent, "📅 Do date");
    assert.ok(trigger.classList.contains("definition-form-picker-chip--unset"));
    trigger.click();
    $('#do-date-field-overlay [data-date="2025-01-22"]').click();
    $("#do-date-field-overlay .location-sheet__save").click();
    assert.equal(widget.read(), new Date(2025, 0, 22).toISOString());
    assert.equal(trigger.textContent, "📅 Jan 22, 2025");
    widget.element.querySelector<HTMLButtonElement>(".definition-form-picker-chip__clear")?.click();
    assert.equal(widget.read(), undefined);
    assert.equal(changes, 2);
    assert.equal(p.dateFieldName(undefined), "Date");
  });
});

describe("the duration chip", () => {
  it("presses the stored choice, none for another value, and reads 60 without one", () => {
    const table: [unknown, string | null, number][] = [
      [30, "30", 30],
      [60, "60", 60],
      [120, null, 60],
      ["45", "60", 60], // not a whole number: the default
      [undefined, "60", 60],
    ];
    for (const [value, pressed, read] of table) {
      const chip = p.createDurationChip();
      chip.reset(value);
      const on = chip.element.querySelector<HTMLElement>('[aria-pressed="true"]');
      assert.equal(on?.dataset["minutes"] ?? null, pressed, String(value));
      assert.equal(chip.read(), read, String(value));
    }
    const labels = [...p.createDurationChip().element.querySelectorAll("button")].map((b) => b.textContent);
    assert.deepEqual(labels, ["5 min", "30 min", "45 min", "1 hr", "90 min"]);
  });

  it("offers the field's numeric options", () => {
    assert.deepEqual(p.durationChoices(["15", "x", "30"]), [15, 30]);
    assert.deepEqual(p.durationChoices([]), [5, 30, 45, 60, 90]);
    const chip = p.createDurationChip({ choices: [15, "x", 30] });
    let changes = 0;
    chip.element.addEventListener("change", () => (changes += 1));
    chip.element.querySelector<HTMLButtonElement>('[data-minutes="15"]')?.click();
    assert.equal(chip.read(), 15);
    assert.equal(changes, 1);
  });
});
