// The records of the definition form: what the back end answers (the form,
// its boxes and decisions, the governed thing, the definition), what a caller
// passes when mounting a form, and the widgets fields are drawn with.

import type { FieldIssue, FormField } from "./blocks";
import type { ReferenceCandidate } from "./commodity";
import type { RoleDefinition } from "./roles";

export interface Decision {
  id: string;
  label: string;
  enabled: boolean;
  advances: boolean;
  fromFormBox?: string | null;
  blocking?: FieldIssue[];
}

export interface ChoiceOption {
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

export interface LayoutItem {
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

export interface Definition extends RoleDefinition {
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

export interface Widget {
  element: HTMLElement;
  read(): unknown;
  reset(value: unknown): void;
  ready?: Promise<void>;
  amountInput?: HTMLInputElement;
}

export interface Registered {
  field: FormField;
  widget: Widget;
  messages: HTMLElement;
}
