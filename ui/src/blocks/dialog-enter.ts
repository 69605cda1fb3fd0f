// Enter in a one-line field of a dialog presses the dialog's primary action
// (the button carrying `data-primary-action`), as a form does. Fields that
// own Enter themselves (a combobox with its list, the command sheet's input)
// handle it first and prevent the default.

/** What counts as a dialog here: the modal sheets and the definition-form panels. */
export const DIALOG_CONTAINERS =
  '[role="dialog"], .text-thing-modal-panel, .economic-intent-modal-panel, .process-thing-modal-panel, .collection-inventory-modal-panel, .definition-form-modal-backdrop';

// Input types that hold one line of text; the rest (check boxes, files, ranges…) have keys of their own.
const ONE_LINE_TYPES = new Set([
  "text",
  "search",
  "email",
  "url",
  "tel",
  "password",
  "number",
  "date",
  "time",
  "datetime-local",
  "month",
  "week",
]);

function isVisible(el: Element): boolean {
  return !(el as HTMLElement).hidden && !el.closest("[hidden]") && el.getClientRects().length > 0;
}

/** The first visible, enabled primary action of a dialog container. */
export function primaryActionIn(container: Element): HTMLElement | null {
  for (const el of container.querySelectorAll<HTMLElement>("[data-primary-action]")) {
    if (isVisible(el) && !(el as HTMLButtonElement).disabled) return el;
  }
  return null;
}

/** A one-line field whose Enter may submit: not a combobox, not one with a suggestion list. */
export function isOneLineField(target: EventTarget | null): target is HTMLInputElement {
  if (!(target instanceof Element) || target.tagName !== "INPUT") return false;
  const input = target as HTMLInputElement;
  if (!ONE_LINE_TYPES.has(input.type) || input.readOnly || input.disabled) return false;
  return input.getAttribute("role") !== "combobox" && !input.hasAttribute("list") && input.getAttribute("aria-expanded") !== "true";
}

function onKeyDown(event: KeyboardEvent): void {
  if (event.key !== "Enter" || event.defaultPrevented || event.isComposing) return;
  if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
  if (!isOneLineField(event.target)) return;
  const container = event.target.closest(DIALOG_CONTAINERS);
  const primary = container ? primaryActionIn(container) : null;
  // A destructive action (wipe, delete) is never pressed by a key typed in a field.
  if (!primary || primary.classList.contains("btn-danger")) return;
  event.preventDefault();
  primary.click();
}

let installed = false;

/** Installs the key on the window, after the fields' own handlers; once. */
export function installDialogEnter(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("keydown", onKeyDown);
}
