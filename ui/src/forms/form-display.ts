// Values as the form shows them (a reference by its label, a date as its
// local day, a record by its parts), violation lines, a box's label and the
// error shown under the decisions.

import { issueInWords } from "./issue-words";
import { dateOnlyFromStored, formatDoDateSummary } from "../blocks/date-only";
import { dealTermsSummary, peekCachedUnitSymbol } from "../stock/quantities";
import { isBlockingLevel, stepLabel, type FieldIssue } from "./blocks";
import type { FormSession } from "./form-session";
import { isEmpty } from "./form-staging";

const DATE_TEXT_RE = /^\d{4}-\d{2}-\d{2}(?:$|T\d{2}:\d{2})/;
const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function violationLine(v: FieldIssue): HTMLElement {
  const line = document.createElement("div");
  line.className = "definition-form-violation";
  line.style.fontSize = "12px";
  line.style.color = isBlockingLevel(v.level) ? "#b91c1c" : "#b45309";
  // The rule's level and wording are the kernel's; the person reads what to do.
  line.textContent = v.rule === "inventory" ? v.message : issueInWords(v.message);
  return line;
}

/**
 * An object value as text: deal terms by their summary; a quantity as
 * commodity, amount and unit (ids shown by their labels); an interval by its
 * dates; anything else as JSON.
 */
export function objectDisplayText(value: Record<string, unknown>, label: (id: string) => string): string {
  if (["commodityDefinitionId", "commodityLabel", "unitSymbol"].some((k) => k in value)) return dealTermsSummary(value) ?? JSON.stringify(value);
  if (["amount", "commodity", "unit"].some((k) => k in value)) {
    const part = (v: unknown) => (typeof v === "string" ? label(v) : typeof v === "number" ? String(v) : "");
    return [part(value["commodity"]), part(value["amount"]), part(value["unit"])].filter((p) => p !== "").join(" ");
  }
  const dates = ["start", "end", "date"].map((k) => value[k]).filter((v): v is string => typeof v === "string" && v !== "");
  if (dates.length > 0) return dates.map((d) => label(d)).join(" – ");
  return JSON.stringify(value);
}

export const displayText = (s: FormSession, value: unknown): string => {
  if (isEmpty(value)) return "—";
  if (typeof value === "string") {
    if (/^(offer|request)$/i.test(value)) return value.toLowerCase() === "offer" ? "Offer" : "Request";
    if (UUID_RE.test(value)) return (s.candidates.find((c) => c.id === value)?.label ?? "").trim() || peekCachedUnitSymbol(value) || value;
    // A date or a date-time is shown as its local day.
    if (DATE_TEXT_RE.test(value)) return formatDoDateSummary(dateOnlyFromStored(value)) || value;
    return value;
  }
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return objectDisplayText(value as Record<string, unknown>, (id) => displayText(s, id));
};

export const boxLabel = (s: FormSession, id: string, fallback?: string | null) =>
  stepLabel(s.definitionId, id, s.form?.formBoxLabels?.[id] ?? fallback ?? id);

export const errorBlock = (s: FormSession, text: string, lines: FieldIssue[] = []) => {
  const el = document.createElement("div");
  el.className = "decision-apply-error";
  el.style.color = "#b91c1c";
  el.textContent = text;
  for (const v of lines) el.append(violationLine(v));
  s.decisionArea.append(el);
};
