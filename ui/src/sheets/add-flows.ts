// Adding things to the level shown: the type chooser of the floating "+"
// (a photo, a text thing, every definition enabled for the collection), the
// text thing dialog (a title before the text thing definition's form), the governed
// thing dialog, and the photo flow. Creation failures stay in the dialog's
// status line; photo failures are toasts with the back end's message.

import {
  adoptLegacyTextThing,
  createGovernedThing,
  getThingDefinition,
  listRegistryDefinitions,
  TEXT_THING_DEFINITION_ID,
} from "../api/definitions";
import {
  addPhotoThing,
  addPhotoThingFromBase64,
  addPhotoThingFromFile,
  pickPhotoPathViaDialog,
  renameThing,
  setThingColor,
  setThingDoDate,
  takeNativeCameraPhoto,
} from "../api/things";
import { isAndroidDevice, isLinuxDevice, isMobileDevice } from "../blocks/platform";
import { openModalSheet, type ModalSheet } from "../blocks/modal-sheet";
import { openLayer, type Layer } from "../blocks/overlay-stack";
import { playAddThingSfx, unlockAddThingSfx } from "../blocks/sounds";
import { clock } from "../clock";
import { normalizeHexColor } from "../colors";
import { errorMessage, isHostDeferredError, isHttpHost, isShellHost } from "../host/host-client";
import { translate } from "../i18n/i18n";
import {
  listBundledDefinitionPackStatuses,
  loadThingsCollectionDefinitionAvailabilityState,
  enabledExternalDefinitionIdsForCollection,
  uiState,
} from "../state/ui-state";
import { reloadChildrenUntil, thingsAfterMutation, thingsRepaint } from "../things/repaint";
import { installScreenSeams } from "../things/screen-seams";
import { topWorkspaceNode } from "../things/things-list";
import { updateFabMirror } from "./command-sheet";
import { createColorFieldWidget, createDateFieldWidget, isColorFieldPickerOpen, isDoDateFieldPickerOpen } from "./pickers";
import {
  cameraResult,
  clearPhotoFailureToast,
  isCancellation,
  openPhotoPickDialog,
  openPhotoSourceChooser,
  photoErrorText,
  photoFailureToast,
  pickImageWithFileInput,
  resetPhotoPickForTests,
  type PhotoSink,
} from "./photo-pick";
import { showCommandToast, toastHostDeferred } from "./toast";
import { mountDefinitionForm, type DefinitionFormHandle } from "../forms/definition-form";
import { isLocationPickerOpen } from "../maps/location-picker";
import { openNewScheduleDocumentDialog } from "../documents/new-document";
import { listThingsCollectionReferenceCandidates } from "../stock/quantities";

export const KIND_ORDER: Readonly<Record<string, number>> = { plain: 0, process: 1, relationship: 2 };
const KIND_ICON: Readonly<Record<string, string>> = { plain: "📦", process: "▶️", relationship: "🔗" };

export interface ChooserDefinition {
  id: string;
  label: string | null;
  category?: string | null;
  isProcess?: boolean;
  isRelationship?: boolean;
  isUnit?: boolean;
  inventoriable?: boolean;
}

export interface ChooserPack {
  packId: string;
  label: string;
  memberIds: string[];
  adopted: boolean;
}

export interface ChooserEntry {
  kind: "group" | "definition";
  text: string;
  definitionId?: string;
  label?: string;
}

/** The name a definition goes by: its label, else the last path segment of its id without the version. */
export function definitionDisplayName(def: { id: string; label?: string | null }): string {
  const label = (def.label ?? "").trim();
  if (label !== "") return label;
  const last = def.id.split("/").pop() ?? def.id;
  return last.replace(/@[^@]*$/, "");
}

function kindOf(def: ChooserDefinition): "plain" | "process" | "relationship" {
  return def.isProcess ? "process" : def.isRelationship ? "relationship" : "plain";
}

function byKindThenName(a: ChooserDefinition, b: ChooserDefinition): number {
  return KIND_ORDER[kindOf(a)]! - KIND_ORDER[kindOf(b)]! || definitionDisplayName(a).localeCompare(definitionDisplayName(b));
}

/**
 * The chooser's definition entries: adopted packs in their order (each with a
 * header when it has members), then the rest by category and name.
 */
export function chooserEntries(enabledIds: readonly string[], definitions: readonly ChooserDefinition[], packs: readonly ChooserPack[]): ChooserEntry[] {
  const enabled = new Set(enabledIds);
  const kept = definitions.filter((d) => enabled.has(d.id) && !d.isUnit && !d.inventoriable);
  const byId = new Map(kept.map((d) => [d.id, d]));
  const listed = new Set<string>();
  const entries: ChooserEntry[] = [];
  const button = (d: ChooserDefinition): ChooserEntry => ({
    kind: "definition",
    text: `${KIND_ICON[kindOf(d)]} ${definitionDisplayName(d)}`,
    definitionId: d.id,
    label: definitionDisplayName(d),
  });
  for (const pack of packs.filter((p) => p.adopted)) {
    const members = pack.memberIds.map((id) => byId.get(id)).filter((d): d is ChooserDefinition => d !== undefined && !listed.has(d.id));
    if (members.length === 0) continue;
    entries.push({ kind: "group", text: pack.label });
    for (const d of [...members].sort(byKindThenName)) {
      listed.add(d.id);
      entries.push(button(d));
    }
  }
  const rest = kept.filter((d) => !listed.has(d.id));
  const category = (d: ChooserDefinition) => (d.category ?? "").trim();
  rest.sort((a, b) => {
    const ca = category(a);
    const cb = category(b);
    if (ca !== cb) return ca === "" ? 1 : cb === "" ? -1 : ca.localeCompare(cb);
    return definitionDisplayName(a).localeCompare(definitionDisplayName(b));
  });
  let group: string | null = null;
  for (const d of rest) {
    const c = category(d);
    if (c !== "" && c !== group) entries.push({ kind: "group", text: c });
    group = c;
    entries.push(button(d));
  }
  return entries;
}

// ---- The type chooser ------------------------------------------------------------

let chooser: HTMLElement | null = null;
let chooserBackdrop: HTMLElement | null = null;
let chooserLayer: Layer | null = null;
let chooserLoad: Promise<void> | null = null;
let chooserOpenings = 0;

export function addParentId(): string | null {
  return topWorkspaceNode()?.id ?? uiState.currentThingsCollectionId ?? null;
}

function chooserButton(type: string, text: string, data: Record<string, string> = {}): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "fab-type-chooser-btn";
  button.dataset["type"] = type;
  for (const [key, value] of Object.entries(data)) button.dataset[key] = value;
  button.textContent = text;
  return button;
}

function fillChooser(entries: readonly ChooserEntry[]): void {
  if (!chooser) return;
  const nodes: HTMLElement[] = [chooserButton("photo", translate("thing.addPhoto"))];
  for (const entry of entries) {
    if (entry.kind === "group") {
      const header = document.createElement("div");
      header.className = "fab-type-chooser-group";
      header.textContent = entry.text;
      nodes.push(header);
    } else {
      nodes.push(chooserButton("external", entry.text, { definitionId: entry.definitionId ?? "", label: entry.label ?? "" }));
    }
  }
  nodes.push(chooserButton("text", translate("thing.addText")));
  nodes.push(chooserButton("schedule", translate("document.addSchedule")));
  // Refilled while a choice had the focus: the focus stays in the chooser.
  const focused = chooser.contains(document.activeElement);
  chooser.replaceChildren(...nodes);
  if (focused) nodes[0]?.focus({ preventScroll: true });
}

function ensureChooser(): HTMLElement {
  if (chooser) return chooser;
  const el = document.createElement("div");
  el.className = "fab-type-chooser";
  el.setAttribute("aria-label", translate("thing.addItem"));
  el.addEventListener("click", (event) => {
    const button = event.target instanceof Element ? event.target.closest<HTMLElement>("[data-type]") : null;
    if (!button) return;
    const type = button.dataset["type"];
    closeThingTypeChooser();
    if (type === "text") openTextThingEntryFromThingsView("fab");
    else if (type === "photo") void startPhotoFlow();
    else if (type === "schedule") startScheduleDocumentFlow();
    else if (type === "external" && button.dataset["definitionId"]) {
      openExternalGovernedThingEntryFromThingsView(button.dataset["definitionId"], button.dataset["label"] ?? "");
    }
  });
  document.body.append(el);
  chooser = el;
  return el;
}

async function loadChooserDefinitions(): Promise<void> {
  const collectionId = uiState.currentThingsCollectionId;
  if (!collectionId) return;
  await loadThingsCollectionDefinitionAvailabilityState(collectionId);
  const enabled = enabledExternalDefinitionIdsForCollection(collectionId);
  if (enabled.length === 0) return;
  const definitions = (await listRegistryDefinitions()) as ChooserDefinition[];
  const packs = (await listBundledDefinitionPackStatuses(collectionId)) as ChooserPack[];
  const entries = chooserEntries(enabled, Array.isArray(definitions) ? definitions : [], Array.isArray(packs) ? packs : []);
  if (isThingTypeChooserOpen()) fillChooser(entries);
}

export function isThingTypeChooserOpen(): boolean {
  return chooser?.classList.contains("fab-type-chooser--visible") === true;
}

export function openThingTypeChooser(_mode: "fab" = "fab"): void {
  if (isThingTypeChooserOpen()) return;
  unlockAddThingSfx();
  const el = ensureChooser();
  fillChooser([]);
  const backdrop = document.createElement("div");
  backdrop.className = "fab-type-chooser-backdrop";
  backdrop.addEventListener("click", () => closeThingTypeChooser(), { once: true });
  document.body.insertBefore(backdrop, el);
  chooserBackdrop = backdrop;
  chooserOpenings += 1;
  el.classList.add("fab-type-chooser--visible");
  chooserLayer = openLayer({ overlay: "type-chooser", backdrop, dialog: el, close: closeThingTypeChooser });
  updateFabMirror();
  if (!chooserLoad) {
    chooserLoad = loadChooserDefinitions()
      .catch(() => undefined)
      .finally(() => {
        chooserLoad = null;
      });
  }
}

export function closeThingTypeChooser(): void {
  chooser?.classList.remove("fab-type-chooser--visible");
  chooserLayer?.release();
  chooserLayer = null;
  chooserBackdrop?.remove();
  chooserBackdrop = null;
  updateFabMirror();
}

// ---- Modal dialogs ------------------------------------------------------------------

type Modal = ModalSheet;

const openModals = new Map<string, Modal>();

function openModal(kind: "text-thing" | "governed-thing"): Modal | null {
  if (openModals.has(kind)) return null;
  const modal = openModalSheet({
    overlay: kind === "text-thing" ? "text-thing-dialog" : "governed-thing-dialog",
    backdropClass: `definition-form-modal-backdrop ${kind}-modal-backdrop`,
    panelClass: `definition-form-modal-panel ${kind}-modal-panel`,
    dialog: true,
    trapFocus: true,
    escapeHeld: () => isLocationPickerOpen() || isDoDateFieldPickerOpen() || isColorFieldPickerOpen(),
    onClose: () => openModals.delete(kind),
  });
  openModals.set(kind, modal);
  return modal;
}

function row(labelText: string, control: HTMLElement): HTMLElement {
  const el = document.createElement("div");
  el.className = "definition-form-row";
  const label = document.createElement("div");
  label.className = "definition-form-row__label";
  label.textContent = labelText;
  el.append(label, control);
  return el;
}

function statusLine(): HTMLElement {
  const el = document.createElement("div");
  el.className = "definition-form-status";
  return el;
}

async function afterCreated(parentId: string): Promise<void> {
  void playAddThingSfx();
  showCommandToast(translate("command.added"));
  await thingsAfterMutation({ parentId });
}

/** The values a text thing is edited from. */
export interface TextThingEdit {
  thingId: string;
  label: string;
  doDate: string | null;
  color: string | null;
  onSaved?: () => void;
}

interface TitleField {
  row: HTMLElement;
  input: HTMLInputElement;
  showError(text: string | null): void;
}

/** The dialog's title row: an input with a red error line under it, cleared once the title is not blank. */
function titleField(value: string): TitleField {
  const input = document.createElement("input");
  input.type = "text";
  input.className = "text-thing-entry__title";
  input.dir = "auto";
  input.placeholder = translate("command.nameThing");
  input.autocomplete = "off";
  input.enterKeyHint = "done";
  input.value = value;
  const error = document.createElement("div");
  error.className = "text-thing-entry__error";
  error.hidden = true;
  const box = document.createElement("div");
  box.append(input, error);
  const showError = (text: string | null) => {
    if (text === null) {
      error.hidden = true;
      input.style.removeProperty("border-color");
      return;
    }
    error.textContent = text;
    error.hidden = false;
    input.style.borderColor = "#c62828";
    input.focus();
  };
  input.addEventListener("input", () => {
    if (input.value.trim() !== "") showError(null);
  });
  return { row: row(translate("thing.title"), box), input, showError };
}

/**
 * The text thing dialog for adding: the title row before the text thing
 * definition's own form, which creates the thing with its place, do-date,
 * colour, duration and the rest of its fields.
 */
function openTextThingDialog(parentId: string | null): void {
  const modal = openModal("text-thing");
  if (!modal) return;
  const { panel } = modal;
  panel.classList.add("text-thing-entry");
  if (parentId === null) {
    const note = document.createElement("p");
    note.textContent = translate("command.noParentForThing");
    panel.append(note);
    return;
  }
  const title = titleField("");
  // Enter leaves the title; the dialog's Enter key then presses its primary action.
  title.input.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.ctrlKey || event.metaKey || event.isComposing) return;
    title.input.blur();
  });
  // The form is drawn off the page: its own first-field focus then lands
  // nowhere, and the title, shown with the finished form, keeps the keys
  // (typed text never lands in a field the form focused meanwhile).
  const body = document.createElement("div");
  const status = statusLine();
  panel.append(status);
  // The form holds its Add button back after a refused apply; once the title
  // is fixed its decisions are drawn again so the person can retry.
  let form: DefinitionFormHandle | null = null;
  let titleRefused = false;
  const onTitleError = (text: string | null) => {
    titleRefused = text !== null;
    title.showError(text);
  };
  title.input.addEventListener("input", () => {
    if (!titleRefused || title.input.value.trim() === "") return;
    titleRefused = false;
    void form?.refresh();
  });
  mountDefinitionForm(body, {
    definitionId: TEXT_THING_DEFINITION_ID,
    pinHeader: true,
    createContext: {
      parentId,
      getTitle: () => title.input.value,
      onTitleError,
      onCommitted: () => {
        modal.close();
        void afterCreated(parentId);
      },
      mountLeadingRows: (el) => el.append(title.row),
    },
  })
    .then((handle) => {
      form = handle;
      // After the form's own focus timer and the dialog's first-frame focus.
      clock().setTimeout(() => {
        clock().requestAnimationFrame(() => {
          if (!panel.isConnected) return;
          status.before(body);
          title.input.focus();
        });
      }, 0);
    })
    .catch((err: unknown) => {
      status.textContent = translate("command.couldNotCreate", { error: errorMessage(err) });
      status.style.color = "#c62828";
    });
}

/**
 * Edits a plain text thing: its title, do-date and colour, each stored by its
 * own command. (The definition's form has nothing left to offer once the
 * thing's one-box run completed at creation.)
 */
export function openTextThingEditDialog(edit: TextThingEdit): void {
  const modal = openModal("text-thing");
  if (!modal) return;
  const { panel } = modal;
  panel.classList.add("text-thing-entry");
  const title = titleField(edit.label);
  const doDate = createDateFieldWidget({ pickerChip: true, fieldLabel: translate("command.doDate") });
  doDate.reset(edit.doDate);
  const color = createColorFieldWidget({ pickerChip: true });
  color.reset(edit.color);
  const status = statusLine();
  const commit = document.createElement("button");
  commit.type = "button";
  commit.className = "btn btn-primary text-thing-entry__create";
  commit.setAttribute("data-primary-action", "");
  commit.textContent = translate("common.save");
  const chips = document.createElement("div");
  chips.className = "definition-form-chips";
  chips.append(doDate.element, color.element);
  panel.append(title.row, chips, status, commit);
  title.input.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    title.input.blur();
    commit.click();
  });
  let busy = false;
  const save = async (label: string) => {
    if (label !== edit.label.trim()) await renameThing(edit.thingId, label);
    const day = doDate.read() ?? null;
    if (day !== (edit.doDate ?? null)) await setThingDoDate(edit.thingId, day);
    const hex = color.read() ?? null;
    if (hex !== normalizeHexColor(edit.color)) await setThingColor(edit.thingId, hex);
    modal.close();
    edit.onSaved?.();
  };
  commit.addEventListener("click", () => {
    const label = title.input.value.trim();
    if (label === "") {
      title.showError(translate("command.enterName"));
      return;
    }
    if (busy) return;
    busy = true;
    commit.disabled = true;
    save(label).catch((err: unknown) => {
      showCommandToast(translate("toast.renameFailed", { error: errorMessage(err) }));
      commit.disabled = false;
      busy = false;
    });
  });
  adoptLegacyTextThing(edit.thingId).catch((err: unknown) => console.warn("[text-thing-entry] legacy adoption failed", err));
  clock().setTimeout(() => title.input.focus(), 0);
}

export function openTextThingEntryFromThingsView(_source = "fab"): void {
  closeThingTypeChooser();
  unlockAddThingSfx();
  const parentId = addParentId();
  if (parentId === null) {
    showCommandToast(translate("toast.failedAdd"));
    return;
  }
  openTextThingDialog(parentId);
}

export function openAddSubThingSheet(parentId: string, _gesture = "long_press"): void {
  unlockAddThingSfx();
  openTextThingDialog(parentId);
}

/** The governed thing dialog: creates the thing at the bottom and reports the back end's answer. */
export function openExternalGovernedThingEntryFromThingsView(definitionId: string, label: string): void {
  closeThingTypeChooser();
  const parentId = addParentId();
  if (parentId === null) {
    showCommandToast(translate("toast.failedAdd"));
    return;
  }
  const modal = openModal("governed-thing");
  if (!modal) return;
  const header = document.createElement("div");
  header.className = "definition-form-header";
  const name = document.createElement("strong");
  name.textContent = label || definitionId;
  header.append(name);
  const status = statusLine();
  status.textContent = translate("command.creating");
  modal.panel.append(header, status);
  getThingDefinition(definitionId)
    .then((def) => {
      const defLabel = (def as { label?: unknown } | null)?.label;
      if (typeof defLabel === "string" && defLabel.trim() !== "") name.textContent = defLabel.trim();
    })
    .catch(() => undefined);
  createGovernedThing(parentId, definitionId, label || null, true)
    .then(async (created) => {
      status.textContent = "";
      await afterCreated(parentId);
      const body = document.createElement("div");
      modal.panel.append(body);
      await mountDefinitionForm(body, {
        definitionId,
        thingId: created.thingId,
        hideHeader: true,
        onDecisionApplied: () => void thingsAfterMutation({ parentId }),
        loadReferenceCandidates: () =>
          listThingsCollectionReferenceCandidates(uiState.currentThingsCollectionId ?? parentId, created.thingId),
      });
    })
    .catch((err: unknown) => {
      status.textContent = translate("command.couldNotCreate", { error: errorMessage(err) });
      status.style.color = "#c62828";
    });
}

// ---- Photos ------------------------------------------------------------------------

/** The new photo's row shows its thumbnail once the back end has made it. */
async function waitForPhotoThumbnail(parentId: string, thingId: string | null): Promise<void> {
  const node = uiState.workspaceStack.find((n) => n.id === parentId);
  if (!node || !thingId) return;
  const child = () => (node.children ?? []).find((c) => c.id === thingId);
  let painted = false;
  await reloadChildrenUntil(node, () => {
    const thing = child();
    const thumb = thing?.type === "thing" && Boolean(thing.photo_thumb);
    if (thumb && !painted) {
      painted = true;
      void thingsRepaint();
    }
    return thumb && thing?.type === "thing" && Boolean(thing.photo_content_hash);
  }).catch(() => false);
}

/**
 * Adds a photo; rejects with the back end's error so each caller reports it
 * its own way. The level follows in the background once the command is done.
 */
async function addPhotoThen(parentId: string, add: () => Promise<{ thingId?: string } | unknown>): Promise<void> {
  const created = (await add()) as { thingId?: unknown } | null;
  clearPhotoFailureToast();
  const thingId = typeof created?.thingId === "string" ? created.thingId : null;
  void thingsAfterMutation({ parentId })
    .then(() => waitForPhotoThumbnail(parentId, thingId))
    .catch((err: unknown) => console.warn("[photo] refresh after adding failed", err));
}

function photoSink(parentId: string): PhotoSink {
  return {
    byPath: (path) => addPhotoThen(parentId, () => addPhotoThing(parentId, path)),
    byFile: (file) => addPhotoThen(parentId, () => addPhotoThingFromFile(parentId, file)),
  };
}

async function addPhotoOrToast(add: () => Promise<void>): Promise<void> {
  try {
    await add();
  } catch (err) {
    photoFailureToast(err);
  }
}

function pickIntoParent(parentId: string, capture?: "environment"): void {
  pickImageWithFileInput((file) => void addPhotoOrToast(() => photoSink(parentId).byFile(file)), capture);
}

/** The HTTP host's dialog; without it the fallback dialog. */
async function pickThroughHttpHost(parentId: string): Promise<void> {
  let path: string | null;
  try {
    path = await pickPhotoPathViaDialog();
  } catch (err) {
    if (isCancellation(err)) return;
    if (isHostDeferredError(err)) {
      void openPhotoPickDialog(photoSink(parentId));
      return;
    }
    photoFailureToast(err);
    return;
  }
  if (path) await addPhotoOrToast(() => photoSink(parentId).byPath(path));
}

async function takeCameraPhoto(parentId: string): Promise<void> {
  if (!(isShellHost() && isAndroidDevice())) {
    pickIntoParent(parentId, "environment");
    return;
  }
  let result: string;
  try {
    result = await takeNativeCameraPhoto();
  } catch (err) {
    if (isCancellation(err)) return;
    if (isHostDeferredError(err)) toastHostDeferred(err.feature);
    else photoFailureToast(err);
    return;
  }
  const picked = cameraResult(result);
  await addPhotoOrToast(() =>
    "path" in picked
      ? photoSink(parentId).byPath(picked.path)
      : addPhotoThen(parentId, () => addPhotoThingFromBase64(parentId, picked.base64, "photo.jpg")),
  );
}

function choosePhotoSource(): void {
  openPhotoSourceChooser((source) => {
    const parentId = addParentId();
    if (parentId === null) {
      showCommandToast(translate("toast.openCollectionFirst"));
      return;
    }
    if (isHttpHost()) void pickThroughHttpHost(parentId);
    else if (source === "gallery") pickIntoParent(parentId);
    else void takeCameraPhoto(parentId);
  });
}

/** Why the desktop's file dialog did not open, as the fallback dialog says it. */
function fileChooserFailure(err: unknown): string {
  const text = photoErrorText(err);
  return /portal/i.test(text) ? translate("photo.noFileChooserPortal") : translate("photo.fileChooserFailed", { error: text });
}

/** The shell's file dialog; its failures are logged, and on Linux the fallback dialog offered with the reason. */
async function pickThroughShell(parentId: string): Promise<void> {
  let path: string | null;
  try {
    path = await pickPhotoPathViaDialog();
  } catch (err) {
    if (isCancellation(err)) return;
    console.warn("[photo] file dialog failed", err);
    if (isHostDeferredError(err)) toastHostDeferred(err.feature);
    // The page's file input opens the same chooser: the fallback takes drops and pastes only.
    else if (isLinuxDevice()) void openPhotoPickDialog(photoSink(parentId), { reason: fileChooserFailure(err), chooser: false });
    else photoFailureToast(err);
    return;
  }
  if (path) await addPhotoOrToast(() => photoSink(parentId).byPath(path));
}

/** A new schedule document under the level shown. */
export function startScheduleDocumentFlow(): void {
  const parentId = addParentId();
  if (parentId === null) {
    showCommandToast(translate("toast.openCollectionFirst"));
    return;
  }
  openNewScheduleDocumentDialog(parentId);
}

/** The photo flow of the chooser: the host's dialog, the source chooser on phones, else the file input. */
export async function startPhotoFlow(): Promise<void> {
  const parentId = addParentId();
  if (parentId === null) {
    showCommandToast(translate("toast.openCollectionFirst"));
    return;
  }
  if (isHttpHost()) await pickThroughHttpHost(parentId);
  else if (isMobileDevice()) choosePhotoSource();
  else if (isShellHost()) await pickThroughShell(parentId);
  else pickIntoParent(parentId);
}

/** Installs the add flows behind the Things tab's seams; run once by the app shell. */
export function installAddFlows(): void {
  installScreenSeams({
    isTypeChooserOpen: isThingTypeChooserOpen,
    typeChooserOpening: () => chooserOpenings,
    openTypeChooser: openThingTypeChooser,
    closeTypeChooser: closeThingTypeChooser,
    openTextThingEntry: openTextThingEntryFromThingsView,
    openAddSubThingSheet: (thingId, source) => openAddSubThingSheet(thingId, source),
  });
}

/** Forgets the chooser and the dialogs; for tests. */
export function resetAddFlowsForTests(): void {
  for (const modal of [...openModals.values()]) modal.close();
  chooser?.remove();
  chooserBackdrop?.remove();
  chooser = null;
  chooserBackdrop = null;
  chooserLoad = null;
  resetPhotoPickForTests();
}
