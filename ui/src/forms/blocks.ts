// What definition forms are built from and other screens reuse: the standard
// field ids of the text thing, the client-side check of a value against its
// field's shape and rules, staged values as field patches, localised field
// labels, capability tests and the two chip widgets, the path-choice rule of
// a flow step, the trust badge and the source view of a definition.
// Labels and help texts from definitions are always set as text, never HTML.

import { getDefinitionSource } from "../api/definitions";
import type { JsonValue, StagedField } from "../api/records";
import { errorMessage } from "../host/host-client";
import { currentLocale, translate, type LocaleCode } from "../i18n/i18n";

export const TEXT_THING_FIELD_IDS = {
  selfAssign: "2ec871ce-5f24-4a0c-b845-9767527cc0c0",
  durationMinutes: "f0d4f53f-0d4d-4c52-8b7d-d5368d2f7f55",
  timeBudgetId: "67f2f848-5cf1-4ec1-a9af-4efadb376eb0",
  helpMe: "19fe143f-f4c6-4c0f-b281-4fca8432f67b",
  placeAtBottom: "f698bea0-1ea8-4b36-8601-49e732531911",
  special: "c9863d83-a8cc-4d06-bf08-fbc3f4d8a88b",
  status: "9f9a6dd8-18e0-4300-bf6b-d5b6dbfd3118",
  doDate: "326f2f76-28cb-406f-ae28-df0d93926ab9",
  notes: "f95afd95-a13f-4a95-bf91-468f2719ecb7",
  color: "f8ea95bb-b4f0-4cc7-a95b-c24d5f798143",
  location: "309cd6f5-3c70-4f83-a40d-e8e4b5d4ef4b",
} as const;

export type TextThingFieldKey = keyof typeof TEXT_THING_FIELD_IDS;

export interface FieldShape {
  kind?: string;
  fields?: Record<string, FieldShape>;
  [key: string]: unknown;
}

export interface FieldRule {
  rule?: string;
  level?: string;
  path?: string;
  definition?: string;
  options?: unknown[];
  pattern?: string;
  min?: number;
  max?: number;
  value?: unknown;
  exclusive?: boolean;
  [key: string]: unknown;
}

export interface Capability {
  capability: string;
  [key: string]: unknown;
}

export interface FormField {
  fieldId: string;
  label?: string | null;
  help?: string | null;
  required?: boolean;
  shape?: FieldShape | null;
  options?: unknown[] | null;
  profileId?: string | null;
  fieldRules?: FieldRule[] | null;
  capabilities?: unknown[] | null;
}

export interface FieldIssue {
  fieldId: string;
  rule: string;
  level: string;
  message: string;
}

const BLOCKING_LEVELS = new Set(["shape", "invariant"]);

function isEmptyValue(value: unknown): boolean {
  return value === null || value === undefined || (typeof value === "string" && value.trim() === "");
}

function shapeIssue(kind: string | undefined, value: unknown): string | null {
  switch (kind) {
    case "boolean":
      return typeof value === "boolean" ? null : "Expected a boolean";
    case "integer":
      return typeof value === "number" && Number.isInteger(value) ? null : "Expected an integer";
    case "decimal":
      return typeof value === "number" && !Number.isNaN(value) ? null : "Expected a number";
    case "string":
    case "timestamp":
    case "thing-reference":
      return typeof value === "string" ? null : "Expected a string";
    case "record":
      return typeof value === "object" && value !== null && !Array.isArray(value) ? null : "Expected a record";
    case "list":
      return Array.isArray(value) ? null : "Expected a list";
    default:
      return null;
  }
}

/** The shape check (for a present value), then every rule of the field in order. */
export function validateFieldValue(field: FormField, value: unknown): FieldIssue[] {
  const issues: FieldIssue[] = [];
  const push = (rule: string, level: string, message: string) => issues.push({ fieldId: field.fieldId, rule, level, message });
  if (value !== null && value !== undefined) {
    const message = shapeIssue(field.shape?.kind, value);
    if (message) push("shape", "shape", message);
  }
  const empty = isEmptyValue(value);
  for (const rule of field.fieldRules ?? []) {
    const name = rule.rule ?? "";
    const level = rule.level ?? "warning";
    if (name === "required") {
      if (empty) push(name, level, "This field is required");
    } else if (name === "one-of") {
      if (empty || !Array.isArray(rule.options)) continue;
      const options = rule.options.map((o) => String(o));
      if (!options.includes(String(value))) push(name, level, `Must be one of: ${options.join(", ")}`);
    } else if (name === "pattern") {
      if (typeof value !== "string" || empty || typeof rule.pattern !== "string") continue;
      let re: RegExp;
      try {
        re = new RegExp(rule.pattern);
      } catch {
        continue;
      }
      if (!re.test(value)) push(name, level, "Value does not match the required pattern");
    } else if (name === "length") {
      if (empty || (typeof value !== "string" && !Array.isArray(value))) continue;
      const length = (value as string | unknown[]).length;
      if (typeof rule.min === "number" && length < rule.min) push(name, level, `Minimum length is ${rule.min}`);
      else if (typeof rule.max === "number" && length > rule.max) push(name, level, `Maximum length is ${rule.max}`);
    } else if (name === "minimum" || name === "maximum") {
      if (typeof value !== "number" || typeof rule.value !== "number") continue;
      const bound = rule.value;
      const strict = rule.exclusive === true;
      if (name === "minimum" && (strict ? value <= bound : value < bound)) {
        push(name, level, `Must be at least ${strict ? "greater than " : ""}${bound}`);
      } else if (name === "maximum" && (strict ? value >= bound : value > bound)) {
        push(name, level, `Must be at most ${strict ? "less than " : ""}${bound}`);
      }
    }
  }
  return issues;
}

export function isBlocking(issues: readonly { level?: string }[]): boolean {
  return issues.some((i) => BLOCKING_LEVELS.has(i.level ?? ""));
}

export function isBlockingLevel(level: string | undefined): boolean {
  return BLOCKING_LEVELS.has(level ?? "");
}

/** One patch per staged value, in map order; null or absent clears. */
export function patchesFromValues(values: ReadonlyMap<string, unknown>): StagedField[] {
  return [...values].map(([fieldId, value]) => ({
    fieldId,
    valueJson: value === null || value === undefined ? null : JSON.stringify(value),
  }));
}

/** The capabilities of a field: its entries that are objects with a text name. */
export function fieldCapabilities(field: { capabilities?: unknown[] | null } | null | undefined): Capability[] {
  return (field?.capabilities ?? []).filter(
    (c): c is Capability => typeof c === "object" && c !== null && typeof (c as { capability?: unknown }).capability === "string",
  );
}

export function capabilityOf(field: { capabilities?: unknown[] | null } | null | undefined, name: string): Capability | undefined {
  return fieldCapabilities(field).find((c) => c.capability === name);
}

export const hasCapability = (field: { capabilities?: unknown[] | null } | null | undefined, name: string): boolean =>
  capabilityOf(field, name) !== undefined;

export const isToggleChipField = (field: FormField): boolean => field.shape?.kind === "boolean" && hasCapability(field, "toggle-chip");
export const isCreateActionField = (field: FormField): boolean => hasCapability(field, "create-action");
export const isPickerChipField = (field: FormField): boolean => hasCapability(field, "picker-chip");

/**
 * The patches sent when applying: every staged value except create actions,
 * and duration and time budget only while self-assign is in effect.
 */
export function createPatches(
  values: ReadonlyMap<string, unknown>,
  fields: readonly FormField[],
  options: { selfAssignEffective?: boolean } = {},
): StagedField[] {
  const byId = new Map(fields.map((f) => [f.fieldId, f]));
  const selfAssign = options.selfAssignEffective ?? values.get(TEXT_THING_FIELD_IDS.selfAssign) === true;
  const kept = new Map<string, unknown>();
  for (const [id, value] of values) {
    const field = byId.get(id);
    if (field && isCreateActionField(field)) continue;
    if (!selfAssign && (id === TEXT_THING_FIELD_IDS.durationMinutes || id === TEXT_THING_FIELD_IDS.timeBudgetId)) continue;
    kept.set(id, value);
  }
  return patchesFromValues(kept);
}

// ---- Labels ---------------------------------------------------------------

type LocalLabels = Partial<Record<TextThingFieldKey | "packageLabel", string>>;

const TEXT_THING_LABELS: Partial<Record<LocaleCode, LocalLabels>> = {
  en: { packageLabel: "Text thing", selfAssign: "💪 I'll do this", durationMinutes: "Duration", timeBudgetId: "⏱ Time budget", helpMe: "🙋 Help me", placeAtBottom: "Move to bottom", special: "⭐ Special", status: "Status", doDate: "📅 Do date", notes: "Notes", color: "🎨 Color", location: "📍 Location" },
  nl: { packageLabel: "Tekst-ding", selfAssign: "💪 Ik doe dit", durationMinutes: "Duur", timeBudgetId: "⏱ Tijdsbudget", helpMe: "🙋 Help me", placeAtBottom: "Naar onder verplaatsen", special: "⭐ Speciaal", status: "Status", doDate: "📅 Do-datum", notes: "Notities", color: "🎨 Kleur", location: "📍 Locatie" },
  fr: { packageLabel: "Chose texte", selfAssign: "💪 Je m’en occupe", durationMinutes: "Durée", timeBudgetId: "⏱ Budget temps", helpMe: "🙋 Aidez-moi", placeAtBottom: "Déplacer en bas", special: "⭐ Spécial", status: "Statut", doDate: "📅 Do-date", notes: "Notes", color: "🎨 Couleur", location: "📍 Lieu" },
  de: { packageLabel: "Text-Ding", selfAssign: "💪 Ich mache das", durationMinutes: "Dauer", timeBudgetId: "⏱ Zeitbudget", helpMe: "🙋 Hilf mir", placeAtBottom: "Nach unten verschieben", special: "⭐ Besonders", status: "Status", doDate: "📅 Do-Datum", notes: "Notizen", color: "🎨 Farbe", location: "📍 Ort" },
  es: { packageLabel: "Cosa de texto", selfAssign: "💪 Yo me encargo", durationMinutes: "Duración", timeBudgetId: "⏱ Presupuesto de tiempo", helpMe: "🙋 Ayúdame", placeAtBottom: "Mover al final", special: "⭐ Especial", status: "Estado", doDate: "📅 Do-fecha", notes: "Notas", color: "🎨 Color", location: "📍 Ubicación" },
  uk: { packageLabel: "Текстова річ", selfAssign: "💪 Я зроблю це", durationMinutes: "Тривалість", timeBudgetId: "⏱ Часовий бюджет", helpMe: "🙋 Допоможіть мені", placeAtBottom: "Перемістити вниз", special: "⭐ Особливе", status: "Статус", doDate: "📅 Do-дата", notes: "Нотатки", color: "🎨 Колір", location: "📍 Місце" },
  it: { packageLabel: "Cosa di testo", selfAssign: "💪 Lo faccio io", durationMinutes: "Durata", timeBudgetId: "⏱ Budget di tempo", helpMe: "🙋 Aiutami", placeAtBottom: "Sposta in fondo", special: "⭐ Speciale", status: "Stato", doDate: "📅 Do-data", notes: "Note", color: "🎨 Colore", location: "📍 Luogo" },
  pt: { packageLabel: "Coisa de texto", selfAssign: "💪 Eu faço isto", durationMinutes: "Duração", timeBudgetId: "⏱ Orçamento de tempo", helpMe: "🙋 Ajuda-me", placeAtBottom: "Mover para o fundo", special: "⭐ Especial", status: "Estado", doDate: "📅 Do-data", notes: "Notas", color: "🎨 Cor", location: "📍 Local" },
  ru: { packageLabel: "Текстовая вещь", selfAssign: "💪 Я сделаю это", durationMinutes: "Длительность", timeBudgetId: "⏱ Временной бюджет", helpMe: "🙋 Помогите мне", placeAtBottom: "Переместить вниз", special: "⭐ Особенное", status: "Статус", doDate: "📅 Do-дата", notes: "Заметки", color: "🎨 Цвет", location: "📍 Место" },
  zh: { packageLabel: "文本事物", selfAssign: "💪 我来做", durationMinutes: "时长", timeBudgetId: "⏱ 时间预算", helpMe: "🙋 帮帮我", placeAtBottom: "移到底部", special: "⭐ 特别", status: "状态", doDate: "📅 Do日期", notes: "备注", color: "🎨 颜色", location: "📍 位置" },
};

const FALLBACK_KEYS: Partial<Record<TextThingFieldKey, string>> = {
  selfAssign: "thing.illDoThis",
  helpMe: "thing.helpMe",
  placeAtBottom: "command.placeAtBottom",
  special: "thing.special",
  durationMinutes: "duration.label",
  timeBudgetId: "budget.chipUnset",
};

const TEXT_THING_PACKAGE = "@orvane/text-thing";
const KEY_BY_FIELD_ID = new Map<string, TextThingFieldKey>(Object.entries(TEXT_THING_FIELD_IDS).map(([k, v]) => [v, k as TextThingFieldKey]));

/** A definition id without its version suffix (an "@" that is not the first character). */
export function withoutVersion(definitionId: string): string {
  const at = definitionId.lastIndexOf("@");
  return at > 0 ? definitionId.slice(0, at) : definitionId;
}

/** A definition's name as the form shows it: the UI's own for the built-in text thing. */
export function definitionLabel(definitionId: string, fallback: string): string {
  if (withoutVersion(definitionId) === TEXT_THING_PACKAGE) {
    const local = TEXT_THING_LABELS[currentLocale()]?.packageLabel;
    if (local) return local;
  }
  return fallback;
}

/** A step's name: the UI's own for the built-in text thing's one step. */
export function stepLabel(definitionId: string, stepId: string, fallback: string): string {
  return withoutVersion(definitionId) === TEXT_THING_PACKAGE && stepId === "details" ? translate("box.details") : fallback;
}

export function fieldLabel(definitionId: string, fieldId: string, fallback?: string | null): string {
  if (withoutVersion(definitionId) === TEXT_THING_PACKAGE) {
    const key = KEY_BY_FIELD_ID.get(fieldId);
    if (key) {
      const local = TEXT_THING_LABELS[currentLocale()]?.[key];
      if (local && local.trim() !== "") return local;
      const i18nKey = FALLBACK_KEYS[key];
      if (i18nKey) return translate(i18nKey);
    }
  }
  const trimmed = (fallback ?? "").trim();
  return trimmed !== "" ? trimmed : fieldId;
}

// The UI's own help of the text thing's fields: the definition's texts are
// notes for its authors, pinned and shared with peers.
const TEXT_THING_HELP_KEYS: Partial<Record<TextThingFieldKey, string>> = {
  selfAssign: "command.helpSelfAssign",
  durationMinutes: "command.helpDuration",
  timeBudgetId: "command.helpTimeBudget",
  helpMe: "command.helpHelpMe",
  placeAtBottom: "command.helpPlaceAtBottom",
  special: "command.helpSpecial",
  doDate: "command.helpDoDate",
  notes: "command.helpNotes",
  color: "command.helpColor",
  location: "command.helpLocation",
};

/** The help shown under a field: the UI's words for a built-in field, else the definition's own text. */
export function fieldHelp(definitionId: string, fieldId: string, fallback?: string | null): string | null {
  if (withoutVersion(definitionId) === TEXT_THING_PACKAGE) {
    const key = KEY_BY_FIELD_ID.get(fieldId);
    if (key) {
      const helpKey = TEXT_THING_HELP_KEYS[key];
      // The status field is never shown; it has no help of its own.
      return helpKey ? translate(helpKey) : null;
    }
  }
  const trimmed = (fallback ?? "").trim();
  return trimmed !== "" ? trimmed : null;
}

const I18N_KEY_RE = /^[a-z]+\.[A-Za-z0-9_.]+$/;

/** The label shown for a field; one that reads like an i18n key is translated. */
export function displayedFieldLabel(definitionId: string, field: { fieldId: string; label?: string | null }): string {
  const label = fieldLabel(definitionId, field.fieldId, field.label);
  return I18N_KEY_RE.test(label) ? translate(label) : label;
}

// ---- Chips ---------------------------------------------------------------

export interface ToggleChip {
  element: HTMLButtonElement;
  read(): true | undefined;
  reset(value: unknown): void;
  setPressed(pressed: boolean): void;
}

export function createToggleChip(definitionId: string, field: FormField, initial: unknown): ToggleChip {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "definition-form-chip";
  button.textContent = displayedFieldLabel(definitionId, field);
  let pressed = false;
  const setPressed = (on: boolean) => {
    pressed = on;
    button.setAttribute("aria-pressed", String(on));
    button.classList.toggle("definition-form-chip--pressed", on);
  };
  setPressed(initial === true);
  button.addEventListener("click", () => {
    setPressed(!pressed);
    button.dispatchEvent(new Event("change", { bubbles: true }));
  });
  return { element: button, read: () => (pressed ? true : undefined), reset: (v) => setPressed(v === true), setPressed };
}

/** Sets the text of a picker chip, keeping its one chevron last. */
export function setPickerChipText(chip: HTMLElement, text: string): void {
  let chevron = chip.querySelector<HTMLElement>(".definition-form-picker-chip__chevron");
  if (!chevron) {
    chevron = document.createElement("span");
    chevron.className = "definition-form-picker-chip__chevron";
    chevron.setAttribute("aria-hidden", "true");
    chevron.textContent = "›";
    chip.append(chevron);
  }
  let label = chip.querySelector<HTMLElement>(".definition-form-picker-chip__text");
  if (!label) {
    label = document.createElement("span");
    label.className = "definition-form-picker-chip__text";
    chip.insertBefore(label, chevron);
  }
  label.textContent = text;
}

// ---- Path choice ---------------------------------------------------------

export interface PathChoiceRule {
  alwaysOutCount?: number;
  outCount?: number;
  chooseMin?: number;
  chooseMax?: number;
}

export interface PathChoiceState {
  hasRule: boolean;
  satisfied: boolean;
  need: number;
  max: number;
  remaining: number;
  legend: string;
  message: string | null;
}

/** The path-choice rule of a step given the number of optional paths ticked. */
export function pathChoiceState(rule: PathChoiceRule | null | undefined, ticked: number): PathChoiceState {
  const always = rule?.alwaysOutCount ?? 0;
  const out = rule?.outCount ?? 0;
  const hasRule = typeof rule?.chooseMin === "number" && typeof rule?.chooseMax === "number";
  if (!hasRule || out === 0) {
    return { hasRule, satisfied: true, need: 0, max: 0, remaining: 0, legend: translate("paths.legend"), message: null };
  }
  const chooseMin = rule!.chooseMin as number;
  const chooseMax = rule!.chooseMax as number;
  const selected = always + ticked;
  const need = Math.max(0, chooseMin - always);
  const max = Math.max(0, chooseMax - always);
  const remaining = Math.max(0, need - ticked);
  const satisfied = chooseMin <= selected && selected <= chooseMax;
  const range = need === max ? String(need) : `${need}–${max}`;
  const legend = need === 0 && max === 0 ? translate("paths.legend") : translate("paths.legendPick", { range });
  let message: string | null = null;
  if (out >= 2 && !satisfied) {
    if (selected > chooseMax) message = translate("paths.atMost", { max: chooseMax });
    else if (need === 0) message = translate("paths.atLeast", { min: chooseMin });
    else if (remaining === 0) message = translate("paths.between", { need, max });
    else message = translate("paths.more", { remaining, ticked, range: `${need}–${max}` });
  }
  return { hasRule, satisfied, need, max, remaining, legend, message };
}

/** Whether one more optional path may be ticked. */
export function canTickAnotherPath(rule: PathChoiceRule | null | undefined, ticked: number): boolean {
  if (typeof rule?.chooseMin !== "number" || typeof rule?.chooseMax !== "number") return true;
  const out = rule.outCount ?? 0;
  return out > 0 && (rule.alwaysOutCount ?? 0) + ticked + 1 <= rule.chooseMax;
}

// ---- Trust and source ----------------------------------------------------

const TRUST_COLOURS: Readonly<Record<string, string>> = {
  "local (dev)": "#7c3aed",
  "technically verified": "#16a34a",
  community: "#6b7280",
};

const TRUST_KEYS: Readonly<Record<string, string>> = {
  "built-in": "definition.trustBuiltIn",
  official: "definition.trustOfficial",
  "technically verified": "definition.trustVerified",
  community: "definition.trustCommunity",
};

export function createTrustBadge(trust: string): HTMLSpanElement {
  const badge = document.createElement("span");
  badge.className = "definition-trust-badge";
  const key = TRUST_KEYS[trust];
  const shown = key ? translate(key) : trust;
  badge.textContent = shown;
  badge.title = translate("definition.trustTitle", { trust: shown });
  if (trust === "built-in" || trust === "official") {
    badge.classList.add("definition-trust-badge--muted");
  } else {
    Object.assign(badge.style, {
      background: TRUST_COLOURS[trust] ?? "#6b7280",
      color: "#fff",
      fontSize: "11px",
      fontWeight: "bold",
      borderRadius: "999px",
      padding: "1px 8px",
    });
  }
  return badge;
}

interface SourceAnswer {
  id?: string;
  trust?: string;
  document?: JsonValue;
  closure?: { id?: string; trust?: string; document?: JsonValue }[];
}

function jsonBlock(value: unknown): HTMLPreElement {
  const pre = document.createElement("pre");
  pre.className = "definition-source-json";
  pre.textContent = JSON.stringify(value ?? null, null, 2);
  return pre;
}

/** Fills an element with a definition's source and its dependencies. */
export async function renderDefinitionSource(element: HTMLElement, definitionId: string): Promise<void> {
  let answer: SourceAnswer;
  try {
    answer = ((await getDefinitionSource(definitionId)) ?? {}) as SourceAnswer;
  } catch (err) {
    element.textContent = translate("definition.sourceFailed", { error: errorMessage(err) });
    return;
  }
  const head = document.createElement("div");
  const name = document.createElement("strong");
  name.textContent = answer.id ?? definitionId;
  head.append(name, " ", createTrustBadge(answer.trust ?? ""));
  element.replaceChildren(head, jsonBlock(answer.document));
  const closure = Array.isArray(answer.closure) ? answer.closure : [];
  if (closure.length > 0) {
    const details = document.createElement("details");
    const summary = document.createElement("summary");
    summary.textContent = translate("definition.dependencies", { count: closure.length });
    details.append(summary);
    for (const dep of closure) {
      const line = document.createElement("div");
      line.append(dep.id ?? "", " ", createTrustBadge(dep.trust ?? ""));
      details.append(line, jsonBlock(dep.document));
    }
    element.append(details);
  }
}
