// The Recent activity feed (the latest things and chat messages of every
// collection on this device, newest first) with its Get started block when
// there is no collection yet, and the wiring of both Get started forms.

import { getThingsCollectionActivity } from "../api/things";
import { attentionHouseIcon } from "../blocks/icons";
import { createEntityLabelElement } from "../blocks/label-links";
import { formatTimeAgo } from "../blocks/time-texts";
import { clock } from "../clock";
import { applySpecialClass, applyThingAccent } from "../colors";
import {
  activityFeedEl,
  activityJoinErrorEl,
  activityJoinInputEl,
  activityJoinInviteDetailsEl,
  activityJoinInviteToggleBtn,
  activityJoinNumpadEl,
  activityTopSpacerEl,
  homeEmptyStateEl,
  homeJoinInviteDetailsEl,
  homeJoinInviteToggleBtn,
  homeThingsCollectionJoinErrorEl,
  homeThingsCollectionJoinInputEl,
  homeThingsCollectionJoinNumpadEl,
} from "../elements";
import { currentLocale, localeTag, translate } from "../i18n/i18n";
import {
  hasVisibleThingsCollectionsOnDevice,
  isThingsCollectionRemovedFromDevice,
  THINGS_COLLECTION_ATTENTION_TIER,
  thingsCollectionAttentionFor,
  uiState,
  type ThingNode,
  type WorkspaceNode,
} from "../state/ui-state";
import { refreshThingDrillHints } from "../things/drill-hints";
import { seams } from "../things/screen-seams";
import { mountSectionToggleButton } from "../things/sections";

export interface ActivityEntry {
  kind: "thing" | "chat" | string;
  targetId: string;
  label: string;
  subtext: string;
  latestTs: string;
  descendantCount?: number;
  thingsCollectionId: string;
  ago: string;
}

const CHAT_LABEL_MAX = 60;
const MENTION = /@\[([0-9a-fA-F-]{36})\]/g;

/** A chat line with its mentions as names, cut to 60 characters. */
export function chatEntryText(text: string): string {
  const plain = text.replace(MENTION, (_, installId: string) => {
    const id = installId.slice(0, 8);
    return `@${seams.installDisplayLabel(installId) ?? translate("participant.newDevice", { id })}`;
  });
  return plain.length > CHAT_LABEL_MAX ? `${plain.slice(0, CHAT_LABEL_MAX - 1)}…` : plain;
}

function readEntries(raw: unknown, collectionId: string): ActivityEntry[] {
  if (!Array.isArray(raw)) return [];
  const out: ActivityEntry[] = [];
  for (const item of raw as Record<string, unknown>[]) {
    if (!item || typeof item.targetId !== "string") continue;
    const kind = typeof item.kind === "string" ? item.kind : "thing";
    const label = typeof item.label === "string" ? item.label : "";
    const subtext = typeof item.subtext === "string" ? item.subtext : "";
    const latestTs = typeof item.latestTs === "string" ? item.latestTs : "";
    out.push({
      kind,
      targetId: item.targetId,
      label: kind === "chat" ? chatEntryText(label) : label,
      subtext: kind === "chat" ? chatEntryText(subtext) : subtext,
      latestTs,
      ...(typeof item.descendantCount === "number" ? { descendantCount: item.descendantCount } : {}),
      thingsCollectionId: collectionId,
      ago: formatTimeAgo(latestTs),
    });
  }
  return out;
}

/** Known, not archived, not removed collections: active first, then unread, then by label. */
export function activityCollectionIds(): string[] {
  const collator = new Intl.Collator(localeTag(currentLocale()), { sensitivity: "base" });
  const unread = (id: string) => uiState.thingsCollectionUnreadCounts.get(id) ?? 0;
  return [...uiState.thingsCollections.values()]
    .filter((entry) => thingsCollectionAttentionFor(entry.id) !== "archived" && !isThingsCollectionRemovedFromDevice(entry.id))
    .sort(
      (a, b) =>
        THINGS_COLLECTION_ATTENTION_TIER[thingsCollectionAttentionFor(a.id)] -
          THINGS_COLLECTION_ATTENTION_TIER[thingsCollectionAttentionFor(b.id)] ||
        unread(b.id) - unread(a.id) ||
        collator.compare(a.label, b.label),
    )
    .map((entry) => entry.id);
}

function timeOf(entry: ActivityEntry): number {
  const t = Date.parse(entry.latestTs);
  return Number.isNaN(t) ? Number.NEGATIVE_INFINITY : t;
}

/** Newest first; an unreadable time counts as the oldest. */
export function sortActivityEntries(entries: ActivityEntry[]): ActivityEntry[] {
  return entries.sort((a, b) => timeOf(b) - timeOf(a));
}

function findNode(root: WorkspaceNode, id: string): ThingNode | null {
  const stack: WorkspaceNode[] = [root];
  while (stack.length > 0) {
    const node = stack.pop() as WorkspaceNode;
    for (const child of [...(node.children ?? []), ...(node.deletedChildren ?? [])]) {
      if (child.id === id && child.type === "thing") return child;
      stack.push(child);
    }
  }
  return null;
}

function span(className: string, content: string): HTMLSpanElement {
  const s = document.createElement("span");
  s.className = className;
  s.textContent = content;
  return s;
}

function chatRow(entry: ActivityEntry): HTMLLIElement {
  const li = document.createElement("li");
  li.className = "activity-chat-item";
  const button = document.createElement("button");
  button.type = "button";
  button.className = "activity-chat-row";
  button.dataset["activityCollectionId"] = entry.thingsCollectionId;
  const main = span("activity-row-main", "");
  main.append(span("entity-label activity-row-label", entry.label));
  if (entry.subtext !== "") main.append(span("activity-row-subtext", entry.subtext));
  button.append(main, span("activity-row-time", entry.ago));
  li.append(button);
  return li;
}

function thingRow(entry: ActivityEntry): HTMLLIElement {
  const node = (() => {
    const root = uiState.thingsCollections.get(entry.thingsCollectionId)?.root;
    return root ? findNode(root, entry.targetId) : null;
  })();
  const li = document.createElement("li");
  li.className = "entity-item";
  li.dataset["thingId"] = entry.targetId;
  li.dataset["activityCollectionId"] = entry.thingsCollectionId;
  applyThingAccent(li, node?.color ?? null);
  applySpecialClass(li, node?.special === true);
  const count = uiState.thingDescendantCounts.get(entry.targetId) ?? 0;
  if (count > 0) li.classList.add("entity-item--has-in");
  const row = document.createElement("div");
  row.className = "entity-item-row entity-item-row--tri";
  const actions = document.createElement("button");
  actions.type = "button";
  actions.className = "entity-item-zone entity-item-zone--actions";
  actions.dataset["entityAction"] = "surface-actions";
  actions.dataset["entityType"] = "thing";
  actions.dataset["entityId"] = entry.targetId;
  actions.dataset["entityLabel"] = entry.label;
  actions.dataset["planRoomId"] = entry.thingsCollectionId;
  actions.setAttribute("aria-label", translate("thing.actionsFor", { label: entry.label }));
  actions.append(span("thing-row-actions-indicator", ""));
  const main = document.createElement("button");
  main.type = "button";
  main.className = "entity-item-zone entity-item-zone--main";
  main.dataset["activityOpen"] = "thing";
  main.setAttribute("aria-label", entry.label);
  main.append(createEntityLabelElement(entry.label, { done: node?.status === "done", special: node?.special === true }));
  const meta = span("plan-meta", "");
  if (entry.subtext !== "") meta.append(span("plan-meta-left", entry.subtext));
  meta.append(span("plan-meta-right", entry.ago));
  main.append(meta);
  if (count > 0) main.append(drillIndicator());
  row.append(actions, main);
  li.append(row);
  return li;
}

function drillIndicator(): HTMLSpanElement {
  const indicator = span("thing-row-drill-indicator", "›");
  indicator.setAttribute("aria-hidden", "true");
  return indicator;
}

let generation = 0;

/** Paints the feed; only the newest call paints. */
export async function renderHomeTab(): Promise<void> {
  const mine = ++generation;
  activityFeedEl.replaceChildren();
  if (!hasVisibleThingsCollectionsOnDevice()) {
    homeEmptyStateEl.hidden = false;
    activityTopSpacerEl.hidden = true;
    activityFeedEl.hidden = true;
    return;
  }
  homeEmptyStateEl.hidden = true;
  activityTopSpacerEl.hidden = false;
  activityFeedEl.hidden = false;
  const list = document.createElement("ul");
  list.className = "entity-list activity-feed-list";
  activityFeedEl.append(list);
  const ids = activityCollectionIds();
  const perCollection = await Promise.all(
    ids.map(async (id) => {
      try {
        return readEntries(await getThingsCollectionActivity(id), id);
      } catch (err) {
        console.warn("activity room query failed", err);
        return [];
      }
    }),
  );
  if (mine !== generation) return;
  const entries = sortActivityEntries(perCollection.flat());
  const header = document.createElement("li");
  header.className = "activity-feed-header";
  mountSectionToggleButton(header, "activity", uiState.activityShowActivity, entries.length, () => {
    uiState.activityShowActivity = !uiState.activityShowActivity;
    void renderHomeTab();
  });
  list.append(header);
  if (!uiState.activityShowActivity) return;
  if (entries.length === 0) {
    const empty = document.createElement("li");
    empty.className = "activity-feed-empty";
    empty.textContent = translate("activity.noRecent");
    list.append(empty);
    return;
  }
  for (const entry of entries) list.append(entry.kind === "chat" ? chatRow(entry) : thingRow(entry));
  const things = entries.filter((e) => e.kind !== "chat");
  for (const entry of things) {
    if (typeof entry.descendantCount === "number") uiState.thingDescendantCounts.set(entry.targetId, entry.descendantCount);
  }
  await refreshThingDrillHints(things.map((e) => e.targetId));
  if (mine !== generation) return;
  for (const row of list.querySelectorAll<HTMLElement>(".entity-item[data-thing-id]")) {
    const count = uiState.thingDescendantCounts.get(row.dataset["thingId"] ?? "") ?? 0;
    row.classList.toggle("entity-item--has-in", count > 0);
    const main = row.querySelector(".entity-item-zone--main");
    const indicator = main?.querySelector(".thing-row-drill-indicator");
    if (count > 0 && main && !indicator) main.append(drillIndicator());
    if (count <= 0) indicator?.remove();
  }
}

// ---- Get started forms ---------------------------------------------------------------

interface Disclosure {
  toggle: HTMLButtonElement;
  details: HTMLElement;
  input: HTMLInputElement;
}

const disclosures: Disclosure[] = [];

function setDisclosure(d: Disclosure, open: boolean): void {
  d.toggle.setAttribute("aria-expanded", String(open));
  d.toggle.classList.toggle("get-started-choice-btn--expanded", open);
  d.details.hidden = !open;
}

/** Folds the "I was invited" part of the Get started panel. */
export function resetActivityJoinInviteDisclosure(): void {
  const panel = disclosures.find((d) => d.toggle === activityJoinInviteToggleBtn);
  if (panel) setDisclosure(panel, false);
  else {
    activityJoinInviteToggleBtn.setAttribute("aria-expanded", "false");
    activityJoinInviteToggleBtn.classList.remove("get-started-choice-btn--expanded");
    activityJoinInviteDetailsEl.hidden = true;
  }
}

let wired = false;

export interface HomeJoinWiring {
  /** Runs a new collection's creation ("Create my own new collection"). */
  createCollection(): void;
}

export function wireHomeRoomJoin(wiring: HomeJoinWiring, createButtons: readonly HTMLButtonElement[]): void {
  if (wired) return;
  wired = true;
  for (const [toggle, details, input] of [
    [homeJoinInviteToggleBtn, homeJoinInviteDetailsEl, homeThingsCollectionJoinInputEl],
    [activityJoinInviteToggleBtn, activityJoinInviteDetailsEl, activityJoinInputEl],
  ] as const) {
    const d: Disclosure = { toggle, details, input };
    disclosures.push(d);
    setDisclosure(d, false);
    toggle.addEventListener("click", () => {
      const open = details.hidden;
      setDisclosure(d, open);
      if (open) {
        clock().requestAnimationFrame(() => {
          if (!input.disabled) input.focus({ preventScroll: true });
        });
      }
    });
  }
  for (const button of createButtons) button.addEventListener("click", () => wiring.createCollection());
}

export interface ActivityFeedActions {
  openThing(collectionId: string, thingId: string): void;
  openThingActions(collectionId: string, thingId: string, label: string): void;
  openCollectionChat(collectionId: string): void;
}

let feedWired = false;

/** A row's main part opens its thing (or its collection's chat), its actions zone the thing's actions. */
export function wireActivityFeed(actions: ActivityFeedActions): void {
  if (feedWired) return;
  feedWired = true;
  activityFeedEl.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const chat = target?.closest<HTMLButtonElement>(".activity-chat-row");
    if (chat && !chat.disabled) {
      actions.openCollectionChat(chat.dataset["activityCollectionId"] ?? "");
      return;
    }
    const row = target?.closest<HTMLElement>(".entity-item[data-thing-id]");
    if (!row) return;
    const collectionId = row.dataset["activityCollectionId"] ?? "";
    const thingId = row.dataset["thingId"] ?? "";
    const zone = target?.closest<HTMLElement>(".entity-item-zone");
    if (!zone || !collectionId || !thingId) return;
    if (zone.classList.contains("entity-item-zone--actions")) {
      actions.openThingActions(collectionId, thingId, zone.dataset["entityLabel"] ?? "");
    } else {
      actions.openThing(collectionId, thingId);
    }
  });
}

/** The house icon of the floating Get started button, added once. */
export function decorateActivityFab(fab: HTMLElement): void {
  if (fab.querySelector(".activity-fab-house-icon")) return;
  fab.replaceChildren(attentionHouseIcon("active", "activity-fab-house-icon"));
}
