// Collection inventory: the stock of each commodity painted onto its row,
// and adjusting stock by opening a process that moves it, pre-bound to the
// commodity. The adjustment runs through the definition form.

import { getGovernedThing, mintProcessSuccessor } from "../api/definitions";
import { getThingsSubtree } from "../api/things";
import { commandHandler } from "../forms/host-calls";
import { capabilityOf, type FormField } from "../forms/blocks";
import { mountDefinitionForm } from "../forms/definition-form";
import { translate } from "../i18n/i18n";
import { showCommandToast } from "../sheets/toast";
import { uiState, type WorkspaceNode } from "../state/ui-state";
import { refreshThingsListAtCurrentLevel } from "../things/things-list";
import { openModalSheet } from "../blocks/modal-sheet";
import { thingsRepaint } from "../things/repaint";
import { openProcessThingForm } from "../process/process-things";
import { errorMessage } from "../host/host-client";
import {
  ensureUnitSymbolsLoaded,
  isUnitStamp,
  loadDefinitionCached,
  paintInventoriableAffordancesOnRow,
  peekCachedUnitSymbol,
  stockQuantityCommodityPath,
} from "./quantities";
import { fetchCollectionInventory, formatStockNumber, type StockLine } from "./stock-lines";

export { fetchCollectionInventory, formatStockNumber, type StockLine } from "./stock-lines";

export interface StockAdjustCandidate {
  thingId: string;
  definitionId: string;
  label: string;
  bindPatches: Record<string, unknown>;
}

const lines = new Map<string, StockLine>();

/** An amount with its unit's symbol when known ("21 kg"). */
function withUnit(n: number, unit: string | null): string {
  return unit ? `${formatStockNumber(n)} ${unit}` : formatStockNumber(n);
}

function unitOf(line: { unitThingId?: string }): string | null {
  const id = line.unitThingId;
  return typeof id === "string" && id !== "" ? (peekCachedUnitSymbol(id) ?? null) : null;
}

export function formatInventorySubline(line: Pick<StockLine, "amount" | "reserved" | "available"> & { unitThingId?: string }): string {
  const unit = unitOf(line);
  const p = { available: withUnit(line.available, unit), amount: withUnit(line.amount, unit), reserved: withUnit(line.reserved, unit) };
  if (line.available < 0) return translate("app.inventoryStockLineOversell", p);
  if (line.reserved === 0 && line.available === line.amount) return translate("app.inventoryStockLineFree", p);
  if (line.reserved === 0) return translate("app.inventoryStockLine", p);
  return translate("app.inventoryStockLineReserved", p);
}

export function inventorySublineForThing(commodityId: string): string | null {
  const line = lines.get(commodityId);
  return line ? formatInventorySubline(line) : null;
}

export function isInventoryFolderThing(node: { label?: string; thing_type_version?: string | null } | null | undefined): boolean {
  return (node?.label ?? "").trim() === "Inventory" && (node?.thing_type_version ?? "").includes("text-thing");
}

export function isViewingInventoryFolder(): boolean {
  const collection = uiState.currentThingsCollectionId;
  if (!collection) return false;
  const stack = uiState.workspaceStack;
  const last = stack[stack.length - 1] as WorkspaceNode | undefined;
  if (!last || last.type !== "thing" || !isInventoryFolderThing(last)) return false;
  const below = stack[stack.length - 2];
  return (below?.id ?? collection) === collection;
}

function paintRow(row: HTMLElement, line: StockLine, collectionId: string): void {
  const label = row.querySelector<HTMLElement>(".entity-label");
  if (label) {
    const base = label.dataset["baseLabel"] ?? (label.textContent ?? "").replace(/^⭐\s*/, "");
    label.dataset["baseLabel"] = base;
    const star = (label.textContent ?? "").startsWith("⭐") ? "⭐ " : "";
    label.textContent = `${star}${withUnit(line.available, unitOf(line))} ${base}`;
  }
  const holder = row.querySelector<HTMLElement>(".entity-item-zone--main") ?? row;
  let meta = row.querySelector<HTMLElement>(".entity-meta");
  if (!meta) {
    meta = document.createElement("span");
    meta.className = "entity-meta";
    holder.append(meta);
  }
  const baseMeta = meta.dataset["baseMeta"] ?? meta.textContent ?? "";
  meta.dataset["baseMeta"] = baseMeta;
  const text = formatInventorySubline(line);
  meta.textContent = baseMeta.trim() !== "" ? `${text} · ${baseMeta}` : text;
  meta.dir = "auto";
  row.dataset["stockCommodity"] = "1";
  row.dataset["stockCollectionId"] = collectionId;
  row.dataset["inventoriableThing"] = "1";
  const main = row.querySelector<HTMLElement>(".entity-item-zone--main");
  if (main) {
    main.dataset["entityAction"] = "open-stock-process";
    main.dataset["stockCollectionId"] = collectionId;
    const hint = translate("app.inventoryAdjustHint");
    main.title = hint;
    main.setAttribute("aria-label", `${label?.dataset["baseLabel"] ?? ""}: ${hint}`);
  }
  paintInventoriableAffordancesOnRow(row);
}

function paintAll(list: HTMLElement, collectionId: string): void {
  for (const row of list.querySelectorAll<HTMLElement>("li.entity-item[data-thing-id]")) {
    const line = lines.get(row.dataset["thingId"] ?? "");
    if (line) paintRow(row, line, collectionId);
  }
}

export async function applyCollectionInventoryToList(list: HTMLElement, collectionId: string, options: { ensureGrouping?: boolean } = {}): Promise<void> {
  if (options.ensureGrouping) {
    try {
      const r = (await commandHandler({ type: "EnsureCollectionInventoryGrouping", things_collection_thing_id: collectionId })) as {
        createdFolder?: boolean;
        movedCount?: number;
      } | null;
      if (r?.createdFolder || (r?.movedCount ?? 0) > 0) {
        refreshThingsListAtCurrentLevel();
        return;
      }
    } catch (err) {
      console.warn("[collection-inventory] ensure Inventory folder failed", err);
    }
  }
  paintAll(list, collectionId);
  let fetched: StockLine[];
  try {
    fetched = await fetchCollectionInventory(collectionId);
  } catch {
    return;
  }
  // Amounts are shown with their units.
  await ensureUnitSymbolsLoaded(fetched.map((line) => line.unitThingId)).catch(() => undefined);
  lines.clear();
  for (const line of fetched) lines.set(line.commodityThingId, line);
  paintAll(list, collectionId);
}

// ---- Finding the processes that move a commodity's stock -------------------------

const isDecrease = (f: FormField) => /stock-decrease|inventory-decrease/.test(f.profileId ?? "");
const movesStock = (f: FormField) =>
  capabilityOf(f, "inventory-delta") !== undefined || /stock-decrease|stock-increase|inventory-decrease|inventory-increase/.test(f.profileId ?? "");
const commodityKey = (f: FormField) => stockQuantityCommodityPath(f) ?? "commodity";

export async function discoverStockAdjustProcesses(collectionId: string, commodityId: string): Promise<StockAdjustCandidate[]> {
  let things: { id: string; label?: string; thing_type_version?: string | null }[];
  try {
    const t = await getThingsSubtree(collectionId);
    things = Array.isArray(t) ? (t as typeof things) : [];
  } catch {
    things = [];
  }
  const out: StockAdjustCandidate[] = [];
  for (const thing of things) {
    if (thing.id === commodityId || thing.id === collectionId || isUnitStamp(thing.thing_type_version)) continue;
    const governed = (await getGovernedThing(thing.id).catch(() => null)) as {
      definitionId?: string | null;
      version?: string | null;
      label?: string;
      fields?: Record<string, unknown>;
    } | null;
    if (!governed?.definitionId) continue;
    const stamp = thing.thing_type_version || (governed.version ? `${governed.definitionId}@${governed.version}` : governed.definitionId);
    const def = (await loadDefinitionCached(stamp)) ?? (await loadDefinitionCached(governed.definitionId));
    if (!def) continue;
    const fields = def.fields ?? [];
    if (!fields.some(movesStock) && !stamp.includes("commodity-exchange")) continue;
    const values = governed.fields ?? {};
    const delta = fields.map((f) => ({ f, cap: capabilityOf(f, "inventory-delta") })).filter((x) => x.cap);
    const commodityFieldIds = delta.map((x) => x.cap?.["commodityField"]).filter((id): id is string => typeof id === "string");
    const holds = (v: unknown, f?: FormField) =>
      v === commodityId || (v !== null && typeof v === "object" && f !== undefined && (v as Record<string, unknown>)[commodityKey(f)] === commodityId);
    let concerns =
      commodityFieldIds.some((id) => values[id] === commodityId) || fields.some((f) => holds(values[f.fieldId], f)) || Object.values(values).some((v) => v === commodityId);
    const bind: Record<string, unknown> = {};
    if (!concerns) {
      const byDecrease = <T extends { f: FormField }>(xs: T[]) => [...xs].sort((a, b) => Number(isDecrease(b.f)) - Number(isDecrease(a.f)));
      const emptyCommodityField = byDecrease(
        commodityFieldIds.map((id) => ({ f: fields.find((x) => x.fieldId === id) ?? { fieldId: id } })).filter((x) => values[x.f.fieldId] == null),
      )[0];
      const quantity = byDecrease(delta.filter((x) => x.f.shape?.kind === "record" && !(values[x.f.fieldId] as Record<string, unknown> | undefined)?.[commodityKey(x.f)]))[0];
      const reference = fields.find(
        (f) => f.shape?.kind === "thing-reference" && f.fieldId !== "unit" && (f.label ?? "").toLowerCase() !== "unit" && values[f.fieldId] == null,
      );
      if (emptyCommodityField) bind[emptyCommodityField.f.fieldId] = commodityId;
      else if (quantity) bind[quantity.f.fieldId] = { ...((values[quantity.f.fieldId] as object | undefined) ?? {}), [commodityKey(quantity.f)]: commodityId };
      else if (reference) bind[reference.fieldId] = commodityId;
      concerns = Object.keys(bind).length > 0;
    }
    if (!concerns) continue;
    out.push({ thingId: thing.id, definitionId: stamp, label: thing.label || governed.label || def.label || stamp, bindPatches: bind });
  }
  return out;
}

let sheetOpen = false;

function openSheet(candidate: StockAdjustCandidate, collectionId: string): void {
  if (sheetOpen) return;
  sheetOpen = true;
  const title = document.createElement("strong");
  title.textContent = candidate.label || translate("app.inventoryAdjust");
  const { panel, close: done } = openModalSheet({
    overlay: "inventory-stock-process",
    backdropClass: "collection-inventory-modal-backdrop definition-form-modal-backdrop",
    panelClass: "collection-inventory-modal-panel definition-form-modal-panel",
    dialog: true,
    title,
    escapeHeld: () => document.querySelector(".commodity-def-search-backdrop, .option-select-overlay") !== null,
    onClose: () => {
      sheetOpen = false;
      void thingsRepaint();
    },
  });
  const body = document.createElement("div");
  panel.append(body);
  mountDefinitionForm(body, {
    definitionId: candidate.definitionId,
    thingId: candidate.thingId,
    hideHeader: true,
    initialStagedFields: candidate.bindPatches,
    thingsCollectionThingId: collectionId,
    editContext: {
      afterApplied: async (_id, info) => {
        void thingsRepaint();
        if (info.stay) done();
      },
      onStartAnother: async () => {
        done();
        try {
          const next = (await mintProcessSuccessor(candidate.thingId, null)) as { thingId?: string } | null;
          if (next?.thingId) await openProcessThingForm(next.thingId, candidate.label);
        } catch (err) {
          console.warn("[collection-inventory] mint successor failed", err);
        }
      },
      onClose: done,
    },
  }).catch((err: unknown) => {
    console.warn("[collection-inventory] open stock process failed", err);
    body.textContent = errorMessage(err);
  });
}

export async function openStockProcessForCommodity(commodityId: string, collectionId?: string | null): Promise<void> {
  const collection = collectionId || uiState.currentThingsCollectionId;
  const candidates = collection ? await discoverStockAdjustProcesses(collection, commodityId) : [];
  if (!collection || candidates.length === 0) {
    showCommandToast(translate("app.inventoryNoProcess"));
    return;
  }
  if (candidates.length === 1) {
    openSheet(candidates[0] as StockAdjustCandidate, collection);
    return;
  }
  if (sheetOpen) return;
  sheetOpen = true;
  const title = document.createElement("strong");
  title.textContent = translate("app.inventoryPickProcess");
  let choice: StockAdjustCandidate | null = null;
  const { panel, close } = openModalSheet({
    overlay: "inventory-process-chooser",
    backdropClass: "collection-inventory-modal-backdrop collection-inventory-chooser-backdrop",
    panelClass: "collection-inventory-modal-panel collection-inventory-chooser",
    dialog: true,
    title,
    onClose: () => {
      sheetOpen = false;
      if (choice) openSheet(choice, collection);
    },
  });
  const list = document.createElement("div");
  list.className = "collection-inventory-choices";
  for (const c of candidates) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "btn collection-inventory-choice";
    b.textContent = c.label;
    b.dir = "auto";
    b.addEventListener("click", () => {
      choice = c;
      close();
    });
    list.append(b);
  }
  const footer = document.createElement("div");
  footer.className = "sheet-footer";
  const closeButton = document.createElement("button");
  closeButton.type = "button";
  closeButton.className = "btn";
  closeButton.textContent = translate("app.close");
  closeButton.addEventListener("click", () => close());
  footer.append(closeButton);
  panel.append(list, footer);
}
