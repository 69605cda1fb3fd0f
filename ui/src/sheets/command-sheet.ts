// The command sheet: one short command about one thing (rename, do-date,
// accent colour with its sub-things, a thing from a chat message), prepared
// with a live preview and confirmed. It mirrors its confirm state onto the
// Things floating button. Failures keep the sheet open and show the back
// end's message in the toast.

import {
  createThingFromMessage,
  getThingDescendantCount,
  getThingDescendantIds,
  renameThing,
  setThingColor,
  setThingDoDate,
} from "../api/things";
import { clock } from "../clock";
import {
  buildColorSwatches,
  markSelectedSwatch,
  meetsThingColorContrast,
  normalizeHexColor,
  pickHexColor,
  sameHexColor,
} from "../colors";
import {
  commandAddColorChipEl,
  commandAddDoDateChipEl,
  commandCloseBtn,
  commandColorCustomEl,
  commandColorDescendantsEl,
  commandColorDescendantsTextEl,
  commandColorPickerEl,
  commandColorPreviewEl,
  commandConfirmBtn,
  commandConfirmClearColorBtn,
  commandConfirmRemoveBtn,
  commandConfirmSelfAssignBtn,
  commandContextEl,
  commandDatePickerEl,
  commandHintEl,
  commandInlineStatusEl,
  commandInputEl,
  commandMicBtn,
  commandOverlayEl,
  commandPlaceAtBottomBtn,
  commandPreviewEl,
  commandSheetEl,
  commandTitleEl,
  messageListEl,
  thingsFabBtn,
} from "../elements";
import { releaseFocus, trapFocus } from "../blocks/focus-trap";
import { playAddThingSfx } from "../blocks/sounds";
import { errorMessage } from "../host/host-client";
import { currentLocale, localeTag, translate } from "../i18n/i18n";
import { nowDate } from "../clock";
import { dateOnlyFromStored, isPastDateOnly, parseDateOnly, parseDoDateInput, renderDatePickerHost } from "../blocks/date-only";
import { uiState, type WorkspaceNode } from "../state/ui-state";
import { isCoarsePointer } from "../things/level-swipe";
import { thingsAfterMutation, thingsAfterRename, thingsAfterRowMutation, thingsRepaintRow } from "../things/repaint";
import { seams } from "../things/screen-seams";
import { renderNavBreadcrumb } from "../nav/navigation";
import { setFabGlyph, syncThingsLevelFabs, topWorkspaceNode } from "../things/things-list";
import { showCommandInlineStatus, showCommandToast } from "./toast";

export type CommandMode = "add" | "edit" | "color" | "do-date";

export interface CommandPayload {
  gesture?: string;
  tab: "things" | "chat";
  navPath?: { id: string; label: string }[];
  focusedEntity: { type: "thing"; id: string; label: string } | null;
  lockedChildTarget?: unknown;
  simpleMode?: boolean;
  commandMode?: CommandMode;
  prefillLabel?: string;
  createFromMessageId?: string;
  createFromMessageParentId?: string | null;
  thingListParentId?: string | null;
  thingColorValue?: string | null;
  doDateWasSet?: boolean;
  doDateValue?: string | null;
}

const KEYBOARD_INSET_DELAYS_MS = [50, 300] as const;
const CREATED_LABEL_MAX = 60;
const CREATED_LABEL_CUT = 57;

let lastMode: CommandMode = "add";
let chosenColor: string | null = null;
let pendingColor: { thingId: string; label: string; color: string | null; parentId: string | null } | null = null;
let recogniser: { stop(): void; abort?(): void } | null = null;
let listening = false;

function payload(): CommandPayload | null {
  return (uiState.commandPayload as CommandPayload | null) ?? null;
}

function mode(p: CommandPayload | null = payload()): CommandMode {
  return p?.commandMode ?? "add";
}

export function isCommandSheetOpen(): boolean {
  return uiState.commandOpen;
}

let pickerMonth: Date | null = null;
/**
 * The sheet whose rename is out, until it closes: a second Enter meanwhile
 * sends nothing. A flag rather than the confirm button's disabled state, so
 * the sheet is not restyled and drawn again while the answer is on its way.
 */
let renameOut: CommandPayload | null = null;

function typedDoDate(): string {
  return commandInputEl.value;
}

function focusedLabel(p: CommandPayload): string {
  return p.focusedEntity?.label ?? "";
}

function contextForThing(p: CommandPayload): string {
  return p.focusedEntity ? translate("command.forThing", { label: focusedLabel(p) }) : translate("command.selectThing");
}

function setConfirm(enabled: boolean): void {
  commandConfirmBtn.disabled = !enabled;
}

function colorPresetsEl(): HTMLElement | null {
  return commandColorPickerEl.querySelector<HTMLElement>(".command-color-presets");
}

function showColorPreview(hex: string | null): void {
  if (hex) {
    commandColorPreviewEl.hidden = false;
    commandColorPreviewEl.style.setProperty("--chip-color", hex);
    commandColorPreviewEl.dataset["colorHex"] = hex;
  } else {
    commandColorPreviewEl.hidden = true;
    commandColorPreviewEl.style.removeProperty("--chip-color");
    delete commandColorPreviewEl.dataset["colorHex"];
  }
}

function hideAddOnlyControls(): void {
  for (const el of [commandAddColorChipEl, commandAddDoDateChipEl, commandConfirmSelfAssignBtn, commandPlaceAtBottomBtn]) {
    el.hidden = true;
    el.disabled = true;
  }
}

function inputRow(): HTMLElement {
  return commandInputEl.closest<HTMLElement>(".command-input-row") ?? commandInputEl;
}

// ---- Layout ----------------------------------------------------------------

function layoutMode(p: CommandPayload): void {
  const current = mode(p);
  if (current !== lastMode) {
    commandInputEl.value = "";
    commandPreviewEl.textContent = "";
  }
  lastMode = current;
  hideAddOnlyControls();
  commandConfirmClearColorBtn.hidden = true;
  commandColorPickerEl.hidden = true;
  commandDatePickerEl.hidden = true;
  commandConfirmRemoveBtn.hidden = true;
  inputRow().hidden = false;
  if (current !== "do-date") pickerMonth = null;
  switch (current) {
    case "do-date": {
      commandTitleEl.textContent = translate("command.doDate");
      commandHintEl.textContent = translate("command.hintDoDate");
      commandContextEl.textContent = contextForThing(p);
      if (isCoarsePointer()) {
        commandInputEl.type = "date";
        commandInputEl.readOnly = false;
        commandInputEl.placeholder = translate("command.doDate");
      } else {
        // The calendar is drawn beside it; a typed date is read too.
        commandInputEl.type = "text";
        commandInputEl.readOnly = false;
        commandInputEl.placeholder = translate("command.doDatePlaceholder");
      }
      if (commandInputEl.value === "" && p.doDateValue) commandInputEl.value = dateOnlyFromStored(p.doDateValue);
      if (!isCoarsePointer()) drawSheetCalendar();
      commandConfirmBtn.textContent = translate(p.doDateWasSet ? "command.setNewDoDate" : "command.setDoDate");
      commandConfirmBtn.removeAttribute("aria-label");
      commandConfirmRemoveBtn.hidden = !(p.doDateWasSet === true && !isCoarsePointer());
      break;
    }
    case "color": {
      commandTitleEl.textContent = translate("command.color");
      commandHintEl.textContent = translate("command.hintColor");
      commandContextEl.textContent = contextForThing(p);
      inputRow().hidden = true;
      commandConfirmBtn.textContent = translate("command.setColor");
      commandConfirmBtn.removeAttribute("aria-label");
      commandColorPickerEl.hidden = pendingColor !== null;
      commandConfirmClearColorBtn.hidden = !normalizeHexColor(p.thingColorValue);
      const presets = colorPresetsEl();
      if (presets) {
        buildColorSwatches(presets, (hex) => {
          chosenColor = hex;
          markSelectedSwatch(presets, hex);
          showColorPreview(hex);
          updateCommandSheetPreview();
        });
        markSelectedSwatch(presets, chosenColor);
      }
      break;
    }
    case "edit": {
      commandTitleEl.textContent = translate("command.editThing");
      commandHintEl.textContent = translate("command.hint");
      commandContextEl.textContent = translate("command.renameTarget", { label: focusedLabel(p) });
      commandInputEl.type = "text";
      commandInputEl.readOnly = false;
      commandInputEl.placeholder = translate("command.thingNamePlaceholder");
      commandConfirmBtn.textContent = translate("common.save");
      commandConfirmBtn.setAttribute("aria-label", translate("command.saveName"));
      break;
    }
    case "add": {
      commandTitleEl.textContent = translate("command.addThing");
      commandHintEl.textContent = translate("command.hintVoice");
      const top = topWorkspaceNode();
      commandContextEl.textContent = top ? translate("command.inContainer", { label: top.label }) : "";
      commandInputEl.type = "text";
      commandInputEl.readOnly = false;
      commandInputEl.placeholder = translate("command.newThingFromMessage");
      commandConfirmBtn.textContent = translate("command.addConfirm");
      commandConfirmBtn.setAttribute("aria-label", translate("command.addThing"));
      break;
    }
  }
}

/** The month calendar of the do-date mode, for the typed day's month (or today's). */
function drawSheetCalendar(): void {
  commandDatePickerEl.hidden = false;
  const selected = dateOnlyFromStored(typedDoDate());
  if (!pickerMonth) pickerMonth = parseDateOnly(selected) ?? nowDate();
  renderDatePickerHost({
    host: commandDatePickerEl,
    getSelected: () => dateOnlyFromStored(typedDoDate()),
    setSelected: (value) => {
      commandInputEl.value = value;
    },
    getMonth: () => pickerMonth ?? nowDate(),
    setMonth: (month) => {
      pickerMonth = month;
    },
    onUpdate: () => updateCommandSheetPreview(),
    onDayConfirm: () => void executeCommandSheet(),
  });
}

// ---- Open and close --------------------------------------------------------

export function openCommandSheet(next: CommandPayload): void {
  touched = false;
  uiState.commandOpen = true;
  uiState.commandPayload = next;
  commandOverlayEl.classList.toggle("command-overlay--simple", next.simpleMode === true);
  commandInlineStatusEl.textContent = "";
  commandPreviewEl.textContent = "";
  setConfirm(false);
  commandConfirmRemoveBtn.disabled = true;
  hideAddOnlyControls();
  layoutMode(next);
  if (next.prefillLabel !== undefined) commandInputEl.value = next.prefillLabel;
  else if (mode(next) !== "do-date") commandInputEl.value = "";
  if (mode(next) === "do-date" && next.doDateValue && commandInputEl.value === "") {
    commandInputEl.value = dateOnlyFromStored(next.doDateValue);
  }
  if (mode(next) === "do-date" && commandInputEl.type === "date") {
    clock().setTimeout(() => {
      try {
        commandInputEl.showPicker?.();
      } catch {
        // the picker opens on the person's own tap instead
      }
    }, 0);
  }
  commandOverlayEl.hidden = false;
  trapFocus(commandSheetEl, { initialFocus: commandInputEl });
  commandInputEl.focus({ preventScroll: true });
  if (mode(next) === "edit" && commandInputEl.value !== "") commandInputEl.select();
  syncKeyboardInsetInFrame();
  for (const delay of KEYBOARD_INSET_DELAYS_MS) clock().setTimeout(syncKeyboardInsetInFrame, delay);
  syncCommandMicVisibility();
  updateCommandSheetPreview();
}

export function closeCommandSheet(): void {
  stopCommandMic();
  uiState.commandPayload = null;
  uiState.commandOpen = false;
  commandInputEl.value = "";
  commandInputEl.placeholder = "";
  commandInputEl.type = "text";
  commandInputEl.readOnly = false;
  commandOverlayEl.classList.remove("command-overlay--simple");
  commandOverlayEl.hidden = true;
  lastMode = "add";
  pickerMonth = null;
  commandDatePickerEl.hidden = true;
  commandDatePickerEl.replaceChildren();
  commandConfirmRemoveBtn.hidden = true;
  chosenColor = null;
  pendingColor = null;
  commandColorDescendantsEl.hidden = true;
  commandColorPickerEl.hidden = true;
  showColorPreview(null);
  commandConfirmClearColorBtn.hidden = true;
  updateFabMirror();
  // Last: giving the focus back lays the page out, once for all of the above.
  releaseFocus(commandSheetEl);
}

// ---- Preview ---------------------------------------------------------------

// Whether the person has touched the sheet since it opened: until then a finding
// (an unchanged or empty title, a date in the past) is only the disabled confirm's tooltip.
let touched = false;

function status(text: string): void {
  commandInlineStatusEl.textContent = text;
  commandConfirmBtn.title = "";
}

function finding(text: string): void {
  commandInlineStatusEl.textContent = touched ? text : "";
  commandConfirmBtn.title = text;
}

function colorCandidate(): string | null {
  return chosenColor ?? pickHexColor(commandColorCustomEl.value, null);
}

export function updateCommandSheetPreview(): void {
  const p = payload();
  if (!p) {
    status("");
    commandPreviewEl.textContent = "";
    setConfirm(false);
    commandConfirmRemoveBtn.disabled = true;
    updateFabMirror();
    return;
  }
  layoutMode(p);
  if (p.tab !== "things" && !p.createFromMessageId) {
    status(translate("command.noCommands"));
    setConfirm(false);
    updateFabMirror();
    return;
  }
  const value = commandInputEl.value;
  switch (mode(p)) {
    case "do-date": {
      commandConfirmRemoveBtn.disabled = !(p.doDateWasSet === true && !isCoarsePointer());
      if (!p.focusedEntity) {
        status(translate("command.selectForDoDate"));
        setConfirm(false);
        break;
      }
      if (value.trim() === "") {
        status(translate(p.doDateWasSet ? "app.doDateSetChoose" : "command.pickDateForDoDate"));
        setConfirm(false);
        break;
      }
      const parsed = parseDoDateInput(value);
      if (!parsed) {
        finding(translate("command.invalidDate"));
        setConfirm(false);
      } else if (isPastDateOnly(parsed.iso)) {
        finding(translate("command.pickFutureDate"));
        setConfirm(false);
      } else {
        status(translate("command.setDoDateFor", { label: focusedLabel(p), date: parsed.display }));
        setConfirm(true);
      }
      break;
    }
    case "color": {
      if (pendingColor) {
        setConfirm(false);
        break;
      }
      if (!p.focusedEntity) {
        status(translate("command.selectForColor"));
        setConfirm(false);
        break;
      }
      const candidate = colorCandidate();
      if (!candidate) {
        status(translate("command.pickColor"));
        showColorPreview(null);
        setConfirm(false);
      } else if (!meetsThingColorContrast(candidate)) {
        finding(translate("command.colorTooFaint"));
        setConfirm(false);
      } else if (sameHexColor(candidate, p.thingColorValue)) {
        finding(translate("command.colorUnchanged"));
        setConfirm(false);
      } else {
        status(translate("command.setAccentColor", { label: focusedLabel(p) }));
        setConfirm(true);
      }
      break;
    }
    case "edit": {
      if (!p.focusedEntity) {
        status(translate("command.selectForRename"));
        setConfirm(false);
      } else if (value.trim() === "") {
        finding(translate("command.enterName"));
        setConfirm(false);
      } else if (value.trim() === focusedLabel(p).trim()) {
        finding(translate("command.nameUnchanged"));
        setConfirm(false);
      } else {
        status(translate("app.renameTo", { label: value.trim() }));
        setConfirm(true);
      }
      break;
    }
    case "add": {
      if (p.createFromMessageId) status(translate("command.willCreateFromMessage"));
      setConfirm(value.trim() !== "");
      break;
    }
  }
  updateFabMirror();
}

// ---- Executing -------------------------------------------------------------

function report(text: string): void {
  showCommandInlineStatus(text);
  showCommandToast(text);
}

function failure(key: string, err: unknown): void {
  showCommandToast(translate(key, { error: errorMessage(err) }));
}

/** Every loaded node whose id is listed takes the colour; the stack's levels reload. */
async function refreshColours(ids: readonly string[], color: string | null, parentId: string | null): Promise<void> {
  const wanted = new Set(ids);
  const normal = normalizeHexColor(color);
  const visit = (nodes: readonly WorkspaceNode[] | undefined) => {
    for (const node of nodes ?? []) {
      if (wanted.has(node.id)) node.color = normal;
      visit(node.children);
    }
  };
  for (const node of uiState.workspaceStack) {
    if (wanted.has(node.id)) node.color = normal;
    visit(node.children);
  }
  seams.renderPlan();
  if (ids.length === 1) {
    thingsRepaintRow(ids[0] ?? "");
    await thingsAfterRowMutation(ids[0] ?? "", parentId);
    return;
  }
  await thingsAfterMutation({ parentId: parentId ?? undefined });
}

async function executeColor(p: CommandPayload): Promise<void> {
  if (pendingColor) return;
  const thing = p.focusedEntity;
  if (!thing) {
    showCommandToast(translate("command.selectForColor"));
    return;
  }
  const color = colorCandidate();
  if (!color) {
    showCommandToast(translate("command.pickColorFirst"));
    return;
  }
  if (!meetsThingColorContrast(color)) {
    showCommandToast(translate("toast.colorContrast"));
    return;
  }
  try {
    const count = (await getThingDescendantCount(thing.id)) ?? 0;
    if (count > 0) {
      askSubThings(thing.id, thing.label, color, p.thingListParentId ?? null, count, "apply");
      return;
    }
    await setThingColor(thing.id, color);
    report(translate("toast.colorSetFor", { label: thing.label }));
    closeCommandSheet();
    await refreshColours([thing.id], color, p.thingListParentId ?? null);
  } catch (err) {
    failure("toast.failedSetColor", err);
  }
}

function askSubThings(thingId: string, label: string, color: string | null, parentId: string | null, count: number, verb: "apply" | "clear"): void {
  pendingColor = { thingId, label, color, parentId };
  commandColorDescendantsTextEl.textContent =
    verb === "apply"
      ? count === 1
        ? translate("command.colorApplyOnSubOne")
        : translate("command.colorApplyOnSubs", { count })
      : count === 1
        ? translate("command.colorClearOnSubOne")
        : translate("command.colorClearOnSubs", { count });
  commandColorDescendantsEl.hidden = false;
  commandColorPickerEl.hidden = true;
  setConfirm(false);
}

export async function clearThingColorFromSheet(): Promise<void> {
  const p = payload();
  const thing = p?.focusedEntity;
  if (!p || !thing) {
    showCommandToast(translate("command.selectThingFirst"));
    return;
  }
  try {
    const count = (await getThingDescendantCount(thing.id)) ?? 0;
    if (count > 0) {
      askSubThings(thing.id, thing.label, null, p.thingListParentId ?? null, count, "clear");
      return;
    }
    await setThingColor(thing.id, null);
    report(translate("command.colorCleared", { label: thing.label }));
    closeCommandSheet();
    await refreshColours([thing.id], null, p.thingListParentId ?? null);
  } catch (err) {
    failure("toast.failedClearColor", err);
  }
}

export async function applyPendingThingColor(alsoSubThings: boolean): Promise<void> {
  const decision = pendingColor;
  if (!decision) return;
  const failKey = decision.color ? "toast.failedSetColor" : "toast.failedClearColor";
  try {
    const ids = [decision.thingId];
    if (alsoSubThings) ids.push(...((await getThingDescendantIds(decision.thingId)) ?? []));
    for (const id of ids) await setThingColor(id, decision.color);
    const key = decision.color
      ? alsoSubThings
        ? "app.colorUpdatedWithSubs"
        : "app.colorUpdated"
      : alsoSubThings
        ? "app.colorClearedWithSubs"
        : "command.colorCleared";
    report(translate(key, { label: decision.label }));
    pendingColor = null;
    commandColorDescendantsEl.hidden = true;
    closeCommandSheet();
    await refreshColours(ids, decision.color, decision.parentId);
  } catch (err) {
    failure(failKey, err);
  } finally {
    pendingColor = null;
    commandColorDescendantsEl.hidden = true;
    if (uiState.commandOpen) commandColorPickerEl.hidden = false;
  }
}

async function executeDoDate(p: CommandPayload, forceRemove: boolean): Promise<void> {
  const thing = p.focusedEntity;
  if (!thing) {
    showCommandToast(translate("command.selectForDoDate"));
    return;
  }
  try {
    if (forceRemove) {
      await setThingDoDate(thing.id, null);
      report(translate("command.doDateRemoved"));
      closeCommandSheet();
      seams.renderPlan();
      await thingsAfterRowMutation(thing.id, p.thingListParentId ?? null);
      return;
    }
    const parsed = parseDoDateInput(typedDoDate());
    if (!parsed) {
      showCommandToast(translate("toast.pickDateFirst"));
      return;
    }
    await setThingDoDate(thing.id, parsed.iso);
    report(translate("command.doDateSet", { date: parsed.display }));
    closeCommandSheet();
    seams.renderPlan();
    await thingsAfterRowMutation(thing.id, p.thingListParentId ?? null);
  } catch (err) {
    failure("toast.failedSetDoDate", err);
  }
}

/** Resolves in the task after the next frame is drawn. */
function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => clock().requestAnimationFrame(() => clock().setTimeout(resolve, 0)));
}

/** Writes the new label into every cached copy; true when one changed. */
function relabelCachedCopies(thingId: string, label: string): boolean {
  let changed = false;
  const relabel = (node: WorkspaceNode | undefined) => {
    if (node && node.id === thingId && node.label !== label) {
      node.label = label;
      changed = true;
    }
  };
  for (const node of uiState.workspaceStack) {
    relabel(node);
    for (const child of node.children ?? []) relabel(child);
    for (const child of node.deletedChildren ?? []) relabel(child);
  }
  for (const entry of uiState.thingsCollections.values()) {
    if (entry.id === thingId && entry.label !== label) {
      entry.label = label;
      entry.root.label = label;
      changed = true;
    }
    for (const child of entry.root.children) relabel(child);
  }
  return changed;
}

async function executeEdit(p: CommandPayload): Promise<void> {
  const thing = p.focusedEntity;
  if (!thing) {
    showCommandToast(translate("command.selectForRename"));
    return;
  }
  const label = commandInputEl.value.trim();
  if (label === "" || label === thing.label.trim()) {
    closeCommandSheet();
    return;
  }
  renameOut = p;
  try {
    await renameThing(thing.id, label);
  } catch (err) {
    renameOut = null;
    failure("toast.renameFailed", err);
    return;
  }
  // The cached copies take the new label at once and the row is repainted
  // alone and painted first: closing the sheet (its focus return lays out the
  // level), the toast and the plan's refresh wait for the frame after it.
  if (relabelCachedCopies(thing.id, label)) thingsRepaintRow(thing.id);
  await afterNextFrame();
  // Closed or opened for something else meanwhile: that sheet stays.
  if (uiState.commandPayload === p) closeCommandSheet();
  if (renameOut === p) renameOut = null;
  report(translate("toast.renamedTo", { label }));
  if (uiState.currentThingsCollectionId === thing.id) renderNavBreadcrumb();
  seams.renderPlan();
  await thingsAfterRename(thing.id, label, p.thingListParentId ?? null);
}

function shortCreatedLabel(label: string): string {
  return label.length > CREATED_LABEL_MAX ? `${label.slice(0, CREATED_LABEL_CUT)}…` : label;
}

async function executeAddFromMessage(p: CommandPayload): Promise<void> {
  const label = commandInputEl.value.trim();
  if (label === "") return;
  const parentId = p.createFromMessageParentId ?? null;
  if (!p.createFromMessageId || !parentId) {
    closeCommandSheet();
    return;
  }
  try {
    await createThingFromMessage(p.createFromMessageId, parentId, label);
  } catch (err) {
    failure("toast.failedGeneric", err);
    return;
  }
  void playAddThingSfx();
  showCommandInlineStatus(translate("toast.createdFromMessage"));
  showCommandToast(translate("toast.created", { label: shortCreatedLabel(label) }));
  closeCommandSheet();
  await thingsAfterMutation({ parentId });
}

export async function executeCommandSheet(options: { forceRemoveDoDate?: boolean } = {}): Promise<void> {
  const p = payload();
  if (!p) return;
  if (renameOut === p) return;
  if (commandConfirmBtn.disabled && !options.forceRemoveDoDate) {
    // Pressed while it cannot act: what stands in the way shows now.
    touched = true;
    updateCommandSheetPreview();
    return;
  }
  switch (mode(p)) {
    case "color":
      await executeColor(p);
      break;
    case "do-date":
      await executeDoDate(p, options.forceRemoveDoDate === true);
      break;
    case "edit":
      await executeEdit(p);
      break;
    case "add":
      await executeAddFromMessage(p);
      break;
  }
}

// ---- Floating button mirror ------------------------------------------------

export function updateFabMirror(): void {
  const p = payload();
  const simpleAdd = uiState.commandOpen && p?.simpleMode === true && p.tab === "things" && mode(p) === "add";
  thingsFabBtn.classList.toggle("fab--confirm", simpleAdd);
  const chooser = !simpleAdd && seams.isTypeChooserOpen();
  thingsFabBtn.classList.toggle("fab--type-chooser", chooser);
  if (simpleAdd) {
    setFabGlyph("✓");
    thingsFabBtn.setAttribute("aria-label", translate("thing.addThing"));
    thingsFabBtn.disabled = commandConfirmBtn.disabled;
  } else if (chooser) {
    setFabGlyph("+");
    thingsFabBtn.setAttribute("aria-label", translate("thing.cancelAdd"));
  } else {
    setFabGlyph("+");
    thingsFabBtn.setAttribute("aria-label", translate("thing.addItem"));
  }
  syncThingsLevelFabs();
}

// ---- Speech input ----------------------------------------------------------

interface SpeechRecognitionLike {
  lang: string;
  interimResults: boolean;
  maxAlternatives: number;
  onresult: ((event: { results: ArrayLike<ArrayLike<{ transcript: string }>> }) => void) | null;
  onerror: ((event: { error?: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
}

type SpeechRecognitionCtor = new () => SpeechRecognitionLike;

export function getSpeechRecognitionCtor(): SpeechRecognitionCtor | null {
  const w = globalThis as unknown as { SpeechRecognition?: SpeechRecognitionCtor; webkitSpeechRecognition?: SpeechRecognitionCtor };
  return w.SpeechRecognition ?? w.webkitSpeechRecognition ?? null;
}

export function syncCommandMicVisibility(): void {
  const absent = getSpeechRecognitionCtor() === null;
  commandMicBtn.disabled = absent;
  // Unchanged texts are not written again: each write is a layout change.
  const glyph = listening ? "■" : "🎤";
  if (commandMicBtn.textContent !== glyph) commandMicBtn.textContent = glyph;
  const label = translate("app.dictate");
  if (commandMicBtn.getAttribute("aria-label") !== label) commandMicBtn.setAttribute("aria-label", label);
  // A held microphone says why.
  const title = absent ? translate("dictation.unavailable") : label;
  if (commandMicBtn.title !== title) commandMicBtn.title = title;
}

export function stopCommandMic(): void {
  try {
    recogniser?.stop();
  } catch {
    // already stopped
  }
  recogniser = null;
  listening = false;
  syncCommandMicVisibility();
}

export function startCommandMic(): void {
  stopCommandMic();
  const Ctor = getSpeechRecognitionCtor();
  if (!Ctor) return;
  const rec = new Ctor();
  rec.lang = localeTag(currentLocale());
  rec.interimResults = true;
  rec.maxAlternatives = 1;
  rec.onresult = (event) => {
    const results = event.results;
    const last = results[results.length - 1];
    const transcript = last?.[0]?.transcript;
    if (typeof transcript === "string") {
      commandInputEl.value = transcript;
      updateCommandSheetPreview();
    }
  };
  // A dictation that cannot start or stops on an error says so; the sheet stays as it was.
  rec.onerror = (event) => {
    stopCommandMic();
    const error = event?.error || "unknown";
    showCommandInlineStatus(translate("command.dictationFailed", { error }));
  };
  rec.onend = () => stopCommandMic();
  try {
    rec.start();
    recogniser = rec;
    listening = true;
  } catch (err) {
    recogniser = null;
    listening = false;
    const error = errorMessage(err);
    showCommandInlineStatus(translate("command.dictationFailed", { error }));
  }
  syncCommandMicVisibility();
}

export function toggleCommandMic(): void {
  if (listening) stopCommandMic();
  else startCommandMic();
}

// ---- Keyboard inset --------------------------------------------------------

export function syncKeyboardInsetFromViewport(): void {
  const viewport = (globalThis as { visualViewport?: { height: number; offsetTop: number } }).visualViewport;
  if (!viewport) return;
  const inset = `${Math.max(0, Math.round(window.innerHeight - viewport.height - viewport.offsetTop))}px`;
  // A write to the root's style recalculates the whole page, even for the same
  // value; the timers after the sheet opens mostly find it unchanged.
  const root = document.documentElement.style;
  if (root.getPropertyValue("--keyboard-inset") !== inset) root.setProperty("--keyboard-inset", inset);
  if (uiState.activeTab === "chat") {
    clock().setTimeout(() => {
      const last = messageListEl.lastElementChild as HTMLElement | null;
      if (last) last.scrollIntoView?.({ block: "end" });
      else messageListEl.scrollTop = 0;
    }, 0);
  }
}

/**
 * The same, read in the next frame: reading the visual viewport lays out the
 * page, which a frame does anyway but a timer between frames does once more.
 */
function syncKeyboardInsetInFrame(): void {
  clock().requestAnimationFrame(syncKeyboardInsetFromViewport);
}

let guardsInstalled = false;

export function installViewportKeyboardGuards(): void {
  if (guardsInstalled) return;
  guardsInstalled = true;
  const viewport = (globalThis as { visualViewport?: EventTarget }).visualViewport;
  viewport?.addEventListener("resize", syncKeyboardInsetFromViewport);
  viewport?.addEventListener("scroll", syncKeyboardInsetFromViewport);
  const later = () => clock().setTimeout(syncKeyboardInsetInFrame, 50);
  window.addEventListener("orientationchange", later);
  window.addEventListener("resize", later);
}

/** Wires the sheet's own controls; run once by the app shell. */
export function wireCommandSheet(): void {
  const keepFocus = (el: HTMLElement) => el.addEventListener("pointerdown", (event) => event.preventDefault());
  for (const el of [commandConfirmBtn, commandConfirmRemoveBtn, commandMicBtn]) keepFocus(el);
  commandConfirmBtn.addEventListener("click", () => void executeCommandSheet());
  commandConfirmRemoveBtn.addEventListener("click", () => void executeCommandSheet({ forceRemoveDoDate: true }));
  commandConfirmClearColorBtn.addEventListener("click", () => void clearThingColorFromSheet());
  commandCloseBtn.addEventListener("click", () => closeCommandSheet());
  commandOverlayEl.addEventListener("click", (event) => {
    if (event.target !== commandOverlayEl) return;
    commandInputEl.blur();
    closeCommandSheet();
  });
  commandMicBtn.addEventListener("click", () => {
    toggleCommandMic();
    commandInputEl.focus({ preventScroll: true });
  });
  // A key, a pick or a tap in the sheet is the person's: findings show from then on.
  for (const type of ["input", "click"]) commandSheetEl.addEventListener(type, () => (touched = true), true);
  commandInputEl.addEventListener("input", () => updateCommandSheetPreview());
  commandInputEl.addEventListener("focus", () => {
    syncKeyboardInsetInFrame();
    clock().setTimeout(syncKeyboardInsetInFrame, 300);
  });
  commandColorCustomEl.addEventListener("input", () => {
    const hex = normalizeHexColor(commandColorCustomEl.value);
    chosenColor = hex;
    const presets = colorPresetsEl();
    if (presets) markSelectedSwatch(presets, hex);
    showColorPreview(hex);
    updateCommandSheetPreview();
  });
  document.addEventListener("keydown", (event) => {
    if (!uiState.commandOpen || event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    void executeCommandSheet();
  });
}

/** Forgets the module state; for tests. */
export function resetCommandSheetForTests(): void {
  lastMode = "add";
  chosenColor = null;
  pendingColor = null;
  recogniser = null;
  listening = false;
  renameOut = null;
}

