// Relative and friendly time texts in the person's language: the units come
// from the browser's own relative-time and unit formats, the phrases around
// them from the tables. An empty or unreadable timestamp gives an empty text.
// Days are local calendar days.

import { nowDate } from "../clock";
import { currentLocale, localeTag, translate } from "../i18n/i18n";
import { calendarDaysBetween } from "../local-day";

export type Timestamp = string | number | Date | null | undefined;

type Unit = "minute" | "hour" | "day" | "week" | "month" | "year";

const MONTHS_SHORT = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** "3 days ago", "today" (with `auto`, for a zero day). */
function relative(n: number, unit: Unit, numeric: "always" | "auto" = "always"): string {
  return new Intl.RelativeTimeFormat(localeTag(currentLocale()), { numeric }).format(-n, unit);
}

/** "3 days", as a length of time. */
function duration(n: number, unit: Unit): string {
  return new Intl.NumberFormat(localeTag(currentLocale()), { style: "unit", unit, unitDisplay: "long" }).format(n);
}

export function parseTimestamp(ts: Timestamp): Date | null {
  if (ts == null || ts === "") return null;
  const date = ts instanceof Date ? new Date(ts.getTime()) : new Date(ts);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** Whole calendar months from `from` to `to`, one less before the day of the month comes round. */
function calendarMonths(from: Date, to: Date): number {
  const months = (to.getFullYear() - from.getFullYear()) * 12 + (to.getMonth() - from.getMonth());
  return to.getDate() < from.getDate() ? months - 1 : months;
}

/** Whole calendar years from `from` to `to`, one less before the anniversary. */
function calendarYears(from: Date, to: Date): number {
  const years = to.getFullYear() - from.getFullYear();
  const beforeAnniversary =
    to.getMonth() < from.getMonth() || (to.getMonth() === from.getMonth() && to.getDate() < from.getDate());
  return beforeAnniversary ? years - 1 : years;
}

export function formatDate(ts: Timestamp): string {
  const date = parseTimestamp(ts);
  if (!date) return "";
  return date.toLocaleDateString(localeTag(currentLocale()), { month: "short", day: "numeric", year: "numeric" });
}

export function formatTs(ts: Timestamp): string {
  const date = parseTimestamp(ts);
  if (!date) return "";
  return date.toLocaleTimeString(localeTag(currentLocale()), { hour: "2-digit", minute: "2-digit" });
}

/** Local date and time in the person's language: "30 Dec 2026, 14:05". */
export function formatDateTime(ts: Timestamp): string {
  const date = parseTimestamp(ts);
  if (!date) return "";
  return date.toLocaleString(localeTag(currentLocale()), { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" });
}

function clockTime(date: Date): string {
  return `${date.getHours()}:${String(date.getMinutes()).padStart(2, "0")}`;
}

/** Monday 00:00 local of the week holding `date`. */
function mondayOf(date: Date): Date {
  const back = (date.getDay() + 6) % 7;
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() - back);
}

export function formatFriendlyDateTime(ts: Timestamp): string {
  const date = parseTimestamp(ts);
  if (!date) return "";
  const today = nowDate();
  const time = clockTime(date);
  const d = calendarDaysBetween(date, today);
  if (d === 0) return translate("time.todayAt", { time });
  if (d === 1) return translate("time.yesterdayAt", { time });
  const thisMonday = mondayOf(today);
  const lastMonday = new Date(thisMonday.getFullYear(), thisMonday.getMonth(), thisMonday.getDate() - 7);
  const weekday = date.toLocaleDateString(localeTag(currentLocale()), { weekday: "long" });
  if (date >= thisMonday) return translate("time.weekdayAt", { weekday, time });
  if (date >= lastMonday) return translate("time.lastWeekAt", { weekday, time });
  const day = dayAndMonth(date, date.getFullYear() === today.getFullYear());
  return translate("time.dayAt", { day, time });
}

/** "5 Jan" (or "24 Dec 2024" in another year); other languages in their own order. */
function dayAndMonth(date: Date, thisYear: boolean): string {
  const code = currentLocale();
  if (code === "en") return `${date.getDate()} ${MONTHS_SHORT[date.getMonth()] ?? ""}${thisYear ? "" : ` ${date.getFullYear()}`}`;
  return date.toLocaleDateString(localeTag(code), { day: "numeric", month: "short", ...(thisYear ? {} : { year: "numeric" }) });
}

export function formatTimeAgo(ts: Timestamp): string {
  const date = parseTimestamp(ts);
  if (!date) return "";
  const today = nowDate();
  const elapsed = today.getTime() - date.getTime();
  if (elapsed < 45_000) return translate("time.justNow");
  const minutes = Math.floor(elapsed / 60_000);
  // 45 to 59 seconds read as a minute rather than "0 minutes".
  if (minutes < 60) return relative(Math.max(1, minutes), "minute");
  const hours = Math.floor(elapsed / 3_600_000);
  if (hours < 24) return relative(hours, "hour");
  const days = Math.floor(elapsed / 86_400_000);
  if (days < 30) return relative(days, "day");
  const months = calendarMonths(date, today);
  if (months < 12) return relative(Math.max(1, months), "month");
  return relative(Math.max(1, calendarYears(date, today)), "year");
}

/** The calendar age as a count and its unit: days, then weeks, months and years. */
function calendarAge(date: Date, today: Date): [number, Unit] {
  const days = Math.max(0, calendarDaysBetween(date, today));
  if (days < 7) return [days, "day"];
  if (days < 30) return [Math.floor(days / 7), "week"];
  const months = calendarMonths(date, today);
  if (months < 12) return [Math.max(1, months), "month"];
  return [Math.max(1, calendarYears(date, today)), "year"];
}

export function formatAgeAgo(ts: Timestamp): string {
  const date = parseTimestamp(ts);
  if (!date) return "";
  const today = nowDate();
  if (calendarDaysBetween(date, today) <= 0) return relative(0, "day", "auto");
  return relative(...calendarAge(date, today));
}

export function formatAgeOld(ts: Timestamp): string {
  const date = parseTimestamp(ts);
  if (!date) return "";
  const age = duration(...calendarAge(date, nowDate()));
  return translate("time.old", { age });
}

export function formatLastSeenAgo(ts: Timestamp): string {
  const date = parseTimestamp(ts);
  if (!date) return "";
  const today = nowDate();
  const d = calendarDaysBetween(date, today);
  const months = calendarMonths(date, today);
  const when =
    d <= 0
      ? relative(0, "day", "auto")
      : d < 30
        ? relative(d, "day")
        : months < 12
          ? relative(Math.max(1, months), "month")
          : relative(Math.max(1, calendarYears(date, today)), "year");
  return translate("time.lastSeen", { when });
}

export function formatDeviceLastSeenSuffix(ts: Timestamp): string {
  const text = formatLastSeenAgo(ts);
  return text ? `, ${text.charAt(0).toLowerCase()}${text.slice(1)}` : "";
}

export function formatInstallIdShort(id: string | null | undefined): string {
  if (!id) return "";
  return id.length > 8 ? `${id.slice(0, 8)}…` : id;
}
