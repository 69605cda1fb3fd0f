// Redrawing: the suggestions under the decisions, the debounced refresh
// after a write, a full redraw, and giving back the focus a redraw took.

import type { FormSession } from "./form-session";
import { drawDecisions } from "./form-decisions";
import { drawFields } from "./form-fields";
import { violationLine } from "./form-display";
import { loadForm, reloadGoverned } from "./form-loading";
import { markBusy, track } from "./form-session";
import { isEmpty } from "./form-staging";
import { translate } from "../i18n/i18n";

export const DEBOUNCE_MS = 50;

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

export const drawSuggestions = (s: FormSession) => {
  s.suggestions.replaceChildren();
  if (!s.governed || s.completed) return;
  const blockingKeys = new Set((s.form?.decisions ?? []).flatMap((d) => (d.blocking ?? []).map((v) => `${v.fieldId}|${v.rule}`)));
  const rest = (s.governed.violations ?? []).filter(
    (v) =>
      !blockingKeys.has(`${v.fieldId}|${v.rule}`) &&
      !(v.rule === "required" && s.staged.has(v.fieldId) && !isEmpty(s.staged.get(v.fieldId))) &&
      // A field's finding waits until the person has edited it or pressed a decision.
      (!v.fieldId || s.submitted || s.edited.has(v.fieldId)),
  );
  if (rest.length === 0) return;
  const head = document.createElement("div");
  head.className = "definition-form-suggestions__head";
  head.textContent = translate(s.governed.blocksTransition ? "form.cannotShareYet" : "form.suggestions");
  s.suggestions.append(head, ...rest.map(violationLine));
};

// Gives back the focus a redraw took. Focus the person has meanwhile moved out of the form
// (into a picker sheet over it, another dialog) stays there: typing must not land in the form.
export const restoreFocus = (s: FormSession, index: number) => {
  if (index < 0) return;
  const active = document.activeElement;
  if (active && active !== document.body && !s.container.contains(active)) return;
  const list = focusables(s.container);
  const el = list[Math.min(index, list.length - 1)];
  el?.focus({ preventScroll: true });
};

export const focusIndex = (s: FormSession) => focusables(s.container).indexOf(document.activeElement as HTMLElement);

export const scheduleRefresh = (s: FormSession) => {
  if (s.debounceTimer) clearTimeout(s.debounceTimer);
  s.debounceTimer = setTimeout(() => {
    s.debounceTimer = null;
    markBusy(s);
    if (s.applying) return;
    const index = focusIndex(s);
    void track(s, 
      (async () => {
        try {
          s.form = (await loadForm(s)) ?? s.form;
          await reloadGoverned(s);
          drawDecisions(s, false);
          drawSuggestions(s);
          restoreFocus(s, index);
        } catch (err) {
          console.warn("[definition-form] debounced decisions refresh failed", err);
        }
      })(),
    );
  }, DEBOUNCE_MS);
  markBusy(s);
};

export const redrawAll = (s: FormSession) => {
  drawFields(s);
  drawDecisions(s, true);
  drawSuggestions(s);
};

export async function refresh(s: FormSession): Promise<void> {
  s.form = (await loadForm(s).catch(() => s.form)) ?? s.form;
  await reloadGoverned(s);
  redrawAll(s);
  s.options.onChange?.(s.governed);
}
