// A thing's actions sheet with the actions that lead to the command sheet and
// the history view. The full sheet (done, delete, move, plan today, chat ...)
// installs itself over this one through the screen seams.

import { getThingColor, getThingDoDateInfo } from "../api/things";
import { releaseFocus, trapFocus } from "../blocks/focus-trap";
import {
  itemActionColorBtn,
  itemActionDoDateBtn,
  itemActionEditBtn,
  itemActionHistoryBtn,
  itemActionsButtonsEl,
  itemActionsCloseBtn,
  itemActionsConfirmEl,
  itemActionsOverlayEl,
  itemActionsThingPickerEl,
  itemActionsTitleEl,
} from "../elements";
import { errorMessage } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { uiState } from "../state/ui-state";
import { buildNavPathForActiveTab } from "../nav/navigation";
import { openThingHistory } from "../nav/open-things";
import { installScreenSeams, type ItemActionsOpen } from "../things/screen-seams";
import { syncThingsLevelFabs } from "../things/things-list";
import { openCommandSheet, type CommandMode, type CommandPayload } from "./command-sheet";
import { showCommandToast } from "./toast";

const OFFERED = new Set<HTMLElement>();

let current: ItemActionsOpen | null = null;

function sheet(): HTMLElement {
  return itemActionsOverlayEl.querySelector<HTMLElement>(".item-actions-sheet") ?? itemActionsOverlayEl;
}

export function openBasicItemActions(request: ItemActionsOpen): void {
  current = request;
  uiState.itemActionsOpen = true;
  uiState.itemActionsMode = "thing";
  uiState.itemActionsEntityId = request.thingId;
  uiState.itemActionsParentId = request.parentId;
  itemActionsTitleEl.textContent = request.label;
  for (const button of itemActionsButtonsEl.querySelectorAll<HTMLElement>("button")) button.hidden = !OFFERED.has(button);
  itemActionsConfirmEl.hidden = true;
  itemActionsThingPickerEl.hidden = true;
  itemActionsOverlayEl.hidden = false;
  trapFocus(sheet());
  syncThingsLevelFabs();
}

export function closeBasicItemActions(): void {
  if (itemActionsOverlayEl.hidden && !uiState.itemActionsOpen) return;
  current = null;
  uiState.itemActionsOpen = false;
  uiState.itemActionsMode = null;
  uiState.itemActionsEntityId = null;
  uiState.itemActionsParentId = null;
  releaseFocus(sheet());
  itemActionsOverlayEl.hidden = true;
  syncThingsLevelFabs();
}

function openSheetFor(mode: CommandMode, extra: Partial<CommandPayload>): void {
  const request = current;
  if (!request) return;
  closeBasicItemActions();
  openCommandSheet({
    gesture: "keyboard",
    tab: uiState.activeTab === "chat" ? "chat" : "things",
    navPath: buildNavPathForActiveTab(),
    focusedEntity: { type: "thing", id: request.thingId, label: request.label },
    commandMode: mode,
    thingListParentId: request.parentId,
    ...extra,
  });
}

export function wireBasicItemActions(): void {
  for (const button of [itemActionHistoryBtn, itemActionEditBtn, itemActionDoDateBtn, itemActionColorBtn]) OFFERED.add(button);
  itemActionHistoryBtn.addEventListener("click", () => {
    const request = current;
    if (!request) return;
    closeBasicItemActions();
    void openThingHistory(request.thingId, request.label);
  });
  itemActionEditBtn.addEventListener("click", () => openSheetFor("edit", { prefillLabel: current?.label ?? "" }));
  itemActionDoDateBtn.addEventListener("click", () => {
    const request = current;
    if (!request) return;
    getThingDoDateInfo(request.thingId)
      .then((info) => openSheetFor("do-date", { doDateWasSet: Boolean(info.doDate), doDateValue: info.doDate ?? null }))
      .catch((err: unknown) => showCommandToast(translate("toast.failedGeneric", { error: errorMessage(err) })));
  });
  itemActionColorBtn.addEventListener("click", () => {
    const request = current;
    if (!request) return;
    getThingColor(request.thingId)
      .then((color) => openSheetFor("color", { thingColorValue: typeof color === "string" ? color : null }))
      .catch((err: unknown) => showCommandToast(translate("toast.failedGeneric", { error: errorMessage(err) })));
  });
  itemActionsCloseBtn.addEventListener("click", () => closeBasicItemActions());
  itemActionsOverlayEl.addEventListener("click", (event) => {
    if (event.target === itemActionsOverlayEl) closeBasicItemActions();
  });
  installScreenSeams({ openItemActions: openBasicItemActions, closeItemActions: closeBasicItemActions });
}
