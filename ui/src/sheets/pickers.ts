// The picker sheets that open above a form (the do-date field picker and the
// colour field picker), the compact field controls that open them, and the
// duration chip. A sheet opened above a definition-form modal marks that
// modal's backdrop while it is shown.

import { dateOnlyFromStored, formatDoDateSummary, isoFromDateOnly, parseDateOnly, renderDatePickerHost } from "../blocks/date-only";
import { openLayer, type Layer } from "../blocks/overlay-stack";
import { nowDate } from "../clock";
import {
  buildColorSwatches,
  createThingColorChip,
  CUSTOM_COLOR_MAX_LENGTH,
  DEFAULT_CUSTOM_COLOR,
  markSelectedSwatch,
  meetsThingColorContrast,
  normalizeHexColor,
  THING_COLOR_PRESETS,
  thingColorLabel,
} from "../colors";
import { translate } from "../i18n/i18n";

export const DEFAULT_DURATION_MINUTES = 60;
export const DEFAULT_DURATION_CHOICES: readonly number[] = [5, 30, 45, 60, 90];
const PICKER_OPEN_CLASS = "definition-form-modal-backdrop--picker-open";

/** A compact control of a form field. */
export interface FieldWidget<T> {
  element: HTMLElement;
  read(): T | undefined;
  reset(value: unknown): void;
}

function markStacked(overlay: HTMLElement): void {
  overlay.classList.add("do-date-field-overlay--stacked");
  document.querySelector(".definition-form-modal-backdrop")?.classList.add(PICKER_OPEN_CLASS);
}

function unmarkStacked(overlay: HTMLElement): void {
  overlay.classList.remove("do-date-field-overlay--stacked");
  for (const el of document.querySelectorAll(`.${PICKER_OPEN_CLASS}`)) el.classList.remove(PICKER_OPEN_CLASS);
}

function make<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function textButton(className: string, text: string): HTMLButtonElement {
  const button = make("button", className, text);
  button.type = "button";
  return button;
}

interface SheetParts {
  /** The overlay's name in the overlay list of the browser tests. */
  name: string;
  layer: Layer | null;
  overlay: HTMLElement;
  dialog: HTMLElement;
  title: HTMLElement;
  close: HTMLButtonElement;
  save: HTMLButtonElement;
  clear: HTMLButtonElement;
}

/** The shell both picker sheets share: header with close and "Set", a body, and a clear button. */
function buildSheet({ id: overlayId, overlay: name, label, body, clearText }: { id: string; overlay: string; label: string; body: HTMLElement; clearText: string }): SheetParts {
  const overlay = make("div", "do-date-field-overlay");
  overlay.id = overlayId;
  overlay.hidden = true;
  const dialog = make("div", "do-date-field-sheet location-sheet");
  dialog.setAttribute("role", "dialog");
  dialog.setAttribute("aria-modal", "true");
  dialog.setAttribute("aria-label", label);
  const header = make("div", "location-sheet__header");
  const title = make("h2", "location-sheet__title", label);
  const actions = make("div", "location-sheet__header-actions");
  const close = textButton("location-sheet__close", translate("common.close"));
  const save = textButton("location-sheet__save", translate("location.set"));
  save.setAttribute("data-primary-action", "");
  actions.append(close, save);
  header.append(title, actions);
  const clear = textButton("location-sheet__clear", clearText);
  clear.hidden = true;
  dialog.append(header, body, clear);
  overlay.append(dialog);
  document.body.append(overlay);
  // A tap on the dimmed page beside the sheet closes it without saving, as its close button does.
  overlay.addEventListener("mousedown", (event) => {
    if (event.target === overlay) close.click();
  });
  return { name, layer: null, overlay, dialog, title, close, save, clear };
}

/** Shows the sheet as the top layer: Escape (or `closeSheet`) closes it without saving. */
function showSheet(parts: SheetParts, closeSheet: () => void): void {
  parts.overlay.hidden = false;
  markStacked(parts.overlay);
  parts.layer = openLayer({ overlay: parts.name, backdrop: parts.overlay, dialog: parts.dialog, close: closeSheet });
}

function hideSheet(parts: SheetParts): void {
  parts.layer?.release();
  parts.layer = null;
  parts.overlay.hidden = true;
  unmarkStacked(parts.overlay);
}

// ---- Do-date field picker -----------------------------------------------------

export interface DoDateFieldPickerRequest {
  initial: unknown;
  title?: string;
  onSave(iso: string): void;
  onClear(): void;
}

interface DoDateFieldPickerState {
  selectedDateOnly: string;
  pickerMonth: Date;
  hadInitialValue: boolean;
  title: string;
  onSave(iso: string): void;
  onClear(): void;
}

let doDateSheet: (SheetParts & { host: HTMLElement }) | null = null;
let doDateState: DoDateFieldPickerState | null = null;

function ensureDoDateSheet(): SheetParts & { host: HTMLElement } {
  if (doDateSheet) return doDateSheet;
  const host = make("div", "command-date-picker do-date-field-picker-host");
  const parts = buildSheet({
    id: "do-date-field-overlay",
    overlay: "do-date-field-picker",
    label: translate("command.doDate"),
    body: host,
    clearText: translate("doDate.clear"),
  });
  parts.close.addEventListener("click", () => closeDoDateFieldPicker());
  parts.save.addEventListener("click", () => saveDoDate());
  parts.clear.addEventListener("click", () => {
    const state = doDateState;
    if (!state) return;
    state.selectedDateOnly = "";
    state.onClear();
    closeDoDateFieldPicker();
  });
  doDateSheet = { ...parts, host };
  return doDateSheet;
}

function saveDoDate(): void {
  const state = doDateState;
  if (!state) return;
  const iso = isoFromDateOnly(state.selectedDateOnly);
  if (!iso) return;
  state.onSave(iso);
  closeDoDateFieldPicker();
}

function repaintDoDateSheet(): void {
  const sheet = doDateSheet;
  const state = doDateState;
  if (!sheet || !state) return;
  sheet.save.disabled = state.selectedDateOnly.trim() === "";
  sheet.clear.hidden = !state.hadInitialValue;
  renderDatePickerHost({
    host: sheet.host,
    getSelected: () => state.selectedDateOnly,
    setSelected: (value) => {
      state.selectedDateOnly = value;
    },
    getMonth: () => state.pickerMonth,
    setMonth: (month) => {
      state.pickerMonth = month;
    },
    onUpdate: () => {
      sheet.save.disabled = state.selectedDateOnly.trim() === "";
    },
    onDayConfirm: () => saveDoDate(),
    showClear: true,
    onClear: () => {
      state.selectedDateOnly = "";
      repaintDoDateSheet();
    },
  });
}

export function openDoDateFieldPicker(request: DoDateFieldPickerRequest): void {
  const sheet = ensureDoDateSheet();
  const title = request.title?.trim() || translate("command.doDate");
  const selected = dateOnlyFromStored(request.initial);
  const day = parseDateOnly(selected) ?? nowDate();
  doDateState = {
    selectedDateOnly: selected,
    pickerMonth: new Date(day.getFullYear(), day.getMonth(), 1),
    hadInitialValue: selected !== "",
    title,
    onSave: request.onSave,
    onClear: request.onClear,
  };
  sheet.title.textContent = title;
  sheet.dialog.setAttribute("aria-label", title);
  sheet.clear.textContent = translate("date.clearNamed", { name: title });
  repaintDoDateSheet();
  showSheet(sheet, closeDoDateFieldPicker);
}

export function closeDoDateFieldPicker(): void {
  doDateState = null;
  if (doDateSheet) hideSheet(doDateSheet);
}

export function isDoDateFieldPickerOpen(): boolean {
  return doDateState !== null;
}

// ---- Colour field picker -------------------------------------------------------

export interface ColorFieldPickerRequest {
  initial: unknown;
  onSave(color: string): void;
  onClear(): void;
}

interface ColorSheet extends SheetParts {
  presets: HTMLElement;
  preview: HTMLElement;
  custom: HTMLInputElement;
  status: HTMLElement;
}

let colorSheet: ColorSheet | null = null;
let colorState: { selectedColor: string | null; hadInitialValue: boolean; onSave(c: string): void; onClear(): void } | null = null;

function ensureColorSheet(): ColorSheet {
  if (colorSheet) return colorSheet;
  const body = make("div", "command-color-picker color-field-picker-host");
  const presets = make("div", "command-color-picker__presets");
  presets.setAttribute("role", "listbox");
  const preview = make("div", "command-color-preview entity-item color-field-picker__preview");
  preview.setAttribute("role", "img");
  preview.hidden = true;
  const customRow = make("label", "command-color-picker__custom");
  customRow.append(make("span", "", translate("app.custom")));
  const custom = make("input", "command-color-picker__custom-input");
  custom.type = "text";
  custom.placeholder = "#RRGGBB";
  custom.maxLength = CUSTOM_COLOR_MAX_LENGTH;
  custom.autocomplete = "off";
  custom.spellcheck = false;
  customRow.append(custom);
  const status = make("div", "color-field-picker__status");
  status.hidden = true;
  body.append(presets, preview, customRow, status);
  const parts = buildSheet({
    id: "color-field-overlay",
    overlay: "color-field-picker",
    label: translate("command.color"),
    body,
    clearText: translate("color.clear"),
  });
  colorSheet = { ...parts, presets, preview, custom, status };
  buildColorSwatches(presets, (hex) => {
    if (!colorState) return;
    colorState.selectedColor = hex;
    repaintColorSheet();
  });
  custom.addEventListener("input", () => {
    const hex = normalizeHexColor(custom.value);
    if (!colorState || !hex) return;
    colorState.selectedColor = hex;
    repaintColorSheet();
  });
  parts.close.addEventListener("click", () => closeColorFieldPicker());
  parts.save.addEventListener("click", () => saveColor());
  parts.clear.addEventListener("click", () => {
    colorState?.onClear();
    closeColorFieldPicker();
  });
  return colorSheet;
}

function repaintColorSheet(): void {
  const sheet = colorSheet;
  const state = colorState;
  if (!sheet || !state) return;
  markSelectedSwatch(sheet.presets, state.selectedColor);
  if (state.selectedColor) sheet.custom.value = state.selectedColor;
  sheet.preview.hidden = state.selectedColor === null;
  if (state.selectedColor) sheet.preview.style.setProperty("--chip-color", state.selectedColor);
  sheet.save.disabled = state.selectedColor === null;
  sheet.clear.hidden = !state.hadInitialValue;
  sheet.status.textContent = "";
  sheet.status.hidden = true;
}

function saveColor(): void {
  const sheet = colorSheet;
  const state = colorState;
  if (!sheet || !state) return;
  const color = state.selectedColor ?? normalizeHexColor(sheet.custom.value);
  const refuse = (key: string) => {
    sheet.status.textContent = translate(key);
    sheet.status.hidden = false;
  };
  if (!color) {
    refuse("command.pickColorFirst");
    return;
  }
  if (!meetsThingColorContrast(color)) {
    refuse("toast.colorContrast");
    return;
  }
  state.onSave(color);
  closeColorFieldPicker();
}

export function openColorFieldPicker(request: ColorFieldPickerRequest): void {
  const sheet = ensureColorSheet();
  const initial = normalizeHexColor(request.initial);
  colorState = { selectedColor: initial, hadInitialValue: initial !== null, onSave: request.onSave, onClear: request.onClear };
  sheet.custom.value = initial ?? THING_COLOR_PRESETS[0]?.hex ?? DEFAULT_CUSTOM_COLOR;
  repaintColorSheet();
  showSheet(sheet, closeColorFieldPicker);
}

export function closeColorFieldPicker(): void {
  colorState = null;
  if (colorSheet) hideSheet(colorSheet);
}

export function isColorFieldPickerOpen(): boolean {
  return colorState !== null;
}

// ---- Field controls ------------------------------------------------------------

interface PickerField {
  element: HTMLElement;
  trigger: HTMLButtonElement;
  clear: HTMLButtonElement;
}

/** A trigger and its "×" clear button, as a chip or a plain field. */
function pickerField(chip: boolean, plainClass: string): PickerField {
  const element = make("div", chip ? "definition-form-picker-chip-row" : plainClass);
  const trigger = textButton(chip ? "definition-form-picker-chip" : `${plainClass}__trigger`, "");
  trigger.setAttribute("aria-haspopup", "dialog");
  const clear = textButton(chip ? "definition-form-picker-chip__clear" : `${plainClass}__clear`, "×");
  for (const button of [trigger, clear]) button.addEventListener("mousedown", (event) => event.preventDefault());
  element.append(trigger, clear);
  return { element, trigger, clear };
}

function changed(element: HTMLElement): void {
  element.dispatchEvent(new Event("change", { bubbles: true }));
}

/** The name a date field shows: the label without its leading calendar glyph. */
export function dateFieldName(fieldLabel: string | undefined): string {
  const strip = (text: string) => text.replace(/^📅\s*/u, "").trim();
  const fromLabel = fieldLabel ? strip(fieldLabel) : "";
  if (fromLabel !== "") return fromLabel;
  const fallback = strip(translate("date.chipUnset"));
  return fallback !== "" ? fallback : "Date";
}

export function createDateFieldWidget(options: { pickerChip?: boolean; fieldLabel?: string } = {}): FieldWidget<string> {
  const chip = options.pickerChip === true;
  const name = dateFieldName(options.fieldLabel);
  const parts = pickerField(chip, "definition-do-date-field");
  let value: string | undefined;
  parts.clear.setAttribute("aria-label", translate("date.clearNamed", { name }));
  const paint = () => {
    const set = value !== undefined;
    parts.clear.hidden = !set;
    if (set) parts.trigger.textContent = `📅 ${formatDoDateSummary(value)}`;
    else parts.trigger.textContent = translate(chip ? "date.chipUnsetNamed" : "date.tapToSetNamed", { name });
    parts.trigger.setAttribute(
      "aria-label",
      set ? translate("date.tapToChangeNamed", { name }) : translate(chip ? "date.chipUnsetNamed" : "date.tapToSetNamed", { name }),
    );
    if (chip) {
      parts.trigger.classList.toggle("definition-form-picker-chip--unset", !set);
      parts.trigger.classList.toggle("definition-form-picker-chip--set", set);
    } else {
      parts.trigger.classList.toggle("definition-do-date-field__trigger--unset", !set);
      parts.trigger.setAttribute("aria-pressed", String(set));
    }
  };
  parts.trigger.addEventListener("click", () =>
    openDoDateFieldPicker({
      initial: value,
      title: name,
      onSave: (iso) => {
        value = iso;
        paint();
        changed(parts.element);
      },
      onClear: () => {
        value = undefined;
        paint();
        changed(parts.element);
      },
    }),
  );
  parts.clear.addEventListener("click", () => {
    value = undefined;
    paint();
    changed(parts.element);
  });
  const reset = (next: unknown) => {
    value = typeof next === "string" && next.trim() !== "" ? next.trim() : undefined;
    paint();
  };
  reset(undefined);
  return { element: parts.element, read: () => value, reset };
}

export function createColorFieldWidget(options: { pickerChip?: boolean } = {}): FieldWidget<string> {
  const chip = options.pickerChip === true;
  const parts = pickerField(chip, "definition-color-field");
  let value: string | null = null;
  parts.clear.setAttribute("aria-label", translate("color.clear"));
  const paint = () => {
    const set = value !== null;
    parts.clear.hidden = !set;
    parts.trigger.replaceChildren();
    if (set) {
      const name = thingColorLabel(value);
      parts.trigger.append(createThingColorChip(value, { title: name }), document.createTextNode(` ${name}`));
    } else {
      parts.trigger.textContent = translate(chip ? "color.chipUnset" : "color.tapToSet");
    }
    parts.trigger.setAttribute("aria-label", translate(set ? "color.tapToChange" : chip ? "color.chipUnset" : "color.tapToSet"));
    if (chip) {
      parts.trigger.classList.toggle("definition-form-picker-chip--unset", !set);
      parts.trigger.classList.toggle("definition-form-picker-chip--set", set);
    } else {
      parts.trigger.classList.toggle("definition-color-field__trigger--unset", !set);
      parts.trigger.setAttribute("aria-pressed", String(set));
    }
  };
  parts.trigger.addEventListener("click", () =>
    openColorFieldPicker({
      initial: value,
      onSave: (color) => {
        value = color;
        paint();
        changed(parts.element);
      },
      onClear: () => {
        value = null;
        paint();
        changed(parts.element);
      },
    }),
  );
  parts.clear.addEventListener("click", () => {
    value = null;
    paint();
    changed(parts.element);
  });
  const reset = (next: unknown) => {
    value = normalizeHexColor(next);
    paint();
  };
  reset(null);
  return { element: parts.element, read: () => value ?? undefined, reset };
}

/** The minutes a duration chip offers: the field's numeric options, else the defaults. */
export function durationChoices(options: readonly unknown[] | undefined): number[] {
  const read = (options ?? []).map((o) => Number(o)).filter((n) => Number.isFinite(n));
  return read.length > 0 ? read : [...DEFAULT_DURATION_CHOICES];
}

/**
 * Minute choices as a segment. `labelled: false` leaves out its own "Duration" caption, for a form whose field
 * row names it already; the group keeps the name for assistive technology either way.
 */
export function createDurationChip(options: { choices?: readonly unknown[]; labelled?: boolean } = {}): FieldWidget<number> {
  const element = make("div", "definition-form-duration");
  const label = translate("duration.label");
  if (options.labelled !== false) element.append(make("span", "definition-form-duration__label", label));
  const segment = make("div", "command-placement-segment definition-form-duration__segment");
  segment.setAttribute("role", "group");
  segment.setAttribute("aria-label", label);
  const buttons = durationChoices(options.choices).map((minutes) => {
    const button = textButton(
      "command-placement-segment__btn",
      minutes === 60 ? translate("duration.oneHour") : translate("duration.minutesShort", { count: minutes }),
    );
    button.dataset["minutes"] = String(minutes);
    button.addEventListener("click", () => {
      press(minutes);
      changed(element);
    });
    return button;
  });
  segment.append(...buttons);
  element.append(segment);
  const press = (minutes: number) => {
    for (const button of buttons) {
      const on = Number(button.dataset["minutes"]) === minutes;
      button.setAttribute("aria-pressed", String(on));
      button.classList.toggle("command-placement-segment__btn--selected", on);
    }
  };
  const reset = (value: unknown) => press(Number.isInteger(value) ? (value as number) : DEFAULT_DURATION_MINUTES);
  reset(undefined);
  return {
    element,
    read: () => {
      const pressed = buttons.find((button) => button.getAttribute("aria-pressed") === "true");
      return pressed ? Number(pressed.dataset["minutes"]) : DEFAULT_DURATION_MINUTES;
    },
    reset,
  };
}

/** Forgets the sheets; for tests. */
export function resetPickersForTests(): void {
  doDateSheet?.overlay.remove();
  colorSheet?.overlay.remove();
  doDateSheet = null;
  colorSheet = null;
  doDateState = null;
  colorState = null;
}
