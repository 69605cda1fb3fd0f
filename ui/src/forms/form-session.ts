// One mounted definition form's state, shared by the modules that draw,
// commit and apply it. `FormBase` is what exists from the start (what the
// mount was asked for, the staged values, the form and thing as last
// loaded); `FormSession` adds what the first load brought and the form's
// own elements. The hooks reach modules drawn on top of the ones calling
// them (a field commits, a box applies a decision).

import type { PublishResult } from "./publish";
import type { QuantityLock } from "../stock/quantities";
import type { ReferenceCandidate } from "./commodity";
import type {
  ActiveBox,
  CreateContext,
  Decision,
  Definition,
  EditContext,
  FormSpec,
  GovernedThing,
  MountOptions,
  Registered,
} from "./form-records";
import type { FormField } from "./blocks";

export interface FormBase {
  container: HTMLElement;
  options: MountOptions;
  definitionId: string;
  createContext: CreateContext | undefined;
  editContext: EditContext | undefined;
  /** Null until a form opened to create its thing has created it. */
  thingId: string | null;
  collectionId: string | null;
  staged: Map<string, unknown>;
  registry: Map<string, Registered>;
  selectedChoices: Map<string, Set<string>>;
  // Per box: the result of its publication or withdrawal, the public name chosen for it, and whether one is running.
  publishResults: Map<string, PublishResult>;
  nameHints: Map<string, string | null>;
  publishing: Set<string>;
  form: FormSpec | null;
  governed: GovernedThing | null;
  assigneeBaseline: boolean | null;
  quantityLock: QuantityLock | null;
  applying: boolean;
  completed: boolean;
  debounceTimer: ReturnType<typeof setTimeout> | null;
  inflight: Promise<unknown>;
  // Work in flight (commits, refreshes, a pending debounce) is shown on the container as
  // data-form-busy, so tests and benchmarks in a browser can wait for the form to settle.
  busy: number;
  /** Finished commits, shown on the container as data-commits. */
  commits: number;
  /** Fields the person has edited; only their findings show before a decision is pressed. */
  edited: Set<string>;
  /** A decision was pressed: every finding shows from then on. */
  submitted: boolean;
  /** Findings of fields not edited yet, shown once they are (or on submit). */
  heldMessages: Map<string, Node[]>;
}

/** Shows a field's findings once the person has edited it or pressed a decision; until then they are held. */
export const showFieldMessages = (s: FormBase, fieldId: string, messages: HTMLElement, lines: Node[]): void => {
  if (s.submitted || s.edited.has(fieldId) || lines.length === 0) {
    s.heldMessages.delete(fieldId);
    messages.replaceChildren(...lines);
  } else {
    s.heldMessages.set(fieldId, lines);
    messages.replaceChildren();
  }
};

/** Marks a field as edited by the person and shows what was held for it. */
export const markFieldEdited = (s: FormBase, fieldId: string, messages: HTMLElement): void => {
  if (s.edited.has(fieldId)) return;
  s.edited.add(fieldId);
  const held = s.heldMessages.get(fieldId);
  s.heldMessages.delete(fieldId);
  if (held) messages.replaceChildren(...held);
};

/** A decision was pressed: every held finding shows. */
export const markSubmitted = (s: FormBase): void => {
  s.submitted = true;
  for (const [fieldId, lines] of s.heldMessages) s.registry.get(fieldId)?.messages.replaceChildren(...lines);
  s.heldMessages.clear();
};

export interface FormHooks {
  commitField(fieldId: string): Promise<boolean>;
  drawDecisions(withFields?: boolean): void;
  refresh(): Promise<void>;
  applyDecision(decision: Decision, box: ActiveBox, button: HTMLButtonElement): Promise<void>;
}

export interface FormSession extends FormBase {
  definition: Definition;
  candidates: ReferenceCandidate[];
  commodityCandidates: ReferenceCandidate[];
  unitCandidates: ReferenceCandidate[];
  isIntent: boolean;
  subjectCandidates: ReferenceCandidate[];
  definitionFields: FormField[];
  hasSelfAssign: boolean;
  fieldsBlock: HTMLElement;
  decisionArea: HTMLElement;
  suggestions: HTMLElement;
  hooks: FormHooks;
}

export const markBusy = (s: FormBase) => (s.container.dataset["formBusy"] = s.busy > 0 || s.debounceTimer ? "1" : "");
export const track = <T>(s: FormBase, p: Promise<T>): Promise<T> => {
  s.busy += 1;
  markBusy(s);
  s.inflight = Promise.all([s.inflight, p.catch(() => undefined)]);
  void p
    .catch(() => undefined)
    .finally(() => {
      s.busy -= 1;
      markBusy(s);
    });
  return p;
};
