// Local calendar days: the window from one local midnight to the next, and
// the offset of local time from UTC.

import { nowDate } from "./clock";

export interface LocalDayWindow {
  start: Date;
  end: Date;
}

/** Local midnight of the day holding `at` (default now) and of the next day. */
export function localDayWindow(at: Date = nowDate()): LocalDayWindow {
  const start = new Date(at.getFullYear(), at.getMonth(), at.getDate());
  // The next day by calendar, not by 24 hours, so days with a clock change stay whole.
  const end = new Date(at.getFullYear(), at.getMonth(), at.getDate() + 1);
  return { start, end };
}

/** Minutes east of UTC at `at` (default now). */
export function utcOffsetMinutes(at: Date = nowDate()): number {
  const offset = -at.getTimezoneOffset();
  return offset === 0 ? 0 : offset;
}

/** Local midnight of the day holding `at`, as a time value. */
export function localMidnight(at: Date): number {
  return new Date(at.getFullYear(), at.getMonth(), at.getDate()).getTime();
}

/** Whole local calendar days from `from` to `to` (negative when `to` is earlier). */
export function calendarDaysBetween(from: Date, to: Date): number {
  // Dates at local midnight, compared by their UTC day numbers, ignore clock changes.
  const a = Date.UTC(from.getFullYear(), from.getMonth(), from.getDate());
  const b = Date.UTC(to.getFullYear(), to.getMonth(), to.getDate());
  return Math.round((b - a) / 86_400_000);
}
