// The Things tab's one list: the list of Things collections, or one level of
// the open collection's tree, with its header, sections, drill indicators,
// selection classes, back buttons and floating buttons. What a tap on a row
// does is decided by the navigation layer from the data-entity-* attributes
// written here.
//
// This module paints the level (its list, the empty-level reloads, the
// paint entry points); each other concern has a module of its own beside
// it, re-exported here under the names the rest of the UI imports.

import {
  thingsDocumentViewEl,
  thingsLevelMetaEl,
  thingsLevelTitleEl,
  thingsListEl,
} from "../elements";
import {
  clearCurrentThingsCollectionScope,
  ensureThingsWorkspaceStack,
  isCurrentThingsCollectionScopeValid,
  isLevelPartial,
  syncThingsForNode,
  uiState,
  type WorkspaceNode,
} from "../state/ui-state";
import { sleep } from "../clock";
import { updateThingsBackButton, syncThingsNavBackLayout } from "./back-buttons";
import { renderThingsCollectionsListInto } from "./collections-list";
import { resetFloatingButtonsForTests, runTypeChooserRule, syncThingsLevelFabs } from "./floating-buttons";
import { resetGetStartedPanelForTests } from "./get-started-panel";
import { installHeaderListeners, paintThingsLevelHeader, renderThingsRootHeader, resetLevelHeaderForTests, resetThingsLevelScroll, setHeader } from "./level-header";
import { listState, resetListStateForTests } from "./list-state";
import { seams } from "./screen-seams";
import { sectionHeader, sectionRows, thingsToggleSection } from "./sections";
import { syncThingsSelectionClasses } from "./selection";
import { isDoneBeforeSession, visibleChildren, visibleDeletedChildren } from "./thing-labels";
import { renderThingRow } from "./thing-rows";
import { topWorkspaceNode } from "./things-view";

export * from "./back-buttons";
export * from "./collections-list";
export * from "./drill-hints";
export { setFabGlyph, syncThingsLevelFabs } from "./floating-buttons";
export * from "./hit-testing";
export {
  paintThingsLevelHeader,
  renderThingsPeekHeader,
  renderThingsRootHeader,
  renderThingsRootPeekHeader,
  resetThingsLevelScroll,
  suppressThingsLevelHeaderClickAfterSwipe,
  syncThingsLevelHeaderElevation,
  thingsOpenLevelHeaderActions,
} from "./level-header";
export { currentRenderGeneration } from "./list-state";
export { formatSectionToggleTitle, mountSectionToggleButton, thingsToggleSection } from "./sections";
export * from "./selection";
export {
  appendEntityText,
  formatThingDisplayLabel,
  formatThingMeta,
  isDoneBeforeSession,
  isUnitDefinitionThing,
  thingRowAriaLabel,
  thingRowPrimaryLabel,
  thingRowSecondaryMeta,
  thingsLevelDisplayTitle,
  visibleChildren,
  visibleDeletedChildren,
} from "./thing-labels";
export { quoteAttr, renderThingRow, updateRowDrillIndicator, type ThingRowOptions } from "./thing-rows";
export {
  findThingInWorkspace,
  isAtThingsCollectionRoot,
  isAtThingsCollectionsList,
  isNavBackToActivity,
  isThingsBackAtHome,
  isThingsHistoryViewOpen,
  isThingsKeyboardNavView,
  isThingsLevelHierarchyView,
  thingHasDrillableChildren,
  topWorkspaceNode,
} from "./things-view";

let lastPaintedLevelId: string | null = null;

const EMPTY_LEVEL_RETRY_MS = [50, 120, 250, 500] as const;
const EMPTY_LEVEL_MAX_LOADS = 5;

/** Forgets the counters and flags; for tests. */
export function resetThingsListForTests(): void {
  resetListStateForTests();
  lastPaintedLevelId = null;
  resetGetStartedPanelForTests();
  resetFloatingButtonsForTests();
  resetLevelHeaderForTests();
}

// ---- Level lists -----------------------------------------------------------

function collectionIdOf(): string | null {
  return uiState.currentThingsCollectionId;
}

function applyInventoryView(list: HTMLElement, node: WorkspaceNode, atRoot: boolean): void {
  const collectionId = collectionIdOf();
  if (!collectionId) return;
  if (atRoot) seams.applyCollectionInventoryToList(list, collectionId, { ensureGrouping: true });
  else if (seams.isInventoryFolderThing(node)) seams.applyCollectionInventoryToList(list, collectionId, {});
}

function isRootNode(node: WorkspaceNode): boolean {
  return node.type === "things_collection_root";
}

/** Renders the rows of node into a list; `things-list` keeps its section rules. */
export function renderThingsListInto(
  list: HTMLElement,
  node: WorkspaceNode,
  options: { interactive?: boolean; force?: boolean } = {},
): void {
  const isMain = list === thingsListEl;
  if (isMain) {
    if (listState.sectionRenderInProgress) return;
    if (listState.sectionToggled && !options.force) return;
    if (options.force) listState.sectionToggled = false;
  }
  const interactive = options.interactive ?? true;
  const children = visibleChildren(node);
  const open = children.filter((child) => !isDoneBeforeSession(child));
  const done = children.filter(isDoneBeforeSession);
  const deleted = visibleDeletedChildren(node);
  if (children.length === 0 && deleted.length === 0) {
    list.replaceChildren();
    if (isRootNode(node)) {
      list.hidden = false;
      applyInventoryView(list, node, true);
    } else if (seams.isInventoryFolderThing(node)) {
      list.hidden = false;
      applyInventoryView(list, node, false);
    } else {
      list.hidden = true;
    }
    return;
  }
  list.hidden = false;
  const fragment = document.createDocumentFragment();
  for (const thing of open) {
    fragment.append(renderThingRow(thing, { interactive, reorderable: true, canDrill: true }));
  }
  if (done.length > 0) {
    const toggle = interactive ? () => thingsToggleSection("done", node) : undefined;
    fragment.append(sectionHeader("done", "done things", uiState.showDoneThings, done.length, toggle));
    if (uiState.showDoneThings) fragment.append(...sectionRows("done", done, interactive));
  }
  if (deleted.length > 0) {
    const toggle = interactive ? () => thingsToggleSection("deleted", node) : undefined;
    fragment.append(sectionHeader("deleted", "deleted things", uiState.showDeletedThings, deleted.length, toggle));
    if (uiState.showDeletedThings) fragment.append(...sectionRows("deleted", deleted, interactive));
  }
  const focused = focusedRowZone(list);
  list.replaceChildren(fragment);
  if (focused) refocusRowZone(list, focused);
  applyInventoryView(list, node, isRootNode(node));
  if (isMain) {
    const map = new Map<string, { label: string; thing_type_version: string | null }>();
    for (const child of children) map.set(child.id, { label: child.label, thing_type_version: child.thing_type_version });
    seams.applyListAffordances(list, map);
  }
}


/** The row zone that has the focus inside a list: its row's id and which zone it is. */
function focusedRowZone(list: HTMLElement): { rowId: string; zone: string } | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || !list.contains(active)) return null;
  const row = active.closest<HTMLElement>("[data-thing-id], [data-things-collection-id]");
  const rowId = row?.dataset["thingId"] ?? row?.dataset["thingsCollectionId"];
  if (!rowId) return null;
  return { rowId, zone: active.classList.contains("entity-item-zone--actions") ? "entity-item-zone--actions" : "entity-item-zone--main" };
}

// A repaint replaces the rows: the focus (given back by a sheet that closed, say) moves to the same zone of the new row.
function refocusRowZone(list: HTMLElement, focused: { rowId: string; zone: string }): void {
  const rows = list.querySelectorAll<HTMLElement>("[data-thing-id], [data-things-collection-id]");
  const row = [...rows].find((r) => (r.dataset["thingId"] ?? r.dataset["thingsCollectionId"]) === focused.rowId);
  row?.querySelector<HTMLElement>(`.${focused.zone}`)?.focus({ preventScroll: true });
}

// ---- Paint entry points ----------------------------------------------------

export function renderThingsLevel(): void {
  listState.sectionToggled = false;
  listState.renderGeneration += 1;
  if (uiState.currentThingsCollectionId === null) {
    lastPaintedLevelId = null;
    renderThingsRootHeader();
    installHeaderListeners();
    const empty = renderThingsCollectionsListInto(thingsListEl);
    syncThingsLevelFabs({ collectionsEmpty: empty });
    syncThingsSelectionClasses();
    syncThingsNavBackLayout();
    updateThingsBackButton();
    return;
  }
  ensureThingsWorkspaceStack();
  if (uiState.workspaceStack.length === 0) {
    if (uiState.currentThingsCollectionId !== null) {
      clearCurrentThingsCollectionScope();
      renderThingsLevel();
      return;
    }
    setHeader(thingsLevelTitleEl, thingsLevelMetaEl, "", false, "");
    thingsListEl.replaceChildren();
    thingsListEl.hidden = true;
    syncThingsLevelFabs();
    syncThingsSelectionClasses();
    syncThingsNavBackLayout();
    return;
  }
  const node = topWorkspaceNode() as WorkspaceNode;
  paintThingsLevelHeader(node);
  installHeaderListeners();
  if (node.id !== lastPaintedLevelId) {
    resetThingsLevelScroll();
    lastPaintedLevelId = node.id;
  }
  paintThingsList(node);
  syncThingsLevelFabs();
  syncThingsSelectionClasses();
  syncThingsNavBackLayout();
  updateThingsBackButton();
}

export const paintThingsLevel = renderThingsLevel;

export function paintThingsList(node: WorkspaceNode, options: { force?: boolean } = {}): void {
  if (options.force) {
    listState.sectionToggled = false;
    listState.renderGeneration += 1;
  }
  if (seams.isDragSessionActive()) return;
  if (node.type === "thing" && node.thing_type === "document") {
    const generation = listState.renderGeneration;
    thingsListEl.hidden = true;
    thingsDocumentViewEl.hidden = false;
    seams
      .showDocumentView(node)
      .then(() => {
        if (generation === listState.renderGeneration) syncThingsLevelFabs();
      })
      .catch((err: unknown) => console.warn("[things-list] document view failed", err));
    return;
  }
  seams.hideDocumentView();
  thingsDocumentViewEl.hidden = true;
  if (visibleChildren(node).length === 0 && visibleDeletedChildren(node).length === 0) {
    renderThingsListInto(thingsListEl, node, { force: true });
    void reloadEmptyLevel(node);
    return;
  }
  renderThingsListInto(thingsListEl, node, { interactive: true, force: true });
  if (isLevelPartial(node)) void completePartialLevel(node);
}

const completing = new WeakMap<WorkspaceNode, Promise<void>>();

/** Loads a level that lists only the path to a thing opened from elsewhere, and paints it whole. */
function completePartialLevel(node: WorkspaceNode): Promise<void> {
  const running = completing.get(node);
  if (running) return running;
  const done = syncThingsForNode(node.id, node, uiState.currentThingsCollectionId)
    .then(() => {
      if (uiState.activeTab === "things" && topWorkspaceNode() === node && !seams.isDragSessionActive()) {
        renderThingsListInto(thingsListEl, node, { interactive: true, force: true });
        syncThingsLevelFabs();
        syncThingsSelectionClasses();
      }
    })
    .catch((err: unknown) => console.warn("[things-list] loading the level failed", err))
    .finally(() => completing.delete(node));
  completing.set(node, done);
  return done;
}

/** Reloads an empty level a few times while the index catches up, then offers the type chooser. */
async function reloadEmptyLevel(node: WorkspaceNode): Promise<void> {
  const generation = listState.renderGeneration;
  const stillCurrent = () =>
    generation === listState.renderGeneration && uiState.activeTab === "things" && topWorkspaceNode() === node;
  for (let load = 1; load <= EMPTY_LEVEL_MAX_LOADS; load += 1) {
    if (load > 1) await sleep(EMPTY_LEVEL_RETRY_MS[load - 2] ?? 500);
    if (!stillCurrent()) return;
    try {
      await syncThingsForNode(node.id, node, uiState.currentThingsCollectionId);
    } catch {
      // retried on the same schedule; the cache is shown after the last try
    }
    if (!stillCurrent()) return;
    const empty = visibleChildren(node).length === 0 && visibleDeletedChildren(node).length === 0;
    if (!empty) break;
    if (load < EMPTY_LEVEL_MAX_LOADS) runTypeChooserRule(node, false);
  }
  if (!stillCurrent()) return;
  thingsListEl.hidden = false;
  renderThingsListInto(thingsListEl, node, { force: true });
  syncThingsLevelFabs();
  const empty = visibleChildren(node).length === 0 && visibleDeletedChildren(node).length === 0;
  runTypeChooserRule(node, empty);
}

export function refreshThingsListAtCurrentLevel(): void {
  if (uiState.currentThingsCollectionId === null) {
    renderThingsCollectionsListInto(thingsListEl);
  } else {
    ensureThingsWorkspaceStack();
    const node = topWorkspaceNode();
    if (node) paintThingsList(node);
  }
  syncThingsSelectionClasses();
}

export function isScopeValidForList(): boolean {
  return isCurrentThingsCollectionScopeValid();
}
