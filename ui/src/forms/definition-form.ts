// The definition form: asks the back end which fields and decisions apply to
// a thing now, draws each field with a widget chosen from its shape, profile
// and capabilities, writes each changed value at once (or stages it while the
// thing does not exist yet), shows the violations that come back, and offers
// the decisions that move the thing on. Applying sends the staged values with
// the decision in one ApplySubjectChange.

import {
  applySubjectChange,
  claimFormBox,
  createTextThing,
  getDefinitionForm,
  getGovernedThing,
  getNextForm,
  getThingDefinition,
  setFlowGuideRoleBindings,
  validateThingFieldValue,
} from "../api/definitions";
import type { JsonValue, StagedField } from "../api/records";
import { addThingAssignee, getThing, removeThingAssignee } from "../api/things";
import { dateOnlyFromStored, formatDoDateSummary } from "../blocks/date-only";
import { playAddThingSfx, unlockAddThingSfx } from "../blocks/sounds";
import { clock } from "../clock";
import { errorMessage } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { createColorFieldWidget, createDateFieldWidget, createDurationChip } from "../sheets/pickers";
import { uiState } from "../state/ui-state";
import {
  computeQuantityLock,
  createDealTermsWidget,
  createStockQuantityWidget,
  dealTermsIncomplete,
  dealTermsSummary,
  filterInventoriableReferenceCandidates,
  filterUnitReferenceCandidates,
  filterEconomicIntentSubjectCandidates,
  isStockQuantityField,
  isStockQuantityV2,
  listThingsCollectionReferenceCandidates,
  peekCachedUnitSymbol,
  stockQuantityRecordIncomplete,
  stockQuantitySubfieldLabel,
  stockQuantityUnitPath,
  stockQuantityAmountPath,
  type QuantityLock,
} from "../stock/quantities";
import {
  TEXT_THING_FIELD_IDS,
  canTickAnotherPath,
  capabilityOf,
  createPatches,
  createToggleChip,
  createTrustBadge,
  displayedFieldLabel,
  fieldHelp,
  hasCapability,
  isBlocking,
  isBlockingLevel,
  isCreateActionField,
  isToggleChipField,
  pathChoiceState,
  patchesFromValues,
  renderDefinitionSource,
  validateFieldValue,
  withoutVersion,
  type FieldIssue,
  type FormField,
} from "./blocks";
import type { ReferenceCandidate } from "./commodity";
import { createOptionSelect } from "./option-select";
import { peopleTree, personInstalls, personOfInstall, reloadPeopleTree, renderMentions } from "./people";
import {
  isPublishBox,
  isUnpublishBox,
  labelReadsAsPublish,
  pendingPanel,
  promptPublishPublicNameIfNeeded,
  publishNow,
  resultPanel,
  withdrawNow,
  type PublishResult,
} from "./publish";
import {
  bindingsOf,
  bindingsValid,
  ensureLaunchRoleBindings,
  firstConflictingPair,
  incompatiblePairs,
  rolesToFill,
  selfBindingFor,
  type RoleBinding,
  type RoleDefinition,
} from "./roles";

// ---- Records ----------------------------------------------------------------

export interface Decision {
  id: string;
  label: string;
  enabled: boolean;
  advances: boolean;
  fromFormBox?: string | null;
  blocking?: FieldIssue[];
}

interface ChoiceOption {
  to: string;
  label?: string | null;
}

export interface ActiveBox {
  id: string;
  label?: string | null;
  role?: string | null;
  fields?: FormField[];
  layout?: LayoutItem[];
  decisions?: Decision[] | null;
  alwaysOptions?: ChoiceOption[];
  choiceOptions?: ChoiceOption[];
  canContinueWithoutChoice?: boolean;
  chooseMin?: number;
  chooseMax?: number;
  alwaysOutCount?: number;
  outCount?: number;
  prefillSeeds?: Record<string, unknown>;
  publish?: boolean | null;
  unpublish?: boolean | null;
  assignment?: { allocatedInstallIds?: string[]; offeredInstallIds?: string[] };
}

interface LayoutItem {
  kind: string;
  field?: FormField;
}

export interface FormSpec {
  thingId?: string;
  flowGuideId?: string | null;
  flowGuideLabel?: string | null;
  decideLabel?: string | null;
  fields?: FormField[];
  layout?: LayoutItem[];
  decisions?: Decision[];
  activeBoxes?: ActiveBox[];
  formBoxLabels?: Record<string, string>;
  runCompleted?: boolean;
}

export interface GovernedThing {
  definitionId?: string | null;
  version?: string | null;
  label?: string;
  fields?: Record<string, unknown>;
  violations?: FieldIssue[];
  blocksTransition?: boolean;
}

interface Definition extends RoleDefinition {
  id?: string;
  label?: string | null;
  trust?: string;
  fields?: FormField[];
  capabilities?: unknown[];
}

export interface CreateContext {
  parentId: string;
  getTitle: () => string;
  onTitleError: (message: string | null) => void;
  onCommitted: (thingId: string) => void;
  mountLeadingRows?: (el: HTMLElement) => void;
}

export interface AppliedInfo {
  decisionId: string;
  stay: boolean;
  runCompleted: boolean;
}

export interface EditContext {
  mountLeadingRows?: (el: HTMLElement) => void;
  onStartAnother?: (thingId: string) => void | Promise<void>;
  onClose?: () => void;
  afterApplied?: (thingId: string, info: AppliedInfo) => void | Promise<void>;
  dismissOnComplete?: boolean;
  validateBeforeApply?: () => string | null | undefined | Promise<string | null | undefined>;
}

export interface MountOptions {
  definitionId: string;
  thingId?: string;
  createContext?: CreateContext;
  editContext?: EditContext;
  onChange?: (governed: GovernedThing | null) => void;
  onDecisionApplied?: (decisionId: string, governed: GovernedThing | null) => void;
  initialStagedFields?: Record<string, unknown>;
  hideHeader?: boolean;
  pinHeader?: boolean;
  thingsCollectionThingId?: string | null;
  loadReferenceCandidates?: () => Promise<ReferenceCandidate[]>;
}

export interface DefinitionFormHandle {
  refresh(): Promise<void>;
  /** Resolves once the debounced refresh and commits in flight have settled; for tests and benchmarks. */
  idle(): Promise<void>;
}

interface Widget {
  element: HTMLElement;
  read(): unknown;
  reset(value: unknown): void;
  ready?: Promise<void>;
  amountInput?: HTMLInputElement;
}

interface Registered {
  field: FormField;
  widget: Widget;
  messages: HTMLElement;
}

/** Hook through which the location field widget is drawn once it exists. */
export let locationWidgetFactory: ((field: FormField) => Widget) | null = null;
/** Hook through which the budget chip opens the budget picker once it exists. */
export let budgetChipFactory: ((field: FormField, parentBudget: () => Promise<string | null>) => Widget) | null = null;

export function setLocationWidgetFactory(factory: ((field: FormField) => Widget) | null): void {
  locationWidgetFactory = factory;
}
export function setBudgetChipFactory(factory: ((field: FormField, parentBudget: () => Promise<string | null>) => Widget) | null): void {
  budgetChipFactory = factory;
}

const DEBOUNCE_MS = 50;
const MENTION_RE = /@\[[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\]/i;
const DEAL_WAIT_BOXES = new Set(["wait-starter-leg", "wait-accepter-leg"]);
const DATE_TEXT_RE = /^\d{4}-\d{2}-\d{2}(?:$|T\d{2}:\d{2})/;
const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function isEmpty(v: unknown): boolean {
  if (v === null || v === undefined) return true;
  if (typeof v === "string") return v.trim() === "";
  if (typeof v === "object" && !Array.isArray(v)) return Object.keys(v as object).length === 0;
  return false;
}

export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (isEmpty(a) && isEmpty(b)) return true;
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

/** Whether a field is shown: its first "visible-when" compares another field's value strictly. */
export function isFieldVisible(field: FormField, valueOf: (fieldId: string) => unknown): boolean {
  const cap = capabilityOf(field, "visible-when");
  if (!cap) return true;
  if (typeof cap["field"] !== "string") return false;
  return valueOf(cap["field"]) === cap["equals"];
}

/** The self-assign rule of staging: true also stages a 60-minute duration; anything else drops duration and budget. */
export function stageWithSelfAssignRule(staged: Map<string, unknown>, fieldId: string, value: unknown): void {
  staged.set(fieldId, value ?? null);
  if (fieldId !== TEXT_THING_FIELD_IDS.selfAssign) return;
  if (value === true) {
    if (!staged.has(TEXT_THING_FIELD_IDS.durationMinutes)) staged.set(TEXT_THING_FIELD_IDS.durationMinutes, 60);
  } else {
    staged.delete(TEXT_THING_FIELD_IDS.durationMinutes);
    staged.delete(TEXT_THING_FIELD_IDS.timeBudgetId);
  }
}

function narrowByConformsTo(field: FormField, path: string, candidates: readonly ReferenceCandidate[]): ReferenceCandidate[] {
  const rule = (field.fieldRules ?? []).find(
    (r) => r.rule === "reference-conforms-to" && (path === "" ? [undefined, "", "$"].includes(r.path) : r.path === path) && (r.definition ?? "").trim() !== "",
  );
  if (!rule) return [...candidates];
  const def = (rule.definition as string).trim();
  return candidates.filter((c) => {
    const s = (c.thing_type_version ?? "").trim();
    return s === def || withoutVersion(s) === withoutVersion(def);
  });
}

function violationLine(v: FieldIssue): HTMLElement {
  const line = document.createElement("div");
  line.className = "definition-form-violation";
  line.style.fontSize = "12px";
  line.style.color = isBlockingLevel(v.level) ? "#b91c1c" : "#b45309";
  line.textContent = v.rule === "inventory" ? v.message : `${v.level}: ${v.message}`;
  return line;
}

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>("input:not([type=hidden]), select, textarea, button, [tabindex]")].filter(
    (el) =>
      !(el as HTMLButtonElement).disabled &&
      el.tabIndex >= 0 &&
      el.getAttribute("aria-hidden") !== "true" &&
      !el.closest("[hidden]") &&
      el.getClientRects().length > 0,
  );
}

/**
 * An object value as text: deal terms by their summary; a quantity as
 * commodity, amount and unit (ids shown by their labels); an interval by its
 * dates; anything else as JSON.
 */
export function objectDisplayText(value: Record<string, unknown>, label: (id: string) => string): string {
  if (["commodityDefinitionId", "commodityLabel", "unitSymbol"].some((k) => k in value)) return dealTermsSummary(value) ?? JSON.stringify(value);
  if (["amount", "commodity", "unit"].some((k) => k in value)) {
    const part = (v: unknown) => (typeof v === "string" ? label(v) : typeof v === "number" ? String(v) : "");
    return [part(value["commodity"]), part(value["amount"]), part(value["unit"])].filter((p) => p !== "").join(" ");
  }
  const dates = ["start", "end", "date"].map((k) => value[k]).filter((v): v is string => typeof v === "string" && v !== "");
  if (dates.length > 0) return dates.map((d) => label(d)).join(" – ");
  return JSON.stringify(value);
}

// ---- Primitive widgets ----------------------------------------------------------

function primitiveWidget(field: FormField, candidates: readonly ReferenceCandidate[], stored: unknown): Widget {
  const kind = field.shape?.kind;
  if (kind === "thing-reference") {
    const narrowed = narrowByConformsTo(field, "", candidates);
    const select = createOptionSelect({
      options: narrowed.map((c) => ({ value: c.id, label: (c.label ?? "").trim() || c.id })),
      blankLabel: "Click to search...",
      title: "Select a Thing",
    });
    if (typeof stored === "string" && stored !== "" && !narrowed.some((c) => c.id === stored)) {
      select.addOption({ value: stored, label: `${stored} (current)` });
    }
    return { element: select.element, read: select.read, reset: (v) => select.reset(typeof v === "string" ? v : null) };
  }
  const options = (field.options ?? []).map(String);
  if (options.length > 0) {
    const select = createOptionSelect({ options: options.map((o) => ({ value: o, label: o })), blankLabel: "—", title: "Choose" });
    return { element: select.element, read: select.read, reset: (v) => select.reset(v == null ? null : String(v)) };
  }
  if (kind === "boolean") {
    const box = document.createElement("input");
    box.type = "checkbox";
    return { element: box, read: () => box.checked, reset: (v) => (box.checked = v === true) };
  }
  if (kind === "integer" || kind === "decimal") {
    const input = document.createElement("input");
    input.type = "number";
    if (kind === "integer") input.step = "1";
    else input.step = "any";
    return {
      element: input,
      read: () => {
        if (input.value.trim() === "") return undefined;
        const n = Number(input.value);
        return Number.isNaN(n) ? undefined : n;
      },
      reset: (v) => (input.value = typeof v === "number" ? String(v) : ""),
    };
  }
  if (kind === "timestamp") return createDateFieldWidget({ fieldLabel: "Date" });
  const input = document.createElement("input");
  input.type = "text";
  return { element: input, read: () => (input.value.trim() === "" ? undefined : input.value.trim()), reset: (v) => (input.value = v == null ? "" : String(v)) };
}

const MULTILINE_NAMES = new Set(["terms", "description", "notes", "note", "body", "comment", "comments"]);

function isLocationField(field: FormField): boolean {
  return field.fieldId === TEXT_THING_FIELD_IDS.location || (field.profileId ?? "").includes("location");
}

function isColorField(field: FormField): boolean {
  const label = (field.label ?? "").trim().toLowerCase();
  return field.fieldId === TEXT_THING_FIELD_IDS.color || (field.shape?.kind === "string" && (label === "color" || label.endsWith(" color")));
}

// ---- Mounting ----------------------------------------------------------------

export async function mountDefinitionForm(container: HTMLElement, options: MountOptions): Promise<DefinitionFormHandle> {
  if (!options.thingId && !options.createContext) throw new Error("mountDefinitionForm requires thingId or createContext");
  const { definitionId, createContext, editContext } = options;
  let thingId = options.thingId ?? null;
  container.replaceChildren();
  container.classList.add("definition-form");
  const collectionId = options.thingsCollectionThingId ?? uiState.currentThingsCollectionId ?? null;
  const staged = new Map<string, unknown>(Object.entries(options.initialStagedFields ?? {}));
  const registry = new Map<string, Registered>();
  const selectedChoices = new Map<string, Set<string>>();
  // Per box: the result of its publication or withdrawal, the public name chosen for it, and whether one is running.
  const publishResults = new Map<string, PublishResult>();
  const nameHints = new Map<string, string | null>();
  const publishing = new Set<string>();
  let form: FormSpec | null = null;
  let governed: GovernedThing | null = null;
  let assigneeBaseline: boolean | null = null;
  let quantityLock: QuantityLock | null = null;
  let applying = false;
  let completed = false;
  let debounceTimer: ReturnType<typeof setTimeout> | null = null;
  let inflight: Promise<unknown> = Promise.resolve();
  // Work in flight (commits, refreshes, a pending debounce) is shown on the container as
  // data-form-busy, so tests and benchmarks in a browser can wait for the form to settle.
  let busy = 0;
  const markBusy = () => (container.dataset["formBusy"] = busy > 0 || debounceTimer ? "1" : "");
  const track = <T>(p: Promise<T>): Promise<T> => {
    busy += 1;
    markBusy();
    inflight = Promise.all([inflight, p.catch(() => undefined)]);
    void p
      .catch(() => undefined)
      .finally(() => {
        busy -= 1;
        markBusy();
      });
    return p;
  };

  const loadCandidates = async (): Promise<ReferenceCandidate[]> => {
    if (options.loadReferenceCandidates) {
      try {
        return await options.loadReferenceCandidates();
      } catch (err) {
        console.warn("[definition-form] reference candidate load failed", err);
        return [];
      }
    }
    if (!collectionId) return [];
    try {
      return await listThingsCollectionReferenceCandidates(collectionId, thingId);
    } catch (err) {
      console.warn("[definition-form] default reference candidate load failed", err);
      return [];
    }
  };

  const stagedList = (): StagedField[] => patchesFromValues(staged);
  const loadForm = async (): Promise<FormSpec | null> => {
    if (!thingId) return (await getDefinitionForm(definitionId, stagedList())) as FormSpec | null;
    const next = (await getNextForm(thingId, stagedList())) as FormSpec | null;
    if (next) return next;
    try {
      return (await getDefinitionForm(definitionId, stagedList())) as FormSpec | null;
    } catch (err) {
      console.warn("[definition-form] definition form fallback failed", err);
      return null;
    }
  };
  // The first form is asked for beside the rest; an offer or request may change its staged subject first.
  const earlyForm = definitionId.includes("/economic-intent")
    ? null
    : loadForm().then(
        (f) => ({ ok: true as const, f }),
        (err: unknown) => ({ ok: false as const, err }),
      );
  const [definitionRaw, governedRaw, candidates] = await Promise.all([
    getThingDefinition(definitionId).catch(() => null),
    thingId ? getGovernedThing(thingId).catch(() => null) : Promise.resolve(null),
    loadCandidates(),
    // Role boxes and mentions read the people tree; it is loaded beside the rest.
    peopleTree() ? Promise.resolve(null) : reloadPeopleTree().catch(() => null),
  ]);
  const definition = (definitionRaw ?? { id: definitionId, fields: [] }) as Definition;
  governed = governedRaw as GovernedThing | null;
  const commodityCandidates = await filterInventoriableReferenceCandidates(candidates);
  const unitCandidates = filterUnitReferenceCandidates(candidates);
  const isIntent = definitionId.includes("/economic-intent");
  const subjectCandidates = isIntent ? await filterEconomicIntentSubjectCandidates(candidates) : commodityCandidates;
  const definitionFields = definition.fields ?? [];
  const hasSelfAssign = definitionFields.some((f) => f.fieldId === TEXT_THING_FIELD_IDS.selfAssign);

  const valueOf = (fieldId: string): unknown => {
    if (staged.has(fieldId)) return staged.get(fieldId) ?? null;
    if (fieldId === TEXT_THING_FIELD_IDS.selfAssign && assigneeBaseline !== null) return assigneeBaseline;
    return governed?.fields?.[fieldId];
  };

  if (isIntent) {
    const subject = valueOf("subject");
    if (typeof subject === "string" && subject !== "" && !subjectCandidates.some((c) => c.id === subject)) staged.set("subject", null);
  }
  if (thingId && hasSelfAssign && !createContext) {
    try {
      const thing = (await getThing(thingId)) as { assignees?: string[] } | null;
      const tree = peopleTree() ?? (await reloadPeopleTree());
      const local = tree?.localInstallId ?? null;
      assigneeBaseline = local !== null && (thing?.assignees ?? []).includes(local);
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
    name.textContent = (definition.label ?? "").trim() || definitionId;
    const source = document.createElement("div");
    source.className = "definition-form-source";
    source.hidden = true;
    const sourceButton = document.createElement("button");
    sourceButton.type = "button";
    sourceButton.className = "definition-form-source-btn";
    sourceButton.textContent = "Source";
    let loaded = false;
    sourceButton.addEventListener("click", () => {
      source.hidden = !source.hidden;
      sourceButton.textContent = source.hidden ? "Source" : "Hide source";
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

  const reloadGoverned = async () => {
    if (thingId) governed = ((await getGovernedThing(thingId).catch(() => governed)) as GovernedThing | null) ?? governed;
  };

  try {
    const early = earlyForm ? await earlyForm : null;
    if (early && !early.ok) throw early.err;
    form = early ? early.f : await loadForm();
  } catch (err) {
    console.warn("[definition-form] initial form load failed", err);
  }

  const activeRoles = () => (form?.activeBoxes ?? []).map((b) => b.role ?? "");
  const roleState = () => {
    const roles = rolesToFill(definition, form?.flowGuideId, activeRoles());
    const pairs = incompatiblePairs(definition, form?.flowGuideId);
    const bindings = bindingsOf(governed);
    return { roles, pairs, bindings, valid: bindingsValid(roles, pairs, bindings), conflict: firstConflictingPair(pairs, bindings) };
  };

  if (thingId) {
    try {
      // A process of several roles asks through the role gate, not on opening. Bindings that
      // already hold write nothing, so the thing and the form are reloaded only after a write.
      const rs = roleState();
      if (rs.roles.length <= 1 && !rs.valid) {
        await ensureLaunchRoleBindings(thingId, definition, { flowGuideId: form?.flowGuideId ?? null, activeBoxRoles: activeRoles(), governed });
        await reloadGoverned();
        form = (await loadForm().catch(() => form)) ?? form;
      }
    } catch (err) {
      console.warn("[definition-form] launch role bindings failed", err);
    }
  }

  // Budget inheritance: the nearest ancestor's time budget.
  const parentBudget = async (): Promise<string | null> => {
    let at: string | null = createContext?.parentId ?? null;
    if (!at && thingId) at = (((await getThing(thingId).catch(() => null)) as { parent_id?: string } | null)?.parent_id ?? null) as string | null;
    for (let step = 0; at && step < 50; step += 1) {
      const t = (await getThing(at).catch(() => null)) as { parent_id?: string | null; time_budget_id?: string | null } | null;
      if (!t) return null;
      if ((t.time_budget_id ?? "").trim() !== "") return t.time_budget_id as string;
      at = t.parent_id ?? null;
    }
    return null;
  };
  if (definitionFields.some((f) => hasCapability(f, "budget-chip")) && !staged.has(TEXT_THING_FIELD_IDS.timeBudgetId) && isEmpty(valueOf(TEXT_THING_FIELD_IDS.timeBudgetId))) {
    try {
      const budget = await parentBudget();
      if (budget) staged.set(TEXT_THING_FIELD_IDS.timeBudgetId, budget);
    } catch (err) {
      console.warn("[definition-form] budget inheritance failed", err);
    }
  }

  const subjectLock = async () => {
    if (!isIntent) return;
    const subject = valueOf("subject");
    const stamp = candidates.find((c) => c.id === subject)?.thing_type_version ?? null;
    quantityLock = typeof subject === "string" && subject !== "" ? await computeQuantityLock(subject, stamp, unitCandidates).catch(() => null) : null;
  };
  await subjectLock();

  // ---- Fields ----

  const widgetFor = (field: FormField): Widget => {
    const stored = valueOf(field.fieldId);
    const kind = field.shape?.kind;
    if (hasCapability(field, "duration-chip")) {
      const chip = createDurationChip({ choices: field.options ?? undefined });
      chip.reset(Number.isInteger(stored) ? stored : 60);
      return chip;
    }
    const hooked =
      hasCapability(field, "budget-chip") && budgetChipFactory
        ? budgetChipFactory(field, parentBudget)
        : isLocationField(field) && locationWidgetFactory
          ? locationWidgetFactory(field)
          : null;
    if (hooked) {
      hooked.reset(stored ?? null);
      return hooked;
    }
    if (kind === "timestamp" || field.fieldId === TEXT_THING_FIELD_IDS.doDate) {
      const w = createDateFieldWidget({ pickerChip: hasCapability(field, "picker-chip"), fieldLabel: displayedFieldLabel(definitionId, field) });
      w.reset(stored ?? null);
      return w;
    }
    if (isColorField(field)) {
      const w = createColorFieldWidget({ pickerChip: hasCapability(field, "picker-chip") });
      w.reset(stored ?? null);
      return w;
    }
    if (kind === "record" && hasCapability(field, "deal-terms-quantity")) return createDealTermsWidget(stored);
    if (kind === "record" && isStockQuantityField(field) && isStockQuantityV2(field)) {
      return createStockQuantityWidget({
        definitionId,
        field,
        commodityCandidates,
        unitCandidates,
        lock: field.fieldId === "quantity" && isIntent ? quantityLock : null,
        collectionId,
        stored,
      });
    }
    if (kind === "record") return recordWidget(field, stored);
    if (kind === "list") {
      const area = document.createElement("textarea");
      area.rows = 3;
      area.placeholder = "[]";
      area.value = stored === undefined || stored === null ? "" : JSON.stringify(stored);
      return {
        element: area,
        read: () => {
          if (area.value.trim() === "") return undefined;
          try {
            return JSON.parse(area.value) as unknown;
          } catch {
            return undefined;
          }
        },
        reset: (v) => (area.value = v == null ? "" : JSON.stringify(v)),
      };
    }
    const lower = (field.label ?? "").trim().toLowerCase();
    if (
      kind === "string" &&
      (field.profileId ?? "").includes("multiline-text") &&
      (MULTILINE_NAMES.has(field.fieldId) || MULTILINE_NAMES.has(lower) || lower.endsWith(" notes") || lower.endsWith(" terms"))
    ) {
      const area = document.createElement("textarea");
      area.rows = 3;
      area.style.resize = "vertical";
      area.value = typeof stored === "string" ? stored : "";
      return { element: area, read: () => (area.value.trim() === "" ? undefined : area.value), reset: (v) => (area.value = typeof v === "string" ? v : "") };
    }
    const w = primitiveWidget(field, candidates, stored);
    w.reset(stored);
    return w;
  };

  const recordWidget = (field: FormField, stored: unknown): Widget => {
    const element = document.createElement("div");
    element.className = "definition-form-record";
    element.style.border = "1px solid #d1d5db";
    element.style.borderRadius = "8px";
    element.style.padding = "8px";
    let keys = Object.keys(field.shape?.fields ?? {});
    const stock = isStockQuantityField(field);
    if (stock) {
      const amountKey = stockQuantityAmountPath(field);
      const unitKey = stockQuantityUnitPath(field);
      const ai = keys.indexOf(amountKey);
      const ui = keys.indexOf(unitKey);
      if (ai >= 0 && ui >= 0) [keys[ai], keys[ui]] = [unitKey, amountKey];
    }
    const interval = (field.profileId ?? "").includes("time-interval");
    const subs = keys.map((key) => {
      const subShape = field.shape?.fields?.[key] ?? {};
      const subField: FormField = { fieldId: key, shape: subShape, fieldRules: [] };
      const narrowed = narrowByConformsTo(field, key, stock && key === stockQuantityUnitPath(field) ? commodityCandidates : candidates);
      const w = primitiveWidget(subField, narrowed, (stored as Record<string, unknown> | null)?.[key]);
      w.reset((stored as Record<string, unknown> | null)?.[key]);
      const row = document.createElement("label");
      row.className = "definition-form-record__row";
      const label = document.createElement("span");
      label.textContent = stock ? stockQuantitySubfieldLabel(field, key) : interval && key === "start" ? "Start" : interval && key === "end" ? "End" : key;
      row.append(label, w.element);
      element.append(row);
      return { key, w };
    });
    return {
      element,
      read: () => {
        const out: Record<string, unknown> = {};
        for (const { key, w } of subs) {
          const v = w.read();
          if (v !== undefined && !isEmpty(v)) out[key] = v;
        }
        return Object.keys(out).length === 0 ? undefined : out;
      },
      reset: (v) => {
        for (const { key, w } of subs) w.reset((v as Record<string, unknown> | null)?.[key]);
      },
    };
  };

  const displayText = (value: unknown): string => {
    if (isEmpty(value)) return "—";
    if (typeof value === "string") {
      if (/^(offer|request)$/i.test(value)) return value.toLowerCase() === "offer" ? "Offer" : "Request";
      if (UUID_RE.test(value)) return (candidates.find((c) => c.id === value)?.label ?? "").trim() || peekCachedUnitSymbol(value) || value;
      // A date or a date-time is shown as its local day.
      if (DATE_TEXT_RE.test(value)) return formatDoDateSummary(dateOnlyFromStored(value)) || value;
      return value;
    }
    if (typeof value === "number" || typeof value === "boolean") return String(value);
    return objectDisplayText(value as Record<string, unknown>, (id) => displayText(id));
  };

  const drawField = (field: FormField, into: HTMLElement, display = false): void => {
    if (!isFieldVisible(field, valueOf)) return;
    if (!display && !staged.has(field.fieldId) && isEmpty(valueOf(field.fieldId))) {
      for (const box of form?.activeBoxes ?? []) {
        const seed = box.prefillSeeds?.[field.fieldId];
        if (seed !== undefined && !isEmpty(seed)) {
          staged.set(field.fieldId, seed);
          break;
        }
      }
    }
    const block = document.createElement("div");
    block.className = "definition-form-field";
    block.dataset["fieldId"] = field.fieldId;
    const label = document.createElement("div");
    label.className = "definition-form-field__label";
    label.textContent = displayedFieldLabel(definitionId, field) + (field.required ? " *" : "");
    if (display) {
      block.dataset["displayOnly"] = "true";
      label.style.color = "#6b7280";
      const value = document.createElement("div");
      value.className = "definition-form-field__display";
      const shown = displayText(valueOf(field.fieldId));
      // A text naming people by "@[install id]" shows their names.
      if (MENTION_RE.test(shown)) value.replaceChildren(renderMentions(shown));
      else value.textContent = shown;
      block.append(label, value);
      into.append(block);
      return;
    }
    label.style.fontWeight = "bold";
    block.append(label);
    const help = fieldHelp(definitionId, field.fieldId, field.help);
    if (help && !(isStockQuantityField(field) && hasCapability(field, "stock-delta-default"))) {
      const h = document.createElement("div");
      h.className = "definition-form-field__help";
      h.textContent = help;
      block.append(h);
    }
    const widget = widgetFor(field);
    if (staged.has(field.fieldId)) widget.reset(staged.get(field.fieldId));
    const messages = document.createElement("div");
    messages.className = "definition-form-field__messages";
    block.append(widget.element, messages);
    into.append(block);
    registry.set(field.fieldId, { field, widget, messages });
    const onInput = () => {
      const v = widget.read();
      messages.replaceChildren(...validateFieldValue(field, v ?? null).map(violationLine));
    };
    widget.element.addEventListener("input", onInput);
    widget.element.addEventListener("change", () => void track(commitField(field.fieldId)));
  };

  const drawItems = (items: readonly LayoutItem[], into: HTMLElement) => {
    let chips: HTMLElement | null = null;
    for (const item of items) {
      const field = item.field;
      if (!field || item.kind === "create-affordance" || hasCapability(field, "form-hidden")) continue;
      if (item.kind === "field" && isToggleChipField(field)) {
        if (!isFieldVisible(field, valueOf)) continue;
        if (!chips) {
          chips = document.createElement("div");
          chips.className = "definition-form-chips";
          into.append(chips);
        }
        const chip = createToggleChip(definitionId, field, valueOf(field.fieldId));
        const messages = document.createElement("div");
        chips.append(chip.element);
        registry.set(field.fieldId, { field, widget: chip, messages });
        chip.element.addEventListener("change", () => void track(commitField(field.fieldId)));
        continue;
      }
      chips = null;
      drawField(field, into, item.kind === "display-field");
    }
  };

  const itemsOf = (spec: { layout?: LayoutItem[]; fields?: FormField[] } | null): LayoutItem[] =>
    spec?.layout && spec.layout.length > 0 ? spec.layout : (spec?.fields ?? []).map((f) => ({ kind: "field", field: f }));

  const drawFields = () => {
    fieldsBlock.replaceChildren();
    // Box fields are drawn and registered by drawDecisions, which may keep
    // them across a refresh: clearing them here would leave kept widgets
    // unregistered, and their values would never be committed.
    if (!completed && (form?.activeBoxes ?? []).length > 0) return;
    registry.clear();
    if (completed) return;
    drawItems(itemsOf(form), fieldsBlock);
  };

  // ---- Decisions ----

  const localInstall = () => peopleTree()?.localInstallId ?? null;
  const isMine = (box: ActiveBox) => {
    if (!box.role || box.role === "System") return !box.role || box.role === "System" ? true : false;
    const local = localInstall();
    const allocated = box.assignment?.allocatedInstallIds ?? [];
    const offered = box.assignment?.offeredInstallIds ?? [];
    if (local && allocated.includes(local)) return true;
    return allocated.length === 0 && local !== null && offered.includes(local);
  };
  /** For a role box nobody holds yet: the bindings with the local install added, when it may take the role. */
  const selfBindable = (box: ActiveBox): RoleBinding[] | null => {
    const role = (box.role ?? "").trim();
    if (role === "" || role === "System" || isMine(box)) return null;
    if ((box.assignment?.allocatedInstallIds ?? []).length > 0 || (box.assignment?.offeredInstallIds ?? []).length > 0) return null;
    const rs = roleState();
    return selfBindingFor(role, localInstall(), rs.pairs, rs.bindings);
  };
  const boxLabel = (id: string, fallback?: string | null) => form?.formBoxLabels?.[id] ?? fallback ?? id;

  const publishKindOf = (box: ActiveBox): "publish" | "unpublish" | null => {
    const label = boxLabel(box.id, box.label);
    return isUnpublishBox(box, label) ? "unpublish" : isPublishBox(box, label) ? "publish" : null;
  };
  const rowsOf = (box: ActiveBox): PublishResult["rows"] =>
    itemsOf(box)
      .map((item) => item.field)
      .filter((f): f is FormField => !!f)
      .map((f) => ({ label: (f.label ?? "").trim() || f.fieldId, value: displayText(valueOf(f.fieldId)) }));
  /** The public name for a box, asked once; null when the person cancelled. */
  const nameFor = async (boxId: string): Promise<{ hint: string | null } | null> => {
    if (nameHints.has(boxId)) return { hint: nameHints.get(boxId) ?? null };
    const answer = await promptPublishPublicNameIfNeeded();
    if (answer.kind === "abort") return null;
    nameHints.set(boxId, answer.publicNameHint);
    return { hint: answer.publicNameHint };
  };
  /** A box that publishes asks the public name first; without fields of its own (or for a withdrawal) it runs at once. */
  const runPublication = async (box: ActiveBox, kind: "publish" | "unpublish", hasFields: boolean): Promise<void> => {
    if (publishing.has(box.id) || publishResults.has(box.id) || !thingId) return;
    publishing.add(box.id);
    try {
      let result: PublishResult | null = null;
      if (kind === "unpublish") result = await withdrawNow(thingId, rowsOf(box));
      else {
        const name = await nameFor(box.id);
        if (!name) result = { kind, ok: false, awaitingOnline: false, message: "Publish cancelled.", rows: rowsOf(box) };
        else if (!hasFields) result = await publishNow(thingId, name.hint, rowsOf(box));
      }
      if (result) {
        publishResults.set(box.id, result);
        if (!applying) drawDecisions(false);
      }
    } finally {
      publishing.delete(box.id);
    }
  };

  const drawCompleted = () => {
    const panel = document.createElement("div");
    panel.className = "run-completed-panel";
    const title = document.createElement("strong");
    title.textContent = "Completed";
    panel.append(title);
    const buttons: HTMLButtonElement[] = [];
    if (editContext?.onClose) {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "btn run-completed-close";
      b.textContent = "Close";
      b.addEventListener("click", () => editContext.onClose?.());
      buttons.push(b);
    }
    if (editContext?.onStartAnother) {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "btn run-completed-start-another";
      b.textContent = "Start another";
      b.addEventListener("click", () => void editContext.onStartAnother?.(thingId ?? ""));
      buttons.push(b);
    }
    const primary = buttons[0];
    if (primary) {
      primary.dataset["primaryAction"] = "true";
      primary.setAttribute("aria-keyshortcuts", "Control+Enter Meta+Enter");
      primary.style.background = "#2563eb";
      primary.style.color = "#fff";
      clock().requestAnimationFrame(() => primary.focus());
    }
    panel.append(...buttons);
    decisionArea.append(panel);
  };

  const errorBlock = (text: string, lines: FieldIssue[] = []) => {
    const el = document.createElement("div");
    el.className = "decision-apply-error";
    el.style.color = "#b91c1c";
    el.textContent = text;
    for (const v of lines) el.append(violationLine(v));
    decisionArea.append(el);
  };

  const drawDecisions = (withFields = true) => {
    // Without a field redraw, the fields already drawn in a box are kept as they are (focus, typing, open pickers).
    const kept = new Map<string, HTMLElement>();
    if (!withFields) {
      for (const el of decisionArea.querySelectorAll<HTMLElement>(".form-box[data-form-box-id] > .form-box-fields")) {
        const id = (el.parentElement as HTMLElement).dataset["formBoxId"];
        if (id) kept.set(id, el);
      }
    }
    // Kept boxes stay in the page: a field taken out and put back loses the click pressed on it.
    const keptBlocks = new Set([...kept.values()].map((f) => f.parentElement));
    for (const node of [...decisionArea.childNodes]) if (!keptBlocks.has(node as HTMLElement)) node.remove();
    let cursor: ChildNode | null = decisionArea.firstChild;
    const put = (node: HTMLElement) => {
      if (node === cursor) cursor = node.nextSibling;
      else decisionArea.insertBefore(node, cursor);
    };
    const used = new Set<HTMLElement>();
    decisionArea.dataset["applying"] = applying ? "1" : "";
    try {
      if (completed || form?.runCompleted) {
        if (form?.runCompleted) completed = true;
        drawCompleted();
        return;
      }
      const rs = roleState();
      if (thingId && rs.roles.length > 1 && !rs.valid) {
        const gate = document.createElement("div");
        gate.className = "decision-role-assign-gate";
        const text = document.createElement("div");
        text.textContent = rs.conflict ? `${rs.conflict.a} and ${rs.conflict.b} must be different people before this can start.` : "Assign every role before this can start.";
        const button = document.createElement("button");
        button.type = "button";
        button.className = "btn btn-primary decision-role-assign-btn";
        button.textContent = "Assign roles";
        button.addEventListener("click", () => {
          void track((async () => {
            try {
              const ok = await ensureLaunchRoleBindings(thingId as string, definition, {
                flowGuideId: form?.flowGuideId ?? null,
                activeBoxRoles: activeRoles(),
                governed,
                forcePrompt: true,
              });
              if (ok) await refresh();
            } catch (err) {
              console.warn("[definition-form] role assign gate failed", err);
              errorBlock(`Could not apply: ${errorMessage(err)}`);
            }
          })());
        });
        gate.append(text, button);
        decisionArea.append(gate);
        return;
      }
      if (!form || ((form.decisions ?? []).length === 0 && (form.activeBoxes ?? []).length === 0)) {
        return;
      }
      const active = form.activeBoxes ?? [];
      const boxes: ActiveBox[] =
        active.length > 0
          ? active.filter((b) => isMine(b) || selfBindable(b) !== null)
          : [{ id: "_flat", fields: form.fields ?? [], decisions: form.decisions ?? [], canContinueWithoutChoice: true }];
      if (active.length > 0 && boxes.length === 0) {
        const roles = [...new Set(active.map((b) => b.role ?? "").filter((r) => r !== "" && r !== "System"))];
        const note = document.createElement("div");
        note.className = "decision-role-gate-note";
        note.textContent = roles.length > 0 ? `Waiting on ${roles.join(" / ")} — this step isn’t assigned to you.` : "Waiting on another participant for the next step.";
        decisionArea.append(note);
        for (const box of active) {
          const f = document.createElement("div");
          f.className = "form-box-fields";
          drawItems(itemsOf(box), f);
          decisionArea.append(f);
        }
        return;
      }
      if (active.length === 0) {
        const heading = document.createElement("div");
        heading.className = "decision-guide-heading";
        heading.textContent = form.decideLabel ?? form.flowGuideLabel ?? "Next step";
        put(heading);
      }
      if (withFields && active.length > 0) registry.clear();
      boxes.forEach((box, index) => {
        const block = document.createElement("div");
        block.className = "form-box";
        block.dataset["formBoxId"] = box.id;
        if (index > 0) block.style.borderTop = "1px solid #e5e7eb";
        // A kept box's own element takes the new content around its fields, which never leave the page.
        let slot: Comment | null = null;
        let reusedFields: HTMLElement | undefined;
        const place = () => {
          const old = reusedFields?.parentElement;
          if (!slot || !reusedFields || !old || old.parentElement !== decisionArea) {
            slot?.replaceWith(reusedFields as HTMLElement);
            put(block);
            return;
          }
          for (const n of [...old.childNodes]) if (n !== reusedFields) n.remove();
          const nodes = [...block.childNodes];
          const at = nodes.indexOf(slot);
          reusedFields.before(...nodes.slice(0, at));
          old.append(...nodes.slice(at + 1));
          old.className = block.className;
          old.style.cssText = block.style.cssText;
          used.add(old);
          put(old);
        };
        if (box.id !== "_flat") {
          const title = document.createElement("div");
          title.className = "form-box-title";
          title.title = box.id;
          const role = box.role && box.role !== "System" ? ` · ${box.role}` : "";
          title.textContent = `${boxLabel(box.id, box.label)}${role}`;
          block.append(title);
          const kind = publishKindOf(box);
          const result = publishResults.get(box.id);
          // A publish step with fields to fill draws them; one that only shows values publishes at once.
          const plainFields = !result && (kind === null || (kind === "publish" && (box.fields ?? []).length > 0));
          const reused = plainFields ? kept.get(box.id) : undefined;
          const fields = reused ?? document.createElement("div");
          if (reused) {
            reusedFields = reused;
            slot = document.createComment("fields");
          } else {
            fields.className = "form-box-fields";
            if (result) fields.append(resultPanel(result));
            else if (plainFields) drawItems(itemsOf(box), fields);
            else fields.append(pendingPanel(kind as "publish" | "unpublish", rowsOf(box)));
          }
          block.append(slot ?? fields);
          if (kind && !result && thingId) void runPublication(box, kind, plainFields);
        }
        const local = localInstall();
        const offered = box.assignment?.offeredInstallIds ?? [];
        const allocated = box.assignment?.allocatedInstallIds ?? [];
        const selfBinding = selfBindable(box);
        if (selfBinding && thingId) {
          const assign = document.createElement("button");
          assign.type = "button";
          assign.className = "btn form-box-assign-me";
          assign.textContent = `Assign me as ${box.role ?? ""}`;
          assign.addEventListener("click", () => {
            void track(
              setFlowGuideRoleBindings(thingId as string, selfBinding as unknown as JsonValue)
                .then(() => refresh())
                .catch((err: unknown) => {
                  console.warn("[definition-form] assign me failed", err);
                  errorBlock(`Could not apply: ${errorMessage(err)}`);
                }),
            );
          });
          block.append(assign);
          place();
          return;
        }
        if (local && offered.includes(local) && !allocated.includes(local) && thingId) {
          const claim = document.createElement("button");
          claim.type = "button";
          claim.className = "btn form-box-claim";
          claim.textContent = "I'll do this";
          claim.addEventListener("click", () => {
            void track(claimFormBox(thingId as string, box.id).then(() => refresh()))
              .catch((err: unknown) => console.warn("[definition-form] claim failed", err));
          });
          block.append(claim);
        }
        // Choices.
        const always = box.alwaysOptions ?? [];
        const choices = box.choiceOptions ?? [];
        const selected = selectedChoices.get(box.id) ?? new Set<string>();
        selectedChoices.set(box.id, selected);
        const state = pathChoiceState(box, selected.size);
        if (always.length + choices.length > 0) {
          const set = document.createElement("fieldset");
          set.className = "form-box-choices";
          const legend = document.createElement("legend");
          legend.textContent = state.legend;
          set.append(legend);
          for (const o of always) {
            const l = document.createElement("label");
            l.title = `${o.to} (Always)`;
            const c = document.createElement("input");
            c.type = "checkbox";
            c.checked = true;
            c.disabled = true;
            c.title = "Always — taken automatically";
            l.append(c, ` ${boxLabel(o.to, o.label)}`);
            set.append(l);
          }
          for (const o of choices) {
            const l = document.createElement("label");
            const c = document.createElement("input");
            c.type = "checkbox";
            c.className = "form-box-choice";
            c.dataset["to"] = o.to;
            c.checked = selected.has(o.to);
            c.addEventListener("change", () => {
              if (c.checked && !canTickAnotherPath(box, selected.size)) {
                c.checked = false;
                return;
              }
              if (c.checked) selected.add(o.to);
              else selected.delete(o.to);
              drawDecisions(false);
            });
            l.append(c, ` ${boxLabel(o.to, o.label)}`);
            set.append(l);
          }
          if (state.message) {
            const m = document.createElement("div");
            m.style.color = "#b91c1c";
            m.textContent = state.message;
            set.append(m);
          }
          block.append(set);
        }
        const own = box.decisions;
        const decisions = own ?? (form?.decisions ?? []).filter((d) => !d.fromFormBox || d.fromFormBox === box.id);
        const canContinue = state.satisfied || choices.length === 0 || box.canContinueWithoutChoice !== false || selected.size > 0;
        const actions = document.createElement("div");
        actions.className = "form-box-actions";
        const buttons = decisions.map((d) => {
          const b = document.createElement("button");
          b.type = "button";
          b.className = "btn decision-btn";
          b.dataset["decisionId"] = d.id;
          b.textContent =
            d.advances && box.id !== "_flat" && publishKindOf(box) ? "Continue" : d.advances && d.id.startsWith("continue:") && !thingId ? "Add" : d.label;
          const enabled = d.enabled && (!d.advances || canContinue);
          b.disabled = !enabled || applying;
          b.title = [...(d.blocking ?? []).map((v) => v.message), ...(state.message ? [state.message] : [])].join("; ");
          if (d.advances) {
            b.style.background = enabled ? "#2563eb" : "#93c5fd";
            b.style.color = "#fff";
          }
          b.addEventListener("mousedown", (e) => e.preventDefault());
          b.addEventListener("click", () => void track(applyDecision(d, box, b)));
          return { b, d, enabled };
        });
        const primary = buttons.find((x) => x.enabled && x.d.advances) ?? buttons.find((x) => x.enabled);
        if (primary) primary.b.dataset["primaryAction"] = "true";
        actions.append(...buttons.map((x) => x.b));
        block.append(actions);
        const blocked = decisions.filter((d) => !d.enabled && (d.blocking ?? []).length > 0);
        if (blocked.length > 0) {
          const reasons = document.createElement("div");
          reasons.className = "decision-blocked-reasons";
          for (const d of blocked) {
            const head = document.createElement("div");
            head.textContent = `${d.label} needs:`;
            reasons.append(head, ...(d.blocking ?? []).map(violationLine));
          }
          block.append(reasons);
        }
        place();
      });
    } finally {
      // Kept boxes no new box took leave with the old draw, however this one ended.
      for (const b of keptBlocks) if (b && !used.has(b)) b.remove();
    }
    // Fields of boxes that are gone are no longer committed or read.
    for (const [id, entry] of registry) {
      if (!decisionArea.contains(entry.widget.element) && !fieldsBlock.contains(entry.widget.element)) registry.delete(id);
    }
  };

  const drawSuggestions = () => {
    suggestions.replaceChildren();
    if (!governed || completed) return;
    const blockingKeys = new Set((form?.decisions ?? []).flatMap((d) => (d.blocking ?? []).map((v) => `${v.fieldId}|${v.rule}`)));
    const rest = (governed.violations ?? []).filter(
      (v) => !blockingKeys.has(`${v.fieldId}|${v.rule}`) && !(v.rule === "required" && staged.has(v.fieldId) && !isEmpty(staged.get(v.fieldId))),
    );
    if (rest.length === 0) return;
    const head = document.createElement("div");
    head.className = "definition-form-suggestions__head";
    head.textContent = governed.blocksTransition ? "Cannot be shared yet:" : "Suggestions:";
    suggestions.append(head, ...rest.map(violationLine));
  };

  // Gives back the focus a redraw took. Focus the person has meanwhile moved out of the form
  // (into a picker sheet over it, another dialog) stays there: typing must not land in the form.
  const restoreFocus = (index: number) => {
    if (index < 0) return;
    const active = document.activeElement;
    if (active && active !== document.body && !container.contains(active)) return;
    const list = focusables(container);
    const el = list[Math.min(index, list.length - 1)];
    el?.focus({ preventScroll: true });
  };
  const focusIndex = () => focusables(container).indexOf(document.activeElement as HTMLElement);

  const scheduleRefresh = () => {
    if (debounceTimer) clearTimeout(debounceTimer);
    debounceTimer = setTimeout(() => {
      debounceTimer = null;
      markBusy();
      if (applying) return;
      const index = focusIndex();
      void track(
        (async () => {
          try {
            form = (await loadForm()) ?? form;
            await reloadGoverned();
            drawDecisions(false);
            drawSuggestions();
            restoreFocus(index);
          } catch (err) {
            console.warn("[definition-form] debounced decisions refresh failed", err);
          }
        })(),
      );
    }, DEBOUNCE_MS);
    markBusy();
  };

  const redrawAll = () => {
    drawFields();
    drawDecisions(true);
    drawSuggestions();
  };

  // ---- Committing ----

  const incompleteOf = (field: FormField, value: unknown): boolean =>
    value !== undefined &&
    ((hasCapability(field, "deal-terms-quantity") && dealTermsIncomplete(value)) ||
      (field.shape?.kind === "record" && isStockQuantityField(field) && stockQuantityRecordIncomplete(field, value)));

  let commits = 0;
  // Counts finished commits on the container, for tests and benchmarks that wait on them.
  async function commitField(fieldId: string): Promise<boolean> {
    try {
      return await commitFieldNow(fieldId);
    } finally {
      commits += 1;
      container.dataset["commits"] = String(commits);
    }
  }

  async function commitFieldNow(fieldId: string): Promise<boolean> {
    const entry = registry.get(fieldId);
    if (!entry) return true;
    const { field, widget, messages } = entry;
    let value = widget.read();
    if (isEmpty(value)) value = undefined;
    const current = valueOf(fieldId);
    if (sameValue(value, current)) return true;
    if (incompleteOf(field, value)) {
      staged.set(fieldId, value);
      drawSuggestions();
      return true;
    }
    const issues = validateFieldValue(field, value ?? null);
    messages.replaceChildren(...issues.map(violationLine));
    if (isBlocking(issues)) {
      widget.reset(current);
      return false;
    }
    const index = focusIndex();
    if (!thingId || isCreateActionField(field)) {
      stageWithSelfAssignRule(staged, fieldId, value ?? null);
      try {
        form = (await loadForm()) ?? form;
        if (fieldId === TEXT_THING_FIELD_IDS.selfAssign || !thingId) drawFields();
        drawDecisions(fieldId === TEXT_THING_FIELD_IDS.selfAssign);
        drawSuggestions();
        restoreFocus(index);
      } catch (err) {
        console.warn(thingId ? "[definition-form] form refresh failed" : "[definition-form] create form refresh failed", err);
      }
      return true;
    }
    const withThis = new Map(staged);
    withThis.set(fieldId, value ?? null);
    try {
      const result = (await validateThingFieldValue(thingId, fieldId, (value ?? null) as JsonValue, patchesFromValues(withThis))) as {
        accepted?: boolean;
        violations?: FieldIssue[];
      } | null;
      const violations = result?.violations ?? [];
      messages.replaceChildren(...violations.map(violationLine));
      if (result?.accepted === false) {
        widget.reset(current);
        return false;
      }
      stageWithSelfAssignRule(staged, fieldId, value ?? null);
      if (isIntent && fieldId === "subject") {
        try {
          form = (await loadForm()) ?? form;
          await subjectLock();
          redrawAll();
        } catch (err) {
          console.warn("[definition-form] subject remount failed", err);
          scheduleRefresh();
        }
      } else scheduleRefresh();
      return true;
    } catch (err) {
      widget.reset(current);
      const line = document.createElement("div");
      line.style.color = "#b91c1c";
      line.textContent = errorMessage(err);
      messages.replaceChildren(line);
      restoreFocus(index);
      return false;
    }
  }

  const commitAll = async (): Promise<boolean> => {
    let ok = true;
    for (const [fieldId, { field, widget }] of registry) {
      let value = widget.read();
      if (isEmpty(value)) value = undefined;
      if (sameValue(value, valueOf(fieldId))) continue;
      if (incompleteOf(field, value)) {
        throw new Error(
          hasCapability(field, "deal-terms-quantity")
            ? "Finish Commodity, Amount, and Unit for this deal term (or clear it)."
            : "Finish Amount, Commodity, and Unit for this stock line (or clear it).",
        );
      }
      if (!(await commitField(fieldId))) ok = false;
    }
    return ok;
  };

  // ---- Applying ----

  async function applyDecision(decision: Decision, box: ActiveBox, button: HTMLButtonElement): Promise<void> {
    if (applying) return;
    applying = true;
    if (debounceTimer) clearTimeout(debounceTimer);
    decisionArea.dataset["applying"] = "1";
    for (const el of decisionArea.querySelectorAll(".decision-apply-error")) el.remove();
    for (const b of decisionArea.querySelectorAll<HTMLButtonElement>("button")) b.disabled = true;
    const creating = !thingId;
    button.textContent =
      button.textContent === "Add" ? translate("common.adding") : decision.advances ? translate("common.continuing") : translate("common.saving");
    unlockAddThingSfx();
    if (creating && (createContext?.getTitle() ?? "").trim() !== "") void playAddThingSfx();
    const fail = (text: string, lines: FieldIssue[] = []) => {
      // Redrawn as no longer applying, so the person can change a value and try again.
      applying = false;
      drawDecisions(false);
      if (text !== "") errorBlock(text, lines);
    };
    try {
      await new Promise((r) => clock().requestAnimationFrame(() => clock().requestAnimationFrame(() => r(undefined))));
      const rs = roleState();
      if (thingId && rs.roles.length > 1 && !rs.valid) {
        fail(rs.conflict ? `${rs.conflict.a} and ${rs.conflict.b} must be different people before continuing.` : "Assign every role before continuing.");
        return;
      }
      await Promise.all([...registry.values()].map((r) => r.widget.ready ?? Promise.resolve()));
      if (!(await commitAll())) {
        fail("Fix the highlighted fields before saving.");
        return;
      }
      if (creating && createContext) {
        const title = createContext.getTitle().trim();
        if (title === "") {
          const message = translate("command.enterName");
          createContext.onTitleError(message);
          fail(message);
          return;
        }
        createContext.onTitleError(null);
        const created = await createTextThing(createContext.parentId, title, staged.get(TEXT_THING_FIELD_IDS.placeAtBottom) === true);
        thingId = created.thingId;
        if (staged.get(TEXT_THING_FIELD_IDS.selfAssign) === true) {
          const local = peopleTree()?.localInstallId ?? (await reloadPeopleTree())?.localInstallId;
          if (local) await addThingAssignee(thingId, local);
        }
        try {
          await ensureLaunchRoleBindings(thingId, definition, { flowGuideId: form?.flowGuideId ?? null });
        } catch (err) {
          console.warn("[definition-form] launch role bindings failed", err);
        }
      }
      const veto = await editContext?.validateBeforeApply?.();
      if (veto) {
        fail(veto);
        return;
      }
      // A deal's own leg: its stock home is made ready before the leg is minted into it.
      const dealLeg = definitionId.includes("economic-deal@") && decision.advances && DEAL_WAIT_BOXES.has(box.id);
      let triggerParentId: string | null = null;
      if (dealLeg) {
        const [{ pickDealLegInventoryCollection }, legs] = await Promise.all([import("./deal-leg-picker"), import("../stock/deal-leg-inventory")]);
        triggerParentId = await pickDealLegInventoryCollection();
        if (!triggerParentId) {
          fail("Pick an inventory ThingsCollection to record this deal leg.");
          return;
        }
        const legDefinition = (await legs.dealWaitTriggerDefinitionId(definitionId, box.id)) ?? "";
        if (!(await legs.prepareDealLegInventoryHome(thingId as string, triggerParentId, legDefinition))) {
          fail(""); // the person was told already (alert), or cancelled
          return;
        }
        form = (await loadForm()) ?? form;
        if (!(form?.decisions ?? []).some((d) => d.id === decision.id && d.enabled)) {
          fail("This step is no longer available (it may already be recording). Refresh and try your own leg if it is still open.");
          return;
        }
      }
      const selected = [...(selectedChoices.get(box.id) ?? [])];
      const boxKind = box.id === "_flat" ? null : publishKindOf(box);
      if (decision.advances && boxKind === null && thingId) {
        // Moving on into a publish step: the public name is asked before the step is reached.
        const targets = [...selected, ...(box.alwaysOptions ?? []).map((o) => o.to)];
        const publishTarget = targets.find((to) => labelReadsAsPublish(form?.formBoxLabels?.[to] ?? to));
        if (publishTarget && !(await nameFor(publishTarget))) {
          fail("");
          return;
        }
      }
      const patches = createPatches(staged, [...definitionFields, ...(form?.fields ?? [])], {
        selfAssignEffective: staged.get(TEXT_THING_FIELD_IDS.selfAssign) === true || valueOf(TEXT_THING_FIELD_IDS.selfAssign) === true,
      });
      const result = (await applySubjectChange(thingId as string, decision.id, patches, selected, { triggerParentId })) as {
        applied?: boolean;
        blocking?: FieldIssue[];
        runCompleted?: boolean;
      } | null;
      if (!result?.applied) {
        fail("Could not apply:", result?.blocking ?? []);
        return;
      }
      if (dealLeg) {
        const { settleDealLegAfterWaitContinue } = await import("../stock/deal-leg-inventory");
        if (!(await settleDealLegAfterWaitContinue(thingId as string, box.id))) {
          form = (await loadForm().catch(() => form)) ?? form;
          await reloadGoverned();
          fail("Deal leg was created but stock was not applied. Open the Deal leg in that inventory ThingsCollection and Continue.");
          return;
        }
      }
      if (decision.advances && boxKind === "publish" && !publishResults.get(box.id)?.ok) {
        await reloadGoverned();
        const name = await nameFor(box.id);
        publishResults.set(
          box.id,
          name
            ? await publishNow(thingId as string, name.hint, rowsOf(box))
            : { kind: "publish", ok: false, awaitingOnline: false, message: "Publish cancelled.", rows: rowsOf(box) },
        );
      }
      const stay = decision.id.startsWith("stay:");
      const runCompleted = result.runCompleted === true;
      if (!creating && hasSelfAssign && assigneeBaseline !== null) {
        const now = valueOf(TEXT_THING_FIELD_IDS.selfAssign) === true;
        if (now !== assigneeBaseline) {
          const local = peopleTree()?.localInstallId;
          if (local && now) await addThingAssignee(thingId as string, local).catch(() => undefined);
          else if (local) {
            // Unticked: every install of the local person leaves the assignees.
            const person = personOfInstall(local);
            const mine = new Set(person ? personInstalls(person).map((i) => i.installId) : [local]);
            mine.add(local);
            const thing = (await getThing(thingId as string).catch(() => null)) as { assignees?: string[] } | null;
            for (const id of (thing?.assignees ?? []).filter((a) => mine.has(a))) {
              await removeThingAssignee(thingId as string, id).catch(() => undefined);
            }
          }
          assigneeBaseline = now;
        }
      }
      if (staged.has(TEXT_THING_FIELD_IDS.durationMinutes) || staged.has(TEXT_THING_FIELD_IDS.doDate)) {
        void import("../plan/schedule-nearby").then((m) => m.invalidateScheduleCache()).catch(() => undefined);
      }
      if ((stay || runCompleted) && editContext?.afterApplied) {
        await editContext.afterApplied(thingId as string, { decisionId: decision.id, stay, runCompleted });
        const dismiss = editContext.dismissOnComplete ?? !editContext.onStartAnother;
        if (stay || dismiss) {
          staged.clear();
          options.onDecisionApplied?.(decision.id, governed);
          return;
        }
      }
      staged.clear();
      selectedChoices.delete(box.id);
      await reloadGoverned();
      if (creating) {
        options.onChange?.(governed);
        options.onDecisionApplied?.(decision.id, governed);
        createContext?.onCommitted(thingId as string);
        return;
      }
      if (runCompleted) {
        completed = true;
        form = { ...(form ?? {}), activeBoxes: [], decisions: [], runCompleted: true };
        fieldsBlock.replaceChildren();
        registry.clear();
        drawDecisions(false);
        const finished = publishResults.get(box.id);
        if (finished) decisionArea.prepend(resultPanel(finished));
        drawSuggestions();
      } else {
        publishResults.delete(box.id);
        nameHints.delete(box.id);
        form = (await loadForm()) ?? form;
        await reloadGoverned();
        redrawAll();
      }
      options.onChange?.(governed);
      options.onDecisionApplied?.(decision.id, governed);
    } catch (err) {
      console.warn("[definition-form] apply decision failed", err);
      fail(`Could not apply: ${errorMessage(err)}`);
    } finally {
      applying = false;
      decisionArea.dataset["applying"] = "";
    }
  }

  async function refresh(): Promise<void> {
    form = (await loadForm().catch(() => form)) ?? form;
    await reloadGoverned();
    redrawAll();
    options.onChange?.(governed);
  }

  redrawAll();
  clock().setTimeout(() => {
    const amount = [...registry.values()].find((r) => r.widget.amountInput)?.widget.amountInput;
    const target =
      (isIntent && quantityLock ? amount : undefined) ??
      container.querySelector<HTMLElement>(
        ".definition-form-field input:not([type=hidden]), .definition-form-field select, .definition-form-field textarea, .option-select__trigger",
      );
    target?.focus({ preventScroll: true });
    if (target instanceof HTMLInputElement && target.type === "text") target.select();
  }, 0);

  return {
    refresh,
    idle: async () => {
      for (;;) {
        const before = inflight;
        await before;
        if (debounceTimer) await new Promise((r) => setTimeout(r, DEBOUNCE_MS + 5));
        if (inflight === before && !debounceTimer && !applying) return;
      }
    },
  };
}
