// The cache of the nearby-things query and the local-day window it is keyed
// on. One entry and at most one request in flight, in module memory only.

import { getThingsNear } from "../api/things";
import { geohashEncode } from "../blocks/geohash";
import { nowDate } from "../clock";
import { localDayWindow as localDayBounds, utcOffsetMinutes } from "../local-day";

export interface LocalDayWindowIso {
  startIso: string;
  endIso: string;
  utcOffsetMinutes: number;
  localDayKey: string;
}

function pad(n: number, width = 2): string {
  return String(n).padStart(width, "0");
}

/** The local calendar date of `at` as "YYYY-MM-DD". */
export function localDayKeyOf(at: Date): string {
  return `${pad(at.getFullYear(), 4)}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

/** Today's local day: its two midnights as UTC ISO text, the offset and the date key. */
export function localDayWindow(at: Date = nowDate()): LocalDayWindowIso {
  const { start, end } = localDayBounds(at);
  return {
    startIso: start.toISOString(),
    endIso: end.toISOString(),
    utcOffsetMinutes: utcOffsetMinutes(at),
    localDayKey: localDayKeyOf(at),
  };
}

export interface ThingNearRow {
  thing_id: string;
  things_collection_id: string;
  label: string;
  location: {
    precision?: string | null;
    placeLabel?: string | null;
    place_label?: string | null;
    lat?: number | null;
    lng?: number | null;
    radiusM?: number | null;
  } | null;
  distance_m: number;
}

export interface NearbyResult {
  items: ThingNearRow[];
}

interface NearbyKey {
  localDayKey: string;
  centerGeohash6: string;
  radiusKm: number;
}

interface NearbyEntry extends NearbyKey {
  result: NearbyResult;
}

let entry: NearbyEntry | null = null;
let inFlight: Promise<NearbyResult> | null = null;

export function nearbyCacheKey(lat: number, lng: number, radiusKm: number, at: Date = nowDate()): NearbyKey {
  return { localDayKey: localDayKeyOf(at), centerGeohash6: geohashEncode(lat, lng, 6), radiusKm };
}

function matches(key: NearbyKey): boolean {
  return (
    entry !== null &&
    entry.localDayKey === key.localDayKey &&
    entry.centerGeohash6 === key.centerGeohash6 &&
    entry.radiusKm === key.radiusKm
  );
}

function normalise(raw: unknown): NearbyResult {
  const items = (raw as { items?: unknown } | null)?.items;
  return { items: Array.isArray(items) ? (items as ThingNearRow[]) : [] };
}

export function isNearbyCacheValid(lat: number, lng: number, radiusKm: number): boolean {
  return matches(nearbyCacheKey(lat, lng, radiusKm));
}

export function getCachedNearbyResult(): NearbyResult | null {
  return entry?.result ?? null;
}

export function invalidateNearbyCache(): void {
  entry = null;
  inFlight = null;
}

export function ensureNearbyResult(lat: number, lng: number, radiusKm: number, force = false): Promise<NearbyResult> {
  const key = nearbyCacheKey(lat, lng, radiusKm);
  if (!force) {
    if (entry !== null && matches(key)) return Promise.resolve(entry.result);
    // One request at a time, whatever centre it was for.
    if (inFlight) return inFlight;
  }
  const request = getThingsNear(lat, lng, radiusKm).then(
    (raw) => {
      const result = normalise(raw);
      if (inFlight === request) {
        entry = { ...key, result };
        inFlight = null;
      }
      return result;
    },
    (err: unknown) => {
      if (inFlight === request) inFlight = null;
      throw err;
    },
  );
  inFlight = request;
  return request;
}
