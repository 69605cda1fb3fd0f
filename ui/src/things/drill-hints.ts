// The drill hints of a level: which rows have children below them, loaded
// after a navigation and painted onto rows still showing.

import { getThingDescendantCount } from "../api/things";
import { thingsListEl } from "../elements";
import { uiState } from "../state/ui-state";
import { listState } from "./list-state";
import { isDoneBeforeSession, visibleChildren } from "./thing-labels";
import { updateRowDrillIndicator } from "./thing-rows";
import { topWorkspaceNode } from "./things-view";

export async function refreshThingDrillHints(ids: readonly string[]): Promise<void> {
  const missing = ids.filter((id) => !uiState.thingDescendantCounts.has(id));
  await Promise.all(
    missing.map(async (id) => {
      let count = 0;
      try {
        count = (await getThingDescendantCount(id)) ?? 0;
      } catch {
        count = 0;
      }
      uiState.thingDescendantCounts.set(id, typeof count === "number" ? count : 0);
    }),
  );
}

export async function scheduleThingsLevelDrillHintsAfterNavigate(): Promise<void> {
  const node = topWorkspaceNode();
  if (!node) return;
  const children = visibleChildren(node);
  const ids = children
    .filter((child) => !isDoneBeforeSession(child) || uiState.showDoneThings)
    .map((child) => child.id);
  const toggles = listState.sectionToggleGeneration;
  await refreshThingDrillHints(ids);
  if (topWorkspaceNode() !== node || toggles !== listState.sectionToggleGeneration || listState.sectionRenderInProgress || listState.sectionToggled) {
    return;
  }
  const byId = new Map(children.map((child) => [child.id, child]));
  const listed = new Set(ids);
  for (const row of thingsListEl.querySelectorAll<HTMLElement>(".entity-item[data-thing-id]")) {
    const id = row.dataset["thingId"] ?? "";
    const child = byId.get(id);
    if (listed.has(id) && child) updateRowDrillIndicator(row, child, row.dataset["thingDeleted"] !== "true");
  }
}
