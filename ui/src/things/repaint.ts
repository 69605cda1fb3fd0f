// The repaint hooks every Things mutation goes through, and the wait for the
// thing index to show a change.

import { getThing, waitForThingIndexReady } from "../api/things";
import { sleep } from "../clock";
import {
  ensureThingsCollectionByThingId,
  ensureThingsWorkspaceStack,
  getPresenceThingsCollectionIdCached,
  syncRoomRootColorFromStore,
  syncThingsForNode,
  uiState,
  type WorkspaceNode,
} from "../state/ui-state";
import { cancelLevelSwipe } from "./level-swipe";
import { seams } from "./screen-seams";
import { thingsListEl } from "../elements";
import {
  paintThingsLevelHeader,
  paintThingsList,
  quoteAttr,
  renderThingRow,
  renderThingsLevel,
  syncThingsLevelFabs,
  syncThingsSelectionClasses,
  topWorkspaceNode,
  updateThingsBackButton,
} from "./things-list";

/** Delays between the reloads that wait for a change to reach the thing index. */
export const INDEX_WAIT_DELAYS_MS: readonly number[] = [0, 40, 80, 160, 320, 640, 1000];

/**
 * Reloads the node's children after each delay until `done` holds; true when
 * it did. A failed reload counts as "not yet".
 */
export async function reloadChildrenUntil(
  node: WorkspaceNode,
  done: (node: WorkspaceNode) => boolean,
  delays: readonly number[] = INDEX_WAIT_DELAYS_MS,
): Promise<boolean> {
  for (const delay of delays) {
    await sleep(delay);
    try {
      await syncThingsForNode(node.id, node, uiState.currentThingsCollectionId);
    } catch {
      continue;
    }
    if (done(node)) return true;
  }
  return false;
}

function onThingsTab(): boolean {
  return uiState.activeTab === "things";
}

export async function thingsRepaint(options: { background?: boolean } = {}): Promise<void> {
  if (!onThingsTab() && !options.background) return;
  if (uiState.currentThingsCollectionId === null) {
    if (onThingsTab()) renderThingsLevel();
    return;
  }
  ensureThingsWorkspaceStack();
  const node = topWorkspaceNode();
  if (!node) {
    if (onThingsTab()) renderThingsLevel();
    return;
  }
  try {
    await syncThingsForNode(node.id, node, uiState.currentThingsCollectionId);
  } catch (err) {
    console.warn("[things] reload failed", err);
  }
  if (topWorkspaceNode() !== node) return;
  if (!onThingsTab()) return;
  paintThingsLevelHeader(node);
  paintThingsList(node, { force: true });
  syncThingsLevelFabs();
  syncThingsSelectionClasses();
  updateThingsBackButton();
}

export async function thingsAfterMutation(options: { stackChange?: "pop-to-parent"; parentId?: string | null } = {}): Promise<void> {
  await waitForThingIndexReady();
  if (options.stackChange === "pop-to-parent") {
    if (onThingsTab()) thingsNavigatePaint();
    return;
  }
  const parentId = options.parentId ?? null;
  if (parentId !== null) {
    const node = uiState.workspaceStack.find((n) => n.id === parentId);
    if (node) {
      try {
        await syncThingsForNode(node.id, node, uiState.currentThingsCollectionId);
      } catch (err) {
        console.warn("[things] reload failed", err);
      }
    }
  }
  await thingsRepaint();
}

/**
 * Repaints the one row of a thing in the level shown, from the cached node;
 * true when it did. A row that would change section (or is not shown) is
 * left for a level repaint.
 */
export function thingsRepaintRow(thingId: string): boolean {
  if (!onThingsTab() || seams.isDragSessionActive()) return false;
  const node = topWorkspaceNode();
  const row = thingsListEl.querySelector<HTMLElement>(`li.entity-item[data-thing-id="${quoteAttr(thingId)}"]`);
  if (!node || !row) return false;
  const section = row.dataset["thingsSectionMember"] as "done" | "deleted" | undefined;
  const pool = section === "deleted" ? node.deletedChildren ?? [] : node.children ?? [];
  const thing = pool.find((child) => child.id === thingId);
  if (!thing || thing.type !== "thing") return false;
  const done = thing.status === "done" && !uiState.sessionDoneThingIds.has(thing.id);
  if (section !== "deleted" && done !== (section === "done")) return false;
  const fresh = renderThingRow(thing, {
    interactive: true,
    reorderable: row.dataset["thingReorderable"] === "true",
    canDrill: section !== "deleted",
    ...(section ? { section } : {}),
  });
  // Only this row's selection state is new; the level's other rows keep theirs.
  const selected = uiState.thingsSelectedEntityId === thingId;
  fresh.classList.toggle("entity-item--selected", selected);
  for (const zone of fresh.firstElementChild?.children ?? []) zone.setAttribute("aria-pressed", String(selected));
  // The same shape (a rename, a new date) is written into the row in place:
  // no new elements to style and lay out, and focus stays where it was.
  if (row.getAttribute("data-thing-reorderable") !== fresh.getAttribute("data-thing-reorderable") || !sameShape(row, fresh)) {
    row.replaceWith(fresh);
  } else {
    copyInto(row, fresh);
  }
  return true;
}

const TEXT_NODE = 3;
const COMMENT_NODE = 8;

/** Same tags and children all the way down; form controls never count as the same. */
export function sameShape(a: Node, b: Node): boolean {
  if (a.nodeType !== b.nodeType || a.nodeName !== b.nodeName) return false;
  if (a.nodeName === "INPUT" || a.nodeName === "SELECT" || a.nodeName === "TEXTAREA") return false;
  const left = a.childNodes;
  const right = b.childNodes;
  if (left.length !== right.length) return false;
  for (let i = 0; i < left.length; i += 1) {
    if (!sameShape(left[i] as Node, right[i] as Node)) return false;
  }
  return true;
}

/** Writes source's attributes and texts into target, a tree of the same shape, touching only what differs. */
export function copyInto(target: Node, source: Node): void {
  if (target.nodeType === TEXT_NODE || target.nodeType === COMMENT_NODE) {
    if (target.nodeValue !== source.nodeValue) target.nodeValue = source.nodeValue;
    return;
  }
  const to = target as Element;
  const from = source as Element;
  for (const name of to.getAttributeNames()) {
    if (!from.hasAttribute(name)) to.removeAttribute(name);
  }
  for (const name of from.getAttributeNames()) {
    const value = from.getAttribute(name) ?? "";
    if (to.getAttribute(name) === value) continue;
    // The page's style policy refuses style attributes; the style object is allowed.
    if (name === "style") (to as HTMLElement).style.cssText = value;
    else to.setAttribute(name, value);
  }
  const into = target.childNodes;
  const out = source.childNodes;
  for (let i = 0; i < into.length; i += 1) copyInto(into[i] as Node, out[i] as Node);
}

/**
 * After a change to one thing: waits for the index, reloads the parent's
 * children and repaints that thing's row, or the level when the row cannot
 * be repainted alone.
 */
export async function thingsAfterRowMutation(thingId: string, parentId: string | null): Promise<void> {
  await waitForThingIndexReady();
  const node = parentId === null ? topWorkspaceNode() : uiState.workspaceStack.find((n) => n.id === parentId) ?? null;
  if (node) {
    try {
      await syncThingsForNode(node.id, node, uiState.currentThingsCollectionId);
    } catch (err) {
      console.warn("[things] reload failed", err);
    }
  }
  if (node !== topWorkspaceNode()) return;
  if (!thingsRepaintRow(thingId)) await thingsRepaint();
}

/** Whether every cached copy of the thing in the levels open holds `label`. */
function cachedLabelsAre(thingId: string, label: string): boolean {
  for (const node of uiState.workspaceStack) {
    for (const copy of [node, ...(node.children ?? []), ...(node.deletedChildren ?? [])]) {
      if (copy.id === thingId && copy.label !== label) return false;
    }
  }
  return true;
}

/**
 * After a rename whose new label is already in the cached copies and the row:
 * waits for the index and asks for that one thing. Only when the stored label
 * is not the one shown (renamed again elsewhere meanwhile) is the parent
 * reloaded and the row repainted, so a rename does not reload the level.
 */
export async function thingsAfterRename(thingId: string, label: string, parentId: string | null): Promise<void> {
  await waitForThingIndexReady();
  try {
    const stored = (await getThing(thingId)) as { label?: unknown } | null;
    // A level reloaded while the index still held the old label put that label back in the cache and the row.
    if (stored?.label === label && cachedLabelsAre(thingId, label)) return;
  } catch {
    // Unreadable: the reload below shows what is stored.
  }
  await thingsAfterRowMutation(thingId, parentId);
}

export function thingsNavigatePaint(): void {
  cancelLevelSwipe();
  renderThingsLevel();
}

export async function thingsOnProjectionUpdate(collectionId: string): Promise<void> {
  if (collectionId === getPresenceThingsCollectionIdCached()) return;
  const entry = ensureThingsCollectionByThingId(collectionId);
  await Promise.all([
    syncThingsForNode(collectionId, entry.root, collectionId).catch(() => undefined),
    syncRoomRootColorFromStore(collectionId),
  ]);
  if (uiState.currentThingsCollectionId !== collectionId) {
    seams.refreshActivityView();
    return;
  }
  ensureThingsWorkspaceStack();
  for (const node of [...uiState.workspaceStack]) {
    if (node === entry.root) continue;
    await syncThingsForNode(node.id, node, collectionId).catch(() => undefined);
  }
  if (onThingsTab()) await thingsRepaint();
  seams.refreshActivityView();
}

export function refreshThingsProjectionFromStore(collectionId: string): Promise<void> {
  return thingsOnProjectionUpdate(collectionId);
}

export const refreshRoomProjectionFromStore = refreshThingsProjectionFromStore;
