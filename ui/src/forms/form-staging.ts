// Staged values: what the person entered and has not been written yet (all
// of it, while the thing does not exist), read before the stored value, and
// the self-assign rule that stages a duration with it.

import type { StagedField } from "../api/records";
import { dealTermsIncomplete, isStockQuantityField, stockQuantityRecordIncomplete } from "../stock/quantities";
import { TEXT_THING_FIELD_IDS, capabilityOf, hasCapability, patchesFromValues, type FormField } from "./blocks";
import type { FormBase } from "./form-session";

export function isEmpty(v: unknown): boolean {
  if (v === null || v === undefined) return true;
  if (typeof v === "string") return v.trim() === "";
  if (typeof v === "object" && !Array.isArray(v)) return Object.keys(v as object).length === 0;
  return false;
}

export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (isEmpty(a) && isEmpty(b)) return true;
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

/** Whether a field is shown: its first "visible-when" compares another field's value strictly. */
export function isFieldVisible(field: FormField, valueOf: (fieldId: string) => unknown): boolean {
  const cap = capabilityOf(field, "visible-when");
  if (!cap) return true;
  if (typeof cap["field"] !== "string") return false;
  return valueOf(cap["field"]) === cap["equals"];
}

/** The self-assign rule of staging: true also stages a 60-minute duration; anything else drops duration and budget. */
export function stageWithSelfAssignRule(staged: Map<string, unknown>, fieldId: string, value: unknown): void {
  staged.set(fieldId, value ?? null);
  if (fieldId !== TEXT_THING_FIELD_IDS.selfAssign) return;
  if (value === true) {
    if (!staged.has(TEXT_THING_FIELD_IDS.durationMinutes)) staged.set(TEXT_THING_FIELD_IDS.durationMinutes, 60);
  } else {
    staged.delete(TEXT_THING_FIELD_IDS.durationMinutes);
    staged.delete(TEXT_THING_FIELD_IDS.timeBudgetId);
  }
}

export const valueOf = (s: FormBase, fieldId: string): unknown => {
  if (s.staged.has(fieldId)) return s.staged.get(fieldId) ?? null;
  if (fieldId === TEXT_THING_FIELD_IDS.selfAssign && s.assigneeBaseline !== null) return s.assigneeBaseline;
  return s.governed?.fields?.[fieldId];
};

export const stagedList = (s: FormBase): StagedField[] => patchesFromValues(s.staged);

export const incompleteOf = (field: FormField, value: unknown): boolean =>
  value !== undefined &&
  ((hasCapability(field, "deal-terms-quantity") && dealTermsIncomplete(value)) ||
    (field.shape?.kind === "record" && isStockQuantityField(field) && stockQuantityRecordIncomplete(field, value)));
