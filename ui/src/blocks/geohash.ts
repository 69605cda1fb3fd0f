// Geohash: base-32 cells of interleaved longitude and latitude bits.

const BASE32 = "0123456789bcdefghjkmnpqrstuvwxyz";

export interface GeohashCell {
  hash: string;
  latMin: number;
  latMax: number;
  lngMin: number;
  lngMax: number;
}

export function geohashCell(lat: number, lng: number, length: number): GeohashCell {
  let latMin = -90;
  let latMax = 90;
  let lngMin = -180;
  let lngMax = 180;
  let hash = "";
  let bits = 0;
  let value = 0;
  let even = true;
  while (hash.length < length) {
    if (even) {
      const mid = (lngMin + lngMax) / 2;
      if (lng >= mid) {
        value = value * 2 + 1;
        lngMin = mid;
      } else {
        value *= 2;
        lngMax = mid;
      }
    } else {
      const mid = (latMin + latMax) / 2;
      if (lat >= mid) {
        value = value * 2 + 1;
        latMin = mid;
      } else {
        value *= 2;
        latMax = mid;
      }
    }
    even = !even;
    bits += 1;
    if (bits === 5) {
      hash += BASE32[value];
      bits = 0;
      value = 0;
    }
  }
  return { hash, latMin, latMax, lngMin, lngMax };
}

export function geohashEncode(lat: number, lng: number, length: number): string {
  return geohashCell(lat, lng, length).hash;
}

/** The centre of the cell holding the point. */
export function geohashCellCentre(lat: number, lng: number, length: number): { lat: number; lng: number } {
  const cell = geohashCell(lat, lng, length);
  return { lat: (cell.latMin + cell.latMax) / 2, lng: (cell.lngMin + cell.lngMax) / 2 };
}
