// The page's own small dialogs: a question with a text answer, a yes-or-no
// question and a message to acknowledge. The web view would show the
// window's prompt, confirm and alert with chrome of its own (its title being
// the page's address), so the UI never calls them; these take their place as
// layers of the overlay stack. Each resolves once, when the dialog goes away
// by any road: its buttons, Escape, the close button or the backdrop, which
// count as Cancel.

import { translate } from "../i18n/i18n";
import { openModalSheet } from "./modal-sheet";

interface DialogParts {
  /** A heading; without one the message alone names the dialog. */
  title?: string;
  message?: string;
  detail?: string;
}

interface Built {
  panel: HTMLElement;
  body: HTMLElement;
  actions: HTMLElement;
  close(): void;
}

function build(parts: DialogParts, onClose: () => void): Built {
  let title: HTMLElement | undefined;
  if (parts.title) {
    title = document.createElement("h2");
    title.className = "app-dialog__title";
    title.textContent = parts.title;
  }
  const sheet = openModalSheet({
    overlay: "app-dialog",
    backdropClass: "definition-form-modal-backdrop app-dialog-backdrop",
    panelClass: "definition-form-modal-panel app-dialog",
    dialog: true,
    ...(title ? { title } : {}),
    onClose,
  });
  sheet.panel.setAttribute("aria-label", parts.title ?? parts.message ?? "");
  const body = document.createElement("div");
  body.className = "app-dialog__body";
  for (const [text, cls] of [
    [parts.message, "app-dialog__message"],
    [parts.detail, "app-dialog__detail"],
  ] as const) {
    if (!text) continue;
    const p = document.createElement("p");
    p.className = cls;
    p.dir = "auto";
    p.textContent = text;
    body.append(p);
  }
  const actions = document.createElement("div");
  actions.className = "app-dialog__actions";
  sheet.panel.append(body, actions);
  return { panel: sheet.panel, body, actions, close: sheet.close };
}

function button(text: string, cls: string): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = cls;
  b.textContent = text;
  return b;
}

export interface AskTextOptions extends DialogParts {
  initial?: string;
  /** The confirming button's text; "Save" unless given. */
  confirm?: string;
  /** Several lines of answer (a report, say) instead of one. */
  multiline?: boolean;
  /** Said under the field, and the dialog stays, when the answer is blank; a blank answer is given back otherwise. */
  blankMessage?: string;
  maxLength?: number;
}

/** Asks for a text: the answer as typed (untrimmed), or null when the dialog is cancelled. */
export function askText(options: AskTextOptions): Promise<string | null> {
  return new Promise((resolve) => {
    let answer: string | null = null;
    const dialog = build(options, () => resolve(answer));
    const field = document.createElement(options.multiline ? "textarea" : "input");
    field.className = "app-dialog__field";
    if (field instanceof HTMLInputElement) {
      field.type = "text";
      field.autocomplete = "off";
    } else {
      field.rows = 4;
    }
    if (options.maxLength !== undefined) field.maxLength = options.maxLength;
    field.value = options.initial ?? "";
    field.setAttribute("aria-label", options.message ?? options.title ?? "");
    const problem = document.createElement("p");
    problem.className = "app-dialog__problem field-error";
    problem.setAttribute("role", "alert");
    problem.hidden = true;
    dialog.body.append(field, problem);
    const cancel = button(translate("common.cancel"), "btn btn-ghost app-dialog__cancel");
    const ok = button(options.confirm ?? translate("common.save"), "btn btn-primary app-dialog__confirm");
    ok.dataset["primaryAction"] = "";
    cancel.addEventListener("click", () => dialog.close());
    ok.addEventListener("click", () => {
      if (options.blankMessage !== undefined && field.value.trim() === "") {
        problem.textContent = options.blankMessage;
        problem.hidden = false;
        field.focus();
        return;
      }
      answer = field.value;
      dialog.close();
    });
    field.addEventListener("input", () => {
      problem.hidden = true;
    });
    dialog.actions.append(cancel, ok);
    field.focus();
    if (field instanceof HTMLInputElement) field.select();
  });
}

export interface AskConfirmOptions extends DialogParts {
  message: string;
  /** The confirming button's text. */
  confirm: string;
  /** A destructive action: the button says so, and Enter never presses it. */
  danger?: boolean;
}

/** Asks a yes-or-no question: true only when the confirming button is pressed. */
export function askConfirm(options: AskConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => {
    let confirmed = false;
    const dialog = build(options, () => resolve(confirmed));
    const cancel = button(translate("common.cancel"), "btn btn-ghost app-dialog__cancel");
    const ok = button(options.confirm, `btn ${options.danger ? "btn-danger" : "btn-primary"} app-dialog__confirm`);
    cancel.addEventListener("click", () => dialog.close());
    ok.addEventListener("click", () => {
      confirmed = true;
      dialog.close();
    });
    dialog.actions.append(cancel, ok);
    (options.danger ? cancel : ok).focus();
  });
}

/** Shows a message to acknowledge; resolves once it is closed. */
export function showMessage(options: DialogParts & { message: string }): Promise<void> {
  return new Promise((resolve) => {
    const dialog = build(options, () => resolve());
    const ok = button(translate("common.close"), "btn btn-primary app-dialog__confirm");
    ok.addEventListener("click", () => dialog.close());
    dialog.actions.append(ok);
    ok.focus();
  });
}
