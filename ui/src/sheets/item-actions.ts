// The item actions sheet of one thing: which of its buttons apply, what each
// does through its command, the wait until the thing index shows the change,
// and the repaint of the row (or level) it changed. The message mode shows
// the message buttons only.

import {
  attachMessageToThing,
  deleteThing,
  getThingColor,
  getThingDescendantCount,
  getThingDescendantIds,
  getThingDoDateInfo,
  getThings,
  restoreThing,
  setThingDoDate,
  setThingSpecial,
  setThingStatus,
} from "../api/things";
import { dateOnlyFromStored, formatDateOnly, formatDoDateSummary, isPastDateOnly, isoFromDateOnly } from "../blocks/date-only";
import { releaseFocus, trapFocus } from "../blocks/focus-trap";
import { playAddThingSfx, playDoneSfx, unlockDoneSfx } from "../blocks/sounds";
import { clock, nowDate, sleep } from "../clock";
import { normalizeHexColor } from "../colors";
import {
  itemActionAddSubBtn,
  itemActionAttachMsgBtn,
  itemActionChatBtn,
  itemActionColorBtn,
  itemActionCreateFromMsgBtn,
  itemActionDeleteBtn,
  itemActionDoDateBtn,
  itemActionDoneBtn,
  itemActionEditBtn,
  itemActionHistoryBtn,
  itemActionLocationBtn,
  itemActionMoveBtn,
  itemActionMsgDetailsBtn,
  itemActionNotTodayBtn,
  itemActionSpecialBtn,
  itemActionTodayBtn,
  itemActionsButtonsEl,
  itemActionsCloseBtn,
  itemActionsConfirmCancelBtn,
  itemActionsConfirmDeleteBtn,
  itemActionsConfirmEl,
  itemActionsConfirmTextEl,
  itemActionsOverlayEl,
  itemActionsThingPickerEl,
  itemActionsThingPickerListEl,
  itemActionsTitleEl,
  thingsLevelViewEl,
} from "../elements";
import { errorMessage } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { actionLocation } from "../maps/location-picker";
import { buildNavPathForActiveTab, goHome, openChatMessageDetail } from "../nav/navigation";
import { clearThingsRowSelection, openChatTopicForThing, openThingHistory } from "../nav/open-things";
import {
  isDoDateToday,
  isTimestampToday,
  removeThingsCollectionFromDevice as removeThingsCollectionFromRegistry,
  uiState,
  type ThingNode,
  type WorkspaceNode,
} from "../state/ui-state";
import { isCoarsePointer } from "../things/level-swipe";
import { INDEX_WAIT_DELAYS_MS, reloadChildrenUntil, thingsAfterMutation, thingsAfterRowMutation, thingsRepaintRow } from "../things/repaint";
import { installScreenSeams, seams, type ItemActionsOpen } from "../things/screen-seams";
import { syncThingsLevelFabs, thingRowPrimaryLabel, topWorkspaceNode } from "../things/things-list";
import { appendEconomicIntentActions, removeEconomicIntentActions } from "../forms/economic-intent";
import { openTextThingEditDialog } from "./add-flows";
import { openCommandSheet, type CommandMode, type CommandPayload } from "./command-sheet";
import { showCommandInlineStatus, showCommandToast, showCommandToastWithAction } from "./toast";

const DONE_ENCOURAGEMENTS = 8;

export interface SelectedThing {
  parent: WorkspaceNode;
  index: number;
  node: WorkspaceNode;
  deleted: boolean;
}

let busy = false;
let openSeq = 0;

function sheet(): HTMLElement {
  return itemActionsOverlayEl.querySelector<HTMLElement>(".item-actions-sheet") ?? itemActionsOverlayEl;
}

function failure(key: string, err: unknown): void {
  showCommandToast(translate(key, { error: errorMessage(err) }));
}

export function isItemActionsOpen(): boolean {
  return uiState.itemActionsOpen;
}

function levelViewShown(): boolean {
  return uiState.activeTab === "things" && !thingsLevelViewEl.hidden;
}

function stackNode(id: string | null): WorkspaceNode | null {
  if (id === null) return null;
  return uiState.workspaceStack.find((node) => node.id === id) ?? null;
}

/** The thing the sheet (or the selection) is about, with its parent. */
export function getSelectedThingNode(): SelectedThing | null {
  let entityId: string | null = null;
  let parentId: string | null = null;
  if (uiState.itemActionsOpen && uiState.itemActionsEntityId) {
    entityId = uiState.itemActionsEntityId;
    parentId = uiState.itemActionsParentId;
  } else if (levelViewShown() && uiState.thingsSelectedEntityId) {
    entityId = uiState.thingsSelectedEntityId;
    parentId = topWorkspaceNode()?.id ?? null;
  } else if (levelViewShown() && uiState.thingSurfaceEntityId) {
    entityId = uiState.thingSurfaceEntityId;
    parentId = uiState.thingSurfaceParentId;
  } else if (uiState.itemActionsEntityId) {
    entityId = uiState.itemActionsEntityId;
    parentId = uiState.itemActionsParentId;
  }
  if (!entityId) return null;
  const parent = stackNode(parentId) ?? topWorkspaceNode();
  if (!parent) return null;
  const children = parent.children ?? [];
  const index = children.findIndex((child) => child.id === entityId);
  const live = children[index];
  if (live) return { parent, index, node: live, deleted: false };
  const deletedIndex = (parent.deletedChildren ?? []).findIndex((child) => child.id === entityId);
  const gone = (parent.deletedChildren ?? [])[deletedIndex];
  if (gone) return { parent, index: deletedIndex, node: gone, deleted: true };
  const onStack = stackNode(entityId);
  return onStack ? { parent, index: -1, node: onStack, deleted: false } : null;
}

function selectedThing(): (SelectedThing & { node: ThingNode }) | null {
  const selected = getSelectedThingNode();
  return selected && selected.node.type === "thing" ? (selected as SelectedThing & { node: ThingNode }) : null;
}

/** The sheet's live thing, or the collection root its level header opened it for. */
function selectedTarget(): SelectedThing | null {
  const selected = getSelectedThingNode();
  return selected && !selected.deleted ? selected : null;
}

function isCollectionRoot(node: WorkspaceNode): boolean {
  return node.type === "things_collection_root";
}

function isPlainTextThing(node: ThingNode): boolean {
  const type = (node.thing_type ?? "").trim();
  return type === "" || type === "thing";
}

const THING_BUTTONS = [
  itemActionAddSubBtn,
  itemActionDeleteBtn,
  itemActionMoveBtn,
  itemActionEditBtn,
  itemActionDoDateBtn,
  itemActionLocationBtn,
  itemActionColorBtn,
  itemActionSpecialBtn,
  itemActionHistoryBtn,
  itemActionChatBtn,
  itemActionDoneBtn,
];
const MESSAGE_BUTTONS = [itemActionMsgDetailsBtn, itemActionCreateFromMsgBtn, itemActionAttachMsgBtn];

/** Shows the buttons that apply to the sheet's thing or message. */
export function refreshItemActionButtons(): void {
  if (uiState.itemActionsMode === "message") {
    for (const button of THING_BUTTONS) button.hidden = true;
    for (const button of MESSAGE_BUTTONS) button.hidden = false;
    return;
  }
  for (const button of MESSAGE_BUTTONS) button.hidden = true;
  for (const button of THING_BUTTONS) button.hidden = false;
  const selected = getSelectedThingNode();
  const node = selected?.node;
  const isThing = node?.type === "thing";
  itemActionAddSubBtn.hidden = !isThing;
  itemActionHistoryBtn.hidden = !isThing;
  itemActionChatBtn.hidden = !isThing;
  if (!node || node.type !== "thing") {
    itemActionDoneBtn.hidden = true;
    // A collection's root takes the level's own actions; the location picker is for things alone.
    itemActionLocationBtn.hidden = true;
    itemActionSpecialBtn.textContent = translate("thing.special");
    return;
  }
  if (selected.deleted) {
    itemActionDoneBtn.textContent = translate("thing.restoreRow");
    for (const button of [
      itemActionDeleteBtn,
      itemActionAddSubBtn,
      itemActionDoDateBtn,
      itemActionLocationBtn,
      itemActionColorBtn,
      itemActionSpecialBtn,
      itemActionChatBtn,
    ]) {
      button.hidden = true;
    }
    itemActionHistoryBtn.hidden = false;
    return;
  }
  const plain = isPlainTextThing(node);
  itemActionDoDateBtn.hidden = plain;
  itemActionLocationBtn.hidden = plain;
  itemActionColorBtn.hidden = plain;
  itemActionSpecialBtn.hidden = plain;
  itemActionDoneBtn.textContent = translate(node.status === "done" ? "thing.reopen" : "thing.markDone");
  itemActionSpecialBtn.textContent = translate(node.special ? "thing.normal" : "thing.special");
}

function sheetTitle(label: string): string {
  const selected = getSelectedThingNode();
  const special = selected?.node.type === "thing" && selected.node.id === uiState.itemActionsEntityId && selected.node.special;
  return special ? `⭐ ${label}` : label;
}

/** The "Today" and "Not today" shortcuts, from the cached or the stored do-date. */
async function refreshTodayShortcuts(): Promise<void> {
  const thingId = uiState.itemActionsEntityId;
  const seq = openSeq;
  itemActionTodayBtn.hidden = true;
  itemActionNotTodayBtn.hidden = true;
  if (!thingId || uiState.itemActionsMode !== "thing") return;
  let info = uiState.itemActionsDoDateCache as { doDate?: string | null; doDateSetTs?: string | null } | null;
  if (!info) {
    try {
      info = await getThingDoDateInfo(thingId);
    } catch {
      return;
    }
  }
  if (seq !== openSeq || !uiState.itemActionsOpen || uiState.itemActionsEntityId !== thingId) return;
  const doDate = info?.doDate ?? null;
  uiState.itemActionsShowTodayButton = uiState.itemActionsPlanFlexible && !doDate;
  uiState.itemActionsShowNotTodayButton = Boolean(doDate) && isDoDateToday(doDate) && isTimestampToday(info?.doDateSetTs);
  itemActionTodayBtn.hidden = !uiState.itemActionsShowTodayButton;
  itemActionNotTodayBtn.hidden = !uiState.itemActionsShowNotTodayButton;
}

export function openItemActions(request: ItemActionsOpen): void {
  openSeq += 1;
  uiState.itemActionsOpen = true;
  uiState.itemActionsMode = "thing";
  uiState.itemActionsEntityId = request.thingId;
  uiState.itemActionsParentId = request.parentId !== undefined ? request.parentId : topWorkspaceNode()?.id ?? null;
  uiState.itemActionsPlanFlexible = request.planFlexible === true;
  uiState.itemActionsDoDateCache =
    request.doDate !== undefined ? { doDate: request.doDate ?? null, doDateSetTs: request.doDateSetTs ?? null } : null;
  itemActionsTitleEl.textContent = sheetTitle(request.label);
  itemActionsTitleEl.dataset["label"] = request.label;
  hideDeleteConfirm({ keepOpen: true });
  itemActionsThingPickerEl.hidden = true;
  refreshItemActionButtons();
  void refreshTodayShortcuts();
  offerEconomicIntent(request);
  itemActionsOverlayEl.hidden = false;
  trapFocus(sheet());
  syncThingsLevelFabs();
}

/** Offers and requests about the sheet's thing, once its stamp says it can be a subject. */
function offerEconomicIntent(request: ItemActionsOpen): void {
  const seq = openSeq;
  const selected = getSelectedThingNode();
  const node = selected?.node;
  if (node?.type !== "thing" || selected?.deleted || !uiState.currentThingsCollectionId) return;
  void appendEconomicIntentActions(
    itemActionsButtonsEl,
    { thingId: request.thingId, parentId: uiState.itemActionsParentId, label: request.label, stamp: node.thing_type_version },
    () => seq === openSeq && uiState.itemActionsOpen && uiState.itemActionsEntityId === request.thingId,
    closeItemActions,
    () => void playAddThingSfx(),
  );
}

const MESSAGE_TITLE_MAX = 60;
const MESSAGE_TITLE_CUT = 57;

/** The sheet of one chat message: details, a thing made from it, or attaching it to a thing. */
export function openMessageActions(messageId: string, text?: string): void {
  const body = text ?? seams.findCachedChatMessage(messageId)?.text ?? "";
  openSeq += 1;
  uiState.itemActionsOpen = true;
  uiState.itemActionsMode = "message";
  uiState.itemActionsEntityId = null;
  uiState.itemActionsParentId = null;
  uiState.messageActionsMessageId = messageId;
  uiState.itemActionsDoDateCache = null;
  const title = body.length > MESSAGE_TITLE_MAX ? `${body.slice(0, MESSAGE_TITLE_CUT)}…` : body;
  itemActionsTitleEl.textContent = title;
  itemActionsTitleEl.dataset["label"] = title;
  itemActionsTitleEl.dataset["messageText"] = body;
  hideDeleteConfirm({ keepOpen: true });
  itemActionsThingPickerEl.hidden = true;
  itemActionTodayBtn.hidden = true;
  itemActionNotTodayBtn.hidden = true;
  refreshItemActionButtons();
  itemActionsOverlayEl.hidden = false;
  trapFocus(sheet());
  syncThingsLevelFabs();
}

/** Where a thing made from a message goes: the level shown, else the open collection. */
export function getMessageActionParentId(): string {
  if (uiState.workspaceStack.length > 1) return topWorkspaceNode()?.id ?? "";
  return uiState.currentThingsCollectionId ?? "";
}

export function closeItemActions(): void {
  if (itemActionsOverlayEl.hidden && !uiState.itemActionsOpen) return;
  openSeq += 1;
  uiState.itemActionsOpen = false;
  uiState.itemActionsMode = null;
  uiState.itemActionsEntityId = null;
  uiState.itemActionsParentId = null;
  uiState.messageActionsMessageId = null;
  uiState.pendingDeleteDescendantCount = 0;
  uiState.itemActionsPlanFlexible = false;
  uiState.itemActionsShowTodayButton = false;
  uiState.itemActionsShowNotTodayButton = false;
  uiState.itemActionsDoDateCache = null;
  itemActionTodayBtn.hidden = true;
  itemActionNotTodayBtn.hidden = true;
  itemActionsThingPickerEl.hidden = true;
  itemActionsThingPickerListEl.replaceChildren();
  itemActionsConfirmEl.hidden = true;
  itemActionsButtonsEl.hidden = false;
  removeEconomicIntentActions(itemActionsButtonsEl);
  delete itemActionsTitleEl.dataset["messageText"];
  releaseFocus(sheet());
  itemActionsOverlayEl.hidden = true;
  syncThingsLevelFabs();
}

function currentLabel(): string {
  return itemActionsTitleEl.dataset["label"] ?? "";
}

// ---- Status-like actions (one at a time) -----------------------------------

const GUARDED = [itemActionDoneBtn, itemActionTodayBtn, itemActionNotTodayBtn];

async function guarded(run: () => Promise<void>): Promise<void> {
  if (busy) return;
  busy = true;
  const before = GUARDED.map((button) => button.disabled);
  for (const button of GUARDED) button.disabled = true;
  try {
    await run();
  } finally {
    busy = false;
    GUARDED.forEach((button, i) => {
      button.disabled = before[i] ?? false;
    });
    if (uiState.itemActionsOpen) {
      itemActionsTitleEl.textContent = sheetTitle(currentLabel());
      refreshItemActionButtons();
      void refreshTodayShortcuts();
    }
  }
}

function childOf(parent: WorkspaceNode, id: string): ThingNode | null {
  const found = (parent.children ?? []).find((child) => child.id === id);
  return found && found.type === "thing" ? found : null;
}

function encouragement(): string {
  return translate(`toast.doneEncourage.${Math.floor(Math.random() * DONE_ENCOURAGEMENTS)}`);
}

export async function actionDone(): Promise<void> {
  const selected = selectedThing();
  if (!selected) return;
  const { node, parent } = selected;
  if (selected.deleted) {
    try {
      await restoreThing(node.id);
      await reloadChildrenUntil(parent, (p) => childOf(p, node.id) !== null);
      closeItemActions();
      await thingsAfterMutation({ parentId: parent.id });
      seams.renderPlan();
      seams.refreshActivityView();
    } catch (err) {
      failure("toast.failedRestore", err);
    }
    return;
  }
  await guarded(async () => {
    const next = node.status === "done" ? "open" : "done";
    try {
      await setThingStatus(node.id, next);
      // Kept in the open list for this session, so the row does not jump away.
      if (next === "done") uiState.sessionDoneThingIds.add(node.id);
      else uiState.sessionDoneThingIds.delete(node.id);
      await reloadChildrenUntil(parent, (p) => childOf(p, node.id)?.status === next);
      if (next === "done") {
        void playDoneSfx();
        showCommandToast(`${translate("toast.done")}\n${encouragement()}`);
      } else {
        showCommandToast(translate("thing.reopen"));
      }
      if (!thingsRepaintRow(node.id)) await thingsAfterMutation({ parentId: parent.id });
      seams.renderPlan();
      seams.refreshActivityView();
    } catch (err) {
      failure("toast.failedStatus", err);
    }
  });
}

export async function actionSpecial(): Promise<void> {
  const selected = selectedTarget();
  if (!selected) return;
  const { node, parent } = selected;
  await guarded(async () => {
    const next = node.type === "thing" ? !node.special : !rootSpecial.has(node.id);
    try {
      await setThingSpecial(node.id, next);
      if (isCollectionRoot(node)) {
        if (next) rootSpecial.add(node.id);
        else rootSpecial.delete(node.id);
        showCommandToast(translate(next ? "thing.special" : "thing.normal"));
        return;
      }
      await reloadChildrenUntil(parent, (p) => childOf(p, node.id)?.special === next);
      showCommandToast(translate(next ? "thing.special" : "thing.normal"));
      await thingsAfterRowMutation(node.id, parent.id);
      seams.renderPlan();
      seams.refreshActivityView();
    } catch (err) {
      failure("toast.failedSpecial", err);
    }
  });
}

/** Collection roots marked special from their level header in this session (a root row shows no star). */
const rootSpecial = new Set<string>();

async function waitForDoDate(thingId: string, present: boolean): Promise<void> {
  const parent = getSelectedThingNode()?.parent ?? topWorkspaceNode();
  if (!parent) return;
  for (const delay of INDEX_WAIT_DELAYS_MS) {
    await sleep(delay);
    try {
      const info = await getThingDoDateInfo(thingId);
      if (Boolean(info.doDate) === present) return;
    } catch {
      // tried again after the next delay
    }
  }
}

async function setTodayShortcut(today: boolean): Promise<void> {
  const selected = selectedThing();
  if (!selected) return;
  const { node, parent } = selected;
  await guarded(async () => {
    try {
      await setThingDoDate(node.id, today ? isoFromDateOnly(formatDateOnly(nowDate())) ?? null : null);
      uiState.itemActionsDoDateCache = null;
      await waitForDoDate(node.id, today);
      showCommandToast(translate(today ? "toast.todaySet" : "common.notToday"));
      seams.renderPlan();
      if (uiState.activeTab !== "home") {
        await thingsAfterRowMutation(node.id, parent.id);
        seams.refreshActivityView();
      }
    } catch (err) {
      failure(today ? "toast.failedSetDoDate" : "toast.failedClearDoDate", err);
    }
  });
}

export const actionPlanToday = (): Promise<void> => setTodayShortcut(true);
export const actionNotToday = (): Promise<void> => setTodayShortcut(false);

// ---- Delete ------------------------------------------------------------------

export function showDeleteConfirm(label: string, count: number): void {
  itemActionsConfirmTextEl.textContent =
    count === 1 ? translate("thing.deleteConfirmOne", { label }) : translate("thing.deleteConfirm", { label, count });
  itemActionsButtonsEl.hidden = true;
  itemActionsConfirmEl.hidden = false;
  itemActionsConfirmDeleteBtn.focus({ preventScroll: true });
}

export function hideDeleteConfirm(options: { keepOpen?: boolean } = {}): void {
  const wasShown = !itemActionsConfirmEl.hidden;
  itemActionsConfirmEl.hidden = true;
  itemActionsButtonsEl.hidden = false;
  uiState.pendingDeleteDescendantCount = 0;
  if (wasShown && !options.keepOpen && levelViewShown()) closeItemActions();
}

export async function actionDelete(): Promise<void> {
  const selected = selectedTarget();
  if (!selected) return;
  const { node } = selected;
  const label = thingRowPrimaryLabel(node);
  let count = 0;
  try {
    count = (await getThingDescendantCount(node.id)) ?? 0;
  } catch (err) {
    failure("toast.failedDelete", err);
    return;
  }
  if (count === 0) {
    await performThingDelete(node.id, label, 0);
    return;
  }
  if (!uiState.itemActionsOpen) openItemActions({ thingId: node.id, label, parentId: selected.parent.id });
  uiState.pendingDeleteDescendantCount = count;
  showDeleteConfirm(label, count);
}

export async function confirmDelete(): Promise<void> {
  const selected = selectedTarget();
  if (!selected) return;
  await performThingDelete(selected.node.id, thingRowPrimaryLabel(selected.node), uiState.pendingDeleteDescendantCount);
}

export async function performThingDelete(thingId: string, label: string, descendantCount: number): Promise<void> {
  const parentId = uiState.itemActionsParentId ?? topWorkspaceNode()?.id ?? null;
  // What an Undo brings back: the thing, then what was under it (a restore brings back one thing only).
  const below = descendantCount > 0 ? ((await getThingDescendantIds(thingId).catch(() => undefined)) ?? []) : [];
  try {
    await deleteThing(thingId);
  } catch (err) {
    failure("toast.failedDelete", err);
    return;
  }
  void playAddThingSfx();
  const message =
    descendantCount === 0
      ? translate("thing.deletedLabel", { label })
      : descendantCount === 1
        ? translate("thing.deletedWithSubOne", { label })
        : translate("thing.deletedWithSubs", { label, count: descendantCount });
  showCommandInlineStatus(message);
  const isCollection = uiState.thingsCollections.has(thingId);
  if (isCollection) showCommandToast(message);
  else showCommandToastWithAction(message, translate("common.undo"), () => void undoDelete(thingId, [thingId, ...below], label, parentId));
  closeItemActions();
  uiState.sessionDoneThingIds.delete(thingId);
  await refreshAfterThingDeleted(thingId, parentId);
}

/** Undo of a delete: each thing restored, the deleted one first, and its level shown again. */
async function undoDelete(thingId: string, ids: readonly string[], label: string, parentId: string | null): Promise<void> {
  try {
    for (const id of ids) await restoreThing(id);
  } catch (err) {
    failure("toast.undoFailed", err);
    return;
  }
  showCommandToast(translate("toast.undoneDelete", { label }));
  const parent = stackNode(parentId) ?? topWorkspaceNode();
  if (parent) await reloadChildrenUntil(parent, (p) => childOf(p, thingId) !== null);
  await thingsAfterMutation({ parentId: parent?.id ?? null });
  seams.renderPlan();
}

export async function refreshAfterThingDeleted(thingId: string, parentId: string | null): Promise<void> {
  if (uiState.thingsCollections.has(thingId)) {
    // A deleted collection root takes its collection off the list.
    removeThingsCollectionFromRegistry(thingId);
    goHome();
    seams.renderPlan();
    seams.refreshActivityView();
    return;
  }
  const at = uiState.workspaceStack.findIndex((node) => node.id === thingId);
  const cut = at > 0;
  if (cut) uiState.workspaceStack = uiState.workspaceStack.slice(0, at);
  const parent = stackNode(parentId) ?? topWorkspaceNode();
  if (parent) {
    await reloadChildrenUntil(parent, (p) => childOf(p, thingId) === null);
  }
  await thingsAfterMutation(cut ? { stackChange: "pop-to-parent" } : { parentId: parent?.id ?? null });
  seams.renderPlan();
}

// ---- Hand-overs to other sheets ------------------------------------------------

function handOver(mode: CommandMode, extra: Partial<CommandPayload>, selected: SelectedThing | null = selectedThing()): void {
  if (!selected) return;
  const label = currentLabel() || thingRowPrimaryLabel(selected.node);
  closeItemActions();
  openCommandSheet({
    gesture: "long_press",
    tab: uiState.activeTab === "chat" ? "chat" : "things",
    navPath: buildNavPathForActiveTab(),
    focusedEntity: { type: "thing", id: selected.node.id, label },
    commandMode: mode,
    thingListParentId: selected.parent.id,
    ...extra,
  });
}

export function actionEdit(): void {
  const selected = getSelectedThingNode();
  if (!selected) return;
  const label = currentLabel() || thingRowPrimaryLabel(selected.node);
  const node = selected.node;
  if (node.type === "thing" && isPlainTextThing(node)) {
    const parentId = selected.parent.id;
    closeItemActions();
    void getThingDoDateInfo(node.id)
      .catch(() => ({ doDate: null }))
      .then((info) =>
        openTextThingEditDialog({
          thingId: node.id,
          label,
          doDate: info.doDate ?? null,
          color: node.color,
          onSaved: () => void thingsAfterRowMutation(node.id, parentId),
        }),
      );
    return;
  }
  handOver("edit", { simpleMode: true, prefillLabel: label }, selected);
}

export async function actionColor(): Promise<void> {
  const selected = selectedTarget();
  if (!selected) return;
  let current: string | null = null;
  try {
    const stored = await getThingColor(selected.node.id);
    current = normalizeHexColor(typeof stored === "string" ? stored : selected.node.color);
  } catch {
    current = normalizeHexColor(selected.node.color);
  }
  handOver("color", { simpleMode: false, thingColorValue: current }, selected);
}

/** A hidden native date input on a touch screen; the command sheet elsewhere. */
export async function actionDoDate(): Promise<void> {
  const selected = selectedTarget();
  if (!selected) return;
  let stored: string | null = null;
  try {
    stored = (await getThingDoDateInfo(selected.node.id)).doDate ?? null;
  } catch (err) {
    failure("toast.failedGeneric", err);
    return;
  }
  if (!isCoarsePointer()) {
    handOver("do-date", { doDateWasSet: Boolean(stored), doDateValue: stored }, selected);
    return;
  }
  closeItemActions();
  openNativeDoDateInput(selected.node.id, selected.parent.id, stored);
}

function openNativeDoDateInput(thingId: string, parentId: string, stored: string | null): void {
  const input = document.createElement("input");
  input.type = "date";
  input.className = "native-do-date-input";
  input.min = formatDateOnly(nowDate());
  input.value = dateOnlyFromStored(stored);
  input.style.position = "fixed";
  input.style.opacity = "0";
  input.style.pointerEvents = "none";
  document.body.append(input);
  const initial = input.value;
  input.addEventListener("blur", () => {
    if (input.value === initial) input.remove();
  });
  input.addEventListener("change", () => {
    const value = input.value;
    input.remove();
    if (value !== "" && isPastDateOnly(value)) {
      showCommandToast(translate("command.pickFutureDate"));
      return;
    }
    void (async () => {
      try {
        await setThingDoDate(thingId, value === "" ? null : isoFromDateOnly(value) ?? null);
        showCommandToast(
          value === "" ? translate("command.doDateCleared") : translate("command.doDateSet", { date: formatDoDateSummary(value) }),
        );
        seams.renderPlan();
        await thingsAfterRowMutation(thingId, parentId);
      } catch (err) {
        failure("toast.failedSetDoDate", err);
      }
    })();
  });
  clock().setTimeout(() => {
    input.focus();
    try {
      input.showPicker?.();
    } catch {
      // the picker opens on the person's own tap instead
    }
  }, 0);
}

export function actionAddSubThing(): void {
  const selected = selectedThing();
  if (!selected) return;
  closeItemActions();
  seams.openAddSubThingSheet(selected.node.id, "long_press");
}

export function actionHistory(): void {
  const selected = selectedThing();
  if (!selected) return;
  const label = currentLabel() || thingRowPrimaryLabel(selected.node);
  closeItemActions();
  void openThingHistory(selected.node.id, label);
}

export function actionChat(): void {
  const selected = selectedThing();
  if (!selected) return;
  closeItemActions();
  void openChatTopicForThing(selected.node.id, uiState.currentThingsCollectionId ? { thingsCollectionId: uiState.currentThingsCollectionId } : {}).then(
    () => clearThingsRowSelection(),
  );
}

export function actionMove(): void {
  showCommandToast(translate("toast.moveNotImplemented"));
  closeItemActions();
}

// ---- Message actions -------------------------------------------------------------

function messageText(): string {
  return itemActionsTitleEl.dataset["messageText"] ?? "";
}

export function actionMessageDetails(): void {
  const messageId = uiState.messageActionsMessageId;
  if (!messageId) return;
  const label = itemActionsTitleEl.textContent?.trim() || messageText().slice(0, MESSAGE_TITLE_MAX) || translate("app.message");
  closeItemActions();
  openChatMessageDetail(`msg:${messageId}`, label);
}

export function actionCreateThingFromMessage(): void {
  const messageId = uiState.messageActionsMessageId;
  if (!messageId) return;
  const text = messageText();
  const parentId = getMessageActionParentId();
  closeItemActions();
  openCommandSheet({
    gesture: "long_press",
    tab: uiState.activeTab === "chat" ? "chat" : "things",
    navPath: buildNavPathForActiveTab(),
    focusedEntity: null,
    lockedChildTarget: true,
    createFromMessageId: messageId,
    createFromMessageParentId: parentId,
    prefillLabel: text,
    simpleMode: true,
  });
}

/** Every thing of the collection: a node's children in order, then each child's subtree. */
export async function collectAllThingsCollectionThings(rootId: string): Promise<{ id: string; label: string }[]> {
  const out: { id: string; label: string }[] = [];
  const walk = async (parentId: string): Promise<void> => {
    const children = await getThings(parentId);
    for (const child of children) out.push({ id: child.id, label: child.label });
    for (const child of children) await walk(child.id);
  };
  await walk(rootId);
  return out;
}

export async function showAttachThingPicker(): Promise<void> {
  const messageId = uiState.messageActionsMessageId;
  const collectionId = uiState.currentThingsCollectionId;
  if (!messageId || !collectionId) return;
  const seq = openSeq;
  itemActionsButtonsEl.hidden = true;
  itemActionsThingPickerEl.hidden = false;
  itemActionsThingPickerListEl.replaceChildren();
  let things: { id: string; label: string }[];
  try {
    things = await collectAllThingsCollectionThings(collectionId);
  } catch (err) {
    if (seq !== openSeq) return;
    failure("toast.failedLoadThings", err);
    itemActionsButtonsEl.hidden = false;
    itemActionsThingPickerEl.hidden = true;
    return;
  }
  if (seq !== openSeq) return;
  if (things.length === 0) {
    const empty = document.createElement("li");
    empty.className = "entity-empty";
    empty.textContent = translate("thing.noThingsHere");
    itemActionsThingPickerListEl.replaceChildren(empty);
    return;
  }
  itemActionsThingPickerListEl.replaceChildren(
    ...things.map((thing) => {
      const li = document.createElement("li");
      const pick = document.createElement("button");
      pick.type = "button";
      pick.className = "item-actions-thing-picker__item";
      pick.dataset["thingId"] = thing.id;
      pick.textContent = thing.label;
      pick.dir = "auto";
      pick.addEventListener("click", () => void confirmAttachMessageToThing(thing.id));
      li.append(pick);
      return li;
    }),
  );
}

export async function confirmAttachMessageToThing(thingId: string): Promise<void> {
  const messageId = uiState.messageActionsMessageId;
  if (!messageId) return;
  try {
    await attachMessageToThing(messageId, thingId);
  } catch (err) {
    failure("toast.attachFailed", err);
    return;
  }
  closeItemActions();
  if (uiState.activeTab === "chat") void seams.reloadChatMessages();
  showCommandToast(translate("toast.messageAttached"));
}

/** Wires the sheet's buttons; run once by the app shell. */
export function wireItemActions(): void {
  const closeAndClear = () => {
    clearThingsRowSelection();
    closeItemActions();
  };
  itemActionsCloseBtn.addEventListener("click", closeAndClear);
  itemActionsOverlayEl.addEventListener("click", (event) => {
    if (event.target === itemActionsOverlayEl) closeAndClear();
  });
  itemActionAddSubBtn.addEventListener("click", actionAddSubThing);
  itemActionNotTodayBtn.addEventListener("click", () => void actionNotToday());
  itemActionTodayBtn.addEventListener("click", () => void actionPlanToday());
  itemActionDoneBtn.addEventListener("click", () => {
    unlockDoneSfx();
    void actionDone();
  });
  itemActionDeleteBtn.addEventListener("click", () => void actionDelete());
  itemActionMoveBtn.addEventListener("click", actionMove);
  itemActionEditBtn.addEventListener("click", actionEdit);
  itemActionDoDateBtn.addEventListener("click", () => void actionDoDate());
  itemActionLocationBtn.addEventListener("click", () => actionLocation(selectedThing()?.node ?? null, closeItemActions));
  itemActionColorBtn.addEventListener("click", () => void actionColor());
  itemActionSpecialBtn.addEventListener("click", () => void actionSpecial());
  itemActionHistoryBtn.addEventListener("click", actionHistory);
  itemActionChatBtn.addEventListener("click", actionChat);
  itemActionMsgDetailsBtn.addEventListener("click", actionMessageDetails);
  itemActionCreateFromMsgBtn.addEventListener("click", actionCreateThingFromMessage);
  itemActionAttachMsgBtn.addEventListener("click", () => void showAttachThingPicker());
  itemActionsConfirmCancelBtn.addEventListener("click", () => hideDeleteConfirm());
  itemActionsConfirmDeleteBtn.addEventListener("click", () => void confirmDelete());
  installScreenSeams({ openItemActions, closeItemActions, openMessageActions });
}

/** Forgets the module state; for tests. */
export function resetItemActionsForTests(): void {
  busy = false;
  openSeq = 0;
}
