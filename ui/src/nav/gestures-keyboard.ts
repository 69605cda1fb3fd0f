// Gestures and keys: the shell's gesture events and the page's own pointer
// long presses and swipes mapped to navigation and actions; the Things
// list's arrow keys, Tab cycling of the tabs, Ctrl+Enter for a dialog's
// primary action, and the global keys (Escape, Enter, Backspace, Ctrl+K, "/").

import { clock, now, type TimerHandle } from "../clock";
import {
  appContentEl,
  appScreen as appScreenEl,
  commandOverlayEl,
  groupingSurveyOverlayEl,
  pairOverlayEl,
  thingsLevelHeaderEl as thingLevelHeaderEl,
  thingsHistoryViewEl,
  thingsLevelViewEl,
  thingsListEl,
} from "../elements";
import { listenNativeGestures, type NativeGesture } from "../host/gestures";
import { layerCount } from "../blocks/overlay-stack";
import { closeThingsCollectionMenu, createAndSelectNewRoom, isRoomMenuOpen, openThingsCollectionMenu } from "../collections/collection-menu";
import { closeHeaderSearch, isHeaderSearchOpen } from "../search/header-search";
import {
  closeActivityJoinPanel,
  closeActivityOverlay,
  closeSettings,
  isActivityJoinPanelOpen,
  isActivityOverlayOpen,
  isSettingsOpen,
} from "../settings/settings";
import { closeCommandSheet, isCommandSheetOpen } from "../sheets/command-sheet";
import { actionDelete, closeItemActions } from "../sheets/item-actions";
import { syncThingsForNode, uiState, type WorkspaceNode } from "../state/ui-state";
import { isCoarsePointer } from "../things/level-swipe";
import {
  consumeThingDragClickSuppression,
  endNativeThingDrag,
  moveNativeThingDragTo,
  moveThingRowBy,
  startNativeThingDragAt,
  thingDragHandledByPointer,
} from "../things/row-drag";
import { seams } from "../things/screen-seams";
import {
  findThingInWorkspace,
  syncThingsSelectionClasses,
  thingHasDrillableChildren,
  thingsOpenLevelHeaderActions,
} from "../things/things-list";
import {
  backForActiveTab,
  flashElement,
  handleNavBackClick,
  isAtRootForActiveTab,
  lastDrilledChildAt,
  openThingsFromPlan,
  setActiveTab,
  thingsDrillInto,
  thingsDrillIntoRoom,
  type Tab,
} from "./navigation";
import {
  clearThingsRowSelection,
  getFocusedEntityFromTarget,
  handleEntityButtonClick,
  swallowNextThingsListClick,
  thingsOpenRowActions,
  triggerAddThingSheet,
} from "./open-things";

export const GESTURE = {
  longPressMs: 500,
  longPressCancelPx: 12,
  swipeDistancePx: 70,
  swipeDirectionRatio: 1.5,
  pluginLongPressBlockMs: 400,
  flashMs: 280,
} as const;

const TAB_ORDER: readonly Tab[] = ["home", "things", "chat"];

interface Tracking {
  pointerId: number;
  pointerType: string;
  startX: number;
  startY: number;
  timer: TimerHandle | null;
  fired: boolean;
}

let tracking: Tracking | null = null;
let lastPluginLongPressAt = Number.NEGATIVE_INFINITY;
let installed = false;
let shiftHeld = false;
let tabDownHandled = false;

// ---- Predicates -------------------------------------------------------------

/** A horizontal move that counts as a swipe: more than 70 px and more than 1.5 x the vertical. */
export function isSwipe(dx: number, dy: number): boolean {
  return Math.abs(dx) > GESTURE.swipeDistancePx && Math.abs(dx) > GESTURE.swipeDirectionRatio * Math.abs(dy);
}

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("input, textarea, select")) return true;
  if ((target as HTMLElement).isContentEditable || target.closest('[contenteditable="true"], [contenteditable=""]')) return true;
  return target.closest(".option-select__trigger, .option-select-sheet") !== null;
}

export function isModalLayerOpen(): boolean {
  return (
    isHeaderSearchOpen() ||
    isCommandSheetOpen() ||
    uiState.itemActionsOpen ||
    isRoomMenuOpen() ||
    isActivityJoinPanelOpen() ||
    isSettingsOpen() ||
    isActivityOverlayOpen() ||
    !pairOverlayEl.hidden ||
    !groupingSurveyOverlayEl.hidden ||
    document.querySelector(".definition-form-modal-backdrop") !== null ||
    document.querySelector(".photo-pick-overlay:not([hidden])") !== null ||
    document.querySelector(".photo-viewer-overlay--visible") !== null
  );
}

function levelSwipeApplies(): boolean {
  return isCoarsePointer() && uiState.activeTab === "things" && !thingsLevelViewEl.hidden && thingsHistoryViewEl.hidden;
}

function thingsKeysApply(event: KeyboardEvent): boolean {
  return (
    !isCoarsePointer() &&
    uiState.activeTab === "things" &&
    !thingsLevelViewEl.hidden &&
    thingsHistoryViewEl.hidden &&
    !isModalLayerOpen() &&
    !isEditableTarget(event.target)
  );
}

function coarseAlone(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(pointer: coarse)").matches;
}

// ---- Points -----------------------------------------------------------------

function candidatePoints(x: number, y: number): [number, number][] {
  const ratio = window.devicePixelRatio || 1;
  return ratio === 1 ? [[x, y]] : [[x, y], [x * ratio, y * ratio], [x / ratio, y / ratio]];
}

const ACTIONS_BUTTON = 'button.entity-item-zone--actions[data-entity-action="surface-actions"][data-entity-type="thing"]';

export function findThingActionsButtonAt(x: number, y: number): HTMLElement | null {
  for (const [px, py] of candidatePoints(x, y)) {
    const hit = document.elementFromPoint?.(px, py)?.closest<HTMLElement>(ACTIONS_BUTTON);
    if (hit) return hit;
    for (const button of thingsListEl.querySelectorAll<HTMLElement>(ACTIONS_BUTTON)) {
      const box = button.getBoundingClientRect();
      if (px >= box.left && px <= box.right && py >= box.top && py <= box.bottom) return button;
    }
  }
  return null;
}

function entityButtonAt(x: number, y: number): HTMLElement | null {
  const actions = findThingActionsButtonAt(x, y);
  if (actions) return actions;
  for (const [px, py] of candidatePoints(x, y)) {
    const hit = document.elementFromPoint?.(px, py)?.closest<HTMLElement>(
      ".entity-item-zone[data-entity-id], .entity-item-btn[data-entity-id], .message-btn[data-entity-id]",
    );
    if (hit) return hit;
  }
  return null;
}

function pointIsOnEntity(x: number, y: number): boolean {
  if (entityButtonAt(x, y)) return true;
  const hit = document.elementFromPoint?.(x, y);
  return Boolean(hit?.closest(".entity-item[data-thing-id]"));
}

// ---- Actions ----------------------------------------------------------------

export function dispatchSwipeAction(direction: "left" | "right"): void {
  if (isCommandSheetOpen()) {
    closeCommandSheet();
    return;
  }
  // A sheet or dialog over the page keeps the page's own gestures off.
  if (layerCount() > 0) return;
  if (direction === "left" && isCoarsePointer() && uiState.activeTab === "home" && isAtRootForActiveTab()) {
    void openThingsFromPlan();
    return;
  }
  if (isAtRootForActiveTab()) {
    if (uiState.activeTab === "things" && uiState.currentThingsCollectionId !== null) triggerAddThingSheet("root_swipe");
    return;
  }
  backForActiveTab();
}

export function dispatchLongPressAt(x: number, y: number): void {
  const actions = findThingActionsButtonAt(x, y);
  const id = actions?.dataset["entityId"];
  const label = actions?.dataset["entityLabel"];
  if (actions && id && label !== undefined && uiState.activeTab === "things" && uiState.currentThingsCollectionId !== null) {
    thingsOpenRowActions(id, label);
    return;
  }
  const entity = getFocusedEntityFromTarget(document.elementFromPoint?.(x, y) ?? null);
  if (entity?.type === "chat_message") {
    seams.openMessageActions(entity.id.replace(/^msg:/, ""), entity.label);
    return;
  }
  if (uiState.activeTab === "things" && uiState.currentThingsCollectionId !== null) triggerAddThingSheet("long_press");
}

// ---- Shell gesture events -----------------------------------------------------

export function handleNativeGesture(gesture: NativeGesture): void {
  const { kind } = gesture;
  const hasPoint = typeof gesture.x === "number" && typeof gesture.y === "number";
  const x = gesture.x ?? 0;
  const y = gesture.y ?? 0;
  if (kind === "swipe_left" || kind === "swipe_right") {
    if (!levelSwipeApplies()) dispatchSwipeAction(kind === "swipe_left" ? "left" : "right");
    return;
  }
  if (kind === "drag_end" || kind === "drag_cancel") {
    if (uiState.activeTab !== "home" && !coarseAlone() && !thingDragHandledByPointer()) endNativeThingDrag(kind === "drag_cancel");
    return;
  }
  if (!hasPoint) return;
  switch (kind) {
    case "tap": {
      if (consumeThingDragClickSuppression()) return;
      const button = entityButtonAt(x, y);
      if (button) {
        handleEntityButtonClick(button);
        return;
      }
      const hit = document.elementFromPoint?.(x, y);
      if (
        uiState.activeTab === "things" &&
        uiState.thingsSelectedEntityId !== null &&
        !pointIsOnEntity(x, y) &&
        !hit?.closest("#item-actions-overlay, .item-actions-sheet")
      ) {
        clearThingsRowSelection();
      }
      return;
    }
    case "long_press":
      lastPluginLongPressAt = now();
      if (tracking) {
        clock().clearTimeout(tracking.timer);
        tracking.fired = true;
      }
      if (uiState.activeTab !== "things") dispatchLongPressAt(x, y);
      return;
    case "drag_start":
      if (uiState.activeTab === "things" || uiState.activeTab === "home") return;
      if (!coarseAlone() && !thingDragHandledByPointer()) startNativeThingDragAt(x, y);
      return;
    case "drag_move":
      if (uiState.activeTab !== "home" && !coarseAlone() && !thingDragHandledByPointer()) moveNativeThingDragTo(x, y);
      return;
    default:
      return;
  }
}

// ---- The page's own long press and swipe ----------------------------------------

function stopTracking(): void {
  if (tracking) clock().clearTimeout(tracking.timer);
  tracking = null;
}

function onPointerDown(event: PointerEvent): void {
  if (!(event.target instanceof Element) || !appScreenEl.contains(event.target)) return;
  stopTracking();
  // Only the main button presses and swipes: a right-click opens no long press, and its release
  // may never come (a menu grabs the pointer), which must not leave a start point behind.
  if (event.button !== 0) return;
  const t: Tracking = {
    pointerId: event.pointerId,
    pointerType: event.pointerType,
    startX: event.clientX,
    startY: event.clientY,
    timer: null,
    fired: false,
  };
  tracking = t;
  if (["mouse", "touch", "pen"].includes(event.pointerType)) {
    t.timer = clock().setTimeout(() => {
      if (tracking !== t || t.fired) return;
      const touchLike = t.pointerType === "touch" || t.pointerType === "pen";
      if (touchLike && now() - lastPluginLongPressAt < GESTURE.pluginLongPressBlockMs) return;
      if (uiState.activeTab === "things") return;
      t.fired = true;
      swallowNextThingsListClick();
      dispatchLongPressAt(t.startX, t.startY);
    }, GESTURE.longPressMs);
  }
}

function onPointerMove(event: PointerEvent): void {
  const t = tracking;
  if (!t || t.pointerId !== event.pointerId) return;
  if (Math.hypot(event.clientX - t.startX, event.clientY - t.startY) > GESTURE.longPressCancelPx) {
    clock().clearTimeout(t.timer);
    t.timer = null;
  }
}

function onPointerUp(event: PointerEvent): void {
  const t = tracking;
  if (!t || t.pointerId !== event.pointerId || t.pointerType !== event.pointerType) return;
  if (t.fired) swallowNextThingsListClick();
  const dx = event.clientX - t.startX;
  const dy = event.clientY - t.startY;
  stopTracking();
  if (isSwipe(dx, dy) && !levelSwipeApplies()) dispatchSwipeAction(dx > 0 ? "right" : "left");
}

function onPointerCancel(event: PointerEvent): void {
  if (tracking && tracking.pointerId === event.pointerId) stopTracking();
}

// ---- Things list keys -------------------------------------------------------------

function selectableRows(): HTMLElement[] {
  return [...thingsListEl.querySelectorAll<HTMLElement>(".entity-item[data-thing-id], .entity-item[data-things-collection-id]")];
}

function rowId(row: HTMLElement): string | null {
  return row.dataset["thingId"] ?? row.dataset["thingsCollectionId"] ?? null;
}

function headerVisible(): boolean {
  return !thingLevelHeaderEl.hidden && thingLevelHeaderEl.getClientRects().length > 0;
}

function headerSelected(): boolean {
  return thingLevelHeaderEl.classList.contains("thing-level-header--selected");
}

function setHeaderSelected(on: boolean): void {
  thingLevelHeaderEl.classList.toggle("thing-level-header--selected", on);
}

function selectRow(row: HTMLElement): void {
  setHeaderSelected(false);
  uiState.thingsSelectedEntityId = rowId(row);
  uiState.thingsSelectedBreadcrumbKey = null;
  syncThingsSelectionClasses();
  row.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  flashElement(row, "entity-item--flash", GESTURE.flashMs);
}

function selectHeader(): void {
  uiState.thingsSelectedEntityId = null;
  syncThingsSelectionClasses();
  setHeaderSelected(true);
  thingLevelHeaderEl.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  flashElement(thingLevelHeaderEl, "entity-item--flash", GESTURE.flashMs);
}

/**
 * Where Up or Down moves the selection: -1 is the level header, else a row
 * index; null when nothing changes.
 */
export function nextSelection(current: number | "header" | null, direction: "up" | "down", rowCount: number, header: boolean): number | null {
  if (rowCount === 0) return direction === "up" && header && current !== "header" ? -1 : null;
  if (current === "header") return direction === "down" ? 0 : null;
  if (current === null) return direction === "down" ? 0 : header ? -1 : null;
  if (direction === "up") return current === 0 ? (header ? -1 : null) : current - 1;
  return Math.min(rowCount - 1, current + 1);
}

function moveSelection(direction: "up" | "down"): void {
  const rows = selectableRows();
  const header = headerVisible();
  const index = rows.findIndex((row) => rowId(row) === uiState.thingsSelectedEntityId);
  const current = header && headerSelected() ? "header" : index >= 0 ? index : null;
  const next = nextSelection(current, direction, rows.length, header);
  if (next === null) return;
  if (next === -1) selectHeader();
  else {
    const row = rows[next];
    if (row) selectRow(row);
  }
}

async function drillIntoNode(node: WorkspaceNode | null, requireSelected: string | null): Promise<void> {
  if (!node || !thingHasDrillableChildren(node)) return;
  try {
    await syncThingsForNode(node.id, node, uiState.currentThingsCollectionId);
  } catch {
    return;
  }
  if (requireSelected !== null && uiState.thingsSelectedEntityId !== requireSelected) return;
  await thingsDrillInto(node.id);
}

function arrowRight(): void {
  const atCollections = uiState.currentThingsCollectionId === null;
  const selected = headerSelected() ? null : uiState.thingsSelectedEntityId;
  if (selected === null) {
    const last = lastDrilledChildAt(atCollections ? 0 : uiState.workspaceStack.length);
    if (!last) return;
    if (atCollections) void thingsDrillIntoRoom(last);
    else void drillIntoNode(findThingInWorkspace(last), null);
    return;
  }
  if (atCollections) void thingsDrillIntoRoom(selected);
  else void drillIntoNode(findThingInWorkspace(selected), selected);
}

function spaceKey(): void {
  if (headerSelected()) {
    thingsOpenLevelHeaderActions();
    return;
  }
  const id = uiState.thingsSelectedEntityId;
  if (!id) return;
  if (uiState.currentThingsCollectionId === null) {
    openThingsCollectionMenu(id);
    return;
  }
  const row = selectableRows().find((r) => rowId(r) === id);
  const text = row?.querySelector(".entity-label")?.textContent?.trim() ?? "";
  const node = findThingInWorkspace(id);
  thingsOpenRowActions(id, text !== "" ? text : node?.label ?? id);
}

/** The action of a key on the Things list, or null when the key is not one of its keys. */
export function thingsListKeyAction(key: string): "back" | "forward" | "up" | "down" | "actions" | "add" | "delete" | null {
  switch (key) {
    case "Delete":
      return "delete";
    case "ArrowLeft":
      return "back";
    case "ArrowRight":
      return "forward";
    case "ArrowUp":
      return "up";
    case "ArrowDown":
      return "down";
    case " ":
    case "Spacebar":
      return "actions";
    case "Enter":
      return "add";
    default:
      return null;
  }
}

/** Alt+Up and Alt+Down move the selected row one place, written like a drag. */
function moveSelectedRow(event: KeyboardEvent): boolean {
  if (!event.altKey || event.ctrlKey || event.metaKey) return false;
  if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return false;
  const id = uiState.thingsSelectedEntityId;
  if (!id || uiState.currentThingsCollectionId === null) return false;
  event.preventDefault();
  event.stopPropagation();
  if (moveThingRowBy(id, event.key === "ArrowUp" ? -1 : 1)) syncThingsSelectionClasses();
  return true;
}

function onThingsListKey(event: KeyboardEvent): void {
  if (!thingsKeysApply(event)) return;
  if (moveSelectedRow(event)) return;
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  const action = thingsListKeyAction(event.key);
  if (!action) return;
  if (action === "add" && isCommandSheetOpen()) return;
  event.preventDefault();
  event.stopPropagation();
  switch (action) {
    case "back":
      setHeaderSelected(false);
      clearThingsRowSelection();
      handleNavBackClick();
      break;
    case "forward":
      arrowRight();
      break;
    case "up":
    case "down":
      moveSelection(action);
      break;
    case "actions":
      spaceKey();
      break;
    case "add":
      if (uiState.currentThingsCollectionId !== null) triggerAddThingSheet("keyboard");
      else void createAndSelectNewRoom();
      break;
    case "delete":
      // The selected row, with the same question as the action's when it has things under it.
      if (uiState.currentThingsCollectionId !== null && uiState.thingsSelectedEntityId && !uiState.thingsSelectedEntityId.startsWith("msg:")) {
        void actionDelete();
      }
      break;
  }
}

function onPlanArrow(event: KeyboardEvent): void {
  if (event.key !== "ArrowRight" || isCoarsePointer() || uiState.activeTab !== "home") return;
  if (isModalLayerOpen() || isEditableTarget(event.target)) return;
  event.preventDefault();
  event.stopPropagation();
  void openThingsFromPlan();
}

// ---- Tab cycling -------------------------------------------------------------------

export function cycledTab(current: Tab, backwards: boolean): Tab {
  const at = TAB_ORDER.indexOf(current);
  const next = (at + (backwards ? TAB_ORDER.length - 1 : 1)) % TAB_ORDER.length;
  return TAB_ORDER[next] ?? "home";
}

function switchTab(backwards: boolean): void {
  void setActiveTab(cycledTab(uiState.activeTab, backwards)).then(() => appContentEl.focus({ preventScroll: true }));
}

function isTabKey(event: KeyboardEvent): boolean {
  return event.code === "Tab" || event.key === "Tab" || event.key === "Backtab";
}

function onTabKeyDown(event: KeyboardEvent): void {
  if (event.key === "Shift") shiftHeld = true;
  if (!isTabKey(event)) return;
  tabDownHandled = false;
  if (event.ctrlKey || event.metaKey || event.altKey || isModalLayerOpen() || isEditableTarget(event.target)) return;
  event.preventDefault();
  event.stopPropagation();
  tabDownHandled = true;
  const backwards = event.key === "Backtab" || event.shiftKey || event.getModifierState?.("Shift") === true || shiftHeld;
  switchTab(backwards);
}

function onTabKeyUp(event: KeyboardEvent): void {
  if (event.key === "Shift") shiftHeld = false;
  if (!isTabKey(event)) return;
  if (tabDownHandled) {
    tabDownHandled = false;
    return;
  }
  const shift = event.shiftKey || shiftHeld;
  if (!shift || event.ctrlKey || event.metaKey || event.altKey || isModalLayerOpen() || isEditableTarget(event.target)) return;
  switchTab(true);
}

// ---- Primary action and global keys -------------------------------------------------

const DIALOG_CONTAINERS =
  '[role="dialog"], .text-thing-modal-panel, .economic-intent-modal-panel, .process-thing-modal-panel, .collection-inventory-modal-panel, .definition-form-modal-backdrop';

function isVisible(el: Element): boolean {
  return !(el as HTMLElement).hidden && !el.closest("[hidden]") && el.getClientRects().length > 0;
}

function primaryIn(container: Element): HTMLElement | null {
  for (const el of container.querySelectorAll<HTMLElement>("[data-primary-action]")) {
    if (isVisible(el) && !(el as HTMLButtonElement).disabled) return el;
  }
  return null;
}

export function runPrimaryAction(target: EventTarget | null): boolean {
  const enclosing = target instanceof Element ? target.closest(DIALOG_CONTAINERS) : null;
  let container: Element | null = enclosing;
  if (!container) {
    const all = [...document.querySelectorAll(DIALOG_CONTAINERS)].filter((c) => isVisible(c) && primaryIn(c) !== null);
    container = all[all.length - 1] ?? null;
  }
  const button = container ? primaryIn(container) : null;
  if (!button) return false;
  button.click();
  return true;
}

function addFromKeyboard(): void {
  if (isCommandSheetOpen()) return;
  if (uiState.activeTab === "things" && uiState.currentThingsCollectionId !== null) triggerAddThingSheet("keyboard");
}

function onGlobalKey(event: KeyboardEvent): void {
  const mod = event.ctrlKey || event.metaKey;
  if (mod && event.key === "Enter" && !event.altKey && !event.shiftKey) {
    event.preventDefault();
    runPrimaryAction(event.target);
    return;
  }
  if (event.key === "Escape") {
    // A dialog built on the modal sheet closes itself on Escape.
    if (event.defaultPrevented) return;
    if (isHeaderSearchOpen()) closeHeaderSearch();
    else if (uiState.itemActionsOpen) closeItemActions();
    else if (isRoomMenuOpen()) closeThingsCollectionMenu();
    else if (isActivityJoinPanelOpen()) closeActivityJoinPanel();
    else if (isCommandSheetOpen()) closeCommandSheet();
    else if (isActivityOverlayOpen()) closeActivityOverlay({ reopenSettings: true });
    else if (!isSettingsOpen()) {
      if (!isModalLayerOpen() && !isAtRootForActiveTab()) backForActiveTab();
    } else closeSettings();
    return;
  }
  // Enter while the command sheet is open is the sheet's own key.
  if ((event.key === "Backspace" || event.key === "BrowserBack") && !isCommandSheetOpen() && !isEditableTarget(event.target)) {
    if (!isAtRootForActiveTab()) backForActiveTab();
    return;
  }
  if (mod && (event.key === "k" || event.key === "K")) {
    event.preventDefault();
    addFromKeyboard();
    return;
  }
  if (event.key === "/" && !isEditableTarget(event.target)) {
    event.preventDefault();
    addFromKeyboard();
  }
}

/** Installs the gesture subscription, the pointer handlers and the keys; once. */
export function installGestureHandlers(): void {
  if (installed) return;
  installed = true;
  listenNativeGestures(handleNativeGesture).catch((err: unknown) => console.warn("[gestures] cannot listen", err));
  for (const el of [appContentEl, commandOverlayEl]) {
    el.addEventListener("pointerdown", onPointerDown);
    el.addEventListener("pointermove", onPointerMove);
    el.addEventListener("pointerup", onPointerUp);
    el.addEventListener("pointercancel", onPointerCancel);
    el.addEventListener("contextmenu", stopTracking);
  }
  window.addEventListener("keydown", onThingsListKey, true);
  window.addEventListener("keydown", onPlanArrow, true);
  window.addEventListener("keydown", onTabKeyDown, true);
  window.addEventListener("keyup", onTabKeyUp, true);
  window.addEventListener("keydown", onGlobalKey);
}

/** Forgets the module state; for tests. */
export function resetGesturesForTests(): void {
  stopTracking();
  lastPluginLongPressAt = Number.NEGATIVE_INFINITY;
  shiftHeld = false;
  tabDownHandled = false;
}
