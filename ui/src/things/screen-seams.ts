// Seams through which the Things tab and the navigation reach screens that
// are built as modules of their own, so that a low module never imports a
// screen above it. A screen module installs its part once at start-up with
// `installScreenSeams` (plan, item actions, add flows, documents, process and
// inventory decorations, drag sessions, settings, the collection menu).
//
// Until a screen installs its part (at start-up, before anything is shown),
// its seams do nothing: the unit tests that leave a screen out get silence
// rather than a call into a module they did not load.

import type { ThingNode, WorkspaceNode } from "../state/ui-state";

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
  /** The Chat tab (installed by the chat view). */
  renderChatInbox(): void;
  /** Loads and paints the open thread again; resolves once it is painted. */
  reloadChatMessages(): Promise<void>;
  /** Renders the chat's contact banner or add-to-people prompt again. */
  refreshContactBanner(): void;
  updateChatComposerPlaceholder(): void;
  syncChatForWorkspace(): void;
  /** The relay session (installed by it). A rejection is the back end's message. */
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
   * inbox and relationships by their screens. */
  isCollectionMenuOpen(): boolean;
  openCollectionMenu(collectionId: string): void;
  isSettingsOpen(): boolean;
  closeSettings(): void;
  closeRecentActivity(): void;
  openShareInvite(collectionId: string): void;
  openContactInbox(): void;
  openRelationships(): void;
  createNewCollection(): void;
  /** Contacts and relationships rows of the collections list (installed by the contact screens). */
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
  /** The photo viewer (installed by it). */
  openPhotoViewer(thingId: string): void;
  /** The Recent activity overlay (installed by the app shell). */
  refreshActivityView(): void;
  /** The chat view's message cache and actions (installed by the chat view). */
  findCachedChatMessage(messageId: string): CachedChatMessage | null;
  storeChatMessages(scopeId: string, messages: unknown): void;
  openChatAttachedThing(thingId: string): void;
  openMessageActions(messageId: string, text?: string): void;
  focusChatInput(): void;
  markCoordinationCollection(collectionId: string): void;
  /** The display label of an install from the people tree (installed at start-up); null when unknown. */
  installDisplayLabel(installId: string): string | null;
  isLocalPersonInstall(installId: string): boolean;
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

const defaults: ScreenSeams = {
  renderPlan: noop,
  paintPlanLoadingShell: noop,
  cancelPlanRowDrag: noop,
  resetPlanSectionsForNavigation: noop,
  renderChatInbox: noop,
  reloadChatMessages: async () => undefined,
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
  openShareInvite: noop,
  openContactInbox: noop,
  openRelationships: noop,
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
  openPhotoViewer: noop,
  refreshActivityView: noop,
  findCachedChatMessage: () => null,
  storeChatMessages: noop,
  openChatAttachedThing: noop,
  openMessageActions: noop,
  focusChatInput: noop,
  markCoordinationCollection: noop,
  installDisplayLabel: () => null,
  isLocalPersonInstall: () => false,
};

export const seams: ScreenSeams = { ...defaults };

export function installScreenSeams(part: Partial<ScreenSeams>): void {
  Object.assign(seams, part);
}

/** Puts every seam back to its default; for tests. */
export function resetScreenSeamsForTests(): void {
  Object.assign(seams, defaults);
}
