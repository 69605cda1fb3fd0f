// A hand-driven clock for the timing rules: timers run only when the test
// advances time, in due order, with pending promise work settled between.

import type { Clock, TimerHandle } from "../../src/clock";
import { setClock } from "../../src/clock";

interface Timer {
  id: number;
  at: number;
  fn: () => void;
}

function settle(): Promise<void> {
  return new Promise((resolve) => setImmediate(resolve));
}

export class FakeClock implements Clock {
  private time: number;
  private nextId = 1;
  private timers: Timer[] = [];

  constructor(start: Date | number = Date.UTC(2025, 0, 15, 9, 0, 0)) {
    this.time = typeof start === "number" ? start : start.getTime();
  }

  now(): number {
    return this.time;
  }

  setTimeout(fn: () => void, ms: number): TimerHandle {
    const id = this.nextId++;
    this.timers.push({ id, at: this.time + Math.max(0, ms), fn });
    return id;
  }

  clearTimeout(handle: TimerHandle | null | undefined): void {
    this.timers = this.timers.filter((t) => t.id !== handle);
  }

  requestAnimationFrame(fn: () => void): TimerHandle {
    return this.setTimeout(fn, 16);
  }

  get pendingTimers(): number {
    return this.timers.length;
  }

  /** Sets the wall clock without running timers. */
  setNow(at: Date | number): void {
    this.time = typeof at === "number" ? at : at.getTime();
  }

  /** Moves time forward, running each timer that falls due, in order. */
  async advance(ms: number): Promise<void> {
    const end = this.time + ms;
    await settle();
    for (;;) {
      const due = this.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) break;
      this.timers = this.timers.filter((t) => t !== due);
      this.time = due.at;
      due.fn();
      await settle();
    }
    this.time = end;
    await settle();
  }
}

/** Installs a fake clock for one test; returns it and a restore function. */
export function useFakeClock(start?: Date | number): { clock: FakeClock; restore: () => void } {
  const clock = new FakeClock(start);
  setClock(clock);
  return { clock, restore: () => setClock() };
}
