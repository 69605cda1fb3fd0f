// Date-only values (a day of the local calendar, "YYYY-MM-DD"), their stored
// form (the UTC instant of local midnight that starts the day) and the month
// calendar every do-date control draws.

import { clock, nowDate } from "../clock";
import { currentLocale, localeTag, translate } from "../i18n/i18n";

/** Two taps on one day closer than this confirm it. */
export const DOUBLE_TAP_MS = 450;

export interface ParsedDoDateInput {
  iso: string;
  display: string;
}

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** The local day of a "YYYY-MM-DD" text; out-of-range parts roll over; a zero part is refused. */
function dayFromDateOnlyText(text: string): Date | null {
  const match = DATE_ONLY.exec(text);
  if (!match) return null;
  const year = Number(match[1]);
  const month = Number(match[2]);
  const day = Number(match[3]);
  if (year === 0 || month === 0 || day === 0) return null;
  const date = new Date(year, month - 1, day);
  // Years below 100 would be read as 19xx.
  date.setFullYear(year, month - 1, day);
  return Number.isNaN(date.getTime()) ? null : date;
}

function localDayOf(instant: Date): Date {
  return new Date(instant.getFullYear(), instant.getMonth(), instant.getDate());
}

export function startOfDayMs(date: Date): number {
  return localDayOf(date).getTime();
}

export function formatDateOnly(date: Date): string {
  const y = String(date.getFullYear()).padStart(4, "0");
  const m = String(date.getMonth() + 1).padStart(2, "0");
  const d = String(date.getDate()).padStart(2, "0");
  return `${y}-${m}-${d}`;
}

function displayOf(day: Date): string {
  return day.toLocaleDateString(localeTag(currentLocale()), { month: "short", day: "numeric", year: "numeric" });
}

/** The local day of typed or stored text: "YYYY-MM-DD", ISO date-times, or the free forms the platform reads. */
function dayOfInput(text: string): Date | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  if (DATE_ONLY.test(trimmed)) return dayFromDateOnlyText(trimmed);
  const instant = new Date(trimmed);
  if (Number.isNaN(instant.getTime())) return null;
  return localDayOf(instant);
}

export function parseDoDateInput(text: string): ParsedDoDateInput | null {
  const day = dayOfInput(text);
  if (!day) return null;
  const display = displayOf(day);
  return { iso: day.toISOString(), display: display !== "" ? display : text.trim() };
}

export function parseDateOnly(text: string | null | undefined): Date | null {
  if (typeof text !== "string") return null;
  return dayOfInput(text);
}

export function isPastDateOnly(text: string | null | undefined): boolean {
  const day = parseDateOnly(text);
  return day !== null && day.getTime() < startOfDayMs(nowDate());
}

export function formatDoDateSummary(value: string | null | undefined): string {
  const text = typeof value === "string" ? value : "";
  const day = parseDateOnly(text);
  return day ? displayOf(day) : text.slice(0, 10);
}

export function isoFromDateOnly(text: string | null | undefined): string | undefined {
  return parseDateOnly(text)?.toISOString();
}

export function dateOnlyFromStored(value: unknown): string {
  if (typeof value !== "string" || value.trim() === "") return "";
  const trimmed = value.trim();
  if (DATE_ONLY.test(trimmed)) return trimmed;
  const day = dayOfInput(trimmed);
  return day ? formatDateOnly(day) : "";
}

// ---- Month calendar --------------------------------------------------------

export interface DatePickerOptions {
  host: HTMLElement;
  getSelected(): string;
  setSelected(value: string): void;
  getMonth(): Date;
  setMonth(firstOfMonth: Date): void;
  onUpdate(): void;
  onDayConfirm?: (value: string) => void;
  showClear?: boolean;
  onClear?: () => void;
}

let lastDayTap: { value: string; at: number } | null = null;

/** Forgets the last day tap; for tests. */
export function resetDatePickerForTests(): void {
  lastDayTap = null;
}

function firstOfMonth(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), 1);
}

function button(className: string, text: string, onClick: () => void): HTMLButtonElement {
  const el = document.createElement("button");
  el.type = "button";
  el.className = className;
  el.textContent = text;
  el.addEventListener("click", onClick);
  return el;
}

const WEEKDAY_KEYS = ["weekday.mon", "weekday.tue", "weekday.wed", "weekday.thu", "weekday.fri", "weekday.sat", "weekday.sun"];

export function renderDatePickerHost(options: DatePickerOptions): void {
  const { host } = options;
  const redraw = () => renderDatePickerHost(options);
  const month = firstOfMonth(options.getMonth());
  const today = localDayOf(nowDate());
  const select = (day: Date) => {
    options.setSelected(formatDateOnly(day));
    options.setMonth(firstOfMonth(day));
    options.onUpdate();
  };

  const header = document.createElement("div");
  header.className = "command-date-picker__header";
  const nav = document.createElement("div");
  nav.className = "command-date-picker__nav";
  nav.append(
    button("command-date-picker__btn", "‹", () => {
      options.setMonth(new Date(month.getFullYear(), month.getMonth() - 1, 1));
      redraw();
    }),
    button("command-date-picker__btn", "›", () => {
      options.setMonth(new Date(month.getFullYear(), month.getMonth() + 1, 1));
      redraw();
    }),
  );
  const title = document.createElement("div");
  title.className = "command-date-picker__month";
  title.textContent = month.toLocaleDateString(localeTag(currentLocale()), { month: "long", year: "numeric" });
  header.append(nav, title, document.createElement("span"));

  const quick = document.createElement("div");
  quick.className = "command-date-picker__quick";
  quick.append(
    button("command-date-picker__quick-btn", translate("common.today"), () => {
      select(today);
      redraw();
    }),
    button("command-date-picker__quick-btn", translate("common.tomorrow"), () => {
      select(new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1));
      redraw();
    }),
  );
  if (options.showClear && options.getSelected().trim() !== "") {
    quick.append(
      button("command-date-picker__quick-btn", translate("common.clear"), () => {
        options.onClear?.();
        redraw();
      }),
    );
  }

  const grid = document.createElement("div");
  grid.className = "command-date-picker__grid";
  for (const key of WEEKDAY_KEYS) {
    const head = document.createElement("div");
    head.className = "command-date-picker__weekday";
    head.textContent = translate(key);
    grid.append(head);
  }
  const blanks = (month.getDay() + 6) % 7;
  for (let i = 0; i < blanks; i += 1) {
    const cell = document.createElement("div");
    cell.className = "command-date-picker__day command-date-picker__day--muted";
    cell.textContent = " ";
    grid.append(cell);
  }
  const selected = options.getSelected();
  const days = new Date(month.getFullYear(), month.getMonth() + 1, 0).getDate();
  for (let d = 1; d <= days; d += 1) {
    const day = new Date(month.getFullYear(), month.getMonth(), d);
    const value = formatDateOnly(day);
    const cell = button("command-date-picker__day", String(d), () => {
      const at = clock().now();
      const confirming =
        options.onDayConfirm !== undefined && lastDayTap !== null && lastDayTap.value === value && at - lastDayTap.at < DOUBLE_TAP_MS;
      lastDayTap = { value, at };
      select(day);
      if (confirming) {
        lastDayTap = null;
        options.onDayConfirm?.(value);
        return;
      }
      redraw();
    });
    cell.dataset["date"] = value;
    if (value === selected) cell.classList.add("command-date-picker__day--selected");
    if (day.getTime() < today.getTime()) {
      cell.disabled = true;
      cell.classList.add("command-date-picker__day--muted");
    }
    grid.append(cell);
  }
  host.replaceChildren(header, quick, grid);
}
