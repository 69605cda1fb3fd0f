// The one source of time for every timing rule of the UI (waits, debounces,
// thresholds, "today", "ago" texts). Tests install a fake clock through
// `setClock` and advance it by hand.

export type TimerHandle = number;

export interface Clock {
  /** Milliseconds since the epoch, like Date.now(). */
  now(): number;
  setTimeout(fn: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle | null | undefined): void;
  /** Next animation frame; falls back to a 16 ms timer where frames do not exist. */
  requestAnimationFrame(fn: () => void): TimerHandle;
}

const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms) as unknown as TimerHandle,
  clearTimeout: (handle) => {
    if (handle != null) globalThis.clearTimeout(handle as unknown as ReturnType<typeof setTimeout>);
  },
  requestAnimationFrame: (fn) =>
    typeof globalThis.requestAnimationFrame === "function"
      ? globalThis.requestAnimationFrame(() => fn())
      : (globalThis.setTimeout(fn, 16) as unknown as TimerHandle),
};

let current: Clock = systemClock;

export function clock(): Clock {
  return current;
}

/** Replaces the clock; without an argument the system clock comes back. */
export function setClock(next?: Clock): void {
  current = next ?? systemClock;
}

export function now(): number {
  return current.now();
}

/** The current time as a Date. */
export function nowDate(): Date {
  return new Date(current.now());
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => {
    current.setTimeout(resolve, ms);
  });
}
