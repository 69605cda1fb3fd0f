import { installDom } from "./support/dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  applySpecialClass,
  applyThingAccent,
  buildColorSwatches,
  colorFromEventSummary,
  createThingColorChip,
  effectiveThingColor,
  markSelectedSwatch,
  meetsThingColorContrast,
  normalizeHexColor,
  pickHexColor,
  sameHexColor,
  THING_COLOR_PRESETS,
  thingColorLabel,
} from "../src/colors";

installDom();

describe("colour rules", () => {
  it("normalises to # and six lower-case digits", () => {
    const cases: [unknown, string | null][] = [
      ["  #A1c ", "#aa11cc"],
      ["1A6B5C", "#1a6b5c"],
      ["#1a6b5cff", "#1a6b5c"],
      ["#1A6B5C80", "#1a6b5c"],
      ["#12345", null],
      ["##123456", null],
      ["#12345g", null],
      ["", null],
      ["   ", null],
      ["teal", null],
      [null, null],
      [42, null],
    ];
    for (const [input, expected] of cases) assert.equal(normalizeHexColor(input), expected, JSON.stringify(input));
    assert.equal(pickHexColor(undefined, "#ABC"), "#aabbcc");
    assert.equal(pickHexColor("nope", "#ABC"), null, "a given but invalid preference does not fall back");
    assert.equal(sameHexColor("#ABC", "aabbcc"), true);
    assert.equal(sameHexColor("x", "x"), false, "two invalid colours are not the same colour");
  });

  it("labels presets by name and other colours by their hex", () => {
    assert.equal(thingColorLabel("#1A6B5C"), "Teal");
    assert.equal(thingColorLabel("#123456"), "#123456");
    assert.equal(thingColorLabel("nonsense"), "");
  });

  it("passes every preset and black, refuses white and a pale yellow", () => {
    for (const preset of THING_COLOR_PRESETS) assert.equal(meetsThingColorContrast(preset.hex), true, preset.id);
    assert.equal(meetsThingColorContrast("#000000"), true);
    assert.equal(meetsThingColorContrast("#ffffff"), false);
    assert.equal(meetsThingColorContrast("#f0e68c"), false);
    assert.equal(meetsThingColorContrast("not a colour"), false);
  });

  it("finds a colour only in the summary of a colour-set event", () => {
    const summary = "Color set to #1A6B5C by Ann";
    assert.equal(colorFromEventSummary("ThingColorSet", summary), "#1a6b5c");
    assert.equal(colorFromEventSummary("ThingRenamed", summary), null);
    assert.equal(colorFromEventSummary("ThingColorSet", "Color #1a6b5c0"), null, "seven digits are no word end");
    assert.equal(colorFromEventSummary("ThingColorSet", "no colour"), null);
  });

  it("inherits the nearest colour along the navigation path", () => {
    const path = [
      { id: "root", color: "#111111", children: [] },
      { id: "a", color: null, children: [] },
      { id: "b", color: "nope", children: [{ id: "c", color: "#333333" }, { id: "d", color: null }] },
    ];
    assert.equal(effectiveThingColor("a", path), "#111111", "on the path: walk up from its own entry");
    assert.equal(effectiveThingColor("c", path), "#333333", "a child of the last entry with its own colour");
    assert.equal(effectiveThingColor("d", path), "#111111", "a child without colour takes the nearest ancestor's");
    assert.equal(effectiveThingColor("x", [{ id: "r", color: null }]), null);
  });
});

describe("colour helpers on elements", () => {
  it("builds the ten swatches once and marks the selected one", () => {
    const box = document.createElement("div");
    const picked: string[] = [];
    buildColorSwatches(box, (hex) => picked.push(hex));
    buildColorSwatches(box, (hex) => picked.push(hex));
    const swatches = [...box.querySelectorAll<HTMLButtonElement>("button")];
    assert.equal(swatches.length, 10);
    assert.deepEqual(
      swatches.map((s) => s.dataset["colorHex"]),
      THING_COLOR_PRESETS.map((p) => p.hex),
    );
    assert.equal(swatches[1]?.getAttribute("aria-label"), "Forest");
    assert.equal(swatches[1]?.style.getPropertyValue("--swatch-color"), "#15803d");
    swatches[2]?.click();
    assert.deepEqual(picked, ["#1d5f8a"], "the handler of the second build is never attached");
    markSelectedSwatch(box, "#1D5F8A");
    assert.deepEqual(
      swatches.map((s) => s.getAttribute("aria-selected")),
      THING_COLOR_PRESETS.map((p) => String(p.id === "ocean")),
    );
    assert.equal(swatches[2]?.classList.contains("command-color-picker__swatch--selected"), true);
  });

  it("paints and removes accents, chips and the special class", () => {
    const row = document.createElement("li");
    applyThingAccent(row, "#ABC");
    assert.equal(row.dataset["thingColor"], "#aabbcc");
    assert.equal(row.style.getPropertyValue("--thing-accent"), "#aabbcc");
    applyThingAccent(row, "none");
    assert.equal(row.dataset["thingColor"], undefined);
    assert.equal(row.style.getPropertyValue("--thing-accent"), "");
    applySpecialClass(row, "true");
    assert.equal(row.classList.contains("entity-item--special"), false, "only exactly true");
    applySpecialClass(row, true);
    assert.equal(row.classList.contains("entity-item--special"), true);
    const chip = createThingColorChip("#1a6b5c", { title: "Teal" });
    assert.equal(chip.getAttribute("aria-hidden"), "true");
    assert.equal(chip.title, "Teal");
    assert.equal(createThingColorChip("nope").style.getPropertyValue("--chip-color"), "");
  });
});
