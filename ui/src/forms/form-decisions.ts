// The decision area: the completed panel, the role gate of a process whose
// roles are not all bound, the note of a step waiting on someone else, or
// the boxes of the active steps (the flat decisions of a form without them).

import { errorMessage } from "../host/host-client";
import { drawBox, isMine, selfBindable } from "./form-boxes";
import { drawCompleted } from "./form-completed";
import { errorBlock } from "./form-display";
import { drawItems, itemsOf } from "./form-fields";
import { activeRoles, roleState } from "./form-loading";
import type { ActiveBox } from "./form-records";
import { track, type FormSession } from "./form-session";
import { ensureLaunchRoleBindings } from "./roles";
import { translate } from "../i18n/i18n";

export const drawDecisions = (s: FormSession, withFields = true) => {
  // Without a field redraw, the fields already drawn in a box are kept as they are (focus, typing, open pickers).
  const kept = new Map<string, HTMLElement>();
  if (!withFields) {
    for (const el of s.decisionArea.querySelectorAll<HTMLElement>(".form-box[data-form-box-id] > .form-box-fields")) {
      const id = (el.parentElement as HTMLElement).dataset["formBoxId"];
      if (id) kept.set(id, el);
    }
  }
  // Kept boxes stay in the page: a field taken out and put back loses the click pressed on it.
  const keptBlocks = new Set([...kept.values()].map((f) => f.parentElement));
  for (const node of [...s.decisionArea.childNodes]) if (!keptBlocks.has(node as HTMLElement)) node.remove();
  let cursor: ChildNode | null = s.decisionArea.firstChild;
  const put = (node: HTMLElement) => {
    if (node === cursor) cursor = node.nextSibling;
    else s.decisionArea.insertBefore(node, cursor);
  };
  const used = new Set<HTMLElement>();
  s.decisionArea.dataset["applying"] = s.applying ? "1" : "";
  try {
    if (s.completed || s.form?.runCompleted) {
      if (s.form?.runCompleted) s.completed = true;
      drawCompleted(s);
      return;
    }
    const rs = roleState(s);
    if (s.thingId && rs.roles.length > 1 && !rs.valid) {
      const gate = document.createElement("div");
      gate.className = "decision-role-assign-gate";
      const text = document.createElement("div");
      text.textContent = rs.conflict ? translate("roles.apartBeforeStart", { a: rs.conflict.a, b: rs.conflict.b }) : translate("roles.assignEveryBeforeStart");
      const button = document.createElement("button");
      button.type = "button";
      button.className = "btn btn-primary decision-role-assign-btn";
      button.textContent = translate("roles.title");
      button.addEventListener("click", () => {
        void track(s, (async () => {
          try {
            const ok = await ensureLaunchRoleBindings(s.thingId as string, s.definition, {
              flowGuideId: s.form?.flowGuideId ?? null,
              activeBoxRoles: activeRoles(s),
              governed: s.governed,
              forcePrompt: true,
            });
            if (ok) await s.hooks.refresh();
          } catch (err) {
            console.warn("[definition-form] role assign gate failed", err);
            errorBlock(s, translate("form.couldNotApply", { error: errorMessage(err) }));
          }
        })());
      });
      gate.append(text, button);
      s.decisionArea.append(gate);
      return;
    }
    if (!s.form || ((s.form.decisions ?? []).length === 0 && (s.form.activeBoxes ?? []).length === 0)) {
      return;
    }
    const active = s.form.activeBoxes ?? [];
    const boxes: ActiveBox[] =
      active.length > 0
        ? active.filter((b) => isMine(s, b) || selfBindable(s, b) !== null)
        : [{ id: "_flat", fields: s.form.fields ?? [], decisions: s.form.decisions ?? [], canContinueWithoutChoice: true }];
    if (active.length > 0 && boxes.length === 0) {
      const roles = [...new Set(active.map((b) => b.role ?? "").filter((r) => r !== "" && r !== "System"))];
      const note = document.createElement("div");
      note.className = "decision-role-gate-note";
      note.textContent = roles.length > 0 ? translate("roles.waitingOn", { roles: roles.join(" / ") }) : translate("roles.waitingOther");
      s.decisionArea.append(note);
      for (const box of active) {
        const f = document.createElement("div");
        f.className = "form-box-fields";
        drawItems(s, itemsOf(s, box), f);
        s.decisionArea.append(f);
      }
      return;
    }
    if (active.length === 0) {
      const heading = document.createElement("div");
      heading.className = "decision-guide-heading";
      heading.textContent = s.form.decideLabel ?? s.form.flowGuideLabel ?? translate("form.nextStep");
      put(heading);
    }
    if (withFields && active.length > 0) s.registry.clear();
    boxes.forEach((box, index) => drawBox(s, box, index, { kept, used, put }));
  } finally {
    // Kept boxes no new box took leave with the old draw, however this one ended.
    for (const b of keptBlocks) if (b && !used.has(b)) b.remove();
  }
  // Fields of boxes that are gone are no longer committed or read.
  for (const [id, entry] of s.registry) {
    if (!s.decisionArea.contains(entry.widget.element) && !s.fieldsBlock.contains(entry.widget.element)) s.registry.delete(id);
  }
};
