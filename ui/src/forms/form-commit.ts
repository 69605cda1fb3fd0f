// Committing a field: checked locally, then staged (while the thing does
// not exist, or for a field of the create action) or validated by the back
// end and written, and the form refreshed after it.

import { validateThingFieldValue } from "../api/definitions";
import type { JsonValue } from "../api/records";
import { errorMessage } from "../host/host-client";
import { TEXT_THING_FIELD_IDS, hasCapability, isBlocking, isCreateActionField, patchesFromValues, validateFieldValue, type FieldIssue } from "./blocks";
import { drawDecisions } from "./form-decisions";
import { violationLine } from "./form-display";
import { drawFields } from "./form-fields";
import { loadForm, subjectLock } from "./form-loading";
import { drawSuggestions, focusIndex, redrawAll, restoreFocus, scheduleRefresh } from "./form-refresh";
import { showFieldMessages, type FormSession } from "./form-session";
import { incompleteOf, isEmpty, sameValue, stageWithSelfAssignRule, valueOf } from "./form-staging";

// Counts finished commits on the container, for tests and benchmarks that wait on them.
export async function commitField(s: FormSession, fieldId: string): Promise<boolean> {
  try {
    return await commitFieldNow(s, fieldId);
  } finally {
    s.commits += 1;
    s.container.dataset["commits"] = String(s.commits);
  }
}

export async function commitFieldNow(s: FormSession, fieldId: string): Promise<boolean> {
  const entry = s.registry.get(fieldId);
  if (!entry) return true;
  const { field, widget, messages } = entry;
  let value = widget.read();
  if (isEmpty(value)) value = undefined;
  const current = valueOf(s, fieldId);
  if (sameValue(value, current)) {
    // Back to the value held (after a refused one was kept as typed): what was said about that one goes.
    showFieldMessages(s, fieldId, messages, validateFieldValue(field, value ?? null).map(violationLine));
    return true;
  }
  if (incompleteOf(field, value)) {
    s.staged.set(fieldId, value);
    drawSuggestions(s);
    return true;
  }
  const issues = validateFieldValue(field, value ?? null);
  showFieldMessages(s, fieldId, messages, issues.map(violationLine));
  // A refused value stays as typed, beside what is wrong with it: nothing is put back silently.
  if (isBlocking(issues)) return false;
  const index = focusIndex(s);
  if (!s.thingId || isCreateActionField(field)) {
    stageWithSelfAssignRule(s.staged, fieldId, value ?? null);
    try {
      s.form = (await loadForm(s)) ?? s.form;
      if (fieldId === TEXT_THING_FIELD_IDS.selfAssign || !s.thingId) drawFields(s);
      drawDecisions(s, fieldId === TEXT_THING_FIELD_IDS.selfAssign);
      drawSuggestions(s);
      restoreFocus(s, index);
    } catch (err) {
      console.warn(s.thingId ? "[definition-form] form refresh failed" : "[definition-form] create form refresh failed", err);
    }
    return true;
  }
  const withThis = new Map(s.staged);
  withThis.set(fieldId, value ?? null);
  try {
    const result = (await validateThingFieldValue(s.thingId, fieldId, (value ?? null) as JsonValue, patchesFromValues(withThis))) as {
      accepted?: boolean;
      violations?: FieldIssue[];
    } | null;
    const violations = result?.violations ?? [];
    showFieldMessages(s, fieldId, messages, violations.map(violationLine));
    if (result?.accepted === false) return false;
    stageWithSelfAssignRule(s.staged, fieldId, value ?? null);
    if (s.isIntent && fieldId === "subject") {
      try {
        s.form = (await loadForm(s)) ?? s.form;
        await subjectLock(s);
        redrawAll(s);
      } catch (err) {
        console.warn("[definition-form] subject remount failed", err);
        scheduleRefresh(s);
      }
    } else scheduleRefresh(s);
    return true;
  } catch (err) {
    const line = document.createElement("div");
    line.style.color = "#b91c1c";
    line.textContent = errorMessage(err);
    showFieldMessages(s, fieldId, messages, [line]);
    restoreFocus(s, index);
    return false;
  }
}

export const commitAll = async (s: FormSession): Promise<boolean> => {
  let ok = true;
  for (const [fieldId, { field, widget }] of s.registry) {
    let value = widget.read();
    if (isEmpty(value)) value = undefined;
    if (sameValue(value, valueOf(s, fieldId))) continue;
    if (incompleteOf(field, value)) {
      throw new Error(
        hasCapability(field, "deal-terms-quantity")
          ? "Finish Commodity, Amount, and Unit for this deal term (or clear it)."
          : "Finish Amount, Commodity, and Unit for this stock line (or clear it).",
      );
    }
    if (!(await commitField(s, fieldId))) ok = false;
  }
  return ok;
};
