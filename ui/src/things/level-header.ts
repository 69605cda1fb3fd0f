// The level's header (title, meta line, accent, the actions it opens), the
// peek header a swipe reveals, and the list's scroll elevation.

import { applyThingAccent } from "../colors";
import { setControlText } from "../blocks/control-text";
import { renderLabelIntoElement } from "../blocks/label-links";
import {
  thingsDocumentViewEl,
  thingsLevelHeaderEl,
  thingsLevelMetaEl,
  thingsLevelPeekHeaderEl,
  thingsLevelPeekMetaEl,
  thingsLevelPeekTitleEl,
  thingsLevelTitleEl,
  thingsListEl,
} from "../elements";
import { translate } from "../i18n/i18n";
import { setThingSurfaceContext, uiState, type WorkspaceNode } from "../state/ui-state";
import { now } from "../clock";
import { syncThingsNavBackLayout } from "./back-buttons";
import { seams } from "./screen-seams";
import { syncThingsSelectionClasses } from "./selection";
import { formatThingMeta, nodeSpecial, thingRowPrimaryLabel, thingsLevelDisplayTitle } from "./thing-labels";
import { topWorkspaceNode } from "./things-view";

let headerListenersInstalled = false;
let headerClickSuppressedUntil = 0;

const HEADER_SWIPE_SUPPRESS_MS = 400;
const SCROLLED_THRESHOLD_PX = 2;

/** Forgets the swipe's click suppression; for tests. */
export function resetLevelHeaderForTests(): void {
  headerClickSuppressedUntil = 0;
}

// What each title element was last drawn from, and the text that drew.
const drawnTitles = new WeakMap<HTMLElement, { key: string; text: string }>();

/** The header's title and meta line; both inside the header's button, so each is drawn again only when it changes. */
export function setHeader(titleEl: HTMLElement, metaEl: HTMLElement, title: string, special: boolean, meta: string): void {
  const key = `${special ? "1" : "0"}${title}`;
  const drawn = drawnTitles.get(titleEl);
  if (drawn?.key !== key || drawn.text !== titleEl.textContent) {
    renderLabelIntoElement(titleEl, title, { special });
    drawnTitles.set(titleEl, { key, text: titleEl.textContent ?? "" });
  }
  setControlText(metaEl, meta);
}

export function renderThingsRootHeader(): void {
  setHeader(thingsLevelTitleEl, thingsLevelMetaEl, translate("app.things"), false, "");
  thingsLevelHeaderEl.setAttribute("aria-label", translate("app.things"));
  // The list of collections is no thing of its own: its header is a title, not a control.
  thingsLevelHeaderEl.disabled = true;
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
  thingsLevelHeaderEl.disabled = false;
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

export function installHeaderListeners(): void {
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
