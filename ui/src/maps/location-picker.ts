// The location picker sheet (a thing's location, or a location field of a
// definition form) and the location field widget of definition forms.

import { askConfirm } from "../blocks/app-dialog";
import { getThing, setThingLocation, clearThingLocation } from "../api/things";
import type { LocationPrecision } from "../api/records";
import { locationBadgeText, parsePrecision, PRECISION_TIERS, snapLocationToPrecision } from "../blocks/location-precision";
import {
  locationCancelBtn,
  locationClearBtn,
  locationDisclosureEl,
  locationMapEl,
  locationNearMeBtn,
  locationOverlayEl,
  locationPlaceInputEl,
  locationPrecisionRowEl,
  locationSaveBtn,
  locationShowMapBtn,
} from "../elements";
import { translate } from "../i18n/i18n";
import type { FieldWidget } from "../sheets/pickers";
import { showCommandToast } from "../sheets/toast";
import { readText, writeText } from "../state/storage";
import { shortId, uiState } from "../state/ui-state";
import { thingsAfterMutation } from "../things/repaint";
import { invalidateNearbyCache } from "./nearby-cache";
import type { PickerMapController } from "./things-map";

export const DISCLOSURE_SEEN_STORAGE_KEY = "orvane:location-disclosure-seen";
const DEFAULT_CENTER = { lat: 50.85, lng: 4.35 };
const PICKED_PIN_RADIUS_M = 50;
const PICKER_OPEN_CLASS = "definition-form-modal-backdrop--picker-open";

export interface GeoLocationValue {
  precision: LocationPrecision;
  radiusM: number;
  placeLabel?: string;
  lat?: number;
  lng?: number;
  geohash?: string;
}

interface LocationPickerState {
  mode: "thing" | "field";
  thingId: string | null;
  thingLabel: string;
  collectionLabel: string;
  precision: LocationPrecision;
  lat: number;
  lng: number;
  placeLabel: string;
  mapVisible: boolean;
  mapController: PickerMapController | null;
  onFieldSave?: (value: GeoLocationValue) => void;
  onFieldClear?: () => void;
}

let state: LocationPickerState | null = null;
let mapRequest = 0;

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function disclosureSeen(): boolean {
  return readText(DISCLOSURE_SEEN_STORAGE_KEY) === "1";
}

function paintPrecision(): void {
  for (const button of locationPrecisionRowEl.querySelectorAll<HTMLElement>("[data-precision]")) {
    const active = state !== null && button.dataset["precision"] === state.precision;
    button.classList.toggle("location-precision-btn--active", active);
    button.setAttribute("aria-pressed", String(active));
  }
}

function refreshMapView(): void {
  if (!state?.mapController) return;
  const snapped = state.precision === "place_name" ? null : snapLocationToPrecision(state.precision, state.lat, state.lng);
  const radius = snapped && snapped.radiusM > 0 ? snapped.radiusM : PICKED_PIN_RADIUS_M;
  state.mapController.setView(state.lat, state.lng, radius);
}

function showMap(): void {
  if (!state) return;
  state.mapVisible = true;
  locationMapEl.hidden = false;
  if (!state.mapController) {
    const mine = ++mapRequest;
    const current = state;
    void import("./things-map")
      .then(({ initPickerMap }) =>
        initPickerMap(locationMapEl, current.lat, current.lng, PRECISION_TIERS[current.precision].radiusM || PICKED_PIN_RADIUS_M, (lat, lng) => {
          if (state === current) {
            current.lat = lat;
            current.lng = lng;
          }
        }),
      )
      .then((controller) => {
        if (mine !== mapRequest || state !== current) {
          controller.destroy();
          return;
        }
        current.mapController = controller;
        refreshMapView();
        setTimeout(refreshMapView, 50);
      })
      .catch((err: unknown) => console.warn("[location] picker map failed", err));
    return;
  }
  refreshMapView();
  setTimeout(refreshMapView, 50);
}

function openSheet(next: LocationPickerState, showClear: boolean): void {
  closeLocationPicker();
  state = next;
  locationPlaceInputEl.value = next.placeLabel;
  locationDisclosureEl.hidden = disclosureSeen();
  locationDisclosureEl.textContent = translate("location.disclosureShared", { collection: next.collectionLabel });
  locationClearBtn.hidden = !showClear;
  locationClearBtn.disabled = false;
  locationSaveBtn.disabled = false;
  locationMapEl.hidden = true;
  paintPrecision();
  // Shown, the overlay stack raises it, traps the focus and gives Escape to its close button.
  locationOverlayEl.hidden = false;
}

export async function openLocationPicker(thingId: string, thingLabel: string): Promise<void> {
  const record = (await getThing(thingId)) as {
    location?: { precision?: string; lat?: number | null; lng?: number | null; placeLabel?: string | null } | null;
    ancestor_path?: { label?: string }[];
  } | null;
  const location = record?.location ?? null;
  openSheet(
    {
      mode: "thing",
      thingId,
      thingLabel,
      collectionLabel: record?.ancestor_path?.[0]?.label || "this collection",
      precision: parsePrecision(location?.precision) ?? "neighborhood",
      lat: finite(location?.lat) ? location!.lat : DEFAULT_CENTER.lat,
      lng: finite(location?.lng) ? location!.lng : DEFAULT_CENTER.lng,
      placeLabel: location?.placeLabel ?? "",
      mapVisible: false,
      mapController: null,
    },
    true,
  );
}

export interface GeoLocationFieldPickerRequest {
  collectionLabel: string;
  initial: GeoLocationValue | null;
  onSave: (value: GeoLocationValue) => void;
  onClear: () => void;
}

export function openGeoLocationFieldPicker(request: GeoLocationFieldPickerRequest): void {
  const initial = request.initial;
  openSheet(
    {
      mode: "field",
      thingId: null,
      thingLabel: "",
      collectionLabel: request.collectionLabel,
      precision: parsePrecision(initial?.precision) ?? "neighborhood",
      lat: finite(initial?.lat) ? initial!.lat : DEFAULT_CENTER.lat,
      lng: finite(initial?.lng) ? initial!.lng : DEFAULT_CENTER.lng,
      placeLabel: initial?.placeLabel ?? "",
      mapVisible: false,
      mapController: null,
      onFieldSave: request.onSave,
      onFieldClear: request.onClear,
    },
    initial !== null,
  );
  locationOverlayEl.classList.add("location-overlay--stacked");
  locationSaveBtn.textContent = translate("location.set");
  document.querySelector(".definition-form-modal-backdrop")?.classList.add(PICKER_OPEN_CLASS);
}

export function isLocationPickerOpen(): boolean {
  return !locationOverlayEl.hidden;
}

export function closeLocationPicker(): void {
  mapRequest += 1;
  state?.mapController?.destroy();
  state = null;
  locationOverlayEl.hidden = true;
  locationMapEl.hidden = true;
  locationMapEl.replaceChildren();
  locationOverlayEl.classList.remove("location-overlay--stacked");
  locationSaveBtn.textContent = translate("common.save");
  for (const el of document.querySelectorAll(`.${PICKER_OPEN_CLASS}`)) el.classList.remove(PICKER_OPEN_CLASS);
}

/** Item-action entry: the selected thing's location. */
export function actionLocation(node: { id: string; label: string; type: string } | null, closeItemActions: () => void): void {
  if (!node || node.type !== "thing") return;
  closeItemActions();
  void openLocationPicker(node.id, node.label).catch((err: unknown) => console.error("[location] cannot open the picker", err));
}

async function save(): Promise<void> {
  const current = state;
  if (!current) return;
  if (current.precision === "exact") {
    const confirmed = await askConfirm({ message: translate("location.exactConfirm"), confirm: translate("common.continuePlain") });
    if (!confirmed || state !== current) return;
  }
  locationSaveBtn.disabled = true;
  const label = current.placeLabel.trim();
  if (current.mode === "field") {
    const snapped = snapLocationToPrecision(current.precision, current.lat, current.lng, label);
    const value: GeoLocationValue = { precision: snapped.precision, radiusM: snapped.radiusM };
    if (snapped.placeLabel) value.placeLabel = snapped.placeLabel;
    if (snapped.lat !== null) value.lat = snapped.lat;
    if (snapped.lng !== null) value.lng = snapped.lng;
    if (snapped.geohash) value.geohash = snapped.geohash;
    current.onFieldSave?.(value);
    writeText(DISCLOSURE_SEEN_STORAGE_KEY, "1");
    closeLocationPicker();
    return;
  }
  const named = current.precision === "place_name";
  try {
    await setThingLocation(current.thingId!, {
      precision: current.precision,
      lat: named ? null : current.lat,
      lng: named ? null : current.lng,
      placeLabel: label === "" ? null : label,
    });
    invalidateNearbyCache();
    writeText(DISCLOSURE_SEEN_STORAGE_KEY, "1");
    showCommandToast(translate("location.saved"));
    closeLocationPicker();
    void thingsAfterMutation();
  } catch (err) {
    console.error("[location] save failed", err);
    showCommandToast(translate("location.saveFailed"));
    locationSaveBtn.disabled = false;
  }
}

async function clear(): Promise<void> {
  const current = state;
  if (!current) return;
  if (current.mode === "field") {
    current.onFieldClear?.();
    closeLocationPicker();
    return;
  }
  locationClearBtn.disabled = true;
  try {
    await clearThingLocation(current.thingId!);
    invalidateNearbyCache();
    showCommandToast(translate("location.cleared"));
    closeLocationPicker();
    void thingsAfterMutation();
  } catch (err) {
    console.error("[location] clear failed", err);
    showCommandToast(translate("location.clearFailed"));
    locationClearBtn.disabled = false;
  }
}

function nearMe(): void {
  const geo = typeof navigator !== "undefined" ? navigator.geolocation : undefined;
  if (!geo) {
    showCommandToast(translate("location.geoFailed"));
    return;
  }
  const current = state;
  geo.getCurrentPosition(
    (pos) => {
      if (state !== current || !current) return;
      current.lat = pos.coords.latitude;
      current.lng = pos.coords.longitude;
      current.precision = "neighborhood";
      paintPrecision();
      showMap();
    },
    () => showCommandToast(translate("location.geoFailed")),
    { enableHighAccuracy: false, timeout: 12_000, maximumAge: 60_000 },
  );
}

let wired = false;

export function wireLocationPicker(): void {
  if (wired) return;
  wired = true;
  locationPrecisionRowEl.addEventListener("click", (event) => {
    const button = (event.target as Element | null)?.closest<HTMLElement>("[data-precision]");
    const precision = parsePrecision(button?.dataset["precision"]);
    if (!state || !precision) return;
    state.precision = precision;
    paintPrecision();
    if (state.mapVisible) refreshMapView();
  });
  locationPlaceInputEl.addEventListener("input", () => {
    if (state) state.placeLabel = locationPlaceInputEl.value;
  });
  locationNearMeBtn.addEventListener("click", nearMe);
  locationShowMapBtn.addEventListener("click", showMap);
  locationSaveBtn.addEventListener("click", () => void save());
  locationClearBtn.addEventListener("click", () => void clear());
  locationCancelBtn.addEventListener("click", closeLocationPicker);
}

// ---- Location field widget ----------------------------------------------------

/** A stored value as a location, or null when it is not a usable one. */
export function normaliseGeoLocationValue(raw: unknown): GeoLocationValue | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  const precision = parsePrecision(r["precision"]);
  if (!precision) return null;
  const label = [r["placeLabel"], r["place_label"]].map((v) => (typeof v === "string" ? v.trim() : "")).find((v) => v !== "") ?? "";
  const value: GeoLocationValue = { precision, radiusM: finite(r["radiusM"]) ? r["radiusM"] : 0 };
  if (label !== "") value.placeLabel = label;
  if (finite(r["lat"])) value.lat = r["lat"];
  if (finite(r["lng"])) value.lng = r["lng"];
  if (typeof r["geohash"] === "string" && r["geohash"] !== "") value.geohash = r["geohash"];
  if (precision === "place_name" ? !value.placeLabel : value.lat === undefined || value.lng === undefined) return null;
  return value;
}

/** Whether a field of a definition form holds a location. */
export function isLocationField(field: { profileId?: string | null; shape?: unknown }): boolean {
  if (typeof field.profileId === "string" && field.profileId.includes("geo-location")) return true;
  const shape = field.shape as { type?: string; fields?: { name?: string }[] } | null | undefined;
  const names = new Set((shape?.fields ?? []).map((f) => f.name));
  return shape?.type === "record" && names.has("precision") && names.has("lat") && names.has("geohash");
}

function currentCollectionLabel(): string {
  const id = uiState.currentThingsCollectionId;
  if (!id) return "this Things collection";
  return uiState.thingsCollections.get(id)?.label || shortId(id);
}

export function createLocationFieldWidget(options: { pickerChip?: boolean } = {}): FieldWidget<GeoLocationValue> {
  const chip = options.pickerChip === true;
  const row = document.createElement("div");
  row.className = chip ? "definition-form-picker-chip-row" : "definition-geo-location-field";
  const trigger = document.createElement("button");
  trigger.type = "button";
  trigger.className = chip ? "definition-form-picker-chip" : "definition-geo-location-field__trigger";
  if (chip) trigger.setAttribute("aria-haspopup", "dialog");
  const text = document.createElement("span");
  text.className = chip ? "definition-form-picker-chip__text" : "definition-geo-location-field__text";
  trigger.append(text);
  if (chip) {
    const chevron = document.createElement("span");
    chevron.className = "definition-form-picker-chip__chevron";
    chevron.setAttribute("aria-hidden", "true");
    chevron.textContent = "›";
    trigger.append(chevron);
  }
  const clearBtn = document.createElement("button");
  clearBtn.type = "button";
  clearBtn.className = chip ? "definition-form-picker-chip__clear" : "definition-geo-location-field__clear";
  clearBtn.textContent = "×";
  clearBtn.setAttribute("aria-label", translate("location.clear"));
  row.append(trigger, clearBtn);
  let value: GeoLocationValue | null = null;
  const paint = () => {
    const set = value !== null;
    clearBtn.hidden = !set;
    text.textContent = set ? locationBadgeText(value) : translate(chip ? "location.chipUnset" : "location.tapToSet");
    if (chip) {
      trigger.classList.toggle("definition-form-picker-chip--unset", !set);
      trigger.classList.toggle("definition-form-picker-chip--set", set);
      trigger.setAttribute("aria-label", translate(set ? "location.tapToChange" : "location.chipUnset"));
    } else {
      trigger.classList.toggle("definition-geo-location-field__trigger--unset", !set);
      trigger.setAttribute("aria-pressed", String(set));
      trigger.setAttribute("aria-label", translate(set ? "location.tapToChange" : "location.tapToSet"));
    }
  };
  const changed = () => {
    paint();
    row.dispatchEvent(new Event("change", { bubbles: true }));
  };
  for (const button of [trigger, clearBtn]) button.addEventListener("mousedown", (event) => event.preventDefault());
  trigger.addEventListener("click", () =>
    openGeoLocationFieldPicker({
      collectionLabel: currentCollectionLabel(),
      initial: value,
      onSave: (next) => {
        value = normaliseGeoLocationValue(next);
        changed();
      },
      onClear: () => {
        value = null;
        changed();
      },
    }),
  );
  clearBtn.addEventListener("click", () => {
    value = null;
    changed();
  });
  paint();
  return {
    element: row,
    read: () => value ?? undefined,
    reset: (next) => {
      value = normaliseGeoLocationValue(next);
      paint();
    },
  };
}
