// Finding a thing node in the workspace the Things tab holds: the level
// stack first, then the open collection's tree.

import { uiState, type ThingNode, type WorkspaceNode } from "../state/ui-state";

function search(node: WorkspaceNode | undefined, id: string, depth: number): ThingNode | null {
  if (!node || depth > 64) return null;
  if (node.type === "thing" && node.id === id) return node;
  for (const child of node.children ?? []) {
    const found = search(child, id, depth + 1);
    if (found) return found;
  }
  return null;
}

export function findWorkspaceNode(id: string): ThingNode | null {
  for (let i = uiState.workspaceStack.length - 1; i >= 0; i -= 1) {
    const node = uiState.workspaceStack[i];
    if (node?.type === "thing" && node.id === id) return node;
    for (const child of node?.children ?? []) if (child.type === "thing" && child.id === id) return child;
  }
  const collection = uiState.currentThingsCollectionId ? uiState.thingsCollections.get(uiState.currentThingsCollectionId) : undefined;
  return search(collection?.root, id, 0);
}
