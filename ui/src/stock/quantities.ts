// Stock quantities and units: which definition stamps are commodities, units
// or offer subjects (cached for the page's life), the batched lookup of unit
// symbols, a commodity's unit limits, the quantity lock of offers and
// requests, the stock quantity and deal terms widgets with their unit
// combobox, and the inventory mark of thing rows.

import { showMessage } from "../blocks/app-dialog";
import { getGovernedThing, getThingDefinition } from "../api/definitions";
import { getThingsSubtree } from "../api/things";
import { capabilityOf, fieldCapabilities, type FormField, withoutVersion } from "../forms/blocks";
import {
  ensureCommodityThingForDefinition,
  openCommodityDefinitionSearch,
  type ReferenceCandidate,
} from "../forms/commodity";
import { queryHandler } from "../forms/host-calls";
import { createOptionSelect } from "../forms/option-select";
import { errorMessage } from "../host/host-client";
import { automaticChange } from "../blocks/field-events";
import { translate } from "../i18n/i18n";

export const COLLECTION_STOCK_CAPABILITY = "collection-stock";

interface DefinitionLike {
  id?: string;
  label?: string | null;
  capabilities?: unknown[];
  fields?: FormField[];
  flowGuides?: unknown[];
}

// ---- Definition cache shared by the stamp tests ---------------------------

const definitionLoads = new Map<string, Promise<DefinitionLike | null>>();

/** The definition of a stamp, read once; a failed read answers null. */
export function loadDefinitionCached(stamp: string): Promise<DefinitionLike | null> {
  let load = definitionLoads.get(stamp);
  if (!load) {
    load = getThingDefinition(stamp).then(
      (d) => (d && typeof d === "object" ? (d as DefinitionLike) : null),
      () => null,
    );
    definitionLoads.set(stamp, load);
  }
  return load;
}

export function definitionHasCapability(def: DefinitionLike | null, name: string): boolean {
  return capabilityOf(def, name) !== undefined;
}

/** The family of a stamp: the text before its last "@" (when that is not the first character). */
export function familyOfDefinitionStamp(stamp: string): string {
  return withoutVersion(stamp);
}

// ---- Commodity stamps --------------------------------------------------------

const commodityStamps = new Map<string, boolean>();

export function isInventoriableStampSync(stamp: string | null | undefined): boolean | null {
  const s = (stamp ?? "").trim();
  if (s === "") return false;
  const cached = commodityStamps.get(s);
  if (cached !== undefined) return cached;
  if (s.includes("/commodity@") || s.startsWith("@orvane/commodity")) {
    commodityStamps.set(s, true);
    return true;
  }
  return null;
}

export async function resolveIsInventoriableStamp(stamp: string | null | undefined): Promise<boolean> {
  const fast = isInventoriableStampSync(stamp);
  if (fast !== null) return fast;
  const s = (stamp ?? "").trim();
  const answer = definitionHasCapability(await loadDefinitionCached(s), COLLECTION_STOCK_CAPABILITY);
  commodityStamps.set(s, answer);
  return answer;
}

export function isInventoriableThingNode(node: { thing_type_version?: string | null } | null | undefined): boolean {
  return isInventoriableStampSync(node?.thing_type_version) === true;
}

export function isUnitStamp(stamp: string | null | undefined): boolean {
  const s = stamp ?? "";
  return s.includes("/unit@") || s.startsWith("@orvane/unit");
}

export function filterUnitReferenceCandidates(candidates: readonly ReferenceCandidate[]): ReferenceCandidate[] {
  return candidates.filter((c) => isUnitStamp(c.thing_type_version));
}

export async function filterInventoriableReferenceCandidates(candidates: readonly ReferenceCandidate[]): Promise<ReferenceCandidate[]> {
  const unknown = [...new Set(candidates.map((c) => (c.thing_type_version ?? "").trim()))].filter(
    (s) => isInventoriableStampSync(s) === null,
  );
  await Promise.all(unknown.map((s) => resolveIsInventoriableStamp(s)));
  return candidates.filter((c) => isInventoriableStampSync(c.thing_type_version) === true);
}

// ---- Offer subjects ---------------------------------------------------------

const subjectStamps = new Map<string, boolean>();
let processStampTest: (stamp: string) => Promise<boolean> = async () => false;

/** The process test of the process module, given here to keep the modules apart. */
export function setProcessStampTest(test: (stamp: string) => Promise<boolean>): void {
  processStampTest = test;
}

export function isKnownCatalogOfferSubjectStamp(stamp: string): boolean {
  const family = familyOfDefinitionStamp(stamp);
  return (
    isInventoriableStampSync(stamp) === true ||
    family === "@orvane/webshop-product" ||
    family === "@orvane/bike" ||
    family.endsWith("/webshop-product")
  );
}

export async function resolveIsEconomicIntentSubjectStamp(stamp: string | null | undefined): Promise<boolean> {
  const s = (stamp ?? "").trim();
  if (s === "") return false;
  const cached = subjectStamps.get(s);
  if (cached !== undefined) return cached;
  let answer: boolean;
  if (await processStampTest(s)) answer = false;
  else if (isKnownCatalogOfferSubjectStamp(s)) answer = true;
  else {
    const def = await loadDefinitionCached(s);
    if (!def || definitionHasCapability(def, "process") || definitionHasCapability(def, "relationship")) answer = false;
    else answer = (def.fields ?? []).some((f) => f.fieldId === "defaultUnit" || (f.label ?? "").trim().toLowerCase() === "product");
  }
  subjectStamps.set(s, answer);
  return answer;
}

export async function filterEconomicIntentSubjectCandidates(candidates: readonly ReferenceCandidate[]): Promise<ReferenceCandidate[]> {
  const kept: ReferenceCandidate[] = [];
  for (const c of candidates) if (await resolveIsEconomicIntentSubjectStamp(c.thing_type_version)) kept.push(c);
  return kept;
}

// ---- Unit limits -------------------------------------------------------------

export interface CommodityUnitCaps {
  defaultUnit: string | null;
  allowedUnits: string[];
  defaultPackaging: string | null;
  allowedPackaging: string[];
}

const unitCaps = new Map<string, Promise<CommodityUnitCaps | null>>();

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
const textOrNull = (value: unknown): string | null => (typeof value === "string" && value.trim() !== "" ? value : null);

export function readCommodityUnitCaps(stamp: string | null | undefined): Promise<CommodityUnitCaps | null> {
  const s = (stamp ?? "").trim();
  if (s === "") return Promise.resolve(null);
  let load = unitCaps.get(s);
  if (!load) {
    load = loadDefinitionCached(s).then((def) => {
      const cap = capabilityOf(def, COLLECTION_STOCK_CAPABILITY);
      if (!cap) return null;
      return {
        defaultUnit: textOrNull(cap["defaultUnit"]),
        allowedUnits: texts(cap["allowedUnits"]),
        defaultPackaging: textOrNull(cap["defaultPackaging"]),
        allowedPackaging: texts(cap["allowedPackaging"]),
      };
    });
    unitCaps.set(s, load);
  }
  return load;
}

// ---- Unit symbols --------------------------------------------------------------

const unitSymbols = new Map<string, string | null>();
const pendingSymbols = new Set<string>();
let symbolBatch: Promise<void> | null = null;

async function runSymbolBatch(): Promise<void> {
  await Promise.resolve();
  const ids = [...pendingSymbols].filter((id) => !unitSymbols.has(id));
  pendingSymbols.clear();
  if (ids.length === 0) return;
  try {
    const answer = (await queryHandler({ type: "GetUnitSymbols", thing_ids: ids })) as Record<string, unknown> | null;
    for (const id of ids) {
      const symbol = answer?.[id];
      unitSymbols.set(id, typeof symbol === "string" ? symbol : null);
    }
  } catch (err) {
    console.warn("[stock-quantity] GetUnitSymbols failed; falling back per id", err);
    await Promise.all(
      ids.map(async (id) => {
        try {
          const governed = (await getGovernedThing(id)) as { fields?: Record<string, unknown> } | null;
          const symbol = governed?.fields?.["symbol"];
          unitSymbols.set(id, typeof symbol === "string" ? symbol : null);
        } catch {
          unitSymbols.set(id, null);
        }
      }),
    );
  }
}

/** Loads the symbols of unit things, many callers sharing one query. */
export async function ensureUnitSymbolsLoaded(ids: readonly (string | null | undefined)[]): Promise<void> {
  const wanted = ids.filter((id): id is string => typeof id === "string" && id.trim() !== "");
  for (const id of wanted) if (!unitSymbols.has(id)) pendingSymbols.add(id);
  if (pendingSymbols.size === 0 && !symbolBatch) return;
  if (!symbolBatch) {
    symbolBatch = runSymbolBatch().finally(() => {
      symbolBatch = null;
    });
  }
  await symbolBatch;
  if (wanted.some((id) => !unitSymbols.has(id))) await ensureUnitSymbolsLoaded(wanted);
}

export async function readUnitSymbol(id: string): Promise<string | null> {
  await ensureUnitSymbolsLoaded([id]);
  return unitSymbols.get(id) ?? null;
}

export function peekCachedUnitSymbol(id: string): string | null | undefined {
  return unitSymbols.get(id);
}

// ---- Stock quantity fields ------------------------------------------------------

const measured = (field: FormField) => capabilityOf(field, "measured-value");
const textParam = (field: FormField, key: string): string | undefined => {
  const v = measured(field)?.[key];
  return typeof v === "string" && v.trim() !== "" ? v : undefined;
};

export const isStockQuantityField = (field: FormField): boolean =>
  (field.profileId ?? "").includes("measured-quantity") || measured(field) !== undefined;
export const stockQuantityAmountPath = (field: FormField): string => textParam(field, "amountPath") ?? "amount";
export const stockQuantityCommodityPath = (field: FormField): string | undefined => textParam(field, "commodityPath");
export const stockQuantityUnitPath = (field: FormField): string => textParam(field, "unitPath") ?? "unit";
export const isStockQuantityV2 = (field: FormField): boolean => stockQuantityCommodityPath(field) !== undefined;
export const stockQuantityThingPath = (field: FormField): string => stockQuantityCommodityPath(field) ?? stockQuantityUnitPath(field);
export const stockQuantityThingReferenceCapability = (field: FormField): string =>
  textParam(field, "commodityReferenceCapability") ?? textParam(field, "unitReferenceCapability") ?? COLLECTION_STOCK_CAPABILITY;
export const stockQuantityUnitDefinitionFilter = (field: FormField): string | undefined => textParam(field, "unitDefinition");

export function stockQuantitySubfieldLabel(field: FormField, key: string): string {
  if (key === stockQuantityAmountPath(field)) return "Amount";
  const commodity = stockQuantityCommodityPath(field);
  if (commodity !== undefined && key === commodity) return "Commodity";
  if (key === stockQuantityUnitPath(field)) return commodity !== undefined ? "Unit" : "Thing";
  return key;
}

const blank = (v: unknown) => v === null || v === undefined || (typeof v === "string" && v.trim() === "");

export function stockQuantityRecordIncomplete(field: FormField, value: unknown): boolean {
  const record = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const commodity = stockQuantityCommodityPath(field);
  if (commodity !== undefined && blank(record[commodity])) return true;
  return blank(record[stockQuantityAmountPath(field)]) || blank(record[stockQuantityUnitPath(field)]);
}

/** The definition a field's commodity is bound to, when it is. */
export function commodityConformsToDefinition(field: FormField): string | undefined {
  const path = stockQuantityCommodityPath(field) ?? "commodity";
  const rule = (field.fieldRules ?? []).find(
    (r) =>
      r.rule === "reference-conforms-to" &&
      [undefined, "", path, "commodity"].includes(r.path) &&
      typeof r.definition === "string" &&
      r.definition.trim() !== "",
  );
  return rule?.definition?.trim();
}

export function stockDeltaDefault(field: FormField): { amount: number | null; unitSymbol: string | null } | null {
  const cap = capabilityOf(field, "stock-delta-default");
  if (!cap) return null;
  const raw = cap["amount"];
  const amount = typeof raw === "number" ? raw : typeof raw === "string" && raw.trim() !== "" && Number.isFinite(Number(raw)) ? Number(raw) : null;
  return { amount, unitSymbol: textOrNull(cap["unitSymbol"]) };
}

export async function listThingsCollectionReferenceCandidates(rootId: string, excludeId?: string | null): Promise<ReferenceCandidate[]> {
  try {
    const things = (await getThingsSubtree(rootId)) as ReferenceCandidate[];
    return (Array.isArray(things) ? things : [])
      .filter((t) => t.id !== excludeId && t.id !== rootId)
      .map((t) => ({ id: t.id, label: t.label ?? null, thing_type_version: t.thing_type_version ?? null }));
  } catch {
    return [];
  }
}

// ---- Quantity lock -------------------------------------------------------------

export interface QuantityLock {
  lockCommodityId: string | null;
  lockUnitId: string | null;
  unitSymbol: string | null;
  omitCommodity: boolean;
}

export async function computeQuantityLock(
  subjectId: string | null | undefined,
  subjectStamp: string | null | undefined,
  unitCandidates: readonly ReferenceCandidate[],
): Promise<QuantityLock | null> {
  if (!subjectId) return null;
  await ensureUnitSymbolsLoaded(unitCandidates.map((u) => u.id));
  const bySymbol = new Map<string, string>();
  for (const u of unitCandidates) {
    const symbol = unitSymbols.get(u.id);
    if (symbol) bySymbol.set(symbol, u.id);
  }
  if (await resolveIsInventoriableStamp(subjectStamp)) {
    const caps = await readCommodityUnitCaps(subjectStamp);
    const symbol = caps?.defaultUnit ?? null;
    return { lockCommodityId: subjectId, lockUnitId: symbol ? (bySymbol.get(symbol) ?? null) : null, unitSymbol: symbol, omitCommodity: false };
  }
  let unitId: string | null = null;
  try {
    const governed = (await getGovernedThing(subjectId)) as { fields?: Record<string, unknown> } | null;
    const v = governed?.fields?.["defaultUnit"];
    unitId = typeof v === "string" && v.trim() !== "" ? v : null;
  } catch {
    unitId = null;
  }
  const symbol = unitId ? ((await readUnitSymbol(unitId)) ?? unitCandidates.find((u) => u.id === unitId)?.label ?? null) : null;
  return { lockCommodityId: null, lockUnitId: unitId, unitSymbol: symbol, omitCommodity: true };
}

/** An offer or request quantity is incomplete without amount or unit, or commodity unless left out. */
export function lockedQuantityIncomplete(lock: QuantityLock | null, value: Record<string, unknown> | null | undefined, paths: { amount: string; commodity: string; unit: string }): boolean {
  const v = value ?? {};
  if (blank(v[paths.amount]) || blank(v[paths.unit])) return true;
  return !(lock?.omitCommodity ?? false) && blank(v[paths.commodity]);
}

// ---- Unit combobox ---------------------------------------------------------------

export interface UnitOption {
  id: string;
  symbol: string;
  label: string;
}

export interface UnitCombobox {
  element: HTMLElement;
  input: HTMLInputElement;
  read(): string | undefined;
  reset(id: string | null | undefined): void;
  setOptions(options: readonly UnitOption[]): void;
}

export function createUnitCombobox(options: { placeholder?: string } = {}): UnitCombobox {
  const element = document.createElement("span");
  element.className = "unit-combobox";
  const input = document.createElement("input");
  input.type = "text";
  input.className = "unit-combobox__input";
  input.setAttribute("role", "combobox");
  input.autocomplete = "off";
  input.placeholder = options.placeholder ?? translate("stock.unitPlaceholder");
  element.append(input);
  const list = document.createElement("div");
  list.className = "unit-combobox__list";
  Object.assign(list.style, { position: "fixed", zIndex: "100000", maxHeight: "180px", overflowY: "auto" });
  list.hidden = true;
  let units: UnitOption[] = [];
  let selected: string | undefined;
  const labelOf = (id: string | undefined) => {
    const u = units.find((o) => o.id === id);
    return u ? u.symbol || u.label : "";
  };
  const place = () => {
    const rect = input.getBoundingClientRect();
    const below = window.innerHeight - rect.bottom;
    const above = rect.top;
    const downward = below >= 120 || below >= above;
    const height = Math.min(180, Math.max(80, downward ? below : above));
    list.style.left = `${rect.left}px`;
    list.style.width = `${Math.max(120, rect.width)}px`;
    list.style.maxHeight = `${height}px`;
    list.style.top = downward ? `${rect.bottom}px` : `${Math.max(0, rect.top - height)}px`;
  };
  const show = (filter: string) => {
    const q = filter.trim().toLowerCase();
    const shown = units.filter((u) => q === "" || u.symbol.toLowerCase().includes(q) || u.label.toLowerCase().includes(q));
    const rows: HTMLElement[] = shown.map((u) => {
      const row = document.createElement("div");
      row.className = "unit-combobox__option";
      row.dataset["unitId"] = u.id;
      row.textContent = u.symbol && u.symbol !== u.label ? `${u.symbol} — ${u.label}` : u.symbol || u.label;
      if (u.id === selected) row.style.fontWeight = "bold";
      row.addEventListener("mousedown", (event) => {
        event.preventDefault();
        selected = u.id;
        input.value = labelOf(selected);
        hide();
        element.dispatchEvent(new Event("change", { bubbles: true }));
      });
      return row;
    });
    if (rows.length === 0) {
      const empty = document.createElement("div");
      empty.className = "unit-combobox__empty";
      empty.textContent = translate(units.length === 0 ? "stock.noUnits" : "stock.noMatchingUnit");
      rows.push(empty);
    }
    list.replaceChildren(...rows);
    if (!list.isConnected) {
      document.body.append(list);
      attach();
    }
    list.hidden = false;
    place();
  };
  const hide = () => {
    list.hidden = true;
  };
  input.addEventListener("focus", () => show(""));
  input.addEventListener("input", () => show(input.value));
  input.addEventListener("blur", () => {
    setTimeout(() => {
      input.value = labelOf(selected);
      hide();
    }, 120);
  });
  input.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || list.hidden) return;
    event.preventDefault();
    event.stopPropagation();
    input.value = labelOf(selected);
    hide();
  });
  const follow = () => {
    if (!list.hidden) place();
  };
  // The page-wide listeners exist only while the list is in the page: a form draws many
  // comboboxes, and one that was never opened must cost nothing once its form is gone.
  let observer: MutationObserver | null = null;
  function attach(): void {
    window.addEventListener("resize", follow);
    window.addEventListener("scroll", follow, true);
    observer = new MutationObserver(() => {
      if (!element.isConnected) detach();
    });
    observer.observe(document.body, { childList: true, subtree: true });
  }
  function detach(): void {
    list.remove();
    window.removeEventListener("resize", follow);
    window.removeEventListener("scroll", follow, true);
    observer?.disconnect();
    observer = null;
  }
  return {
    element,
    input,
    read: () => selected,
    reset: (id) => {
      selected = id ?? undefined;
      input.value = labelOf(selected);
    },
    setOptions: (next) => {
      units = [...next];
      if (document.activeElement !== input) input.value = labelOf(selected);
    },
  };
}

// ---- Stock quantity widget --------------------------------------------------------

export interface StockQuantityWidgetOptions {
  definitionId: string;
  field: FormField;
  commodityCandidates: ReferenceCandidate[];
  unitCandidates: ReferenceCandidate[];
  lock?: QuantityLock | null;
  collectionId?: string | null;
  stored?: unknown;
}

export interface StockQuantityWidget {
  element: HTMLElement;
  read(): Record<string, unknown> | undefined;
  reset(value: unknown): void;
  /** The background prefill the form waits for before applying. */
  ready: Promise<void>;
  amountInput: HTMLInputElement;
}

function unitOptionOf(c: ReferenceCandidate): UnitOption {
  const symbol = unitSymbols.get(c.id) ?? "";
  return { id: c.id, symbol: symbol || (c.label ?? c.id), label: c.label ?? c.id };
}

export function createStockQuantityWidget(opts: StockQuantityWidgetOptions): StockQuantityWidget {
  const { field } = opts;
  const paths = {
    amount: stockQuantityAmountPath(field),
    commodity: stockQuantityCommodityPath(field) ?? "commodity",
    unit: stockQuantityUnitPath(field),
  };
  const lock = opts.lock ?? null;
  const delta = stockDeltaDefault(field);
  const bound = commodityConformsToDefinition(field);
  const stored = (opts.stored && typeof opts.stored === "object" ? opts.stored : {}) as Record<string, unknown>;
  const candidates = [...opts.commodityCandidates];

  const element = document.createElement("div");
  element.className = "stock-qty";
  element.style.border = "1px solid #d1d5db";
  element.style.borderRadius = "8px";
  element.style.padding = "8px";
  const commodityRow = document.createElement("div");
  commodityRow.className = "stock-qty-row stock-qty-commodity-row";
  const commodityLabel = document.createElement("span");
  commodityLabel.textContent = translate("stock.commodity");
  const select = createOptionSelect({ blankLabel: translate("stock.clickToSearch"), title: translate("stock.selectThing") });
  select.element.classList.add("stock-qty-commodity-select");
  const searchButton = document.createElement("button");
  searchButton.type = "button";
  searchButton.className = "stock-qty-commodity-search-btn";
  searchButton.textContent = "🔍";
  searchButton.setAttribute("aria-label", translate("app.commoditySearchTitle"));
  searchButton.title = translate("app.commoditySearchTitle");
  const lockedLabel = document.createElement("span");
  lockedLabel.className = "stock-qty-commodity-locked";
  lockedLabel.hidden = true;
  const boundError = document.createElement("div");
  boundError.className = "stock-qty-commodity-bound-error";
  boundError.style.color = "#b91c1c";
  boundError.hidden = true;
  commodityRow.append(commodityLabel, select.element, searchButton, lockedLabel, boundError);
  const amountRow = document.createElement("div");
  amountRow.className = "stock-qty-row";
  const amountLabel = document.createElement("span");
  amountLabel.textContent = translate("stock.amount");
  const amount = document.createElement("input");
  amount.type = "number";
  amount.step = "any";
  amount.className = "stock-qty-amount";
  const unitLabel = document.createElement("span");
  unitLabel.textContent = translate("stock.unit");
  const units = createUnitCombobox();
  const unitLocked = document.createElement("span");
  unitLocked.className = "stock-qty-unit-locked";
  unitLocked.hidden = true;
  amountRow.append(amountLabel, amount, unitLabel, units.element, unitLocked);
  element.append(commodityRow, amountRow);

  commodityRow.hidden = bound !== undefined || !!lock?.lockCommodityId || !!lock?.omitCommodity;
  const paintCandidates = () =>
    select.setOptions(candidates.map((c) => ({ value: c.id, label: (c.label ?? "").trim() || c.id })));
  paintCandidates();
  const storedAmount = stored[paths.amount];
  amount.value = typeof storedAmount === "number" ? String(storedAmount) : delta?.amount != null ? String(delta.amount) : "";

  let previousDefault: string | undefined;
  const unitIdForSymbol = (symbol: string | null | undefined) =>
    symbol ? opts.unitCandidates.find((u) => unitSymbols.get(u.id) === symbol)?.id : undefined;
  const commodityStamp = (id: string | undefined) => candidates.find((c) => c.id === id)?.thing_type_version ?? null;

  const applyUnits = async (commodityId: string | undefined, force: boolean) => {
    const caps = await readCommodityUnitCaps(commodityStamp(commodityId));
    const allowed = caps?.allowedUnits ?? [];
    const defaultSymbol = delta?.unitSymbol ?? caps?.defaultUnit ?? null;
    const defaultId = unitIdForSymbol(defaultSymbol);
    const current = units.read();
    const offered = opts.unitCandidates.filter(
      (u) => allowed.length === 0 || allowed.includes(unitSymbols.get(u.id) ?? "") || u.id === current || u.id === defaultId,
    );
    units.setOptions(offered.map(unitOptionOf));
    if (force && current && !offered.some((u) => u.id === current && (allowed.length === 0 || allowed.includes(unitSymbols.get(u.id) ?? "")))) {
      units.reset(undefined);
    }
    const now = units.read();
    if (defaultId && (force || !now || now === previousDefault)) units.reset(defaultId);
    previousDefault = defaultId;
    if (amount.value.trim() === "" && delta?.amount != null) amount.value = String(delta.amount);
  };

  const search = async () => {
    try {
      const chosen = await openCommodityDefinitionSearch();
      if (!chosen) return;
      const thing = await ensureCommodityThingForDefinition(chosen, candidates, opts.collectionId);
      if (!candidates.some((c) => c.id === thing.id)) {
        candidates.push({ id: thing.id, label: thing.label, thing_type_version: thing.thing_type_version });
        paintCandidates();
      }
      select.reset(thing.id);
      await applyUnits(thing.id, true);
      element.dispatchEvent(new Event("change", { bubbles: true }));
      amount.focus();
      amount.select();
    } catch (err) {
      console.warn("[definition-form] commodity definition search failed", err);
      void showMessage({ message: errorMessage(err) });
    }
  };
  searchButton.addEventListener("click", () => void search());
  select.setBeforeOpen(() => {
    if (candidates.length > 0) return true;
    void search();
    return false;
  });
  select.element.addEventListener("change", (event) => {
    const chosen = select.read();
    if (!chosen) {
      event.stopPropagation();
      void search();
      return;
    }
    void applyUnits(chosen, true).then(() => {
      element.dispatchEvent(new Event("change", { bubbles: true }));
      amount.focus();
      amount.select();
    });
    event.stopPropagation();
  });

  const reset = (value: unknown) => {
    const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
    const c = lock?.lockCommodityId ?? (typeof v[paths.commodity] === "string" ? (v[paths.commodity] as string) : undefined);
    select.reset(c ?? null);
    amount.value = typeof v[paths.amount] === "number" ? String(v[paths.amount]) : "";
    units.reset(lock?.lockUnitId ?? (typeof v[paths.unit] === "string" ? (v[paths.unit] as string) : undefined));
  };

  const ready = (async () => {
    await ensureUnitSymbolsLoaded(opts.unitCandidates.map((u) => u.id));
    units.setOptions(opts.unitCandidates.map(unitOptionOf));
    reset(stored);
    if (lock?.lockUnitId) {
      units.element.hidden = true;
      unitLocked.hidden = false;
      unitLocked.textContent = lock.unitSymbol ?? peekCachedUnitSymbol(lock.lockUnitId) ?? "";
    } else if (delta?.unitSymbol && !units.read()) {
      const id = unitIdForSymbol(delta.unitSymbol);
      if (id) units.reset(id);
    }
    if (bound !== undefined) {
      const storedCommodity = stored[paths.commodity];
      if (typeof storedCommodity === "string" && storedCommodity !== "") select.reset(storedCommodity);
      else {
        try {
          const def = await loadDefinitionCached(bound);
          const label = (field.label ?? "").trim() || (def?.label ?? "").trim() || familyOfDefinitionStamp(bound).split("/").pop() || bound;
          const thing = await ensureCommodityThingForDefinition({ id: bound, label }, candidates, opts.collectionId);
          if (!candidates.some((c) => c.id === thing.id)) {
            candidates.push({ id: thing.id, label: thing.label, thing_type_version: thing.thing_type_version });
            paintCandidates();
          }
          select.reset(thing.id);
        } catch (err) {
          console.warn("[definition-form] bound commodity ensure failed", err);
          boundError.hidden = false;
          boundError.textContent = errorMessage(err);
        }
      }
      await applyUnits(select.read(), true);
    } else {
      await applyUnits(select.read(), false);
    }
    if (select.read() || delta) element.dispatchEvent(automaticChange());
  })().catch((err: unknown) => console.warn("[definition-form] stock prefill failed", err));

  const read = (): Record<string, unknown> | undefined => {
    const out: Record<string, unknown> = {};
    const commodity = lock?.lockCommodityId ?? select.read();
    if (commodity && !lock?.omitCommodity) out[paths.commodity] = commodity;
    const n = amount.value.trim() === "" ? NaN : Number(amount.value);
    if (Number.isFinite(n)) out[paths.amount] = n;
    const unit = lock?.lockUnitId ?? units.read();
    if (unit) out[paths.unit] = unit;
    if (Object.keys(out).length === 0) return undefined;
    const optional = field.required !== true;
    const incomplete = stockQuantityRecordIncomplete(field, out);
    if (optional && incomplete && out[paths.amount] === undefined && out[paths.commodity] === undefined && delta?.amount == null) {
      return undefined;
    }
    return out;
  };
  return { element, read, reset, ready, amountInput: amount };
}

// ---- Deal terms ------------------------------------------------------------------

export interface DealTerms {
  amount?: number;
  commodityDefinitionId?: string;
  commodityLabel?: string;
  unitSymbol?: string;
}

function numberOf(v: unknown): number | null {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v))) return Number(v);
  return null;
}

export function dealTermsComplete(value: unknown): boolean {
  const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  return numberOf(v["amount"]) !== null && !blank(v["commodityDefinitionId"]) && !blank(v["unitSymbol"]);
}

export function dealTermsIncomplete(value: unknown): boolean {
  const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const present = [numberOf(v["amount"]) !== null, !blank(v["commodityDefinitionId"]), !blank(v["unitSymbol"])];
  return present.some(Boolean) && !present.every(Boolean);
}

export function dealTermsSummary(value: unknown): string | null {
  const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  if (!("amount" in v) && !("commodityDefinitionId" in v) && !("unitSymbol" in v)) return null;
  const label = typeof v["commodityLabel"] === "string" && v["commodityLabel"].trim() !== "" ? v["commodityLabel"] : v["commodityDefinitionId"];
  const parts = [label, numberOf(v["amount"]), v["unitSymbol"]].filter((p) => p !== null && p !== undefined && String(p).trim() !== "");
  return parts.map(String).join(" ");
}

export function createDealTermsWidget(stored: unknown): { element: HTMLElement; read(): DealTerms | undefined; reset(v: unknown): void; amountInput: HTMLInputElement } {
  const element = document.createElement("div");
  element.className = "stock-qty deal-terms";
  let definitionId: string | undefined;
  let label: string | undefined;
  const pick = document.createElement("button");
  pick.type = "button";
  pick.className = "stock-qty-commodity-locked stock-qty-commodity-pick";
  const searchButton = document.createElement("button");
  searchButton.type = "button";
  searchButton.className = "stock-qty-commodity-search-btn";
  searchButton.textContent = "🔍";
  searchButton.setAttribute("aria-label", translate("app.commoditySearchTitle"));
  const amount = document.createElement("input");
  amount.type = "number";
  amount.step = "any";
  amount.className = "stock-qty-amount";
  const units = createUnitCombobox();
  const row = (text: string, ...nodes: HTMLElement[]) => {
    const r = document.createElement("div");
    r.className = "stock-qty-row";
    const l = document.createElement("span");
    l.textContent = text;
    r.append(l, ...nodes);
    return r;
  };
  element.append(row("Commodity", pick, searchButton), row("Amount", amount), row("Unit", units.element));
  const paintPick = () => {
    pick.textContent = label ?? definitionId ?? translate("app.commoditySearchTitle");
  };
  const applyUnits = async (force: boolean, current?: string) => {
    const caps = definitionId ? await readCommodityUnitCaps(definitionId) : null;
    const symbols = [...new Set([caps?.defaultUnit, ...(caps?.allowedUnits ?? []), current].filter((s): s is string => !!s && s.trim() !== ""))];
    units.setOptions(symbols.map((s) => ({ id: s, symbol: s, label: s })));
    if (caps?.defaultUnit && (force || !units.read())) units.reset(caps.defaultUnit);
  };
  const search = async () => {
    pick.disabled = searchButton.disabled = true;
    try {
      const chosen = await openCommodityDefinitionSearch();
      if (!chosen) return;
      definitionId = chosen.id;
      label = chosen.label;
      paintPick();
      await applyUnits(true);
      element.dispatchEvent(new Event("change", { bubbles: true }));
      amount.focus();
    } catch (err) {
      console.warn("[definition-form] deal terms commodity search failed", err);
      void showMessage({ message: errorMessage(err) });
    } finally {
      pick.disabled = searchButton.disabled = false;
    }
  };
  pick.addEventListener("click", () => void search());
  searchButton.addEventListener("click", () => void search());
  const reset = (value: unknown) => {
    const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
    definitionId = typeof v["commodityDefinitionId"] === "string" ? v["commodityDefinitionId"] : undefined;
    label = typeof v["commodityLabel"] === "string" ? v["commodityLabel"] : definitionId;
    const n = numberOf(v["amount"]);
    amount.value = n === null ? "" : String(n);
    const unit = typeof v["unitSymbol"] === "string" ? v["unitSymbol"] : undefined;
    void applyUnits(false, unit).then(() => units.reset(unit));
    units.reset(unit);
    paintPick();
  };
  reset(stored);
  return {
    element,
    amountInput: amount,
    reset,
    read: () => {
      const out: DealTerms = {};
      if (definitionId) {
        out.commodityDefinitionId = definitionId;
        out.commodityLabel = label ?? definitionId;
      }
      const n = amount.value.trim() === "" ? NaN : Number(amount.value);
      if (Number.isFinite(n)) out.amount = n;
      const unit = units.read();
      if (unit) out.unitSymbol = unit;
      return Object.keys(out).length === 0 ? undefined : out;
    },
  };
}

// ---- Inventory row mark ---------------------------------------------------------

const SVG_NS = "http://www.w3.org/2000/svg";

export function createInventoryRowIcon(): HTMLSpanElement {
  const span = document.createElement("span");
  span.className = "thing-row-inventory-icon";
  span.setAttribute("aria-hidden", "true");
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("class", "thing-row-inventory-icon__svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("width", "24");
  svg.setAttribute("height", "24");
  for (const d of ["M12 3 3 7.5 12 12l9-4.5z", "M3 12l9 4.5 9-4.5", "M3 16.5 12 21l9-4.5"]) {
    const path = document.createElementNS(SVG_NS, "path");
    path.setAttribute("d", d);
    path.setAttribute("fill", "none");
    path.setAttribute("stroke", "currentColor");
    path.setAttribute("stroke-width", "1.6");
    path.setAttribute("stroke-linejoin", "round");
    svg.append(path);
  }
  span.append(svg);
  return span;
}

export function paintInventoriableAffordancesOnRow(row: HTMLElement): void {
  row.dataset["inventoriableThing"] = "1";
  const main = row.querySelector<HTMLElement>(".entity-item-zone--main");
  main?.querySelector(".thing-row-drill-indicator")?.remove();
  if (main && !main.querySelector(".thing-row-inventory-indicator")) {
    const indicator = document.createElement("span");
    indicator.className = "thing-row-inventory-indicator";
    indicator.append(createInventoryRowIcon());
    main.append(indicator);
  }
  const actions = row.querySelector<HTMLElement>(".entity-item-zone--actions");
  if (actions) {
    for (const old of actions.querySelectorAll(".thing-row-actions-indicator, .thing-row-process-icon")) old.remove();
    const existing = actions.querySelector(".thing-row-inventory-icon");
    if (!existing || existing.childElementCount === 0) {
      existing?.remove();
      actions.append(createInventoryRowIcon());
    }
  }
}

export async function applyInventoriableAffordancesToList(
  list: HTMLElement,
  nodes?: ReadonlyMap<string, { thing_type_version?: string | null }>,
  lookup?: (id: string) => { thing_type_version?: string | null } | undefined,
): Promise<void> {
  const rows = [...list.querySelectorAll<HTMLElement>("li.entity-item[data-thing-id]")].filter((r) => r.dataset["processThing"] !== "1");
  await Promise.all(
    rows.map(async (row) => {
      const id = row.dataset["thingId"] ?? "";
      const stamp = nodes?.get(id)?.thing_type_version ?? lookup?.(id)?.thing_type_version;
      if (await resolveIsInventoriableStamp(stamp)) paintInventoriableAffordancesOnRow(row);
    }),
  );
}

/** Whether the field list holds a capability anywhere; for the stock-adjust discovery. */
export function anyFieldCapability(fields: readonly FormField[], name: string): boolean {
  return fields.some((f) => fieldCapabilities(f).some((c) => c.capability === name));
}

export function resetStockCachesForTests(): void {
  definitionLoads.clear();
  commodityStamps.clear();
  subjectStamps.clear();
  unitCaps.clear();
  unitSymbols.clear();
  pendingSymbols.clear();
  symbolBatch = null;
}
