// The map tile service: a setting of the deployment, checked before use.

import { deployment } from "../deployment";

export const MAX_TILE_ZOOM = 19;
export const TILE_ATTRIBUTION_TEXT = "© OpenStreetMap contributors";
export const TILE_COPYRIGHT_URL = "https://www.openstreetmap.org/copyright";

export function tileUrlTemplate(): string {
  return deployment().mapTileUrlTemplate;
}
