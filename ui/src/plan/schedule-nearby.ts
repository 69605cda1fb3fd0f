// The Plan's last two sections: today's slots placed by the goal scheduler
// and the located things around the device. Each keeps a cache so that a
// re-render of the Plan does not query again.

import { getScheduledPlan } from "../api/things";
import { thingDisplayLabel } from "../blocks/label-links";
import { locationBadgeText } from "../blocks/location-precision";
import { formatTs } from "../blocks/time-texts";
import { translate } from "../i18n/i18n";
import {
  ensureNearbyResult,
  getCachedNearbyResult,
  isNearbyCacheValid,
  localDayWindow,
  type ThingNearRow,
} from "../maps/nearby-cache";
import { openThingFromActivity } from "../nav/open-things";
import { readText, writeText } from "../state/storage";
import { shortId, thingsCollectionAttentionFor, uiState } from "../state/ui-state";
import { mountSectionToggleButton } from "../things/things-list";

// ---- Schedule cache ---------------------------------------------------------

export interface ScheduleSlot {
  thingId: string;
  thingsCollectionId: string;
  title: string;
  start: string;
  end: string;
  durationMinutes: number;
}

export interface ImpossibleGoal {
  thingId: string;
  thingsCollectionId: string;
  minutesMissing?: number;
}

export interface ScheduledPlan {
  slots: ScheduleSlot[];
  impossible: ImpossibleGoal[];
}

let scheduleEntry: { localDayKey: string; plan: ScheduledPlan } | null = null;
let scheduleInFlight: Promise<ScheduledPlan> | null = null;

function normaliseScheduledPlan(raw: unknown): ScheduledPlan {
  const record = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  return {
    slots: Array.isArray(record["slots"]) ? (record["slots"] as ScheduleSlot[]) : [],
    impossible: Array.isArray(record["impossible"]) ? (record["impossible"] as ImpossibleGoal[]) : [],
  };
}

export function isScheduleCacheValid(): boolean {
  return scheduleEntry !== null && scheduleEntry.localDayKey === localDayWindow().localDayKey;
}

export function getCachedSchedulePlan(): ScheduledPlan | null {
  return isScheduleCacheValid() ? scheduleEntry!.plan : null;
}

export function ensureSchedulePlan(): Promise<ScheduledPlan> {
  const cached = getCachedSchedulePlan();
  if (cached) return Promise.resolve(cached);
  if (scheduleInFlight) return scheduleInFlight;
  const day = localDayWindow();
  const request = getScheduledPlan(day.startIso, day.endIso, day.utcOffsetMinutes).then(
    (raw) => {
      const plan = normaliseScheduledPlan(raw);
      if (scheduleInFlight === request) {
        scheduleEntry = { localDayKey: day.localDayKey, plan };
        scheduleInFlight = null;
      }
      return plan;
    },
    (err: unknown) => {
      if (scheduleInFlight === request) scheduleInFlight = null;
      throw err;
    },
  );
  scheduleInFlight = request;
  return request;
}

export function invalidateScheduleCache(): void {
  scheduleEntry = null;
  scheduleInFlight = null;
}

export const invalidateScheduleCacheForMeAssigneeChange = invalidateScheduleCache;

let renderPlanHook: () => void = () => undefined;

/** The Plan tab installs its render here. */
export function setScheduleNearbyRenderHook(render: () => void): void {
  renderPlanHook = render;
}

export function refreshScheduleAfterMeAssigneeChange(): void {
  if (uiState.activeTab === "home") renderPlanHook();
}

function isMuted(collectionId: string): boolean {
  return thingsCollectionAttentionFor(collectionId) === "muted";
}

/** Slots of collections not muted that start within today, by start text. */
export function visibleSlots(plan: ScheduledPlan | null, day = localDayWindow()): ScheduleSlot[] {
  if (!plan) return [];
  return plan.slots
    .filter((s) => !isMuted(s.thingsCollectionId) && s.start >= day.startIso && s.start < day.endIso)
    .sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0));
}

export function visibleImpossible(plan: ScheduledPlan | null): ImpossibleGoal[] {
  return plan ? plan.impossible.filter((i) => !isMuted(i.thingsCollectionId)) : [];
}

function collectionLabel(id: string): string {
  return uiState.thingsCollections.get(id)?.label || shortId(id);
}

function sectionHeader(part: string, titleKey: string, expanded: boolean, count: number, onToggle: () => void): HTMLLIElement {
  const li = document.createElement("li");
  li.className = "plan-section-header";
  li.dataset["planSectionPart"] = part;
  mountSectionToggleButton(li, translate(titleKey), expanded, count, onToggle, { countAsPrefix: true });
  return li;
}

function messageItem(className: string, key: string): HTMLLIElement {
  const li = document.createElement("li");
  li.className = className;
  li.textContent = translate(key);
  return li;
}

function toggleSchedule(): void {
  uiState.planShowSchedule = !uiState.planShowSchedule;
  renderPlanHook();
}

function toggleNearby(): void {
  uiState.planShowNearby = !uiState.planShowNearby;
  renderPlanHook();
}

export function appendScheduleSectionShell(list: HTMLElement, expanded: boolean, toggle: () => void = toggleSchedule): void {
  list.append(sectionHeader("schedule", "plan.sectionSchedule", expanded, visibleSlots(getCachedSchedulePlan()).length, toggle));
}

/** A row of a plan section that opens its thing: `kind` names the row's classes ("schedule-slot" gives "schedule-slot__btn" and so on). */
function openingRow(part: string, kind: string, thingId: string, collectionId: string, titleText: string, metaText: string): { li: HTMLLIElement; button: HTMLButtonElement } {
  const li = document.createElement("li");
  li.className = `entity-item ${kind}`;
  li.dataset["planSectionPart"] = part;
  li.dataset["thingId"] = thingId;
  const button = document.createElement("button");
  button.type = "button";
  button.className = `${kind}__btn`;
  const title = document.createElement("span");
  title.className = `${kind}__title`;
  title.dir = "auto";
  title.textContent = titleText;
  const meta = document.createElement("span");
  meta.className = `${kind}__meta`;
  meta.dir = "auto";
  meta.textContent = metaText;
  button.append(title, meta);
  button.addEventListener("click", () => void openThingFromActivity(collectionId, thingId));
  li.append(button);
  return { li, button };
}

function slotRow(slot: ScheduleSlot): HTMLLIElement {
  const collection = collectionLabel(slot.thingsCollectionId);
  const range = `${formatTs(slot.start)} – ${formatTs(slot.end)}`;
  const title = thingDisplayLabel(slot.thingId, slot.title);
  const minutes = translate("duration.minutesShort", { count: slot.durationMinutes });
  const { li, button } = openingRow("schedule", "schedule-slot", slot.thingId, slot.thingsCollectionId, title, `${collection} · ${range} · ${minutes}`);
  button.setAttribute("aria-label", translate("schedule.slotAria", { title, collection, range, minutes: slot.durationMinutes }));
  return li;
}

function impossibleRow(goal: ImpossibleGoal, label: string): HTMLLIElement {
  const li = document.createElement("li");
  li.className = "entity-item schedule-impossible";
  li.dataset["planSectionPart"] = "schedule";
  li.dataset["thingId"] = goal.thingId;
  const button = document.createElement("button");
  button.type = "button";
  button.className = "schedule-slot__btn";
  const title = document.createElement("span");
  title.className = "schedule-slot__title";
  title.dir = "auto";
  title.textContent = label;
  const meta = document.createElement("span");
  meta.className = "schedule-slot__meta";
  meta.textContent = collectionLabel(goal.thingsCollectionId);
  button.append(title, meta);
  button.addEventListener("click", () => void openThingFromActivity(goal.thingsCollectionId, goal.thingId));
  li.append(button);
  return li;
}

export interface SectionOptions {
  isStale?: () => boolean;
  /** Labels of things the Plan already knows, for goals the scheduler could not place. */
  labelOf?: (thingId: string) => string | null;
}

export async function appendScheduleSection(
  list: HTMLElement,
  expanded: boolean,
  toggle: () => void = toggleSchedule,
  options: SectionOptions = {},
): Promise<void> {
  const stale = options.isStale ?? (() => false);
  let plan = getCachedSchedulePlan();
  const fetchNeeded = plan === null;
  if (expanded && fetchNeeded) {
    try {
      plan = await ensureSchedulePlan();
    } catch (err) {
      console.error("Failed to load schedule", err);
      if (stale()) return;
      list.append(sectionHeader("schedule", "plan.sectionSchedule", expanded, 0, toggle));
      list.append(messageItem("schedule-empty", "plan.scheduleLoadFailed"));
      return;
    }
    if (stale()) return;
  }
  const slots = visibleSlots(plan);
  list.append(sectionHeader("schedule", "plan.sectionSchedule", expanded, slots.length, toggle));
  if (!expanded) return;
  if (!plan) {
    list.append(messageItem("schedule-empty", fetchNeeded ? "plan.scheduleLoading" : "plan.scheduleEmptyToday"));
    return;
  }
  if (slots.length === 0) list.append(messageItem("schedule-empty", "plan.scheduleEmptyToday"));
  for (const slot of slots) list.append(slotRow(slot));
  const impossible = visibleImpossible(plan);
  if (impossible.length > 0) {
    const heading = messageItem("schedule-impossible-heading", "plan.couldNotSchedule");
    heading.dataset["planSectionPart"] = "schedule";
    list.append(heading);
    for (const goal of impossible) {
      list.append(impossibleRow(goal, options.labelOf?.(goal.thingId) ?? shortId(goal.thingId)));
    }
  }
}

// ---- Nearby -----------------------------------------------------------------

export const NEARBY_RADIUS_OPTIONS_KM: readonly number[] = [1, 5, 25];
export const NEARBY_RADIUS_STORAGE_KEY = "orvane:nearby-radius-km";
const DEFAULT_RADIUS_KM = 5;

export function readNearbyRadius(text: string | null): number {
  const value = text === null ? NaN : Number(text.trim());
  return NEARBY_RADIUS_OPTIONS_KM.includes(value) ? value : DEFAULT_RADIUS_KM;
}

let radiusKm = DEFAULT_RADIUS_KM;

/** Read at start-up and written back at once, so a foreign value is repaired. */
export function initNearbyRadius(): void {
  radiusKm = readNearbyRadius(readText(NEARBY_RADIUS_STORAGE_KEY));
  writeText(NEARBY_RADIUS_STORAGE_KEY, String(radiusKm));
}

export function nearbyRadiusKm(): number {
  return radiusKm;
}

function setNearbyRadius(km: number): void {
  radiusKm = readNearbyRadius(String(km));
  writeText(NEARBY_RADIUS_STORAGE_KEY, String(radiusKm));
}

let devicePosition: { lat: number; lng: number } | null = null;

function readDevicePosition(): Promise<{ lat: number; lng: number } | null> {
  if (devicePosition) return Promise.resolve(devicePosition);
  const geo = typeof navigator !== "undefined" ? navigator.geolocation : undefined;
  if (!geo) return Promise.resolve(null);
  return new Promise((resolve) => {
    try {
      geo.getCurrentPosition(
        (pos) => {
          devicePosition = { lat: pos.coords.latitude, lng: pos.coords.longitude };
          resolve(devicePosition);
        },
        () => resolve(null),
        { enableHighAccuracy: false, timeout: 12_000, maximumAge: 120_000 },
      );
    } catch {
      resolve(null);
    }
  });
}

export function refreshNearbyAfterLocationChange(): void {
  devicePosition = null;
  if (uiState.activeTab === "home") renderPlanHook();
}

function visibleNearby(items: readonly ThingNearRow[] | undefined): ThingNearRow[] {
  return (items ?? []).filter((item) => !isMuted(item.things_collection_id));
}

export function appendNearbySectionShell(list: HTMLElement, expanded: boolean, toggle: () => void = toggleNearby): void {
  list.append(sectionHeader("nearby", "plan.sectionNearby", expanded, visibleNearby(getCachedNearbyResult()?.items).length, toggle));
}

function nearbyRow(item: ThingNearRow): HTMLLIElement {
  const meta = `${collectionLabel(item.things_collection_id)} · ${locationBadgeText(item.location, item.distance_m)}`;
  return openingRow("nearby", "nearby-item", item.thing_id, item.things_collection_id, thingDisplayLabel(item.thing_id, item.label), meta).li;
}

function radiusRow(): HTMLLIElement {
  const li = document.createElement("li");
  li.className = "nearby-radius-row";
  li.dataset["planSectionPart"] = "nearby";
  for (const km of NEARBY_RADIUS_OPTIONS_KM) {
    const chip = document.createElement("button");
    chip.type = "button";
    chip.className = "nearby-radius-chip";
    chip.classList.toggle("nearby-radius-chip--active", km === radiusKm);
    chip.setAttribute("aria-pressed", String(km === radiusKm));
    chip.textContent = translate("schedule.radiusKm", { km });
    chip.addEventListener("click", () => {
      setNearbyRadius(km);
      renderPlanHook();
    });
    li.append(chip);
  }
  return li;
}

export async function appendNearbySection(
  list: HTMLElement,
  expanded: boolean,
  toggle: () => void = toggleNearby,
  options: SectionOptions = {},
): Promise<void> {
  const stale = options.isStale ?? (() => false);
  let result = getCachedNearbyResult();
  // Collapsed, the section asks nothing, not even for the position.
  const position = expanded ? await readDevicePosition() : devicePosition;
  if (stale()) return;
  const fetchNeeded = position === null || !isNearbyCacheValid(position.lat, position.lng, radiusKm);
  if (expanded && position && fetchNeeded) {
    try {
      result = await ensureNearbyResult(position.lat, position.lng, radiusKm);
    } catch (err) {
      console.error("Failed to load nearby things", err);
      if (stale()) return;
      list.append(sectionHeader("nearby", "plan.sectionNearby", expanded, 0, toggle));
      list.append(messageItem("nearby-empty", "plan.nearbyLoadFailed"));
      return;
    }
    if (stale()) return;
  }
  const items = visibleNearby(result?.items);
  list.append(sectionHeader("nearby", "plan.sectionNearby", expanded, items.length, toggle));
  if (!expanded) return;
  if (!position) {
    list.append(messageItem("nearby-empty", "plan.nearbyAllowLocation"));
    return;
  }
  list.append(radiusRow());
  if (items.length === 0) {
    list.append(messageItem("nearby-empty", fetchNeeded && !result ? "plan.nearbyLoading" : "plan.nearbyEmpty"));
    return;
  }
  const wrap = document.createElement("li");
  wrap.className = "nearby-map-host-wrap";
  wrap.dataset["planSectionPart"] = "nearby";
  const host = document.createElement("div");
  host.className = "nearby-map-host";
  wrap.append(host);
  list.append(wrap);
  for (const item of items) list.append(nearbyRow(item));
  const here = position;
  void import("../maps/things-map")
    .then(({ paintNearbyMap }) => {
      if (!host.isConnected) return undefined;
      return paintNearbyMap(host, items, here.lat, here.lng, (row) => void openThingFromActivity(row.things_collection_id, row.thing_id));
    })
    .catch((err: unknown) => console.warn("[plan] nearby map failed", err));
}
