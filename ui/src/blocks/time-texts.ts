// Relative and friendly time texts. The relative texts are English only; an
// empty or unreadable timestamp gives an empty text. Days are local calendar
// days.

import { nowDate } from "../clock";
import { currentLocale, localeTag } from "../i18n/i18n";
import { calendarDaysBetween } from "../local-day";

export type Timestamp = string | number | Date | null | undefined;

const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const MONTHS_SHORT = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function parseTimestamp(ts: Timestamp): Date | null {
  if (ts == null || ts === "") return null;
  const date = ts instanceof Date ? new Date(ts.getTime()) : new Date(ts);
  return Number.isNaN(date.getTime()) ? null : date;
}

function plural(n: number, unit: string, suffix: string): string {
  return n === 1 ? `1 ${unit} ${suffix}` : `${n} ${unit}s ${suffix}`;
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
  if (d === 0) return `Today, ${time}`;
  if (d === 1) return `Yesterday, ${time}`;
  const thisMonday = mondayOf(today);
  const lastMonday = new Date(thisMonday.getFullYear(), thisMonday.getMonth(), thisMonday.getDate() - 7);
  const weekday = WEEKDAYS[date.getDay()] ?? "";
  if (date >= thisMonday) return `${weekday}, ${time}`;
  if (date >= lastMonday) return `Last week ${weekday}, ${time}`;
  const day = `${date.getDate()} ${MONTHS_SHORT[date.getMonth()] ?? ""}`;
  const year = date.getFullYear() === today.getFullYear() ? "" : ` ${date.getFullYear()}`;
  return `${day}${year}, ${time}`;
}

export function formatTimeAgo(ts: Timestamp): string {
  const date = parseTimestamp(ts);
  if (!date) return "";
  const today = nowDate();
  const elapsed = today.getTime() - date.getTime();
  if (elapsed < 45_000) return "just now";
  const minutes = Math.floor(elapsed / 60_000);
  // 45 to 59 seconds read as a minute rather than "0 minutes".
  if (minutes < 60) return plural(Math.max(1, minutes), "minute", "ago");
  const hours = Math.floor(elapsed / 3_600_000);
  if (hours < 24) return plural(hours, "hour", "ago");
  const days = Math.floor(elapsed / 86_400_000);
  if (days < 30) return plural(days, "day", "ago");
  const months = calendarMonths(date, today);
  if (months < 12) return plural(Math.max(1, months), "month", "ago");
  return plural(Math.max(1, calendarYears(date, today)), "year", "ago");
}

function calendarAge(date: Date, today: Date, suffix: "ago" | "old"): string {
  const d = calendarDaysBetween(date, today);
  if (suffix === "ago" && d <= 0) return "today";
  const days = Math.max(0, d);
  if (days < 7) return plural(days, "day", suffix);
  if (days < 30) return plural(Math.floor(days / 7), "week", suffix);
  const months = calendarMonths(date, today);
  if (months < 12) return plural(Math.max(1, months), "month", suffix);
  return plural(Math.max(1, calendarYears(date, today)), "year", suffix);
}

export function formatAgeAgo(ts: Timestamp): string {
  const date = parseTimestamp(ts);
  return date ? calendarAge(date, nowDate(), "ago") : "";
}

export function formatAgeOld(ts: Timestamp): string {
  const date = parseTimestamp(ts);
  return date ? calendarAge(date, nowDate(), "old") : "";
}

export function formatLastSeenAgo(ts: Timestamp): string {
  const date = parseTimestamp(ts);
  if (!date) return "";
  const today = nowDate();
  const d = calendarDaysBetween(date, today);
  if (d <= 0) return "Last seen today";
  if (d < 30) return `Last seen ${plural(d, "day", "ago")}`;
  const months = calendarMonths(date, today);
  if (months < 12) return `Last seen ${plural(Math.max(1, months), "month", "ago")}`;
  return `Last seen ${plural(Math.max(1, calendarYears(date, today)), "year", "ago")}`;
}

export function formatDeviceLastSeenSuffix(ts: Timestamp): string {
  const text = formatLastSeenAgo(ts);
  return text ? `, ${text.charAt(0).toLowerCase()}${text.slice(1)}` : "";
}

export function formatInstallIdShort(id: string | null | undefined): string {
  if (!id) return "";
  return id.length > 8 ? `${id.slice(0, 8)}…` : id;
}
