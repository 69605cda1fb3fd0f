// The full-window photo viewer, loaded as a chunk of its own the first time a
// photo is opened. It shows the thumbnail at once, then the full image from
// the local blob store, retrying while the blob still travels through the
// relay; it pages through the photos of the same parent and offers download,
// share and the thing's actions. A photo that arrives with fewer bytes than
// its size is an error: the thumbnail stays.

import {
  canSharePhotoFiles,
  downloadPhotoBlob,
  getPhotoBlob,
  getSiblingPhotos,
  getThing,
  photoBlobFromResult,
  photoSaveName,
  sharePhotoBlob,
  syncPhotoBlob,
  type PhotoDownloadOutcome,
} from "../api/things";
import { openLayer, type Layer } from "../blocks/overlay-stack";
import { isMobileDevice } from "../blocks/platform";
import { clock, sleep } from "../clock";
import { listenNativeGestures } from "../host/gestures";
import { isHostDeferredError, listen } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { findWorkspaceNode } from "../process/workspace";
import { showCommandToast, toastHostDeferred } from "../sheets/toast";
import { uiState, type ThingNode, type WorkspaceNode } from "../state/ui-state";
import { seams } from "../things/screen-seams";
import { syncThingsSelectionClasses } from "../things/selection";

/** Waits before each attempt at the full image. */
export const FULL_IMAGE_RETRY_DELAYS_MS = [0, 400, 1000, 2500, 5000, 15000, 30000, 60000] as const;
export const STATUS_MS = 3500;

interface Shown {
  thingId: string | null;
  label: string | null;
  ids: string[];
  index: number;
  contentHash: string | null;
  collectionId: string | null;
  objectUrl: string | null;
  blob: Blob | null;
  loadedHash: string | null;
}

const shown: Shown = {
  thingId: null,
  label: null,
  ids: [],
  index: 0,
  contentHash: null,
  collectionId: null,
  objectUrl: null,
  blob: null,
  loadedHash: null,
};

let overlay: HTMLElement | null = null;
let track: HTMLElement | null = null;
let dots: HTMLElement | null = null;
let statusEl: HTMLElement | null = null;
let prevBtn: HTMLButtonElement | null = null;
let nextBtn: HTMLButtonElement | null = null;
let downloadBtn: HTMLButtonElement | null = null;
let layer: Layer | null = null;
let listening = false;
let statusTimer: number | null = null;

function visible(): boolean {
  return overlay?.classList.contains("photo-viewer-overlay--visible") === true;
}

function button(id: string, text: string, ariaKey: string, titleKey?: string): HTMLButtonElement {
  const el = document.createElement("button");
  el.type = "button";
  el.id = id;
  el.className = id;
  el.textContent = text;
  el.setAttribute("aria-label", translate(ariaKey));
  el.dataset["i18nAria"] = ariaKey;
  if (titleKey) el.title = translate(titleKey);
  return el;
}

function onClick(el: HTMLElement, action: () => void): void {
  el.addEventListener("click", (event) => {
    event.preventDefault();
    event.stopPropagation();
    action();
  });
}

// Photos whose text recognition waits, and why, from the sibling photos' records.
const ocrWaiting = new Map<string, string>();
let ocrNote: HTMLElement | null = null;

/** A lasting note while the shown photo's text recognition waits (its models not downloaded yet). */
function paintOcrWaiting(): void {
  if (!ocrNote) return;
  const reason = shown.thingId ? ocrWaiting.get(shown.thingId) : undefined;
  ocrNote.hidden = reason === undefined;
  ocrNote.textContent = reason === undefined ? "" : translate("photo.ocrWaitingModels");
}

function showStatus(text: string): void {
  if (!statusEl) return;
  statusEl.textContent = text;
  statusEl.hidden = false;
  if (statusTimer !== null) clock().clearTimeout(statusTimer);
  statusTimer = clock().setTimeout(() => {
    statusTimer = null;
    if (statusEl && statusEl.textContent === text) statusEl.hidden = true;
  }, STATUS_MS);
}

function build(): HTMLElement {
  const root = document.createElement("div");
  root.id = "photo-viewer-overlay";
  root.className = "photo-viewer-overlay";
  root.setAttribute("role", "dialog");
  root.setAttribute("aria-modal", "true");
  root.setAttribute("aria-label", translate("photo.viewer"));
  const trackWrap = document.createElement("div");
  trackWrap.className = "photo-viewer-track-wrap";
  track = document.createElement("div");
  track.id = "photo-viewer-track";
  track.className = "photo-viewer-track";
  trackWrap.append(track);

  const chrome = document.createElement("div");
  chrome.className = "photo-viewer-chrome";
  const actions = document.createElement("div");
  actions.className = "photo-viewer-actions";
  downloadBtn = button("photo-viewer-download", "↓", "photo.downloadAria", "photo.downloadTitle");
  const thingActions = button("photo-viewer-thing-actions", "⋯", "photo.thingActionsAria");
  const share = button("photo-viewer-share", "⎘", "photo.shareAria", "photo.shareTitle");
  share.hidden = !canSharePhotoFiles();
  actions.append(downloadBtn, thingActions, share);
  const close = button("photo-viewer-close", "✕", "photo.closeAria");
  prevBtn = button("photo-viewer-prev", "‹", "photo.prevAria");
  nextBtn = button("photo-viewer-next", "›", "photo.nextAria");
  dots = document.createElement("div");
  dots.id = "photo-viewer-indicators";
  dots.className = "photo-viewer-indicators";
  statusEl = document.createElement("div");
  statusEl.id = "photo-viewer-status";
  statusEl.className = "photo-viewer-status";
  statusEl.setAttribute("role", "status");
  statusEl.setAttribute("aria-live", "polite");
  statusEl.hidden = true;
  ocrNote = document.createElement("div");
  ocrNote.id = "photo-viewer-ocr-note";
  ocrNote.className = "photo-viewer-ocr-note";
  ocrNote.setAttribute("role", "status");
  ocrNote.hidden = true;
  chrome.append(actions, close, prevBtn, nextBtn, dots, statusEl, ocrNote);
  root.append(trackWrap, chrome);

  onClick(downloadBtn, () => void download());
  onClick(share, () => void shareCurrent());
  onClick(thingActions, () => void openThingActions());
  onClick(close, closePhotoViewer);
  onClick(prevBtn, () => page(-1));
  onClick(nextBtn, () => page(1));
  pageOnDrag(trackWrap);
  document.body.append(root);
  return root;
}

// A drag of the photo sideways with the mouse pages, as a swipe does on a touch screen (the native gestures).
const DRAG_PAGE_PX = 48;

function pageOnDrag(surface: HTMLElement): void {
  let start: { x: number; y: number; id: number } | null = null;
  surface.addEventListener("pointerdown", (event) => {
    if (event.pointerType === "touch" || event.button !== 0) return;
    start = { x: event.clientX, y: event.clientY, id: event.pointerId };
    // The image is not dragged out as a file meanwhile.
    event.preventDefault();
  });
  surface.addEventListener("pointerup", (event) => {
    const from = start;
    start = null;
    if (!from || from.id !== event.pointerId) return;
    const dx = event.clientX - from.x;
    const dy = event.clientY - from.y;
    if (Math.abs(dx) >= DRAG_PAGE_PX && Math.abs(dx) > Math.abs(dy) * 1.5) page(dx < 0 ? 1 : -1);
  });
  surface.addEventListener("pointercancel", () => (start = null));
}

function listenOnce(): void {
  if (listening) return;
  listening = true;
  void listen("photo:blob-sync-done", (payload) => {
    const hash = (payload as { contentHash?: unknown } | null)?.contentHash;
    if (!visible() || hash !== shown.contentHash || shown.loadedHash === hash) return;
    const img = track?.querySelector<HTMLImageElement>(".photo-viewer-img");
    if (img && typeof hash === "string") void loadFullImage(img, hash, shown.collectionId ?? "", [0]);
  });
  void listen("photo:blob-sync-error", (payload) => {
    const p = payload as { contentHash?: unknown; error?: unknown } | null;
    if (!visible() || p?.contentHash !== shown.contentHash) return;
    if (p?.error === "blob not on relay") showCommandToast(translate("photo.waitingRelay"));
    else if (p?.error === "no relay URL configured") showCommandToast(translate("photo.notConnected"));
  });
  void listenNativeGestures((gesture) => {
    if (!visible()) return;
    if (gesture.kind === "swipe_left") page(1);
    else if (gesture.kind === "swipe_right") page(-1);
  }).catch(() => undefined);
}

function onKey(event: KeyboardEvent): void {
  if (!visible()) return;
  if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
    event.preventDefault();
    event.stopPropagation();
    page(event.key === "ArrowLeft" ? -1 : 1);
  }
}

function paintDots(): void {
  if (!dots || !prevBtn || !nextBtn) return;
  const many = shown.ids.length > 1;
  dots.hidden = !many;
  prevBtn.hidden = !many;
  nextBtn.hidden = !many;
  dots.replaceChildren();
  if (!many) return;
  shown.ids.forEach((_, i) => {
    const dot = document.createElement("span");
    dot.className = i === shown.index ? "photo-viewer-dot photo-viewer-dot--active" : "photo-viewer-dot";
    dots?.append(dot);
  });
}

function page(step: number): void {
  if (shown.ids.length < 2) return;
  shown.index = (shown.index + step + shown.ids.length) % shown.ids.length;
  shown.thingId = shown.ids[shown.index] ?? null;
  paintDots();
  void showCurrent();
}

function searchTree(node: WorkspaceNode | undefined, id: string, depth: number): ThingNode | null {
  if (!node || depth > 64) return null;
  if (node.type === "thing" && node.id === id) return node;
  for (const child of node.children ?? []) {
    const found = searchTree(child, id, depth + 1);
    if (found) return found;
  }
  return null;
}

/** The node and the collection whose tree holds it. */
function findNode(id: string): { node: ThingNode | null; collectionId: string | null } {
  const node = findWorkspaceNode(id);
  if (node) return { node, collectionId: uiState.currentThingsCollectionId };
  for (const [collectionId, collection] of uiState.thingsCollections) {
    const found = searchTree(collection.root, id, 0);
    if (found) return { node: found, collectionId };
  }
  return { node: null, collectionId: null };
}

function forgetImage(): void {
  if (shown.objectUrl) URL.revokeObjectURL(shown.objectUrl);
  shown.objectUrl = null;
  shown.blob = null;
}

async function showCurrent(): Promise<void> {
  const thingId = shown.thingId;
  if (!track || !thingId) return;
  track.replaceChildren();
  forgetImage();
  shown.contentHash = null;
  shown.collectionId = null;
  shown.loadedHash = null;
  const { node, collectionId } = findNode(thingId);
  let thumb = node?.photo_thumb ?? null;
  let hash = node?.photo_content_hash ?? null;
  shown.label = node?.label ?? null;
  paintOcrWaiting();
  if (!thumb || !hash || shown.label === null) {
    try {
      const thing = (await getThing(thingId)) as { label?: unknown; photo?: { thumb_data_url?: unknown; content_hash?: unknown } } | null;
      if (typeof thing?.photo?.thumb_data_url === "string") thumb = thing.photo.thumb_data_url;
      if (typeof thing?.photo?.content_hash === "string") hash = thing.photo.content_hash;
      if (typeof thing?.label === "string") shown.label = thing.label;
    } catch {
      // The thumbnail or the hash stays missing.
    }
    if (shown.thingId !== thingId) return;
  }
  const collection = node?.photo_things_collection_id ?? collectionId ?? uiState.currentThingsCollectionId;
  const img = document.createElement("img");
  img.className = "photo-viewer-img";
  img.alt = "";
  if (thumb) img.src = thumb;
  track.append(img);
  shown.contentHash = hash;
  shown.collectionId = collection;
  if (hash && collection) {
    syncPhotoBlob(hash, collection, thingId);
    void loadFullImage(img, hash, collection, FULL_IMAGE_RETRY_DELAYS_MS);
  }
}

async function fetchBlob(hash: string, collection: string): Promise<Blob> {
  const result = await getPhotoBlob(hash, collection, shown.thingId);
  return photoBlobFromResult(result, hash);
}

async function loadFullImage(img: HTMLImageElement, hash: string, collection: string, delays: readonly number[]): Promise<void> {
  if (shown.loadedHash === hash && shown.blob) return;
  for (const delay of delays) {
    if (delay > 0) await sleep(delay);
    if (!img.isConnected) return;
    let blob: Blob;
    try {
      blob = await fetchBlob(hash, collection);
    } catch (err) {
      console.warn("[photo-viewer] full image not ready", err);
      continue;
    }
    if (!img.isConnected) return;
    const old = img.src;
    forgetImage();
    try {
      const url = URL.createObjectURL(blob);
      shown.objectUrl = url;
      shown.blob = blob;
      img.src = url;
    } catch {
      shown.blob = null;
      img.src = old;
    }
    shown.loadedHash = hash;
    return;
  }
}

/** The kept blob, else the blob fetched now (and kept); null without one. */
async function currentBlob(): Promise<Blob | null> {
  if (shown.blob) return shown.blob;
  if (!shown.contentHash || !shown.collectionId) return null;
  try {
    shown.blob = await fetchBlob(shown.contentHash, shown.collectionId);
    return shown.blob;
  } catch (err) {
    console.warn("[photo-download] blob not ready", err);
    return null;
  }
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function isAbort(err: unknown): boolean {
  return typeof err === "object" && err !== null && (err as { name?: unknown }).name === "AbortError";
}

function savedText(outcome: PhotoDownloadOutcome): string {
  if (outcome.method === "share") return translate("photo.chooseSaveApp");
  const path = outcome.path;
  if (path.includes("DCIM") || path.includes("Camera")) return translate("photo.savedCameraRoll");
  if (path.includes("Download")) return translate("photo.savedDownloads");
  const name = path.split(/[\\/]/).filter(Boolean).pop() ?? path;
  return translate("photo.savedPath", { name });
}

async function download(): Promise<void> {
  const btn = downloadBtn;
  if (!btn || btn.disabled) return;
  btn.disabled = true;
  btn.classList.add("photo-viewer-download--busy");
  showStatus(translate("photo.preparing"));
  try {
    const blob = await currentBlob();
    if (!blob || !shown.contentHash || !shown.collectionId) {
      showStatus(translate("photo.notReadyYet"));
      showCommandToast(translate("photo.notReadyDownload"));
      return;
    }
    const filename = photoSaveName(shown.label, shown.contentHash, blob.type || "image/jpeg");
    showStatus(translate(isMobileDevice() ? "photo.openingShareSheet" : "photo.saving"));
    console.info("[photo-download] saving", filename);
    const outcome = await downloadPhotoBlob(blob, filename, shown.contentHash, shown.collectionId);
    if (outcome.method === "share") {
      showStatus(translate("photo.chooseSaveApp"));
      showCommandToast(translate("photo.chooseSaveAppToast"));
    } else {
      const text = savedText(outcome);
      showStatus(text);
      showCommandToast(text);
    }
  } catch (err) {
    if (isAbort(err)) {
      showStatus(translate("photo.saveCancelled"));
    } else if (isHostDeferredError(err)) {
      toastHostDeferred(err.feature);
      showStatus(translate("host.deferred.contentHub"));
    } else {
      console.warn("[photo-download] failed", err);
      showStatus(translate("photo.saveFailedStatus", { error: errorText(err) }));
      showCommandToast(translate("photo.downloadFailed", { error: errorText(err) }));
    }
  } finally {
    btn.disabled = false;
    btn.classList.remove("photo-viewer-download--busy");
    btn.blur();
  }
}

async function shareCurrent(): Promise<void> {
  const blob = await currentBlob();
  if (!blob || !shown.contentHash) {
    showCommandToast(translate("photo.notReadyShare"));
    return;
  }
  try {
    await sharePhotoBlob(blob, photoSaveName(shown.label, shown.contentHash, blob.type || "image/jpeg"));
  } catch (err) {
    if (!isAbort(err)) showCommandToast(translate("photo.shareFailed", { error: errorText(err) }));
  }
}

async function openThingActions(): Promise<void> {
  const thingId = shown.thingId;
  if (!thingId) return;
  const { node } = findNode(thingId);
  let label = node?.label ?? null;
  if (!label) {
    try {
      const thing = (await getThing(thingId)) as { label?: unknown } | null;
      if (typeof thing?.label === "string") label = thing.label;
    } catch {
      // The id stands in.
    }
  }
  closePhotoViewer();
  uiState.thingsSelectedEntityId = thingId;
  syncThingsSelectionClasses();
  const top = uiState.workspaceStack[uiState.workspaceStack.length - 1];
  const parentId = top?.type === "thing" ? top.id : uiState.currentThingsCollectionId;
  if (!uiState.itemActionsOpen) seams.openItemActions({ thingId, label: label ?? thingId, parentId });
}

/** Opens the viewer on a photo thing. */
export async function openPhotoViewer(thingId: string): Promise<void> {
  listenOnce();
  if (!overlay) overlay = build();
  shown.thingId = thingId;
  shown.ids = [thingId];
  shown.index = 0;
  if (!visible()) {
    overlay.classList.add("photo-viewer-overlay--visible");
    document.addEventListener("keydown", onKey, true);
    layer = openLayer({
      overlay: "photo-viewer",
      backdrop: overlay,
      dialog: overlay,
      close: closePhotoViewer,
      initialFocus: overlay.querySelector<HTMLElement>("#photo-viewer-close"),
    });
  }
  try {
    const siblings = (await getSiblingPhotos(thingId)) as { id?: unknown; photo?: { ocr_waiting?: unknown } }[] | null;
    const ids = Array.isArray(siblings) ? siblings.map((s) => s?.id).filter((id): id is string => typeof id === "string") : [];
    ocrWaiting.clear();
    for (const s of Array.isArray(siblings) ? siblings : []) {
      if (typeof s?.id === "string" && typeof s.photo?.ocr_waiting === "string") ocrWaiting.set(s.id, s.photo.ocr_waiting);
    }
    const at = ids.indexOf(thingId);
    if (at >= 0) {
      shown.ids = ids;
      shown.index = at;
    }
  } catch {
    // The photo alone.
  }
  if (shown.thingId !== thingId) return;
  paintDots();
  paintOcrWaiting();
  await showCurrent();
}

export function closePhotoViewer(): void {
  if (!overlay) return;
  forgetImage();
  shown.contentHash = null;
  shown.collectionId = null;
  shown.loadedHash = null;
  shown.thingId = null;
  shown.ids = [];
  if (statusEl) statusEl.hidden = true;
  track?.replaceChildren();
  overlay.classList.remove("photo-viewer-overlay--visible");
  document.removeEventListener("keydown", onKey, true);
  const l = layer;
  layer = null;
  l?.release();
}

export function isPhotoViewerOpen(): boolean {
  return visible();
}
