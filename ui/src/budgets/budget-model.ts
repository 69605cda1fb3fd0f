// Time budgets as the UI reads and writes them: one-line summaries, the
// validation of a definition (and against a parent budget), the order of
// periods and the list of recently used budgets.

import { formatNumber, translate } from "../i18n/i18n";
import { readJson, writeJson } from "../state/storage";

export const WEEKDAYS = ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"] as const;
export type Weekday = (typeof WEEKDAYS)[number];

export type BudgetWindow =
  | { type: "any_time" }
  | { type: "morning" }
  | { type: "afternoon" }
  | { type: "evening" }
  | { type: "custom"; startTime: string; endTime: string };

export type BudgetTotal = { type: "fixed"; hours: number } | { type: "unlimited" };

export interface BudgetPeriod {
  id: string;
  days: string[];
  window: BudgetWindow;
  minimumHours: number;
  maximumHours: number;
  displayOrder: number;
}

export interface BudgetDefinition {
  name: string;
  total: BudgetTotal;
  periods: BudgetPeriod[];
}

export interface BudgetRecord extends BudgetDefinition {
  id: string;
  archived?: boolean;
}

const TOLERANCE = 1e-9;
const SHORT_DAY_KEYS = ["budget.day.mon", "budget.day.tue", "budget.day.wed", "budget.day.thu", "budget.day.fri", "budget.day.sat", "budget.day.sun"];
const NAMED_WINDOWS: Readonly<Record<string, [number, number]>> = {
  any_time: [0, 1440],
  morning: [360, 720],
  afternoon: [720, 1080],
  evening: [1080, 1320],
};

/** Minutes after midnight of "H:MM" or "HH:MM" (hours to 24, and 24 only as 24:00); null when invalid. */
export function parseTimeText(text: unknown): number | null {
  if (typeof text !== "string") return null;
  const m = /^(\d{1,2}):(\d{2})$/.exec(text);
  if (!m) return null;
  const hours = Number(m[1]);
  const minutes = Number(m[2]);
  if (hours > 24 || minutes > 59 || (hours === 24 && minutes !== 0)) return null;
  return hours * 60 + minutes;
}

/** The window as minutes after local midnight; null when a custom time is invalid. */
export function windowMinutes(window: BudgetWindow): [number, number] | null {
  if (window.type !== "custom") return NAMED_WINDOWS[window.type] ?? null;
  const start = parseTimeText(window.startTime);
  const end = parseTimeText(window.endTime);
  return start === null || end === null ? null : [start, end];
}

/** Hours of a window whose end is after its start, else null. */
export function windowLengthHours(window: BudgetWindow): number | null {
  const m = windowMinutes(window);
  return m && m[1] > m[0] ? (m[1] - m[0]) / 60 : null;
}

function dayIndex(day: string): number {
  return (WEEKDAYS as readonly string[]).indexOf(day);
}

function validDays(days: readonly string[]): number[] {
  return [...new Set(days.map(dayIndex).filter((i) => i >= 0))].sort((a, b) => a - b);
}

// ---- Summaries --------------------------------------------------------------

export function formatHours(hours: number): string {
  return formatNumber(hours, 2);
}

export function totalSummary(total: BudgetTotal): string {
  return total.type === "fixed" ? translate("budget.hoursTotal", { hours: formatHours(total.hours) }) : translate("budget.noTotalLimit");
}

export function daysSummary(days: readonly string[]): string {
  const idx = validDays(days);
  if (idx.length === 0) return "";
  if (idx.length === 7) return translate("budget.everyDay");
  if (idx.join() === "0,1,2,3,4") return translate("budget.weekdays");
  const runs: number[][] = [];
  for (const i of idx) {
    const last = runs[runs.length - 1];
    if (last && last[last.length - 1] === i - 1) last.push(i);
    else runs.push([i]);
  }
  const short = (i: number) => translate(SHORT_DAY_KEYS[i]!);
  return runs
    .flatMap((run) => (run.length >= 3 ? [`${short(run[0]!)}–${short(run[run.length - 1]!)}`] : run.map(short)))
    .join(", ");
}

function clockText(minutes: number): string {
  return `${String(Math.floor(minutes / 60)).padStart(2, "0")}:${String(minutes % 60).padStart(2, "0")}`;
}

export function windowSummary(window: BudgetWindow): string {
  if (window.type === "any_time") return translate("budget.part.anyTime");
  const m = windowMinutes(window);
  const range = m ? `${clockText(m[0])}–${clockText(m[1])}` : null;
  if (window.type === "custom") return range ?? translate("budget.part.custom");
  return `${translate(`budget.part.${window.type}`)} · ${range ?? ""}`;
}

export function hoursSummary(period: Pick<BudgetPeriod, "minimumHours" | "maximumHours">): string {
  return translate("budget.hoursRange", { min: formatHours(period.minimumHours), max: formatHours(period.maximumHours) });
}

export function periodSummary(period: BudgetPeriod): string {
  return [daysSummary(period.days), windowSummary(period.window), hoursSummary(period)].filter((t) => t !== "").join(" · ");
}

export function budgetSummary(budget: BudgetDefinition): string {
  const count = budget.periods.length;
  return `${totalSummary(budget.total)} · ${count === 1 ? translate("budget.onePeriod") : translate("budget.nPeriods", { count })}`;
}

// ---- Validation -------------------------------------------------------------

/** The first failure of one period, numbered from 1; null when it is sound. */
export function validatePeriod(period: BudgetPeriod, n: number): string | null {
  if (validDays(period.days).length === 0) return translate("budget.err.weekday", { n });
  const min = period.minimumHours;
  const max = period.maximumHours;
  if (typeof min !== "number" || !Number.isFinite(min) || min < 0) return translate("budget.err.minHours", { n });
  if (typeof max !== "number" || !Number.isFinite(max) || max < min) return translate("budget.err.maxHours", { n });
  if (period.window.type === "custom") {
    const start = parseTimeText(period.window.startTime);
    const end = parseTimeText(period.window.endTime);
    if (start === null) return translate("budget.err.startTime", { n });
    if (end === null) return translate("budget.err.endTime", { n });
    if (end <= start) return translate("budget.err.endAfterStart", { n });
  }
  const length = windowLengthHours(period.window);
  if (length !== null && max > length + TOLERANCE) return translate("budget.err.maxExceedsWindow", { n, hours: formatHours(length) });
  return null;
}

/** Every failure of a definition, in order; the editors show the first. */
export function validateBudgetDefinition(def: BudgetDefinition): string[] {
  const errors: string[] = [];
  if (def.name.trim() === "") errors.push(translate("budget.err.name"));
  if (def.total.type === "fixed" && !(def.total.hours > 0)) errors.push(translate("budget.err.total"));
  if (def.periods.length === 0) errors.push(translate("budget.err.noPeriods"));
  def.periods.forEach((p, i) => {
    const err = validatePeriod(p, i + 1);
    if (err) errors.push(err);
  });
  for (let a = 0; a < def.periods.length; a += 1) {
    for (let b = a + 1; b < def.periods.length; b += 1) {
      const pa = def.periods[a]!;
      const pb = def.periods[b]!;
      const daysA = validDays(pa.days);
      if (!validDays(pb.days).some((d) => daysA.includes(d))) continue;
      const wa = windowMinutes(pa.window);
      const wb = windowMinutes(pb.window);
      if (!wa || !wb || wa[1] <= wa[0] || wb[1] <= wb[0]) continue;
      const overlap = (Math.min(wa[1], wb[1]) - Math.max(wa[0], wb[0])) / 60;
      if (overlap <= 0) continue;
      const lenA = (wa[1] - wa[0]) / 60;
      const lenB = (wb[1] - wb[0]) / 60;
      const needA = Math.max(0, pa.minimumHours - (lenA - overlap));
      const needB = Math.max(0, pb.minimumHours - (lenB - overlap));
      if (needA + needB > overlap + TOLERANCE) errors.push(translate("budget.err.overlap", { a: a + 1, b: b + 1 }));
    }
  }
  return errors;
}

/** At most one message: the child must stay within the parent's total and periods. */
export function parentBudgetError(child: BudgetDefinition, parent: BudgetDefinition): string | null {
  if (child.total.type === "fixed" && parent.total.type === "fixed") {
    if (child.total.hours > parent.total.hours + TOLERANCE) return translate("budget.err.parentTotal", { parent: formatHours(parent.total.hours) });
    // Totals are checked first; the periods are checked only when the totals fit.
  }
  for (const period of child.periods) {
    const w = windowMinutes(period.window);
    if (!w || w[1] <= w[0]) continue;
    for (const day of validDays(period.days)) {
      const windows = parent.periods
        .filter((p) => validDays(p.days).includes(day))
        .map((p) => windowMinutes(p.window))
        .filter((m): m is [number, number] => m !== null && m[1] > m[0])
        .sort((x, y) => x[0] - y[0]);
      let cursor = w[0];
      for (const [start, end] of windows) {
        if (cursor >= w[1]) break;
        if (start > cursor) break;
        if (end > cursor) cursor = end;
      }
      if (cursor < w[1]) return translate("budget.err.parentSubset");
    }
  }
  return null;
}

// ---- Order of periods and new ids -----------------------------------------

export function sortPeriods(periods: readonly BudgetPeriod[]): BudgetPeriod[] {
  const firstDay = (p: BudgetPeriod) => validDays(p.days)[0] ?? 99;
  const start = (p: BudgetPeriod) => windowMinutes(p.window)?.[0] ?? 99_999;
  return [...periods]
    .sort((a, b) => firstDay(a) - firstDay(b) || start(a) - start(b))
    .map((p, i) => ({ ...p, displayOrder: i }));
}

export function newPeriodId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (c?.randomUUID) return c.randomUUID();
  return `period-${Math.random().toString(36).slice(2)}${Math.random().toString(36).slice(2)}`;
}

// ---- Recently used ----------------------------------------------------------

export const RECENT_BUDGETS_STORAGE_KEY = "orvane:recent-budget-ids";
const RECENT_MAX = 8;

export function recentBudgetIds(): string[] {
  const raw = readJson(RECENT_BUDGETS_STORAGE_KEY);
  return Array.isArray(raw) ? raw.filter((v): v is string => typeof v === "string").slice(0, RECENT_MAX) : [];
}

export function rememberRecentBudget(id: string): void {
  writeJson(RECENT_BUDGETS_STORAGE_KEY, [id, ...recentBudgetIds().filter((v) => v !== id)].slice(0, RECENT_MAX));
}
