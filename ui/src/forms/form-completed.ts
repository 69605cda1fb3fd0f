// The panel of a finished run: "Completed", with Close and Start another
// where the caller offers them.

import { clock } from "../clock";
import type { FormSession } from "./form-session";
import { translate } from "../i18n/i18n";

export const drawCompleted = (s: FormSession) => {
  // A constant of the mount, read once so the click handlers keep its narrowing.
  const { editContext } = s;
  const panel = document.createElement("div");
  panel.className = "run-completed-panel";
  const title = document.createElement("strong");
  title.textContent = translate("form.completed");
  panel.append(title);
  const buttons: HTMLButtonElement[] = [];
  if (editContext?.onClose) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "btn run-completed-close";
    b.textContent = translate("common.close");
    b.addEventListener("click", () => editContext.onClose?.());
    buttons.push(b);
  }
  if (editContext?.onStartAnother) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "btn run-completed-start-another";
    b.textContent = translate("form.startAnother");
    b.addEventListener("click", () => void editContext.onStartAnother?.(s.thingId ?? ""));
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
  s.decisionArea.append(panel);
};
