// Location precision tiers: how much of a point a thing keeps, and the badge
// text that shows it.

import type { LocationPrecision } from "../api/records";
import { formatNumber, translate } from "../i18n/i18n";
import { geohashCellCentre, geohashEncode } from "./geohash";

export interface LocationValue {
  precision: LocationPrecision;
  lat: number | null;
  lng: number | null;
  geohash: string | null;
  radiusM: number;
  placeLabel: string | null;
}

interface Tier {
  geohashLength: number | null;
  radiusM: number;
}

export const PRECISION_TIERS: Readonly<Record<LocationPrecision, Tier>> = {
  place_name: { geohashLength: null, radiusM: 0 },
  neighborhood: { geohashLength: 6, radiusM: 610 },
  approximate: { geohashLength: 7, radiusM: 150 },
  exact: { geohashLength: 12, radiusM: 0 },
};

export function parsePrecision(name: unknown): LocationPrecision | null {
  if (typeof name !== "string") return null;
  const text = name.trim().toLowerCase();
  if (text === "place_name" || text === "placename") return "place_name";
  if (text === "neighborhood" || text === "approximate" || text === "exact") return text;
  return null;
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** Keeps as much of the point as the tier allows. */
export function snapLocationToPrecision(
  precision: LocationPrecision,
  lat: number | null | undefined,
  lng: number | null | undefined,
  placeLabel?: string | null,
): LocationValue {
  const label = placeLabel && placeLabel.trim() !== "" ? placeLabel.trim() : null;
  const tier = PRECISION_TIERS[precision];
  if (tier.geohashLength === null) {
    return { precision, lat: null, lng: null, geohash: null, radiusM: 0, placeLabel: label };
  }
  if (!finite(lat) || !finite(lng)) throw new Error("Coordinates required for this precision tier");
  const geohash = geohashEncode(lat, lng, tier.geohashLength);
  const point = precision === "exact" ? { lat, lng } : geohashCellCentre(lat, lng, tier.geohashLength);
  return { precision, lat: point.lat, lng: point.lng, geohash, radiusM: tier.radiusM, placeLabel: label };
}

export interface BadgeLocation {
  precision?: string | null;
  place_label?: string | null;
  placeLabel?: string | null;
}

export function locationBadgeText(location: BadgeLocation | null | undefined, distanceM?: number | null): string {
  const label = (location?.place_label ?? location?.placeLabel ?? "").trim();
  if (label !== "") return `📍 ${label}`;
  if (finite(distanceM)) {
    if (distanceM < 1000) return `📍 ~${Math.round(distanceM)} m`;
    return `📍 ~${formatNumber(distanceM / 1000, 1, 1)} km`;
  }
  return translate(parsePrecision(location?.precision) === "place_name" ? "badge.place" : "badge.nearby");
}
