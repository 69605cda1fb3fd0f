// Unread chat messages: per Things collection (every message of others that
// arrived while its thread was not shown, whichever thread of the
// collection it sits in), and per thing for the threads of things, so the
// collection's badge can lead to the message and the thing's row and the
// Chat tab can be marked. A change repaints the collections list and the
// open level (when showing), the Recent activity view and the tab's mark.

import { tabChatBtn } from "../elements";
import { translate } from "../i18n/i18n";
import { uiState } from "../state/ui-state";
import { noteThingThreadMessage, takeThingThread, unreadThingThreads } from "../state/unread-threads";
import { thingsRepaint } from "./repaint";
import { seams } from "./screen-seams";

function paintTabMark(): void {
  let total = 0;
  for (const n of uiState.thingsCollectionUnreadCounts.values()) total += n;
  let mark = tabChatBtn.querySelector<HTMLElement>(".tab-unread-mark");
  if (total === 0) {
    mark?.remove();
    tabChatBtn.removeAttribute("data-unread");
    return;
  }
  if (!mark) {
    mark = document.createElement("span");
    mark.className = "tab-unread-mark";
    tabChatBtn.append(mark);
  }
  mark.textContent = total > 99 ? "99+" : String(total);
  mark.setAttribute("aria-label", translate("chat.unreadCount", { count: total }));
  tabChatBtn.dataset["unread"] = String(total);
}

function afterUnreadChange(collectionId: string): void {
  paintTabMark();
  const levelShown = uiState.activeTab === "things" && uiState.currentThingsCollectionId === collectionId;
  if (uiState.currentThingsCollectionId === null || levelShown) void thingsRepaint({ background: true });
  seams.refreshActivityView();
}

/** One more unread message of others in the collection; `thingId` names its thread when it is a thing's. */
export function bumpThingsCollectionUnread(
  collectionId: string,
  message?: { id: string; thingId: string; createdTs: string },
): void {
  const counts = uiState.thingsCollectionUnreadCounts;
  counts.set(collectionId, (counts.get(collectionId) ?? 0) + 1);
  if (message && message.thingId !== "" && message.thingId !== collectionId) noteThingThreadMessage(collectionId, message);
  afterUnreadChange(collectionId);
}

/** Unread messages of the collection's own thread (those of its things' threads left out). */
export function collectionThreadUnread(collectionId: string): number {
  const total = uiState.thingsCollectionUnreadCounts.get(collectionId) ?? 0;
  const inThings = unreadThingThreads(collectionId).reduce((sum, t) => sum + t.count, 0);
  return Math.max(0, total - inThings);
}

function setCollectionTotal(collectionId: string, total: number): void {
  if (total > 0) uiState.thingsCollectionUnreadCounts.set(collectionId, total);
  else uiState.thingsCollectionUnreadCounts.delete(collectionId);
}

/** The collection's own thread was read: its things' threads stay unread. */
export function clearThingsCollectionUnread(collectionId: string): void {
  setCollectionTotal(collectionId, unreadThingThreads(collectionId).reduce((sum, t) => sum + t.count, 0));
  afterUnreadChange(collectionId);
}

/** A thing's thread was read. */
export function clearThingThreadUnread(thingId: string): void {
  const thread = takeThingThread(thingId);
  if (!thread) return;
  const total = uiState.thingsCollectionUnreadCounts.get(thread.collectionId) ?? 0;
  setCollectionTotal(thread.collectionId, total - thread.count);
  afterUnreadChange(thread.collectionId);
}
