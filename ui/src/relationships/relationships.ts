// Relationships: the coordination Things collections two parties share after
// a contact over a public listing. They are listed apart from the person's
// own collections, behind one "Relationships" row and in this overlay.

import { applyThingAccent } from "../colors";
import { attentionHouseIcon } from "../blocks/icons";
import { relationshipsCloseBtn, relationshipsListEl, relationshipsOverlayEl } from "../elements";
import { currentLocale, localeTag, translate } from "../i18n/i18n";
import { openChatConversation } from "../nav/open-things";
import {
  isCoordinationThingsCollection,
  isThingsCollectionRemovedFromDevice,
  markCoordinationThingsCollection,
  THINGS_COLLECTION_ATTENTION_TIER,
  thingsCollectionAttentionFor,
  uiState,
  type ThingsCollectionEntry,
} from "../state/ui-state";
import { installScreenSeams, seams } from "../things/screen-seams";

export interface RelationshipRoom {
  id: string;
  label: string;
}

/** Whether this user's own contact request for a collection still waits (the contact screens answer once they are there). */
let isPendingRequester: (id: string) => boolean = () => false;

export function setPendingRequesterLookup(lookup: (id: string) => boolean): void {
  isPendingRequester = lookup;
}

function registered(): ThingsCollectionEntry[] {
  return [...uiState.thingsCollections.values()].filter(
    (entry) => isCoordinationThingsCollection(entry.id) && !isThingsCollectionRemovedFromDevice(entry.id),
  );
}

/** Coordination collections not archived and not a pending request to this user, in registry order. */
export function listActiveRelationshipRooms(): RelationshipRoom[] {
  return registered()
    .filter((entry) => thingsCollectionAttentionFor(entry.id) !== "archived" && !seams.isAwaitingContactConsent(entry.id))
    .map((entry) => ({ id: entry.id, label: entry.label }));
}

export function listArchivedRelationshipRooms(): RelationshipRoom[] {
  return registered()
    .filter((entry) => thingsCollectionAttentionFor(entry.id) === "archived")
    .map((entry) => ({ id: entry.id, label: entry.label }));
}

export function hasVisibleRelationships(): boolean {
  return listActiveRelationshipRooms().length > 0 || listArchivedRelationshipRooms().length > 0;
}

/** Active rooms with unread messages (rooms, not messages). */
export function relationshipsUnreadBadgeCount(): number {
  return listActiveRelationshipRooms().filter((room) => (uiState.thingsCollectionUnreadCounts.get(room.id) ?? 0) > 0).length;
}

function collator(): Intl.Collator {
  return new Intl.Collator(localeTag(currentLocale()), { sensitivity: "base" });
}

/** Active rooms by attention, then unread (more first), then label; archived ones by label. */
export function orderedRelationshipRooms(): { active: RelationshipRoom[]; archived: RelationshipRoom[] } {
  const compare = collator();
  const unread = (id: string) => uiState.thingsCollectionUnreadCounts.get(id) ?? 0;
  const active = listActiveRelationshipRooms().sort(
    (a, b) =>
      THINGS_COLLECTION_ATTENTION_TIER[thingsCollectionAttentionFor(a.id)] - THINGS_COLLECTION_ATTENTION_TIER[thingsCollectionAttentionFor(b.id)] ||
      unread(b.id) - unread(a.id) ||
      compare.compare(a.label, b.label),
  );
  const archived = listArchivedRelationshipRooms().sort((a, b) => compare.compare(a.label, b.label));
  return { active, archived };
}

// ---- The overlay ---------------------------------------------------------------

let showArchived = false;
let wired = false;

function roomRow(room: RelationshipRoom, archived: boolean): HTMLLIElement {
  const state = thingsCollectionAttentionFor(room.id);
  const li = document.createElement("li");
  li.className = `relationships-row entity-item--attention-${state}`;
  li.dataset["thingsCollectionId"] = room.id;
  applyThingAccent(li, uiState.thingsCollections.get(room.id)?.root.color ?? null);
  const button = document.createElement("button");
  button.type = "button";
  button.className = "relationships-row__btn";
  const first = document.createElement("span");
  first.className = "relationships-row__title";
  first.append(attentionHouseIcon(state));
  const label = document.createElement("span");
  label.className = "relationships-row__label";
  label.dir = "auto";
  label.textContent = room.label;
  first.append(label);
  const unread = uiState.thingsCollectionUnreadCounts.get(room.id) ?? 0;
  if (unread > 0) {
    const badge = document.createElement("span");
    badge.className = "chat-inbox-unread";
    badge.textContent = unread > 99 ? "99+" : String(unread);
    first.append(badge);
  }
  const meta = document.createElement("span");
  meta.className = "relationships-row__meta";
  meta.textContent = translate(
    archived ? "relationships.archivedMeta" : isPendingRequester(room.id) ? "relationships.pendingMeta" : "relationships.openMeta",
  );
  button.append(first, meta);
  button.addEventListener("click", () => {
    closeRelationshipsOverlay();
    void openChatConversation(room.id, { label: room.label });
  });
  li.append(button);
  return li;
}

export function renderRelationshipsList(): void {
  const { active, archived } = orderedRelationshipRooms();
  relationshipsListEl.replaceChildren();
  if (active.length === 0 && archived.length === 0) {
    const empty = document.createElement("li");
    empty.className = "relationships-empty";
    empty.textContent = translate("relationships.empty");
    relationshipsListEl.append(empty);
    return;
  }
  for (const room of active) relationshipsListEl.append(roomRow(room, false));
  if (archived.length > 0) {
    const li = document.createElement("li");
    li.className = "relationships-toggle";
    const toggle = document.createElement("button");
    toggle.type = "button";
    toggle.className = "btn btn-ghost relationships-toggle__btn";
    toggle.setAttribute("aria-expanded", String(showArchived));
    toggle.textContent = showArchived ? translate("relationships.hideArchived") : translate("relationships.showArchived", { count: archived.length });
    toggle.addEventListener("click", () => {
      showArchived = !showArchived;
      renderRelationshipsList();
    });
    li.append(toggle);
    relationshipsListEl.append(li);
    if (showArchived) for (const room of archived) relationshipsListEl.append(roomRow(room, true));
  }
}

export function openRelationshipsOverlay(): void {
  if (!wired) {
    wired = true;
    relationshipsCloseBtn.addEventListener("click", closeRelationshipsOverlay);
    relationshipsOverlayEl.addEventListener("click", (event) => {
      if (event.target === relationshipsOverlayEl) closeRelationshipsOverlay();
    });
  }
  relationshipsOverlayEl.hidden = false;
  renderRelationshipsList();
}

export function closeRelationshipsOverlay(): void {
  relationshipsOverlayEl.hidden = true;
}

/** The collections list's Relationships row and its counts. */
export function installRelationships(): void {
  installScreenSeams({
    openRelationships: openRelationshipsOverlay,
    visibleRelationshipsCount: () => listActiveRelationshipRooms().length + listArchivedRelationshipRooms().length,
    relationshipsUnreadCount: relationshipsUnreadBadgeCount,
    markCoordinationCollection: markCoordinationThingsCollection,
  });
}

export function resetRelationshipsForTests(): void {
  showArchived = false;
}
