// The collection menu (the settings sheet of one Things collection): its
// name, attention tier, definition packs and definitions, accent colour and
// removal from this device; and the creation of a new collection, which
// opens the menu so the new collection is named at once.

import { askConfirm, showMessage } from "../blocks/app-dialog";
import { listExternalThingDefinitions } from "../api/definitions";
import {
  createRoom,
  getThingColor,
  getThingDescendantCount,
  getThingDescendantIds,
  removeThingsCollectionFromDevice as removeCollectionCommand,
  renameThing,
  setThingColor,
  waitForThingIndexReady,
} from "../api/things";
import type { AttentionState } from "../api/records";
import { releaseFocus, trapFocus } from "../blocks/focus-trap";
import { attentionHouseIcon } from "../blocks/icons";
import { clock } from "../clock";
import {
  buildColorSwatches,
  DEFAULT_CUSTOM_COLOR,
  markSelectedSwatch,
  meetsThingColorContrast,
  normalizeHexColor,
  sameHexColor,
  THING_COLOR_PRESETS,
} from "../colors";
import {
  thingsCollectionMenuAttentionPickerEl,
  thingsCollectionMenuCloseBtn,
  thingsCollectionMenuColorAllThingsBtn,
  thingsCollectionMenuColorCollectionOnlyBtn,
  thingsCollectionMenuColorCustomEl,
  thingsCollectionMenuColorPresetsEl,
  thingsCollectionMenuColorPreviewEl,
  thingsCollectionMenuColorScopeEl,
  thingsCollectionMenuColorScopeTextEl,
  thingsCollectionMenuDefinitionsPickerEl,
  thingsCollectionMenuDoneBtn,
  thingsCollectionMenuOverlayEl,
  thingsCollectionMenuRemoveBtn,
  thingsCollectionMenuRenameInputEl,
  thingsCollectionMenuShareBtn,
} from "../elements";
import { errorMessage } from "../host/host-client";
import { attentionLabel, translate } from "../i18n/i18n";
import { goHome, renderNavBreadcrumb, selectThingsCollection, setActiveTab } from "../nav/navigation";
import { showCommandToast } from "../sheets/toast";
import {
  adoptDefinitionPack,
  dismissDefinitionUpgrade,
  ensureThingsCollectionByThingId,
  isCurrentThingsCollectionScopeValid,
  listBundledDefinitionPackStatuses,
  listDefinitionUpgradeCandidates,
  loadThingsCollectionDefinitionAvailabilityState,
  removeThingsCollectionFromDevice,
  setThingsCollectionAttention,
  setThingsCollectionDefinitionAvailability,
  thingsCollectionAttentionFor,
  uiState,
  type WorkspaceNode,
} from "../state/ui-state";
import { closeActivityJoinPanel } from "../settings/settings";
import { refreshThingsProjectionFromStore, thingsRepaint } from "../things/repaint";
import { seams } from "../things/screen-seams";
import { updateThingsBackButton } from "../things/things-list";

const RELAY_RECONNECT_AFTER_CREATE_MS = 2000;
const ATTENTION_ORDER: readonly AttentionState[] = ["active", "quiet", "muted", "archived"];

let changed = false;
let nameAtOpening = "";
let chosenColor: string | null = null;
let colorAllThings = false;
let pressStartedOnBackdrop = false;

export function isRoomMenuOpen(): boolean {
  return !thingsCollectionMenuOverlayEl.hidden;
}

function sheet(): HTMLElement {
  return thingsCollectionMenuOverlayEl.querySelector<HTMLElement>('[role="dialog"]') ?? thingsCollectionMenuOverlayEl;
}

function menuCollectionId(): string | null {
  return uiState.thingsCollectionMenuId;
}

function labelOf(collectionId: string): string {
  return uiState.thingsCollections.get(collectionId)?.label ?? collectionId.slice(0, 8);
}

export function syncThingsCollectionMenuDoneBtn(): void {
  if (!isRoomMenuOpen()) {
    thingsCollectionMenuDoneBtn.hidden = true;
    thingsCollectionMenuCloseBtn.hidden = false;
    return;
  }
  const isChanged = changed || thingsCollectionMenuRenameInputEl.value.trim() !== nameAtOpening.trim();
  thingsCollectionMenuDoneBtn.hidden = !isChanged;
  thingsCollectionMenuCloseBtn.hidden = isChanged;
}

export function markThingsCollectionMenuChanged(): void {
  if (!isRoomMenuOpen()) return;
  changed = true;
  syncThingsCollectionMenuDoneBtn();
}

function paintShareButton(collectionId: string): void {
  thingsCollectionMenuShareBtn.replaceChildren();
  const icon = document.createElement("span");
  icon.className = "things-collection-menu-share-btn__icon";
  icon.setAttribute("aria-hidden", "true");
  icon.textContent = "▣";
  thingsCollectionMenuShareBtn.append(icon, document.createTextNode(` ${translate("pair.inviteSomeone", { room: labelOf(collectionId) })}`));
}

export function openThingsCollectionMenu(collectionId: string, options: { blankName?: boolean; selectName?: boolean } = {}): void {
  if (!uiState.thingsCollections.has(collectionId)) return;
  closeActivityJoinPanel();
  uiState.thingsCollectionMenuId = collectionId;
  uiState.thingsCollectionMenuAwaitingName = options.blankName === true;
  changed = false;
  nameAtOpening = options.blankName ? "" : labelOf(collectionId);
  thingsCollectionMenuRenameInputEl.value = nameAtOpening;
  paintShareButton(collectionId);
  renderRoomMenuAttentionPicker();
  void renderThingsCollectionDefinitionsPicker(collectionId);
  void renderRoomMenuColorPicker();
  thingsCollectionMenuOverlayEl.hidden = false;
  syncThingsCollectionMenuDoneBtn();
  const focusName = options.blankName === true || options.selectName === true;
  trapFocus(sheet(), focusName ? { initialFocus: thingsCollectionMenuRenameInputEl } : {});
  if (focusName) {
    clock().requestAnimationFrame(() => {
      thingsCollectionMenuRenameInputEl.focus({ preventScroll: true });
      thingsCollectionMenuRenameInputEl.select();
    });
  }
}

export function closeThingsCollectionMenu(): void {
  if (!isRoomMenuOpen()) return;
  releaseFocus(sheet());
  thingsCollectionMenuOverlayEl.hidden = true;
  uiState.thingsCollectionMenuId = null;
  uiState.thingsCollectionMenuAwaitingName = false;
  colorAllThings = false;
  changed = false;
  nameAtOpening = "";
  syncThingsCollectionMenuDoneBtn();
}

// ---- Rename ---------------------------------------------------------------------

function renameInCache(collectionId: string, label: string): void {
  const entry = uiState.thingsCollections.get(collectionId);
  if (!entry) return;
  entry.label = label;
  entry.root.label = label;
}

let renameInFlight: Promise<void> | null = null;

/** Blur and Done both apply the name; the second waits for the first and then finds nothing to do. */
export async function applyRoomRenameFromMenu(): Promise<void> {
  while (renameInFlight) await renameInFlight;
  const run = applyRename();
  renameInFlight = run;
  try {
    await run;
  } finally {
    if (renameInFlight === run) renameInFlight = null;
  }
}

async function applyRename(): Promise<void> {
  const collectionId = menuCollectionId();
  if (!collectionId) return;
  const label = thingsCollectionMenuRenameInputEl.value.trim();
  const current = labelOf(collectionId);
  if (label === "") {
    showCommandToast(translate("toast.nameEmpty"));
    if (!uiState.thingsCollectionMenuAwaitingName) thingsCollectionMenuRenameInputEl.value = current;
    syncThingsCollectionMenuDoneBtn();
    return;
  }
  if (label === current) {
    uiState.thingsCollectionMenuAwaitingName = false;
    return;
  }
  try {
    await renameThing(collectionId, label);
  } catch (err) {
    showCommandToast(translate("toast.renameFailed", { error: errorMessage(err) }));
    thingsCollectionMenuRenameInputEl.value = current;
    syncThingsCollectionMenuDoneBtn();
    return;
  }
  uiState.thingsCollectionMenuAwaitingName = false;
  renameInCache(collectionId, label);
  if (menuCollectionId() === collectionId) {
    nameAtOpening = label;
    markThingsCollectionMenuChanged();
    paintShareButton(collectionId);
  }
  renderNavBreadcrumb();
  void thingsRepaint({ background: true });
  seams.renderPlan();
  seams.refreshActivityView();
  showCommandToast(translate("toast.renamed"));
}

// ---- Attention ------------------------------------------------------------------

export async function applyThingsCollectionAttention(collectionId: string, state: AttentionState): Promise<void> {
  await setThingsCollectionAttention(collectionId, state);
  if (state !== "archived") uiState.showArchivedThingsCollections = false;
  if (menuCollectionId() === collectionId) renderRoomMenuAttentionPicker();
  void thingsRepaint({ background: true });
  seams.refreshActivityView();
  seams.renderPlan();
}

export function renderThingsCollectionAttentionPicker(container: HTMLElement, collectionId: string): void {
  const heading = container.querySelector("h3");
  container.replaceChildren(...(heading ? [heading] : []));
  const current = thingsCollectionAttentionFor(collectionId);
  const gated = seams.isAwaitingContactConsent(collectionId);
  const group = document.createElement("div");
  group.className = "things-collection-attention-options";
  group.setAttribute("role", "group");
  group.setAttribute("aria-label", translate("app.thingsAttention"));
  group.dataset["singleChoice"] = "";
  for (const state of ATTENTION_ORDER) {
    if (state === "archived" && gated) continue;
    const button = document.createElement("button");
    button.type = "button";
    button.className = `things-collection-attention-option things-collection-attention-option--attention-${state}`;
    button.dataset["attentionState"] = state;
    const selected = state === current;
    button.classList.toggle("things-collection-attention-option--selected", selected);
    button.setAttribute("aria-pressed", String(selected));
    const label = document.createElement("span");
    label.textContent = attentionLabel(state);
    button.append(attentionHouseIcon(state), label);
    button.addEventListener("click", () => {
      if (state === thingsCollectionAttentionFor(collectionId)) return;
      applyThingsCollectionAttention(collectionId, state).then(
        () => markThingsCollectionMenuChanged(),
        (err: unknown) => void showMessage({ message: translate("toast.attentionFailed", { error: errorMessage(err) }) }),
      );
    });
    group.append(button);
  }
  container.append(group);
  if (gated) {
    const hint = document.createElement("p");
    hint.className = "things-collection-attention-gate-hint";
    hint.textContent = translate("contact.attentionArchiveHint");
    container.append(hint);
  }
}

export function renderRoomMenuAttentionPicker(): void {
  const collectionId = menuCollectionId();
  if (collectionId) renderThingsCollectionAttentionPicker(thingsCollectionMenuAttentionPickerEl, collectionId);
}

// ---- Definitions ----------------------------------------------------------------

/** The id without its version: the text before the last "@" (one at position 0 does not count). */
export function unversionedDefinitionId(id: string): string {
  const at = id.lastIndexOf("@");
  return at > 0 ? id.slice(0, at) : id;
}

function versionOf(id: string): string | null {
  const at = id.lastIndexOf("@");
  return at > 0 ? id.slice(at + 1) : null;
}

/** Up to three numeric parts; "x", "X" and "*" count as 0; anything else is unreadable. */
export function parseDefinitionVersion(version: string | null): number[] | null {
  if (version === null || version === "") return null;
  const parts = version.split(".");
  if (parts.length > 3) return null;
  const out: number[] = [];
  for (const part of parts) {
    if (part === "x" || part === "X" || part === "*") out.push(0);
    else if (/^\d+$/.test(part)) out.push(Number(part));
    else return null;
  }
  while (out.length < 3) out.push(0);
  return out;
}

/** Newer first is positive; unreadable versions compare the whole ids as text. */
export function compareDefinitionIds(a: string, b: string): number {
  const va = parseDefinitionVersion(versionOf(a));
  const vb = parseDefinitionVersion(versionOf(b));
  if (!va || !vb) return a < b ? -1 : a > b ? 1 : 0;
  for (let i = 0; i < 3; i++) {
    const d = (va[i] ?? 0) - (vb[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

export interface ExternalDefinition {
  id: string;
  label?: string | null;
  trust?: string;
  category?: string;
}

interface PackStatus {
  packId: string;
  label: string;
  description?: string | null;
  adopted: boolean;
  memberIds: string[];
  extraEnableIds: string[];
}

interface UpgradeCandidate {
  fromDefinitionId: string;
  toDefinitionId: string;
  fromLabel?: string | null;
  toLabel?: string | null;
}

/** The definitions listed one by one: outside every pack, newest of each family plus older enabled ones, by id. */
export function reduceListedDefinitions(
  definitions: readonly ExternalDefinition[],
  packs: readonly { memberIds: readonly string[]; extraEnableIds: readonly string[] }[],
  isEnabled: (id: string) => boolean,
): ExternalDefinition[] {
  const inPacks = new Set<string>();
  for (const pack of packs) {
    for (const id of [...pack.memberIds, ...pack.extraEnableIds]) {
      inPacks.add(id);
      inPacks.add(unversionedDefinitionId(id));
    }
  }
  const kept = definitions.filter(
    (d) => !d.category && !inPacks.has(d.id) && !inPacks.has(unversionedDefinitionId(d.id)),
  );
  const newest = new Map<string, ExternalDefinition>();
  for (const d of kept) {
    const family = unversionedDefinitionId(d.id);
    const best = newest.get(family);
    if (!best || compareDefinitionIds(d.id, best.id) > 0) newest.set(family, d);
  }
  const listed = kept.filter((d) => newest.get(unversionedDefinitionId(d.id)) === d || isEnabled(d.id));
  return listed.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

function emptyNote(text: string): HTMLDivElement {
  const div = document.createElement("div");
  div.className = "things-collection-definitions-empty";
  div.textContent = text;
  return div;
}

function asArray<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function definitionFailure(err: unknown): void {
  void showMessage({ message: translate("toast.definitionAvailabilityFailed", { error: errorMessage(err) }) });
}

let definitionsGeneration = 0;

export async function renderThingsCollectionDefinitionsPicker(collectionId: string): Promise<void> {
  const mine = ++definitionsGeneration;
  const container = thingsCollectionMenuDefinitionsPickerEl;
  const heading = container.querySelector("h3");
  const reset = (...children: HTMLElement[]) => {
    container.replaceChildren(...(heading ? [heading] : []), ...children);
    container.dataset["state"] = mine === definitionsGeneration ? "ready" : "loading";
  };
  reset();
  container.dataset["state"] = "loading";
  let packs: PackStatus[];
  try {
    await loadThingsCollectionDefinitionAvailabilityState(collectionId);
    packs = asArray<PackStatus>(await listBundledDefinitionPackStatuses(collectionId));
  } catch (err) {
    if (mine === definitionsGeneration) reset(emptyNote(errorMessage(err)));
    return;
  }
  if (mine !== definitionsGeneration) return;
  const blocks: HTMLElement[] = packs.map((pack) => packBlock(collectionId, pack));
  let definitions: ExternalDefinition[];
  let upgrades: UpgradeCandidate[];
  try {
    [definitions, upgrades] = await Promise.all([
      listExternalThingDefinitions().then((v) => asArray<ExternalDefinition>(v)),
      listDefinitionUpgradeCandidates(collectionId).then((v) => asArray<UpgradeCandidate>(v)),
    ]);
  } catch (err) {
    if (mine === definitionsGeneration) reset(...blocks, emptyNote(errorMessage(err)));
    return;
  }
  if (mine !== definitionsGeneration) return;
  const enabled = (id: string) => uiState.thingsCollectionDefinitionAvailability.get(collectionId)?.get(id) === true;
  for (const upgrade of upgrades) blocks.push(upgradeBlock(collectionId, upgrade));
  const listed = reduceListedDefinitions(definitions, packs, enabled);
  if (listed.length === 0 && upgrades.length === 0 && packs.length === 0) {
    blocks.push(emptyNote(translate("app.thingDefinitionsEmpty")));
  }
  for (const definition of listed) blocks.push(definitionRow(collectionId, definition, enabled(definition.id)));
  reset(...blocks);
}

// The UI's own words for the built-in packs: their pinned descriptions are
// notes for the packs' authors, shared with peers as they stand.
const BUILT_IN_PACK_WORDS: Readonly<Record<string, { label: string; blurb: string }>> = {
  "@orvane/pack-bike-shop": { label: "app.packBikeShop", blurb: "app.packBikeShopBlurb" },
  "@orvane/pack-community-commodities": { label: "app.packCommunityCommodities", blurb: "app.packCommunityCommoditiesBlurb" },
  "@orvane/pack-local-pie-shop": { label: "app.packLocalPieShop", blurb: "app.packLocalPieShopBlurb" },
  "@orvane/pack-sprint-delivery": { label: "app.packSprintDelivery", blurb: "app.packSprintDeliveryBlurb" },
  "@orvane/pack-webshop": { label: "app.packWebshop", blurb: "app.packWebshopBlurb" },
};

/** A pack's name and description as a person reads them. */
export function packWords(pack: { packId: string; label: string; description?: string | null }): { label: string; blurb: string } {
  const words = BUILT_IN_PACK_WORDS[unversionedDefinitionId(pack.packId)];
  if (words) return { label: translate(words.label), blurb: translate(words.blurb) };
  return { label: pack.label, blurb: (pack.description ?? "").trim() };
}

function packBlock(collectionId: string, pack: PackStatus): HTMLElement {
  const block = document.createElement("div");
  block.className = "things-collection-definition-pack";
  block.dataset["packId"] = pack.packId;
  const title = document.createElement("div");
  title.className = "things-collection-definition-pack__title";
  const words = packWords(pack);
  title.textContent = translate("app.definitionPackTitle", { label: words.label });
  block.append(title);
  const description = words.blurb;
  if (description !== "" && description !== words.label) {
    const p = document.createElement("p");
    p.className = "things-collection-definition-pack__description";
    p.textContent = description;
    block.append(p);
  }
  if (pack.adopted) {
    const status = document.createElement("span");
    status.className = "things-collection-definition-pack__adopted";
    status.setAttribute("role", "status");
    status.textContent = `✓ ${translate("app.definitionPackAdopted")}`;
    block.append(status);
    return block;
  }
  const adopt = document.createElement("button");
  adopt.type = "button";
  adopt.className = "btn btn-ghost things-collection-definition-pack__adopt";
  adopt.textContent = translate("app.definitionPackAdopt");
  adopt.addEventListener("click", async () => {
    adopt.disabled = true;
    adopt.textContent = translate("app.definitionPackAdopting");
    try {
      await adoptDefinitionPack(collectionId, pack.packId);
      await waitForThingIndexReady();
    } catch (err) {
      adopt.disabled = false;
      adopt.textContent = translate("app.definitionPackAdopt");
      definitionFailure(err);
      return;
    }
    void thingsRepaint({ background: true });
    markThingsCollectionMenuChanged();
    await renderThingsCollectionDefinitionsPicker(collectionId);
  });
  block.append(adopt);
  return block;
}

function upgradeBlock(collectionId: string, upgrade: UpgradeCandidate): HTMLElement {
  const block = document.createElement("div");
  block.className = "things-collection-definition-upgrade";
  const text = document.createElement("span");
  text.textContent = translate("app.definitionUpgradeAvailable", {
    from: upgrade.fromLabel || upgrade.fromDefinitionId,
    to: upgrade.toLabel || upgrade.toDefinitionId,
  });
  const run = (label: string, action: () => Promise<void>) => {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "btn btn-ghost";
    button.textContent = label;
    button.addEventListener("click", () => {
      action().then(
        async () => {
          markThingsCollectionMenuChanged();
          await renderThingsCollectionDefinitionsPicker(collectionId);
        },
        definitionFailure,
      );
    });
    return button;
  };
  block.append(
    text,
    run(translate("app.definitionUpgradeAccept"), () =>
      applyThingsCollectionDefinitionAvailability(collectionId, upgrade.toDefinitionId, true, { rerender: false }),
    ),
    run(translate("app.definitionUpgradeDismiss"), () =>
      dismissDefinitionUpgrade(collectionId, upgrade.fromDefinitionId, upgrade.toDefinitionId),
    ),
  );
  return block;
}

function definitionRow(collectionId: string, definition: ExternalDefinition, enabled: boolean): HTMLElement {
  const shown = definition.label?.trim() || definition.id;
  const row = document.createElement("label");
  row.className = "things-collection-definition-row";
  row.dataset["definitionId"] = definition.id;
  const texts = document.createElement("span");
  texts.className = "things-collection-definition-row__texts";
  const name = document.createElement("span");
  name.className = "things-collection-definition-row__label";
  name.textContent = shown;
  const meta = document.createElement("span");
  meta.className = "things-collection-definition-row__meta";
  const trust = definition.trust === "official" ? translate("app.definitionTrustOfficial") : (definition.trust ?? "");
  // Its package id is for its authors; a person reads who vouches for it.
  meta.textContent = trust;
  meta.hidden = trust === "";
  texts.append(name, meta);
  const box = document.createElement("input");
  box.type = "checkbox";
  box.checked = enabled;
  box.setAttribute("aria-label", shown);
  box.addEventListener("change", () => {
    const want = box.checked;
    applyThingsCollectionDefinitionAvailability(collectionId, definition.id, want).then(
      () => markThingsCollectionMenuChanged(),
      (err: unknown) => {
        box.checked = !want;
        definitionFailure(err);
      },
    );
  });
  row.append(texts, box);
  return row;
}

function cacheAvailability(collectionId: string, definitionId: string, enabled: boolean): void {
  let map = uiState.thingsCollectionDefinitionAvailability.get(collectionId);
  if (!map) {
    map = new Map();
    uiState.thingsCollectionDefinitionAvailability.set(collectionId, map);
  }
  map.set(definitionId, enabled);
}

/** Enabling first disables every other enabled version of the same definition. */
export async function applyThingsCollectionDefinitionAvailability(
  collectionId: string,
  definitionId: string,
  enabled: boolean,
  options: { rerender?: boolean } = {},
): Promise<void> {
  if (enabled) {
    const family = unversionedDefinitionId(definitionId);
    const map = uiState.thingsCollectionDefinitionAvailability.get(collectionId) ?? new Map<string, boolean>();
    for (const [other, on] of [...map]) {
      if (!on || other === definitionId || unversionedDefinitionId(other) !== family) continue;
      await setThingsCollectionDefinitionAvailability(collectionId, other, false);
      cacheAvailability(collectionId, other, false);
    }
  }
  await setThingsCollectionDefinitionAvailability(collectionId, definitionId, enabled);
  cacheAvailability(collectionId, definitionId, enabled);
  if (options.rerender !== false && menuCollectionId() === collectionId) await renderThingsCollectionDefinitionsPicker(collectionId);
}

// ---- Colour ---------------------------------------------------------------------

function paintChosenColor(): void {
  thingsCollectionMenuColorCustomEl.value = chosenColor ?? DEFAULT_CUSTOM_COLOR;
  markSelectedSwatch(thingsCollectionMenuColorPresetsEl, chosenColor);
  thingsCollectionMenuColorPreviewEl.hidden = chosenColor === null;
  if (chosenColor) thingsCollectionMenuColorPreviewEl.style.setProperty("--swatch-color", chosenColor);
}

function paintScopeButtons(): void {
  for (const [button, on] of [
    [thingsCollectionMenuColorCollectionOnlyBtn, !colorAllThings],
    [thingsCollectionMenuColorAllThingsBtn, colorAllThings],
  ] as const) {
    button.setAttribute("aria-pressed", String(on));
    button.classList.toggle("command-placement-segment__btn--selected", on);
    button.classList.toggle("chip--active", on);
  }
}

export async function renderRoomMenuColorPicker(): Promise<void> {
  const collectionId = menuCollectionId();
  if (!collectionId) return;
  colorAllThings = false;
  paintScopeButtons();
  let color: unknown;
  try {
    color = await getThingColor(collectionId);
  } catch {
    color = uiState.thingsCollections.get(collectionId)?.root.color;
  }
  if (menuCollectionId() !== collectionId) return;
  chosenColor = normalizeHexColor(color) ?? THING_COLOR_PRESETS[0]?.hex ?? DEFAULT_CUSTOM_COLOR;
  paintChosenColor();
  let count = 0;
  try {
    count = (await getThingDescendantCount(collectionId)) ?? 0;
  } catch {
    count = 0;
  }
  if (menuCollectionId() !== collectionId) return;
  thingsCollectionMenuColorScopeEl.hidden = count <= 0;
  thingsCollectionMenuColorScopeTextEl.textContent =
    count === 1 ? translate("command.colorScopeOne") : translate("command.colorScope", { count });
}

function updateColorOfLoadedNodes(root: WorkspaceNode, ids: ReadonlySet<string>, color: string): void {
  const stack: WorkspaceNode[] = [root];
  while (stack.length > 0) {
    const node = stack.pop() as WorkspaceNode;
    if (ids.has(node.id)) node.color = color;
    stack.push(...(node.children ?? []), ...(node.deletedChildren ?? []));
  }
}

async function applyMenuColor(): Promise<void> {
  const collectionId = menuCollectionId();
  const color = chosenColor;
  if (!collectionId || !color) return;
  if (!meetsThingColorContrast(color)) {
    showCommandToast(translate("toast.colorContrast"));
    return;
  }
  try {
    let current: unknown = null;
    try {
      current = await getThingColor(collectionId);
    } catch {
      current = uiState.thingsCollections.get(collectionId)?.root.color ?? null;
    }
    if (!colorAllThings && sameHexColor(current, color)) return;
    const ids = [collectionId];
    if (colorAllThings) {
      for (const id of (await getThingDescendantIds(collectionId)) ?? []) if (!ids.includes(id)) ids.push(id);
    }
    for (const id of ids) await setThingColor(id, color);
    const entry = uiState.thingsCollections.get(collectionId);
    if (entry) {
      entry.root.color = color;
      updateColorOfLoadedNodes(entry.root, new Set(ids), color);
    }
    if (uiState.currentThingsCollectionId === collectionId) await refreshThingsProjectionFromStore(collectionId);
    else void thingsRepaint({ background: true });
    seams.refreshActivityView();
    const subs = ids.length - 1;
    showCommandToast(
      subs === 0
        ? translate("command.thingsColorSet")
        : subs === 1
          ? translate("toast.colorSetWithSubOne")
          : translate("toast.colorSetWithSubs", { count: subs }),
    );
    markThingsCollectionMenuChanged();
  } catch (err) {
    showCommandToast(translate("toast.colorSetFailed", { error: errorMessage(err) }));
  }
}

let colorWired = false;

export function wireThingsCollectionMenuColorControls(): void {
  if (colorWired) return;
  colorWired = true;
  buildColorSwatches(thingsCollectionMenuColorPresetsEl, (hex) => {
    chosenColor = hex;
    paintChosenColor();
    void applyMenuColor();
  });
  thingsCollectionMenuColorCustomEl.addEventListener("change", () => {
    const hex = normalizeHexColor(thingsCollectionMenuColorCustomEl.value);
    if (!hex) return;
    chosenColor = hex;
    paintChosenColor();
    void applyMenuColor();
  });
  thingsCollectionMenuColorCollectionOnlyBtn.addEventListener("click", () => {
    colorAllThings = false;
    paintScopeButtons();
  });
  thingsCollectionMenuColorAllThingsBtn.addEventListener("click", () => {
    colorAllThings = true;
    paintScopeButtons();
    if (chosenColor) void applyMenuColor();
  });
}

// ---- Remove from this device ----------------------------------------------------

export async function removeCurrentThingsCollectionFromDevice(): Promise<void> {
  const collectionId = menuCollectionId();
  if (!collectionId) return;
  const label = uiState.thingsCollections.get(collectionId)?.label || collectionId.slice(0, 8);
  const confirmed = await askConfirm({
    title: translate("app.removeThingsFromDevice"),
    message: translate("app.removeThingsConfirm", { label }),
    detail: translate("app.removeThingsConfirmDetail"),
    confirm: translate("common.remove"),
    danger: true,
  });
  if (!confirmed) return;
  closeThingsCollectionMenu();
  try {
    await removeCollectionCommand(collectionId);
  } catch {
    showCommandToast(translate("toast.removeFailed", { label }));
    return;
  }
  const wasOpen = uiState.currentThingsCollectionId === collectionId;
  removeThingsCollectionFromDevice(collectionId);
  if (wasOpen || !isCurrentThingsCollectionScopeValid()) {
    goHome();
    await setActiveTab("home", { skipScopeGuard: true });
  }
  renderNavBreadcrumb();
  seams.renderPlan();
  seams.refreshActivityView();
  if (uiState.currentThingsCollectionId === null) {
    void thingsRepaint({ background: true });
    updateThingsBackButton();
  }
  showCommandToast(translate("toast.removedFromDevice", { label }));
}

// ---- New collection -------------------------------------------------------------

/** Creates an unnamed collection, shows it, and opens its menu to name it. */
export async function createAndSelectNewRoom(): Promise<void> {
  let created: { thingId: string; label?: string };
  try {
    created = await createRoom(null);
  } catch (err) {
    showCommandToast(translate("toast.createThingsFailed", { error: errorMessage(err) }));
    return;
  }
  ensureThingsCollectionByThingId(created.thingId, created.label ?? null);
  seams.refreshActivityView();
  try {
    await selectThingsCollection(created.thingId, {
      ...(created.label ? { label: created.label } : {}),
      awaitRelayJoin: true,
      stayOnActivity: true,
    });
  } catch (err) {
    console.warn("relay join after create failed", err);
    seams.scheduleRelayReconnect(RELAY_RECONNECT_AFTER_CREATE_MS);
  }
  openThingsCollectionMenu(created.thingId, { selectName: true });
}

// ---- Wiring ---------------------------------------------------------------------

let wired = false;

/** The menu's own controls; the app shell wires them once. */
export function wireThingsCollectionMenu(): void {
  if (wired) return;
  wired = true;
  thingsCollectionMenuCloseBtn.addEventListener("click", closeThingsCollectionMenu);
  thingsCollectionMenuDoneBtn.addEventListener("click", () => {
    void applyRoomRenameFromMenu().then(closeThingsCollectionMenu);
  });
  thingsCollectionMenuOverlayEl.addEventListener("pointerdown", (event) => {
    pressStartedOnBackdrop = event.target === thingsCollectionMenuOverlayEl;
  });
  thingsCollectionMenuOverlayEl.addEventListener("click", (event) => {
    if (event.target === thingsCollectionMenuOverlayEl && pressStartedOnBackdrop) closeThingsCollectionMenu();
    pressStartedOnBackdrop = false;
  });
  thingsCollectionMenuRenameInputEl.addEventListener("input", syncThingsCollectionMenuDoneBtn);
  thingsCollectionMenuRenameInputEl.addEventListener("blur", () => {
    if (isRoomMenuOpen()) void applyRoomRenameFromMenu();
  });
  thingsCollectionMenuRenameInputEl.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    thingsCollectionMenuRenameInputEl.blur();
  });
  thingsCollectionMenuRemoveBtn.addEventListener("click", () => void removeCurrentThingsCollectionFromDevice());
  thingsCollectionMenuShareBtn.addEventListener("click", () => {
    const collectionId = menuCollectionId();
    if (!collectionId) return;
    closeThingsCollectionMenu();
    seams.openShareInvite(collectionId);
  });
  wireThingsCollectionMenuColorControls();
}
