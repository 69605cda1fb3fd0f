// The one stack of every overlay the page shows: sheets, dialogs, pickers and
// choosers, whether declared in the page or built on demand. The newest layer
// sits above the one it was opened from, holds the focus (trapped in its
// dialog), and is the only one Escape closes; closing it gives the focus back
// to where it came from.
//
// A screen that opens an overlay calls `openLayer` and, when the overlay goes
// away by any road (its close button, Escape, a choice, a backdrop click),
// `release` on the layer it got. The overlays declared in the page are
// followed by their `hidden` attribute (`watchStaticOverlays`), so their
// screens need not know the stack.

import { isFocusTrapped, releaseFocus, trapFocus } from "./focus-trap";

export interface LayerOptions {
  /** The overlay's name in the list of overlays the browser tests open (`data-overlay`). */
  overlay: string;
  /** The full-window element that is raised above the layer below (the dialog's parent, or its sibling just beneath it). */
  backdrop: HTMLElement;
  /** The sheet itself: the focus is trapped in it. */
  dialog: HTMLElement;
  /** Closes the overlay the way its close button does (Escape calls it); it must lead to `release`. */
  close: () => void;
  initialFocus?: HTMLElement | null;
  /** False for a screen that traps the focus itself. */
  trapFocus?: boolean;
}

export interface Layer {
  readonly overlay: string;
  readonly backdrop: HTMLElement;
  readonly dialog: HTMLElement;
  /** Takes the layer off the stack and gives the focus back (unless told not to); safe to call twice. */
  release(options?: { restoreFocus?: boolean }): void;
}

interface Entry extends Layer {
  close: () => void;
  trapped: boolean;
  /** Finds the opener again when the page drew it anew while the layer was open. */
  openerSelector: string | null;
}

const stack: Entry[] = [];
// One per followed page overlay: brings the stack in line with its `hidden` attribute.
const followers: (() => void)[] = [];
let syncing = false;

/** Brings the followed page overlays onto (or off) the stack now, before the observers would. */
function syncStaticOverlays(): void {
  if (syncing) return;
  syncing = true;
  try {
    for (const sync of followers) sync();
  } finally {
    syncing = false;
  }
}
// What a backdrop's own stylesheet gives it, read before the stack raises it.
const baseZ = new WeakMap<HTMLElement, number>();
const listening = new WeakSet<Document>();
// The control a person last pressed (clicked, or Enter and Space on it). Pickers swallow the press so
// the focus stays in the form, yet the sheet they open must give the focus back to them.
let pressed: HTMLElement | null = null;
const FOCUSABLE_PRESS = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function notePress(event: Event): void {
  const target = event.target instanceof Element ? event.target.closest<HTMLElement>(FOCUSABLE_PRESS) : null;
  if (target) pressed = target;
}

const followed = new WeakSet<Document>();

/** Follows the presses of one document, from the first layer on (and from start-up, see watchStaticOverlays). */
function followPresses(doc: Document): void {
  if (followed.has(doc)) return;
  followed.add(doc);
  doc.addEventListener("pointerdown", notePress, true);
  doc.addEventListener("click", notePress, true);
}

function quote(value: string): string {
  return `"${value.replace(/["\\]/g, "\\$&")}"`;
}

/**
 * A selector that finds an opener again after a repaint replaced it (a list
 * row, a decision button, a field's control): by its id, else by what marks
 * its row, decision or field, and its first class.
 */
export function openerSelectorOf(opener: Element | null): string | null {
  if (!(opener instanceof HTMLElement) || opener === opener.ownerDocument.body) return null;
  if (opener.id) return `#${cssIdent(opener.id)}`;
  const cls = opener.classList[0] ? `.${cssIdent(opener.classList[0])}` : opener.tagName.toLowerCase();
  const decision = opener.dataset["decisionId"];
  if (decision) return `[data-decision-id=${quote(decision)}]`;
  const marks: [string, string][] = [
    ["thingId", "data-thing-id"],
    ["thingsCollectionId", "data-things-collection-id"],
    ["fieldId", "data-field-id"],
    ["budgetId", "data-budget-id"],
  ];
  for (const [key, attr] of marks) {
    const holder = opener.closest<HTMLElement>(`[${attr}]`);
    const value = holder?.dataset[key];
    if (holder && value) return `[${attr}=${quote(value)}] ${cls}${opener.classList[1]?.startsWith(opener.classList[0] ?? "") ? `.${cssIdent(opener.classList[1])}` : ""}`;
  }
  return null;
}

function cssIdent(value: string): string {
  return value.replace(/[^a-zA-Z0-9_-]/g, (c) => `\\${c}`);
}

/** Where a new layer's focus goes back to: the control just pressed to open it, else the focused element. */
function openerFor(dialog: HTMLElement): Element | null {
  // The press is forgotten at every change of the stack, so it is the one that led to this layer.
  const candidate = pressed;
  if (candidate && candidate.isConnected && !dialog.contains(candidate)) return candidate;
  return dialog.ownerDocument.activeElement;
}

function cssZIndex(backdrop: HTMLElement): number {
  const known = baseZ.get(backdrop);
  if (known !== undefined) return known;
  const view = backdrop.ownerDocument.defaultView;
  const value = Number.parseInt(view?.getComputedStyle(backdrop).zIndex ?? "", 10);
  const z = Number.isFinite(value) ? value : 0;
  baseZ.set(backdrop, z);
  return z;
}

function applyDepths(): void {
  let below = 0;
  stack.forEach((entry, index) => {
    const z = Math.max(cssZIndex(entry.backdrop), below + 2);
    entry.backdrop.style.zIndex = String(z);
    // A sheet beside its backdrop (not inside it) stands just above it.
    if (!entry.backdrop.contains(entry.dialog)) entry.dialog.style.zIndex = String(z + 1);
    entry.backdrop.dataset["overlayDepth"] = String(index + 1);
    below = z;
  });
}

function onKeyDown(event: KeyboardEvent): void {
  if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
  syncStaticOverlays();
  const top = stack[stack.length - 1];
  if (!top) return;
  // The topmost layer only: the layers below and the page's own keys never see it.
  event.preventDefault();
  event.stopPropagation();
  top.close();
}

function listenOnce(doc: Document): void {
  if (listening.has(doc)) return;
  listening.add(doc);
  // Bubbling on the document: a widget inside the sheet that owns Escape
  // (a suggestion list, say) handles it first and prevents the default;
  // the page's global keys on the window come after.
  doc.addEventListener("keydown", onKeyDown);
}

export function openLayer(options: LayerOptions): Layer {
  // A page overlay shown just before in this task is below the new layer, not above it.
  syncStaticOverlays();
  const existing = stack.find((entry) => entry.dialog === options.dialog);
  if (existing) {
    // Opened again while shown: it comes to the top and keeps where it came from.
    stack.splice(stack.indexOf(existing), 1);
    stack.push(existing);
    existing.close = options.close;
    applyDepths();
    return existing;
  }
  const trapped = options.trapFocus !== false;
  followPresses(options.dialog.ownerDocument);
  const opener = openerFor(options.dialog);
  pressed = null;
  const openerSelector = openerSelectorOf(opener);
  const entry: Entry = {
    overlay: options.overlay,
    backdrop: options.backdrop,
    dialog: options.dialog,
    close: options.close,
    trapped,
    openerSelector,
    release: (how) => releaseLayer(entry, how?.restoreFocus !== false),
  };
  options.backdrop.dataset["overlay"] = options.overlay;
  options.dialog.dataset["overlaySheet"] = options.overlay;
  stack.push(entry);
  applyDepths();
  listenOnce(options.dialog.ownerDocument);
  if (trapped) trapFocus(options.dialog, { initialFocus: options.initialFocus ?? null, opener });
  return entry;
}

function releaseLayer(entry: Entry, restoreFocus: boolean): void {
  const at = stack.indexOf(entry);
  if (at < 0) return;
  pressed = null;
  stack.splice(at, 1);
  delete entry.backdrop.dataset["overlayDepth"];
  entry.backdrop.style.removeProperty("z-index");
  if (!entry.backdrop.contains(entry.dialog)) entry.dialog.style.removeProperty("z-index");
  applyDepths();
  if (entry.trapped) releaseFocus(entry.dialog, { restore: restoreFocus });
  // The opener was drawn anew while the layer was open: the focus goes to the one that took its place.
  const doc = entry.dialog.ownerDocument;
  const active = doc.activeElement;
  const stranded = active === null || active === doc.body || entry.backdrop.contains(active) || entry.dialog.contains(active);
  if (restoreFocus && entry.openerSelector && stranded) {
    const again = [...doc.querySelectorAll<HTMLElement>(entry.openerSelector)].find((el) => !el.closest("[hidden]") && !entry.dialog.contains(el));
    again?.focus({ preventScroll: true });
  }
}

/** The layer of a dialog or backdrop, when it is shown. */
export function layerOf(element: Element): Layer | null {
  return stack.find((entry) => entry.dialog === element || entry.backdrop === element) ?? null;
}

export function topLayer(): Layer | null {
  syncStaticOverlays();
  return stack[stack.length - 1] ?? null;
}

export function layerCount(): number {
  syncStaticOverlays();
  return stack.length;
}

/** Closes the topmost layer as Escape does; false when none is open. */
export function closeTopLayer(): boolean {
  syncStaticOverlays();
  const top = stack[stack.length - 1];
  if (!top) return false;
  top.close();
  return true;
}

/** An overlay declared in the page: its backdrop, its sheet and the button that closes it. */
export interface StaticOverlay {
  backdrop: HTMLElement;
  close: () => void;
}

function sheetOf(backdrop: HTMLElement): HTMLElement {
  return backdrop.querySelector<HTMLElement>('[role="dialog"]') ?? backdrop;
}

function follow(overlay: StaticOverlay): void {
  const { backdrop } = overlay;
  let layer: Layer | null = null;
  const sync = () => {
    const shown = !backdrop.hidden && backdrop.isConnected;
    if (shown && !layer) {
      // A screen that trapped the focus itself (with a field to start on) keeps its trap.
      const dialog = sheetOf(backdrop);
      layer = openLayer({ overlay: backdrop.id, backdrop, dialog, close: overlay.close, trapFocus: !isFocusTrapped(dialog) });
    } else if (!shown && layer) {
      const gone = layer;
      layer = null;
      gone.release();
    }
  };
  const view = backdrop.ownerDocument.defaultView;
  const Observer = view?.MutationObserver ?? globalThis.MutationObserver;
  new Observer(syncStaticOverlays).observe(backdrop, { attributes: true, attributeFilter: ["hidden"] });
  followers.push(sync);
  syncStaticOverlays();
}

/** The button that closes a page overlay: the one its id names ("x-overlay" has "x-close"), else its first close button. */
export function closeButtonOf(backdrop: HTMLElement): HTMLElement | null {
  const byId = backdrop.id ? backdrop.querySelector<HTMLElement>(`#${backdrop.id.replace(/-overlay$/, "-close")}`) : null;
  return byId ?? backdrop.querySelector<HTMLElement>("[data-overlay-close], .sheet-close, [id$='-close'], [id$='-cancel-btn']");
}

/**
 * Follows every overlay declared in the page (a backdrop whose id ends in
 * "-overlay" holding a dialog): shown, it becomes the top layer; Escape
 * presses its close button. Runs once when the shell is wired.
 */
export function watchStaticOverlays(root: ParentNode = document): void {
  const node = root as Node;
  followPresses(node.nodeType === node.DOCUMENT_NODE ? (node as Document) : (node.ownerDocument as Document));
  for (const backdrop of root.querySelectorAll<HTMLElement>('[id$="-overlay"]')) {
    if (!backdrop.querySelector('[role="dialog"]') || backdrop.dataset["overlayWatched"] === "1") continue;
    backdrop.dataset["overlayWatched"] = "1";
    follow({
      backdrop,
      close: () => {
        const button = closeButtonOf(backdrop);
        if (button) button.click();
        else backdrop.hidden = true;
      },
    });
  }
}

/** Forgets every layer; for tests. */
export function resetOverlayStackForTests(): void {
  while (stack.length > 0) stack[stack.length - 1]?.release();
  followers.length = 0;
}
