// The list of Things collections: active ones by attention, unread count and
// name, the contact inbox and relationships rows, and the archived section.

import { applyThingAccent } from "../colors";
import { attentionHouseIcon, mailIcon, peopleIcon } from "../blocks/icons";
import { currentLocale, localeTag, translate } from "../i18n/i18n";
import {
  isCoordinationThingsCollection,
  isThingsCollectionRemovedFromDevice,
  THINGS_COLLECTION_ATTENTION_TIER,
  thingsCollectionAttentionFor,
  uiState,
  type ThingsCollectionEntry,
} from "../state/ui-state";
import { seams } from "./screen-seams";
import { mountSectionToggleButton } from "./sections";
import { syncThingsSelectionClasses } from "./selection";
import { appendEntityText, span } from "./thing-labels";

function collator(): Intl.Collator {
  return new Intl.Collator(localeTag(currentLocale()), { sensitivity: "base" });
}

export function activeCollectionsInOrder(): ThingsCollectionEntry[] {
  const compare = collator();
  const unread = (id: string) => uiState.thingsCollectionUnreadCounts.get(id) ?? 0;
  return [...uiState.thingsCollections.values()]
    .filter(
      (entry) =>
        thingsCollectionAttentionFor(entry.id) !== "archived" &&
        !isThingsCollectionRemovedFromDevice(entry.id) &&
        !seams.isAwaitingContactConsent(entry.id) &&
        !isCoordinationThingsCollection(entry.id),
    )
    .sort(
      (a, b) =>
        THINGS_COLLECTION_ATTENTION_TIER[thingsCollectionAttentionFor(a.id)] -
          THINGS_COLLECTION_ATTENTION_TIER[thingsCollectionAttentionFor(b.id)] ||
        unread(b.id) - unread(a.id) ||
        compare.compare(a.label, b.label),
    );
}

export function archivedCollectionsInOrder(): ThingsCollectionEntry[] {
  const compare = collator();
  return [...uiState.thingsCollections.values()]
    .filter(
      (entry) =>
        thingsCollectionAttentionFor(entry.id) === "archived" &&
        !isThingsCollectionRemovedFromDevice(entry.id) &&
        !isCoordinationThingsCollection(entry.id),
    )
    .sort((a, b) => compare.compare(a.label, b.label));
}

function collectionRow(entry: ThingsCollectionEntry, archived: boolean): HTMLLIElement {
  const tier = thingsCollectionAttentionFor(entry.id);
  const li = document.createElement("li");
  li.className = `entity-item entity-item--has-in entity-item--attention-${tier}`;
  li.dataset["thingsCollectionId"] = entry.id;
  if (archived) li.dataset["thingsSectionMember"] = "archived";
  applyThingAccent(li, entry.root.color);
  const row = document.createElement("div");
  row.className = "entity-item-row entity-item-row--tri";
  const zone = (classes: string, action: string) => {
    const button = document.createElement("button");
    button.type = "button";
    button.className = `entity-item-zone ${classes}`;
    button.dataset["entityAction"] = action;
    button.dataset["entityType"] = "things_collection";
    button.dataset["entityId"] = entry.id;
    button.dataset["entityLabel"] = entry.label;
    return button;
  };
  const actions = zone("entity-item-zone--actions", "things-collection-menu");
  actions.setAttribute("aria-label", translate("app.thingsSettingsFor", { label: entry.label }));
  const house = span("thing-row-house-indicator");
  house.append(attentionHouseIcon(tier));
  actions.append(house);
  const main = zone("entity-item-zone--main", "enter-things-collection");
  main.setAttribute("aria-label", translate("app.openNamed", { label: entry.label }));
  appendEntityText(main, entry.label, null, false, false, false);
  const indicator = span("thing-row-drill-indicator", "›");
  indicator.setAttribute("aria-hidden", "true");
  main.append(indicator);
  row.append(actions, main);
  li.append(row);
  return li;
}

function specialRow(kind: "inbox" | "relationships"): HTMLLIElement {
  const li = document.createElement("li");
  const row = document.createElement("div");
  row.className = "entity-item-row entity-item-row--tri";
  const actions = document.createElement("button");
  actions.type = "button";
  actions.className = "entity-item-zone entity-item-zone--actions";
  actions.setAttribute("aria-hidden", "true");
  actions.tabIndex = -1;
  const main = document.createElement("button");
  main.type = "button";
  main.className = "entity-item-zone entity-item-zone--main";
  let meta = 0;
  if (kind === "inbox") {
    li.className = "entity-item entity-item--inbox";
    for (const el of [li, actions, main]) el.dataset["thingsInboxRow"] = "true";
    actions.append(mailIcon());
    meta = seams.visibleInboxRequestCount();
    main.setAttribute("aria-label", translate("contact.inboxAria"));
    appendEntityText(main, translate("contact.inbox"), meta > 0 ? String(meta) : null, false, false, false);
  } else {
    li.className = "entity-item entity-item--relationships";
    for (const el of [li, actions, main]) el.dataset["thingsRelationshipsRow"] = "true";
    actions.append(peopleIcon());
    meta = seams.relationshipsUnreadCount();
    main.setAttribute("aria-label", translate("relationships.aria"));
    appendEntityText(main, translate("relationships.title"), meta > 0 ? String(meta) : null, false, false, false);
  }
  const indicator = span("thing-row-drill-indicator", "›");
  indicator.setAttribute("aria-hidden", "true");
  main.append(indicator);
  row.append(actions, main);
  li.append(row);
  return li;
}

function archivedSectionRows(archived: readonly ThingsCollectionEntry[], list: HTMLElement): HTMLLIElement[] {
  const header = document.createElement("li");
  header.dataset["thingsSection"] = "archived";
  const fill = () => {
    header.replaceChildren();
    mountSectionToggleButton(header, "archived things", uiState.showArchivedThingsCollections, archived.length, () =>
      toggleArchivedSection(list),
    );
  };
  fill();
  const rows: HTMLLIElement[] = [header];
  if (uiState.showArchivedThingsCollections) rows.push(...archived.map((entry) => collectionRow(entry, true)));
  return rows;
}

function toggleArchivedSection(list: HTMLElement): void {
  uiState.showArchivedThingsCollections = !uiState.showArchivedThingsCollections;
  const header = list.querySelector<HTMLElement>('li[data-things-section="archived"]');
  if (uiState.currentThingsCollectionId !== null || !header) {
    renderThingsCollectionsListInto(list);
    return;
  }
  const archived = archivedCollectionsInOrder();
  for (const row of list.querySelectorAll('[data-things-section-member="archived"]')) row.remove();
  const [fresh, ...rows] = archivedSectionRows(archived, list);
  if (fresh) header.replaceWith(fresh);
  if (fresh && rows.length > 0) fresh.after(...rows);
  syncThingsSelectionClasses();
}

/** Renders the collections list; true when it is empty. */
export function renderThingsCollectionsListInto(list: HTMLElement): boolean {
  const rows: HTMLLIElement[] = [];
  if (seams.hasVisibleInboxRequests()) rows.push(specialRow("inbox"));
  if (seams.visibleRelationshipsCount() > 0) rows.push(specialRow("relationships"));
  for (const entry of activeCollectionsInOrder()) rows.push(collectionRow(entry, false));
  const archived = archivedCollectionsInOrder();
  if (archived.length > 0) rows.push(...archivedSectionRows(archived, list));
  const empty = rows.length === 0;
  if (empty) {
    const li = document.createElement("li");
    li.className = "things-collections-empty";
    li.textContent = translate("app.thingsEmpty");
    rows.push(li);
  }
  list.hidden = false;
  list.replaceChildren(...rows);
  return empty;
}
