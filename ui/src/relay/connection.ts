// The relay connection as the UI drives it: when the session starts, which
// Things collection it joins, how a lost connection is retried and shown
// (the header dot, the connection block of Settings, the relay card), and the
// reactions to the sync notifications the back end pushes.
//
// A manual retry and an automatic one never overlap: the manual retry cancels
// the pending timer, and the status handler shows the manual retry's progress
// while its flag is set. Connection errors show in `join-error` and through
// the indicator, never as a toast; export failures do raise one.

import { getLastRelayUrl } from "../api/relay";
import { getRootThingsCollectionThings, getThing, hydrateCollectionPhotoBlobs } from "../api/things";
import { clock, type TimerHandle } from "../clock";
import { deployment } from "../deployment";
import {
  appScreen,
  connectBtn,
  headerConnIndicatorEl,
  installIdEl,
  joinErrorEl,
  joinScreen,
  relayUrlInput,
  settingsBtn,
  settingsConnDescEl,
  settingsConnIndicatorEl,
  settingsConnTitleEl,
  settingsRetryRelayBtn,
  thingsCollectionIdInput,
} from "../elements";
import { errorMessage } from "../host/host-client";
import { onLocaleChange, translate } from "../i18n/i18n";
import { invalidateNearbyCache } from "../maps/nearby-cache";
import { renderNavBreadcrumb, showThingsLevel } from "../nav/navigation";
import { invalidateScheduleCache, refreshNearbyAfterLocationChange, refreshScheduleAfterMeAssigneeChange } from "../plan/schedule-nearby";
import { showCommandToast } from "../sheets/toast";
import { readText } from "../state/storage";
import {
  ensureThingsCollectionByThingId,
  ensureThingsCollectionFromThing,
  getPresenceThingsCollectionIdCached,
  LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY,
  loadKnownThingsCollectionThingIds,
  syncThingsForNode,
  uiState,
  type WorkspaceNode,
} from "../state/ui-state";
import { INDEX_WAIT_DELAYS_MS, thingsOnProjectionUpdate, thingsRepaint } from "../things/repaint";
import { installScreenSeams, seams } from "../things/screen-seams";
import {
  handleError,
  handleMessage,
  refreshChatMessages,
  renderChatInbox,
  syncChatPaneVisibility,
  threadIsShowing,
} from "../chat/chat-view";
import { ChatService, type ConnectionState } from "./chat-service";
import { getChatService, setChatService } from "./session";

export const RECONNECT_DELAY_MS = 10_000;
/**
 * The longest wait between two tries while the page is open. The back end's
 * own backoff grows to minutes; a person looking at the window expects the
 * connection back soon after the relay is.
 */
export const MAX_RETRY_WAIT_MS = 30_000;
export const SYNC_REFRESH_DEBOUNCE_MS = 75;
export const THREAD_REFRESH_DEBOUNCE_MS = 50;
const TICK_MS = 1000;

export type IndicatorState = "offline" | "connecting" | "connected";

export interface IndicatorOverrides {
  title?: string;
  description?: string;
  showRetryButton?: boolean;
  retryButtonInProgress?: boolean;
}

const DEFAULT_TEXTS: Readonly<Record<IndicatorState, { title: string; description: string }>> = {
  offline: { title: "conn.offline", description: "app.offlineDesc" },
  connecting: { title: "conn.connecting", description: "conn.connectingHint" },
  connected: { title: "conn.connected", description: "conn.connectedDesc" },
};

// ---- Relay address and collection ---------------------------------------------

const SCHEME_RE = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

/** A relay address as the session wants it: a scheme ("wss://" unless loopback "ws://") and a path ("/ws" when none). */
export function normaliseRelayUrl(input: string): string {
  let text = input.trim();
  if (text === "") return "";
  if (!SCHEME_RE.test(text)) text = `wss://${text}`;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return text.toLowerCase().startsWith("ws://") ? `wss://${text.slice(5)}` : text;
  }
  if (url.protocol === "ws:" && !LOOPBACK_HOSTS.has(url.hostname)) url.protocol = "wss:";
  if (url.pathname === "" || url.pathname === "/") url.pathname = "/ws";
  return url.toString();
}

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

export function isUuid(text: string): boolean {
  return UUID_RE.test(text);
}

export function getConfiguredRelayUrl(): string {
  return normaliseRelayUrl(relayUrlInput.value);
}

export function getConfiguredRoomThingId(): string {
  return thingsCollectionIdInput.value.trim();
}

function isPresence(id: string): boolean {
  const presence = getPresenceThingsCollectionIdCached();
  return presence !== null && id === presence;
}

/** The collection a connect joins: the input, else the last active, else the first known one; none for a presence session. */
export function resolveRoomThingIdForConnect(): string | null {
  const typed = getConfiguredRoomThingId();
  if (typed !== "" && !isPresence(typed)) return typed;
  const last = readText(LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY)?.trim() ?? "";
  if (last !== "" && !isPresence(last)) {
    thingsCollectionIdInput.value = last;
    return last;
  }
  const known = loadKnownThingsCollectionThingIds().find((id) => !isPresence(id));
  if (known) {
    thingsCollectionIdInput.value = known;
    return known;
  }
  return null;
}

// ---- The indicator ------------------------------------------------------------

let indicatorState: IndicatorState = "offline";
let indicatorOverrides: IndicatorOverrides = {};

export function getConnectionIndicatorState(): { state: IndicatorState; overrides: IndicatorOverrides } {
  return { state: indicatorState, overrides: { ...indicatorOverrides } };
}

function indicatorDots(): HTMLElement[] {
  return [
    headerConnIndicatorEl,
    settingsConnIndicatorEl,
    ...document.querySelectorAll<HTMLElement>(".welcome-first-run-settings-btn .conn-indicator"),
  ];
}

export function setConnectionIndicator(state: IndicatorState, overrides: IndicatorOverrides = {}): void {
  indicatorState = state;
  indicatorOverrides = { ...overrides };
  const title = overrides.title ?? translate(DEFAULT_TEXTS[state].title);
  const description = overrides.description ?? translate(DEFAULT_TEXTS[state].description);
  for (const dot of indicatorDots()) dot.className = `conn-indicator ${state}`;
  settingsConnTitleEl.textContent = title;
  settingsConnDescEl.textContent = description;
  settingsBtn.setAttribute("aria-label", `${translate("app.settings")} — ${title}`);
  const showRetry = overrides.showRetryButton ?? state === "offline";
  settingsRetryRelayBtn.hidden = !showRetry;
  if (showRetry) {
    const busy = overrides.retryButtonInProgress === true;
    settingsRetryRelayBtn.disabled = busy;
    settingsRetryRelayBtn.textContent = translate(busy ? "chat.retryInProgress" : "app.retryNow");
  }
}

function setConnectButton(connecting: boolean): void {
  connectBtn.disabled = connecting;
  connectBtn.textContent = translate(connecting ? "common.connecting" : "common.connect");
}

/** Texts again in the new language; the tracked display redraws itself. */
export function refreshConnectionIndicatorLocale(): void {
  setConnectButton(connectBtn.disabled);
  if (lostAt !== null) drawTracked();
  else setConnectionIndicator(indicatorState, indicatorOverrides);
}

export function showJoinError(text: string): void {
  joinErrorEl.textContent = text;
  joinErrorEl.hidden = false;
}

export function hideJoinError(): void {
  joinErrorEl.textContent = "";
  joinErrorEl.hidden = true;
}

export function showAppScreen(): void {
  joinScreen.hidden = true;
  appScreen.hidden = false;
}

// ---- Offline tracking ------------------------------------------------------------

let lostAt: number | null = null;
let nextRetryAt: number | null = null;
let manualRetry = false;
let ticker: TimerHandle | null = null;
let sessionHasConnected = false;

/** "just now", "5min", "2h", "2h 5min": how long the connection has been lost. */
export function offlineSinceText(elapsedMs: number): string {
  const minutes = Math.floor(Math.max(0, elapsedMs) / 60_000);
  if (minutes < 1) return translate("chat.justNow");
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours === 0) return `${rest}min`;
  return rest > 0 ? `${hours}h ${rest}min` : `${hours}h`;
}

export function nextTryText(secondsLeft: number): string {
  if (secondsLeft <= 0) return translate("chat.nextTrySoon");
  if (secondsLeft < 60) return translate("chat.nextTrySecs", { secs: secondsLeft });
  const minutes = Math.ceil(secondsLeft / 60);
  return minutes === 1 ? translate("chat.nextTryMin") : translate("chat.nextTryMins", { mins: minutes });
}

function drawTracked(): void {
  const at = clock().now();
  const title = translate("conn.offlineSince", { since: offlineSinceText(at - (lostAt ?? at)) });
  if (manualRetry) {
    setConnectionIndicator("connecting", { title, showRetryButton: true, retryButtonInProgress: true });
    return;
  }
  let description = translate("chat.offlineLong");
  if (nextRetryAt !== null) description += ` ${nextTryText(Math.ceil((nextRetryAt - at) / 1000))}`;
  setConnectionIndicator("offline", { title, description, showRetryButton: true, retryButtonInProgress: false });
}

function tick(): void {
  ticker = clock().setTimeout(() => {
    if (lostAt === null) {
      ticker = null;
      return;
    }
    drawTracked();
    tick();
  }, TICK_MS);
}

function startOfflineTracking(retryInSecs?: number): void {
  const at = clock().now();
  if (lostAt === null) lostAt = at;
  if (retryInSecs !== undefined && retryInSecs > 0) nextRetryAt = at + retryInSecs * 1000;
  if (ticker === null) tick();
  drawTracked();
}

function stopOfflineTracking(): void {
  lostAt = null;
  nextRetryAt = null;
  manualRetry = false;
  clock().clearTimeout(ticker);
  ticker = null;
}

function isTracking(): boolean {
  return lostAt !== null;
}

// ---- Connecting -------------------------------------------------------------------

function service(): ChatService {
  const s = getChatService();
  if (!s) throw new Error("the chat service is not started");
  return s;
}

export function isRelaySessionActive(): boolean {
  return getChatService()?.getConnectionState().status === "connected";
}

export function scheduleReconnect(delayMs: number): void {
  startOfflineTracking(Math.max(1, Math.ceil(delayMs / 1000)));
  clock().clearTimeout(uiState.reconnectTimer);
  uiState.reconnectTimer = clock().setTimeout(() => {
    uiState.reconnectTimer = null;
    void ensureConnected();
  }, delayMs);
}

/** A new session in MAX_RETRY_WAIT_MS, in place of a longer wait of the back end's own retries. */
function scheduleCappedRetry(): void {
  startOfflineTracking(Math.ceil(MAX_RETRY_WAIT_MS / 1000));
  clock().clearTimeout(uiState.reconnectTimer);
  uiState.reconnectTimer = clock().setTimeout(() => {
    uiState.reconnectTimer = null;
    void retryInBackground();
  }, MAX_RETRY_WAIT_MS);
}

/** Starts a new session at once, as Retry now does, without its progress on the button. */
async function retryInBackground(): Promise<void> {
  const s = getChatService();
  const url = getConfiguredRelayUrl();
  if (!s || url === "" || manualRetry || uiState.chatConnecting) return;
  const status = s.getConnectionState().status;
  if (status === "connected") return;
  cancelReconnect();
  uiState.chatConnecting = true;
  try {
    await joinTarget(s, url);
  } catch (err) {
    showJoinError(errorMessage(err));
    // The back end goes on with the session it was given; a capped wait already set stays.
    if (uiState.reconnectTimer === null) scheduleCappedRetry();
  } finally {
    uiState.chatConnecting = false;
  }
}

/** The network came back: a session that is down tries at once instead of waiting for its next try. */
export function onNetworkBack(): void {
  const status = getChatService()?.getConnectionState().status;
  if (status === undefined || status === "connected" || status === "connecting") return;
  void retryInBackground();
}

function cancelReconnect(): void {
  clock().clearTimeout(uiState.reconnectTimer);
  uiState.reconnectTimer = null;
}

function joinTarget(s: ChatService, url: string): Promise<string> {
  const target = resolveRoomThingIdForConnect();
  return target ? s.joinRoom(url, target) : s.connectRelayPresence(url);
}

/** Starts the session unless one runs; a presence session takes up the collection to connect. */
export async function ensureConnected(): Promise<void> {
  const s = getChatService();
  if (!s) return;
  const status = s.getConnectionState().status;
  if (status === "connected" || status === "reconnecting") {
    if (status !== "connected" || !s.isPresenceOnlySession()) return;
    const target = resolveRoomThingIdForConnect();
    if (!target || target === s.getActiveRoomId()) return;
    try {
      await s.subscribeRoom(target);
    } catch (err) {
      showJoinError(errorMessage(err));
      scheduleReconnect(RECONNECT_DELAY_MS);
    }
    return;
  }
  const url = getConfiguredRelayUrl();
  if (url === "") return;
  if (status === "connecting") await s.leaveRoom().catch(() => undefined);
  uiState.chatConnecting = true;
  setConnectButton(true);
  hideJoinError();
  try {
    await joinTarget(s, url);
  } catch (err) {
    setConnectButton(false);
    showJoinError(errorMessage(err));
    setConnectionIndicator("offline");
    scheduleReconnect(RECONNECT_DELAY_MS);
  } finally {
    uiState.chatConnecting = false;
  }
}

export const autoConnectDefault = ensureConnected;

/**
 * The relay card's Connect: the typed relay and collection. Without a typed
 * collection the session takes up the collection to connect (the last active
 * or a known one), or connects for presence only: setting a relay makes no
 * collection; one is made when the person names it.
 */
export async function connectFromSettings(): Promise<void> {
  const url = getConfiguredRelayUrl();
  const collection = getConfiguredRoomThingId();
  if (url === "") {
    showJoinError(translate("app.fillRelayUrl"));
    return;
  }
  if (collection !== "" && !isUuid(collection)) {
    showJoinError(translate("app.invalidThingsId"));
    return;
  }
  uiState.chatConnected = false;
  uiState.chatConnecting = false;
  cancelReconnect();
  setConnectButton(true);
  hideJoinError();
  await getChatService()?.leaveRoom().catch(() => undefined);
  await ensureConnected();
  if (isRelaySessionActive()) seams.closeSettings();
}

/** Settings' "Retry now": one join at once, instead of waiting for the next automatic try. */
export async function retryRelayNow(): Promise<void> {
  cancelReconnect();
  const s = getChatService();
  const url = getConfiguredRelayUrl();
  if (!s || url === "") return;
  manualRetry = true;
  uiState.chatConnecting = true;
  if (isTracking()) drawTracked();
  else setConnectionIndicator("connecting", { showRetryButton: true, retryButtonInProgress: true });
  try {
    await joinTarget(s, url);
  } catch (err) {
    manualRetry = false;
    showJoinError(errorMessage(err));
    if (isTracking()) drawTracked();
    else setConnectionIndicator("offline");
  } finally {
    manualRetry = false;
    uiState.chatConnecting = false;
    if (!isRelaySessionActive()) {
      settingsRetryRelayBtn.disabled = false;
      settingsRetryRelayBtn.textContent = translate("app.retryNow");
    }
  }
}

/** Opening a collection: subscribe it in the running session, or join it. A rejection is the back end's message. */
export async function switchActiveRelayThingsCollection(collectionId: string, label?: string): Promise<void> {
  thingsCollectionIdInput.value = collectionId;
  const s = getChatService();
  const url = getConfiguredRelayUrl();
  if (!s || url === "") return;
  const status = s.getConnectionState().status;
  if (status === "connected" && s.getActiveRoomId() === collectionId && !s.isPresenceOnlySession()) return;
  if (status === "connecting" || status === "connected" || status === "reconnecting") {
    await s.subscribeRoom(collectionId, label);
    return;
  }
  if (s.getActiveRoomId() !== null) await s.leaveRoom().catch(() => undefined);
  uiState.chatConnecting = true;
  setConnectionIndicator("connecting");
  try {
    await s.joinRoom(url, collectionId, label);
  } finally {
    uiState.chatConnecting = false;
  }
}

// ---- Status changes ---------------------------------------------------------------

export function handleStatusChange(state: ConnectionState): void {
  switch (state.status) {
    case "connecting": {
      uiState.chatConnected = false;
      uiState.chatConnecting = true;
      if (manualRetry) {
        if (isTracking()) drawTracked();
        else setConnectionIndicator("connecting", { showRetryButton: true, retryButtonInProgress: true });
      } else if ((state.attempt ?? 0) >= 1 || isTracking()) {
        startOfflineTracking();
      } else {
        stopOfflineTracking();
        setConnectionIndicator("connecting");
      }
      return;
    }
    case "connected": {
      stopOfflineTracking();
      sessionHasConnected = true;
      uiState.chatConnected = true;
      uiState.chatConnecting = false;
      setConnectButton(false);
      hideJoinError();
      setConnectionIndicator("connected");
      if (state.installId) installIdEl.textContent = state.installId.slice(0, 8);
      if (getChatService()?.isPresenceOnlySession()) {
        showAppScreen();
        return;
      }
      void afterCollectionConnected(state.thingsCollectionId).catch((err: unknown) =>
        console.warn("[relay] refreshing the connected collection failed", err),
      );
      return;
    }
    case "reconnecting": {
      uiState.chatConnected = false;
      uiState.chatConnecting = false;
      const waitSecs = state.nextRetryInSecs ?? 0;
      if (waitSecs * 1000 > MAX_RETRY_WAIT_MS) {
        // The page tries again itself, sooner than the back end's next try.
        scheduleCappedRetry();
        return;
      }
      startOfflineTracking(waitSecs);
      return;
    }
    case "disconnected": {
      uiState.chatConnected = false;
      uiState.chatConnecting = false;
      // A session that had connected, or a try while the connection is already counted as lost (a join
      // that timed out while the relay was down), goes on trying; the time offline keeps counting.
      if ((sessionHasConnected || isTracking()) && !state.userInitiated) {
        sessionHasConnected = false;
        scheduleReconnect(RECONNECT_DELAY_MS);
        return;
      }
      stopOfflineTracking();
      setConnectionIndicator("offline", state.reason ? { description: state.reason } : {});
      return;
    }
  }
}

async function afterCollectionConnected(collectionId: string): Promise<void> {
  if (collectionId === "" || isPresence(collectionId)) return;
  let root: Awaited<ReturnType<typeof getRootThingsCollectionThings>>[number] | undefined;
  try {
    const roots = await getRootThingsCollectionThings();
    root = (Array.isArray(roots) ? roots : []).find((r) => r && r.id === collectionId);
  } catch {
    // registered by id below
  }
  const entry = root ? ensureThingsCollectionFromThing(root) : ensureThingsCollectionByThingId(collectionId);
  if (uiState.currentThingsCollectionId === collectionId && uiState.workspaceStack.length === 0) {
    uiState.workspaceStack = [entry.root];
  }
  await syncThingsForNode(collectionId, entry.root, collectionId).catch(() => undefined);
  const deeper = uiState.currentThingsCollectionId === collectionId && uiState.workspaceStack.length > 1;
  if (uiState.activeTab === "chat" || deeper) {
    renderNavBreadcrumb();
    syncChatPaneVisibility();
  } else {
    uiState.chatNavPath = [];
    uiState.thingsHistoryNavPath = [];
    await thingsRepaint({ background: true });
    renderNavBreadcrumb();
    syncChatPaneVisibility();
    if (uiState.activeTab === "things") showThingsLevel();
  }
  if (uiState.activeTab === "chat") {
    if (uiState.chatView === "thread") void refreshChatMessages();
    else void renderChatInbox();
  }
  showAppScreen();
}

// ---- Sync reactions ----------------------------------------------------------------

let pendingRefreshCollection: string | null = null;
let refreshTimer: TimerHandle | null = null;
let threadTimer: TimerHandle | null = null;

function refreshCollection(collectionId: string): Promise<void> {
  return thingsOnProjectionUpdate(collectionId).catch((err: unknown) => console.warn("[relay] collection refresh failed", err));
}

function scheduleCollectionRefresh(collectionId: string): void {
  pendingRefreshCollection = collectionId;
  clock().clearTimeout(refreshTimer);
  refreshTimer = clock().setTimeout(() => {
    refreshTimer = null;
    const id = pendingRefreshCollection;
    pendingRefreshCollection = null;
    if (id) void refreshCollection(id);
  }, SYNC_REFRESH_DEBOUNCE_MS);
}

function cancelCollectionRefresh(): void {
  clock().clearTimeout(refreshTimer);
  refreshTimer = null;
  pendingRefreshCollection = null;
}

/** The open thread again, a short while after the last reason to (bursts of receipts and imports load it once). */
function scheduleThreadRefresh(): void {
  clock().clearTimeout(threadTimer);
  threadTimer = clock().setTimeout(() => {
    threadTimer = null;
    if (uiState.activeTab === "chat" && threadIsShowing()) void refreshChatMessages();
  }, THREAD_REFRESH_DEBOUNCE_MS);
}

function refreshPlan(): void {
  if (uiState.activeTab === "home") seams.renderPlan();
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function findChildHolder(nodes: readonly WorkspaceNode[], thingId: string): WorkspaceNode | null {
  for (const node of [...nodes].reverse()) {
    if ((node.children ?? []).some((child) => child.id === thingId)) return node;
  }
  return null;
}

function findNodeById(node: WorkspaceNode, id: string): WorkspaceNode | null {
  if (node.id === id) return node;
  for (const child of node.children ?? []) {
    const found = findNodeById(child, id);
    if (found) return found;
  }
  return null;
}

/** A status change seen on another device: reload the level that holds the thing until it shows the new status. */
async function followImportedStatus(collectionId: string, thingId: string, status: string): Promise<void> {
  await refreshCollection(collectionId);
  const current = uiState.currentThingsCollectionId;
  if (current !== null && current !== collectionId) return;
  await refreshCollection(collectionId);
  let holder = findChildHolder(uiState.workspaceStack, thingId);
  if (!holder) {
    try {
      const record = (await getThing(thingId)) as { parent_id?: unknown } | null;
      const parentId = text(record?.parent_id);
      const root = uiState.thingsCollections.get(collectionId)?.root;
      holder = uiState.workspaceStack.find((n) => n.id === parentId) ?? (root && parentId ? findNodeById(root, parentId) : null);
    } catch {
      return;
    }
  }
  if (!holder) return;
  const node = holder;
  for (const delay of INDEX_WAIT_DELAYS_MS) {
    await new Promise<void>((resolve) => clock().setTimeout(resolve, delay));
    await syncThingsForNode(node.id, node, collectionId).catch(() => undefined);
    const child = (node.children ?? []).find((c) => c.id === thingId);
    if (child && child.type === "thing" && child.status === status) break;
  }
  if (uiState.activeTab === "things") await thingsRepaint({ background: true });
}

export function handleDomainImported(payload: Record<string, unknown>): void {
  const collectionId = text(payload["thingsCollectionId"]);
  const eventType = text(payload["eventType"]);
  const thingId = text(payload["thingId"]);
  const status = text(payload["status"]);
  if (eventType === "ThingAssigneeAdded" || eventType === "ThingAssigneeRemoved") {
    invalidateScheduleCache();
    refreshScheduleAfterMeAssigneeChange();
  } else if (eventType === "ThingLocationSet" || eventType === "ThingLocationCleared") {
    invalidateNearbyCache();
    refreshNearbyAfterLocationChange();
  }
  if (collectionId !== "") {
    if (eventType === "ThingStatusSet" && status !== "" && thingId !== "") {
      void followImportedStatus(collectionId, thingId, status);
    } else {
      scheduleCollectionRefresh(collectionId);
    }
  }
  if (uiState.activeTab === "chat") scheduleThreadRefresh();
  refreshPlan();
}

export function handleCatchUpDone(payload: Record<string, unknown>): void {
  const collectionId = text(payload["thingsCollectionId"]);
  cancelCollectionRefresh();
  if (collectionId !== "") void refreshCollection(collectionId);
  const imported = Number(payload["imported"] ?? 0);
  if (payload["skipped"] === true || !(imported > 0)) return;
  if (uiState.activeTab === "chat") scheduleThreadRefresh();
  refreshPlan();
  seams.afterCatchUpImported(collectionId);
}

export function handleDeliveryUpdated(thingId: string): void {
  if (uiState.activeTab !== "chat" || !threadIsShowing()) return;
  const thread = uiState.chatTopicThingId ?? uiState.chatConversationId;
  if (thingId !== "" && (thingId === thread || thingId === uiState.chatConversationId)) scheduleThreadRefresh();
}

function handleRelayConnected(payload: Record<string, unknown>): void {
  seams.refreshActivityView();
  const collectionId = text(payload["thingsCollectionId"]);
  if (collectionId !== "" && !isPresence(collectionId)) hydrateCollectionPhotoBlobs(collectionId);
}

function handleExportFailed(payload: Record<string, unknown>): void {
  const message = text(payload["message"]);
  const envelopeId = text(payload["envelopeId"]).slice(0, 8);
  showCommandToast(translate("chat.syncFailed", { message, envelopeId }));
}

// ---- Start ------------------------------------------------------------------------

let pageListenersWired = false;

/** Creates the page's chat service with the reactions above, starts its listeners and shows "offline". */
export async function initChatService(): Promise<ChatService> {
  const existing = getChatService();
  if (existing) return existing;
  const s = new ChatService({
    onStatusChange: handleStatusChange,
    onMessage: handleMessage,
    onError: (message) => handleError(message),
    onRelayConnected: handleRelayConnected,
    onDeliveryUpdated: handleDeliveryUpdated,
    onCatchUpDone: handleCatchUpDone,
    onDomainImported: handleDomainImported,
    onExportFailed: handleExportFailed,
  });
  setChatService(s);
  installScreenSeams({
    switchActiveRelayThingsCollection: (collectionId) => switchActiveRelayThingsCollection(collectionId),
    scheduleRelayReconnect: scheduleReconnect,
  });
  if (!pageListenersWired) {
    pageListenersWired = true;
    // After the page's marked texts are relabelled, which happens right after the listeners run.
    onLocaleChange(() => queueMicrotask(refreshConnectionIndicatorLocale));
    window.addEventListener("online", onNetworkBack);
    // A page that was hidden may have had its timers held back: its offline display is redrawn at once.
    document.addEventListener("visibilitychange", () => {
      if (!document.hidden && lostAt !== null) drawTracked();
    });
  }
  setConnectionIndicator("offline");
  await s.init();
  return s;
}

/** The relay card's controls and Settings' retry button. */
export function wireRelayCard(): void {
  connectBtn.addEventListener("click", () => void connectFromSettings());
  thingsCollectionIdInput.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    connectBtn.click();
  });
  settingsRetryRelayBtn.addEventListener("click", () => void retryRelayNow());
}

/**
 * Fills the relay card at start: the relay this device last connected to
 * (kept by the back end), on which its collections live, else the
 * deployment's; no collection typed. Resolves once the address is known.
 */
export async function fillRelayCard(): Promise<void> {
  const fallback = normaliseRelayUrl(deployment().defaultRelayUrl);
  relayUrlInput.value = fallback;
  thingsCollectionIdInput.value = "";
  setConnectButton(false);
  const last = await getLastRelayUrl().catch(() => null);
  // An address typed meanwhile is the person's.
  if (last && relayUrlInput.value === fallback) relayUrlInput.value = normaliseRelayUrl(last);
}

/** Puts the module's state back; for tests. */
export function resetConnectionForTests(): void {
  getChatService()?.destroy();
  setChatService(null);
  stopOfflineTracking();
  cancelReconnect();
  cancelCollectionRefresh();
  clock().clearTimeout(threadTimer);
  threadTimer = null;
  sessionHasConnected = false;
  indicatorState = "offline";
  indicatorOverrides = {};
}
