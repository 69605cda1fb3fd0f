// Unread counts of Things collections: a change repaints the collections
// list (when it is showing) and the Recent activity view.

import { uiState } from "../state/ui-state";
import { thingsRepaint } from "./repaint";
import { seams } from "./screen-seams";

function afterUnreadChange(): void {
  if (uiState.currentThingsCollectionId === null) void thingsRepaint({ background: true });
  seams.refreshActivityView();
}

export function bumpThingsCollectionUnread(collectionId: string): void {
  const counts = uiState.thingsCollectionUnreadCounts;
  counts.set(collectionId, (counts.get(collectionId) ?? 0) + 1);
  afterUnreadChange();
}

export function clearThingsCollectionUnread(collectionId: string): void {
  uiState.thingsCollectionUnreadCounts.delete(collectionId);
  afterUnreadChange();
}
