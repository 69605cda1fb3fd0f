// Opening a thing, a collection, a conversation or a thing's history from
// anywhere: the workspace stack is rebuilt from the thing's ancestor path or
// walked level by level; and the dispatch of a tap on an entity row.

import { getRoomMessages, getThing, getThingActivity, getThingMessages } from "../api/things";
import { clock } from "../clock";
import { colorFromEventSummary, createThingColorChip } from "../colors";
import {
  activityFabBtn,
  itemActionsOverlayEl,
  thingsFabBtn,
  thingsHistoryListEl,
  thingsHistorySubtitleEl,
  thingsHistoryTitleEl,
  thingsHistoryViewEl,
  thingsLevelViewEl,
  thingsListEl,
} from "../elements";
import { formatDate, formatTs } from "../blocks/time-texts";
import { unnamedDeviceLabel } from "../people/people-tree";
import { historyKindLabel, historySummaryWords } from "./history-words";
import { translate } from "../i18n/i18n";
import { writeText } from "../state/storage";
import {
  ensureThingsCollectionByThingId,
  isThingsCollectionRemovedFromDevice,
  LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY,
  markLevelPartial,
  syncThingsForNode,
  thingNodeFromRecord,
  uiState,
  type ThingNode,
  type WorkspaceNode,
} from "../state/ui-state";
import type { Thing } from "../api/records";
import { isLevelAnimationRunning, isLevelSwipeActive } from "../things/level-swipe";
import { seams } from "../things/screen-seams";
import {
  findThingInWorkspace,
  syncThingsLevelFabs,
  syncThingsSelectionClasses,
  topWorkspaceNode,
  updateThingsBackButton,
} from "../things/things-list";
import { unreadThingThreads, type ThingThreadUnread } from "../state/unread-threads";
import { clearThingThreadUnread, clearThingsCollectionUnread, collectionThreadUnread } from "../things/unread-counts";
import { showCommandToast } from "../sheets/toast";
import {
  flashElement,
  goWorkspaceRoot,
  rememberThingLabel,
  renderNavBreadcrumb,
  selectThingsCollection,
  setActiveTab,
  showChatThreadPane,
  showThingsLevel,
  thingsDrillInto,
  thingsDrillIntoRoom,
  thingsNavigateFinish,
  thingsNavigateUpFromRow,
  workspaceGoBack,
} from "./navigation";
import { clearThingsListSession } from "../state/ui-state";

const RELAY_RECONNECT_MS = 2000;
const TOPIC_PARENT_STEPS = 64;

export interface EntityRef {
  type: string;
  id: string;
  label: string;
  meta: Record<string, unknown> | null;
  action: string | null;
}

interface ThingRecordWithPath extends Thing {
  ancestor_path?: { id: string; label: string }[];
  parent_id?: string;
  do_date?: string | null;
  do_date_set_ts?: string | null;
}

async function readThing(thingId: string): Promise<ThingRecordWithPath> {
  const record = (await getThing(thingId)) as ThingRecordWithPath | null;
  if (!record || typeof record.id !== "string") throw new Error(`Thing ${thingId} not found`);
  return record;
}

// ---- Rebuilding the stack --------------------------------------------------

/**
 * Puts `child` among the node's children in place of the one with its id.
 * When the node did not list it, its list is not the whole level: it is
 * marked partial, and loaded before it is painted.
 */
function placeThingChild(node: WorkspaceNode, child: ThingNode): void {
  const children = node.children ?? [];
  const at = children.findIndex((c) => c.type === "thing" && c.id === child.id);
  if (at >= 0) {
    node.children = children.map((c, i) => (i === at ? child : c));
    return;
  }
  node.children = [...children, child];
  markLevelPartial(node);
}

/**
 * Restarts the stack at the root and places the ancestors; the thing itself
 * is left for the caller. The siblings already listed on each level stay:
 * only the node of the same id is replaced.
 */
export function rebuildStackFromAncestorPath(
  collectionId: string,
  ancestors: readonly { id: string; label: string }[],
  thing: ThingNode,
): boolean {
  const entry = uiState.thingsCollections.get(collectionId);
  if (!entry) return false;
  const stack: WorkspaceNode[] = [entry.root];
  for (const ancestor of ancestors) {
    if (ancestor.id === collectionId) continue;
    const above = stack[stack.length - 1] as WorkspaceNode;
    const known = (above.children ?? []).find((c): c is ThingNode => c.type === "thing" && c.id === ancestor.id);
    let level: ThingNode;
    if (known && known.children !== undefined) {
      level = known;
    } else {
      level = { ...(known ?? thingNodeFromRecord({ id: ancestor.id, label: ancestor.label })), children: [] };
      markLevelPartial(level);
      placeThingChild(above, level);
    }
    stack.push(level);
  }
  const last = stack[stack.length - 1] as WorkspaceNode;
  placeThingChild(last, thing);
  uiState.workspaceStack = stack.filter((node, i) => i === 0 || node.id !== thing.id);
  return true;
}

// ---- Placing and walking ---------------------------------------------------

export async function navigateWorkspaceToThing(thingId: string): Promise<void> {
  const collectionId = uiState.currentThingsCollectionId;
  if (collectionId === null || !uiState.thingsCollections.has(collectionId)) return;
  if (thingId === collectionId) {
    await goWorkspaceRoot();
    return;
  }
  let record: ThingRecordWithPath;
  try {
    record = await readThing(thingId);
  } catch {
    await goWorkspaceRoot();
    return;
  }
  clearThingsListSession();
  const node = thingNodeFromRecord(record, collectionId);
  if (!rebuildStackFromAncestorPath(collectionId, record.ancestor_path ?? [], node)) {
    await goWorkspaceRoot();
    return;
  }
  uiState.workspaceStack = [...uiState.workspaceStack, node];
  await syncThingsForNode(node.id, node, collectionId).catch(() => undefined);
  uiState.thingsHistoryNavPath = [];
  uiState.chatNavPath = [];
  await thingsNavigateFinish();
}

function levelTransitionCanStart(): boolean {
  return (
    !isLevelAnimationRunning() &&
    !isLevelSwipeActive() &&
    !thingsLevelViewEl.hidden &&
    thingsHistoryViewEl.hidden &&
    !uiState.commandOpen &&
    itemActionsOverlayEl.hidden
  );
}

async function walkToThing(thingId: string): Promise<void> {
  const collectionId = uiState.currentThingsCollectionId;
  if (collectionId === null) return;
  if (uiState.activeTab !== "things") await setActiveTab("things");
  if (uiState.activeTab !== "things" || !levelTransitionCanStart()) {
    await navigateWorkspaceToThing(thingId);
    return;
  }
  if (thingId === collectionId) {
    await goWorkspaceRoot();
    return;
  }
  let record: ThingRecordWithPath;
  try {
    record = await readThing(thingId);
  } catch {
    return;
  }
  const target = [collectionId, ...(record.ancestor_path ?? []).map((a) => a.id).filter((id) => id !== collectionId), thingId];
  const current = uiState.workspaceStack.map((node) => node.id);
  let common = 0;
  while (common < current.length && common < target.length && current[common] === target[common]) common += 1;
  if (common === 0) {
    await navigateWorkspaceToThing(thingId);
    return;
  }
  while (uiState.workspaceStack.length > common) {
    const before = uiState.workspaceStack.length;
    if (isLevelAnimationRunning()) {
      clearThingsListSession();
      uiState.workspaceStack = uiState.workspaceStack.slice(0, -1);
    } else {
      await workspaceGoBack();
    }
    if (uiState.workspaceStack.length === before) uiState.workspaceStack = uiState.workspaceStack.slice(0, -1);
  }
  for (const id of target.slice(common)) {
    const before = uiState.workspaceStack.length;
    await thingsDrillInto(id);
    if (uiState.workspaceStack.length === before) {
      // a level that cannot be entered ends the walk where it is
      return;
    }
  }
}

export async function openThingFromActivity(collectionId: string, thingId: string): Promise<void> {
  seams.closeRecentActivity();
  if (uiState.currentThingsCollectionId !== collectionId) await selectThingsCollection(collectionId);
  await walkToThing(thingId);
}

export async function navigateToThing(thingId: string, options: { activeTab?: "things" | "chat" | "home" } = {}): Promise<void> {
  const tab = options.activeTab ?? "things";
  if (tab === "chat") {
    await openChatTopicForThing(thingId);
    return;
  }
  await navigateWorkspaceToThing(thingId);
  await setActiveTab(tab);
}

export async function openRoomFromActivity(collectionId: string): Promise<void> {
  await setActiveTab("things");
  await thingsDrillIntoRoom(collectionId);
}

export async function openPlanThingRowActions(
  thingId: string,
  collectionId: string,
  label: string,
  options: { flexible?: boolean } = {},
): Promise<void> {
  try {
    if (isThingsCollectionRemovedFromDevice(collectionId)) throw new Error("removed");
    const entry = ensureThingsCollectionByThingId(collectionId);
    uiState.currentThingsCollectionId = collectionId;
    writeText(LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY, collectionId);
    uiState.thingsSelectedEntityId = null;
    if (uiState.workspaceStack[0] !== entry.root) uiState.workspaceStack = [entry.root];
    await syncThingsForNode(collectionId, entry.root, collectionId);
    const record = await readThing(thingId);
    const node = thingNodeFromRecord(record, collectionId);
    rebuildStackFromAncestorPath(collectionId, record.ancestor_path ?? [], node);
    seams.openItemActions({
      thingId,
      label,
      parentId: record.parent_id ?? null,
      planFlexible: options.flexible === true,
      doDate: record.do_date ?? null,
      doDateSetTs: record.do_date_set_ts ?? null,
    });
  } catch {
    showCommandToast(translate("toast.openActionsFailed"));
  }
}

// ---- Chats -----------------------------------------------------------------

function switchRelayInBackground(collectionId: string): void {
  seams.switchActiveRelayThingsCollection(collectionId).catch((err: unknown) => {
    console.warn("relay join/subscribe failed", err);
    seams.scheduleRelayReconnect(RELAY_RECONNECT_MS);
  });
}

function showThread(conversationId: string, topic: string | null): Promise<void> {
  if (topic === null) clearThingsCollectionUnread(conversationId);
  else clearThingThreadUnread(topic);
  uiState.chatView = "thread";
  uiState.chatConversationId = conversationId;
  uiState.chatTopicThingId = topic;
  uiState.chatNavPath = [];
  uiState.thingsSelectedEntityId = null;
  showChatThreadPane();
  return setActiveTab("chat").then(() => {
    seams.updateChatComposerPlaceholder();
    void seams.reloadChatMessages();
    renderNavBreadcrumb();
  });
}

export async function openChatConversation(
  collectionId: string,
  options: { label?: string; awaitRelayJoin?: boolean } = {},
): Promise<void> {
  if (isThingsCollectionRemovedFromDevice(collectionId)) return;
  ensureThingsCollectionByThingId(collectionId, options.label);
  await showThread(collectionId, null);
  if (options.awaitRelayJoin) {
    try {
      await seams.switchActiveRelayThingsCollection(collectionId);
    } catch (err) {
      console.warn("relay join/subscribe failed", err);
      seams.scheduleRelayReconnect(RELAY_RECONNECT_MS);
    }
  } else {
    switchRelayInBackground(collectionId);
  }
}

export async function openChatTopicForThing(thingId: string, options: { thingsCollectionId?: string } = {}): Promise<void> {
  let conversation: string | null = options.thingsCollectionId ?? null;
  if (!conversation && uiState.thingsCollections.has(thingId)) conversation = thingId;
  conversation ??= uiState.chatConversationId ?? uiState.currentThingsCollectionId;
  if (!conversation) {
    let at: string | null = thingId;
    for (let step = 0; step < TOPIC_PARENT_STEPS && at; step += 1) {
      let record: ThingRecordWithPath;
      try {
        record = await readThing(at);
      } catch {
        return;
      }
      if (record.id === thingId) rememberThingLabel(thingId, record.appearance_title?.trim() || record.label);
      const parent = record.parent_id ?? null;
      if (parent && uiState.thingsCollections.has(parent)) {
        conversation = parent;
        break;
      }
      at = parent;
    }
  }
  if (!conversation) return;
  if (thingId !== conversation && !findThingInWorkspace(thingId)) {
    // The trail names the topic; a thing outside the loaded levels is read once for its label.
    await readThing(thingId)
      .then((record) => rememberThingLabel(thingId, record.appearance_title?.trim() || record.label))
      .catch(() => undefined);
  }
  await showThread(conversation, thingId === conversation ? null : thingId);
  switchRelayInBackground(conversation);
}

const MESSAGE_WAIT_FRAMES = 60;

/** Flashes and selects a message once its thread has painted it (the thread loads after it opens). */
async function leadToMessage(messageId: string): Promise<void> {
  for (let frame = 0; frame < MESSAGE_WAIT_FRAMES; frame += 1) {
    const element = document.getElementById(`msg-${messageId}`);
    if (element) {
      element.scrollIntoView?.({ block: "center", behavior: "smooth" });
      flashElement(element, "message--flash", MESSAGE_FLASH_MS);
      uiState.thingsSelectedEntityId = `msg:${messageId}`;
      syncThingsSelectionClasses();
      return;
    }
    await new Promise<void>((resolve) => clock().requestAnimationFrame(() => resolve()));
  }
}

/** A thing's thread with unread messages, at its newest one. */
export async function openUnreadThingThread(thread: ThingThreadUnread): Promise<void> {
  const messageId = thread.lastMessageId;
  await openChatTopicForThing(thread.thingId, { thingsCollectionId: thread.collectionId });
  await leadToMessage(messageId);
}

/**
 * A collection's row in the Chat list: its own thread, unless every unread
 * message sits in one of its things' threads; then the newest of those, at
 * its message.
 */
export async function openUnreadOfCollection(collectionId: string, options: { label?: string } = {}): Promise<void> {
  const things = unreadThingThreads(collectionId);
  const first = things[0];
  if (collectionThreadUnread(collectionId) === 0 && first) {
    ensureThingsCollectionByThingId(collectionId, options.label);
    await openUnreadThingThread(first);
    return;
  }
  await openChatConversation(collectionId, options);
}

export async function openRoomChatFromActivity(collectionId: string): Promise<void> {
  seams.closeRecentActivity();
  await openChatConversation(collectionId);
}

export interface MessageActivityEntry {
  id: string;
  thingsCollectionId: string;
  thingId?: string | null;
  attachedThingId?: string | null;
}

export function messageReferencedThingId(entry: MessageActivityEntry): string | null {
  if (entry.attachedThingId) return entry.attachedThingId;
  if (entry.thingId && entry.thingId !== entry.thingsCollectionId) return entry.thingId;
  return null;
}

const MESSAGE_FLASH_MS = 900;
const MESSAGE_TAP_FLASH_MS = 320;

/** Paints the open thread again, then scrolls to the message, flashes and selects it. */
export async function highlightChatMessageInThread(messageId: string): Promise<void> {
  await seams.reloadChatMessages();
  const element = document.getElementById(`msg-${messageId}`);
  if (!element) return;
  element.scrollIntoView?.({ block: "center", behavior: "smooth" });
  flashElement(element, "message--flash", MESSAGE_FLASH_MS);
  uiState.thingsSelectedEntityId = `msg:${messageId}`;
  syncThingsSelectionClasses();
}

export async function openChatFromActivity(entry: MessageActivityEntry): Promise<void> {
  const thingId = messageReferencedThingId(entry);
  if (thingId) await openChatTopicForThing(thingId, { thingsCollectionId: entry.thingsCollectionId });
  else await openChatConversation(entry.thingsCollectionId);
  await highlightChatMessageInThread(entry.id);
}

export async function openChatMessageFromSearch(collectionId: string, thingId: string, messageId: string, label: string): Promise<void> {
  const own = thingId === collectionId;
  if (own) await openChatConversation(collectionId, { label });
  else await openChatTopicForThing(thingId, { thingsCollectionId: collectionId });
  try {
    const messages = own ? await getRoomMessages(collectionId) : await getThingMessages(thingId);
    seams.storeChatMessages(own ? collectionId : thingId, messages);
  } catch {
    return;
  }
  await highlightChatMessageInThread(messageId);
}

export async function openCoordinationContact(collectionId: string, label: string, awaitRelayJoin: boolean): Promise<void> {
  ensureThingsCollectionByThingId(collectionId, label.trim());
  seams.markCoordinationCollection(collectionId);
  await openChatConversation(collectionId, { label: label.trim(), awaitRelayJoin });
  if (uiState.activeTab === "chat" && uiState.chatConversationId === collectionId) {
    showChatThreadPane();
    renderNavBreadcrumb();
    void seams.reloadChatMessages();
    clock().requestAnimationFrame(() => seams.focusChatInput());
  }
}

/** A tap on a chat message: open its thing, or select it first and open its actions on the second tap. */
export function handleChatMessageTap(entity: EntityRef, element: Element): void {
  if (uiState.activeTab !== "chat") return;
  const messageId = entity.id.replace(/^msg:/, "");
  const holder = element.closest<HTMLElement>("[data-attached-thing-id]");
  const attached = holder?.dataset["attachedThingId"] ?? seams.findCachedChatMessage(messageId)?.attachedThingId ?? null;
  if (attached) {
    seams.openChatAttachedThing(attached);
    return;
  }
  if (uiState.thingsSelectedEntityId === entity.id) {
    if (!uiState.itemActionsOpen) seams.openMessageActions(messageId);
    return;
  }
  uiState.thingsSelectedEntityId = entity.id;
  syncThingsSelectionClasses();
  flashElement(element, "message--flash", MESSAGE_TAP_FLASH_MS);
}

// ---- Entity activation -----------------------------------------------------

export function getFocusedEntityFromTarget(element: Element | null): EntityRef | null {
  const el = element?.closest<HTMLElement>("[data-entity-id][data-entity-type]");
  if (!el) return null;
  const id = el.dataset["entityId"];
  const type = el.dataset["entityType"];
  const label = el.dataset["entityLabel"];
  if (!id || !type || label === undefined) return null;
  let meta: Record<string, unknown> | null = null;
  const rawMeta = el.dataset["entityMeta"];
  if (rawMeta) {
    try {
      const parsed: unknown = JSON.parse(rawMeta);
      meta = parsed && typeof parsed === "object" ? (parsed as Record<string, unknown>) : null;
    } catch {
      meta = null;
    }
  }
  return { type, id, label, meta, action: el.dataset["entityAction"] ?? null };
}

export function thingsOpenRowActions(thingId: string, label: string): void {
  uiState.thingsSelectedEntityId = thingId;
  uiState.thingsSelectedBreadcrumbKey = null;
  syncThingsSelectionClasses();
  if (uiState.itemActionsOpen) return;
  seams.openItemActions({ thingId, label, parentId: topWorkspaceNode()?.id ?? null });
}

export const thingsOpenActions = thingsOpenRowActions;

export function clearThingsRowSelection(): void {
  if (uiState.thingsSelectedEntityId === null) return;
  uiState.thingsSelectedEntityId = null;
  syncThingsSelectionClasses();
  if (uiState.itemActionsOpen) seams.closeItemActions();
}

export function triggerAddThingSheet(source: "fab" | "keyboard" | "root_swipe" | "long_press" | "new_row"): void {
  if (source === "fab") {
    const node = topWorkspaceNode();
    if (node && seams.isInventoryFolderThing(node)) {
      seams.openStockProcess(node.id, uiState.currentThingsCollectionId ?? "");
      return;
    }
    seams.openTypeChooser("fab");
    return;
  }
  seams.openTextThingEntry(source);
}

function isDisabled(element: Element): boolean {
  return (element as HTMLButtonElement).disabled === true;
}

export function handleEntityButtonClick(element: Element): void {
  const entity = getFocusedEntityFromTarget(element);
  if (!entity) return;
  const action = entity.action ?? "";
  if (entity.type === "things_collection") {
    if (action === "share") seams.openShareInvite(entity.id);
    else if (action === "menu" || action === "things-collection-menu") seams.openCollectionMenu(entity.id);
    else if (action === "enter-things-collection") void thingsDrillIntoRoom(entity.id);
    else {
      clearThingsRowSelection();
      if (seams.isSettingsOpen()) seams.closeSettings();
      void selectThingsCollection(entity.id).then(() => {
        if (action === "enter" && uiState.activeTab !== "things") return setActiveTab("things");
        return undefined;
      });
    }
    return;
  }
  if (entity.type === "thing") {
    if (action === "up" || action === "drill") {
      if (uiState.currentThingsCollectionId === null) return;
      if (action === "up") thingsNavigateUpFromRow();
      else if (!isDisabled(element)) void thingsDrillInto(entity.id);
      return;
    }
    if (uiState.activeTab !== "things") return;
    if (action === "add-sub") seams.openAddSubThingSheet(entity.id, "keyboard");
    else if (action === "open-stock-process") {
      const holder = element.closest<HTMLElement>("[data-stock-collection-id]");
      seams.openStockProcess(entity.id, holder?.dataset["stockCollectionId"] ?? uiState.currentThingsCollectionId ?? "");
    } else if (action === "open-process") seams.openProcessForThing(entity.id);
    else thingsOpenRowActions(entity.id, entity.label);
    return;
  }
  if (entity.type === "chat_message") handleChatMessageTap(entity, element);
}

let rememberedZone: HTMLElement | null = null;
let swallowListClick = false;

/** The next click on the Things list follows a long press and is ignored. */
export function swallowNextThingsListClick(): void {
  swallowListClick = true;
}

/** The click handler of `things-list`. */
export function handleThingsListClick(event: MouseEvent): void {
  if (seams.consumeDragClickSuppression() || swallowListClick) {
    swallowListClick = false;
    event.preventDefault();
    event.stopPropagation();
    return;
  }
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  if (target.closest("#new-row-btn")) {
    if (uiState.currentThingsCollectionId !== null) triggerAddThingSheet("new_row");
    else seams.createNewCollection();
    return;
  }
  if (target.closest("[data-things-inbox-row]")) {
    seams.openContactInbox();
    return;
  }
  if (target.closest("[data-things-relationships-row]")) {
    seams.openRelationships();
    return;
  }
  const zone = target.closest<HTMLElement>(".entity-item-zone[data-entity-id]") ?? rememberedZone;
  rememberedZone = null;
  const entity = zone ? getFocusedEntityFromTarget(zone) : null;
  if (!zone || !entity) {
    clearThingsRowSelection();
    return;
  }
  if (entity.type === "things_collection") {
    handleEntityButtonClick(zone);
    return;
  }
  if (entity.action === "drill") {
    if (isDisabled(zone)) return;
    if (entity.meta?.["thing_type"] === "photo") seams.openPhotoViewer(entity.id);
    else void thingsDrillInto(entity.id);
    return;
  }
  handleEntityButtonClick(zone);
}

export function rememberPointerDownZone(event: PointerEvent): void {
  rememberPointerDownZoneAt(event.target instanceof Element ? event.target : null);
}

export function rememberPointerDownZoneAt(target: Element | null): void {
  rememberedZone = target?.closest<HTMLElement>(".entity-item-zone[data-entity-id]") ?? null;
}

/** A drag that took the press over forgets the zone it began in. */
export function forgetPointerDownZone(): void {
  rememberedZone = null;
}

/** A click on the level view outside every entity clears the selection. */
export function handleLevelViewClick(event: MouseEvent): void {
  const target = event.target instanceof Element ? event.target : null;
  if (!target || target.closest("[data-entity-id], .things-section-toggle, #thing-level-header, button")) return;
  clearThingsRowSelection();
}

// ---- History ---------------------------------------------------------------

/** The kind label of a history entry. */
export const historyEventKindLabel = historyKindLabel;

/** An install as the person knows it: its person's or device's name, else a new device. */
function nameOfInstall(installId: string): string {
  return seams.installDisplayLabel(installId) ?? unnamedDeviceLabel(installId);
}

interface HistoryEntry {
  event_type?: string;
  payload_summary?: string;
  thing_id?: string;
  timestamp?: string;
  actor_install_id?: string | null;
  extra_indicator?: string | null;
}

function historyItem(className: string, text?: string): HTMLLIElement {
  const li = document.createElement("li");
  li.className = className;
  if (text !== undefined) li.textContent = text;
  return li;
}

function renderHistoryEntry(entry: HistoryEntry): HTMLLIElement {
  const li = historyItem("thing-history-event");
  const type = entry.event_type ?? "";
  const summary = document.createElement("div");
  summary.className = "thing-history-event-summary";
  const color = colorFromEventSummary(type, entry.payload_summary);
  if (color) summary.append(createThingColorChip(color));
  const body = document.createElement("div");
  const text = document.createElement("span");
  text.className = "thing-history-event-summary-text";
  text.textContent = historySummaryWords(type, entry.payload_summary ?? "", nameOfInstall);
  body.append(text);
  summary.append(body);
  li.append(summary);
  const extra = (entry.extra_indicator ?? "").trim();
  if (extra !== "") {
    const el = document.createElement("span");
    el.className = "thing-history-event-extra";
    el.textContent = extra;
    li.append(el);
  }
  const kind = document.createElement("span");
  kind.className = "thing-history-event-kind";
  kind.textContent = historyEventKindLabel(type);
  li.append(kind);
  const actor = document.createElement("span");
  actor.className = "thing-history-event-time";
  const installId = entry.actor_install_id ?? "";
  actor.textContent = installId ? translate("history.byName", { actor: nameOfInstall(installId) }) : translate("history.byUnknown");
  li.append(actor);
  const time = document.createElement("time");
  time.className = "thing-history-event-time";
  const ts = entry.timestamp ?? "";
  time.dateTime = ts;
  const date = formatDate(ts);
  const clockText = formatTs(ts);
  // An entry whose time cannot be read says nothing rather than a machine's text.
  time.textContent = date && clockText ? `${date}, ${clockText}` : date || clockText;
  li.append(time);
  return li;
}

export function showThingsHistory(): void {
  thingsLevelViewEl.hidden = true;
  thingsHistoryViewEl.hidden = false;
  thingsFabBtn.hidden = true;
  activityFabBtn.hidden = true;
}

export async function openThingHistory(thingId: string, label: string): Promise<void> {
  if (uiState.activeTab !== "things") await setActiveTab("things");
  uiState.thingsHistoryNavPath = [{ id: thingId, label: translate("history.title") }];
  showThingsHistory();
  renderNavBreadcrumb();
  updateThingsBackButton();
  thingsHistoryTitleEl.textContent = translate("history.title");
  thingsHistorySubtitleEl.textContent = label;
  thingsHistoryListEl.replaceChildren();
  let entries: HistoryEntry[];
  try {
    const result = await getThingActivity(thingId);
    entries = Array.isArray(result) ? (result as HistoryEntry[]) : [];
  } catch {
    thingsHistoryListEl.replaceChildren(historyItem("thing-history-event thing-history-event--empty", translate("history.loadFailed")));
    return;
  }
  if (uiState.thingsHistoryNavPath.length === 0) return;
  if (entries.length === 0) {
    thingsHistoryListEl.replaceChildren(historyItem("thing-history-event thing-history-event--empty", translate("history.noEvents")));
    return;
  }
  thingsHistoryListEl.replaceChildren(...[...entries].reverse().map(renderHistoryEntry));
}

export function thingsHistoryVisible(): boolean {
  return !thingsHistoryViewEl.hidden;
}
