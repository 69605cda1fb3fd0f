// The tab switch, the back action of every tab, the workspace stack of the
// Things tab, the chat panes, the breadcrumb trail and the sliding page
// transition between the Plan and the Things tab.

import { hydrateCollectionPhotoBlobs } from "../api/things";
import { clock } from "../clock";
import {
  appContentEl,
  chatDetailMetaEl,
  chatDetailTextEl,
  chatDetailViewEl,
  chatInboxViewEl,
  chatRootViewEl,
  activityFabBtn,
  homeTabEl,
  joinScreen,
  navBreadcrumbTrailEl,
  tabChatBtn,
  tabThingsBtn,
  thingsFabBtn,
  thingsHistoryViewEl,
  thingsLevelViewEl,
  thingsListEl,
  thingsTabEl,
} from "../elements";
import { translate } from "../i18n/i18n";
import { readText, writeText } from "../state/storage";
import {
  clearChatNavigation,
  clearCurrentThingsCollectionScope,
  clearThingsListSession,
  ensureThingsCollectionByThingId,
  ensureThingsWorkspaceStack,
  isCurrentThingsCollectionScopeValid,
  isThingsCollectionRemovedFromDevice,
  LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY,
  resolveDirectThingChild,
  sanitizeCurrentThingsCollectionScope,
  syncThingsForNode,
  uiState,
  type WorkspaceNode,
} from "../state/ui-state";
import {
  animateLevelNavigation,
  cancelLevelSwipe,
  isLevelAnimationRunning,
  isLevelSwipeActive,
  resetLevelSwipeStyles,
  showActiveTabPanel,
  takeFreshlyLoadedLevel,
} from "../things/level-swipe";
import { thingsNavigatePaint } from "../things/repaint";
import { seams, type CachedChatMessage } from "../things/screen-seams";
import { formatFriendlyDateTime } from "../blocks/time-texts";
import {
  isThingsHistoryViewOpen,
  paintThingsLevelHeader,
  paintThingsList,
  scheduleThingsLevelDrillHintsAfterNavigate,
  syncThingsLevelFabs,
  syncThingsSelectionClasses,
  thingRowPrimaryLabel,
  quoteAttr,
  topWorkspaceNode,
  updateThingsBackButton,
} from "../things/things-list";
import { clearThingsCollectionUnread } from "../things/unread-counts";

export type Tab = "home" | "things" | "chat";

export interface NavPathEntry {
  id: string;
  label: string;
}

export interface BreadcrumbItem {
  key?: string;
  label: string;
  action?: () => void;
}

const RELAY_RECONNECT_MS = 2000;
const BREADCRUMB_FLASH_MS = 320;
const PAGE_TRANSITION_MS = 220;
const PAGE_TRANSITION_SAFETY_MS = PAGE_TRANSITION_MS + 40;

let drillGuard = false;
const lastDrilledByDepth: (string | undefined)[] = [];
let pageTransitionRunning = false;
let pageTransitionGeneration = 0;

export function resetNavigationForTests(): void {
  drillGuard = false;
  lastDrilledByDepth.length = 0;
  pageTransitionRunning = false;
  pageTransitionGeneration += 1;
}

// ---- Last drilled child per depth ------------------------------------------

function currentDepth(): number {
  return uiState.currentThingsCollectionId === null ? 0 : uiState.workspaceStack.length;
}

export function recordLastDrilledChild(depth: number, id: string): void {
  if (lastDrilledByDepth[depth] !== undefined && lastDrilledByDepth[depth] !== id) lastDrilledByDepth.length = depth + 1;
  lastDrilledByDepth[depth] = id;
}

export function lastDrilledChildAt(depth: number): string | null {
  return lastDrilledByDepth[depth] ?? null;
}

// ---- Tabs ------------------------------------------------------------------

/** Where the last used tab is kept: the window reopens on it. */
export const LAST_TAB_STORAGE_KEY = "orvane.lastActiveTab";

/** The tab used last, from local storage; the Plan when none is known. */
export function lastUsedTab(): Tab {
  const stored = readText(LAST_TAB_STORAGE_KEY);
  return stored === "things" || stored === "chat" ? stored : "home";
}

export async function setActiveTab(tab: Tab, options: { skipScopeGuard?: boolean } = {}): Promise<void> {
  if (!options.skipScopeGuard) sanitizeCurrentThingsCollectionScope();
  uiState.activeTab = tab;
  writeText(LAST_TAB_STORAGE_KEY, tab);
  if (tab !== "home") seams.cancelPlanRowDrag();
  resetPlanThingsPageTransition();
  if (tab === "things") cancelLevelSwipe();
  showActiveTabPanel();
  tabThingsBtn.setAttribute("aria-selected", String(tab === "things"));
  tabChatBtn.setAttribute("aria-selected", String(tab === "chat"));
  if (tab === "home") {
    seams.renderPlan();
  } else if (tab === "chat") {
    if (uiState.chatView === "inbox") {
      showChatInboxPane();
      seams.renderChatInbox();
    } else {
      showChatThreadPane();
      seams.updateChatComposerPlaceholder();
      if (!chatDetailIsOpen()) void seams.reloadChatMessages();
    }
  }
  if (tab === "things") {
    await refreshThingsTabView();
  } else {
    thingsFabBtn.hidden = true;
    activityFabBtn.hidden = true;
  }
  renderNavBreadcrumb();
  updateThingsBackButton();
}

export function isAtRootForActiveTab(): boolean {
  if (uiState.activeTab === "home") return true;
  if (uiState.activeTab === "chat") return uiState.chatView === "inbox" && !chatDetailIsOpen();
  if (isThingsHistoryViewOpen()) return false;
  return uiState.currentThingsCollectionId === null || uiState.workspaceStack.length <= 1;
}

export function thingsHistoryCanGoBack(): boolean {
  return uiState.thingsHistoryNavPath.length > 0;
}

export function thingsHistoryGoBack(): void {
  uiState.thingsHistoryNavPath = [];
  showThingsLevel();
  thingsNavigatePaint();
  renderNavBreadcrumb();
  updateThingsBackButton();
}

export function backForActiveTab(): void {
  if (uiState.activeTab === "chat" && chatCanGoBack()) {
    chatGoBack();
    return;
  }
  if (uiState.activeTab === "things" && isThingsHistoryViewOpen()) {
    thingsHistoryGoBack();
    return;
  }
  void workspaceGoBack();
}

export function handleNavBackClick(): void {
  if (uiState.itemActionsOpen) seams.closeItemActions();
  const onThings = uiState.activeTab === "things";
  const historyOpen = isThingsHistoryViewOpen() || thingsHistoryCanGoBack();
  if (onThings && !historyOpen && uiState.currentThingsCollectionId !== null && uiState.workspaceStack.length <= 1) {
    void exitRoomToThingsList();
    return;
  }
  if (onThings && uiState.currentThingsCollectionId === null && !historyOpen && !chatDetailIsOpen()) {
    void openPlanFromThings();
    return;
  }
  if (uiState.activeTab === "chat" && chatCanGoBack()) {
    chatGoBack();
    return;
  }
  if (historyOpen) {
    thingsHistoryGoBack();
    return;
  }
  if (workspaceCanGoBack()) void workspaceGoBack();
}

// ---- Workspace -------------------------------------------------------------

export function workspaceCanGoBack(): boolean {
  return uiState.currentThingsCollectionId !== null && uiState.workspaceStack.length > 1;
}

/** Pops one level of the stack and paints; the commit of going back. */
export function popWorkspaceLevel(): Promise<void> {
  clearThingsListSession();
  uiState.workspaceStack = uiState.workspaceStack.slice(0, -1);
  uiState.thingsHistoryNavPath = [];
  uiState.thingsSelectedBreadcrumbKey = null;
  return thingsNavigateFinish();
}

export async function workspaceGoBack(): Promise<void> {
  if (!workspaceCanGoBack() || isLevelAnimationRunning()) return;
  const played = await animateLevelNavigation({ direction: "parent" }, popWorkspaceLevel);
  if (!played) await popWorkspaceLevel();
}

export async function goWorkspaceRoot(): Promise<void> {
  if (!isCurrentThingsCollectionScopeValid()) {
    sanitizeCurrentThingsCollectionScope();
    return;
  }
  if (uiState.commandOpen) closeCommandSheetHook();
  if (seams.isSettingsOpen()) seams.closeSettings();
  const entry = uiState.thingsCollections.get(uiState.currentThingsCollectionId as string);
  if (entry) uiState.workspaceStack = [entry.root];
  uiState.thingsSelectedEntityId = null;
  uiState.thingsSelectedBreadcrumbKey = null;
  uiState.thingsHistoryNavPath = [];
  showThingsLevel();
  await thingsNavigateFinish();
  thingsListEl.scrollTop = 0;
}

function leaveCollection(): Promise<void> {
  clearThingsListSession();
  clearCurrentThingsCollectionScope();
  uiState.thingsSelectedBreadcrumbKey = null;
  return thingsNavigateFinish();
}

export async function exitRoomToThingsList(): Promise<void> {
  if (uiState.currentThingsCollectionId === null || uiState.workspaceStack.length > 1 || isLevelAnimationRunning()) return;
  const played = await animateLevelNavigation({ direction: "exit-things-collection" }, leaveCollection);
  if (!played) await leaveCollection();
}

/** The commit of leaving a collection, for the level gesture. */
export function exitRoomCommit(): Promise<void> {
  return leaveCollection();
}

export function goHome(): void {
  clearThingsListSession();
  clearCurrentThingsCollectionScope();
  cancelLevelSwipe();
  if (uiState.activeTab === "things") {
    showThingsLevel();
    thingsNavigatePaint();
  }
  renderNavBreadcrumb();
  updateThingsBackButton();
}

export interface SelectCollectionOptions {
  label?: string;
  awaitRelayJoin?: boolean;
  stayOnActivity?: boolean;
}

export async function selectThingsCollection(collectionId: string, options: SelectCollectionOptions = {}): Promise<void> {
  if (isThingsCollectionRemovedFromDevice(collectionId)) return;
  const entry = ensureThingsCollectionByThingId(collectionId, options.label);
  clearThingsCollectionUnread(collectionId);
  clearThingsListSession();
  uiState.currentThingsCollectionId = collectionId;
  uiState.workspaceStack = [entry.root];
  writeText(LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY, collectionId);
  uiState.thingsSelectedEntityId = null;
  uiState.thingsSelectedBreadcrumbKey = null;
  uiState.thingsHistoryNavPath = [];
  if (!options.stayOnActivity) {
    showThingsLevel();
    thingsNavigatePaint();
    renderNavBreadcrumb();
    updateThingsBackButton();
  }
  if (!takeFreshlyLoadedLevel(entry.root)) {
    try {
      await syncThingsForNode(collectionId, entry.root, collectionId);
    } catch (err) {
      console.warn("[navigation] loading the collection failed", err);
    }
  }
  hydrateCollectionPhotoBlobs(collectionId);
  if (options.stayOnActivity) {
    goHome();
    if (uiState.activeTab === "home") seams.renderPlan();
  } else if (uiState.currentThingsCollectionId === collectionId && uiState.activeTab === "things") {
    paintThingsLevelHeader(entry.root);
    paintThingsList(entry.root, { force: true });
    syncThingsLevelFabs();
    syncThingsSelectionClasses();
    updateThingsBackButton();
    void scheduleThingsLevelDrillHintsAfterNavigate();
  }
  const join = seams.switchActiveRelayThingsCollection(collectionId);
  if (options.awaitRelayJoin) {
    await join;
    return;
  }
  join.catch((err: unknown) => {
    console.warn("relay join/subscribe failed", err);
    seams.scheduleRelayReconnect(RELAY_RECONNECT_MS);
  });
}

export async function thingsDrillIntoRoom(collectionId: string): Promise<void> {
  if (drillGuard || isThingsCollectionRemovedFromDevice(collectionId)) return;
  drillGuard = true;
  try {
    if (uiState.activeTab !== "things") await setActiveTab("things");
    if (uiState.activeTab !== "things" || uiState.currentThingsCollectionId !== null) return;
    recordLastDrilledChild(0, collectionId);
    uiState.thingsSelectedEntityId = null;
    const commit = () => selectThingsCollection(collectionId);
    const played = await animateLevelNavigation({ direction: "things_collection", thingsCollectionId: collectionId }, commit);
    if (!played) await commit();
  } finally {
    drillGuard = false;
  }
}

export async function thingsDrillInto(thingId: string): Promise<void> {
  if (drillGuard) return;
  if (uiState.currentThingsCollectionId === null) return;
  drillGuard = true;
  try {
    ensureThingsWorkspaceStack();
    if (uiState.activeTab !== "things") await setActiveTab("things");
    if (uiState.activeTab !== "things") return;
    uiState.thingsSelectedEntityId = null;
    const commit = () => thingsEnterItem(thingId);
    const played = await animateLevelNavigation({ direction: "child", thingId }, commit);
    if (!played) await commit();
  } finally {
    drillGuard = false;
  }
}

export async function thingsEnterItem(thingId: string): Promise<void> {
  const top = topWorkspaceNode();
  const collectionId = uiState.currentThingsCollectionId;
  if (!top || collectionId === null) return;
  const node = await resolveDirectThingChild(top, thingId).catch(() => null);
  if (!node) return;
  recordLastDrilledChild(currentDepth(), thingId);
  if (!takeFreshlyLoadedLevel(node)) {
    try {
      await syncThingsForNode(node.id, node, collectionId);
    } catch (err) {
      console.warn("[navigation] loading the level failed", err);
    }
  }
  if (uiState.currentThingsCollectionId !== collectionId) return;
  clearThingsListSession();
  uiState.thingsSelectedBreadcrumbKey = null;
  uiState.workspaceStack = [...uiState.workspaceStack, node];
  await thingsNavigateFinish();
}

export function thingsNavigateUpFromRow(): void {
  if (workspaceCanGoBack()) void workspaceGoBack();
  else if (uiState.currentThingsCollectionId !== null) void openActivityFromLogo();
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => clock().requestAnimationFrame(() => resolve()));
}

export async function thingsNavigateFinish(): Promise<void> {
  sanitizeCurrentThingsCollectionScope();
  ensureThingsWorkspaceStack();
  showThingsLevel();
  thingsNavigatePaint();
  void scheduleThingsLevelDrillHintsAfterNavigate();
  renderNavBreadcrumb();
  updateThingsBackButton();
  await nextFrame();
  await nextFrame();
  if (!isLevelSwipeActive()) resetLevelSwipeStyles();
  resetPlanThingsPageTransition();
}

export async function refreshThingsTabView(): Promise<void> {
  if (uiState.activeTab === "things") await thingsNavigateFinish();
}

export function showThingsLevel(): void {
  thingsLevelViewEl.hidden = false;
  thingsHistoryViewEl.hidden = true;
  syncThingsLevelFabs();
}

export function hideThingsLevel(): void {
  thingsLevelViewEl.hidden = true;
}

// ---- Chat panes ------------------------------------------------------------

function showChatPane(pane: HTMLElement): void {
  for (const el of [chatInboxViewEl, chatRootViewEl, chatDetailViewEl]) el.hidden = el !== pane;
  joinScreen.hidden = true;
}

export function showChatInboxPane(): void {
  showChatPane(chatInboxViewEl);
}

export function showChatThreadPane(): void {
  showChatPane(chatRootViewEl);
}

export function showChatDetailPane(): void {
  showChatPane(chatDetailViewEl);
}

export function showChatRoot(): void {
  if (uiState.chatView === "inbox") showChatInboxPane();
  else showChatThreadPane();
}

export function chatDetailIsOpen(): boolean {
  return uiState.chatNavPath.length > 0;
}

export function chatCanGoBack(): boolean {
  if (uiState.activeTab === "chat") return chatDetailIsOpen() || uiState.chatView === "thread";
  return chatDetailIsOpen();
}

export function chatGoBack(): void {
  if (chatDetailIsOpen()) {
    uiState.chatNavPath = [];
    showChatThreadPane();
    renderNavBreadcrumb();
    void seams.reloadChatMessages();
    return;
  }
  if (uiState.chatView === "thread" && uiState.chatTopicThingId !== null) {
    uiState.chatTopicThingId = null;
    uiState.thingsSelectedEntityId = null;
    showChatThreadPane();
    renderNavBreadcrumb();
    void seams.reloadChatMessages();
    return;
  }
  if (uiState.chatView === "thread") openChatInbox();
}

export function openChatMessageDetail(id: string, label: string): void {
  uiState.chatNavPath = [{ id, label }];
  renderNavBreadcrumb();
  const message = seams.findCachedChatMessage(id.replace(/^msg:/, ""));
  if (message) showChatDetail(message);
}

export function showChatDetail(message: CachedChatMessage): void {
  chatDetailTextEl.textContent = message.text;
  chatDetailTextEl.dir = "auto";
  const sender = message.own
    ? translate("thing.me")
    : message.senderInstallId
      ? (seams.installDisplayLabel(message.senderInstallId) ?? message.senderInstallId.slice(0, 8))
      : "";
  const when = formatFriendlyDateTime(message.relayTs ?? message.createdTs);
  chatDetailMetaEl.textContent = [sender, when].filter((part) => part !== "").join(", ");
  showChatDetailPane();
}

export function openChatInbox(): void {
  clearChatNavigation();
  uiState.thingsSelectedEntityId = null;
  showChatInboxPane();
  seams.renderChatInbox();
  renderNavBreadcrumb();
  updateThingsBackButton();
}

// ---- Breadcrumbs -----------------------------------------------------------

export function renderBreadcrumb(container: HTMLElement, items: readonly BreadcrumbItem[]): void {
  container.replaceChildren();
  items.forEach((item, index) => {
    if (index > 0) {
      const sep = document.createElement("span");
      sep.className = "breadcrumb-sep";
      sep.textContent = "›";
      container.append(sep);
    }
    let el: HTMLElement;
    if (item.action) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "breadcrumb-btn";
      const action = item.action;
      button.addEventListener("click", () => action());
      el = button;
    } else {
      el = document.createElement("span");
      el.className = "breadcrumb-current";
    }
    el.textContent = item.label;
    el.dir = "auto";
    if (item.key) {
      el.dataset["breadcrumbKey"] = item.key;
      if (item.key === uiState.thingsSelectedBreadcrumbKey) el.classList.add("breadcrumb-btn--selected");
    }
    container.append(el);
  });
}

export function syncBreadcrumbSelectionClasses(): void {
  for (const el of navBreadcrumbTrailEl.querySelectorAll<HTMLElement>("[data-breadcrumb-key]")) {
    el.classList.toggle("breadcrumb-btn--selected", el.dataset["breadcrumbKey"] === uiState.thingsSelectedBreadcrumbKey);
  }
}

export function flashElement(element: Element, className: string, durationMs = 260): void {
  element.classList.remove(className);
  void (element as HTMLElement).offsetWidth;
  element.classList.add(className);
  clock().setTimeout(() => element.classList.remove(className), durationMs);
}

export function handleBreadcrumbReselect(key: string, target: Element | null, action: () => void): void {
  if (uiState.thingsSelectedBreadcrumbKey === key) {
    action();
    return;
  }
  uiState.thingsSelectedBreadcrumbKey = key;
  uiState.thingsSelectedEntityId = null;
  syncBreadcrumbSelectionClasses();
  syncThingsSelectionClasses();
  if (target) flashElement(target, "breadcrumb-btn--flash", BREADCRUMB_FLASH_MS);
}

function crumbTarget(key: string): Element | null {
  return navBreadcrumbTrailEl.querySelector(`[data-breadcrumb-key="${quoteAttr(key)}"]`);
}

function collectionLabel(id: string): string {
  return uiState.thingsCollections.get(id)?.label ?? id.slice(0, 8);
}

function cutStackTo(depth: number): void {
  const commit = async () => {
    clearThingsListSession();
    uiState.workspaceStack = uiState.workspaceStack.slice(0, depth);
    uiState.chatNavPath = [];
    uiState.thingsHistoryNavPath = [];
    if (uiState.activeTab === "chat") showChatRoot();
    renderNavBreadcrumb();
    updateThingsBackButton();
    if (uiState.activeTab === "things" && isCurrentThingsCollectionScopeValid()) {
      showThingsLevel();
      await thingsNavigateFinish();
    }
  };
  const oneLevel = uiState.workspaceStack.length - depth === 1;
  if (oneLevel && uiState.activeTab === "things" && !isThingsHistoryViewOpen() && !isLevelAnimationRunning()) {
    void animateLevelNavigation({ direction: "parent" }, commit).then((played) => (played ? undefined : commit()));
  } else {
    void commit();
  }
}

function chatItems(): BreadcrumbItem[] {
  const items: BreadcrumbItem[] = [];
  const inboxShown = uiState.chatView === "inbox" && !chatDetailIsOpen();
  items.push({
    key: "crumb:chats",
    label: translate("app.chats"),
    action: () => handleBreadcrumbReselect("crumb:chats", crumbTarget("crumb:chats"), inboxShown ? () => undefined : openChatInbox),
  });
  const conversation = uiState.chatConversationId;
  if (uiState.chatView === "thread" && conversation) {
    const key = `crumb:chat-conversation:${conversation}`;
    const plain = uiState.chatTopicThingId === null && !chatDetailIsOpen();
    items.push({
      key,
      label: collectionLabel(conversation),
      action: () =>
        handleBreadcrumbReselect(key, crumbTarget(key), () => {
          if (!plain) void openChatConversationHook(conversation);
        }),
    });
    const topic = uiState.chatTopicThingId;
    if (topic) {
      const topicKey = `crumb:chat-topic:${topic}`;
      const node = findNodeLabel(topic);
      items.push({
        key: topicKey,
        label: node,
        action: () =>
          handleBreadcrumbReselect(topicKey, crumbTarget(topicKey), () => {
            if (!chatDetailIsOpen()) return;
            uiState.chatNavPath = [];
            showChatThreadPane();
            renderNavBreadcrumb();
          }),
      });
    }
  }
  return items;
}

const knownThingLabels = new Map<string, string>();

/** Remembers the label of a thing read outside the loaded levels (a chat topic). */
export function rememberThingLabel(thingId: string, label: string): void {
  knownThingLabels.set(thingId, label);
}

/** The label remembered for a thing read outside the loaded levels (a chat topic's), if any. */
export function rememberedThingLabel(thingId: string): string | undefined {
  return knownThingLabels.get(thingId);
}

function findNodeLabel(thingId: string): string {
  const roots = [...uiState.thingsCollections.values()].map((entry) => entry.root);
  for (const node of [...uiState.workspaceStack, ...roots]) {
    if (node.id === thingId) return thingRowPrimaryLabel(node);
    const child = (node.children ?? []).find((c) => c.id === thingId);
    if (child) return thingRowPrimaryLabel(child);
  }
  return rememberedThingLabel(thingId) ?? thingId.slice(0, 8);
}

function workspaceItems(): BreadcrumbItem[] {
  const items: BreadcrumbItem[] = [];
  const collectionId = uiState.currentThingsCollectionId as string;
  const stack = uiState.workspaceStack;
  const onThings = uiState.activeTab === "things";
  const historyOpen = uiState.thingsHistoryNavPath.length > 0;
  const rootIsLevel = stack.length <= 1;
  const nothingElse = !chatDetailIsOpen() && !historyOpen;
  const hideCollection = rootIsLevel && nothingElse && (onThings || uiState.activeTab === "chat");
  if (!hideCollection) {
    const key = `crumb:things-collection:${collectionId}`;
    items.push({
      key,
      label: collectionLabel(collectionId),
      action: () =>
        handleBreadcrumbReselect(key, crumbTarget(key), () => {
          if (rootIsLevel && nothingElse) return;
          uiState.thingsSelectedEntityId = null;
          uiState.chatNavPath = [];
          uiState.thingsHistoryNavPath = [];
          showThingsLevel();
          void goWorkspaceRoot().then(() => {
            uiState.thingsSelectedBreadcrumbKey = key;
            syncBreadcrumbSelectionClasses();
          });
        }),
    });
  }
  const last = onThings ? stack.length - 1 : stack.length;
  for (let i = 1; i < last; i += 1) {
    const node = stack[i] as WorkspaceNode;
    const depth = i + 1;
    const key = `crumb:node:${node.id}`;
    items.push({
      key,
      label: thingRowPrimaryLabel(node),
      action: () => {
        if (uiState.workspaceStack.length === depth && nothingElse) {
          uiState.thingsSelectedBreadcrumbKey = key;
          syncBreadcrumbSelectionClasses();
          if (!uiState.itemActionsOpen) {
            seams.openItemActions({
              thingId: node.id,
              label: thingRowPrimaryLabel(node),
              parentId: uiState.workspaceStack[depth - 2]?.id ?? null,
            });
          }
          return;
        }
        uiState.thingsSelectedBreadcrumbKey = key;
        cutStackTo(depth);
      },
    });
  }
  if (historyOpen) {
    const entry = uiState.thingsHistoryNavPath[0] as NavPathEntry | undefined;
    items.push({ label: entry?.label ?? translate("history.title") });
  }
  return items;
}

export function renderNavBreadcrumb(): void {
  sanitizeCurrentThingsCollectionScope();
  const tab = uiState.activeTab;
  const levelShown =
    tab === "things" && uiState.currentThingsCollectionId !== null && !thingsLevelViewEl.hidden && thingsHistoryViewEl.hidden;
  if (tab === "home" || levelShown) {
    navBreadcrumbTrailEl.replaceChildren();
    updateThingsBackButton();
    return;
  }
  if (tab === "chat") {
    renderBreadcrumb(navBreadcrumbTrailEl, chatItems());
  } else if (isCurrentThingsCollectionScopeValid()) {
    renderBreadcrumb(navBreadcrumbTrailEl, workspaceItems());
  } else {
    navBreadcrumbTrailEl.replaceChildren();
  }
  updateThingsBackButton();
  seams.syncChatForWorkspace();
}

export function buildNavPathForActiveTab(): NavPathEntry[] {
  const path: NavPathEntry[] = [];
  if (uiState.activeTab === "chat") {
    path.push({ id: "chats", label: translate("app.chats") });
    if (uiState.chatView === "thread" && uiState.chatConversationId) {
      path.push({ id: `chat-conversation:${uiState.chatConversationId}`, label: collectionLabel(uiState.chatConversationId) });
      if (uiState.chatTopicThingId) path.push({ id: uiState.chatTopicThingId, label: findNodeLabel(uiState.chatTopicThingId) });
    }
    return path;
  }
  const collectionId = uiState.currentThingsCollectionId;
  if (collectionId === null) return [{ id: "home", label: translate("app.home") }];
  const stack = uiState.workspaceStack;
  const onThings = uiState.activeTab === "things";
  if (!(onThings && stack.length <= 1)) {
    path.push({ id: `things-collection:${collectionId}`, label: collectionLabel(collectionId) });
  }
  const last = onThings ? stack.length - 1 : stack.length;
  for (let i = 1; i < last; i += 1) {
    const node = stack[i] as WorkspaceNode;
    path.push({ id: node.id, label: thingRowPrimaryLabel(node) });
  }
  return path;
}

// ---- Plan and Things page switch -------------------------------------------

export async function openActivityFromLogo(): Promise<void> {
  seams.resetPlanSectionsForNavigation();
  await setActiveTab("home");
}

export async function openPlanFromThings(): Promise<void> {
  if (pageTransitionRunning || isLevelAnimationRunning()) {
    cancelLevelSwipe();
    await openActivityFromLogo();
    return;
  }
  if (uiState.activeTab !== "things") {
    await openActivityFromLogo();
    return;
  }
  const played = await playPlanThingsPageTransition("to-plan", openActivityFromLogo);
  if (!played) await openActivityFromLogo();
}

export async function openThingsFromPlan(): Promise<void> {
  if (pageTransitionRunning || isLevelAnimationRunning()) {
    cancelLevelSwipe();
    await setActiveTab("things");
    return;
  }
  if (uiState.activeTab !== "home") {
    await setActiveTab("things");
    return;
  }
  const played = await playPlanThingsPageTransition("to-things", () => setActiveTab("things"));
  if (!played) await setActiveTab("things");
}

export function isPlanThingsPageTransitionActive(): boolean {
  return pageTransitionRunning;
}

const PAGE_CLASSES = [
  "app-content--plan-things-transition",
  "plan-things-transition--to-plan",
  "plan-things-transition--to-things",
  "plan-things-transition--animating",
];

function clearPageTransitionStyles(): void {
  appContentEl.classList.remove(...PAGE_CLASSES);
  homeTabEl.style.transform = "";
  thingsTabEl.style.transform = "";
}

export function resetPlanThingsPageTransition(): void {
  pageTransitionGeneration += 1;
  pageTransitionRunning = false;
  clearPageTransitionStyles();
  showActiveTabPanel();
}

export async function playPlanThingsPageTransition(direction: "to-plan" | "to-things", commit: () => unknown): Promise<boolean> {
  const source = direction === "to-plan" ? "things" : "home";
  const width = appContentEl.clientWidth || thingsTabEl.clientWidth || homeTabEl.clientWidth;
  if (pageTransitionRunning || isLevelAnimationRunning() || uiState.activeTab !== source || !(width > 0)) return false;
  const generation = ++pageTransitionGeneration;
  pageTransitionRunning = true;
  homeTabEl.hidden = false;
  thingsTabEl.hidden = false;
  appContentEl.classList.add("app-content--plan-things-transition", `plan-things-transition--${direction}`);
  if (direction === "to-plan") seams.renderPlan();
  else thingsNavigatePaint();
  const place = (x: number) => {
    homeTabEl.style.transform = `translateX(${x - width}px)`;
    thingsTabEl.style.transform = `translateX(${x}px)`;
  };
  const start = direction === "to-plan" ? 0 : width;
  const end = direction === "to-plan" ? width : 0;
  place(start);
  void appContentEl.offsetWidth;
  await nextFrame();
  if (generation !== pageTransitionGeneration) return false;
  await nextFrame();
  if (generation !== pageTransitionGeneration) return false;
  appContentEl.classList.add("plan-things-transition--animating");
  place(end);
  await new Promise<void>((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      resolve();
    };
    thingsTabEl.addEventListener("transitionend", finish, { once: true });
    clock().setTimeout(finish, PAGE_TRANSITION_SAFETY_MS);
  });
  if (generation !== pageTransitionGeneration) return false;
  try {
    await commit();
  } catch (err) {
    console.warn("[navigation] page transition commit failed", err);
  }
  pageTransitionRunning = false;
  if (generation === pageTransitionGeneration) {
    clearPageTransitionStyles();
    showActiveTabPanel();
  } else {
    clearPageTransitionStyles();
  }
  if (uiState.activeTab === (direction === "to-plan" ? "home" : "things")) showActiveTabPanel();
  return true;
}

// ---- Hooks of the screens that come later in this file's callers -----------

let closeCommandSheetImpl: () => void = () => undefined;
let openChatConversationImpl: (id: string) => Promise<void> = async () => undefined;

export function setNavigationCallbacks(callbacks: {
  closeCommandSheet?: () => void;
  openChatConversation?: (id: string) => Promise<void>;
}): void {
  if (callbacks.closeCommandSheet) closeCommandSheetImpl = callbacks.closeCommandSheet;
  if (callbacks.openChatConversation) openChatConversationImpl = callbacks.openChatConversation;
}

function closeCommandSheetHook(): void {
  closeCommandSheetImpl();
}

function openChatConversationHook(id: string): Promise<void> {
  return openChatConversationImpl(id);
}
