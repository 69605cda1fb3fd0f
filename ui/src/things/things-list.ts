// The Things tab's one list: the list of Things collections, or one level of
// the open collection's tree, with its header, sections, drill indicators,
// selection classes, back buttons and floating buttons. What a tap on a row
// does is decided by the navigation layer from the data-entity-* attributes
// written here.

import { getThingDescendantCount } from "../api/things";
import { applyThingAccent } from "../colors";
import {
  activityFabBtn,
  activityJoinOverlayEl,
  activityLogoBtn,
  commandOverlayEl,
  itemActionsOverlayEl,
  messageListEl,
  navBackBtn,
  navBreadcrumbEl,
  navBreadcrumbTrailEl,
  navPlanSummaryEl,
  settingsOverlayEl,
  thingsCollectionMenuOverlayEl,
  thingsDocumentViewEl,
  thingsFabBtn,
  thingsHistoryViewEl,
  thingsLevelBackBtn,
  thingsLevelHeaderEl,
  thingsLevelMetaEl,
  thingsLevelNavEl,
  thingsLevelPeekBackBtn,
  thingsLevelPeekHeaderEl,
  thingsLevelPeekMetaEl,
  thingsLevelPeekTitleEl,
  thingsLevelTitleEl,
  thingsLevelViewEl,
  thingsListEl,
} from "../elements";
import { attentionHouseIcon, mailIcon, peopleIcon, sectionToggleEye } from "../blocks/icons";
import { createEntityLabelElement, renderLabelIntoElement } from "../blocks/label-links";
import { locationBadgeText } from "../blocks/location-precision";
import { currentLocale, isLocaleCode, localeTag, translate } from "../i18n/i18n";
import {
  clearCurrentThingsCollectionScope,
  ensureThingsWorkspaceStack,
  isCoordinationThingsCollection,
  isCurrentThingsCollectionScopeValid,
  isThingsCollectionRemovedFromDevice,
  planRoomSummaryLabel,
  setThingSurfaceContext,
  syncThingsForNode,
  THINGS_COLLECTION_ATTENTION_TIER,
  thingsCollectionAttentionFor,
  uiState,
  type ThingNode,
  type ThingsCollectionEntry,
  type WorkspaceNode,
} from "../state/ui-state";
import { now, sleep } from "../clock";
import { seams } from "./screen-seams";
import { thingsRepaint } from "./repaint";

// ---- Module state ----------------------------------------------------------

let renderGeneration = 0;
let sectionToggleGeneration = 0;
let sectionToggled = false;
let sectionRenderInProgress = false;
let lastPaintedLevelId: string | null = null;
let joinPanelOpenedByRule = false;
let typeChooserOpenedFor: string | null = null;
let typeChooserOpenedByRule = false;
// The opening the rule made: a chooser closed and opened again by the
// person since is theirs, and the rule leaves it open.
let typeChooserRuleOpening = 0;
let headerListenersInstalled = false;
let headerClickSuppressedUntil = 0;

const HEADER_SWIPE_SUPPRESS_MS = 400;
const SCROLLED_THRESHOLD_PX = 2;
const EMPTY_LEVEL_RETRY_MS = [50, 120, 250, 500] as const;
const EMPTY_LEVEL_MAX_LOADS = 5;

export function currentRenderGeneration(): number {
  return renderGeneration;
}

/** Forgets the counters and flags; for tests. */
export function resetThingsListForTests(): void {
  renderGeneration = 0;
  sectionToggleGeneration = 0;
  sectionToggled = false;
  sectionRenderInProgress = false;
  lastPaintedLevelId = null;
  joinPanelOpenedByRule = false;
  typeChooserOpenedFor = null;
  typeChooserOpenedByRule = false;
  headerClickSuppressedUntil = 0;
}

/** A value for a double-quoted attribute selector. */
export function quoteAttr(value: string): string {
  return value.replace(/["\\]/g, "\\$&");
}

// ---- Children and labels ---------------------------------------------------

export function isUnitDefinitionThing(node: { thing_type_version?: string | null }): boolean {
  const version = node.thing_type_version ?? "";
  return version.includes("/unit@") || version.startsWith("@orvane/unit");
}

function isListedThing(node: WorkspaceNode): node is ThingNode {
  return node.type === "thing" && !isUnitDefinitionThing(node);
}

export function visibleChildren(node: WorkspaceNode): ThingNode[] {
  return (node.children ?? []).filter(isListedThing);
}

export function visibleDeletedChildren(node: WorkspaceNode): ThingNode[] {
  return (node.deletedChildren ?? []).filter(isListedThing);
}

export function isDoneBeforeSession(node: ThingNode): boolean {
  return node.status === "done" && !uiState.sessionDoneThingIds.has(node.id);
}

function nodeSpecial(node: WorkspaceNode): boolean {
  return node.type === "thing" && node.special;
}

export function thingRowPrimaryLabel(node: WorkspaceNode): string {
  const title = node.type === "thing" ? (node.appearance_title ?? "").trim() : "";
  return title !== "" ? title : node.label;
}

export function formatThingDisplayLabel(label: string, special: boolean): string {
  return special ? `⭐ ${label}` : label;
}

export function thingRowAriaLabel(node: WorkspaceNode): string {
  return formatThingDisplayLabel(thingRowPrimaryLabel(node), nodeSpecial(node));
}

function installLabel(installId: string): string {
  return seams.installDisplayLabel(installId) ?? installId.slice(0, 8);
}

export function formatThingMeta(node: WorkspaceNode): string {
  if (node.type !== "thing") return "";
  const parts: string[] = [];
  if (node.status && node.status !== "open") parts.push(node.status);
  const type = node.thing_type;
  if (type && type !== "thing") parts.push(type === "coordination" ? "Contact" : type);
  if (node.creator) {
    const name = seams.isLocalPersonInstall(node.creator) ? translate("thing.me") : installLabel(node.creator);
    parts.push(translate("thing.by", { name }));
  }
  if (node.assignees.length > 0) {
    parts.push(`${translate("thing.assignees")}: ${node.assignees.map(installLabel).join(", ")}`);
  }
  return parts.join(" · ");
}

export function thingRowSecondaryMeta(node: WorkspaceNode): string {
  const badge = node.type === "thing" && node.location ? locationBadgeText(node.location) : "";
  const subtitle = node.type === "thing" ? (node.appearance_subtitle ?? "").trim() : "";
  const base = subtitle !== "" ? subtitle : formatThingMeta(node);
  return [base, badge].filter((part) => part !== "").join(" · ");
}

export function thingsLevelDisplayTitle(node: WorkspaceNode): string {
  if (node.type === "things_collection_root") {
    return uiState.thingsCollections.get(node.id)?.label ?? node.label;
  }
  return thingRowPrimaryLabel(node);
}

/** The content language of a thing when it is one of ours and not the UI's. */
function foreignContentLanguage(locale: string | null | undefined): string | null {
  const code = (locale ?? "").slice(0, 2).toLowerCase();
  if (!isLocaleCode(code) || code === currentLocale()) return null;
  return code;
}

export function appendEntityText(
  container: HTMLElement,
  title: string,
  meta: string | null,
  done: boolean,
  deleted: boolean,
  special: boolean,
  contentLocale?: string | null,
): void {
  const text = document.createElement("div");
  text.className = "entity-item-text";
  const titleRow = document.createElement("div");
  titleRow.className = "entity-item-title-row";
  titleRow.append(createEntityLabelElement(title, { done, deleted, special }));
  const lang = foreignContentLanguage(contentLocale);
  if (lang) {
    const badge = document.createElement("span");
    badge.className = "thing-lang-badge";
    badge.textContent = lang.toUpperCase();
    badge.title = translate("thing.foreignLang");
    badge.setAttribute("aria-label", translate("thing.foreignLangAria", { lang: lang.toUpperCase() }));
    titleRow.append(badge);
  }
  text.append(titleRow);
  if (meta) {
    const metaEl = document.createElement("span");
    metaEl.className = "entity-meta";
    metaEl.textContent = meta;
    text.append(metaEl);
  }
  container.append(text);
}

// ---- View queries ----------------------------------------------------------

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

// ---- Section toggles -------------------------------------------------------

const SECTION_TITLE_KEYS: Readonly<Record<string, string>> = {
  "done things": "thing.sectionDoneThings",
  "deleted things": "thing.sectionDeletedThings",
  "archived things": "thing.sectionArchivedThings",
};

export function formatSectionToggleTitle(title: string): string {
  const key = SECTION_TITLE_KEYS[title];
  return key ? translate(key) : title.toUpperCase();
}

export function mountSectionToggleButton(
  container: HTMLElement,
  title: string,
  expanded: boolean,
  count: number,
  onToggle: () => void,
  options: { countAsPrefix?: boolean } = {},
): HTMLButtonElement {
  const shown = formatSectionToggleTitle(title);
  const button = document.createElement("button");
  button.type = "button";
  button.className = "things-section-toggle";
  button.setAttribute("aria-expanded", String(expanded));
  const verb = translate(expanded ? "app.collapse" : "app.expand");
  button.setAttribute("aria-label", options.countAsPrefix ? `${verb} ${count} ${shown}` : `${verb} ${shown}`);
  if (options.countAsPrefix) {
    const prefix = document.createElement("span");
    prefix.className = "things-section-toggle__count-prefix";
    prefix.textContent = String(count);
    button.append(prefix);
  }
  const titleEl = document.createElement("span");
  titleEl.className = "things-section-toggle__title";
  titleEl.textContent = shown;
  button.append(titleEl, sectionToggleEye(expanded));
  if (!expanded && count > 0 && !options.countAsPrefix) {
    const countEl = document.createElement("span");
    countEl.className = "things-section-toggle__count";
    countEl.textContent = `(${count})`;
    button.append(countEl);
  }
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    onToggle();
  });
  container.append(button);
  return button;
}

type SectionKind = "done" | "deleted" | "archived";

function sectionHeader(kind: SectionKind, title: string, expanded: boolean, count: number, onToggle?: () => void): HTMLLIElement {
  const li = document.createElement("li");
  li.dataset["thingsSection"] = kind;
  if (onToggle) {
    mountSectionToggleButton(li, title, expanded, count, onToggle);
  } else {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "things-section-toggle";
    button.disabled = true;
    const titleEl = document.createElement("span");
    titleEl.className = "things-section-toggle__title";
    titleEl.textContent = formatSectionToggleTitle(title);
    const countEl = document.createElement("span");
    countEl.className = "things-section-toggle__count";
    countEl.textContent = `(${count})`;
    button.append(titleEl, sectionToggleEye(false), countEl);
    li.append(button);
  }
  return li;
}

// ---- Rows ------------------------------------------------------------------

export interface ThingRowOptions {
  interactive: boolean;
  reorderable: boolean;
  canDrill: boolean;
  section?: "done" | "deleted";
}

function zoneButton(node: ThingNode, className: string, action: string, label: string, meta: string): HTMLButtonElement {
  // Plain attributes: rows are built by the thousand, and the dataset proxy costs.
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.setAttribute("data-entity-type", "thing");
  button.setAttribute("data-entity-id", node.id);
  button.setAttribute("data-entity-label", label);
  button.setAttribute("data-entity-meta", meta);
  button.setAttribute("data-entity-action", action);
  return button;
}

function span(className: string, text?: string): HTMLSpanElement {
  const el = document.createElement("span");
  el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

export function renderThingRow(node: ThingNode, options: ThingRowOptions): HTMLLIElement {
  const li = document.createElement("li");
  li.className = "entity-item";
  li.setAttribute("data-thing-id", node.id);
  if (options.interactive && options.reorderable) {
    li.dataset["thingReorderable"] = "true";
    seams.attachRowPointerHandlers(li, node);
  }
  if (node.deleted || options.section === "deleted") li.dataset["thingDeleted"] = "true";
  if (options.section) li.dataset["thingsSectionMember"] = options.section;
  applyThingAccent(li, node.color);
  if (node.special) li.classList.add("entity-item--special");
  if (foreignContentLanguage(node.content_locale)) li.classList.add("entity-item--foreign-lang");

  const row = document.createElement("div");
  row.className = "entity-item-row entity-item-row--tri";
  const isProcess = seams.isProcessThing(node);
  const isForm = seams.isFormThing(node);
  const isInventoriable = seams.isInventoriableThing(node);

  const label = thingRowPrimaryLabel(node);
  const meta = JSON.stringify({ nodeType: node.type, thing_type: node.thing_type });
  const actions = zoneButton(node, "entity-item-zone entity-item-zone--actions", "surface-actions", label, meta);
  actions.setAttribute("aria-label", translate("thing.actionsFor", { label: thingRowAriaLabel(node) }));
  if (node.thing_type === "photo" && node.photo_thumb) {
    const img = document.createElement("img");
    img.className = "thing-row-photo-thumb";
    img.src = node.photo_thumb;
    img.alt = "";
    actions.append(img);
  } else if (node.thing_type === "document") {
    const chip = span("thing-row-verb-chip", "doc");
    chip.dataset["verbType"] = "document";
    actions.append(chip);
  } else if (isProcess) {
    actions.append(span("thing-row-process-icon"));
  } else if (isInventoriable) {
    actions.append(span("thing-row-inventory-icon"));
  } else {
    actions.append(span("thing-row-actions-indicator"));
  }

  const mainAction = isProcess || isForm ? "open-process" : options.canDrill ? "drill" : "surface-actions";
  const main = zoneButton(node, "entity-item-zone entity-item-zone--main", mainAction, label, meta);
  if (isProcess) {
    li.dataset["processThing"] = "1";
    const hint = translate("app.processOpenHint");
    main.title = hint;
    main.setAttribute("aria-label", `${thingRowAriaLabel(node)}: ${hint}`);
  } else if (isForm) {
    li.dataset["formThing"] = "1";
    main.title = translate("app.formOpenHint");
  }
  if (isInventoriable) li.dataset["inventoriableThing"] = "1";
  appendEntityText(
    main,
    thingRowPrimaryLabel(node),
    thingRowSecondaryMeta(node) || null,
    node.status === "done",
    options.section === "deleted" || node.deleted === true,
    node.special,
    node.content_locale,
  );
  if (isProcess) main.append(span("thing-row-process-indicator"));
  if (isInventoriable) main.append(span("thing-row-inventory-indicator"));
  row.append(actions, main);
  li.append(row);
  updateRowDrillIndicator(li, node, options.canDrill);
  return li;
}

/** Shows or removes the "›" of a row; never on process, form or inventoriable rows. */
export function updateRowDrillIndicator(li: HTMLElement, node: ThingNode, canDrill: boolean): void {
  const main = li.querySelector<HTMLElement>(".entity-item-zone--main");
  const existing = li.querySelector(".thing-row-drill-indicator");
  const decorated = li.dataset["processThing"] === "1" || li.dataset["formThing"] === "1" || li.dataset["inventoriableThing"] === "1";
  const show = !decorated && canDrill && thingHasDrillableChildren(node);
  li.classList.toggle("entity-item--has-in", show);
  if (!show) {
    existing?.remove();
    return;
  }
  if (!existing && main) {
    const indicator = span("thing-row-drill-indicator", "›");
    indicator.setAttribute("aria-hidden", "true");
    main.append(indicator);
  }
}

function sectionRows(kind: "done" | "deleted", things: readonly ThingNode[], interactive: boolean): HTMLLIElement[] {
  return things.map((thing) =>
    renderThingRow(thing, { interactive, reorderable: false, canDrill: kind !== "deleted", section: kind }),
  );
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
    if (sectionRenderInProgress) return;
    if (sectionToggled && !options.force) return;
    if (options.force) sectionToggled = false;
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
  list.replaceChildren(fragment);
  applyInventoryView(list, node, isRootNode(node));
  if (isMain) {
    const map = new Map<string, { label: string; thing_type_version: string | null }>();
    for (const child of children) map.set(child.id, { label: child.label, thing_type_version: child.thing_type_version });
    seams.applyListAffordances(list, map);
  }
}

/** Flips the done or deleted section and rebuilds only that section. */
export function thingsToggleSection(kind: "done" | "deleted", node: WorkspaceNode, sectionRow?: HTMLElement): void {
  sectionToggled = true;
  renderGeneration += 1;
  sectionToggleGeneration += 1;
  sectionRenderInProgress = true;
  try {
    if (kind === "done") uiState.showDoneThings = !uiState.showDoneThings;
    else uiState.showDeletedThings = !uiState.showDeletedThings;
    const expanded = kind === "done" ? uiState.showDoneThings : uiState.showDeletedThings;
    const things = kind === "done" ? visibleChildren(node).filter(isDoneBeforeSession) : visibleDeletedChildren(node);
    const header = sectionRow ?? thingsListEl.querySelector<HTMLElement>(`li[data-things-section="${kind}"]`);
    if (!header) return;
    header.replaceChildren();
    mountSectionToggleButton(header, kind === "done" ? "done things" : "deleted things", expanded, things.length, () =>
      thingsToggleSection(kind, node, header),
    );
    for (const row of thingsListEl.querySelectorAll(`[data-things-section-member="${kind}"]`)) row.remove();
    if (expanded) header.after(...sectionRows(kind, things, true));
  } finally {
    sectionRenderInProgress = false;
  }
  syncThingsSelectionClasses();
}

// ---- Collections list ------------------------------------------------------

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

// ---- Headers ---------------------------------------------------------------

function setHeader(titleEl: HTMLElement, metaEl: HTMLElement, title: string, special: boolean, meta: string): void {
  renderLabelIntoElement(titleEl, title, { special });
  metaEl.textContent = meta;
}

export function renderThingsRootHeader(): void {
  setHeader(thingsLevelTitleEl, thingsLevelMetaEl, translate("app.things"), false, "");
  thingsLevelHeaderEl.setAttribute("aria-label", translate("app.things"));
  applyThingAccent(thingsLevelHeaderEl, null);
}

export function renderThingsRootPeekHeader(): void {
  setHeader(thingsLevelPeekTitleEl, thingsLevelPeekMetaEl, translate("app.things"), false, "");
  applyThingAccent(thingsLevelPeekHeaderEl, null);
}

export function renderThingsPeekHeader(node: WorkspaceNode, atCollectionRoot: boolean): void {
  const title = atCollectionRoot ? thingsLevelDisplayTitle(node) : node.label;
  setHeader(thingsLevelPeekTitleEl, thingsLevelPeekMetaEl, title, nodeSpecial(node), formatThingMeta(node));
  applyThingAccent(thingsLevelPeekHeaderEl, node.type === "thing" ? node.color : node.color);
}

export function paintThingsLevelHeader(node: WorkspaceNode): void {
  const title = thingsLevelDisplayTitle(node);
  setHeader(thingsLevelTitleEl, thingsLevelMetaEl, title, nodeSpecial(node), formatThingMeta(node));
  thingsLevelHeaderEl.setAttribute("aria-label", translate("thing.openActionsFor", { label: title }));
  applyThingAccent(thingsLevelHeaderEl, node.color);
  const stack = uiState.workspaceStack;
  const at = stack.indexOf(node);
  setThingSurfaceContext(node.id, at > 0 ? (stack[at - 1]?.id ?? null) : null);
  if (!(node.type === "thing" && node.thing_type === "document")) {
    seams.hideDocumentView();
    thingsDocumentViewEl.hidden = true;
    thingsListEl.hidden = false;
  }
}

export function suppressThingsLevelHeaderClickAfterSwipe(): void {
  headerClickSuppressedUntil = now() + HEADER_SWIPE_SUPPRESS_MS;
}

export function thingsOpenLevelHeaderActions(): void {
  const node = topWorkspaceNode();
  if (!node) return;
  const stack = uiState.workspaceStack;
  const parent = stack[stack.length - 2]?.id ?? null;
  uiState.thingsSelectedEntityId = null;
  syncThingsSelectionClasses();
  setThingSurfaceContext(node.id, parent);
  seams.openItemActions({ thingId: node.id, label: thingRowPrimaryLabel(node), parentId: parent });
}

function installHeaderListeners(): void {
  if (headerListenersInstalled) return;
  headerListenersInstalled = true;
  thingsListEl.addEventListener(
    "scroll",
    () => {
      listMayBeScrolled = true;
      syncThingsLevelHeaderElevation();
      syncThingsNavBackLayout();
    },
    { passive: true },
  );
  thingsLevelHeaderEl.addEventListener("click", () => {
    if (now() < headerClickSuppressedUntil) return;
    if (uiState.currentThingsCollectionId === null) return;
    thingsOpenLevelHeaderActions();
  });
}

export function syncThingsLevelHeaderElevation(): void {
  thingsListEl.toggleAttribute("data-scrolled", thingsListEl.scrollTop > SCROLLED_THRESHOLD_PX);
}

// Whether the list may have scrolled since it was last put back at the top;
// setting the offset of a list that is already there would force a layout.
let listMayBeScrolled = true;

export function resetThingsLevelScroll(): void {
  if (!listMayBeScrolled) return;
  thingsListEl.scrollTop = 0;
  listMayBeScrolled = false;
}

// ---- Paint entry points ----------------------------------------------------

export function renderThingsLevel(): void {
  sectionToggled = false;
  renderGeneration += 1;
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
    sectionToggled = false;
    renderGeneration += 1;
  }
  if (seams.isDragSessionActive()) return;
  if (node.type === "thing" && node.thing_type === "document") {
    const generation = renderGeneration;
    thingsListEl.hidden = true;
    thingsDocumentViewEl.hidden = false;
    seams
      .showDocumentView(node)
      .then(() => {
        if (generation === renderGeneration) syncThingsLevelFabs();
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
}

/** Reloads an empty level a few times while the index catches up, then offers the type chooser. */
async function reloadEmptyLevel(node: WorkspaceNode): Promise<void> {
  const generation = renderGeneration;
  const stillCurrent = () =>
    generation === renderGeneration && uiState.activeTab === "things" && topWorkspaceNode() === node;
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

// ---- Drill hints -----------------------------------------------------------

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
  const toggles = sectionToggleGeneration;
  await refreshThingDrillHints(ids);
  if (topWorkspaceNode() !== node || toggles !== sectionToggleGeneration || sectionRenderInProgress || sectionToggled) {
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

// ---- Selection -------------------------------------------------------------

function selectableRows(): HTMLElement[] {
  return [...thingsListEl.querySelectorAll<HTMLElement>(".entity-item[data-thing-id], .entity-item[data-things-collection-id]")];
}

function rowId(row: HTMLElement): string | undefined {
  return row.dataset["thingId"] ?? row.dataset["thingsCollectionId"];
}

export function syncThingsSelectionClasses(): void {
  const rows = selectableRows();
  const selected = uiState.thingsSelectedEntityId;
  if (selected !== null && !selected.startsWith("msg:") && !rows.some((row) => rowId(row) === selected)) {
    uiState.thingsSelectedEntityId = null;
  }
  for (const row of rows) {
    const on = rowId(row) === uiState.thingsSelectedEntityId;
    const pressed = String(on);
    row.classList.toggle("entity-item--selected", on);
    // The zones are the children of the row's one inner div.
    for (const zone of row.firstElementChild?.children ?? []) {
      if (zone.getAttribute("aria-pressed") !== pressed) zone.setAttribute("aria-pressed", pressed);
    }
  }
  for (const button of messageListEl.querySelectorAll<HTMLElement>(".message-btn[data-entity-id]")) {
    const on = button.dataset["entityId"] === uiState.thingsSelectedEntityId;
    button.classList.toggle("message-btn--selected", on);
    button.setAttribute("aria-pressed", String(on));
  }
}

// ---- Nav layout and back buttons -------------------------------------------

function levelViewShown(): boolean {
  return uiState.activeTab === "things" && !thingsLevelViewEl.hidden && thingsHistoryViewEl.hidden;
}

export function syncThingsNavBackLayout(): void {
  const shown = levelViewShown();
  thingsLevelNavEl.hidden = !shown;
  thingsLevelHeaderEl.hidden = !shown;
}

function addLogoFallback(img: HTMLImageElement): void {
  img.addEventListener(
    "error",
    () => {
      img.remove();
      if (activityLogoBtn.childElementCount === 0) activityLogoBtn.append(span("things-back-btn__mark", "O"));
    },
    { once: true },
  );
}

function ensureLogo(): void {
  const existing = activityLogoBtn.querySelector("img");
  if (existing) {
    if (!existing.classList.contains("things-back-btn__logo")) {
      existing.classList.add("things-back-btn__logo");
      existing.alt = "";
      existing.draggable = false;
      addLogoFallback(existing);
      // An image that already failed before the handler was there.
      if (existing.complete && existing.naturalWidth === 0 && existing.getAttribute("src")) existing.dispatchEvent(new Event("error"));
    }
    return;
  }
  if (activityLogoBtn.querySelector(".things-back-btn__mark")) return;
  const img = document.createElement("img");
  img.className = "things-back-btn__logo";
  img.src = "./orvane-logo.png";
  img.alt = "";
  img.draggable = false;
  addLogoFallback(img);
  activityLogoBtn.append(img);
}

function backButtonLabel(): string {
  if (uiState.activeTab === "chat") {
    if (uiState.chatNavPath.length > 0) return translate("app.backToChat");
    if (uiState.chatTopicThingId !== null) return translate("app.backOneLevel");
    return translate("app.backToChats");
  }
  if (uiState.currentThingsCollectionId !== null && uiState.workspaceStack.length <= 1 && uiState.thingsHistoryNavPath.length === 0) {
    return translate("app.backToThings");
  }
  if (isNavBackToActivity()) return translate("app.backToPlan");
  if (uiState.chatNavPath.length > 0) return translate("app.backToChat");
  if (uiState.thingsHistoryNavPath.length > 0) return translate("app.back");
  return translate("app.backOneLevel");
}

function enableBackButton(button: HTMLButtonElement): void {
  button.textContent = translate("app.backShort");
  button.disabled = false;
  button.setAttribute("aria-current", "false");
  button.classList.toggle("things-back-btn--at-root", isNavBackToActivity());
  button.classList.toggle("things-back-btn--at-things-collection", isAtThingsCollectionRoot());
  const label = backButtonLabel();
  button.setAttribute("aria-label", label);
  button.title = label;
}

export function updatePlanNavSummary(): void {
  const summary = planRoomSummaryLabel();
  navPlanSummaryEl.textContent = summary;
  navPlanSummaryEl.setAttribute("aria-label", translate("plan.openThings", { summary }));
  navPlanSummaryEl.title = translate("app.things");
}

export function updateThingsBackButton(): void {
  ensureLogo();
  const home = uiState.activeTab === "home";
  activityLogoBtn.classList.toggle("things-back-btn--selected", home);
  if (home) activityLogoBtn.setAttribute("aria-current", "page");
  else activityLogoBtn.removeAttribute("aria-current");
  if (home) {
    navBreadcrumbEl.hidden = false;
    navBackBtn.hidden = true;
    navBreadcrumbTrailEl.hidden = true;
    navPlanSummaryEl.hidden = false;
    updatePlanNavSummary();
    return;
  }
  navPlanSummaryEl.hidden = true;
  if (uiState.activeTab === "things" && levelViewShown()) {
    navBreadcrumbEl.hidden = true;
    enableBackButton(thingsLevelBackBtn);
    return;
  }
  navBreadcrumbEl.hidden = false;
  navBreadcrumbTrailEl.hidden = false;
  const atList = uiState.activeTab === "things" && isAtThingsCollectionsList() && uiState.thingsHistoryNavPath.length === 0;
  const chatInbox = uiState.activeTab === "chat" && uiState.chatView === "inbox" && uiState.chatNavPath.length === 0;
  if (atList || chatInbox) {
    navBackBtn.hidden = true;
  } else {
    navBackBtn.hidden = false;
    enableBackButton(navBackBtn);
  }
}

export function syncPeekBackButtonForDrill(mode: string): void {
  const button = thingsLevelPeekBackBtn;
  button.textContent = translate("app.backShort");
  button.disabled = true;
  button.tabIndex = -1;
  button.setAttribute("aria-hidden", "true");
  let label = translate("app.backOneLevel");
  const depth = uiState.workspaceStack.length;
  if (mode === "exit-things-collection") label = translate("app.backToPlan");
  else if (mode === "things_collection" || (mode === "parent" && isAtThingsCollectionRoot())) {
    label = translate("app.backToThings");
  } else if (mode === "parent" && depth <= 2 && isNavBackToActivity()) label = translate("app.backToPlan");
  button.setAttribute("aria-label", label);
  button.title = label;
}

// ---- Floating buttons, join panel and type chooser -------------------------

function otherSheetOpen(): boolean {
  return (
    !commandOverlayEl.hidden ||
    !itemActionsOverlayEl.hidden ||
    !thingsCollectionMenuOverlayEl.hidden ||
    !settingsOverlayEl.hidden ||
    seams.isCollectionMenuOpen() ||
    seams.isSettingsOpen()
  );
}

function runJoinPanelRule(openingAllowed: boolean, collectionsEmpty: boolean): void {
  const applies = levelViewShown() && isAtThingsCollectionsList() && collectionsEmpty;
  const open = !activityJoinOverlayEl.hidden;
  if (!applies) {
    if (joinPanelOpenedByRule) {
      activityJoinOverlayEl.hidden = true;
      joinPanelOpenedByRule = false;
    }
    return;
  }
  if (!openingAllowed || joinPanelOpenedByRule) return;
  if (open) {
    joinPanelOpenedByRule = true;
    return;
  }
  if (otherSheetOpen()) return;
  activityJoinOverlayEl.hidden = false;
  joinPanelOpenedByRule = true;
}

function runTypeChooserRule(node: WorkspaceNode | null, openingAllowed: boolean): void {
  const collectionId = uiState.currentThingsCollectionId;
  const applies =
    node !== null &&
    collectionId !== null &&
    levelViewShown() &&
    uiState.workspaceStack.length === 1 &&
    node.id === collectionId &&
    visibleChildren(node).length === 0 &&
    visibleDeletedChildren(node).length === 0;
  if (!applies) {
    if (typeChooserOpenedByRule && seams.isTypeChooserOpen() && seams.typeChooserOpening() === typeChooserRuleOpening) {
      seams.closeTypeChooser();
    }
    typeChooserOpenedByRule = false;
    return;
  }
  if (!openingAllowed || typeChooserOpenedFor === collectionId) return;
  if (seams.isTypeChooserOpen()) {
    typeChooserOpenedFor = collectionId;
    return;
  }
  if (otherSheetOpen()) return;
  seams.openTypeChooser("fab");
  typeChooserOpenedFor = collectionId;
  typeChooserOpenedByRule = true;
  typeChooserRuleOpening = seams.typeChooserOpening();
}

export function syncThingsLevelFabs(options: { collectionsEmpty?: boolean } = {}): void {
  const shown = levelViewShown();
  activityFabBtn.hidden = !(shown && isAtThingsCollectionsList());
  if (!shown || isAtThingsCollectionsList()) {
    thingsFabBtn.hidden = true;
    runTypeChooserRule(null, false);
    const empty =
      options.collectionsEmpty ?? thingsListEl.querySelector(".things-collections-empty") !== null;
    runJoinPanelRule(true, empty);
    return;
  }
  runJoinPanelRule(false, false);
  runTypeChooserRule(topWorkspaceNode(), true);
  const confirm = thingsFabBtn.classList.contains("fab--confirm");
  if (!confirm && !thingsFabBtn.classList.contains("fab--type-chooser")) {
    setFabGlyph("+");
    thingsFabBtn.setAttribute("aria-label", translate("thing.addItem"));
    thingsFabBtn.disabled = false;
  }
  const actionsForThing = uiState.itemActionsOpen && uiState.itemActionsMode === "thing";
  if (confirm) {
    thingsFabBtn.hidden = actionsForThing;
  } else {
    const payload = uiState.commandPayload as { simpleMode?: boolean; tab?: string; commandMode?: string } | null;
    const simpleAdd =
      payload !== null && payload.simpleMode === true && payload.tab === "things" && (payload.commandMode ?? "add") === "add";
    thingsFabBtn.hidden = uiState.itemActionsOpen || (uiState.commandOpen && !simpleAdd);
  }
}

export function setFabGlyph(glyph: string): void {
  let glyphEl = thingsFabBtn.querySelector<HTMLElement>(".fab-glyph");
  if (!glyphEl) {
    thingsFabBtn.replaceChildren();
    glyphEl = span("fab-glyph");
    thingsFabBtn.append(glyphEl);
  }
  glyphEl.textContent = glyph;
}

// ---- Unread counts ---------------------------------------------------------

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

// ---- Hit testing -----------------------------------------------------------

function candidatePoints(x: number, y: number): [number, number][] {
  const points: [number, number][] = [[x, y]];
  const ratio = typeof devicePixelRatio === "number" ? devicePixelRatio : 1;
  if (ratio !== 1 && ratio > 0) points.push([x * ratio, y * ratio], [x / ratio, y / ratio]);
  return points;
}

function contains(rect: DOMRect, x: number, y: number): boolean {
  return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
}

function elementAt(x: number, y: number): Element | null {
  return typeof document.elementFromPoint === "function" ? document.elementFromPoint(x, y) : null;
}

export function resolveThingRowAtPoint(x: number, y: number): { row: HTMLElement; thingId: string; node: ThingNode } | null {
  const rows = [...thingsListEl.querySelectorAll<HTMLElement>(".entity-item[data-thing-id]")];
  let row: HTMLElement | null = null;
  for (const [px, py] of candidatePoints(x, y)) {
    row = rows.find((r) => contains(r.getBoundingClientRect(), px, py)) ?? null;
    if (row) break;
  }
  row ??= elementAt(x, y)?.closest<HTMLElement>(".entity-item[data-thing-id]") ?? null;
  const thingId = row?.dataset["thingId"];
  if (!row || !thingId) return null;
  const node = findThingInWorkspace(thingId);
  return node ? { row, thingId, node } : null;
}

export function resolveRoomRowAtPoint(x: number, y: number): { row: HTMLElement; thingsCollectionId: string } | null {
  const row = elementAt(x, y)?.closest<HTMLElement>(".entity-item[data-things-collection-id]") ?? null;
  const id = row?.dataset["thingsCollectionId"];
  return row && id ? { row, thingsCollectionId: id } : null;
}

const ACTIONS_ZONE = 'button.entity-item-zone--actions[data-entity-action="surface-actions"][data-entity-type="thing"]';

export function isThingActionsZoneAt(x: number, y: number): boolean {
  for (const [px, py] of candidatePoints(x, y)) {
    if (elementAt(px, py)?.closest(ACTIONS_ZONE)) return true;
  }
  const zone = resolveThingRowAtPoint(x, y)?.row.querySelector<HTMLElement>(ACTIONS_ZONE);
  return zone ? contains(zone.getBoundingClientRect(), x, y) : false;
}

export function isScopeValidForList(): boolean {
  return isCurrentThingsCollectionScopeValid();
}
