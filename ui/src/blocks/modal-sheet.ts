// A form sheet over the page: a backdrop holding one panel with a close
// button, closed by that button, a click on the backdrop or Escape.

import { translate } from "../i18n/i18n";
import { releaseFocus, trapFocus } from "./focus-trap";

export interface ModalSheetOptions {
  backdropClass: string;
  panelClass: string;
  /** Marks the panel as a modal dialog for assistive technology. */
  dialog?: boolean;
  /** Shown with the close button in a header row; without it the button sits alone in the panel. */
  title?: HTMLElement;
  trapFocus?: boolean;
  /** True while a picker open over the sheet owns Escape. */
  escapeHeld?: () => boolean;
  onClose?: () => void;
}

export interface ModalSheet {
  backdrop: HTMLElement;
  panel: HTMLElement;
  close(): void;
}

export function openModalSheet(options: ModalSheetOptions): ModalSheet {
  const backdrop = document.createElement("div");
  backdrop.className = options.backdropClass;
  const panel = document.createElement("div");
  panel.className = options.panelClass;
  if (options.dialog) {
    panel.setAttribute("role", "dialog");
    panel.setAttribute("aria-modal", "true");
  }
  const closeButton = document.createElement("button");
  closeButton.type = "button";
  closeButton.className = "definition-form-modal-close";
  closeButton.textContent = "✕";
  closeButton.setAttribute("aria-label", translate("app.close"));
  if (options.title) {
    const header = document.createElement("div");
    header.className = "definition-form-modal-header";
    header.append(options.title, closeButton);
    panel.append(header);
  } else {
    panel.append(closeButton);
  }
  backdrop.append(panel);
  document.body.append(backdrop);
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || options.escapeHeld?.()) return;
    event.preventDefault();
    close();
  };
  function close(): void {
    if (!backdrop.isConnected) return;
    document.removeEventListener("keydown", onKey, true);
    if (options.trapFocus) releaseFocus(panel);
    backdrop.remove();
    options.onClose?.();
  }
  closeButton.addEventListener("click", close);
  backdrop.addEventListener("click", (event) => {
    if (event.target === backdrop) close();
  });
  document.addEventListener("keydown", onKey, true);
  if (options.trapFocus) trapFocus(panel);
  return { backdrop, panel, close };
}
