// Moving between Things levels by swiping on touch devices, and the same
// animation for navigation started by code. While the finger moves, the
// neighbouring level is drawn once in the peek pane and both panes follow;
// on release the move completes (the navigation handler runs) or springs back.

import { clock, now } from "../clock";
import {
  appContentEl,
  chatTabEl,
  commandOverlayEl,
  homeTabEl,
  itemActionsOverlayEl,
  thingsHistoryViewEl,
  thingsLevelBackBtn,
  thingsLevelCurrentChromeEl,
  thingsLevelCurrentEl,
  thingsLevelHeaderEl,
  thingsLevelPeekChromeEl,
  thingsLevelPeekEl,
  thingsLevelPeekListEl,
  thingsLevelStageEl,
  thingsLevelTrackEl,
  thingsLevelViewEl,
  thingsListEl,
  thingsTabEl,
} from "../elements";
import {
  isThingsCollectionRemovedFromDevice,
  resolveDirectThingChild,
  syncThingsForNode,
  uiState,
  type ThingNode,
  type WorkspaceNode,
} from "../state/ui-state";
import { seams } from "./screen-seams";
import {
  backDirection,
  directionSign,
  frameOffset,
  hasHorizontalIntent,
  hasVerticalIntent,
  headerCardIntent,
  isFling,
  isForward,
  moveVelocity,
  settleEasing,
  shouldCommit,
  SWIPE,
  type SwipeDirection,
} from "./swipe-rules";
import {
  findThingInWorkspace,
  isAtThingsCollectionRoot,
  isAtThingsCollectionsList,
  isThingActionsZoneAt,
  renderThingsCollectionsListInto,
  renderThingsListInto,
  renderThingsPeekHeader,
  renderThingsRootPeekHeader,
  resolveRoomRowAtPoint,
  resolveThingRowAtPoint,
  suppressThingsLevelHeaderClickAfterSwipe,
  syncPeekBackButtonForDrill,
  thingHasDrillableChildren,
  quoteAttr,
  topWorkspaceNode,
} from "./things-list";

export interface LevelSwipeHandlers {
  goParent(): unknown;
  goChild(thingId: string): unknown;
  goThingsCollection(collectionId: string): unknown;
  goExitThingsCollection(): unknown;
  goActivity(): unknown;
  thingsHistoryOpen(): boolean;
}

interface PanSession {
  phase: "tracking" | "committing" | "snapping";
  pointerId: number;
  startX: number;
  startY: number;
  lastX: number;
  lastY: number;
  lastMoveAt: number;
  velocityX: number;
  direction: SwipeDirection;
  childBlocked: boolean;
  rowThingId: string | null;
  rowNode: ThingNode | null;
  roomId: string | null;
  parentSlotPx: number;
  childDrillStartOffsetPx: number;
  parentUpSinkOffsetPx: number;
  listPreAlignShiftPx: number;
  fromParentCard: boolean;
  width: number;
  /** Ends the running snap or commit animation at once; set while one runs. */
  endAnimation: (() => void) | null;
  /** Set when a new touch cut the animation short. */
  cutShort: boolean;
}

interface PendingPointer {
  pointerId: number;
  startX: number;
  startY: number;
  lastX: number;
  lastMoveAt: number;
  rowThingId: string | null;
  rowNode: ThingNode | null;
  rowRoomId: string | null;
  fromParentCard: boolean;
}

let handlers: LevelSwipeHandlers | null = null;
let listenersAttached = false;
let session: PanSession | null = null;
let pending: PendingPointer | null = null;
let lastTouched: { thingId: string | null; roomId: string | null; at: number } | null = null;
/** Levels a coded transition has just loaded, so the navigation it commits need not load them again. */
const freshlyLoaded = new WeakSet<object>();

/** True once for a level the transition loaded moments ago. */
export function takeFreshlyLoadedLevel(node: object): boolean {
  const fresh = freshlyLoaded.has(node);
  freshlyLoaded.delete(node);
  return fresh;
}

const CURRENT_ANIMATING = [
  "things-level-peek-chrome--animating",
  "things-level-peek--animating",
  "things-level-track--animating",
  "things-level-current-chrome--animating",
  "things-level-current--animating",
];
const ANIMATED_ELEMENTS = (): HTMLElement[] => [
  thingsLevelPeekChromeEl,
  thingsLevelPeekEl,
  thingsLevelTrackEl,
  thingsLevelCurrentChromeEl,
  thingsLevelCurrentEl,
];
const CUSTOM_PROPERTIES = ["--things-peek-settle", "--parent-slot-h", "--things-back-reveal", "--things-outgoing-list-opacity"];

// ---- Tests of the situation ------------------------------------------------

export function isCoarsePointer(): boolean {
  const media = (query: string) => typeof matchMedia === "function" && matchMedia(query).matches;
  if (media("(pointer: coarse)") || media("(any-pointer: coarse)")) return true;
  const agent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  return /Android|iPhone|iPad|iPod/.test(agent);
}

function levelInteractive(): boolean {
  return (
    !thingsLevelViewEl.hidden &&
    thingsHistoryViewEl.hidden &&
    commandOverlayEl.hidden &&
    itemActionsOverlayEl.hidden &&
    handlers !== null &&
    !handlers.thingsHistoryOpen()
  );
}

export function isLevelSwipeActive(): boolean {
  return session !== null;
}

export function isLevelAnimationRunning(): boolean {
  return session !== null && session.phase !== "tracking";
}

function stageWidth(): number {
  return thingsLevelStageEl.clientWidth || thingsLevelViewEl.clientWidth || 0;
}

// ---- Tab panels and restoring ---------------------------------------------

/** Shows only the tab panel of the active tab. */
export function showActiveTabPanel(): void {
  homeTabEl.hidden = uiState.activeTab !== "home";
  thingsTabEl.hidden = uiState.activeTab !== "things";
  chatTabEl.hidden = uiState.activeTab !== "chat";
}

function clearStyles(el: HTMLElement): void {
  el.style.transform = "";
  el.style.opacity = "";
}

function restoreStage(): void {
  for (const [el, cls] of ANIMATED_ELEMENTS().map((el, i) => [el, CURRENT_ANIMATING[i]] as const)) {
    if (cls) el.classList.remove(cls);
  }
  thingsLevelStageEl.classList.remove("things-level-stage--child-drill", "things-level-stage--parent-up", "things-level-stage--panning");
  thingsLevelCurrentChromeEl.classList.remove("things-level-current-chrome--parent-up");
  for (const prop of CUSTOM_PROPERTIES) thingsLevelStageEl.style.removeProperty(prop);
  for (const el of [...ANIMATED_ELEMENTS(), thingsListEl, thingsLevelHeaderEl, thingsLevelBackBtn, thingsLevelPeekListEl, thingsTabEl, homeTabEl]) {
    clearStyles(el);
  }
  if (thingsLevelPeekEl.parentElement !== thingsLevelTrackEl || thingsLevelCurrentEl.nextElementSibling !== thingsLevelPeekEl) {
    thingsLevelTrackEl.append(thingsLevelCurrentEl, thingsLevelPeekEl);
  }
  thingsLevelPeekEl.setAttribute("aria-hidden", "true");
  thingsLevelPeekListEl.replaceChildren();
  appContentEl.classList.remove("app-content--things-activity-peek");
  thingsTabEl.classList.remove("things-tab--activity-peek", "things-tab--animating");
  homeTabEl.classList.remove("things-activity-peek--animating");
  showActiveTabPanel();
}

/** Resets the transition styles without touching a running session. */
export function resetLevelSwipeStyles(): void {
  restoreStage();
}

/** Ends a running animation of the session as cut short, without its navigation. */
function cutSession(): void {
  const s = session;
  session = null;
  if (s?.endAnimation) {
    s.cutShort = true;
    s.endAnimation();
  }
}

/** Drops the pan and the pending pointer and restores every style. */
export function cancelLevelSwipe(): void {
  cutSession();
  pending = null;
  restoreStage();
}

/** Restores the stage unless a newer session has taken it over. */
function restoreUnlessTaken(): void {
  if (session === null) restoreStage();
}

// ---- Preparing the stage ---------------------------------------------------

function peekNodeFor(direction: SwipeDirection, s: Pick<PanSession, "rowNode" | "roomId">): WorkspaceNode | null {
  if (direction === "child") return s.rowNode;
  if (direction === "things_collection") return s.roomId ? (uiState.thingsCollections.get(s.roomId)?.root ?? null) : null;
  if (direction === "parent") return uiState.workspaceStack[uiState.workspaceStack.length - 2] ?? null;
  return null;
}

function drawPeek(s: PanSession): void {
  const direction = s.direction;
  if (direction === "exit-things-collection") {
    renderThingsRootPeekHeader();
    renderThingsCollectionsListInto(thingsLevelPeekListEl);
    return;
  }
  const node = peekNodeFor(direction, s);
  if (!node) return;
  const atRoot = node.type === "things_collection_root";
  renderThingsPeekHeader(node, atRoot);
  renderThingsListInto(thingsLevelPeekListEl, node, { interactive: false });
  if (isForward(direction) && node.children === undefined) {
    const tracked = s;
    syncThingsForNode(node.id, node, uiState.currentThingsCollectionId ?? s.roomId)
      .then(() => {
        if (session === tracked && session.phase === "tracking") renderThingsListInto(thingsLevelPeekListEl, node, { interactive: false });
      })
      .catch(() => undefined);
  }
}

function rowOffsetBelow(row: Element | null, headerBottom: number, fallback: number): number {
  if (!row) return fallback;
  const offset = row.getBoundingClientRect().top - headerBottom;
  return Number.isFinite(offset) && offset > 0 ? offset : fallback;
}

function prepareStage(s: PanSession): void {
  syncPeekBackButtonForDrill(s.direction);
  thingsLevelStageEl.classList.add("things-level-stage--panning");
  if (s.direction === "activity") {
    appContentEl.classList.add("app-content--things-activity-peek");
    thingsTabEl.classList.add("things-tab--activity-peek");
    homeTabEl.hidden = false;
    seams.renderPlan();
    return;
  }
  // Geometry of the current level is read before the peek level is drawn, so
  // a long list is laid out once, not once per reading.
  const header = thingsLevelHeaderEl.getBoundingClientRect();
  const slot = header.height || SWIPE.defaultParentSlotPx;
  s.parentSlotPx = slot;
  const firstRow = thingsListEl.querySelector(".entity-item");
  const shift = firstRow ? header.left - firstRow.getBoundingClientRect().left : 0;
  s.listPreAlignShiftPx = Math.max(0, Number.isFinite(shift) ? shift : 0);
  if (isForward(s.direction)) {
    const row = s.rowThingId
      ? thingsListEl.querySelector(`.entity-item[data-thing-id="${quoteAttr(s.rowThingId)}"]`)
      : s.roomId
        ? thingsListEl.querySelector(`.entity-item[data-things-collection-id="${quoteAttr(s.roomId)}"]`)
        : null;
    s.childDrillStartOffsetPx = rowOffsetBelow(row, header.bottom, slot);
  }
  thingsLevelPeekEl.removeAttribute("aria-hidden");
  if (isForward(s.direction)) {
    thingsLevelStageEl.classList.add("things-level-stage--child-drill");
    drawPeek(s);
    return;
  }
  thingsLevelStageEl.classList.add("things-level-stage--parent-up");
  thingsLevelCurrentChromeEl.classList.add("things-level-current-chrome--parent-up");
  drawPeek(s);
  const current = topWorkspaceNode();
  const row = current
    ? thingsLevelPeekListEl.querySelector(
        current.type === "things_collection_root"
          ? `.entity-item[data-things-collection-id="${quoteAttr(current.id)}"]`
          : `.entity-item[data-thing-id="${quoteAttr(current.id)}"]`,
      )
    : null;
  s.parentUpSinkOffsetPx = rowOffsetBelow(row, header.bottom, slot);
}

// ---- Frames ----------------------------------------------------------------

function translate(el: HTMLElement, x: number, y = 0): void {
  el.style.transform = `translate(${x}px, ${y}px)`;
}

function drawFrame(s: PanSession, rawDx: number): void {
  const width = s.width;
  const dx = frameOffset(rawDx, width, s.childBlocked);
  const p = Math.abs(dx) / width;
  const settle = settleEasing(p);
  const stage = thingsLevelStageEl.style;
  stage.setProperty("--things-peek-settle", String(settle));
  stage.setProperty("--parent-slot-h", `${s.parentSlotPx}px`);
  if (s.direction === "activity") {
    translate(homeTabEl, -width + dx);
    translate(thingsTabEl, dx);
    return;
  }
  const shift = s.listPreAlignShiftPx;
  if (isForward(s.direction)) {
    const travel = Math.abs(dx);
    translate(thingsLevelPeekEl, width + dx);
    translate(thingsLevelHeaderEl, 0, -s.parentSlotPx * settle);
    translate(thingsListEl, -Math.max(0, travel - (width - shift)), -s.parentSlotPx * settle);
    translate(thingsLevelPeekListEl, 0, s.childDrillStartOffsetPx * (1 - settle));
    const fade = Math.max(0, 1 - travel / (SWIPE.backFadeZoneFraction * width));
    thingsLevelBackBtn.style.opacity = String(fade);
    const reveal = shift > 0 ? Math.max(0, Math.min(1, (travel - (width - shift)) / shift)) : travel >= width ? 1 : 0;
    stage.setProperty("--things-back-reveal", String(reveal));
    stage.setProperty("--things-outgoing-list-opacity", String(1 - settle));
    return;
  }
  translate(thingsLevelPeekEl, -width + dx);
  const sink = s.parentUpSinkOffsetPx * settle;
  translate(thingsLevelHeaderEl, shift > 0 ? Math.max(0, dx - shift) : dx, sink);
  translate(thingsListEl, dx, sink);
  const backOpacity = shift > 0 && dx < shift ? 1 - dx / shift : 0;
  thingsLevelBackBtn.style.opacity = String(Math.max(0, backOpacity));
  stage.setProperty("--things-back-reveal", String(settle));
  translate(thingsLevelPeekListEl, 0, Math.min(0, s.parentUpSinkOffsetPx * settle - s.parentSlotPx));
}

function animateTo(s: PanSession, targetDx: number, done: () => void): void {
  const activity = s.direction === "activity";
  if (activity) {
    thingsTabEl.classList.add("things-tab--animating");
    homeTabEl.classList.add("things-activity-peek--animating");
  } else {
    ANIMATED_ELEMENTS().forEach((el, i) => {
      const cls = CURRENT_ANIMATING[i];
      if (cls) el.classList.add(cls);
    });
  }
  drawFrame(s, targetDx);
  let finished = false;
  let timer: number | null = null;
  const finish = () => {
    if (finished) return;
    finished = true;
    clock().clearTimeout(timer);
    s.endAnimation = null;
    done();
  };
  s.endAnimation = finish;
  const waitTimerOnly = s.phase === "committing" && !activity;
  if (!waitTimerOnly) {
    const moving = activity ? thingsTabEl : thingsLevelPeekEl;
    moving.addEventListener("transitionend", finish, { once: true });
  }
  timer = clock().setTimeout(finish, SWIPE.animationSafetyMs);
}

function runHandler(s: PanSession): unknown {
  if (!handlers) return undefined;
  switch (s.direction) {
    case "activity":
      restoreStage();
      return handlers.goActivity();
    case "parent":
      return handlers.goParent();
    case "exit-things-collection":
      return handlers.goExitThingsCollection();
    case "things_collection":
      return s.roomId && !s.childBlocked ? handlers.goThingsCollection(s.roomId) : undefined;
    case "child":
      return s.rowThingId && !s.childBlocked ? handlers.goChild(s.rowThingId) : undefined;
  }
  return undefined;
}

function commit(s: PanSession): void {
  s.phase = "committing";
  const sign = directionSign(s.direction);
  animateTo(s, sign * s.width, () => {
    if (s.cutShort) return;
    if (session === s) session = null;
    const result = runHandler(s);
    if (result === undefined || result === null) restoreUnlessTaken();
    else Promise.resolve(result).finally(restoreUnlessTaken);
  });
}

function snapBack(s: PanSession): void {
  s.phase = "snapping";
  animateTo(s, 0, () => {
    if (s.cutShort) return;
    if (session === s) session = null;
    restoreUnlessTaken();
  });
}

function release(s: PanSession): void {
  const dx = s.lastX - s.startX;
  if (s.fromParentCard && Math.abs(dx) >= SWIPE.headerStartPx) suppressThingsLevelHeaderClickAfterSwipe();
  const ok = shouldCommit({ direction: s.direction, dx, width: s.width, velocityX: s.velocityX, blocked: s.childBlocked });
  if (ok) commit(s);
  else snapBack(s);
}

// ---- Directions ------------------------------------------------------------

function directionContext() {
  return {
    atCollectionsList: isAtThingsCollectionsList(),
    atCollectionRoot: isAtThingsCollectionRoot(),
    insideCollection: uiState.currentThingsCollectionId !== null && uiState.workspaceStack.length > 1,
  };
}

function chooseDirection(p: PendingPointer, dx: number): { direction: SwipeDirection; blocked: boolean } | null {
  if (p.fromParentCard || dx > 0) {
    const direction = backDirection(directionContext());
    return direction ? { direction, blocked: false } : null;
  }
  if (isAtThingsCollectionsList()) {
    const blocked = p.rowRoomId === null || isThingsCollectionRemovedFromDevice(p.rowRoomId);
    return { direction: "things_collection", blocked };
  }
  const blocked = p.rowNode === null || !thingHasDrillableChildren(p.rowNode);
  return { direction: "child", blocked };
}

function startPan(p: PendingPointer, x: number, y: number): PanSession | null {
  const choice = chooseDirection(p, x - p.startX);
  const width = stageWidth();
  if (!choice || width <= 0) return null;
  seams.cancelThingDrag();
  const s: PanSession = {
    phase: "tracking",
    pointerId: p.pointerId,
    startX: p.startX,
    startY: p.startY,
    lastX: x,
    lastY: y,
    lastMoveAt: now(),
    velocityX: 0,
    direction: choice.direction,
    childBlocked: choice.blocked,
    rowThingId: p.rowThingId,
    rowNode: p.rowNode,
    roomId: p.rowRoomId,
    parentSlotPx: SWIPE.defaultParentSlotPx,
    childDrillStartOffsetPx: SWIPE.defaultParentSlotPx,
    parentUpSinkOffsetPx: SWIPE.defaultParentSlotPx,
    listPreAlignShiftPx: 0,
    fromParentCard: p.fromParentCard,
    width,
    endAnimation: null,
    cutShort: false,
  };
  session = s;
  pending = null;
  try {
    thingsLevelViewEl.setPointerCapture?.(p.pointerId);
  } catch {
    // the pointer may already be gone
  }
  prepareStage(s);
  drawFrame(s, x - s.startX);
  return s;
}

// ---- Pointer handling ------------------------------------------------------

export function rememberRowAtPoint(x: number, y: number): void {
  const thing = resolveThingRowAtPoint(x, y);
  const room = resolveRoomRowAtPoint(x, y);
  lastTouched = { thingId: thing?.thingId ?? null, roomId: room?.thingsCollectionId ?? null, at: now() };
}

function onPointerDown(event: PointerEvent): void {
  if (event.pointerType !== "touch" && event.pointerType !== "pen") return;
  if (event.button !== 0 && event.button !== -1) return;
  const target = event.target instanceof Element ? event.target : null;
  if (!target || !thingsLevelViewEl.contains(target)) return;
  if (target.closest("[data-things-section], .things-section-toggle")) return;
  if (session && session.phase !== "tracking") {
    cutSession();
    restoreStage();
  }
  rememberRowAtPoint(event.clientX, event.clientY);
  if (!isCoarsePointer() || !handlers || uiState.activeTab !== "things" || !levelInteractive()) return;
  if (seams.isDragSessionActive()) return;
  if (isThingActionsZoneAt(event.clientX, event.clientY)) return;
  const thing = resolveThingRowAtPoint(event.clientX, event.clientY);
  const room = resolveRoomRowAtPoint(event.clientX, event.clientY);
  pending = {
    pointerId: event.pointerId,
    startX: event.clientX,
    startY: event.clientY,
    lastX: event.clientX,
    lastMoveAt: now(),
    rowThingId: thing?.thingId ?? null,
    rowNode: thing?.node ?? null,
    rowRoomId: room?.thingsCollectionId ?? null,
    fromParentCard: thingsLevelHeaderEl.contains(target),
  };
}

function onPointerMove(event: PointerEvent): void {
  if (session && session.phase === "tracking" && event.pointerId === session.pointerId) {
    const t = now();
    session.velocityX = moveVelocity(event.clientX - session.lastX, t - session.lastMoveAt);
    session.lastX = event.clientX;
    session.lastY = event.clientY;
    session.lastMoveAt = t;
    drawFrame(session, event.clientX - session.startX);
    event.preventDefault();
    return;
  }
  const p = pending;
  if (!p || event.pointerId !== p.pointerId) return;
  if (seams.isDragSessionActive()) {
    pending = null;
    return;
  }
  const dx = event.clientX - p.startX;
  const dy = event.clientY - p.startY;
  p.lastX = event.clientX;
  p.lastMoveAt = now();
  if (p.fromParentCard) {
    const intent = headerCardIntent(dx, dy);
    if (intent === "give-up") pending = null;
    else if (intent === "start") startPan(p, event.clientX, event.clientY);
    return;
  }
  if (hasVerticalIntent(dx, dy)) {
    pending = null;
    return;
  }
  if (hasHorizontalIntent(dx, dy)) startPan(p, event.clientX, event.clientY);
}

function onPointerUp(event: PointerEvent): void {
  if (session && session.phase === "tracking" && event.pointerId === session.pointerId) {
    release(session);
    return;
  }
  const p = pending;
  if (!p || event.pointerId !== p.pointerId) return;
  pending = null;
  const dx = event.clientX - p.startX;
  const dy = event.clientY - p.startY;
  const showsIntent = p.fromParentCard ? headerCardIntent(dx, dy) === "start" : hasHorizontalIntent(dx, dy);
  if (showsIntent) {
    const s = startPan(p, event.clientX, event.clientY);
    if (s) release(s);
    return;
  }
  const velocity = moveVelocity(dx, now() - p.lastMoveAt + 1);
  if (isFling(velocity, dx, dy) && (!p.fromParentCard || dx > 0)) handleLevelFling(dx > 0 ? "right" : "left");
}

function onPointerCancel(event: PointerEvent): void {
  if (session && event.pointerId === session.pointerId) {
    session = null;
    restoreStage();
  } else if (pending && event.pointerId === pending.pointerId) {
    pending = null;
  }
}

export function installLevelSwipe(next: LevelSwipeHandlers): void {
  handlers = next;
  if (listenersAttached) return;
  listenersAttached = true;
  thingsLevelViewEl.addEventListener("pointerdown", onPointerDown, { capture: true });
  thingsLevelViewEl.addEventListener("pointermove", onPointerMove, { passive: false });
  thingsLevelViewEl.addEventListener("pointerup", onPointerUp);
  thingsLevelViewEl.addEventListener("pointercancel", onPointerCancel);
}

// ---- Flings and native swipes ---------------------------------------------

export function canHandleLevelFling(): boolean {
  return isCoarsePointer() && handlers !== null && uiState.activeTab === "things" && levelInteractive();
}

export function handleLevelFling(direction: "left" | "right"): boolean {
  if (!canHandleLevelFling() || !handlers) return false;
  if (session) return true;
  if (direction === "right") {
    if (isAtThingsCollectionRoot()) handlers.goExitThingsCollection();
    else if (isAtThingsCollectionsList()) handlers.goActivity();
    else handlers.goParent();
    return true;
  }
  const recent = lastTouched && now() - lastTouched.at <= SWIPE.lastTouchedRowMs ? lastTouched : null;
  if (!recent) return false;
  if (isAtThingsCollectionsList()) {
    if (!recent.roomId || isThingsCollectionRemovedFromDevice(recent.roomId)) return false;
    handlers.goThingsCollection(recent.roomId);
    return true;
  }
  const node = recent.thingId ? findThingInWorkspace(recent.thingId) : null;
  if (!node || !thingHasDrillableChildren(node)) return false;
  handlers.goChild(node.id);
  return true;
}

// ---- Navigation started by code --------------------------------------------

export interface CodedTarget {
  direction: SwipeDirection;
  thingsCollectionId?: string;
  thingId?: string;
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => clock().requestAnimationFrame(() => resolve()));
}

/** Plays the level transition and then runs `perform`; false when it could not play. */
export async function animateLevelNavigation(target: CodedTarget, perform: () => unknown): Promise<boolean> {
  if (session || pending || uiState.activeTab !== "things" || !handlers || !levelInteractive()) return false;
  let rowNode: ThingNode | null = null;
  let roomId: string | null = null;
  switch (target.direction) {
    case "things_collection": {
      const id = target.thingsCollectionId;
      if (!isAtThingsCollectionsList() || !id || isThingsCollectionRemovedFromDevice(id)) return false;
      const entry = uiState.thingsCollections.get(id);
      if (!entry) return false;
      await syncThingsForNode(id, entry.root, id).then(
        () => freshlyLoaded.add(entry.root),
        () => undefined,
      );
      roomId = id;
      break;
    }
    case "child": {
      const id = target.thingId;
      if (!id) return false;
      rowNode = findThingInWorkspace(id);
      const top = topWorkspaceNode();
      if (!rowNode && top) rowNode = await resolveDirectThingChild(top, id).catch(() => null);
      if (!rowNode) return false;
      if (rowNode.children === undefined) {
        const node = rowNode;
        await syncThingsForNode(id, node, uiState.currentThingsCollectionId).then(
          () => freshlyLoaded.add(node),
          () => undefined,
        );
      }
      break;
    }
    case "exit-things-collection":
      if (!isAtThingsCollectionRoot()) return false;
      break;
    case "parent":
      if (uiState.workspaceStack.length < 2) return false;
      break;
    case "activity":
      break;
  }
  const width = stageWidth();
  if (width <= 0 || session || pending) return false;
  seams.cancelThingDrag();
  const s: PanSession = {
    phase: "committing",
    pointerId: -1,
    startX: 0,
    startY: 0,
    lastX: 0,
    lastY: 0,
    lastMoveAt: now(),
    velocityX: 0,
    direction: target.direction,
    childBlocked: false,
    rowThingId: rowNode?.id ?? null,
    rowNode,
    roomId,
    parentSlotPx: SWIPE.defaultParentSlotPx,
    childDrillStartOffsetPx: SWIPE.defaultParentSlotPx,
    parentUpSinkOffsetPx: SWIPE.defaultParentSlotPx,
    listPreAlignShiftPx: 0,
    fromParentCard: false,
    width,
    endAnimation: null,
    cutShort: false,
  };
  session = s;
  prepareStage(s);
  drawFrame(s, 0);
  await nextFrame();
  await nextFrame();
  if (session !== s) {
    restoreUnlessTaken();
    return false;
  }
  await new Promise<void>((resolve) => animateTo(s, directionSign(s.direction) * width, resolve));
  // A touch that cut the slide short leaves the navigation to the caller.
  if (s.cutShort) return false;
  if (session === s) session = null;
  try {
    await perform();
  } finally {
    restoreUnlessTaken();
  }
  return true;
}

/** For tests: forgets the handlers' session state. */
export function resetLevelSwipeForTests(): void {
  session = null;
  pending = null;
  lastTouched = null;
  handlers = null;
}
