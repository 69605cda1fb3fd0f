// A form sheet over the page: a backdrop holding one panel with a close
// button, closed by that button, a click on the backdrop or Escape. It is a
// layer of the overlay stack: above the sheet it was opened from, the only
// one Escape closes, and the focus goes back where it was when it closes.

import { translate } from "../i18n/i18n";
import { openLayer } from "./overlay-stack";

export interface ModalSheetOptions {
  backdropClass: string;
  panelClass: string;
  /** The overlay's name in the overlay list of the browser tests; the backdrop's first class by default. */
  overlay?: string;
  /** Marks the panel as a modal dialog for assistive technology. */
  dialog?: boolean;
  /** Shown with the close button in a header row; without it the button sits alone in the panel. */
  title?: HTMLElement;
  /** Every sheet traps the focus unless this is false. */
  trapFocus?: boolean;
  /** True while something inside the sheet owns Escape (pickers above it are layers of their own). */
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
  function close(): void {
    if (!backdrop.isConnected) return;
    layer.release();
    backdrop.remove();
    options.onClose?.();
  }
  closeButton.addEventListener("click", close);
  backdrop.addEventListener("click", (event) => {
    if (event.target === backdrop) close();
  });
  const layer = openLayer({
    overlay: options.overlay ?? options.backdropClass.trim().split(/\s+/)[0] ?? "modal-sheet",
    backdrop,
    dialog: panel,
    close: () => {
      if (!options.escapeHeld?.()) close();
    },
    trapFocus: options.trapFocus !== false,
  });
  return { backdrop, panel, close };
}
