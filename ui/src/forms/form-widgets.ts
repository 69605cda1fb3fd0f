// Widget choice: which widget draws a field, from its shape, profile and
// capabilities (chips, dates, colours, quantities, deal terms, records,
// lists, multi-line text, references and plain inputs).

import { createColorFieldWidget, createDateFieldWidget, createDurationChip } from "../sheets/pickers";
import {
  createDealTermsWidget,
  createStockQuantityWidget,
  isStockQuantityField,
  isStockQuantityV2,
  stockQuantityAmountPath,
  stockQuantitySubfieldLabel,
  stockQuantityUnitPath,
} from "../stock/quantities";
import { TEXT_THING_FIELD_IDS, displayedFieldLabel, hasCapability, withoutVersion, type FormField } from "./blocks";
import type { ReferenceCandidate } from "./commodity";
import type { Widget } from "./form-records";
import { parentBudget } from "./form-loading";
import type { FormSession } from "./form-session";
import { isEmpty, valueOf } from "./form-staging";
import { createOptionSelect } from "./option-select";
import { translate } from "../i18n/i18n";

/** Hook through which the location field widget is drawn once it exists. */
export let locationWidgetFactory: ((field: FormField) => Widget) | null = null;
/** Hook through which the budget chip opens the budget picker once it exists. */
export let budgetChipFactory: ((field: FormField, parentBudget: () => Promise<string | null>) => Widget) | null = null;

export function setLocationWidgetFactory(factory: ((field: FormField) => Widget) | null): void {
  locationWidgetFactory = factory;
}
export function setBudgetChipFactory(factory: ((field: FormField, parentBudget: () => Promise<string | null>) => Widget) | null): void {
  budgetChipFactory = factory;
}

function narrowByConformsTo(field: FormField, path: string, candidates: readonly ReferenceCandidate[]): ReferenceCandidate[] {
  const rule = (field.fieldRules ?? []).find(
    (r) => r.rule === "reference-conforms-to" && (path === "" ? [undefined, "", "$"].includes(r.path) : r.path === path) && (r.definition ?? "").trim() !== "",
  );
  if (!rule) return [...candidates];
  const def = (rule.definition as string).trim();
  return candidates.filter((c) => {
    const s = (c.thing_type_version ?? "").trim();
    return s === def || withoutVersion(s) === withoutVersion(def);
  });
}

function primitiveWidget(field: FormField, candidates: readonly ReferenceCandidate[], stored: unknown): Widget {
  const kind = field.shape?.kind;
  if (kind === "thing-reference") {
    const narrowed = narrowByConformsTo(field, "", candidates);
    const select = createOptionSelect({
      options: narrowed.map((c) => ({ value: c.id, label: (c.label ?? "").trim() || c.id })),
      blankLabel: translate("form.searchThing"),
      title: translate("form.selectThing"),
    });
    if (typeof stored === "string" && stored !== "" && !narrowed.some((c) => c.id === stored)) {
      select.addOption({ value: stored, label: translate("form.currentValue", { value: stored }) });
    }
    return { element: select.element, read: select.read, reset: (v) => select.reset(typeof v === "string" ? v : null) };
  }
  const options = (field.options ?? []).map(String);
  if (options.length > 0) {
    const select = createOptionSelect({ options: options.map((o) => ({ value: o, label: o })), blankLabel: "—", title: translate("form.choose") });
    return { element: select.element, read: select.read, reset: (v) => select.reset(v == null ? null : String(v)) };
  }
  if (kind === "boolean") {
    const box = document.createElement("input");
    box.type = "checkbox";
    return { element: box, read: () => box.checked, reset: (v) => (box.checked = v === true) };
  }
  if (kind === "integer" || kind === "decimal") {
    const input = document.createElement("input");
    input.type = "number";
    if (kind === "integer") input.step = "1";
    else input.step = "any";
    return {
      element: input,
      read: () => {
        if (input.value.trim() === "") return undefined;
        const n = Number(input.value);
        return Number.isNaN(n) ? undefined : n;
      },
      reset: (v) => (input.value = typeof v === "number" ? String(v) : ""),
    };
  }
  if (kind === "timestamp") return createDateFieldWidget({ fieldLabel: translate("form.date") });
  const input = document.createElement("input");
  input.type = "text";
  return { element: input, read: () => (input.value.trim() === "" ? undefined : input.value.trim()), reset: (v) => (input.value = v == null ? "" : String(v)) };
}

const MULTILINE_NAMES = new Set(["terms", "description", "notes", "note", "body", "comment", "comments"]);

function isLocationField(field: FormField): boolean {
  return field.fieldId === TEXT_THING_FIELD_IDS.location || (field.profileId ?? "").includes("location");
}

function isColorField(field: FormField): boolean {
  const label = (field.label ?? "").trim().toLowerCase();
  return field.fieldId === TEXT_THING_FIELD_IDS.color || (field.shape?.kind === "string" && (label === "color" || label.endsWith(" color")));
}

export const widgetFor = (s: FormSession, field: FormField): Widget => {
  const stored = valueOf(s, field.fieldId);
  const kind = field.shape?.kind;
  if (hasCapability(field, "duration-chip")) {
    // The field row above names it.
    const chip = createDurationChip({ choices: field.options ?? undefined, labelled: false });
    chip.reset(Number.isInteger(stored) ? stored : 60);
    return chip;
  }
  const hooked =
    hasCapability(field, "budget-chip") && budgetChipFactory
      ? budgetChipFactory(field, () => parentBudget(s))
      : isLocationField(field) && locationWidgetFactory
        ? locationWidgetFactory(field)
        : null;
  if (hooked) {
    hooked.reset(stored ?? null);
    return hooked;
  }
  if (kind === "timestamp" || field.fieldId === TEXT_THING_FIELD_IDS.doDate) {
    const w = createDateFieldWidget({ pickerChip: hasCapability(field, "picker-chip"), fieldLabel: displayedFieldLabel(s.definitionId, field) });
    w.reset(stored ?? null);
    return w;
  }
  if (isColorField(field)) {
    const w = createColorFieldWidget({ pickerChip: hasCapability(field, "picker-chip") });
    w.reset(stored ?? null);
    return w;
  }
  if (kind === "record" && hasCapability(field, "deal-terms-quantity")) return createDealTermsWidget(stored);
  if (kind === "record" && isStockQuantityField(field) && isStockQuantityV2(field)) {
    return createStockQuantityWidget({
      definitionId: s.definitionId,
      field,
      commodityCandidates: s.commodityCandidates,
      unitCandidates: s.unitCandidates,
      lock: field.fieldId === "quantity" && s.isIntent ? s.quantityLock : null,
      collectionId: s.collectionId,
      stored,
    });
  }
  if (kind === "record") return recordWidget(s, field, stored);
  if (kind === "list") {
    const area = document.createElement("textarea");
    area.rows = 3;
    area.placeholder = "[]";
    area.value = stored === undefined || stored === null ? "" : JSON.stringify(stored);
    return {
      element: area,
      read: () => {
        if (area.value.trim() === "") return undefined;
        try {
          return JSON.parse(area.value) as unknown;
        } catch {
          return undefined;
        }
      },
      reset: (v) => (area.value = v == null ? "" : JSON.stringify(v)),
    };
  }
  const lower = (field.label ?? "").trim().toLowerCase();
  if (
    kind === "string" &&
    (field.profileId ?? "").includes("multiline-text") &&
    (MULTILINE_NAMES.has(field.fieldId) || MULTILINE_NAMES.has(lower) || lower.endsWith(" notes") || lower.endsWith(" terms"))
  ) {
    const area = document.createElement("textarea");
    area.rows = 3;
    area.style.resize = "vertical";
    area.value = typeof stored === "string" ? stored : "";
    return { element: area, read: () => (area.value.trim() === "" ? undefined : area.value), reset: (v) => (area.value = typeof v === "string" ? v : "") };
  }
  const w = primitiveWidget(field, s.candidates, stored);
  w.reset(stored);
  return w;
};

export const recordWidget = (s: FormSession, field: FormField, stored: unknown): Widget => {
  const element = document.createElement("div");
  element.className = "definition-form-record";
  element.style.border = "1px solid #d1d5db";
  element.style.borderRadius = "8px";
  element.style.padding = "8px";
  let keys = Object.keys(field.shape?.fields ?? {});
  const stock = isStockQuantityField(field);
  if (stock) {
    const amountKey = stockQuantityAmountPath(field);
    const unitKey = stockQuantityUnitPath(field);
    const ai = keys.indexOf(amountKey);
    const ui = keys.indexOf(unitKey);
    if (ai >= 0 && ui >= 0) [keys[ai], keys[ui]] = [unitKey, amountKey];
  }
  const interval = (field.profileId ?? "").includes("time-interval");
  // A stored shape keeps its sub-fields in name order: an interval still reads from its start to its end.
  if (interval && keys.includes("start") && keys.includes("end")) keys = ["start", "end", ...keys.filter((k) => k !== "start" && k !== "end")];
  const subs = keys.map((key) => {
    const subShape = field.shape?.fields?.[key] ?? {};
    const subField: FormField = { fieldId: key, shape: subShape, fieldRules: [] };
    const narrowed = narrowByConformsTo(field, key, stock && key === stockQuantityUnitPath(field) ? s.commodityCandidates : s.candidates);
    const w = primitiveWidget(subField, narrowed, (stored as Record<string, unknown> | null)?.[key]);
    w.reset((stored as Record<string, unknown> | null)?.[key]);
    const row = document.createElement("label");
    row.className = "definition-form-record__row";
    const label = document.createElement("span");
    label.textContent = stock ? stockQuantitySubfieldLabel(field, key) : interval && key === "start" ? translate("form.start") : interval && key === "end" ? translate("form.end") : key;
    row.append(label, w.element);
    element.append(row);
    return { key, w };
  });
  return {
    element,
    read: () => {
      const out: Record<string, unknown> = {};
      for (const { key, w } of subs) {
        const v = w.read();
        if (v !== undefined && !isEmpty(v)) out[key] = v;
      }
      return Object.keys(out).length === 0 ? undefined : out;
    },
    reset: (v) => {
      for (const { key, w } of subs) w.reset((v as Record<string, unknown> | null)?.[key]);
    },
  };
};
