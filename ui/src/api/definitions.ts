// API layer of definitions and definition-governed things: one function per
// Command or Query of the definition layer.

import { commandHandler, queryHandler } from "../host/host-client";
import type { CreatedThing, JsonValue, StagedField } from "./records";

export const TEXT_THING_DEFINITION_ID = "@orvane/text-thing@1.0.0";
export const ECONOMIC_INTENT_DEFINITION_ID = "@orvane/economic-intent@1.1.0";
export const ECONOMIC_DEAL_DEFINITION_ID = "@orvane/economic-deal@0.1.0";
export const ECONOMIC_DEAL_LEG_DEFINITION_ID = "@orvane/economic-deal-leg@0.1.0";
export const ECONOMIC_DEAL_ACCEPTER_LEG_DEFINITION_ID = "@orvane/economic-deal-accepter-leg@0.1.0";
export const LISTING_CONTEXT_DEFINITION_ID = "@orvane/listing-context@0.1.0";
/** The older economic-intent definition, tried when the current one is not available. */
export const ECONOMIC_INTENT_FALLBACK_DEFINITION_ID = "@orvane/economic-intent@1.0.0";

export interface StagedFieldInput {
  fieldId: string;
  valueJson?: string | null | undefined;
}

/** Copies each entry's two members; a missing value becomes null. */
export function copyStagedFields(fields: readonly StagedFieldInput[] | undefined): StagedField[] {
  return (fields ?? []).map((f) => ({ fieldId: f.fieldId, valueJson: f.valueJson ?? null }));
}

export function listRegistryDefinitions(): Promise<unknown> {
  return queryHandler({ type: "ListRegistryDefinitions" });
}

export function listExternalThingDefinitions(): Promise<unknown> {
  return queryHandler({ type: "ListExternalThingDefinitions" });
}

export function getThingDefinition(definitionId: string): Promise<unknown> {
  return queryHandler({ type: "GetThingDefinition", definition_id: definitionId });
}

export function getDefinitionSource(definitionId: string): Promise<unknown> {
  return queryHandler({ type: "GetDefinitionSource", definition_id: definitionId });
}

export function getGovernedThing(thingId: string): Promise<unknown> {
  return queryHandler({ type: "GetGovernedThing", thing_id: thingId });
}

export function listThingsByLifecycleStage(
  collectionId: string,
  definitionId?: string | null,
  boxId?: string | null,
): Promise<unknown> {
  return queryHandler({
    type: "ListThingsByLifecycleStage",
    things_collection_thing_id: collectionId,
    definition_id: definitionId ?? null,
    box_id: boxId ?? null,
  });
}

/** The next form of a governed thing; the staged list goes as the caller built it. */
export function getNextForm(thingId: string, stagedFields: StagedField[] = []): Promise<unknown> {
  return queryHandler({ type: "GetNextForm", thing_id: thingId, staged_fields: stagedFields });
}

/** The first form of a definition, before a thing exists. */
export function getDefinitionForm(definitionId: string, stagedFields: StagedField[] = []): Promise<unknown> {
  return queryHandler({ type: "GetDefinitionForm", definition_id: definitionId, staged_fields: stagedFields });
}

export async function createGovernedThing(
  parentId: string,
  definitionId: string,
  label?: string | null,
  placeAtBottom = true,
): Promise<CreatedThing> {
  return (await commandHandler({
    type: "CreateGovernedThing",
    parent_id: parentId,
    definition_id: definitionId,
    label: label ?? null,
    place_at_bottom: placeAtBottom,
  })) as CreatedThing;
}

export function createTextThing(parentId: string, label?: string | null, placeAtBottom = false): Promise<CreatedThing> {
  return createGovernedThing(parentId, TEXT_THING_DEFINITION_ID, label, placeAtBottom);
}

export interface CreatedEconomicIntent {
  thingId: string;
  definitionId: string;
  initialStagedFields: { direction: string };
}

/** Creates an offer or request, falling back to the older definition once. */
export async function createEconomicIntent(
  parentId: string,
  direction: string,
  label?: string | null,
): Promise<CreatedEconomicIntent> {
  const text = label || (direction === "offer" ? "New offer" : "New request");
  let lastFailure: unknown;
  for (const definitionId of [ECONOMIC_INTENT_DEFINITION_ID, ECONOMIC_INTENT_FALLBACK_DEFINITION_ID]) {
    try {
      const result = await createGovernedThing(parentId, definitionId, text, true);
      return { thingId: result.thingId, definitionId, initialStagedFields: { direction } };
    } catch (err) {
      lastFailure = err;
    }
  }
  if (lastFailure instanceof Error) throw lastFailure;
  throw new Error(lastFailure == null || lastFailure === "" ? "Could not create economic intent" : String(lastFailure));
}

export function mintProcessSuccessor(priorThingId: string, label?: string | null): Promise<unknown> {
  return commandHandler({ type: "MintProcessSuccessor", prior_thing_id: priorThingId, label: label ?? null });
}

export function adoptLegacyTextThing(thingId: string): Promise<unknown> {
  return commandHandler({ type: "AdoptLegacyTextThing", thing_id: thingId });
}

/**
 * Asks the back end to check one field value against the staged values; it
 * answers with a preview and stores nothing. Only null or a missing value clears.
 */
export function validateThingFieldValue(
  thingId: string,
  fieldId: string,
  value: JsonValue | undefined,
  stagedFields: readonly StagedFieldInput[] = [],
): Promise<unknown> {
  const staged = copyStagedFields(stagedFields);
  if (value === null || value === undefined) {
    return commandHandler({ type: "ClearThingFieldValue", thing_id: thingId, field_id: fieldId, staged_fields: staged });
  }
  return commandHandler({
    type: "SetThingFieldValue",
    thing_id: thingId,
    field_id: fieldId,
    value_json: JSON.stringify(value),
    staged_fields: staged,
  });
}

export const setThingFieldValue = validateThingFieldValue;

export async function addThingRelation(thingId: string, relationId: string, targetThingId: string): Promise<void> {
  await commandHandler({ type: "AddThingRelation", thing_id: thingId, relation_id: relationId, target_thing_id: targetThingId });
}

export async function removeThingRelation(thingId: string, relationId: string, targetThingId: string): Promise<void> {
  await commandHandler({
    type: "RemoveThingRelation",
    thing_id: thingId,
    relation_id: relationId,
    target_thing_id: targetThingId,
  });
}

export function applySubjectChange(
  thingId: string,
  decisionId: string,
  fieldPatches: readonly StagedFieldInput[] = [],
  selectedAdvanceTo: readonly string[] = [],
  options: { triggerParentId?: string | null } = {},
): Promise<unknown> {
  return commandHandler({
    type: "ApplySubjectChange",
    thing_id: thingId,
    decision_id: decisionId,
    field_patches: copyStagedFields(fieldPatches),
    selected_advance_to: [...selectedAdvanceTo],
    trigger_parent_id: options.triggerParentId ?? null,
  });
}

export function proposeEconomicDeal(listingContextThingId: string, label?: string | null): Promise<unknown> {
  return commandHandler({
    type: "ProposeEconomicDeal",
    listing_context_thing_id: listingContextThingId,
    label: label ?? null,
  });
}

export async function setFlowGuideRoleBindings(thingId: string, bindings: JsonValue): Promise<void> {
  await commandHandler({ type: "SetFlowGuideRoleBindings", thing_id: thingId, bindings_json: JSON.stringify(bindings) });
}

export async function claimFormBox(thingId: string, formBoxId: string): Promise<void> {
  await commandHandler({ type: "ClaimFormBox", thing_id: thingId, form_box_id: formBoxId });
}
