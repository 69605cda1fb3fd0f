// Where a photo comes from when the host's own dialog is not there: the
// fallback dialog (a dropped or chosen file, or a pasted image: never a path
// the page names, which the core does not read), the source
// chooser of mobile devices (gallery or camera), and the texts of their
// failures.

import { openLayer, type Layer } from "../blocks/overlay-stack";
import { isHttpHost } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { dismissCommandToast, showCommandToast } from "./toast";

/** What the dialog and the chooser hand a picked photo to; rejects on failure. */
export interface PhotoSink {
  byPath(path: string): Promise<void>;
  byFile(file: File): Promise<void>;
}

const CAMERA_ERRORS: Readonly<Record<string, string>> = {
  Cancelled: "Camera operation was cancelled by user",
  PermissionDenied: "Camera permission denied",
  NoCameraAvailable: "No camera available on this device",
};

/** The text of a photo failure, including the camera's structured errors. */
export function photoErrorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  if (typeof err === "object" && err !== null) {
    const record = err as Record<string, unknown>;
    if (typeof record["message"] === "string") return record["message"];
    const tag = typeof record["type"] === "string" ? record["type"] : typeof record["kind"] === "string" ? record["kind"] : null;
    for (const [name, text] of Object.entries(CAMERA_ERRORS)) {
      if (tag === name || name in record) return text;
    }
    for (const name of ["ReadFailed", "Unknown"]) {
      if (typeof record[name] === "string") return record[name] as string;
      if (tag === name) {
        const detail = record["message"] ?? record["detail"] ?? record["error"];
        if (typeof detail === "string") return detail;
      }
    }
    try {
      return JSON.stringify(err);
    } catch {
      return "Unknown error";
    }
  }
  return err === undefined || err === null ? "Unknown error" : String(err);
}

export function isCancellation(err: unknown): boolean {
  return /cancel/i.test(photoErrorText(err));
}

// The text of the last photo failure shown, taken down once a photo is added.
let failureShown: string | null = null;

export function photoFailureToast(err: unknown): void {
  failureShown = translate("toast.failedAddPhoto", { error: photoErrorText(err) });
  showCommandToast(failureShown);
}

/** A photo was added: an earlier failure's toast, while still up, is no longer true. */
export function clearPhotoFailureToast(): void {
  if (failureShown !== null) dismissCommandToast(failureShown);
  failureShown = null;
}

/** A hidden file input for images, clicked at once; `capture` asks for the camera. */
export function pickImageWithFileInput(onFile: (file: File) => void, capture?: "environment"): void {
  const input = document.createElement("input");
  input.type = "file";
  input.accept = "image/*";
  if (capture) input.setAttribute("capture", capture);
  input.hidden = true;
  input.addEventListener("change", () => {
    const file = input.files?.[0];
    input.remove();
    if (file) onFile(file);
  });
  input.addEventListener("cancel", () => input.remove());
  document.body.append(input);
  input.click();
}

// ---- The fallback dialog ---------------------------------------------------------

let pickOverlay: HTMLElement | null = null;
let pickLayer: Layer | null = null;
let pickSettle: ((added: boolean) => void) | null = null;

export function isPhotoPickDialogOpen(): boolean {
  return pickOverlay !== null;
}

function closePhotoPickDialog(added: boolean): void {
  const overlay = pickOverlay;
  const settle = pickSettle;
  pickOverlay = null;
  pickSettle = null;
  pickLayer?.release();
  pickLayer = null;
  overlay?.remove();
  settle?.(added);
}

function button(id: string, key: string, className: string): HTMLButtonElement {
  const el = document.createElement("button");
  el.type = "button";
  el.id = id;
  el.className = className;
  el.dataset["i18n"] = key;
  el.textContent = translate(key);
  return el;
}

/** The drop zone where no file chooser can open: a target, not a button. */
function dropArea(): HTMLElement {
  const el = document.createElement("div");
  el.id = "photo-pick-drop";
  el.className = "photo-pick-drop photo-pick-drop--only";
  el.dataset["i18n"] = "photo.pickDrop";
  el.textContent = translate("photo.pickDrop");
  return el;
}

/**
 * The dialog that takes a photo from a drop, a chosen file or the clipboard; settles
 * true once one was added, false when cancelled. A second call while it is
 * open settles false at once. `reason` says why the host's own dialog did not
 * come; with `chooser` false the drop zone only takes drops, for a host whose
 * file chooser, which the page's file input opens too, cannot open.
 */
export function openPhotoPickDialog(sink: PhotoSink, options: { reason?: string; chooser?: boolean } = {}): Promise<boolean> {
  if (pickOverlay) return Promise.resolve(false);
  const overlay = document.createElement("div");
  overlay.id = "photo-pick-overlay";
  overlay.className = "photo-pick-overlay";
  const sheet = document.createElement("div");
  sheet.id = "photo-pick-sheet";
  sheet.className = "photo-pick-sheet sheet";
  sheet.setAttribute("role", "dialog");
  sheet.setAttribute("aria-modal", "true");
  sheet.setAttribute("aria-label", translate("photo.pickTitle"));

  const title = document.createElement("h2");
  title.className = "photo-pick-title";
  title.textContent = translate("photo.pickTitle");
  const hint = document.createElement("p");
  hint.className = "photo-pick-hint";
  hint.textContent = translate(isHttpHost() ? "photo.pickHintUt" : "photo.pickHint");

  const chooser = options.chooser !== false;
  const drop = chooser ? button("photo-pick-drop", "photo.pickDrop", "photo-pick-drop") : dropArea();
  const paste = button("photo-pick-paste", "photo.pickPaste", "btn btn-ghost");
  const cancel = button("photo-pick-cancel", "common.cancel", "btn btn-ghost");
  const actions = document.createElement("div");
  actions.className = "photo-pick-actions";
  actions.append(paste, cancel);

  sheet.append(title);
  if (options.reason) {
    // Why the desktop's own dialog did not come.
    const reason = document.createElement("p");
    reason.className = "photo-pick-reason";
    reason.setAttribute("role", "status");
    reason.textContent = options.reason;
    sheet.append(reason);
  }
  sheet.append(hint, drop, actions);
  overlay.append(sheet);

  // One add at a time; a failure leaves the dialog open for another try.
  let adding = false;
  const attempt = async (add: () => Promise<void>) => {
    if (adding) return;
    adding = true;
    try {
      await add();
    } catch (err) {
      photoFailureToast(err);
      return;
    } finally {
      adding = false;
    }
    if (pickOverlay === overlay) closePhotoPickDialog(true);
  };
  const addFile = (file: File) => void attempt(() => sink.byFile(file));

  if (chooser) drop.addEventListener("click", () => pickImageWithFileInput(addFile));
  drop.addEventListener("dragover", (event) => {
    event.preventDefault();
    drop.classList.add("photo-pick-drop--active");
  });
  drop.addEventListener("dragleave", () => drop.classList.remove("photo-pick-drop--active"));
  drop.addEventListener("drop", (event) => {
    event.preventDefault();
    drop.classList.remove("photo-pick-drop--active");
    const file = event.dataTransfer?.files?.[0];
    if (file && file.type.startsWith("image/")) addFile(file);
  });
  paste.addEventListener("click", () => void pasteImage(addFile));
  cancel.addEventListener("click", () => closePhotoPickDialog(false));
  overlay.addEventListener("click", (event) => {
    if (event.target === overlay) closePhotoPickDialog(false);
  });

  document.body.append(overlay);
  pickOverlay = overlay;
  pickLayer = openLayer({
    overlay: "photo-pick-dialog",
    backdrop: overlay,
    dialog: sheet,
    close: () => closePhotoPickDialog(false),
    initialFocus: chooser ? drop : paste,
  });
  return new Promise((resolve) => {
    pickSettle = resolve;
  });
}

async function pasteImage(addFile: (file: File) => void): Promise<void> {
  try {
    const clipboard = navigator.clipboard as (Clipboard & { read?: () => Promise<ClipboardItem[]> }) | undefined;
    if (!clipboard?.read) throw new Error("Clipboard is not available");
    const items = await clipboard.read();
    for (const item of items) {
      const type = item.types.find((t) => t.startsWith("image/"));
      if (!type) continue;
      const blob = await item.getType(type);
      addFile(new File([blob], "pasted.png", { type }));
      return;
    }
    showCommandToast(translate("toast.noClipboardImage"));
  } catch (err) {
    photoFailureToast(err);
  }
}

// ---- The source chooser of mobile devices ----------------------------------------

let sourceChooser: HTMLElement | null = null;
let sourceBackdrop: HTMLElement | null = null;
let sourceLayer: Layer | null = null;
let onSource: ((source: "gallery" | "camera") => void) | null = null;

export function isPhotoSourceChooserOpen(): boolean {
  return sourceChooser?.classList.contains("fab-type-chooser--visible") === true;
}

export function closePhotoSourceChooser(): void {
  sourceChooser?.classList.remove("fab-type-chooser--visible");
  sourceLayer?.release();
  sourceLayer = null;
  sourceBackdrop?.remove();
  sourceBackdrop = null;
  onSource = null;
}

function ensureSourceChooser(): HTMLElement {
  if (sourceChooser) return sourceChooser;
  const el = document.createElement("div");
  el.className = "fab-type-chooser photo-source-chooser";
  el.setAttribute("aria-label", translate("thing.addPhoto"));
  for (const [source, key] of [
    ["gallery", "photoSource.gallery"],
    ["camera", "photoSource.camera"],
  ] as const) {
    const choice = document.createElement("button");
    choice.type = "button";
    choice.className = "fab-type-chooser-btn";
    choice.dataset["source"] = source;
    // Kept once made: the page repaints its marked texts when the language changes.
    choice.dataset["i18n"] = key;
    choice.textContent = translate(key);
    el.append(choice);
  }
  el.addEventListener("click", (event) => {
    const choice = event.target instanceof Element ? event.target.closest<HTMLElement>("[data-source]") : null;
    const source = choice?.dataset["source"];
    if (source !== "gallery" && source !== "camera") return;
    const handler = onSource;
    closePhotoSourceChooser();
    handler?.(source);
  });
  document.body.append(el);
  sourceChooser = el;
  return el;
}

/** Asks gallery or camera; the choice goes to `choose`, a tap beside it closes it. */
export function openPhotoSourceChooser(choose: (source: "gallery" | "camera") => void): void {
  if (isPhotoSourceChooserOpen()) return;
  const el = ensureSourceChooser();
  const backdrop = document.createElement("div");
  backdrop.className = "fab-type-chooser-backdrop";
  backdrop.addEventListener("click", () => closePhotoSourceChooser(), { once: true });
  document.body.insertBefore(backdrop, el);
  sourceBackdrop = backdrop;
  onSource = choose;
  el.classList.add("fab-type-chooser--visible");
  sourceLayer = openLayer({ overlay: "photo-source-chooser", backdrop, dialog: el, close: closePhotoSourceChooser });
}

/**
 * The native camera's answer: a path (plain, or a "file://" URL, decoded) or
 * else base64 image data.
 */
export function cameraResult(result: string): { path: string } | { base64: string } {
  if (result.startsWith("file:") || result.startsWith("/")) {
    const stripped = result.startsWith("file://") ? result.slice("file://".length) : result.startsWith("file:") ? result.slice("file:".length) : result;
    try {
      return { path: decodeURIComponent(stripped) };
    } catch {
      return { path: stripped };
    }
  }
  return { base64: result };
}

/** Forgets the dialog and the chooser; for tests. */
export function resetPhotoPickForTests(): void {
  failureShown = null;
  closePhotoPickDialog(false);
  closePhotoSourceChooser();
  sourceChooser?.remove();
  sourceChooser = null;
}
