// The sync diagnostics records: the mailbox report, the event dump, the
// relay's log lines, and the repair commands of the sync mailbox panel.

import { commandHandler, queryHandler } from "../host/host-client";

export interface ReplayRejectedResult {
  scanned: number;
  imported: number;
  failed: number;
  skippedDisallowed: number;
}

export interface OutboxRetryResult {
  resetCount: number;
  thingsCollectionId: string;
}

export interface RebuildResult {
  name: string;
  lastAppliedSeq: number;
}

/** The mailbox report as the back end writes it; every field is read defensively. */
export type SyncMailboxReport = Record<string, unknown>;

export async function getSyncMailboxDebug(thingsCollectionId?: string | null): Promise<SyncMailboxReport> {
  const report = await queryHandler({
    type: "GetSyncMailboxDebug",
    ...(thingsCollectionId ? { things_collection_id: thingsCollectionId } : {}),
  });
  return report && typeof report === "object" ? (report as SyncMailboxReport) : {};
}

export function getSyncEventDump(thingId?: string | null): Promise<unknown> {
  return queryHandler({ type: "GetSyncEventDump", ...(thingId ? { thing_id: thingId } : {}) });
}

export const RELAY_DEBUG_LOG_LINES = 300;

export function getRelayDebugLogs(): Promise<unknown> {
  return queryHandler({ type: "GetRelayDebugLogs", limit: RELAY_DEBUG_LOG_LINES });
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export async function retryRejectedSyncImports(): Promise<ReplayRejectedResult> {
  const r = ((await commandHandler({ type: "RetryRejectedSyncImports" })) ?? {}) as Record<string, unknown>;
  return { scanned: count(r["scanned"]), imported: count(r["imported"]), failed: count(r["failed"]), skippedDisallowed: count(r["skippedDisallowed"]) };
}

export async function retrySyncOutbox(thingsCollectionId?: string | null): Promise<OutboxRetryResult> {
  const r = ((await commandHandler({
    type: "RetrySyncOutbox",
    ...(thingsCollectionId ? { things_collection_id: thingsCollectionId } : {}),
  })) ?? {}) as Record<string, unknown>;
  return { resetCount: count(r["resetCount"]), thingsCollectionId: typeof r["thingsCollectionId"] === "string" ? r["thingsCollectionId"] : "" };
}

export async function rebuildThingIndexProjection(): Promise<RebuildResult> {
  const r = ((await commandHandler({ type: "RebuildProjection", name: "thing_index" })) ?? {}) as Record<string, unknown>;
  return { name: typeof r["name"] === "string" ? r["name"] : "thing_index", lastAppliedSeq: count(r["lastAppliedSeq"]) };
}

export async function resyncThingsCollectionFromZero(collectionId: string): Promise<string> {
  const r = ((await commandHandler({ type: "ResyncThingsCollectionFromZero", things_collection_thing_id: collectionId })) ??
    {}) as Record<string, unknown>;
  return typeof r["thingsCollectionId"] === "string" ? r["thingsCollectionId"] : collectionId;
}

export async function leaveThingsCollection(): Promise<void> {
  await commandHandler({ type: "LeaveThingsCollection" });
}

export async function wipeAllData(): Promise<void> {
  await commandHandler({ type: "WipeAllData" });
}
