// The drag session of the Things list's rows: a press in a row's actions
// zone becomes a drag after 24 px and puts the row in a new place among its
// siblings while the list scrolls by itself near its edges; the new order is
// written once, reconciled against the stored siblings. A long press (or an
// active drag held still) opens the row's actions, and the click that
// follows a drag is swallowed. Pointer events and the shell's native drag
// gestures both feed it.

import { getThings, setThingOrder } from "../api/things";
import { clock, now, type TimerHandle } from "../clock";
import { thingsListEl } from "../elements";
import { forgetPointerDownZone, rememberPointerDownZoneAt, thingsOpenRowActions } from "../nav/open-things";
import { syncThingsForNode, uiState, type ThingNode, type WorkspaceNode } from "../state/ui-state";
import { installScreenSeams } from "./screen-seams";
import { paintThingsList, syncThingsSelectionClasses, topWorkspaceNode } from "./things-list";

export const DRAG = {
  startDistancePx: 24,
  longPressMs: 1000,
  holdWhileDraggingMs: 2000,
  edgeBandPx: 72,
  maxScrollStepPx: 14,
  clickSuppressionMs: 400,
  actionsZoneFraction: 0.1,
} as const;

type Zone = "actions" | "main";
type Source = "mouse" | "touch" | "native";

interface Session {
  pointerId: number | null;
  parentId: string;
  draggedRow: HTMLElement;
  draggedThingId: string;
  initialOrder: string[];
  currentOrder: string[];
  gestureZone: Zone;
  startX: number;
  startY: number;
  currentX: number;
  currentY: number;
  lastY: number;
  lastMoveAt: number;
  startedAt: number;
  extraLongPressFired: boolean;
  moved: boolean;
  active: boolean;
  source: Source;
}

interface PendingLongPress {
  pointerId: number;
  thingId: string;
  label: string;
  startX: number;
  startY: number;
}

let session: Session | null = null;
let pendingPress: PendingLongPress | null = null;
/** The pointer whose main-zone long press opened the actions; its release swallows the click. */
let firedPressPointer: number | null = null;
let timer: TimerHandle | null = null;
let scrollFrame: TimerHandle | null = null;
let suppressClickUntil: number | null = null;
let documentListeners = false;

/** Step of the auto-scroll for a pointer at y in a list spanning top..bottom (negative scrolls up). */
export function autoScrollStep(y: number, top: number, bottom: number): number {
  const band = DRAG.edgeBandPx;
  if (y < top + band) return -Math.min(DRAG.maxScrollStepPx, Math.max(1, (top + band - y) / 5));
  if (y > bottom - band) return Math.min(DRAG.maxScrollStepPx, Math.max(1, (y - (bottom - band)) / 5));
  return 0;
}

/** Whether a move from the press point is far enough to start a drag. */
export function reachesDragStart(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) >= DRAG.startDistancePx;
}

/**
 * The order to write: the visible ids that are the parent's thing children,
 * then its thing children without a reorderable row, in their old order.
 */
export function planOrder(visible: readonly string[], thingChildren: readonly string[]): string[] {
  const known = new Set(thingChildren);
  const planned = visible.filter((id) => known.has(id));
  const listed = new Set(planned);
  return [...planned, ...thingChildren.filter((id) => !listed.has(id))];
}

/** The plan reconciled with the stored siblings: unknown ids dropped, new ones appended in stored order. */
export function reconcileOrder(plan: readonly string[], storedIds: readonly string[]): string[] {
  const storedSet = new Set(storedIds);
  const kept = plan.filter((id) => storedSet.has(id));
  const inPlan = new Set(kept);
  return [...kept, ...storedIds.filter((id) => !inPlan.has(id))];
}

function reorderableRows(): HTMLElement[] {
  return [...thingsListEl.querySelectorAll<HTMLElement>('.entity-item[data-thing-reorderable="true"]')];
}

function orderFromDom(): string[] {
  return reorderableRows().map((row) => row.dataset["thingId"] ?? "");
}

function rowLabel(row: HTMLElement, thingId: string): string {
  const text = row.querySelector(".entity-label")?.textContent?.trim() ?? "";
  return text !== "" ? text : thingId;
}

function stopTimer(): void {
  clock().clearTimeout(timer);
  timer = null;
}

function stopAutoScroll(): void {
  clock().clearTimeout(scrollFrame);
  scrollFrame = null;
}

export function clearThingDragHighlights(): void {
  for (const row of thingsListEl.querySelectorAll(".entity-item--dragging")) row.classList.remove("entity-item--dragging");
  thingsListEl.classList.remove("entity-list--thing-dragging");
}

function suppressNextClick(): void {
  suppressClickUntil = now() + DRAG.clickSuppressionMs;
}

function openActionsFor(row: HTMLElement, thingId: string): void {
  thingsOpenRowActions(thingId, rowLabel(row, thingId));
}

// ---- Queries of the level swipe and the navigation layer ----------------------

export function thingDragSessionIsActive(): boolean {
  return session !== null && session.active;
}

export function thingDragSessionBlocksLevelSwipe(): boolean {
  return session !== null && (session.active || session.gestureZone === "actions");
}

export function cancelThingDragForLevelSwipe(): void {
  if (session && !session.active) endSession(true);
}

export function thingDragUsesPointerEvents(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(pointer: coarse)").matches;
}

export function thingDragHandledByPointer(): boolean {
  return session !== null && (session.source === "mouse" || session.source === "touch");
}

export function consumeThingDragClickSuppression(): boolean {
  if (suppressClickUntil === null) return false;
  const until = suppressClickUntil;
  suppressClickUntil = null;
  if (now() > until) return false;
  clearThingDragHighlights();
  return true;
}

// ---- Sessions ---------------------------------------------------------------

function startSession(row: HTMLElement, x: number, y: number, source: Source, pointerId: number | null, zone: Zone): boolean {
  const parent = topWorkspaceNode();
  const thingId = row.dataset["thingId"];
  if (!parent || !thingId || row.dataset["thingReorderable"] !== "true") return false;
  if (session && session.draggedThingId === thingId) return true;
  if (session) endSession(true);
  clearThingDragHighlights();
  uiState.thingsSelectedEntityId = null;
  uiState.thingsSelectedBreadcrumbKey = null;
  syncThingsSelectionClasses();
  const order = orderFromDom();
  const at = now();
  session = {
    pointerId,
    parentId: parent.id,
    draggedRow: row,
    draggedThingId: thingId,
    initialOrder: order,
    currentOrder: [...order],
    gestureZone: zone,
    startX: x,
    startY: y,
    currentX: x,
    currentY: y,
    lastY: y,
    lastMoveAt: at,
    startedAt: at,
    extraLongPressFired: false,
    moved: false,
    active: false,
    source,
  };
  const started = session;
  stopTimer();
  timer = clock().setTimeout(() => {
    if (session === started && !started.extraLongPressFired && !started.active) holdAction(started);
  }, DRAG.longPressMs);
  return true;
}

function sameOrder(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

/** Row actions from a drag gesture: only while the order has not changed. */
function holdAction(s: Session): void {
  if (s.extraLongPressFired || !sameOrder(s.currentOrder, s.initialOrder)) return;
  s.extraLongPressFired = true;
  stopTimer();
  if (s.pointerId !== null) {
    try {
      s.draggedRow.releasePointerCapture?.(s.pointerId);
    } catch {
      // the capture had ended already
    }
  }
  suppressNextClick();
  endSession(true);
  openActionsFor(s.draggedRow, s.draggedThingId);
}

function activate(s: Session): void {
  s.active = true;
  // Captured only once it is a drag: a captured tap would be clicked on the row, not on its zone.
  if (s.pointerId !== null) {
    try {
      s.draggedRow.setPointerCapture?.(s.pointerId);
    } catch {
      // the pointer is gone already
    }
  }
  s.draggedRow.classList.add("entity-item--dragging");
  thingsListEl.classList.add("entity-list--thing-dragging");
  forgetPointerDownZone();
  startAutoScroll();
  stopTimer();
  if (!s.extraLongPressFired) {
    timer = clock().setTimeout(() => {
      if (session === s && s.active) holdAction(s);
    }, DRAG.holdWhileDraggingMs);
  }
}

/** Handles a move of the session's pointer; true when it was used. */
function moveSession(x: number, y: number): boolean {
  const s = session;
  if (!s || s.gestureZone !== "actions") return false;
  if (!s.draggedRow.isConnected) {
    // The level was repainted under the press: its row is gone.
    endSession(true);
    return false;
  }
  if (!s.active) {
    if (!reachesDragStart(x - s.startX, y - s.startY)) return false;
    activate(s);
  }
  s.moved = true;
  s.currentX = x;
  s.currentY = y;
  s.lastY = y;
  s.lastMoveAt = now();
  reorderAt(y);
  return true;
}

function reorderAt(y: number): void {
  const s = session;
  if (!s) return;
  const others = reorderableRows().filter((row) => row !== s.draggedRow);
  const before = others.find((row) => {
    const box = row.getBoundingClientRect();
    return y < box.top + box.height / 2;
  });
  let changed = false;
  if (before) {
    if (s.draggedRow.nextElementSibling !== before) {
      before.before(s.draggedRow);
      changed = true;
    }
  } else {
    const last = others[others.length - 1];
    if (last && last.nextElementSibling !== s.draggedRow && last !== s.draggedRow) {
      last.after(s.draggedRow);
      changed = true;
    }
  }
  if (changed) s.currentOrder = orderFromDom();
}

function startAutoScroll(): void {
  if (scrollFrame !== null) return;
  const tick = () => {
    scrollFrame = null;
    const s = session;
    if (!s || !s.active) return;
    const box = thingsListEl.getBoundingClientRect();
    const step = autoScrollStep(s.currentY, box.top, box.bottom);
    if (step !== 0) {
      const before = thingsListEl.scrollTop;
      thingsListEl.scrollTop = before + step;
      if (thingsListEl.scrollTop !== before) reorderAt(s.currentY);
    }
    scrollFrame = clock().requestAnimationFrame(tick);
  };
  scrollFrame = clock().requestAnimationFrame(tick);
}

/** Ends the session; true when a new order was committed. */
function endSession(cancel: boolean): boolean {
  const s = session;
  if (!s) return false;
  clearThingDragHighlights();
  stopAutoScroll();
  stopTimer();
  session = null;
  const changed = !sameOrder(s.currentOrder, s.initialOrder);
  if (!cancel && s.gestureZone === "actions" && s.active && changed) {
    forgetPointerDownZone();
    suppressNextClick();
    void persistThingOrder(s.parentId, s.currentOrder, s.draggedThingId);
    return true;
  }
  if (!cancel && s.gestureZone === "actions" && s.moved && !s.extraLongPressFired) {
    // A drag that ended where it began still swallows its click.
    forgetPointerDownZone();
    suppressNextClick();
  }
  return false;
}

export function cancelThingDrag(): void {
  endSession(true);
}

// ---- Persisting -----------------------------------------------------------------

function thingChildIds(node: WorkspaceNode): string[] {
  return (node.children ?? []).filter((child): child is ThingNode => child.type === "thing").map((child) => child.id);
}

/** Reloads the level from the back end and repaints it, so no order is shown that was not stored. */
async function repaintFromBackEnd(parent: WorkspaceNode): Promise<void> {
  try {
    await syncThingsForNode(parent.id, parent, uiState.currentThingsCollectionId);
  } catch (err) {
    console.warn("[things] reload after a failed reorder failed", err);
  }
  if (topWorkspaceNode() === parent && uiState.activeTab === "things") {
    paintThingsList(parent, { force: true });
    syncThingsSelectionClasses();
  }
}

export async function persistThingOrder(parentId: string, visible: readonly string[], movedThingId: string): Promise<void> {
  const parent = topWorkspaceNode();
  if (!parent || parent.id !== parentId) return;
  const plan = planOrder(visible, thingChildIds(parent));
  const byId = new Map((parent.children ?? []).map((child) => [child.id, child]));
  const others = (parent.children ?? []).filter((child) => child.type !== "thing");
  parent.children = [...others, ...plan.map((id) => byId.get(id)).filter((n): n is WorkspaceNode => n !== undefined)];
  let storedIds: string[];
  try {
    storedIds = (await getThings(parentId)).map((t) => t.id);
  } catch (err) {
    console.warn("Failed to load Things for reorder", err);
    await repaintFromBackEnd(parent);
    return;
  }
  const final = reconcileOrder(plan, storedIds);
  if (final.length !== storedIds.length) {
    console.warn("Failed to persist Thing order: sibling set mismatch", { parentId, plan, storedIds });
    await repaintFromBackEnd(parent);
    return;
  }
  try {
    await setThingOrder(parentId, final, movedThingId);
  } catch (err) {
    console.warn("Failed to persist Thing order", err);
    await repaintFromBackEnd(parent);
    return;
  }
  if (uiState.activeTab === "things" && topWorkspaceNode() === parent) {
    paintThingsList(parent, { force: true });
    syncThingsSelectionClasses();
  }
}

/**
 * Moves a reorderable row one place up or down and writes the new order, as
 * a drag to that place would; false when the row cannot move that way.
 */
export function moveThingRowBy(thingId: string, delta: -1 | 1): boolean {
  const parent = topWorkspaceNode();
  if (!parent || session) return false;
  const rows = reorderableRows();
  const at = rows.findIndex((row) => row.dataset["thingId"] === thingId);
  const neighbour = rows[at + delta];
  const moving = rows[at];
  if (at < 0 || !neighbour || !moving) return false;
  if (delta < 0) neighbour.before(moving);
  else neighbour.after(moving);
  void persistThingOrder(parent.id, orderFromDom(), thingId);
  return true;
}

// ---- Pointer path ---------------------------------------------------------------

function pointerSource(event: PointerEvent): Source | null {
  if (event.pointerType === "mouse") return "mouse";
  if (event.pointerType === "touch" || event.pointerType === "pen") return "touch";
  return null;
}

function zoneOf(row: HTMLElement, target: Element | null, x: number): Zone {
  if (target?.closest(".entity-item-zone--actions")) return "actions";
  const box = row.getBoundingClientRect();
  return x < box.left + box.width * DRAG.actionsZoneFraction ? "actions" : "main";
}

function disarmPendingPress(): void {
  if (!pendingPress) return;
  pendingPress = null;
  if (!session) stopTimer();
}

function onRowPointerDown(event: PointerEvent): void {
  if (event.button !== 0) return;
  const source = pointerSource(event);
  if (!source) return;
  const row = event.currentTarget as HTMLElement;
  const target = event.target instanceof Element ? event.target : null;
  const zone = zoneOf(row, target, event.clientX);
  rememberPointerDownZoneAt(target);
  installDocumentListeners();
  const thingId = row.dataset["thingId"] ?? "";
  if (zone === "main") {
    disarmPendingPress();
    const press: PendingLongPress = {
      pointerId: event.pointerId,
      thingId,
      label: rowLabel(row, thingId),
      startX: event.clientX,
      startY: event.clientY,
    };
    pendingPress = press;
    stopTimer();
    timer = clock().setTimeout(() => {
      if (pendingPress !== press) return;
      pendingPress = null;
      timer = null;
      firedPressPointer = press.pointerId;
      thingsOpenRowActions(press.thingId, press.label);
    }, DRAG.longPressMs);
    return;
  }
  if (!startSession(row, event.clientX, event.clientY, source, event.pointerId, "actions")) return;
  if (source === "touch") event.preventDefault();
}

function onDocumentPointerMove(event: PointerEvent): void {
  const press = pendingPress;
  if (press && event.pointerId === press.pointerId) {
    if (Math.hypot(event.clientX - press.startX, event.clientY - press.startY) > DRAG.startDistancePx) disarmPendingPress();
  }
  const s = session;
  if (!s || s.pointerId !== event.pointerId) return;
  if (moveSession(event.clientX, event.clientY)) event.preventDefault();
}

function onDocumentPointerUp(event: PointerEvent, cancel: boolean): void {
  if (pendingPress && event.pointerId === pendingPress.pointerId) disarmPendingPress();
  if (firedPressPointer === event.pointerId) {
    firedPressPointer = null;
    if (!cancel) suppressNextClick();
  }
  const s = session;
  if (!s || s.pointerId !== event.pointerId) return;
  const committed = endSession(cancel);
  try {
    s.draggedRow.releasePointerCapture?.(event.pointerId);
  } catch {
    // released already
  }
  if (committed) event.preventDefault();
}

function installDocumentListeners(): void {
  if (documentListeners) return;
  documentListeners = true;
  document.addEventListener("pointermove", onDocumentPointerMove, true);
  document.addEventListener("pointerup", (event) => onDocumentPointerUp(event, false), true);
  document.addEventListener("pointercancel", (event) => onDocumentPointerUp(event, true), true);
}

export function attachRowPointerHandlers(row: HTMLElement): void {
  row.addEventListener("pointerdown", onRowPointerDown);
}

// ---- Native path ----------------------------------------------------------------

function rowAtPoint(x: number, y: number): HTMLElement | null {
  const inBox = reorderableRows().find((row) => {
    const box = row.getBoundingClientRect();
    return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
  });
  if (inBox) return inBox;
  const hit = document.elementFromPoint?.(x, y) ?? null;
  return hit?.closest<HTMLElement>('.entity-item[data-thing-reorderable="true"]') ?? null;
}

export function startNativeThingDragAt(x: number, y: number): boolean {
  const row = rowAtPoint(x, y);
  if (!row) return false;
  const box = row.getBoundingClientRect();
  const zone: Zone = x < box.left + box.width * DRAG.actionsZoneFraction ? "actions" : "main";
  return startSession(row, x, y, "native", null, zone);
}

export function moveNativeThingDragTo(x: number, y: number): boolean {
  if (!session || session.source !== "native") return false;
  return moveSession(x, y);
}

export function endNativeThingDrag(cancel = false): void {
  if (!session || session.source !== "native") return;
  endSession(cancel);
}

/** Installs the drag session behind the Things list's seams; run once by the app shell. */
export function installRowDrag(): void {
  installScreenSeams({
    attachRowPointerHandlers: (row) => attachRowPointerHandlers(row),
    // Any session, pending too, holds its row: the list is not repainted under it.
    isDragSessionActive: () => session !== null,
    cancelThingDrag,
    consumeDragClickSuppression: consumeThingDragClickSuppression,
  });
}

/** Forgets every session and timer; for tests. */
export function resetRowDragForTests(): void {
  stopTimer();
  stopAutoScroll();
  session = null;
  pendingPress = null;
  firedPressPointer = null;
  suppressClickUntil = null;
}
