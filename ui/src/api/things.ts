// API layer of things, photos, plan and messages: one function per Command
// or Query, with the few client-side steps that belong to a call.

import { clock, now, sleep } from "../clock";
import { normalizeHexColor } from "../colors";
import { commandHandler, getHostClient, HostDeferredError, isShellHost, queryHandler } from "../host/host-client";
import { localDayWindow, utcOffsetMinutes } from "../local-day";
import { isMobileDevice } from "../blocks/platform";
import { afterAssigneeChange, afterLocationChange } from "./cache-refresh";
import { createTextThing } from "./definitions";
import type { CreatedThing, PhotoBlobResult, ReadyResult, Thing } from "./records";

export const SCHEDULER_SCHEMA_VERSION_LEGACY_HOURS = 1;
export const SCHEDULER_SCHEMA_VERSION_MINUTES = 2;

export const PHOTO_MAX_BYTES = 33_554_432;
export const PHOTO_CHUNK_BYTES = 262_144;
export const BASE64_SLICE_BYTES = 32_768;

const READY_WAIT_DEFAULT_MS = 8000;
const READY_QUERY_MIN_MS = 100;
const READY_QUERY_MAX_MS = 2000;
const READY_RETRY_AFTER_ERROR_MS = 40;
const READY_RETRY_NOT_READY_MS = 25;

function field<T>(result: unknown, key: string): T | undefined {
  return typeof result === "object" && result !== null ? ((result as Record<string, unknown>)[key] as T) : undefined;
}

// ---- Things --------------------------------------------------------------

/** Plain things ("thing" or no type) are created as text things. */
export async function addThing(
  parentId: string,
  label: string,
  thingType?: string | null,
  placeAtBottom = false,
): Promise<CreatedThing> {
  const type = (thingType ?? "").trim();
  if (type === "" || type === "thing") return createTextThing(parentId, label, placeAtBottom);
  return (await commandHandler({
    type: "AddThing",
    parent_id: parentId,
    label,
    thing_type: type,
    ...(placeAtBottom ? { place_at_bottom: true as const } : {}),
  })) as CreatedThing;
}

export async function getThings(parentId: string): Promise<Thing[]> {
  return (await queryHandler({ type: "GetThings", parent_id: parentId })) as Thing[];
}

/** The roots of every Things collection. */
export function getRootThingsCollectionThings(): Promise<Thing[]> {
  return getThings("");
}

export function getThingsSubtree(rootId: string): Promise<unknown> {
  return queryHandler({ type: "GetThingsSubtree", root_id: rootId });
}

export function getThing(thingId: string): Promise<unknown> {
  return queryHandler({ type: "GetThing", thing_id: thingId });
}

export async function getDeletedThings(parentId: string): Promise<Thing[]> {
  return (await queryHandler({ type: "GetDeletedThings", parent_id: parentId })) as Thing[];
}

export async function getThingDescendantCount(thingId: string): Promise<number | undefined> {
  return field<number>(await queryHandler({ type: "GetThingDescendantCount", thing_id: thingId }), "count");
}

export async function getThingDescendantIds(thingId: string): Promise<string[] | undefined> {
  return field<string[]>(await queryHandler({ type: "GetThingDescendantIds", thing_id: thingId }), "ids");
}

export function deleteThing(thingId: string): Promise<unknown> {
  return commandHandler({ type: "DeleteThing", thing_id: thingId });
}

export async function restoreThing(thingId: string): Promise<void> {
  await commandHandler({ type: "RestoreThing", thing_id: thingId });
}

export async function setThingStatus(thingId: string, status: string): Promise<void> {
  await commandHandler({ type: "SetThingStatus", thing_id: thingId, status });
}

/** Null clears the do-date. */
export async function setThingDoDate(thingId: string, doDate: string | null | undefined): Promise<void> {
  await commandHandler({ type: "SetThingDoDate", thing_id: thingId, do_date: doDate ?? null });
}

export async function getThingDoDateInfo(
  thingId: string,
): Promise<{ doDate: string | null | undefined; doDateSetTs: string | null | undefined }> {
  const result = await queryHandler({ type: "GetThingDoDate", thing_id: thingId });
  return { doDate: field(result, "doDate"), doDateSetTs: field(result, "doDateSetTs") };
}

export async function getThingDoDate(thingId: string): Promise<string | null | undefined> {
  return field(await queryHandler({ type: "GetThingDoDate", thing_id: thingId }), "doDate");
}

/** Sends the canonical colour, or null (clears) for a missing or invalid one. */
export async function setThingColor(thingId: string, color: unknown): Promise<void> {
  await commandHandler({ type: "SetThingColor", thing_id: thingId, color: normalizeHexColor(color) });
}

export async function getThingColor(thingId: string): Promise<string | null | undefined> {
  return field(await queryHandler({ type: "GetThingColor", thing_id: thingId }), "color");
}

export async function setThingSpecial(thingId: string, special: boolean): Promise<void> {
  await commandHandler({ type: "SetThingSpecial", thing_id: thingId, special: special === true });
}

export interface LocationInput {
  precision: string;
  lat?: number | null | undefined;
  lng?: number | null | undefined;
  placeLabel?: string | null | undefined;
}

export async function setThingLocation(thingId: string, location: LocationInput): Promise<void> {
  await commandHandler({
    type: "SetThingLocation",
    thing_id: thingId,
    precision: location.precision,
    lat: location.lat ?? null,
    lng: location.lng ?? null,
    place_label: location.placeLabel ?? null,
  });
  await afterLocationChange();
}

export async function clearThingLocation(thingId: string): Promise<void> {
  await commandHandler({ type: "ClearThingLocation", thing_id: thingId });
  await afterLocationChange();
}

export function getThingsNear(
  centerLat: number,
  centerLng: number,
  radiusKm: number,
  includeCollections: string[] | null = null,
): Promise<unknown> {
  // Without a list the key is left out: the back end then searches every collection.
  return queryHandler({
    type: "GetThingsNear",
    center_lat: centerLat,
    center_lng: centerLng,
    radius_km: radiusKm,
    ...(includeCollections ? { include_collections: [...includeCollections] } : {}),
  });
}

export async function setThingOrder(parentId: string, thingIds: string[], movedThingId?: string | null): Promise<void> {
  await commandHandler({
    type: "SetThingOrder",
    parent_id: parentId,
    thing_ids: [...thingIds],
    ...(movedThingId ? { moved_thing_id: movedThingId } : {}),
  });
}

export async function moveThingToTopOfParent(parentId: string, thingId: string): Promise<void> {
  const children = await getThings(parentId);
  const others = children.map((c) => c.id).filter((id) => id !== thingId);
  await setThingOrder(parentId, [thingId, ...others], thingId);
}

export async function addThingAssignee(thingId: string, installId: string): Promise<void> {
  await commandHandler({ type: "AddThingAssignee", thing_id: thingId, assignee_install_id: installId });
  await afterAssigneeChange();
}

export async function removeThingAssignee(thingId: string, installId: string): Promise<void> {
  await commandHandler({ type: "RemoveThingAssignee", thing_id: thingId, assignee_install_id: installId });
  await afterAssigneeChange();
}

export async function renameThing(thingId: string, label: string): Promise<void> {
  await commandHandler({ type: "RenameThing", thing_id: thingId, label });
}

export function getThingActivity(thingId: string): Promise<unknown> {
  return queryHandler({ type: "GetThingActivity", thing_id: thingId });
}

export function getThingsCollectionActivity(collectionId: string): Promise<unknown> {
  return queryHandler({ type: "GetThingsCollectionActivity", things_collection_thing_id: collectionId });
}

/** Creates a new Things collection. */
export async function createRoom(label?: string | null): Promise<{ thingId: string; label?: string }> {
  return (await commandHandler({ type: "CreateThingsCollection", ...(label ? { label } : {}) })) as {
    thingId: string;
    label?: string;
  };
}

export async function removeThingsCollectionFromDevice(collectionId: string): Promise<void> {
  await commandHandler({ type: "RemoveThingsCollectionFromDevice", things_collection_thing_id: collectionId });
}

// ---- Messages ------------------------------------------------------------

export function getThingMessages(thingId: string): Promise<unknown> {
  return queryHandler({ type: "GetThingMessages", thing_id: thingId });
}

/** The chat of a Things collection, named by its root id. */
export function getRoomMessages(thingId: string): Promise<unknown> {
  return queryHandler({ type: "GetMessages", thing_id: thingId });
}

export async function createThingFromMessage(sourceMessageId: string, parentId: string, label: string): Promise<void> {
  await commandHandler({ type: "CreateThingFromMessage", source_message_id: sourceMessageId, parent_id: parentId, label });
}

export async function attachMessageToThing(messageId: string, thingId: string): Promise<void> {
  await commandHandler({ type: "AttachMessageToThing", message_id: messageId, thing_id: thingId });
}

// ---- Plan and event log --------------------------------------------------

export function getMyPlan(): Promise<unknown> {
  const { start, end } = localDayWindow();
  return queryHandler({
    type: "GetMyPlan",
    today_start_iso: start.toISOString(),
    today_end_iso: end.toISOString(),
    utc_offset_minutes: utcOffsetMinutes(),
  });
}

export function getScheduledPlan(startIso: string, endIso: string, offsetMinutes?: number): Promise<unknown> {
  return queryHandler({
    type: "GetScheduledPlan",
    start_iso: startIso,
    end_iso: endIso,
    utc_offset_minutes: offsetMinutes ?? utcOffsetMinutes(),
  });
}

export function getDomainEventsSince(sinceSeq: number, limit: number): Promise<unknown> {
  return queryHandler({ type: "GetDomainEventsSince", since_seq: sinceSeq, limit });
}

/** Reads a first stretch of the log so the back end has it warm; the answer is dropped. */
export async function warmDomainEvents(sinceSeq: number, limit: number): Promise<void> {
  await queryHandler({ type: "GetDomainEventsSince", since_seq: sinceSeq, limit });
}

/** Waits until the thing index is ready; false on time-out. Never rejects. */
export async function waitForThingIndexReady(timeoutMs = READY_WAIT_DEFAULT_MS): Promise<boolean> {
  const started = now();
  while (now() - started < timeoutMs) {
    const remaining = timeoutMs - (now() - started);
    const ask = Math.min(READY_QUERY_MAX_MS, Math.max(READY_QUERY_MIN_MS, remaining));
    let retryAfter = READY_RETRY_NOT_READY_MS;
    try {
      const result = (await queryHandler({ type: "WaitForThingIndexReady", timeout_ms: ask })) as ReadyResult | null;
      if (result?.ready === true) return true;
    } catch {
      retryAfter = READY_RETRY_AFTER_ERROR_MS;
    }
    await sleep(retryAfter);
  }
  return false;
}

// ---- Photos --------------------------------------------------------------

export async function addPhotoThing(
  parentId: string,
  sourcePath: string,
  label?: string | null,
  placeAtBottom = false,
): Promise<CreatedThing> {
  return (await commandHandler({
    type: "AddPhotoThing",
    parent_id: parentId,
    source_path: sourcePath,
    ...(label ? { label } : {}),
    ...(placeAtBottom ? { place_at_bottom: true as const } : {}),
  })) as CreatedThing;
}

export async function addPhotoThingFromBase64(
  parentId: string,
  base64: string,
  filename = "photo.jpg",
  label?: string | null,
  placeAtBottom = false,
): Promise<CreatedThing> {
  return (await commandHandler({
    type: "AddPhotoThing",
    parent_id: parentId,
    source_bytes_base64: base64,
    source_filename: filename,
    ...(label ? { label } : {}),
    ...(placeAtBottom ? { place_at_bottom: true as const } : {}),
  })) as CreatedThing;
}

/** Standard base64 of the bytes, turned into text a slice at a time. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let offset = 0; offset < bytes.length; offset += BASE64_SLICE_BYTES) {
    const slice = bytes.subarray(offset, offset + BASE64_SLICE_BYTES);
    binary += String.fromCharCode(...slice);
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export interface PhotoFile {
  readonly name: string;
  readonly size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

/** Rejects a file over the limit before reading a byte of it. */
export async function addPhotoThingFromFile(
  parentId: string,
  file: PhotoFile,
  label?: string | null,
  placeAtBottom = false,
): Promise<CreatedThing> {
  if (file.size > PHOTO_MAX_BYTES) {
    throw new Error(`Photo too large (${file.size} bytes; max ${PHOTO_MAX_BYTES}).`);
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  return addPhotoThingFromBase64(parentId, bytesToBase64(bytes), file.name, label, placeAtBottom);
}

export async function getPhotoBlob(
  contentHash: string,
  thingsCollectionId: string,
  thingId?: string | null,
): Promise<PhotoBlobResult> {
  return (await queryHandler({
    type: "GetPhotoBlob",
    content_hash: contentHash,
    things_collection_id: thingsCollectionId,
    ...(thingId ? { thing_id: thingId } : {}),
  })) as PhotoBlobResult;
}

/**
 * Assembles a photo from chunks. A photo that ends before its announced size
 * (a chunk without data, or an empty one) is refused with "Photo incomplete
 * ({got} of {size} bytes)": a cut-off image is never shown as the photo.
 */
export async function photoBlobFromResult(result: PhotoBlobResult, contentHash: string): Promise<Blob> {
  const size = typeof result.sizeBytes === "number" ? result.sizeBytes : 0;
  const parts: Uint8Array[] = [];
  let got = 0;
  while (got < size) {
    const length = Math.min(PHOTO_CHUNK_BYTES, size - got);
    const chunk = await queryHandler({ type: "ReadPhotoBlobChunk", content_hash: contentHash, offset: got, length });
    const data = field<unknown>(chunk, "data");
    const bytes = typeof data === "string" ? base64ToBytes(data) : new Uint8Array();
    if (bytes.length === 0) break;
    parts.push(bytes);
    got += bytes.length;
  }
  if (got < size) throw new Error(`Photo incomplete (${got} of ${size} bytes)`);
  const type = typeof result.mimeType === "string" && result.mimeType !== "" ? result.mimeType : "image/jpeg";
  return new Blob(parts as BlobPart[], { type });
}

/** An object URL of the photo; the caller revokes it. */
export async function photoBlobDisplayUrl(result: PhotoBlobResult, contentHash: string): Promise<string> {
  return URL.createObjectURL(await photoBlobFromResult(result, contentHash));
}

/**
 * The name a saved photo is offered under: its label (the stem of the file it
 * was added from, unless renamed) with its type's extension; the hash's name
 * when it has no label fit for a file.
 */
export function photoSaveName(label: string | null | undefined, contentHash: string, mimeType?: string | null): string {
  const fallback = photoBlobFilename(contentHash, mimeType);
  const ext = fallback.slice(fallback.lastIndexOf(".") + 1);
  // No folder parts or control characters in a proposed name.
  const stem = (label ?? "").replace(/[\\/\u0000-\u001f\u007f]+/g, " ").replace(/\s+/g, " ").trim().slice(0, 120);
  if (stem === "" || stem === "." || stem === "..") return fallback;
  const dotted = stem.toLowerCase().endsWith(`.${ext}`) || (ext === "jpg" && stem.toLowerCase().endsWith(".jpeg"));
  return dotted ? stem : `${stem}.${ext}`;
}

export function photoBlobFilename(contentHash: string, mimeType?: string | null): string {
  const ext =
    mimeType === "image/png" ? "png" : mimeType === "image/gif" ? "gif" : mimeType === "image/webp" ? "webp" : "jpg";
  return `photo-${contentHash.slice(0, 8)}.${ext}`;
}

/** Fire and forget: the outcome arrives as "photo:blob-sync-done" or "photo:blob-sync-error". */
export function syncPhotoBlob(contentHash: string, thingsCollectionId: string, thingId?: string | null): void {
  commandHandler({
    type: "SyncPhotoBlob",
    content_hash: contentHash,
    things_collection_id: thingsCollectionId,
    ...(thingId ? { thing_id: thingId } : {}),
  }).catch(() => undefined);
}

export function hydrateCollectionPhotoBlobs(collectionId: string): void {
  commandHandler({ type: "HydrateCollectionPhotoBlobs", things_collection_thing_id: collectionId }).catch(
    () => undefined,
  );
}

export function getSiblingPhotos(thingId: string): Promise<unknown> {
  return queryHandler({ type: "GetSiblingPhotos", thing_id: thingId });
}

function shareFile(blob: Blob, filename: string): File | null {
  if (typeof File !== "function") return null;
  return new File([blob], filename, { type: blob.type || "image/jpeg" });
}

export function canSharePhotoFiles(): boolean {
  if (typeof navigator === "undefined" || typeof navigator.share !== "function") return false;
  if (typeof navigator.canShare !== "function") return false;
  const probe = shareFile(new Blob([], { type: "image/jpeg" }), "photo.jpg");
  try {
    return probe !== null && navigator.canShare({ files: [probe] });
  } catch {
    return false;
  }
}

function isAbortError(err: unknown): boolean {
  return typeof err === "object" && err !== null && (err as { name?: unknown }).name === "AbortError";
}

/** True when shared; a cancel by the user is passed on unchanged. */
async function tryShare(blob: Blob, filename: string): Promise<boolean> {
  if (!canSharePhotoFiles()) return false;
  const file = shareFile(blob, filename);
  if (!file) return false;
  try {
    await navigator.share({ files: [file] });
    return true;
  } catch (err) {
    if (isAbortError(err)) throw err;
    console.warn("[photo-download] share sheet failed", err);
    return false;
  }
}

export async function sharePhotoBlob(blob: Blob, filename: string): Promise<void> {
  if (!(await tryShare(blob, filename))) throw new Error("Share is not supported on this device");
}

export type PhotoDownloadOutcome = { method: "share" } | { method: "path"; path: string };

function saveCancelled(): Error {
  if (typeof DOMException === "function") return new DOMException("Save cancelled", "AbortError");
  const err = new Error("Save cancelled");
  err.name = "AbortError";
  return err;
}

export async function downloadPhotoBlob(
  blob: Blob,
  filename: string,
  contentHash: string,
  thingsCollectionId: string,
  album = "camera",
): Promise<PhotoDownloadOutcome> {
  if (isMobileDevice()) {
    if (await tryShare(blob, filename)) return { method: "share" };
    if (isShellHost()) {
      const result = await commandHandler({
        type: "SavePhotoBlobToDownloads",
        content_hash: contentHash,
        things_collection_id: thingsCollectionId,
        album,
      });
      return { method: "path", path: String(field(result, "path") ?? "") };
    }
    throw new HostDeferredError("contentHub");
  }
  if (isShellHost()) {
    const dot = filename.lastIndexOf(".");
    const ext = dot >= 0 ? filename.slice(dot + 1) : "jpg";
    const path = await getHostClient().pickSaveFile({
      defaultPath: filename,
      filters: [{ name: "Images", extensions: [ext] }],
    });
    if (!path) throw saveCancelled();
    await commandHandler({
      type: "SavePhotoBlobToPath",
      content_hash: contentHash,
      things_collection_id: thingsCollectionId,
      dest_path: path,
    });
    return { method: "path", path };
  }
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = filename;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  clock().setTimeout(() => URL.revokeObjectURL(url), 1000);
  return { method: "path", path: filename };
}

export function pickPhotoPathViaDialog(): Promise<string | null> {
  return getHostClient().pickOpenFile({
    multiple: false,
    filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp", "gif", "heic"] }],
  });
}

export function takeNativeCameraPhoto(): Promise<string> {
  return getHostClient().takePicture();
}
