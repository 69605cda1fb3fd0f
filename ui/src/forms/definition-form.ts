// The definition form: asks the back end which fields and decisions apply to
// a thing now, draws each field with a widget chosen from its shape, profile
// and capabilities, writes each changed value at once (or stages it while the
// thing does not exist yet), shows the violations that come back, and offers
// the decisions that move the thing on. Applying sends the staged values with
// the decision in one ApplySubjectChange.
//
// This module mounts a form: the first load, the header, the form's own
// elements and the first draw. Each concern has a module of its own beside
// it (form-loading, form-widgets, form-staging, form-fields, form-decisions,
// form-boxes, form-publish-boxes, form-commit, form-apply, form-completed,
// form-refresh), sharing one `FormSession`.

import { getGovernedThing, getThingDefinition } from "../api/definitions";
import { getThing } from "../api/things";
import { clock } from "../clock";
import { uiState } from "../state/ui-state";
import {
  filterEconomicIntentSubjectCandidates,
  filterInventoriableReferenceCandidates,
  filterUnitReferenceCandidates,
} from "../stock/quantities";
import { TEXT_THING_FIELD_IDS, createTrustBadge, definitionLabel, hasCapability, renderDefinitionSource } from "./blocks";
import { applyDecision } from "./form-apply";
import { commitField } from "./form-commit";
import { drawDecisions } from "./form-decisions";
import { activeRoles, loadCandidates, loadForm, parentBudget, reloadGoverned, roleState, subjectLock } from "./form-loading";
import type { Definition, DefinitionFormHandle, GovernedThing, MountOptions } from "./form-records";
import { DEBOUNCE_MS, redrawAll, refresh } from "./form-refresh";
import type { FormBase, FormSession } from "./form-session";
import { isEmpty, valueOf } from "./form-staging";
import { peopleTree, reloadPeopleTree } from "./people";
import { ensureLaunchRoleBindings } from "./roles";
import { translate } from "../i18n/i18n";

export type {
  ActiveBox,
  AppliedInfo,
  CreateContext,
  Decision,
  DefinitionFormHandle,
  EditContext,
  FormSpec,
  GovernedThing,
  MountOptions,
} from "./form-records";
export { objectDisplayText } from "./form-display";
export { isFieldVisible, sameValue, stageWithSelfAssignRule } from "./form-staging";
export { budgetChipFactory, locationWidgetFactory, setBudgetChipFactory, setLocationWidgetFactory } from "./form-widgets";

// ---- Mounting ----------------------------------------------------------------

export async function mountDefinitionForm(container: HTMLElement, options: MountOptions): Promise<DefinitionFormHandle> {
  if (!options.thingId && !options.createContext) throw new Error("mountDefinitionForm requires thingId or createContext");
  const { definitionId, createContext, editContext } = options;
  const base: FormBase = {
    container,
    options,
    definitionId,
    createContext,
    editContext,
    thingId: options.thingId ?? null,
    collectionId: options.thingsCollectionThingId ?? uiState.currentThingsCollectionId ?? null,
    staged: new Map<string, unknown>(Object.entries(options.initialStagedFields ?? {})),
    registry: new Map(),
    selectedChoices: new Map(),
    publishResults: new Map(),
    nameHints: new Map(),
    publishing: new Set(),
    form: null,
    governed: null,
    assigneeBaseline: null,
    quantityLock: null,
    applying: false,
    completed: false,
    debounceTimer: null,
    inflight: Promise.resolve(),
    busy: 0,
    commits: 0,
    edited: new Set<string>(),
    submitted: false,
    heldMessages: new Map<string, Node[]>(),
  };
  container.replaceChildren();
  container.classList.add("definition-form");

  // The first form is asked for beside the rest; an offer or request may change its staged subject first.
  const earlyForm = definitionId.includes("/economic-intent")
    ? null
    : loadForm(base).then(
        (f) => ({ ok: true as const, f }),
        (err: unknown) => ({ ok: false as const, err }),
      );
  const [definitionRaw, governedRaw, candidates] = await Promise.all([
    getThingDefinition(definitionId).catch(() => null),
    base.thingId ? getGovernedThing(base.thingId).catch(() => null) : Promise.resolve(null),
    loadCandidates(base),
    // Role boxes and mentions read the people tree; it is loaded beside the rest.
    peopleTree() ? Promise.resolve(null) : reloadPeopleTree().catch(() => null),
  ]);
  const definition = (definitionRaw ?? { id: definitionId, fields: [] }) as Definition;
  base.governed = governedRaw as GovernedThing | null;
  const commodityCandidates = await filterInventoriableReferenceCandidates(candidates);
  const unitCandidates = filterUnitReferenceCandidates(candidates);
  const isIntent = definitionId.includes("/economic-intent");
  const subjectCandidates = isIntent ? await filterEconomicIntentSubjectCandidates(candidates) : commodityCandidates;
  const definitionFields = definition.fields ?? [];
  const hasSelfAssign = definitionFields.some((f) => f.fieldId === TEXT_THING_FIELD_IDS.selfAssign);

  if (isIntent) {
    const subject = valueOf(base, "subject");
    if (typeof subject === "string" && subject !== "" && !subjectCandidates.some((c) => c.id === subject)) base.staged.set("subject", null);
  }
  if (base.thingId && hasSelfAssign && !createContext) {
    try {
      const thing = (await getThing(base.thingId)) as { assignees?: string[] } | null;
      const tree = peopleTree() ?? (await reloadPeopleTree());
      const local = tree?.localInstallId ?? null;
      base.assigneeBaseline = local !== null && (thing?.assignees ?? []).includes(local);
    } catch (err) {
      console.warn("[definition-form] assignee baseline load failed", err);
    }
  }

  // Header.
  if (!options.hideHeader) {
    const header = document.createElement("div");
    header.className = "definition-form-header";
    if (options.pinHeader) header.classList.add("definition-form-header--pinned");
    const name = document.createElement("strong");
    name.textContent = definitionLabel(definitionId, (definition.label ?? "").trim() || definitionId);
    const source = document.createElement("div");
    source.className = "definition-form-source";
    source.hidden = true;
    const sourceButton = document.createElement("button");
    sourceButton.type = "button";
    sourceButton.className = "definition-form-source-btn";
    sourceButton.textContent = translate("form.source");
    let loaded = false;
    sourceButton.addEventListener("click", () => {
      source.hidden = !source.hidden;
      sourceButton.textContent = translate(source.hidden ? "form.source" : "form.hideSource");
      if (!source.hidden && !loaded) {
        loaded = true;
        void renderDefinitionSource(source, definitionId);
      }
    });
    header.append(name, " ", createTrustBadge(definition.trust ?? ""), " ", sourceButton);
    container.append(header, source);
  }
  const leading = document.createElement("div");
  leading.className = "definition-form-leading";
  (createContext?.mountLeadingRows ?? editContext?.mountLeadingRows)?.(leading);
  const fieldsBlock = document.createElement("div");
  fieldsBlock.className = "definition-form-fields";
  const decisionArea = document.createElement("div");
  decisionArea.className = "definition-form-decisions";
  const suggestions = document.createElement("div");
  suggestions.className = "definition-form-suggestions";
  container.append(leading, fieldsBlock, decisionArea, suggestions);

  const s: FormSession = Object.assign(base, {
    definition,
    candidates,
    commodityCandidates,
    unitCandidates,
    isIntent,
    subjectCandidates,
    definitionFields,
    hasSelfAssign,
    fieldsBlock,
    decisionArea,
    suggestions,
    hooks: {
      commitField: (fieldId: string) => commitField(s, fieldId),
      drawDecisions: (withFields?: boolean) => drawDecisions(s, withFields),
      refresh: () => refresh(s),
      applyDecision: (...args: Parameters<FormSession["hooks"]["applyDecision"]>) => applyDecision(s, ...args),
    },
  });

  try {
    const early = earlyForm ? await earlyForm : null;
    if (early && !early.ok) throw early.err;
    s.form = early ? early.f : await loadForm(s);
  } catch (err) {
    console.warn("[definition-form] initial form load failed", err);
  }

  if (s.thingId) {
    try {
      // A process of several roles asks through the role gate, not on opening. Bindings that
      // already hold write nothing, so the thing and the form are reloaded only after a write.
      const rs = roleState(s);
      if (rs.roles.length <= 1 && !rs.valid) {
        await ensureLaunchRoleBindings(s.thingId, s.definition, { flowGuideId: s.form?.flowGuideId ?? null, activeBoxRoles: activeRoles(s), governed: s.governed });
        await reloadGoverned(s);
        s.form = (await loadForm(s).catch(() => s.form)) ?? s.form;
      }
    } catch (err) {
      console.warn("[definition-form] launch role bindings failed", err);
    }
  }

  // Budget inheritance: the nearest ancestor's time budget.
  if (s.definitionFields.some((f) => hasCapability(f, "budget-chip")) && !s.staged.has(TEXT_THING_FIELD_IDS.timeBudgetId) && isEmpty(valueOf(s, TEXT_THING_FIELD_IDS.timeBudgetId))) {
    try {
      const budget = await parentBudget(s);
      if (budget) s.staged.set(TEXT_THING_FIELD_IDS.timeBudgetId, budget);
    } catch (err) {
      console.warn("[definition-form] budget inheritance failed", err);
    }
  }

  await subjectLock(s);

  redrawAll(s);
  clock().setTimeout(() => {
    const amount = [...s.registry.values()].find((r) => r.widget.amountInput)?.widget.amountInput;
    const target =
      (s.isIntent && s.quantityLock ? amount : undefined) ??
      s.container.querySelector<HTMLElement>(
        ".definition-form-field input:not([type=hidden]), .definition-form-field select, .definition-form-field textarea, .option-select__trigger",
      );
    target?.focus({ preventScroll: true });
    if (target instanceof HTMLInputElement && target.type === "text") target.select();
  }, 0);

  return {
    refresh: () => refresh(s),
    idle: async () => {
      for (;;) {
        const before = s.inflight;
        await before;
        if (s.debounceTimer) await new Promise((r) => setTimeout(r, DEBOUNCE_MS + 5));
        if (s.inflight === before && !s.debounceTimer && !s.applying) return;
      }
    },
  };
}
