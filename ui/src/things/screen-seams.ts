// Seams through which the Things tab and the navigation reach screens that
// are built as modules of their own, so that a low module never imports a
// screen above it. A screen module installs its part once at start-up with
// `installScreenSeams` (plan, item actions, add flows, documents, process and
// inventory decorations, drag sessions, settings, the collection menu).
//
// Seams of screens this build does not have yet keep their defaults, and
// every default a person can reach is visible: a control that leads to such a
// screen is held (disabled, with the reason as its tooltip, `holdControl`)
// and an action reached another way shows the reason as a toast. Those
// screens are: the relay connection and chat (the chat inbox and thread,
// message actions, the relay session), the people tree, contacts and their
// message requests, and the photo viewer. Pairing and sharing have their
// screens (pairing/), which take their controls out of the hold; public
// listings have theirs (marketplace/).
// Paint hooks of those screens (`renderChatInbox`, ...) stay silent: there is
// nothing of theirs on screen to paint.

import { translate } from "../i18n/i18n";
import { showCommandToast } from "../sheets/toast";
import type { ThingNode, WorkspaceNode } from "../state/ui-state";

/** Screens that later builds add; each has the text a held control shows. */
export type PendingFeature = "chat" | "relay" | "pairing" | "people" | "contacts" | "photos";

const PENDING_TEXT_KEYS: Readonly<Record<PendingFeature, string>> = {
  chat: "pending.chat",
  relay: "pending.relay",
  pairing: "pending.pairing",
  people: "pending.people",
  contacts: "pending.contacts",
  photos: "pending.photos",
};

export function pendingFeatureText(feature: PendingFeature): string {
  return translate(PENDING_TEXT_KEYS[feature]);
}

export interface ItemActionsOpen {
  thingId: string;
  label: string;
  parentId: string | null;
  planFlexible?: boolean;
  doDate?: string | null;
  doDateSetTs?: string | null;
}

export interface ScreenSeams {
  /** The Plan tab (installed by the plan screens). */
  renderPlan(): void;
  paintPlanLoadingShell(force?: boolean): void;
  cancelPlanRowDrag(): void;
  resetPlanSectionsForNavigation(): void;
  /** The Chat tab: a screen still to come; until then nothing of it is on screen to paint. */
  renderChatInbox(): void;
  reloadChatMessages(): void;
  /** Renders the chat's contact banner or add-to-people prompt again. */
  refreshContactBanner(): void;
  updateChatComposerPlaceholder(): void;
  syncChatForWorkspace(): void;
  /** The relay session, still to come: no session to join yet. A rejection is the back end's message. */
  switchActiveRelayThingsCollection(collectionId: string): Promise<void>;
  scheduleRelayReconnect(delayMs: number): void;
  /** The item actions sheet (installed by it). */
  openItemActions(request: ItemActionsOpen): void;
  closeItemActions(): void;
  /** The thing type chooser of the add flows (installed by them). */
  isTypeChooserOpen(): boolean;
  /** Counts the chooser's openings, so an opening can be told from a later one. */
  typeChooserOpening(): number;
  openTypeChooser(mode: "fab"): void;
  closeTypeChooser(): void;
  openTextThingEntry(source: string): void;
  openAddSubThingSheet(thingId: string, source: string): void;
  /** The collection menu, settings and their overlays (installed by the app shell); sharing, the contact
   * inbox and relationships are still to come and say so in a toast. */
  isCollectionMenuOpen(): boolean;
  openCollectionMenu(collectionId: string): void;
  isSettingsOpen(): boolean;
  closeSettings(): void;
  closeRecentActivity(): void;
  openShareInvite(collectionId: string): void;
  openContactInbox(): void;
  openRelationships(): void;
  createNewCollection(): void;
  /** Contacts and relationships rows of the collections list: still to come, so none are listed. */
  visibleInboxRequestCount(): number;
  hasVisibleInboxRequests(): boolean;
  visibleRelationshipsCount(): number;
  relationshipsUnreadCount(): number;
  isAwaitingContactConsent(collectionId: string): boolean;
  /** A catch-up imported events into a collection (the contact screens refresh their Inbox and offer the device prompt). */
  afterCatchUpImported(collectionId: string): void;
  /** Process, form and inventory things (installed by the process screens). */
  isProcessThing(node: ThingNode): boolean;
  isFormThing(node: ThingNode): boolean;
  isInventoriableThing(node: ThingNode): boolean;
  isInventoryFolderThing(node: WorkspaceNode): boolean;
  applyCollectionInventoryToList(list: HTMLElement, collectionId: string, options: { ensureGrouping?: boolean }): void;
  applyListAffordances(list: HTMLElement, things: Map<string, { label: string; thing_type_version: string | null }>): void;
  openProcessForThing(thingId: string): void;
  openStockProcess(thingId: string, collectionId: string): void;
  /** Documents (installed by the document view). */
  showDocumentView(node: ThingNode): Promise<void>;
  hideDocumentView(): void;
  /** Row drag sessions (installed by them). */
  attachRowPointerHandlers(row: HTMLElement, node: ThingNode): void;
  isDragSessionActive(): boolean;
  cancelThingDrag(): void;
  consumeDragClickSuppression(): boolean;
  /** The photo viewer: still to come; says so in a toast. */
  openPhotoViewer(thingId: string): void;
  /** The Recent activity overlay (installed by the app shell). */
  refreshActivityView(): void;
  /** The chat view's message cache and actions: still to come (a message row cannot be shown yet). */
  findCachedChatMessage(messageId: string): CachedChatMessage | null;
  storeChatMessages(scopeId: string, messages: unknown): void;
  openChatAttachedThing(thingId: string): void;
  openMessageActions(messageId: string, text?: string): void;
  focusChatInput(): void;
  markCoordinationCollection(collectionId: string): void;
  /** The display label of an install from the people tree (installed at start-up); null when unknown. */
  installDisplayLabel(installId: string): string | null;
  isLocalPersonInstall(installId: string): boolean;
  /** Why a screen cannot be used in this build, or null once it is there. */
  featureUnavailableReason(feature: PendingFeature): string | null;
}

export interface CachedChatMessage {
  id: string;
  text: string;
  own: boolean;
  senderInstallId: string | null;
  relayTs: string | null;
  createdTs: string | null;
  attachedThingId: string | null;
}

function noop(): void {}

function toastPending(feature: PendingFeature): () => void {
  return () => showCommandToast(pendingFeatureText(feature));
}

const defaults: ScreenSeams = {
  renderPlan: noop,
  paintPlanLoadingShell: noop,
  cancelPlanRowDrag: noop,
  resetPlanSectionsForNavigation: noop,
  renderChatInbox: noop,
  reloadChatMessages: noop,
  refreshContactBanner: noop,
  updateChatComposerPlaceholder: noop,
  syncChatForWorkspace: noop,
  switchActiveRelayThingsCollection: async () => undefined,
  scheduleRelayReconnect: noop,
  openItemActions: noop,
  closeItemActions: noop,
  isTypeChooserOpen: () => false,
  typeChooserOpening: () => 0,
  openTypeChooser: noop,
  closeTypeChooser: noop,
  openTextThingEntry: noop,
  openAddSubThingSheet: noop,
  isCollectionMenuOpen: () => false,
  openCollectionMenu: noop,
  isSettingsOpen: () => false,
  closeSettings: noop,
  closeRecentActivity: noop,
  openShareInvite: toastPending("pairing"),
  openContactInbox: toastPending("contacts"),
  openRelationships: toastPending("chat"),
  createNewCollection: noop,
  visibleInboxRequestCount: () => 0,
  hasVisibleInboxRequests: () => false,
  visibleRelationshipsCount: () => 0,
  relationshipsUnreadCount: () => 0,
  isAwaitingContactConsent: () => false,
  afterCatchUpImported: noop,
  isProcessThing: () => false,
  isFormThing: () => false,
  isInventoriableThing: () => false,
  isInventoryFolderThing: () => false,
  applyCollectionInventoryToList: noop,
  applyListAffordances: noop,
  openProcessForThing: noop,
  openStockProcess: noop,
  showDocumentView: async () => undefined,
  hideDocumentView: noop,
  attachRowPointerHandlers: noop,
  isDragSessionActive: () => false,
  cancelThingDrag: noop,
  consumeDragClickSuppression: () => false,
  openPhotoViewer: toastPending("photos"),
  refreshActivityView: noop,
  findCachedChatMessage: () => null,
  storeChatMessages: noop,
  openChatAttachedThing: toastPending("chat"),
  openMessageActions: noop,
  focusChatInput: toastPending("chat"),
  markCoordinationCollection: noop,
  installDisplayLabel: () => null,
  isLocalPersonInstall: () => false,
  featureUnavailableReason: (feature) => pendingFeatureText(feature),
};

export const seams: ScreenSeams = { ...defaults };

export function installScreenSeams(part: Partial<ScreenSeams>): void {
  Object.assign(seams, part);
}

/**
 * Holds a control of a screen this build does not have: disabled, with the
 * reason as its tooltip. A control whose screen is there is left alone.
 */
export function holdControl(control: HTMLElement, feature: PendingFeature): boolean {
  const why = seams.featureUnavailableReason(feature);
  if (why === null) return false;
  if ("disabled" in control) (control as HTMLButtonElement).disabled = true;
  control.setAttribute("aria-disabled", "true");
  control.title = why;
  control.dataset["heldFor"] = feature;
  return true;
}

/** Puts every seam back to its default; for tests. */
export function resetScreenSeamsForTests(): void {
  Object.assign(seams, defaults);
}
