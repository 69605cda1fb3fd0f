// The stock side of deal legs: before a leg is recorded, its commodities and
// units must exist in the chosen inventory collection and enough must be
// available; after the leg is minted its stock is settled through the leg's
// own Continue decision. The adjustment prompt computes against the figure it
// shows (the available amount), so a line with reservations is not left short.

import { askText, showMessage } from "../blocks/app-dialog";
import { translate } from "../i18n/i18n";
import { applySubjectChange, getDefinitionSource, getGovernedThing, getNextForm, mintProcessSuccessor } from "../api/definitions";
import { getThings } from "../api/things";
import { commandHandler } from "../forms/host-calls";
import { ensureCommodityThingForDefinition, type ReferenceCandidate } from "../forms/commodity";
import { withoutVersion } from "../forms/blocks";
import { errorMessage } from "../host/host-client";
import { showCommandToast } from "../sheets/toast";
import { fetchCollectionInventory, formatStockNumber } from "./stock-lines";
import { ensureUnitSymbolsLoaded, filterUnitReferenceCandidates, listThingsCollectionReferenceCandidates, peekCachedUnitSymbol } from "./quantities";

const TOLERANCE = 1e-9;
const UNIT_RETRY_MS = [0, 40, 80, 160, 320];

interface LegTerms {
  amount?: number;
  commodityDefinitionId?: string;
  commodityLabel?: string;
  unitSymbol?: string;
}

interface Governed {
  definitionId?: string | null;
  label?: string;
  fields?: Record<string, unknown>;
}

interface FormLike {
  decisions?: { id: string; enabled?: boolean }[];
  runCompleted?: boolean;
}

export const dealTermsPackageKey = (stamp: string): string => withoutVersion(stamp);

export function waitingForThingIdFromProgress(fields: Record<string, unknown> | undefined, boxId: string): string | null {
  const progress = fields?.["@formProgress"] as { waiting?: Record<string, { waitingForThingId?: unknown }> } | undefined;
  const id = progress?.waiting?.[boxId]?.waitingForThingId;
  return typeof id === "string" && id !== "" ? id : null;
}

function boxState(fields: Record<string, unknown> | undefined, boxId: string): string | null {
  const progress = fields?.["@formProgress"] as { boxes?: Record<string, unknown> } | undefined;
  const s = progress?.boxes?.[boxId];
  return typeof s === "string" ? s : null;
}

/** What the adjustment must add so that the available amount reaches the answer; null when no adjustment is due. */
export function stockAdjustmentFor(answer: number, available: number): number | null {
  const diff = answer - available;
  return Math.abs(diff) > TOLERANCE ? diff : null;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function unitThingFor(collectionId: string, symbol: string): Promise<string> {
  for (const delay of UNIT_RETRY_MS) {
    await sleep(delay);
    const units = filterUnitReferenceCandidates(await listThingsCollectionReferenceCandidates(collectionId));
    await ensureUnitSymbolsLoaded(units.map((u) => u.id));
    const found = units.find((u) => (peekCachedUnitSymbol(u.id) ?? u.label) === symbol);
    if (found) return found.id;
  }
  throw new Error(`Unit “${symbol}” is not available in that ThingsCollection yet.`);
}

async function legOwnTermsField(legDefinitionId: string): Promise<string> {
  try {
    const source = (await getDefinitionSource(legDefinitionId)) as { document?: { flowGuides?: { steps?: { prefill?: { target?: string; from?: { field?: string } }[] }[] }[] } };
    for (const step of source?.document?.flowGuides?.[0]?.steps ?? []) {
      const pre = (step.prefill ?? []).find((p) => p.target === "giveLeg");
      if (pre?.from?.field) return pre.from.field;
    }
  } catch (err) {
    console.warn("[deal-leg-inventory] leg Prefill lookup failed", err);
  }
  return "giveLeg";
}

async function addRemoveInventory(collectionId: string): Promise<string> {
  const grouping = (await commandHandler({ type: "EnsureCollectionInventoryGrouping", things_collection_thing_id: collectionId })) as {
    inventoryThingId?: string | null;
  } | null;
  const folder = grouping?.inventoryThingId;
  const children = folder ? await getThings(folder) : [];
  const process = children.find((t) => (t.thing_type_version ?? "").includes("add-remove-inventory"));
  if (!process) throw new Error("Could not find Add/Remove Inventory in that ThingsCollection. Adopt inventory or add the process, then retry.");
  return process.id;
}

async function adjustStock(collectionId: string, diff: number, commodity: string, unit: string): Promise<void> {
  let processId = await addRemoveInventory(collectionId);
  let form = (await getNextForm(processId, [])) as FormLike | null;
  if (form?.runCompleted) {
    processId = ((await mintProcessSuccessor(processId, null)) as { thingId: string }).thingId;
    form = (await getNextForm(processId, [])) as FormLike | null;
  }
  const decision = (form?.decisions ?? []).find((d) => d.id.startsWith("continue:"));
  if (!decision) throw new Error("Add/Remove Inventory has no Continue decision.");
  const field = diff >= 0 ? "increase" : "decrease";
  const result = (await applySubjectChange(processId, decision.id, [
    { fieldId: field, valueJson: JSON.stringify({ amount: Math.abs(diff), commodity, unit }) },
  ])) as { applied?: boolean; blocking?: { message: string }[] } | null;
  if (!result?.applied) throw new Error((result?.blocking ?? []).map((b) => b.message).join("; ") || "stock adjust failed");
}

export async function prepareDealLegInventoryHome(dealThingId: string, inventoryCollectionId: string, legDefinitionId: string): Promise<boolean> {
  const deal = (await getGovernedThing(dealThingId).catch(() => null)) as Governed | null;
  if (!deal) {
    await showMessage({ message: translate("stock.dealNotFound") });
    return false;
  }
  try {
    const ownField = await legOwnTermsField(legDefinitionId);
    const candidates: ReferenceCandidate[] = await listThingsCollectionReferenceCandidates(inventoryCollectionId);
    const legs = ["giveLeg", "getLeg"].map((k) => [k, deal.fields?.[k] as LegTerms | undefined] as const).filter(([, v]) => v && typeof v === "object");
    const ensured = new Map<string, { commodity: string; unit: string }>();
    for (const [key, terms] of legs) {
      if (!terms?.commodityDefinitionId || !terms.unitSymbol) continue;
      const thing = await ensureCommodityThingForDefinition(
        { id: terms.commodityDefinitionId, label: terms.commodityLabel ?? terms.commodityDefinitionId },
        candidates,
        inventoryCollectionId,
      );
      ensured.set(key, { commodity: thing.id, unit: await unitThingFor(inventoryCollectionId, terms.unitSymbol) });
    }
    const own = deal.fields?.[ownField] as LegTerms | undefined;
    const ids = ensured.get(ownField);
    if (!own || !ids || typeof own.amount !== "number") return true;
    const line = (await fetchCollectionInventory(inventoryCollectionId)).find((l) => l.commodityThingId === ids.commodity);
    const onHand = line?.amount ?? 0;
    const available = line?.available ?? onHand;
    const needed = own.amount;
    if (available + TOLERANCE >= needed) return true;
    const label = own.commodityLabel ?? own.commodityDefinitionId ?? "";
    const unit = own.unitSymbol ?? "";
    const shown = { label, available: formatStockNumber(available), unit, needed: formatStockNumber(needed) };
    const text = await askText({
      message: translate("stock.onHandShort", shown),
      detail: translate("stock.onHandAsk", { needed: shown.needed }),
      initial: String(needed),
      confirm: translate("common.continuePlain"),
    });
    if (text === null) return false;
    const answer = Number(text);
    if (text.trim() === "" || !Number.isFinite(answer) || answer + TOLERANCE < needed) {
      await showMessage({ message: translate("stock.needAtLeast", { needed: shown.needed, unit }) });
      return false;
    }
    const diff = stockAdjustmentFor(answer, available);
    if (diff !== null) await adjustStock(inventoryCollectionId, diff, ids.commodity, ids.unit);
    return true;
  } catch (err) {
    console.warn("[deal-leg-inventory] prepare failed", err);
    await showMessage({ message: errorMessage(err) });
    return false;
  }
}

export async function settleMintedDealLeg(legThingId: string): Promise<{ ok: boolean; message: string | null }> {
  try {
    const leg = (await getGovernedThing(legThingId).catch(() => null)) as Governed | null;
    if (!leg) return { ok: false, message: translate("form.legNotApplied") };
    const form = (await getNextForm(legThingId, [])) as FormLike | null;
    if (form?.runCompleted) return { ok: true, message: null };
    const decision = (form?.decisions ?? []).find((d) => d.id.startsWith("continue:"));
    if (!decision) return { ok: false, message: translate("form.legNotApplied") };
    const patches = ["giveLeg", "getLeg"]
      .filter((k) => leg.fields?.[k] !== undefined)
      .map((k) => ({ fieldId: k, valueJson: JSON.stringify(leg.fields?.[k]) }));
    const result = (await applySubjectChange(legThingId, decision.id, patches)) as { applied?: boolean; blocking?: { message: string }[] } | null;
    if (!result?.applied) return { ok: false, message: (result?.blocking ?? []).map((b) => b.message).join("; ") || translate("form.legNotApplied") };
    return { ok: true, message: null };
  } catch (err) {
    console.warn("[deal-leg-inventory] settle failed", err);
    return { ok: false, message: errorMessage(err) };
  }
}

export async function settleDealLegAfterWaitContinue(dealThingId: string, waitFormBoxId: string): Promise<boolean> {
  const deal = (await getGovernedThing(dealThingId).catch(() => null)) as Governed | null;
  const state = boxState(deal?.fields, waitFormBoxId);
  if (state === "completed" || state === "disabled") return true;
  const legId = waitingForThingIdFromProgress(deal?.fields, waitFormBoxId);
  if (!legId) {
    if (state === "waiting") {
      showCommandToast(translate("form.legNotApplied"));
      return false;
    }
    return true;
  }
  const settled = await settleMintedDealLeg(legId);
  if (!settled.ok && settled.message) showCommandToast(settled.message);
  return settled.ok;
}

/** The definition a deal's wait step mints: its first trigger's definition id, or null. */
export async function dealWaitTriggerDefinitionId(dealDefinitionId: string, waitStepId: string): Promise<string | null> {
  try {
    const source = (await getDefinitionSource(dealDefinitionId)) as {
      document?: { flowGuides?: { steps?: { id?: string; triggers?: { definitionId?: unknown }[] }[] }[] };
    } | null;
    for (const guide of source?.document?.flowGuides ?? []) {
      const step = (guide.steps ?? []).find((s) => s.id === waitStepId);
      if (!step) continue;
      const id = step.triggers?.[0]?.definitionId;
      return typeof id === "string" && id.trim() !== "" ? id.trim() : null;
    }
  } catch (err) {
    console.warn("[deal-leg-inventory] trigger definition lookup failed", err);
  }
  return null;
}
