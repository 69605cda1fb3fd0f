// What the form loads: the form for the staged values (the next form of a
// thing, or the definition's form before it exists), the governed thing,
// the reference candidates, the inherited time budget, the quantity lock of
// an offer's subject, and the roles the active boxes need.

import { getDefinitionForm, getGovernedThing, getNextForm } from "../api/definitions";
import { getThing } from "../api/things";
import { computeQuantityLock, listThingsCollectionReferenceCandidates } from "../stock/quantities";
import type { ReferenceCandidate } from "./commodity";
import type { FormSpec, GovernedThing } from "./form-records";
import type { FormBase, FormSession } from "./form-session";
import { stagedList, valueOf } from "./form-staging";
import { bindingsOf, bindingsValid, firstConflictingPair, incompatiblePairs, rolesToFill } from "./roles";

export const loadCandidates = async (s: FormBase): Promise<ReferenceCandidate[]> => {
  if (s.options.loadReferenceCandidates) {
    try {
      return await s.options.loadReferenceCandidates();
    } catch (err) {
      console.warn("[definition-form] reference candidate load failed", err);
      return [];
    }
  }
  if (!s.collectionId) return [];
  try {
    return await listThingsCollectionReferenceCandidates(s.collectionId, s.thingId);
  } catch (err) {
    console.warn("[definition-form] default reference candidate load failed", err);
    return [];
  }
};

export const loadForm = async (s: FormBase): Promise<FormSpec | null> => {
  if (!s.thingId) return (await getDefinitionForm(s.definitionId, stagedList(s))) as FormSpec | null;
  const next = (await getNextForm(s.thingId, stagedList(s))) as FormSpec | null;
  if (next) return next;
  try {
    return (await getDefinitionForm(s.definitionId, stagedList(s))) as FormSpec | null;
  } catch (err) {
    console.warn("[definition-form] definition form fallback failed", err);
    return null;
  }
};

export const reloadGoverned = async (s: FormBase) => {
  if (s.thingId) s.governed = ((await getGovernedThing(s.thingId).catch(() => s.governed)) as GovernedThing | null) ?? s.governed;
};

// Budget inheritance: the nearest ancestor's time budget.
export const parentBudget = async (s: FormBase): Promise<string | null> => {
  let at: string | null = s.createContext?.parentId ?? null;
  if (!at && s.thingId) at = (((await getThing(s.thingId).catch(() => null)) as { parent_id?: string } | null)?.parent_id ?? null) as string | null;
  for (let step = 0; at && step < 50; step += 1) {
    const t = (await getThing(at).catch(() => null)) as { parent_id?: string | null; time_budget_id?: string | null } | null;
    if (!t) return null;
    if ((t.time_budget_id ?? "").trim() !== "") return t.time_budget_id as string;
    at = t.parent_id ?? null;
  }
  return null;
};

export const subjectLock = async (s: FormSession) => {
  if (!s.isIntent) return;
  const subject = valueOf(s, "subject");
  const stamp = s.candidates.find((c) => c.id === subject)?.thing_type_version ?? null;
  s.quantityLock = typeof subject === "string" && subject !== "" ? await computeQuantityLock(subject, stamp, s.unitCandidates).catch(() => null) : null;
};

export const activeRoles = (s: FormSession) => (s.form?.activeBoxes ?? []).map((b) => b.role ?? "");

export const roleState = (s: FormSession) => {
  const roles = rolesToFill(s.definition, s.form?.flowGuideId, activeRoles(s));
  const pairs = incompatiblePairs(s.definition, s.form?.flowGuideId);
  const bindings = bindingsOf(s.governed);
  return { roles, pairs, bindings, valid: bindingsValid(roles, pairs, bindings), conflict: firstConflictingPair(pairs, bindings) };
};
