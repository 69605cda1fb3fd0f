// Which row or zone lies under a point, for the gestures: rows are looked up
// by their rectangles (at the device pixel ratio's scales too) before the
// element at the point.

import { thingsListEl } from "../elements";
import type { ThingNode } from "../state/ui-state";
import { findThingInWorkspace } from "./things-view";

function candidatePoints(x: number, y: number): [number, number][] {
  const points: [number, number][] = [[x, y]];
  const ratio = typeof devicePixelRatio === "number" ? devicePixelRatio : 1;
  if (ratio !== 1 && ratio > 0) points.push([x * ratio, y * ratio], [x / ratio, y / ratio]);
  return points;
}

function contains(rect: DOMRect, x: number, y: number): boolean {
  return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
}

function elementAt(x: number, y: number): Element | null {
  return typeof document.elementFromPoint === "function" ? document.elementFromPoint(x, y) : null;
}

export function resolveThingRowAtPoint(x: number, y: number): { row: HTMLElement; thingId: string; node: ThingNode } | null {
  const rows = [...thingsListEl.querySelectorAll<HTMLElement>(".entity-item[data-thing-id]")];
  let row: HTMLElement | null = null;
  for (const [px, py] of candidatePoints(x, y)) {
    row = rows.find((r) => contains(r.getBoundingClientRect(), px, py)) ?? null;
    if (row) break;
  }
  row ??= elementAt(x, y)?.closest<HTMLElement>(".entity-item[data-thing-id]") ?? null;
  const thingId = row?.dataset["thingId"];
  if (!row || !thingId) return null;
  const node = findThingInWorkspace(thingId);
  return node ? { row, thingId, node } : null;
}

export function resolveRoomRowAtPoint(x: number, y: number): { row: HTMLElement; thingsCollectionId: string } | null {
  const row = elementAt(x, y)?.closest<HTMLElement>(".entity-item[data-things-collection-id]") ?? null;
  const id = row?.dataset["thingsCollectionId"];
  return row && id ? { row, thingsCollectionId: id } : null;
}

const ACTIONS_ZONE = 'button.entity-item-zone--actions[data-entity-action="surface-actions"][data-entity-type="thing"]';

export function isThingActionsZoneAt(x: number, y: number): boolean {
  for (const [px, py] of candidatePoints(x, y)) {
    if (elementAt(px, py)?.closest(ACTIONS_ZONE)) return true;
  }
  const zone = resolveThingRowAtPoint(x, y)?.row.querySelector<HTMLElement>(ACTIONS_ZONE);
  return zone ? contains(zone.getBoundingClientRect(), x, y) : false;
}
