// Maps of located things: the shared things map (search and the Plan's
// nearby section) and the location picker's own map. Every tooltip, popup
// and control is built from elements with text set as text.

import "./trusted-types";
import type * as Leaflet from "leaflet";
import { MAX_TILE_ZOOM, TILE_ATTRIBUTION_TEXT, TILE_COPYRIGHT_URL, tileUrlTemplate } from "./tiles";
import { translate } from "../i18n/i18n";

export interface MarkerLocation {
  precision?: string | null;
  lat?: number | null;
  lng?: number | null;
  radiusM?: number | null;
}

export interface LocatedThingMarker {
  id: string;
  label: string;
  location: MarkerLocation | null;
  detailLines?: string[];
  previewRows?: { label: string; value: string }[];
  openLabel?: string;
}

export interface NearbyMarkerRow {
  thing_id: string;
  label: string;
  location: MarkerLocation | null;
}

export interface PickerMapController {
  setView(lat: number, lng: number, radiusM: number): void;
  destroy(): void;
}

export const DEFAULT_CENTER: Readonly<{ lat: number; lng: number }> = { lat: 50.85, lng: 4.35 };
export const DEFAULT_ZOOM = 12;
const PICKER_ZOOM = 14;
const MAX_PREVIEW_ROWS = 6;

// The library is loaded on first use, after the trusted types policy it needs.
let L: typeof Leaflet;

async function loadLeaflet(): Promise<void> {
  if (L) return;
  const mod = (await import("leaflet")) as unknown as { default?: typeof Leaflet } & typeof Leaflet;
  L = mod.default ?? mod;
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function tileLayer(): Leaflet.TileLayer {
  return L.tileLayer(tileUrlTemplate(), { maxZoom: MAX_TILE_ZOOM, subdomains: "abc" });
}

/** Zoom buttons and the attribution, made by hand: the library's own write markup strings. */
function addControls(map: Leaflet.Map, attribution: (box: HTMLElement) => void): void {
  const Controls = L.Control.extend({
    onAdd() {
      const box = el("div", "leaflet-bar map-zoom-control");
      for (const [text, label, step] of [
        ["+", translate("map.zoomIn"), 1],
        ["−", translate("map.zoomOut"), -1],
      ] as const) {
        const button = el("button", "map-zoom-control__btn", text);
        button.type = "button";
        button.setAttribute("aria-label", label);
        L.DomEvent.disableClickPropagation(button);
        button.addEventListener("click", () => (step > 0 ? map.zoomIn() : map.zoomOut()));
        box.append(button);
      }
      return box;
    },
  });
  new Controls({ position: "topleft" }).addTo(map);
  const Attribution = L.Control.extend({
    onAdd() {
      const box = el("div", "leaflet-control-attribution map-attribution");
      attribution(box);
      return box;
    },
  });
  new Attribution({ position: "bottomright" }).addTo(map);
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function markerLayer(location: MarkerLocation): Leaflet.Path | null {
  if (!finite(location.lat) || !finite(location.lng)) return null;
  if (location.precision === "exact") {
    return L.circleMarker([location.lat, location.lng], { radius: 6, color: "#c0392b", fillColor: "#c0392b", fillOpacity: 0.9 });
  }
  const radius = Math.max(finite(location.radiusM) ? location.radiusM : 0, 80);
  return L.circle([location.lat, location.lng], { radius, color: "#2980b9", fillColor: "#2980b9", fillOpacity: 0.25, weight: 2 });
}

export function buildPopupContent(item: LocatedThingMarker, onOpen: (item: LocatedThingMarker) => void, close: () => void): HTMLElement {
  const box = el("div", "map-marker-popup");
  const head = el("div", "map-marker-popup__head");
  head.append(el("div", "map-marker-popup__title", item.label));
  const closeBtn = el("button", "map-marker-popup__close", "×");
  closeBtn.type = "button";
  closeBtn.setAttribute("aria-label", translate("common.close"));
  closeBtn.addEventListener("click", (event) => {
    L.DomEvent.stopPropagation(event);
    close();
  });
  head.append(closeBtn);
  box.append(head);
  if (item.detailLines && item.detailLines.length > 0) box.append(el("div", "map-marker-popup__meta", item.detailLines.join(" · ")));
  const rows = (item.previewRows ?? []).filter((r) => r.label.trim() !== "" || r.value.trim() !== "");
  for (const row of rows.slice(0, MAX_PREVIEW_ROWS)) {
    const line = el("div", "map-marker-popup__row");
    line.append(el("span", "map-marker-popup__row-label", row.label), el("span", "map-marker-popup__row-value", row.value.trim() === "" ? "—" : row.value));
    box.append(line);
  }
  if (rows.length > MAX_PREVIEW_ROWS) box.append(el("div", "map-marker-popup__more", `+${rows.length - MAX_PREVIEW_ROWS}`));
  const open = el("button", "map-marker-popup__open", item.openLabel ?? translate("map.open"));
  open.type = "button";
  open.addEventListener("click", (event) => {
    L.DomEvent.stopPropagation(event);
    onOpen(item);
  });
  box.append(open);
  return box;
}

function tooltipContent(label: string): HTMLElement {
  return el("span", "map-marker-tooltip__label", label);
}

function drawMarker(group: Leaflet.LayerGroup, item: LocatedThingMarker, permanent: boolean, onOpen: (item: LocatedThingMarker) => void): Leaflet.Path | null {
  if (!item.location) return null;
  const layer = markerLayer(item.location);
  if (!layer) return null;
  const popup = L.popup({ className: "map-marker-popup-shell", maxWidth: 280, closeButton: false });
  popup.setContent(buildPopupContent(item, onOpen, () => layer.closePopup()));
  layer.bindPopup(popup);
  layer.bindTooltip(tooltipContent(item.label), {
    direction: "top",
    permanent,
    interactive: permanent,
    ...(permanent ? { className: "map-marker-tooltip" } : {}),
  });
  if (permanent) {
    layer.on("tooltipopen", (event: Leaflet.TooltipEvent) => {
      const node = event.tooltip.getElement();
      if (node && !node.dataset["wired"]) {
        node.dataset["wired"] = "1";
        node.style.cursor = "pointer";
        node.addEventListener("click", () => layer.openPopup());
      }
    });
  }
  layer.addTo(group);
  return layer;
}

let thingsMap: { map: Leaflet.Map; container: HTMLElement; group: Leaflet.LayerGroup } | null = null;

function ensureThingsMap(container: HTMLElement): { map: Leaflet.Map; group: Leaflet.LayerGroup } {
  if (thingsMap && thingsMap.container === container) return thingsMap;
  destroyThingsMap();
  container.replaceChildren();
  const map = L.map(container, { zoomControl: false, attributionControl: false });
  map.setView([DEFAULT_CENTER.lat, DEFAULT_CENTER.lng], DEFAULT_ZOOM);
  tileLayer().addTo(map);
  addControls(map, (box) => (box.textContent = TILE_ATTRIBUTION_TEXT));
  const group = L.layerGroup().addTo(map);
  thingsMap = { map, container, group };
  return thingsMap;
}

export function destroyThingsMap(): void {
  if (!thingsMap) return;
  thingsMap.map.remove();
  thingsMap = null;
}

function remeasureSoon(map: Leaflet.Map): void {
  // A redraw may have replaced the map by then, and a removed map throws when measured.
  setTimeout(() => {
    if (thingsMap?.map === map) map.invalidateSize();
  }, 0);
}

export async function paintLocatedThingsMap(
  container: HTMLElement,
  items: readonly LocatedThingMarker[],
  onOpen: (item: LocatedThingMarker) => void,
): Promise<void> {
  await loadLeaflet();
  const { map, group } = ensureThingsMap(container);
  group.clearLayers();
  const points: Leaflet.LatLngExpression[] = [];
  for (const item of items) {
    if (drawMarker(group, item, true, onOpen) && item.location) points.push([item.location.lat as number, item.location.lng as number]);
  }
  if (points.length === 0) {
    map.setView([DEFAULT_CENTER.lat, DEFAULT_CENTER.lng], DEFAULT_ZOOM);
    return;
  }
  // No animation: a redraw that replaces the map mid-zoom would leave Leaflet's pending zoom step on a removed map.
  map.fitBounds(L.latLngBounds(points).pad(0.2), { animate: false });
  remeasureSoon(map);
}

export async function paintNearbyMap<R extends NearbyMarkerRow>(
  container: HTMLElement,
  rows: readonly R[],
  lat: number,
  lng: number,
  onOpen: (row: R) => void,
): Promise<void> {
  await loadLeaflet();
  const { map, group } = ensureThingsMap(container);
  group.clearLayers();
  const me = L.circleMarker([lat, lng], { radius: 5, color: "#27ae60", fillColor: "#27ae60", fillOpacity: 1 });
  me.bindTooltip(tooltipContent(translate("map.you")), { direction: "top" });
  me.addTo(group);
  const points: Leaflet.LatLngExpression[] = [[lat, lng]];
  for (const row of rows) {
    const item: LocatedThingMarker = { id: row.thing_id, label: row.label, location: row.location };
    if (drawMarker(group, item, false, () => onOpen(row)) && row.location) points.push([row.location.lat as number, row.location.lng as number]);
  }
  map.fitBounds(L.latLngBounds(points).pad(0.15), { animate: false });
  remeasureSoon(map);
}

export async function initPickerMap(
  container: HTMLElement,
  lat: number,
  lng: number,
  radiusM: number,
  onMove: (lat: number, lng: number) => void,
): Promise<PickerMapController> {
  await loadLeaflet();
  container.replaceChildren();
  const map = L.map(container, { zoomControl: false, attributionControl: false });
  map.setView([lat, lng], PICKER_ZOOM);
  tileLayer().addTo(map);
  addControls(map, (box) => {
    const link = document.createElement("a");
    link.href = TILE_COPYRIGHT_URL;
    link.rel = "noopener noreferrer";
    link.target = "_blank";
    link.textContent = "OpenStreetMap";
    box.append(document.createTextNode("© "), link);
  });
  const circle = L.circle([lat, lng], { radius: radiusM, color: "#2980b9", fillOpacity: 0.2 }).addTo(map);
  const pin = el("div", "location-picker-pin");
  const marker = L.marker([lat, lng], {
    draggable: true,
    icon: L.divIcon({ html: pin, className: "location-picker-marker", iconSize: [22, 22], iconAnchor: [11, 22] }),
  }).addTo(map);
  marker.on("dragend", () => {
    const at = marker.getLatLng();
    circle.setLatLng(at);
    onMove(at.lat, at.lng);
  });
  return {
    setView(nextLat, nextLng, nextRadius) {
      marker.setLatLng([nextLat, nextLng]);
      circle.setLatLng([nextLat, nextLng]);
      circle.setRadius(nextRadius);
      map.setView([nextLat, nextLng], map.getZoom());
    },
    destroy() {
      map.remove();
    },
  };
}
