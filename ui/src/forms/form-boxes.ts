// Boxes and claims: which active boxes are the local person's (allocated,
// offered, or open to take by role), and one box as drawn in the decision
// area, with its Assign me and claim buttons and its path choices.

import { issueInWords } from "./issue-words";
import { claimFormBox, setFlowGuideRoleBindings } from "../api/definitions";
import type { JsonValue } from "../api/records";
import { errorMessage } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { canTickAnotherPath, pathChoiceState } from "./blocks";
import { boxLabel, errorBlock, violationLine } from "./form-display";
import { drawItems, itemsOf } from "./form-fields";
import { roleState } from "./form-loading";
import { publishKindOf, rowsOf, runPublication } from "./form-publish-boxes";
import type { ActiveBox, Decision } from "./form-records";
import { track, type FormSession } from "./form-session";
import { peopleTree } from "./people";
import { pendingPanel, resultPanel } from "./publish";
import { selfBindingFor, type RoleBinding } from "./roles";

/** What one draw of the decision area lends each box: the fields it keeps, the boxes reused, and where the next goes. */
export interface BoxFrame {
  kept: Map<string, HTMLElement>;
  used: Set<HTMLElement>;
  put: (node: HTMLElement) => void;
}

export const localInstall = (s: FormSession) => peopleTree()?.localInstallId ?? null;

export const isMine = (s: FormSession, box: ActiveBox) => {
  if (!box.role || box.role === "System") return !box.role || box.role === "System" ? true : false;
  const local = localInstall(s);
  const allocated = box.assignment?.allocatedInstallIds ?? [];
  const offered = box.assignment?.offeredInstallIds ?? [];
  if (local && allocated.includes(local)) return true;
  return allocated.length === 0 && local !== null && offered.includes(local);
};

/** For a role box nobody holds yet: the bindings with the local install added, when it may take the role. */
export const selfBindable = (s: FormSession, box: ActiveBox): RoleBinding[] | null => {
  const role = (box.role ?? "").trim();
  if (role === "" || role === "System" || isMine(s, box)) return null;
  if ((box.assignment?.allocatedInstallIds ?? []).length > 0 || (box.assignment?.offeredInstallIds ?? []).length > 0) return null;
  const rs = roleState(s);
  return selfBindingFor(role, localInstall(s), rs.pairs, rs.bindings);
};

/**
 * Draws one box of the decision area: its title and fields (kept from the
 * last draw where they may be), its publication, the Assign me and claim
 * buttons, its path choices and its decisions.
 */
export function drawBox(s: FormSession, box: ActiveBox, index: number, frame: BoxFrame): void {
  const { kept, used, put } = frame;
  const block = document.createElement("div");
  block.className = "form-box";
  block.dataset["formBoxId"] = box.id;
  if (index > 0) block.style.borderTop = "1px solid #e5e7eb";
  // A kept box's own element takes the new content around its fields, which never leave the page.
  let slot: Comment | null = null;
  let reusedFields: HTMLElement | undefined;
  const place = () => {
    const old = reusedFields?.parentElement;
    if (!slot || !reusedFields || !old || old.parentElement !== s.decisionArea) {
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
    title.textContent = `${boxLabel(s, box.id, box.label)}${role}`;
    block.append(title);
    const kind = publishKindOf(s, box);
    const result = s.publishResults.get(box.id);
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
      else if (plainFields) drawItems(s, itemsOf(s, box), fields);
      else fields.append(pendingPanel(kind as "publish" | "unpublish", rowsOf(s, box)));
    }
    block.append(slot ?? fields);
    if (kind && !result && s.thingId) void runPublication(s, box, kind, plainFields);
  }
  const local = localInstall(s);
  const offered = box.assignment?.offeredInstallIds ?? [];
  const allocated = box.assignment?.allocatedInstallIds ?? [];
  const selfBinding = selfBindable(s, box);
  if (selfBinding && s.thingId) {
    const assign = document.createElement("button");
    assign.type = "button";
    assign.className = "btn form-box-assign-me";
    assign.textContent = translate("box.assignMe", { role: box.role ?? "" });
    assign.addEventListener("click", () => {
      void track(s, 
        setFlowGuideRoleBindings(s.thingId as string, selfBinding as unknown as JsonValue)
          .then(() => s.hooks.refresh())
          .catch((err: unknown) => {
            console.warn("[definition-form] assign me failed", err);
            errorBlock(s, translate("form.couldNotApply", { error: errorMessage(err) }));
          }),
      );
    });
    block.append(assign);
    place();
    return;
  }
  if (local && offered.includes(local) && !allocated.includes(local) && s.thingId) {
    const claim = document.createElement("button");
    claim.type = "button";
    claim.className = "btn form-box-claim";
    claim.textContent = translate("box.claim");
    claim.addEventListener("click", () => {
      void track(s, claimFormBox(s.thingId as string, box.id).then(() => s.hooks.refresh()))
        .catch((err: unknown) => console.warn("[definition-form] claim failed", err));
    });
    block.append(claim);
  }
  // Choices.
  const always = box.alwaysOptions ?? [];
  const choices = box.choiceOptions ?? [];
  const selected = s.selectedChoices.get(box.id) ?? new Set<string>();
  s.selectedChoices.set(box.id, selected);
  const state = pathChoiceState(box, selected.size);
  if (always.length + choices.length > 0) {
    const set = document.createElement("fieldset");
    set.className = "form-box-choices";
    const legend = document.createElement("legend");
    legend.textContent = state.legend;
    set.append(legend);
    for (const o of always) {
      const l = document.createElement("label");
      l.title = translate("box.alwaysTitle", { path: o.to });
      const c = document.createElement("input");
      c.type = "checkbox";
      c.checked = true;
      c.disabled = true;
      c.title = translate("box.alwaysTaken");
      l.append(c, ` ${boxLabel(s, o.to, o.label)}`);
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
        s.hooks.drawDecisions(false);
      });
      l.append(c, ` ${boxLabel(s, o.to, o.label)}`);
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
  const decisions = own ?? (s.form?.decisions ?? []).filter((d) => !d.fromFormBox || d.fromFormBox === box.id);
  const canContinue = state.satisfied || choices.length === 0 || box.canContinueWithoutChoice !== false || selected.size > 0;
  const actions = document.createElement("div");
  actions.className = "form-box-actions";
  const buttons = decisions.map((d) => {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "btn decision-btn";
    b.dataset["decisionId"] = d.id;
    b.textContent =
      d.advances && box.id !== "_flat" && publishKindOf(s, box)
        ? translate("common.continuePlain")
        : d.advances && d.id.startsWith("continue:") && !s.thingId
          ? translate("form.add")
          : d.label;
    const enabled = d.enabled && (!d.advances || canContinue);
    // Blocked only by fields of this form: a press commits what was typed and asks again, so one
    // click continues after typing (the findings then show beside their fields).
    const blocking = d.blocking ?? [];
    const fieldFixable = !d.enabled && blocking.length > 0 && blocking.every((v) => v.fieldId !== "" && s.registry.has(v.fieldId));
    b.disabled = s.applying || !(enabled || (fieldFixable && (!d.advances || canContinue)));
    b.title = [...blocking.map((v) => issueInWords(v.message)), ...(state.message ? [state.message] : [])].join("; ");
    if (d.advances) {
      b.style.background = enabled ? "#2563eb" : "#93c5fd";
      b.style.color = "#fff";
    }
    b.addEventListener("mousedown", (e) => e.preventDefault());
    b.addEventListener("click", () => void track(s, s.hooks.applyDecision(d, box, b)));
    return { b, d, enabled };
  });
  const primary = buttons.find((x) => x.enabled && x.d.advances) ?? buttons.find((x) => x.enabled);
  if (primary) primary.b.dataset["primaryAction"] = "true";
  actions.append(...buttons.map((x) => x.b));
  block.append(actions);
  // A reason about a field shows once the person has edited that field (or pressed a decision);
  // until then the disabled button's tooltip carries it.
  const shownReasons = (d: Decision) => (d.blocking ?? []).filter((v) => !v.fieldId || s.submitted || s.edited.has(v.fieldId));
  const blocked = decisions.filter((d) => !d.enabled && shownReasons(d).length > 0);
  if (blocked.length > 0) {
    const reasons = document.createElement("div");
    reasons.className = "decision-blocked-reasons";
    for (const d of blocked) {
      const head = document.createElement("div");
      head.textContent = translate("box.needs", { decision: d.label });
      reasons.append(head, ...shownReasons(d).map(violationLine));
    }
    block.append(reasons);
  }
  place();
}
