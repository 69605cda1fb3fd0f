// Where the Things tab is: the collections list, a collection's root, the
// history view, the level view; and the workspace nodes it shows.

import { thingsHistoryViewEl, thingsLevelViewEl } from "../elements";
import { uiState, type ThingNode, type WorkspaceNode } from "../state/ui-state";

export function isThingsHistoryViewOpen(): boolean {
  return !thingsHistoryViewEl.hidden;
}

export function isAtThingsCollectionsList(): boolean {
  return uiState.currentThingsCollectionId === null;
}

export function isAtThingsCollectionRoot(): boolean {
  return uiState.currentThingsCollectionId !== null && uiState.workspaceStack.length <= 1;
}

export function isThingsBackAtHome(): boolean {
  return isAtThingsCollectionsList();
}

export function isNavBackToActivity(): boolean {
  return (
    uiState.activeTab === "things" &&
    uiState.thingsHistoryNavPath.length === 0 &&
    uiState.chatNavPath.length === 0 &&
    isAtThingsCollectionsList()
  );
}

export function isThingsKeyboardNavView(): boolean {
  return uiState.activeTab === "things" && !thingsLevelViewEl.hidden && thingsHistoryViewEl.hidden;
}

export function isThingsLevelHierarchyView(): boolean {
  return isThingsKeyboardNavView() && uiState.currentThingsCollectionId !== null;
}

export function thingHasDrillableChildren(node: WorkspaceNode): boolean {
  if ((node.children ?? []).some((child) => child.type === "thing")) return true;
  return (uiState.thingDescendantCounts.get(node.id) ?? 0) > 0;
}

export function findThingInWorkspace(id: string): ThingNode | null {
  for (const node of uiState.workspaceStack) {
    if (node.type === "thing" && node.id === id) return node;
    for (const list of [node.children ?? [], node.deletedChildren ?? []]) {
      const found = list.find((child) => child.type === "thing" && child.id === id);
      if (found) return found as ThingNode;
    }
  }
  return null;
}

export function topWorkspaceNode(): WorkspaceNode | null {
  return uiState.workspaceStack[uiState.workspaceStack.length - 1] ?? null;
}

export function levelViewShown(): boolean {
  return uiState.activeTab === "things" && !thingsLevelViewEl.hidden && thingsHistoryViewEl.hidden;
}
