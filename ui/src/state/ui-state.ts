// The UI's one mutable state record, its registry of Things collections with
// their storage keys, the current collection scope and its repair, the tree
// loaders, and the attention and definition-availability caches.

import { getDeletedThings, getRootThingsCollectionThings, getThingColor, getThings } from "../api/things";
import type {
  AttentionEntry,
  AttentionState,
  DefinitionAvailabilityEntry,
  PhotoRef,
  Thing,
  ThingLocation,
} from "../api/records";
import { nowDate } from "../clock";
import { commandHandler, queryHandler } from "../host/host-client";
import { currentLocale, localeTag, translate } from "../i18n/i18n";
import { localDayWindow } from "../local-day";
import { readJson, readText, removeKey, writeJson, writeText } from "./storage";

export const KNOWN_THINGS_COLLECTIONS_STORAGE_KEY = "orvane.thingsCollectionThingIds";
export const REMOVED_THINGS_COLLECTIONS_STORAGE_KEY = "orvane.removedThingsCollectionThingIds";
export const LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY = "orvane.lastActiveThingsCollectionThingId";
export const LEGACY_LOCAL_THING_ORDER_STORAGE_KEY = "orvane.localThingOrderByParent";

/** Keys the local wipe removes; the language choice is kept. */
export const WIPED_STORAGE_KEYS: readonly string[] = [
  KNOWN_THINGS_COLLECTIONS_STORAGE_KEY,
  REMOVED_THINGS_COLLECTIONS_STORAGE_KEY,
  LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY,
  LEGACY_LOCAL_THING_ORDER_STORAGE_KEY,
  "orvane.activitySectionExpanded",
  "orvane.colorTheme",
  "orvane:welcome-first-run-seen",
  "orvane:plan-attention-limits",
];

export const THINGS_COLLECTION_ATTENTION_TIER: Readonly<Record<AttentionState, number>> = {
  active: 0,
  quiet: 1,
  muted: 2,
  archived: 3,
};

// ---- Tree nodes ----------------------------------------------------------

export interface CollectionRootNode {
  id: string;
  label: string;
  type: "things_collection_root";
  color: string | null;
  children: WorkspaceNode[];
  deletedChildren: ThingNode[];
}

export interface ThingNode {
  id: string;
  label: string;
  type: "thing";
  creator: string | null;
  thing_type: string | null;
  status: string | null;
  assignees: string[];
  color: string | null;
  special: boolean;
  helpMe: boolean;
  photo_thumb: string | null;
  photo_content_hash: string | null;
  photo_things_collection_id: string | null;
  location: ThingLocation | null;
  content_locale: string | null;
  thing_type_version: string | null;
  appearance_title: string | null;
  appearance_subtitle: string | null;
  deleted?: true;
  children?: WorkspaceNode[];
  deletedChildren?: ThingNode[];
}

export type WorkspaceNode = CollectionRootNode | ThingNode;

export interface ThingsCollectionEntry {
  id: string;
  label: string;
  root: CollectionRootNode;
  thingType?: string;
}

// ---- The state record ----------------------------------------------------

export interface UiState {
  activeTab: "home" | "things" | "chat";
  currentThingsCollectionId: string | null;
  workspaceStack: WorkspaceNode[];
  chatView: "inbox" | "thread";
  chatConversationId: string | null;
  chatTopicThingId: string | null;
  chatNavPath: unknown[];
  thingsHistoryNavPath: unknown[];
  thingsCollections: Map<string, ThingsCollectionEntry>;
  commandOpen: boolean;
  commandPayload: unknown;
  itemActionsOpen: boolean;
  itemActionsMode: "thing" | "message" | null;
  itemActionsEntityId: string | null;
  itemActionsParentId: string | null;
  itemActionsPlanFlexible: boolean;
  itemActionsShowTodayButton: boolean;
  itemActionsShowNotTodayButton: boolean;
  itemActionsDoDateCache: unknown;
  thingSurfaceEntityId: string | null;
  thingSurfaceParentId: string | null;
  messageActionsMessageId: string | null;
  pendingDeleteDescendantCount: number;
  thingsSelectedEntityId: string | null;
  thingsSelectedBreadcrumbKey: string | null;
  chatConnected: boolean;
  chatConnecting: boolean;
  reconnectTimer: number | null;
  thingsCollectionAttention: Map<string, AttentionState>;
  thingsCollectionDefinitionAvailability: Map<string, Map<string, boolean>>;
  showArchivedThingsCollections: boolean;
  showArchivedPeople: boolean;
  activityShowActivity: boolean;
  deviceClaimGraph: unknown;
  showDoneThings: boolean;
  showDeletedThings: boolean;
  planShowToday: boolean;
  planShowMyPast: boolean;
  planShowMyFlexible: boolean;
  planShowMyScheduled: boolean;
  planShowSchedule: boolean;
  planShowNearby: boolean;
  sessionDoneThingIds: Set<string>;
  thingsCollectionUnreadCounts: Map<string, number>;
  thingsCollectionMenuId: string | null;
  thingDescendantCounts: Map<string, number>;
  thingsCollectionMenuAwaitingName: boolean;
}

export function initialUiState(): UiState {
  return {
    activeTab: "home",
    currentThingsCollectionId: null,
    workspaceStack: [],
    chatView: "inbox",
    chatConversationId: null,
    chatTopicThingId: null,
    chatNavPath: [],
    thingsHistoryNavPath: [],
    thingsCollections: new Map(),
    commandOpen: false,
    commandPayload: null,
    itemActionsOpen: false,
    itemActionsMode: null,
    itemActionsEntityId: null,
    itemActionsParentId: null,
    itemActionsPlanFlexible: false,
    itemActionsShowTodayButton: false,
    itemActionsShowNotTodayButton: false,
    itemActionsDoDateCache: null,
    thingSurfaceEntityId: null,
    thingSurfaceParentId: null,
    messageActionsMessageId: null,
    pendingDeleteDescendantCount: 0,
    thingsSelectedEntityId: null,
    thingsSelectedBreadcrumbKey: null,
    chatConnected: false,
    chatConnecting: false,
    reconnectTimer: null,
    thingsCollectionAttention: new Map(),
    thingsCollectionDefinitionAvailability: new Map(),
    showArchivedThingsCollections: false,
    showArchivedPeople: false,
    activityShowActivity: true,
    deviceClaimGraph: null,
    showDoneThings: false,
    showDeletedThings: false,
    planShowToday: true,
    planShowMyPast: false,
    planShowMyFlexible: true,
    planShowMyScheduled: true,
    planShowSchedule: true,
    planShowNearby: true,
    sessionDoneThingIds: new Set(),
    thingsCollectionUnreadCounts: new Map(),
    thingsCollectionMenuId: null,
    thingDescendantCounts: new Map(),
    thingsCollectionMenuAwaitingName: false,
  };
}

export const uiState: UiState = initialUiState();

/** Puts every field back to its initial value and forgets the presence collection; for tests. */
export function resetUiStateForTests(): void {
  Object.assign(uiState, initialUiState());
  presenceThingsCollectionId = null;
  presenceEntries.clear();
  coordinationThingsCollectionIds.clear();
}

// ---- Labels --------------------------------------------------------------

export function shortId(id: string): string {
  return id.slice(0, 8);
}

/** A label that only stands in for a real name. */
export function isPlaceholderLabel(label: unknown): boolean {
  const text = typeof label === "string" ? label.trim() : "";
  if (text === "") return true;
  const lower = text.toLowerCase();
  return lower === "coordination" || lower.startsWith("coordination ·") || /^[0-9a-f]{8}$/i.test(text);
}

// ---- The presence collection ---------------------------------------------

let presenceThingsCollectionId: string | null = null;
const presenceEntries = new Map<string, ThingsCollectionEntry>();

export function getPresenceThingsCollectionIdCached(): string | null {
  return presenceThingsCollectionId;
}

export function setPresenceThingsCollectionId(id: string | null): void {
  presenceThingsCollectionId = id && id.trim() !== "" ? id : null;
}

function isPresence(id: string): boolean {
  return presenceThingsCollectionId !== null && id === presenceThingsCollectionId;
}

/** Asks the back end once for the presence collection; keeps what it had on failure. */
export async function loadPresenceThingsCollectionId(): Promise<string | null> {
  if (presenceThingsCollectionId) return presenceThingsCollectionId;
  try {
    const result = await queryHandler({ type: "GetPresenceThingsCollectionId" });
    if (typeof result === "string") setPresenceThingsCollectionId(result);
  } catch {
    // the registry simply keeps no presence filter this time
  }
  return presenceThingsCollectionId;
}

/** Drops the presence collection from the registry when it slipped in; persists the list. */
export function dropPresenceFromRegistry(): void {
  if (!presenceThingsCollectionId || !uiState.thingsCollections.has(presenceThingsCollectionId)) return;
  uiState.thingsCollections.delete(presenceThingsCollectionId);
  persistKnownThingsCollectionThingIds([...uiState.thingsCollections.keys()]);
}

// ---- Coordination collections --------------------------------------------

const coordinationThingsCollectionIds = new Set<string>();

/** Whether a collection has a consent record (the contacts screens answer once they are there). */
let hasConsentRecord: (id: string) => boolean = () => false;

export function setConsentRecordLookup(lookup: (id: string) => boolean): void {
  hasConsentRecord = lookup;
}

/** Marks a collection as a coordination collection for the page's lifetime; blank ids are ignored. */
export function markCoordinationThingsCollection(id: string): void {
  const trimmed = id.trim();
  if (trimmed !== "") coordinationThingsCollectionIds.add(trimmed);
}

/** A collection shared after a contact: its root's type is "coordination", it was marked so, or it has a consent record. */
export function isCoordinationThingsCollection(id: string): boolean {
  const trimmed = id.trim();
  if (trimmed === "") return false;
  const type = uiState.thingsCollections.get(trimmed)?.thingType ?? uiState.thingsCollections.get(id)?.thingType ?? "";
  return type.trim().toLowerCase() === "coordination" || coordinationThingsCollectionIds.has(trimmed) || hasConsentRecord(trimmed);
}

// ---- Persisted id lists --------------------------------------------------

function readIdList(key: string): string[] | null {
  const value = readJson(key);
  return Array.isArray(value) ? (value as unknown[]).filter((v): v is string => typeof v === "string") : null;
}

export function loadKnownThingsCollectionThingIds(): string[] {
  const value = readJson(KNOWN_THINGS_COLLECTIONS_STORAGE_KEY);
  if (!Array.isArray(value)) return [];
  const kept = (value as unknown[]).filter(
    (v): v is string => typeof v === "string" && v.trim() !== "" && !isPresence(v),
  );
  if (kept.length !== value.length) writeJson(KNOWN_THINGS_COLLECTIONS_STORAGE_KEY, kept);
  return kept;
}

export function persistKnownThingsCollectionThingIds(ids: readonly string[]): void {
  writeJson(
    KNOWN_THINGS_COLLECTIONS_STORAGE_KEY,
    ids.filter((id) => !isPresence(id)),
  );
}

function persistRegistry(): void {
  persistKnownThingsCollectionThingIds([...uiState.thingsCollections.keys()]);
}

export function isThingsCollectionRemovedFromDevice(id: string): boolean {
  return readIdList(REMOVED_THINGS_COLLECTIONS_STORAGE_KEY)?.includes(id) ?? false;
}

export function clearThingsCollectionRemovedFromDevice(id: string): void {
  const ids = readIdList(REMOVED_THINGS_COLLECTIONS_STORAGE_KEY);
  if (!ids || !ids.includes(id)) return;
  writeJson(
    REMOVED_THINGS_COLLECTIONS_STORAGE_KEY,
    ids.filter((x) => x !== id),
  );
}

// ---- Registry ------------------------------------------------------------

function newEntry(id: string, label: string, color: string | null = null): ThingsCollectionEntry {
  return {
    id,
    label,
    root: { id, label, type: "things_collection_root", color, children: [], deletedChildren: [] },
  };
}

export function ensureThingsCollectionByThingId(id: string, label?: string | null): ThingsCollectionEntry {
  const given = (label ?? "").trim();
  if (isPresence(id)) {
    let detached = presenceEntries.get(id);
    if (!detached) {
      detached = newEntry(id, given || shortId(id));
      presenceEntries.set(id, detached);
    }
    return detached;
  }
  clearThingsCollectionRemovedFromDevice(id);
  const existing = uiState.thingsCollections.get(id);
  if (existing) {
    if (given !== "" && given !== existing.label && isPlaceholderLabel(existing.label)) {
      existing.label = given;
      existing.root.label = given;
    }
    return existing;
  }
  const entry = newEntry(id, given || shortId(id));
  uiState.thingsCollections.set(id, entry);
  persistRegistry();
  return entry;
}

export interface RootThingLike {
  id: string;
  label?: string | null;
  color?: string | null;
  thing_type?: string | null;
}

export function ensureThingsCollectionFromThing(thing: RootThingLike): ThingsCollectionEntry {
  const id = thing.id;
  clearThingsCollectionRemovedFromDevice(id);
  const label = (thing.label ?? "").trim();
  const thingType = (thing.thing_type ?? "").trim();
  if (thingType.toLowerCase() === "coordination") coordinationThingsCollectionIds.add(id);
  const existing = uiState.thingsCollections.get(id);
  if (existing) {
    const keepsOwn = label === "" || (isPlaceholderLabel(label) && !isPlaceholderLabel(existing.label));
    if (!keepsOwn) {
      existing.label = label;
      existing.root.label = label;
    }
    existing.root.color = thing.color ?? null;
    if (thingType !== "") existing.thingType = thingType;
    return existing;
  }
  const entry = newEntry(id, label || shortId(id), thing.color ?? null);
  if (thingType !== "") entry.thingType = thingType;
  uiState.thingsCollections.set(id, entry);
  persistRegistry();
  return entry;
}

export function removeThingsCollectionFromDevice(id: string): void {
  uiState.thingsCollections.delete(id);
  uiState.thingsCollectionAttention.delete(id);
  uiState.thingsCollectionDefinitionAvailability.delete(id);
  uiState.thingsCollectionUnreadCounts.delete(id);
  persistRegistry();
  clearThingsCollectionRemovedFromDevice(id);
  if (uiState.currentThingsCollectionId === id) clearCurrentThingsCollectionScope();
  if (readText(LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY) === id) removeKey(LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY);
}

function isUsableCollectionId(id: string): boolean {
  return !isPresence(id) && !isThingsCollectionRemovedFromDevice(id);
}

export interface InitThingsCollectionsOptions {
  /**
   * Called once every collection is registered and the attention states are
   * in, before the collections' children have loaded: a list of collections
   * can be painted then.
   */
  onRegistered?: () => void;
}

/** Fills the registry from the back end and the stored id list; failures leave what loaded. */
export async function initThingsCollections(options: InitThingsCollectionsOptions = {}): Promise<void> {
  // Read before the roots register: registering writes the list.
  const known = loadKnownThingsCollectionThingIds();
  // The caches do not depend on the roots, so they load alongside them.
  const attention = loadThingsCollectionAttention();
  const availability = loadThingsCollectionDefinitionAvailabilityState();
  const loads: Promise<unknown>[] = [];
  try {
    const roots = await getRootThingsCollectionThings();
    for (const root of Array.isArray(roots) ? roots : []) {
      if (!root || typeof root.id !== "string" || !isUsableCollectionId(root.id)) continue;
      const entry = ensureThingsCollectionFromThing(root);
      loads.push(syncThingsForNode(root.id, entry.root, root.id).catch(() => undefined));
    }
  } catch {
    // the stored ids below still register
  }
  for (const id of known) {
    if (!isUsableCollectionId(id) || uiState.thingsCollections.has(id)) continue;
    const entry = ensureThingsCollectionByThingId(id);
    loads.push(syncThingsForNode(id, entry.root, id).catch(() => undefined));
  }
  await attention;
  try {
    options.onRegistered?.();
  } catch (err) {
    console.error("[ui-state] onRegistered failed", err);
  }
  await Promise.all([...loads, availability]);
}

export function hasVisibleThingsCollectionsOnDevice(): boolean {
  for (const id of uiState.thingsCollections.keys()) {
    if (!isThingsCollectionRemovedFromDevice(id)) return true;
  }
  return false;
}

export function thingsCollectionAttentionFor(id: string): AttentionState {
  return uiState.thingsCollectionAttention.get(id) ?? "active";
}

/** Registered, not archived collections, by label (case and accents ignored). */
export function visibleRoomThingIds(): string[] {
  const collator = new Intl.Collator(localeTag(currentLocale()), { sensitivity: "base" });
  return [...uiState.thingsCollections.values()]
    .filter((entry) => thingsCollectionAttentionFor(entry.id) !== "archived")
    .sort((a, b) => collator.compare(a.label, b.label))
    .map((entry) => entry.id);
}

export function defaultThingsCollectionThingId(): string | null {
  return visibleRoomThingIds()[0] ?? null;
}

export function lastActiveThingsCollectionThingId(): string | null {
  const id = readText(LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY)?.trim();
  if (!id || isThingsCollectionRemovedFromDevice(id) || isPresence(id)) return null;
  if (!uiState.thingsCollections.has(id)) ensureThingsCollectionByThingId(id);
  return id;
}

export async function syncRoomRootColorFromStore(id: string): Promise<void> {
  const entry = uiState.thingsCollections.get(id);
  if (!entry) return;
  try {
    const color = await getThingColor(id);
    entry.root.color = typeof color === "string" ? color : null;
  } catch {
    // the colour stays as it was
  }
}

export function planRoomSummaryLabel(): string {
  const ids = visibleRoomThingIds();
  let quiet = 0;
  let muted = 0;
  for (const id of ids) {
    const state = thingsCollectionAttentionFor(id);
    if (state === "quiet") quiet += 1;
    else if (state === "muted") muted += 1;
  }
  const parts = [
    ids.length === 1 ? translate("plan.roomsOne") : translate("plan.roomsMany", { count: ids.length }),
  ];
  if (quiet > 0) parts.push(quiet === 1 ? translate("plan.quietOne") : translate("plan.quietMany", { count: quiet }));
  if (muted > 0) parts.push(muted === 1 ? translate("plan.mutedOne") : translate("plan.mutedMany", { count: muted }));
  return parts.join(", ");
}

// ---- Tree ----------------------------------------------------------------

function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

export function thingNodeFromRecord(record: Thing, photoCollectionId?: string | null): ThingNode {
  const photo: PhotoRef | undefined = record.photo;
  uiState.thingDescendantCounts.set(
    record.id,
    typeof record.descendant_count === "number" ? record.descendant_count : 0,
  );
  return {
    id: record.id,
    label: typeof record.label === "string" ? record.label : "",
    type: "thing",
    creator: textOrNull(record.creator),
    thing_type: textOrNull(record.thing_type),
    status: textOrNull(record.status),
    assignees: Array.isArray(record.assignees) ? record.assignees.filter((a) => typeof a === "string") : [],
    color: textOrNull(record.color),
    special: record.special === true,
    helpMe: record.help_me === true,
    photo_thumb: textOrNull(photo?.thumb_data_url),
    photo_content_hash: textOrNull(photo?.content_hash),
    photo_things_collection_id: photoCollectionId ?? null,
    location: record.location ?? null,
    content_locale: textOrNull(record.content_locale),
    thing_type_version: textOrNull(record.thing_type_version),
    appearance_title: textOrNull(record.appearance_title),
    appearance_subtitle: textOrNull(record.appearance_subtitle),
  };
}

type NodeWithChildren = { children?: WorkspaceNode[]; deletedChildren?: ThingNode[] };

// Levels whose children hold only the path to a thing opened from elsewhere
// (the Plan, search, a snapshot): painted, they are loaded first.
const partialLevels = new WeakSet<NodeWithChildren>();

/** Marks a level whose listed children are only some of its things. */
export function markLevelPartial(node: NodeWithChildren): void {
  partialLevels.add(node);
}

export function isLevelPartial(node: NodeWithChildren): boolean {
  return partialLevels.has(node);
}

/** Loads a node's things and deleted things together and puts them in place. */
export async function syncThingsForNode(
  nodeId: string,
  node: NodeWithChildren,
  photoCollectionId?: string | null,
): Promise<void> {
  const [things, deleted] = await Promise.all([getThings(nodeId), getDeletedThings(nodeId)]);
  partialLevels.delete(node);
  const kept = (node.children ?? []).filter((child) => child.type !== "thing");
  const loaded = (Array.isArray(things) ? things : []).map((t) => thingNodeFromRecord(t, photoCollectionId));
  node.children = [...kept, ...loaded];
  node.deletedChildren = (Array.isArray(deleted) ? deleted : []).map((t) => ({
    ...thingNodeFromRecord(t, photoCollectionId),
    deleted: true as const,
  }));
}

function findThingChild(node: NodeWithChildren, thingId: string): ThingNode | null {
  const found = (node.children ?? []).find((child) => child.type === "thing" && child.id === thingId);
  return (found as ThingNode | undefined) ?? null;
}

/** The thing child with that id, reloading the node while the index catches up. */
export async function resolveDirectThingChild(
  node: NodeWithChildren & { id: string },
  thingId: string,
): Promise<ThingNode | null> {
  const first = findThingChild(node, thingId);
  if (first) return first;
  await syncThingsForNode(node.id, node);
  const second = findThingChild(node, thingId);
  if (second) return second;
  const listed = await getThings(node.id);
  if (!Array.isArray(listed) || !listed.some((t) => t.id === thingId)) return null;
  await syncThingsForNode(node.id, node);
  return findThingChild(node, thingId);
}

export function ensureThingsWorkspaceStack(): void {
  const id = uiState.currentThingsCollectionId;
  if (!id) return;
  if (!uiState.thingsCollections.has(id) && isUsableCollectionId(id)) ensureThingsCollectionByThingId(id);
  if (!isCurrentThingsCollectionScopeValid()) {
    sanitizeCurrentThingsCollectionScope();
    return;
  }
  const entry = uiState.thingsCollections.get(id);
  if (entry && uiState.workspaceStack.length === 0) uiState.workspaceStack = [entry.root];
}

// ---- Scope ---------------------------------------------------------------

export function isCurrentThingsCollectionScopeValid(): boolean {
  const id = uiState.currentThingsCollectionId;
  return id !== null && uiState.thingsCollections.has(id) && !isThingsCollectionRemovedFromDevice(id);
}

function isRegisteredVisible(id: string): boolean {
  return uiState.thingsCollections.has(id) && !isThingsCollectionRemovedFromDevice(id);
}

/** Clears a scope or a chat whose collection is gone; true when anything changed. */
export function sanitizeCurrentThingsCollectionScope(): boolean {
  let changed = false;
  if (uiState.currentThingsCollectionId !== null && !isCurrentThingsCollectionScopeValid()) {
    clearCurrentThingsCollectionScope();
    changed = true;
  }
  const chat = uiState.chatConversationId;
  if (chat !== null && !isRegisteredVisible(chat)) {
    clearChatNavigation();
    changed = true;
  }
  return changed;
}

export function clearCurrentThingsCollectionScope(): void {
  uiState.currentThingsCollectionId = null;
  uiState.workspaceStack = [];
  uiState.thingsHistoryNavPath = [];
  uiState.thingsSelectedEntityId = null;
  uiState.thingsSelectedBreadcrumbKey = null;
}

export function clearChatNavigation(): void {
  uiState.chatView = "inbox";
  uiState.chatConversationId = null;
  uiState.chatTopicThingId = null;
  uiState.chatNavPath = [];
}

export function clearThingsListSession(): void {
  uiState.sessionDoneThingIds.clear();
  uiState.showDoneThings = false;
  uiState.showDeletedThings = false;
}

export function setThingSurfaceContext(entityId: string | null, parentId: string | null): void {
  uiState.thingSurfaceEntityId = entityId;
  uiState.thingSurfaceParentId = parentId;
}

export function clearThingSurfaceContext(): void {
  setThingSurfaceContext(null, null);
}

/** Scopes the Things tab to a collection; a removed one is never entered. */
export async function enterThingsCollection(id: string): Promise<boolean> {
  if (isThingsCollectionRemovedFromDevice(id) || isPresence(id)) return false;
  const entry = ensureThingsCollectionByThingId(id);
  uiState.currentThingsCollectionId = id;
  uiState.workspaceStack = [entry.root];
  writeText(LAST_ACTIVE_THINGS_COLLECTION_STORAGE_KEY, id);
  uiState.thingsSelectedEntityId = null;
  uiState.thingsSelectedBreadcrumbKey = null;
  uiState.thingsHistoryNavPath = [];
  await syncThingsForNode(id, entry.root, id);
  return true;
}

// ---- Attention and definitions -------------------------------------------

function isAttentionState(value: unknown): value is AttentionState {
  return value === "active" || value === "quiet" || value === "muted" || value === "archived";
}

/** Replaces the attention map; a failure keeps the previous one. */
export async function loadThingsCollectionAttention(): Promise<void> {
  try {
    const result = await queryHandler({ type: "GetThingsCollectionAttention" });
    if (!Array.isArray(result)) return;
    const next = new Map<string, AttentionState>();
    for (const item of result as AttentionEntry[]) {
      if (item && typeof item.thingsCollectionThingId === "string" && isAttentionState(item.state)) {
        next.set(item.thingsCollectionThingId, item.state);
      }
    }
    uiState.thingsCollectionAttention = next;
  } catch {
    // previous cache stays
  }
}

export async function setThingsCollectionAttention(id: string, state: AttentionState): Promise<void> {
  await commandHandler({ type: "SetThingsCollectionAttention", things_collection_thing_id: id, state });
  uiState.thingsCollectionAttention.set(id, state);
}

export function listBundledDefinitionPackStatuses(collectionId: string): Promise<unknown> {
  return queryHandler({ type: "ListBundledDefinitionPackStatuses", things_collection_thing_id: collectionId });
}

export function adoptDefinitionPack(collectionId: string, packId: string): Promise<unknown> {
  return commandHandler({ type: "AdoptDefinitionPack", things_collection_thing_id: collectionId, pack_id: packId });
}

/** With an id, replaces that collection's map; without, rebuilds all. Failures keep the cache. */
export async function loadThingsCollectionDefinitionAvailabilityState(collectionId?: string | null): Promise<void> {
  let result: unknown;
  try {
    result = await queryHandler({
      type: "GetThingsCollectionDefinitionAvailability",
      things_collection_thing_id: collectionId ?? null,
    });
  } catch {
    return;
  }
  if (!Array.isArray(result)) return;
  const maps = new Map<string, Map<string, boolean>>();
  for (const item of result as DefinitionAvailabilityEntry[]) {
    if (!item || typeof item.thingsCollectionThingId !== "string" || typeof item.definitionId !== "string") continue;
    if (collectionId && item.thingsCollectionThingId !== collectionId) continue;
    let map = maps.get(item.thingsCollectionThingId);
    if (!map) {
      map = new Map();
      maps.set(item.thingsCollectionThingId, map);
    }
    map.set(item.definitionId, item.enabled === true);
  }
  if (collectionId) {
    uiState.thingsCollectionDefinitionAvailability.set(collectionId, maps.get(collectionId) ?? new Map());
  } else {
    uiState.thingsCollectionDefinitionAvailability = maps;
  }
}

export async function setThingsCollectionDefinitionAvailability(
  collectionId: string,
  definitionId: string,
  enabled: boolean,
): Promise<void> {
  await commandHandler({
    type: "SetThingsCollectionDefinitionAvailability",
    things_collection_thing_id: collectionId,
    definition_id: definitionId,
    enabled,
  });
}

export function listDefinitionUpgradeCandidates(collectionId: string): Promise<unknown> {
  return queryHandler({ type: "ListDefinitionUpgradeCandidates", things_collection_thing_id: collectionId });
}

export async function dismissDefinitionUpgrade(
  collectionId: string,
  fromDefinitionId: string,
  toDefinitionId: string,
): Promise<void> {
  await commandHandler({
    type: "DismissDefinitionUpgrade",
    things_collection_thing_id: collectionId,
    from_definition_id: fromDefinitionId,
    to_definition_id: toDefinitionId,
  });
}

export function isDefinitionEnabledForCollection(collectionId: string, definitionId: string): boolean {
  return uiState.thingsCollectionDefinitionAvailability.get(collectionId)?.get(definitionId) === true;
}

export function enabledExternalDefinitionIdsForCollection(collectionId: string): string[] {
  const map = uiState.thingsCollectionDefinitionAvailability.get(collectionId);
  return map ? [...map].filter(([, enabled]) => enabled).map(([id]) => id) : [];
}

// ---- Calendar day --------------------------------------------------------

export function localTodayWindowIso(): { start: string; end: string } {
  const { start, end } = localDayWindow();
  return { start: start.toISOString(), end: end.toISOString() };
}

export function isDoDateToday(iso: unknown): boolean {
  if (typeof iso !== "string" || iso === "") return false;
  const { start, end } = localTodayWindowIso();
  return start <= iso && iso < end;
}

export function isTimestampToday(ts: unknown): boolean {
  if (typeof ts !== "string" && typeof ts !== "number") return false;
  if (ts === "") return false;
  const at = new Date(ts);
  if (Number.isNaN(at.getTime())) return false;
  const today = nowDate();
  return (
    at.getFullYear() === today.getFullYear() && at.getMonth() === today.getMonth() && at.getDate() === today.getDate()
  );
}

// ---- Reset ---------------------------------------------------------------

export function resetUiStateAfterWipe(): void {
  uiState.thingsCollections.clear();
  uiState.thingsCollectionAttention.clear();
  uiState.thingsCollectionDefinitionAvailability.clear();
  uiState.thingsCollectionUnreadCounts.clear();
  uiState.thingsCollectionMenuId = null;
  uiState.thingsCollectionMenuAwaitingName = false;
  clearCurrentThingsCollectionScope();
  clearChatNavigation();
  uiState.sessionDoneThingIds.clear();
}

export function clearLocalAppStorage(): void {
  for (const key of WIPED_STORAGE_KEYS) removeKey(key);
}
