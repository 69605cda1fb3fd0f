// How many flexible suggestions of an Active or Quiet Things collection the
// Plan shows, kept in local storage, and the settings chips that set them.

import { translate } from "../i18n/i18n";
import { readText, writeJson } from "../state/storage";
import type { AttentionState } from "../api/records";

export type AttentionLimit = number | null;

export interface PlanAttentionLimits {
  active: AttentionLimit;
  quiet: AttentionLimit;
}

export const DEFAULT_PLAN_ATTENTION_LIMITS: Readonly<PlanAttentionLimits> = { active: null, quiet: 3 };
export const PLAN_ATTENTION_LIMIT_OPTIONS: readonly AttentionLimit[] = [0, 1, 3, 5, 10, null];
export const PLAN_ATTENTION_LIMITS_STORAGE_KEY = "orvane:plan-attention-limits";

let limits: PlanAttentionLimits = { ...DEFAULT_PLAN_ATTENTION_LIMITS };

/** One stored field: null, "unlimited" and "all" mean no limit; a whole number 0-100 counts; anything else is the default. */
export function readAttentionLimitValue(value: unknown, fallback: AttentionLimit): AttentionLimit {
  if (value === null) return null;
  if (typeof value === "string") {
    const text = value.trim().toLowerCase();
    if (text === "unlimited" || text === "all") return null;
    if (text === "" || !/^\d+$/.test(text)) return fallback;
    return readAttentionLimitValue(Number(text), fallback);
  }
  if (typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= 100) return value;
  return fallback;
}

export function parsePlanAttentionLimits(text: string | null): PlanAttentionLimits {
  if (text == null) return { ...DEFAULT_PLAN_ATTENTION_LIMITS };
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return { ...DEFAULT_PLAN_ATTENTION_LIMITS };
  }
  if (typeof raw !== "object" || raw === null) return { ...DEFAULT_PLAN_ATTENTION_LIMITS };
  const record = raw as Record<string, unknown>;
  return {
    active: "active" in record ? readAttentionLimitValue(record["active"], DEFAULT_PLAN_ATTENTION_LIMITS.active) : DEFAULT_PLAN_ATTENTION_LIMITS.active,
    quiet: "quiet" in record ? readAttentionLimitValue(record["quiet"], DEFAULT_PLAN_ATTENTION_LIMITS.quiet) : DEFAULT_PLAN_ATTENTION_LIMITS.quiet,
  };
}

export function getPlanAttentionLimits(): PlanAttentionLimits {
  return { ...limits };
}

export function initPlanAttentionLimits(): void {
  limits = parsePlanAttentionLimits(readText(PLAN_ATTENTION_LIMITS_STORAGE_KEY));
}

let onLimitsChanged: () => void = () => undefined;

/** What runs after a change (the Plan re-renders when it is the active tab). */
export function setPlanAttentionLimitsListener(listener: () => void): void {
  onLimitsChanged = listener;
}

export function setPlanAttentionLimit(field: "active" | "quiet", value: AttentionLimit): void {
  limits = { ...limits, [field]: readAttentionLimitValue(value, limits[field]) };
  writeJson(PLAN_ATTENTION_LIMITS_STORAGE_KEY, limits);
  paintPlanAttentionLimitChips();
  onLimitsChanged();
}

export function formatPlanAttentionLimitLabel(value: AttentionLimit): string {
  return value === null ? translate("app.planAttentionLimitAll") : String(value);
}

export interface AttentionFiltered<T> {
  today: T[];
  flexible: T[];
  scheduled: T[];
  past: T[];
}

/**
 * Drops items of muted collections everywhere and thins Flexible per
 * collection, in the order given, to the limit of the collection's state.
 */
export function applyAttentionFilter<T extends { thingsCollectionId?: string | null }>(
  plan: AttentionFiltered<T>,
  attentionOf: (collectionId: string) => AttentionState,
  current: PlanAttentionLimits = limits,
): AttentionFiltered<T> {
  const notMuted = (item: T) => attentionOf(item.thingsCollectionId ?? "") !== "muted";
  const kept = new Map<string, number>();
  const flexible = plan.flexible.filter(notMuted).filter((item) => {
    const id = item.thingsCollectionId ?? "";
    const state = attentionOf(id);
    const limit = state === "quiet" ? current.quiet : state === "active" ? current.active : null;
    if (limit === null) return true;
    const count = kept.get(id) ?? 0;
    if (count >= limit) return false;
    kept.set(id, count + 1);
    return true;
  });
  return {
    today: plan.today.filter(notMuted),
    flexible,
    scheduled: plan.scheduled.filter(notMuted),
    past: plan.past.filter(notMuted),
  };
}

function paintGroup(groupId: string, field: "active" | "quiet"): void {
  const group = document.getElementById(groupId);
  if (!group) return;
  const buttons = PLAN_ATTENTION_LIMIT_OPTIONS.map((option) => {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "settings-plan-limit-chip";
    button.textContent = formatPlanAttentionLimitLabel(option);
    const active = limits[field] === option;
    button.classList.toggle("settings-plan-limit-chip--active", active);
    button.setAttribute("aria-pressed", String(active));
    button.addEventListener("click", () => setPlanAttentionLimit(field, option));
    return button;
  });
  group.replaceChildren(...buttons);
}

export function paintPlanAttentionLimitChips(): void {
  paintGroup("settings-plan-active-limit", "active");
  paintGroup("settings-plan-quiet-limit", "quiet");
}

export function wirePlanAttentionLimitsSettings(): void {
  initPlanAttentionLimits();
  paintPlanAttentionLimitChips();
}
