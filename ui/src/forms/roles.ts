// Process roles: the roles of a definition's flow guide, the pairs that must
// be held by different people, the bindings stored on a governed thing, and
// the "Assign roles" dialog that binds them before a process starts.

import { getGovernedThing, setFlowGuideRoleBindings } from "../api/definitions";
import type { JsonValue } from "../api/records";
import { openLayer } from "../blocks/overlay-stack";
import { translate } from "../i18n/i18n";
import { createOptionSelect } from "./option-select";
import { mergeCandidates, peopleCandidates, peopleTree, reloadPeopleTree, type RoleCandidate } from "./people";

export interface RoleBinding {
  role: string;
  candidateInstallIds: string[];
  strategyId: string;
}

export interface RolePair {
  a: string;
  b: string;
}

interface GuideLike {
  id?: string;
  roles?: unknown[];
  incompatibleRoles?: { a?: unknown; b?: unknown }[];
}

export interface RoleDefinition {
  id?: string;
  flowGuides?: GuideLike[];
}

const clean = (roles: readonly unknown[]): string[] => {
  const out: string[] = [];
  for (const r of roles) {
    const t = typeof r === "string" ? r.trim() : "";
    if (t !== "" && t !== "System" && !out.includes(t)) out.push(t);
  }
  return out;
};

export function isDealDefinition(id: string | null | undefined): boolean {
  const s = id ?? "";
  return s.includes("economic-deal") && !s.includes("economic-deal-leg") && !s.includes("economic-deal-accepter-leg");
}

function guideOf(def: RoleDefinition, flowGuideId?: string | null): GuideLike | undefined {
  return def.flowGuides?.find((g) => g.id === flowGuideId) ?? def.flowGuides?.[0];
}

export function definitionRoles(def: RoleDefinition, flowGuideId?: string | null): string[] {
  const roles = clean(guideOf(def, flowGuideId)?.roles ?? []);
  return roles.length > 0 ? roles : ["Starter"];
}

/** The roles to fill: the guide's plus the active boxes', with Starter and Accepter first for a deal. */
export function rolesToFill(def: RoleDefinition, flowGuideId?: string | null, activeBoxRoles: readonly unknown[] = []): string[] {
  let roles = clean([...definitionRoles(def, flowGuideId), ...activeBoxRoles]);
  if (isDealDefinition(def.id)) roles = clean(["Starter", "Accepter", ...roles]);
  return roles;
}

export function incompatiblePairs(def: RoleDefinition, flowGuideId?: string | null): RolePair[] {
  const pairs: RolePair[] = [];
  for (const p of guideOf(def, flowGuideId)?.incompatibleRoles ?? []) {
    const a = typeof p?.a === "string" ? p.a.trim() : "";
    const b = typeof p?.b === "string" ? p.b.trim() : "";
    if (a !== "" && b !== "" && a !== b) pairs.push({ a, b });
  }
  if (pairs.length === 0 && isDealDefinition(def.id)) pairs.push({ a: "Starter", b: "Accepter" });
  return pairs;
}

/** The bindings stored on a governed thing, cleaned. */
export function bindingsOf(governed: { fields?: Record<string, unknown> } | null | undefined): RoleBinding[] {
  const raw = governed?.fields?.["@roleBindings"];
  if (!Array.isArray(raw)) return [];
  const out: RoleBinding[] = [];
  for (const b of raw as Record<string, unknown>[]) {
    const role = typeof b?.["role"] === "string" ? (b["role"] as string).trim() : "";
    if (role === "") continue;
    const ids = Array.isArray(b["candidateInstallIds"])
      ? (b["candidateInstallIds"] as unknown[]).filter((i): i is string => typeof i === "string" && i.trim() !== "")
      : [];
    out.push({ role, candidateInstallIds: ids, strategyId: typeof b["strategyId"] === "string" ? (b["strategyId"] as string) : "direct" });
  }
  return out;
}

const installsOf = (bindings: readonly RoleBinding[], role: string): string[] =>
  bindings.filter((b) => b.role === role).flatMap((b) => b.candidateInstallIds);

export function allRolesFilled(roles: readonly string[], bindings: readonly RoleBinding[]): boolean {
  return roles.every((r) => installsOf(bindings, r).length > 0);
}

export function firstConflictingPair(pairs: readonly RolePair[], bindings: readonly RoleBinding[]): RolePair | null {
  for (const p of pairs) {
    const a = installsOf(bindings, p.a);
    const b = new Set(installsOf(bindings, p.b));
    if (a.length > 0 && b.size > 0 && a.some((i) => b.has(i))) return p.a <= p.b ? p : { a: p.b, b: p.a };
  }
  return null;
}

export function bindingsValid(roles: readonly string[], pairs: readonly RolePair[], bindings: readonly RoleBinding[]): boolean {
  return allRolesFilled(roles, bindings) && firstConflictingPair(pairs, bindings) === null;
}

/**
 * The bindings with the local install added to a role, or null when that is
 * not possible: no local install, the "System" role, or a role kept apart
 * from one the local install already holds.
 */
export function selfBindingFor(
  role: string,
  localInstallId: string | null | undefined,
  pairs: readonly RolePair[],
  bindings: readonly RoleBinding[],
): RoleBinding[] | null {
  const r = role.trim();
  if (!localInstallId || r === "" || r === "System" || r === "System (Unpublish)") return null;
  const held = bindings.filter((b) => b.candidateInstallIds.includes(localInstallId)).map((b) => b.role);
  if (held.includes(r)) return null; // already bound: nothing to assign
  if (pairs.some((p) => (p.a === r && held.includes(p.b)) || (p.b === r && held.includes(p.a)))) return null;
  const rest = bindings.filter((b) => b.role !== r);
  const own = bindings.find((b) => b.role === r);
  const installs = [...new Set([...(own?.candidateInstallIds ?? []), localInstallId])];
  return [...rest, { role: r, candidateInstallIds: installs, strategyId: own?.strategyId ?? "direct" }];
}

// ---- Binding the roles -----------------------------------------------------

export interface EnsureRoleOptions {
  flowGuideId?: string | null;
  activeBoxRoles?: readonly unknown[];
  governed?: { fields?: Record<string, unknown> } | null;
  forcePrompt?: boolean;
  suggestedInstallByRole?: Record<string, string>;
  extraCandidates?: RoleCandidate[];
}

export async function ensureLaunchRoleBindings(thingId: string, def: RoleDefinition, options: EnsureRoleOptions = {}): Promise<boolean> {
  const governed = options.governed ?? ((await getGovernedThing(thingId)) as { fields?: Record<string, unknown> } | null);
  if (!governed) return false;
  const roles = rolesToFill(def, options.flowGuideId, options.activeBoxRoles);
  const pairs = incompatiblePairs(def, options.flowGuideId);
  const current = bindingsOf(governed);
  if (!(options.forcePrompt && roles.length > 1) && bindingsValid(roles, pairs, current)) return true;
  const bindings = await chooseRoleBindings(def, { ...options, current });
  if (!bindings) return false;
  await setFlowGuideRoleBindings(thingId, bindings as unknown as JsonValue);
  return bindingsValid(roles, pairs, bindings);
}

/**
 * The bindings a person chooses for the definition's roles (the local
 * install holds the Starter's), or null when the dialog is closed, the
 * choice is not valid or there is no local install. Nothing is written.
 */
export async function chooseRoleBindings(
  def: RoleDefinition,
  options: Omit<EnsureRoleOptions, "governed" | "forcePrompt"> & { current?: readonly RoleBinding[] } = {},
): Promise<RoleBinding[] | null> {
  const roles = rolesToFill(def, options.flowGuideId, options.activeBoxRoles);
  const pairs = incompatiblePairs(def, options.flowGuideId);
  const current = options.current ?? [];
  let local = peopleTree()?.localInstallId ?? null;
  if (!local) local = (await reloadPeopleTree())?.localInstallId ?? null;
  if (!local) {
    console.warn("[launch-role-bindings] no localInstallId; skipping");
    return null;
  }
  const starter = roles.includes("Starter") ? "Starter" : (roles[0] as string);
  if (roles.length === 1) return [{ role: starter, candidateInstallIds: [local], strategyId: "direct" }];
  const suggested: Record<string, string> = { ...(options.suggestedInstallByRole ?? {}) };
  for (const role of roles) {
    if (suggested[role]) continue;
    const other = installsOf(current, role).find((i) => i !== local);
    if (other) suggested[role] = other;
  }
  const answer = await openAssignRolesDialog({
    roles,
    pairs,
    starter,
    localInstallId: local,
    candidates: mergeCandidates(peopleCandidates(), options.extraCandidates ?? []).filter((c) => c.installIds.length > 0),
    suggested,
  });
  return answer && bindingsValid(roles, pairs, answer) ? answer : null;
}

// ---- The dialog -------------------------------------------------------------

export interface AssignRolesRequest {
  roles: string[];
  pairs: RolePair[];
  starter: string;
  localInstallId: string;
  candidates: RoleCandidate[];
  suggested: Record<string, string>;
}

const incompatibleWith = (pairs: readonly RolePair[], a: string, b: string) =>
  pairs.some((p) => (p.a === a && p.b === b) || (p.a === b && p.b === a));

/** The "Assign roles" dialog; resolves with the bindings, or null when closed. */
export function openAssignRolesDialog(request: AssignRolesRequest): Promise<RoleBinding[] | null> {
  const { roles, pairs, starter, localInstallId } = request;
  return new Promise((resolve) => {
    const backdrop = document.createElement("div");
    backdrop.className = "launch-role-assign-backdrop definition-form-modal-backdrop";
    backdrop.style.zIndex = "100000";
    const dialog = document.createElement("div");
    dialog.className = "launch-role-assign-dialog";
    dialog.setAttribute("role", "dialog");
    dialog.setAttribute("aria-modal", "true");
    dialog.setAttribute("aria-labelledby", "launch-role-assign-title");
    const heading = document.createElement("h2");
    heading.id = "launch-role-assign-title";
    heading.textContent = translate("roles.title");
    const intro = document.createElement("p");
    intro.textContent =
      pairs.length > 0
        ? translate("roles.introApart", { starter, pairs: pairs.map((p) => `${p.a} ≠ ${p.b}`).join(", ") })
        : translate("roles.intro", { starter });
    const starterBlock = document.createElement("div");
    starterBlock.className = "launch-role-assign-role";
    const starterName = document.createElement("strong");
    starterName.textContent = starter;
    starterBlock.append(starterName, document.createTextNode(` ${translate("roles.you")}`));
    dialog.append(heading, intro, starterBlock);

    const error = document.createElement("div");
    error.className = "launch-role-assign-error";
    error.style.color = "#b91c1c";
    const selects = new Map<string, { read(): string | undefined; candidates: RoleCandidate[] }>();
    let blocked = false;
    for (const role of roles) {
      if (role === starter) continue;
      const incompatible = incompatibleWith(pairs, role, starter);
      const choosable = incompatible ? request.candidates.filter((c) => !c.installIds.includes(localInstallId)) : request.candidates;
      const block = document.createElement("div");
      block.className = "launch-role-assign-role";
      block.dataset["role"] = role;
      if (incompatible && choosable.length === 0) {
        blocked = true;
        const notice = document.createElement("div");
        notice.className = "launch-role-assign-notice";
        notice.style.color = "#b91c1c";
        notice.textContent = translate("roles.noneAvailable", { role, starter });
        block.append(notice);
      }
      const title = document.createElement("div");
      title.className = "launch-role-assign-role__title";
      title.textContent = incompatible ? translate("roles.mustDiffer", { role, starter }) : role;
      const select = createOptionSelect({
        options: choosable.map((c) => ({ value: c.key, label: c.subtitle ? `${c.label} (${c.subtitle})` : c.label })),
        blankLabel: translate(choosable.length === 0 ? "roles.noPeople" : "roles.choosePerson"),
        title: role,
        ariaLabel: role,
      });
      const suggestion = request.suggested[role];
      const pre = suggestion ? choosable.find((c) => c.installIds.includes(suggestion)) : undefined;
      if (pre) select.reset(pre.key);
      select.element.addEventListener("change", () => (error.textContent = ""));
      block.append(title, select.element);
      dialog.append(block);
      selects.set(role, { read: select.read, candidates: choosable });
    }
    const actions = document.createElement("div");
    actions.className = "launch-role-assign-actions";
    const close = document.createElement("button");
    close.type = "button";
    close.className = "btn launch-role-assign-close";
    close.textContent = translate("app.close");
    const go = document.createElement("button");
    go.type = "button";
    go.className = "btn btn-primary launch-role-assign-continue";
    go.textContent = translate("common.continuePlain");
    go.setAttribute("data-primary-action", "");
    go.disabled = blocked;
    actions.append(close, go);
    dialog.append(error, actions);
    backdrop.append(dialog);
    document.body.append(backdrop);
    const finish = (answer: RoleBinding[] | null) => {
      layer.release();
      backdrop.remove();
      resolve(answer);
    };
    close.addEventListener("click", () => finish(null));
    backdrop.addEventListener("click", (event) => {
      if (event.target === backdrop) finish(null);
    });
    go.addEventListener("click", () => {
      const bindings: RoleBinding[] = [{ role: starter, candidateInstallIds: [localInstallId], strategyId: "direct" }];
      for (const role of roles) {
        if (role === starter) continue;
        const entry = selects.get(role);
        const key = entry?.read();
        const chosen = entry?.candidates.find((c) => c.key === key);
        if (!chosen) {
          error.textContent = translate("roles.assignSomeone", { role });
          return;
        }
        const incompatible = incompatibleWith(pairs, role, starter);
        const ids = incompatible ? chosen.installIds.filter((i) => i !== localInstallId) : [...chosen.installIds];
        if (ids.length === 0) {
          error.textContent = incompatible ? translate("roles.differentPerson", { role, starter }) : translate("roles.assignSomeone", { role });
          return;
        }
        bindings.push({ role, candidateInstallIds: ids, strategyId: "direct" });
      }
      const conflict = firstConflictingPair(pairs, bindings);
      if (conflict) {
        error.textContent = translate("roles.mustBeApart", { a: conflict.a, b: conflict.b });
        return;
      }
      if (!bindingsValid(roles, pairs, bindings)) {
        error.textContent = translate("roles.assignEvery");
        return;
      }
      finish(bindings);
    });
    const layer = openLayer({
      overlay: "role-assign-dialog",
      backdrop,
      dialog,
      close: () => finish(null),
      initialFocus: go.disabled ? close : go,
    });
  });
}
