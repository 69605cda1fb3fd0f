// The Plan tab: one list of today's things, flexible suggestions (thinned
// per collection by the attention limits), scheduled and past things, then
// the schedule and nearby sections. A row is dragged between Today and
// Flexible to set or clear its do-date.

import { getMyPlan, getThingDescendantCount, setThingDoDate, waitForThingIndexReady } from "../api/things";
import { setCacheRefreshHooks } from "../api/cache-refresh";
import { applySpecialClass, applyThingAccent } from "../colors";
import { createEntityLabelElement, thingDisplayLabel } from "../blocks/label-links";
import { formatAgeAgo, formatAgeOld, formatDate, parseTimestamp } from "../blocks/time-texts";
import { now, sleep } from "../clock";
import { planListEl } from "../elements";
import { currentLocale, onLocaleChange, translate } from "../i18n/i18n";
import { invalidateNearbyCache, localDayWindow } from "../maps/nearby-cache";
import { openPlanThingRowActions, openThingFromActivity } from "../nav/open-things";
import { shortId, thingsCollectionAttentionFor, uiState } from "../state/ui-state";
import { mountSectionToggleButton, updatePlanNavSummary } from "../things/things-list";
import { installScreenSeams, seams } from "../things/screen-seams";
import {
  applyAttentionFilter,
  paintPlanAttentionLimitChips,
  setPlanAttentionLimitsListener,
  wirePlanAttentionLimitsSettings,
} from "./attention-limits";
import {
  appendNearbySection,
  appendNearbySectionShell,
  appendScheduleSection,
  appendScheduleSectionShell,
  ensureSchedulePlan,
  getCachedSchedulePlan,
  initNearbyRadius,
  invalidateScheduleCacheForMeAssigneeChange,
  refreshNearbyAfterLocationChange,
  refreshScheduleAfterMeAssigneeChange,
  setScheduleNearbyRenderHook,
} from "./schedule-nearby";

export interface PlanItem {
  thingId: string;
  thingsCollectionId: string;
  label: string;
  color?: string | null;
  special?: boolean;
  done?: boolean;
  doDate?: string | null;
  createdTs?: string | null;
  sameDayTryCount?: number;
  lastSameDayTryTs?: string | null;
  roomLabel?: string | null;
  thingsCollectionLabel?: string | null;
}

export interface MyPlan {
  today: PlanItem[];
  flexible: PlanItem[];
  scheduled: PlanItem[];
  past: PlanItem[];
}

type DragSection = "today" | "flexible";

const LOAD_ATTEMPTS = 5;
const RETRY_STEP_MS = 50;
const DRAG_THRESHOLD_PX = 24;
const CLICK_SUPPRESS_MS = 400;

export function normalisePlan(raw: unknown): MyPlan {
  const record = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const list = (key: string) => (Array.isArray(record[key]) ? (record[key] as PlanItem[]) : []);
  return { today: list("today"), flexible: list("flexible"), scheduled: list("scheduled"), past: list("past") };
}

// ---- Texts of rows --------------------------------------------------------

/** "1st try", "2nd try", "11th try", "21st try"; the other languages write the number in their table's text. */
export function ordinalTry(count: number): string {
  if (currentLocale() !== "en") return translate("time.nthTry", { n: String(count) });
  const lastTwo = count % 100;
  const last = count % 10;
  const suffix = lastTwo >= 11 && lastTwo <= 13 ? "th" : last === 1 ? "st" : last === 2 ? "nd" : last === 3 ? "rd" : "th";
  return translate("time.nthTry", { n: `${count}${suffix}` });
}

export function planLeftMeta(item: PlanItem, section: string): string {
  const tries = item.sameDayTryCount ?? 0;
  if (section === "flexible" && tries > 1) {
    let text = item.createdTs ? `${formatAgeOld(item.createdTs)}, ` : "";
    text += ordinalTry(tries);
    if (item.lastSameDayTryTs) text += ` ${formatAgeAgo(item.lastSameDayTryTs)}`;
    return text;
  }
  let text = "";
  const due = item.doDate ? parseTimestamp(item.doDate) : null;
  if (item.doDate && due) {
    text = formatDate(item.doDate);
    if (due.getHours() !== 0 || due.getMinutes() !== 0) {
      text += ` · ${due.getHours()}:${String(due.getMinutes()).padStart(2, "0")}`;
    }
  } else if (section === "flexible" && item.createdTs) {
    text = formatAgeOld(item.createdTs);
  }
  if (tries > 1) text += `, ${translate("time.tryN", { n: tries })}`;
  return text;
}

function planRightMeta(item: PlanItem): string {
  const id = item.thingsCollectionId;
  const label =
    [item.roomLabel, item.thingsCollectionLabel, uiState.thingsCollections.get(id)?.label].find(
      (v): v is string => typeof v === "string" && v.trim() !== "",
    ) ?? shortId(id);
  if (seams.isAwaitingContactConsent(id)) return `${translate("contact.planRequestLabel")} — ${label}`;
  return label;
}

// ---- Rows and sections ----------------------------------------------------

function planRow(item: PlanItem, section: string): HTMLLIElement {
  const li = document.createElement("li");
  li.className = "entity-item";
  li.dataset["thingId"] = item.thingId;
  const draggable = section === "today" || section === "flexible";
  if (draggable) {
    li.dataset["planSection"] = section;
    li.dataset["planRoomId"] = item.thingsCollectionId;
    li.dataset["planDraggable"] = "true";
  }
  applyThingAccent(li, item.color);
  applySpecialClass(li, item.special === true);
  const row = document.createElement("div");
  row.className = "entity-item-row entity-item-row--tri";
  const display = thingDisplayLabel(item.thingId, item.label);
  const actions = document.createElement("button");
  actions.type = "button";
  actions.className = "entity-item-zone entity-item-zone--actions";
  actions.dataset["entityAction"] = "surface-actions";
  actions.dataset["entityType"] = "thing";
  actions.dataset["entityId"] = item.thingId;
  actions.dataset["entityLabel"] = display;
  actions.dataset["planRoomId"] = item.thingsCollectionId;
  if (section === "flexible") actions.dataset["planFlexible"] = "true";
  actions.setAttribute("aria-label", translate("thing.actionsFor", { label: display }));
  const indicator = document.createElement("span");
  indicator.className = "thing-row-actions-indicator";
  actions.append(indicator);
  const main = document.createElement("button");
  main.type = "button";
  main.className = "entity-item-zone entity-item-zone--main";
  main.setAttribute("aria-label", display);
  main.append(createEntityLabelElement(display, { done: item.done === true, special: item.special === true }));
  const meta = document.createElement("span");
  meta.className = "plan-meta";
  const left = planLeftMeta(item, section);
  if (left !== "") {
    const leftEl = document.createElement("span");
    leftEl.className = "plan-meta-left";
    leftEl.textContent = left;
    meta.append(leftEl);
  }
  const rightEl = document.createElement("span");
  rightEl.className = "plan-meta-right";
  rightEl.dir = "auto";
  rightEl.textContent = planRightMeta(item);
  meta.append(rightEl);
  main.append(meta);
  main.addEventListener("click", (event) => {
    event.stopPropagation();
    if (consumeClickSuppression()) return;
    void openThingFromActivity(item.thingsCollectionId, item.thingId);
  });
  row.append(actions, main);
  li.append(row);
  return li;
}

interface SectionSpec {
  key: "today" | "flexible" | "scheduled" | "past";
  titleKey: string;
  showWhenEmpty: boolean;
  expanded: () => boolean;
  flip: () => void;
}

const SECTIONS: readonly SectionSpec[] = [
  {
    key: "today",
    titleKey: "plan.sectionToday",
    showWhenEmpty: true,
    expanded: () => uiState.planShowToday,
    flip: () => (uiState.planShowToday = !uiState.planShowToday),
  },
  {
    key: "flexible",
    titleKey: "plan.sectionFlexible",
    showWhenEmpty: true,
    expanded: () => uiState.planShowMyFlexible,
    flip: () => (uiState.planShowMyFlexible = !uiState.planShowMyFlexible),
  },
  {
    key: "scheduled",
    titleKey: "plan.sectionScheduled",
    showWhenEmpty: true,
    expanded: () => uiState.planShowMyScheduled,
    flip: () => (uiState.planShowMyScheduled = !uiState.planShowMyScheduled),
  },
  {
    key: "past",
    titleKey: "plan.sectionPast",
    showWhenEmpty: false,
    expanded: () => uiState.planShowMyPast,
    flip: () => (uiState.planShowMyPast = !uiState.planShowMyPast),
  },
];

function appendSection(list: HTMLElement, spec: SectionSpec, items: readonly PlanItem[]): void {
  if (items.length === 0 && !spec.showWhenEmpty) return;
  const expanded = spec.expanded();
  const header = document.createElement("li");
  header.className = "plan-section-header";
  header.dataset["planSectionKind"] = spec.key;
  if (spec.key === "today" || spec.key === "flexible") header.dataset["planSectionPart"] = spec.key;
  mountSectionToggleButton(header, translate(spec.titleKey), expanded, items.length, () => {
    spec.flip();
    renderPlan();
  }, { countAsPrefix: true });
  list.append(header);
  if (!expanded) return;
  if (spec.key === "today" && items.length === 0) {
    const spacer = document.createElement("li");
    spacer.className = "plan-today-spacer";
    spacer.setAttribute("aria-hidden", "true");
    spacer.dataset["planSectionPart"] = "today";
    list.append(spacer);
  }
  for (const item of items) list.append(planRow(item, spec.key));
}

function appendEmptyHeaders(list: HTMLElement): void {
  for (const spec of SECTIONS) {
    if (spec.showWhenEmpty) appendSection(list, spec, []);
  }
  appendScheduleSectionShell(list, uiState.planShowSchedule, toggleSchedule);
  appendNearbySectionShell(list, uiState.planShowNearby, toggleNearby);
}

function toggleSchedule(): void {
  uiState.planShowSchedule = !uiState.planShowSchedule;
  renderPlan();
}

function toggleNearby(): void {
  uiState.planShowNearby = !uiState.planShowNearby;
  renderPlan();
}

export function paintPlanLoadingShell(force = false): void {
  if (!force && planListEl.childElementCount > 0) return;
  planListEl.replaceChildren();
  appendEmptyHeaders(planListEl);
  planListEl.dataset["state"] = "loading";
}

export function resetPlanSectionsForNavigation(): void {
  uiState.planShowToday = true;
  uiState.planShowMyScheduled = true;
  uiState.planShowMyFlexible = false;
  uiState.planShowMyPast = false;
  uiState.planShowSchedule = true;
  uiState.planShowNearby = true;
}

// ---- Loading --------------------------------------------------------------

let generation = 0;
/** Set once a render has painted the Plan's sections. */
let plannedListPainted = false;
let hintGeneration = 0;

async function loadPlan(): Promise<MyPlan> {
  let lastError: unknown = null;
  for (let attempt = 1; attempt <= LOAD_ATTEMPTS; attempt += 1) {
    try {
      return normalisePlan(await getMyPlan());
    } catch (err) {
      lastError = err;
      if (attempt < LOAD_ATTEMPTS) await sleep(RETRY_STEP_MS * attempt);
    }
  }
  throw lastError ?? new Error("plan not loaded");
}

function failedList(key: string): void {
  const item = document.createElement("li");
  item.className = "plan-empty";
  item.textContent = translate(key);
  planListEl.replaceChildren(item);
  appendEmptyHeaders(planListEl);
  planListEl.dataset["state"] = "ready";
  markPainted();
  updatePlanNavSummary();
}

async function refreshDrillHints(plan: MyPlan): Promise<void> {
  const mine = ++hintGeneration;
  const ids = new Set<string>();
  for (const list of [plan.today, plan.flexible, plan.scheduled, plan.past]) for (const item of list) ids.add(item.thingId);
  const unknown = [...ids].filter((id) => !uiState.thingDescendantCounts.has(id));
  await Promise.all(
    unknown.map(async (id) => {
      const count = await getThingDescendantCount(id).catch(() => 0);
      uiState.thingDescendantCounts.set(id, typeof count === "number" ? count : 0);
    }),
  );
  if (mine !== hintGeneration) return;
  for (const row of planListEl.querySelectorAll<HTMLElement>(".entity-item[data-thing-id]")) {
    const id = row.dataset["thingId"] ?? "";
    const main = row.querySelector(".entity-item-zone--main");
    if (!main || row.classList.contains("schedule-slot") || row.classList.contains("nearby-item")) continue;
    const has = (uiState.thingDescendantCounts.get(id) ?? 0) > 0;
    row.classList.toggle("entity-item--has-in", has);
    const existing = main.querySelector(".thing-row-drill-indicator");
    if (has && !existing) {
      const arrow = document.createElement("span");
      arrow.className = "thing-row-drill-indicator";
      arrow.setAttribute("aria-hidden", "true");
      arrow.textContent = "›";
      main.append(arrow);
    } else if (!has && existing) {
      existing.remove();
    }
  }
}

/** Performance mark set each time the Plan's sections have been painted. */
export const PLAN_PAINTED_MARK = "orvane:plan-painted";
/** Set once, when the page's first list (this one) has been painted. */
export const FIRST_LIST_MARK = "orvane:first-list";

function markPainted(): void {
  performance.mark(PLAN_PAINTED_MARK);
  if (performance.getEntriesByName(FIRST_LIST_MARK).length === 0) performance.mark(FIRST_LIST_MARK);
}

let lastPlan: MyPlan | null = null;

function labelFromPlan(thingId: string): string | null {
  if (!lastPlan) return null;
  for (const list of [lastPlan.today, lastPlan.flexible, lastPlan.scheduled, lastPlan.past]) {
    const found = list.find((i) => i.thingId === thingId);
    if (found) return found.label;
  }
  return null;
}

async function renderPlanNow(): Promise<void> {
  if (drag?.active) return;
  const mine = ++generation;
  const overtaken = () => mine !== generation;
  // An overtaken render still paints while the list shows only its loading
  // shell (start-up asks for several in a row); the newer one repaints it.
  const stale = () => overtaken() && plannedListPainted;
  if (planListEl.childElementCount === 0) paintPlanLoadingShell(true);
  // The day's schedule is asked for alongside the plan; its section takes the
  // shared answer (a failure is reported there).
  if (uiState.planShowSchedule && getCachedSchedulePlan() === null) ensureSchedulePlan().catch(() => undefined);
  let plan: MyPlan;
  try {
    plan = applyAttentionFilter(await loadPlan(), thingsCollectionAttentionFor);
  } catch (err) {
    if (overtaken()) return;
    console.warn("[plan] GetMyPlan failed", err);
    failedList("plan.loadFailed");
    return;
  }
  if (stale() || drag?.active) return;
  try {
    // A newer render's plan is not replaced by an older one's.
    if (!overtaken() || lastPlan === null) lastPlan = plan;
    // Built off-screen, so a render that goes stale while it waits paints nothing.
    const fragment = document.createElement("ul");
    appendSection(fragment, SECTIONS[0]!, plan.today);
    appendSection(fragment, SECTIONS[1]!, plan.flexible);
    appendSection(fragment, SECTIONS[2]!, plan.scheduled);
    appendSection(fragment, SECTIONS[3]!, plan.past);
    await appendScheduleSection(fragment, uiState.planShowSchedule, toggleSchedule, { isStale: stale, labelOf: labelFromPlan });
    if (stale()) return;
    await appendNearbySection(fragment, uiState.planShowNearby, toggleNearby, { isStale: stale });
    if (stale() || drag?.active) return;
    planListEl.replaceChildren(...fragment.childNodes);
    planListEl.dataset["state"] = "ready";
    plannedListPainted = true;
    markPainted();
  } catch (err) {
    console.error("[plan] render failed", err);
    failedList("plan.renderFailed");
    return;
  }
  void refreshDrillHints(plan);
  updatePlanNavSummary();
}

export function renderPlan(): void {
  void renderPlanNow();
}

/** The same render, awaited (benchmarks and tests). */
export function renderPlanAsync(): Promise<void> {
  return renderPlanNow();
}

// ---- Drag between Today and Flexible --------------------------------------

interface DragState {
  pointerId: number;
  row: HTMLElement;
  thingId: string;
  collectionId: string;
  source: DragSection;
  target: DragSection;
  startX: number;
  startY: number;
  x: number;
  y: number;
  moved: boolean;
  active: boolean;
  origin: "mouse" | "touch" | "native";
}

let drag: DragState | null = null;
let pressedActionsZone: HTMLElement | null = null;
let suppressClicksUntil = 0;

/** True (once) when a click must be swallowed after a drop; after the deadline it only resets. */
export function consumeClickSuppression(): boolean {
  if (suppressClicksUntil === 0) return false;
  const within = now() < suppressClicksUntil;
  suppressClicksUntil = 0;
  if (within) clearHighlights();
  return within;
}

function clearHighlights(): void {
  for (const el of planListEl.querySelectorAll(".plan-section--drop-target")) el.classList.remove("plan-section--drop-target");
}

function sectionArea(section: DragSection, except: HTMLElement | null): { top: number; bottom: number } | null {
  let top = Infinity;
  let bottom = -Infinity;
  const selector = `[data-plan-section="${section}"], [data-plan-section-part="${section}"]`;
  for (const el of planListEl.querySelectorAll<HTMLElement>(selector)) {
    if (el === except) continue;
    const box = el.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;
    top = Math.min(top, box.top);
    bottom = Math.max(bottom, box.bottom);
  }
  return top === Infinity ? null : { top, bottom };
}

export function targetSectionAt(
  y: number,
  today: { top: number; bottom: number } | null,
  flexible: { top: number; bottom: number } | null,
  fallback: DragSection,
): DragSection {
  if (today && y >= today.top && y <= today.bottom) return "today";
  if (flexible && y >= flexible.top && y <= flexible.bottom) return "flexible";
  if (!today && !flexible) return fallback;
  if (!flexible) return "today";
  if (!today) return "flexible";
  const dToday = Math.abs(y - (today.top + today.bottom) / 2);
  const dFlex = Math.abs(y - (flexible.top + flexible.bottom) / 2);
  return dToday <= dFlex ? "today" : "flexible";
}

function updateTarget(): void {
  if (!drag) return;
  drag.target = targetSectionAt(drag.y, sectionArea("today", drag.row), sectionArea("flexible", drag.row), drag.source);
  clearHighlights();
  for (const el of planListEl.querySelectorAll(`[data-plan-section-part="${drag.target}"]`)) {
    el.classList.add("plan-section--drop-target");
  }
}

export function cancelPlanRowDrag(): void {
  if (!drag) return;
  const row = drag.row;
  try {
    if (planListEl.hasPointerCapture?.(drag.pointerId)) planListEl.releasePointerCapture(drag.pointerId);
  } catch {
    // the pointer is gone already
  }
  row.classList.remove("entity-item--dragging");
  planListEl.classList.remove("entity-list--thing-dragging");
  clearHighlights();
  drag = null;
}

function zoneAt(row: HTMLElement, target: Element | null, x: number): "actions" | "main" {
  if (target?.closest(".entity-item-zone--actions")) return "actions";
  const box = row.getBoundingClientRect();
  return x - box.left <= box.width * 0.1 ? "actions" : "main";
}

function onPointerDown(event: PointerEvent): void {
  if (uiState.activeTab !== "home" || event.button !== 0) return;
  const origin = event.pointerType === "mouse" ? "mouse" : event.pointerType === "touch" || event.pointerType === "pen" ? "touch" : null;
  if (!origin) return;
  const target = event.target instanceof Element ? event.target : null;
  const row = target?.closest<HTMLElement>('.entity-item[data-plan-draggable="true"]');
  if (!row || !planListEl.contains(row)) return;
  if (zoneAt(row, target, event.clientX) !== "actions") return;
  const thingId = row.dataset["thingId"] ?? "";
  const collectionId = row.dataset["planRoomId"] ?? "";
  const section = row.dataset["planSection"];
  if (!thingId || !collectionId || (section !== "today" && section !== "flexible")) return;
  if (drag && drag.thingId === thingId) return;
  if (drag) cancelPlanRowDrag();
  pressedActionsZone = row.querySelector<HTMLElement>(".entity-item-zone--actions");
  drag = {
    pointerId: event.pointerId,
    row,
    thingId,
    collectionId,
    source: section,
    target: section,
    startX: event.clientX,
    startY: event.clientY,
    x: event.clientX,
    y: event.clientY,
    moved: false,
    active: false,
    origin,
  };
  try {
    planListEl.setPointerCapture(event.pointerId);
  } catch {
    // capture is a nicety
  }
  if (origin === "touch" && target?.closest(".entity-item-zone--actions")) event.preventDefault();
}

function onPointerMove(event: PointerEvent): void {
  if (!drag || event.pointerId !== drag.pointerId) return;
  drag.x = event.clientX;
  drag.y = event.clientY;
  if (!drag.active) {
    if (Math.hypot(drag.x - drag.startX, drag.y - drag.startY) < DRAG_THRESHOLD_PX) return;
    drag.active = true;
    drag.row.classList.add("entity-item--dragging");
    planListEl.classList.add("entity-list--thing-dragging");
  }
  drag.moved = true;
  event.preventDefault();
  updateTarget();
}

async function applyDrop(thingId: string, target: DragSection): Promise<void> {
  if (target === "today") uiState.planShowToday = true;
  else uiState.planShowMyFlexible = true;
  try {
    await setThingDoDate(thingId, target === "today" ? localDayWindow().startIso : null);
    // The plan is read from the thing index, which folds the change after the command has answered.
    await waitForThingIndexReady();
    invalidateScheduleCacheForMeAssigneeChange();
  } catch (err) {
    console.error("Failed to move plan item between sections", err);
  }
  renderPlan();
}

function onPointerUp(event: PointerEvent): void {
  if (!drag || event.pointerId !== drag.pointerId) return;
  const done = drag;
  cancelPlanRowDrag();
  if (done.active && done.moved) {
    event.preventDefault();
    suppressClicksUntil = now() + CLICK_SUPPRESS_MS;
    if (done.target !== done.source) void applyDrop(done.thingId, done.target);
  }
}

function onPointerCancel(event: PointerEvent): void {
  if (drag && event.pointerId === drag.pointerId) cancelPlanRowDrag();
}

/** Row actions from a click on the list: the actions zone under the click or the one pressed last. */
function onPlanListClick(event: MouseEvent): void {
  if (uiState.activeTab !== "home") return;
  if (consumeClickSuppression()) {
    event.preventDefault();
    event.stopPropagation();
    return;
  }
  const target = event.target instanceof Element ? event.target : null;
  const zone = target?.closest<HTMLElement>(".entity-item-zone--actions[data-entity-id]") ?? null;
  const pressed = pressedActionsZone;
  pressedActionsZone = null;
  // A press that captured the pointer gets its click on the list itself (as Chromium sends it): the
  // zone pressed is the one meant.
  const onPressedRow = target === planListEl || target?.closest(".entity-item")?.contains(pressed ?? null) === true;
  const chosen = zone ?? (pressed && onPressedRow ? pressed : null);
  if (!chosen) return;
  const thingId = chosen.dataset["entityId"] ?? "";
  const collectionId = chosen.dataset["planRoomId"] ?? "";
  if (!thingId || !collectionId) return;
  void openPlanThingRowActions(thingId, collectionId, chosen.dataset["entityLabel"] ?? "", {
    flexible: chosen.dataset["planFlexible"] === "true",
  });
}

let installed = false;

/** Installs the Plan screen in place of the start-up stand-in; once. */
export function installPlanTab(): void {
  if (installed) return;
  installed = true;
  initNearbyRadius();
  setScheduleNearbyRenderHook(() => {
    if (uiState.activeTab === "home") renderPlan();
  });
  setPlanAttentionLimitsListener(() => {
    if (uiState.activeTab === "home") renderPlan();
  });
  setCacheRefreshHooks({
    invalidateNearbyCache,
    refreshNearbyAfterLocationChange,
    invalidateScheduleCacheForMeAssigneeChange,
    refreshScheduleAfterMeAssigneeChange,
  });
  installScreenSeams({ renderPlan, paintPlanLoadingShell, cancelPlanRowDrag, resetPlanSectionsForNavigation });
  wirePlanAttentionLimitsSettings();
  onLocaleChange(() => paintPlanAttentionLimitChips());
  planListEl.addEventListener("pointerdown", onPointerDown);
  planListEl.addEventListener("pointermove", onPointerMove);
  planListEl.addEventListener("pointerup", onPointerUp);
  planListEl.addEventListener("pointercancel", onPointerCancel);
  planListEl.addEventListener("click", onPlanListClick);
}
