// Focus trap of modal dialogs: Tab and Shift+Tab cycle inside the topmost
// trapped dialog; releasing gives the focus back to where it was.

import { clock } from "../clock";

interface TrapEntry {
  dialog: HTMLElement;
  opener: Element | null;
  onKey: (event: KeyboardEvent) => void;
}

const stack: TrapEntry[] = [];
const listening = new WeakSet<Document>();

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"])';

export function focusableElements(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) =>
      !el.hasAttribute("disabled") &&
      el.getAttribute("aria-hidden") !== "true" &&
      el.tabIndex !== -1 &&
      !el.closest("[hidden]"),
  );
}

function focusWithoutScroll(el: HTMLElement): void {
  try {
    el.focus({ preventScroll: true });
  } catch {
    el.focus();
  }
}

function cycle(dialog: HTMLElement, event: KeyboardEvent): void {
  if (event.key !== "Tab") return;
  const items = focusableElements(dialog);
  const active = dialog.ownerDocument.activeElement;
  if (items.length === 0) {
    event.preventDefault();
    focusWithoutScroll(dialog);
    return;
  }
  const first = items[0] as HTMLElement;
  const last = items[items.length - 1] as HTMLElement;
  const outside = !active || !dialog.contains(active);
  if (event.shiftKey) {
    if (outside || active === first || active === dialog) {
      event.preventDefault();
      focusWithoutScroll(last);
    }
  } else if (outside || active === last) {
    event.preventDefault();
    focusWithoutScroll(first);
  }
}

function listenOnce(doc: Document): void {
  if (listening.has(doc)) return;
  listening.add(doc);
  // One listener for every trap: only the topmost dialog takes the key.
  doc.addEventListener("keydown", (event) => {
    const top = stack[stack.length - 1];
    if (top && top.dialog.ownerDocument === doc) top.onKey(event);
  });
}

export interface TrapOptions {
  initialFocus?: HTMLElement | null;
  /** Where the focus goes back to on release; the focused element by default. */
  opener?: Element | null;
}

export function trapFocus(dialog: HTMLElement, options: TrapOptions = {}): void {
  dialog.setAttribute("role", "dialog");
  dialog.setAttribute("aria-modal", "true");
  if (!dialog.hasAttribute("tabindex")) dialog.tabIndex = -1;
  const doc = dialog.ownerDocument;
  // Trapping a dialog again keeps the element it first came from.
  const earlier = stack.find((entry) => entry.dialog === dialog)?.opener;
  releaseFocus(dialog, { restore: false });
  const opener = earlier ?? options.opener ?? doc.activeElement;
  stack.push({ dialog, opener, onKey: (event) => cycle(dialog, event) });
  listenOnce(doc);
  clock().requestAnimationFrame(() => {
    if (!stack.some((entry) => entry.dialog === dialog)) return;
    const target = options.initialFocus ?? focusableElements(dialog)[0] ?? dialog;
    // Focusing flushes style and layout first, even on the focused element.
    if (doc.activeElement !== target) focusWithoutScroll(target);
  });
}

export function releaseFocus(dialog: HTMLElement, options: { restore?: boolean } = {}): void {
  const at = stack.findIndex((entry) => entry.dialog === dialog);
  if (at < 0) return;
  const [entry] = stack.splice(at, 1);
  const opener = entry?.opener;
  if (options.restore !== false && opener && opener.isConnected && typeof (opener as HTMLElement).focus === "function") {
    focusWithoutScroll(opener as HTMLElement);
  }
}

export function isFocusTrapped(dialog: HTMLElement): boolean {
  return stack.some((entry) => entry.dialog === dialog);
}

/** The topmost trapped dialog, if any. */
export function topTrappedDialog(): HTMLElement | null {
  return stack[stack.length - 1]?.dialog ?? null;
}
