import { installDom } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock } from "./support/fake-clock";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import {
  applyAttentionFilter,
  parsePlanAttentionLimits,
  readAttentionLimitValue,
} from "../src/plan/attention-limits";
import {
  ensureNearbyResult,
  invalidateNearbyCache,
  isNearbyCacheValid,
  localDayWindow,
  nearbyCacheKey,
} from "../src/maps/nearby-cache";
import { ordinalTry, planLeftMeta } from "../src/plan/plan-tab";
import { readNearbyRadius, targetSectionAtForTests } from "./plan-support";
import type { AttentionState } from "../src/api/records";
import { geohashEncode } from "../src/blocks/geohash";

installDom();

describe("attention limits", () => {
  it("reads stored values: no limit, whole numbers 0-100, else the field's default", () => {
    const cases: [unknown, number | null][] = [
      [null, null],
      ["all", null],
      ["unlimited", null],
      [" ALL ", null],
      [0, 0],
      [100, 100],
      ["7", 7],
      [101, 3],
      [-1, 3],
      [2.5, 3],
      ["x", 3],
      ["", 3],
      [true, 3],
    ];
    for (const [stored, expected] of cases) assert.equal(readAttentionLimitValue(stored, 3), expected, JSON.stringify(stored));
    assert.deepEqual(parsePlanAttentionLimits(null), { active: null, quiet: 3 });
    assert.deepEqual(parsePlanAttentionLimits("{not json"), { active: null, quiet: 3 });
    assert.deepEqual(parsePlanAttentionLimits('{"active":"5","quiet":"all"}'), { active: 5, quiet: null });
    assert.deepEqual(parsePlanAttentionLimits('{"active":2.5}'), { active: null, quiet: 3 });
  });

  it("drops muted collections and thins Flexible per collection by its state", () => {
    const states: Record<string, AttentionState> = { q: "quiet", a: "active", m: "muted", z: "archived" };
    const of = (id: string) => states[id] ?? "active";
    const items = (c: string, n: number) => Array.from({ length: n }, (_, i) => ({ thingsCollectionId: c, id: `${c}${i}` }));
    const plan = { today: [...items("a", 2), ...items("m", 1)], flexible: [...items("q", 7), ...items("a", 4), ...items("m", 2), ...items("z", 5)], scheduled: items("m", 1), past: [] };
    const ids = (list: { id: string }[]) => list.map((i) => i.id);
    const defaults = applyAttentionFilter(plan, of, { active: null, quiet: 3 });
    assert.deepEqual(ids(defaults.flexible), ["q0", "q1", "q2", "a0", "a1", "a2", "a3", "z0", "z1", "z2", "z3", "z4"]);
    assert.deepEqual(ids(defaults.today), ["a0", "a1"]);
    assert.deepEqual(defaults.scheduled, []);
    const quietAll = applyAttentionFilter(plan, of, { active: null, quiet: null });
    assert.equal(quietAll.flexible.filter((i) => i.thingsCollectionId === "q").length, 7);
    const activeZero = applyAttentionFilter(plan, of, { active: 0, quiet: 3 });
    assert.equal(activeZero.flexible.filter((i) => i.thingsCollectionId === "a").length, 0);
    assert.deepEqual(ids(activeZero.today), ["a0", "a1"], "Today is never thinned");
  });
});

describe("plan rows", () => {
  it("writes ordinal tries", () => {
    const cases: [number, string][] = [[1, "1st try"], [2, "2nd try"], [3, "3rd try"], [4, "4th try"], [11, "11th try"], [12, "12th try"], [13, "13th try"], [21, "21st try"], [112, "112th try"], [122, "122nd try"]];
    for (const [n, text] of cases) assert.equal(ordinalTry(n), text);
  });

  it("shows a do-date's time only when it is not local midnight", () => {
    const midnight = new Date(2026, 2, 3).toISOString();
    const morning = new Date(2026, 2, 3, 9, 5).toISOString();
    assert.equal(planLeftMeta({ thingId: "t", thingsCollectionId: "c", label: "x", doDate: midnight }, "today"), "Mar 3, 2026");
    assert.equal(planLeftMeta({ thingId: "t", thingsCollectionId: "c", label: "x", doDate: morning }, "today"), "Mar 3, 2026 · 9:05");
    assert.equal(planLeftMeta({ thingId: "t", thingsCollectionId: "c", label: "x", doDate: midnight, sameDayTryCount: 2 }, "today"), "Mar 3, 2026, try 2");
  });

  it("picks the drop section by area, then by the nearest centre", () => {
    const today = { top: 0, bottom: 100 };
    const flexible = { top: 200, bottom: 300 };
    assert.equal(targetSectionAtForTests(50, today, flexible), "today");
    assert.equal(targetSectionAtForTests(250, today, flexible), "flexible");
    assert.equal(targetSectionAtForTests(140, today, flexible), "today");
    assert.equal(targetSectionAtForTests(160, today, flexible), "flexible");
    assert.equal(targetSectionAtForTests(150, today, flexible), "today", "a tie goes to Today");
  });
});

describe("local-day window", () => {
  let restore: () => void = () => undefined;
  afterEach(() => restore());

  it("spans local midnight to local midnight across the UTC offset and the clock changes", () => {
    // The tests run in Europe/Amsterdam: UTC+1 in winter, UTC+2 in summer.
    const cases: { at: Date; start: string; end: string; offset: number; key: string }[] = [
      { at: new Date(2026, 0, 15, 0, 30), start: "2026-01-14T23:00:00.000Z", end: "2026-01-15T23:00:00.000Z", offset: 60, key: "2026-01-15" },
      { at: new Date(2026, 6, 1, 23, 59), start: "2026-06-30T22:00:00.000Z", end: "2026-07-01T22:00:00.000Z", offset: 120, key: "2026-07-01" },
      // Clocks go forward on 29 March 2026: a 23-hour day.
      { at: new Date(2026, 2, 29, 12, 0), start: "2026-03-28T23:00:00.000Z", end: "2026-03-29T22:00:00.000Z", offset: 120, key: "2026-03-29" },
      // And back on 25 October 2026: a 25-hour day.
      { at: new Date(2026, 9, 25, 1, 0), start: "2026-10-24T22:00:00.000Z", end: "2026-10-25T23:00:00.000Z", offset: 120, key: "2026-10-25" },
    ];
    for (const c of cases) {
      restore = useFakeClock(c.at).restore;
      const day = localDayWindow();
      assert.deepEqual(day, { startIso: c.start, endIso: c.end, utcOffsetMinutes: c.offset, localDayKey: c.key }, c.key);
      restore();
    }
  });
});

describe("nearby cache", () => {
  let host: FakeHost;
  let restore: () => void = () => undefined;
  beforeEach(() => {
    host = useFakeHost();
    invalidateNearbyCache();
  });
  afterEach(() => restore());

  it("keys on the local day, the 6-character geohash of the centre and the radius", async () => {
    const clock = useFakeClock(new Date(2026, 4, 10, 23, 50));
    restore = clock.restore;
    host.on("GetThingsNear", () => ({ items: [] }));
    assert.deepEqual(nearbyCacheKey(50.85, 4.35, 5), { localDayKey: "2026-05-10", centerGeohash6: geohashEncode(50.85, 4.35, 6), radiusKm: 5 });
    await ensureNearbyResult(50.85, 4.35, 5);
    // Every collection is searched: the collection filter is left out, not sent as null.
    assert.deepEqual(host.sentOfType("GetThingsNear")[0], { type: "GetThingsNear", center_lat: 50.85, center_lng: 4.35, radius_km: 5 });
    // A point a few metres away lies in the same cell.
    assert.ok(isNearbyCacheValid(50.8501, 4.3501, 5));
    await ensureNearbyResult(50.8501, 4.3501, 5);
    assert.equal(host.sentOfType("GetThingsNear").length, 1);
    assert.ok(!isNearbyCacheValid(50.85, 4.35, 25), "another radius");
    assert.ok(!isNearbyCacheValid(51.2, 4.4, 5), "another cell");
    await clock.clock.advance(20 * 60_000);
    assert.ok(!isNearbyCacheValid(50.85, 4.35, 5), "past local midnight");
    await ensureNearbyResult(50.85, 4.35, 5);
    assert.equal(host.sentOfType("GetThingsNear").length, 2);
  });

  it("shares one request in flight, even for another centre, and keeps no failure", async () => {
    let release: (v: unknown) => void = () => undefined;
    host.on("GetThingsNear", () => new Promise((resolve) => (release = resolve)));
    const first = ensureNearbyResult(50.85, 4.35, 5);
    const second = ensureNearbyResult(40.0, 3.0, 1);
    assert.equal(first, second);
    release({ items: [{ thing_id: "t" }] });
    assert.equal((await second).items.length, 1);
    assert.equal(host.sentOfType("GetThingsNear").length, 1);
    host.on("GetThingsNear", () => Promise.reject(new Error("down")));
    await assert.rejects(ensureNearbyResult(1, 1, 5), /down/);
    host.on("GetThingsNear", () => ({ items: [] }));
    await ensureNearbyResult(1, 1, 5);
    assert.equal(host.sentOfType("GetThingsNear").length, 3, "the failed call left nothing behind");
  });

  it("reads a stored radius of 1, 5 or 25; anything else is 5", () => {
    for (const [text, km] of [["1", 1], ["25", 25], ["10", 5], ["x", 5], [null, 5]] as const) assert.equal(readNearbyRadius(text), km);
  });
});
