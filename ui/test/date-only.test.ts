import { installDom } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock, type FakeClock } from "./support/fake-clock";

installDom("<div id='host'></div>");
const d = await import("../src/blocks/date-only");

let fake: { clock: FakeClock; restore: () => void };

beforeEach(() => {
  // 2025-01-15 10:00 local time (the tests run in a zone east of UTC).
  fake = useFakeClock(new Date(2025, 0, 15, 10, 0, 0));
  d.resetDatePickerForTests();
});

afterEach(() => fake.restore());

describe("reading typed and stored do-dates", () => {
  it("reads date-only texts, ISO date-times and free forms as their local day", () => {
    const local = (y: number, m: number, day: number) => new Date(y, m - 1, day).toISOString();
    const cases: [string, string | null, string?][] = [
      ["2025-03-04", local(2025, 3, 4), "Mar 4, 2025"],
      ["  2025-03-04  ", local(2025, 3, 4)],
      ["2025-02-30", local(2025, 3, 2), "Mar 2, 2025"], // rolls over
      ["2025-13-01", local(2026, 1, 1)],
      ["2025-00-10", null],
      ["0000-01-01", null],
      ["2025-01-00", null],
      ["", null],
      ["   ", null],
      ["not a date", null],
      ["15/01/2025", null],
      ["2025-03-04T18:30:00", local(2025, 3, 4)], // local time without a zone
      ["2025-03-04T23:30:00Z", local(2025, 3, 5)], // past local midnight east of UTC
      ["March 7, 2025", local(2025, 3, 7)],
      ["0099-05-06", new Date(new Date(2000, 4, 6).setFullYear(99)).toISOString()],
    ];
    for (const [text, iso, display] of cases) {
      const parsed = d.parseDoDateInput(text);
      assert.equal(parsed?.iso ?? null, iso, JSON.stringify(text));
      if (display) assert.equal(parsed?.display, display, text);
    }
  });

  it("reads a stored do-date back as the chosen day, east of UTC too", () => {
    const stored = d.isoFromDateOnly("2025-06-01");
    assert.equal(stored, "2025-05-31T22:00:00.000Z", "its UTC date is the day before");
    assert.equal(d.dateOnlyFromStored(stored), "2025-06-01");
    assert.equal(d.formatDoDateSummary(stored), "Jun 1, 2025");
    const cases: [unknown, string][] = [
      ["2025-06-01", "2025-06-01"],
      [null, ""],
      [42, ""],
      ["", ""],
      ["garbage", ""],
    ];
    for (const [value, want] of cases) assert.equal(d.dateOnlyFromStored(value), want, String(value));
    assert.equal(d.formatDoDateSummary("garbage text"), "garbage te");
    assert.equal(d.isoFromDateOnly("nope"), undefined);
  });

  it("knows past days from today", () => {
    assert.equal(d.isPastDateOnly("2025-01-15"), false);
    assert.equal(d.isPastDateOnly("2025-01-14"), true);
    assert.equal(d.isPastDateOnly(d.isoFromDateOnly("2025-01-15")), false);
    assert.equal(d.isPastDateOnly("nonsense"), false);
    assert.equal(d.formatDateOnly(new Date(2025, 0, 5)), "2025-01-05");
    assert.equal(d.startOfDayMs(new Date(2025, 0, 5, 17, 3)), new Date(2025, 0, 5).getTime());
  });
});

describe("the month calendar", () => {
  function draw(initial: string, month: Date, extra: Partial<Parameters<typeof d.renderDatePickerHost>[0]> = {}) {
    const host = document.getElementById("host") as HTMLElement;
    const state = { selected: initial, month, updates: 0, confirmed: [] as string[] };
    d.renderDatePickerHost({
      host,
      getSelected: () => state.selected,
      setSelected: (v) => {
        state.selected = v;
      },
      getMonth: () => state.month,
      setMonth: (m) => {
        state.month = m;
      },
      onUpdate: () => {
        state.updates += 1;
      },
      ...extra,
    });
    return { host, state };
  }

  const day = (host: HTMLElement, value: string) => host.querySelector<HTMLButtonElement>(`[data-date="${value}"]`) as HTMLButtonElement;

  it("starts weeks on Monday, mutes past days and marks the selection", () => {
    // June 2025 starts on a Sunday: six blank cells first.
    const { host } = draw("2025-06-10", new Date(2025, 5, 1));
    const cells = [...host.querySelectorAll(".command-date-picker__grid > *")];
    assert.deepEqual(cells.slice(0, 7).map((c) => c.textContent), ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]);
    assert.equal(host.querySelectorAll("div.command-date-picker__day--muted").length, 6);
    assert.equal(cells[13]?.textContent, "1");
    assert.ok(day(host, "2025-06-10").classList.contains("command-date-picker__day--selected"));
    assert.equal(host.querySelector(".command-date-picker__month")?.textContent, "June 2025");
    const january = draw("", new Date(2025, 0, 1)).host;
    assert.equal(day(january, "2025-01-14").disabled, true);
    assert.equal(day(january, "2025-01-15").disabled, false);
  });

  it("confirms on two taps within 450 ms and only selects on slower ones", async () => {
    const { host, state } = draw("", new Date(2025, 0, 1), { onDayConfirm: (v) => state.confirmed.push(v) });
    day(host, "2025-01-20").click();
    await fake.clock.advance(600);
    day(host, "2025-01-20").click();
    assert.deepEqual(state.confirmed, [], "600 ms apart only selects");
    await fake.clock.advance(300);
    day(host, "2025-01-20").click();
    assert.deepEqual(state.confirmed, ["2025-01-20"], "300 ms apart confirms");
    assert.equal(state.selected, "2025-01-20");
    day(host, "2025-01-21").click();
    await fake.clock.advance(100);
    day(host, "2025-01-22").click();
    assert.deepEqual(state.confirmed, ["2025-01-20"], "another day is a new first tap");
  });

  it("pages months, offers today, tomorrow and clear", () => {
    let cleared = 0;
    const { host, state } = draw("2025-01-20", new Date(2025, 0, 1), {
      showClear: true,
      onClear: () => {
        cleared += 1;
      },
    });
    const quick = () => [...host.querySelectorAll<HTMLButtonElement>(".command-date-picker__quick-btn")];
    assert.deepEqual(quick().map((b) => b.textContent), ["Today", "Tomorrow", "Clear"]);
    quick()[1]?.click();
    assert.equal(state.selected, "2025-01-16");
    host.querySelectorAll<HTMLButtonElement>(".command-date-picker__btn")[1]?.click();
    assert.equal(host.querySelector(".command-date-picker__month")?.textContent, "February 2025");
    quick()[0]?.click();
    assert.equal(state.selected, "2025-01-15");
    assert.equal(host.querySelector(".command-date-picker__month")?.textContent, "January 2025");
    quick()[2]?.click();
    assert.equal(cleared, 1);
    assert.equal(draw("", new Date(2025, 0, 1), { showClear: true }).host.querySelectorAll(".command-date-picker__quick-btn").length, 2);
  });
});
