// The sync mailbox panel of Settings: the relay connection, the export
// outbox, the import inbox and the relay stream cursors as the mailbox report
// gives them, refreshed every 2 s while open, with the buttons that retry,
// rebuild, re-sync and copy; and the import/export lines of the main panel.

import { getDeletedThings, getThings } from "../api/things";
import {
  getSyncMailboxDebug,
  rebuildThingIndexProjection,
  resyncThingsCollectionFromZero,
  retryRejectedSyncImports,
  retrySyncOutbox,
  type ReplayRejectedResult,
  type SyncMailboxReport,
} from "../api/sync";
import type { Thing } from "../api/records";
import { copyTextToClipboard } from "../blocks/clipboard";
import { clock, now, type TimerHandle } from "../clock";
import {
  settingsExportOutboxStatsEl,
  settingsImportInboxStatsEl,
  settingsSyncInboxEl,
  settingsSyncOutboxEl,
  settingsSyncPanelEl,
  settingsSyncRebuildProjectionBtn,
  settingsSyncRelayCursorsEl,
  settingsSyncResyncThingsCollectionBtn,
  settingsSyncRetryRejectedBtn,
  settingsSyncSummaryEl,
  settingsRetryRejectedBtn,
} from "../elements";
import { errorMessage } from "../host/host-client";
import { localeTag, translate } from "../i18n/i18n";
import { showCommandToast } from "../sheets/toast";
import { uiState } from "../state/ui-state";
import { refreshThingsProjectionFromStore } from "../things/repaint";

export const SYNC_PANEL_REFRESH_MS = 2000;
const EXPECTED_WIRE_PROTO_FALLBACK = 4;
const LIST_HEAD = 8;
const SUMMARY_ROWS = 20;

// ---- Reading the report ---------------------------------------------------------

type Obj = Record<string, unknown>;

function obj(value: unknown): Obj {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Obj) : {};
}

function list(value: unknown): Obj[] {
  return Array.isArray(value) ? value.map(obj) : [];
}

function text(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

/** The first of several names a field goes by. */
function field(o: Obj, ...names: string[]): unknown {
  for (const name of names) if (o[name] !== undefined && o[name] !== null) return o[name];
  return undefined;
}

// ---- Formatting -----------------------------------------------------------------

/** An id longer than n characters cut to n and "…". */
export function shortSyncId(id: unknown, n = 8): string {
  const s = typeof id === "string" ? id : "";
  return s.length > n ? `${s.slice(0, n)}…` : s;
}

/** The 8-character id, " · " and the row's or the registry's label; without one the 12-character id. */
export function collectionReference(id: unknown, rowLabel?: unknown): string {
  const s = typeof id === "string" ? id : "";
  const label = (typeof rowLabel === "string" ? rowLabel.trim() : "") || uiState.thingsCollections.get(s)?.label.trim() || "";
  return label ? `${shortSyncId(s)} · ${label}` : shortSyncId(s, 12);
}

export function formatSyncTime(value: unknown): string {
  if (typeof value !== "string" || value === "") return "—";
  const at = new Date(value);
  if (Number.isNaN(at.getTime())) return value;
  return at.toLocaleString(localeTag());
}

export function pendingByTypeText(entries: readonly Obj[]): string {
  return entries.map((e) => `${String(e["eventType"] ?? "")}=${num(e["count"])}`).join(", ");
}

function rowLabel(row: Obj): unknown {
  return field(row, "thingsCollectionLabel", "roomLabel");
}

function rowCollection(row: Obj): unknown {
  return field(row, "thingsCollectionId");
}

interface ReportView {
  connection: Obj;
  engine: Obj;
  outboxStats: Obj;
  inboxStats: Obj;
}

function view(report: SyncMailboxReport): ReportView {
  return {
    connection: obj(report["connection"]),
    engine: obj(report["engine"]),
    outboxStats: obj(report["outboxStats"]),
    inboxStats: obj(report["inboxStats"]),
  };
}

function subscribedIds(v: ReportView): string[] {
  const fromConnection = strings(field(v.connection, "syncSubscribedThingsCollectionIds", "syncSubscribedRoomIds"));
  return fromConnection.length > 0 ? fromConnection : strings(field(v.engine, "subscribedThingsCollectionIds", "subscribedRoomIds"));
}

function expectedWireProto(v: ReportView): number {
  const expected = v.connection["expectedWireProto"];
  return typeof expected === "number" ? expected : EXPECTED_WIRE_PROTO_FALLBACK;
}

function headAndMore(items: readonly string[]): { head: string; more: string } {
  const head = items.slice(0, LIST_HEAD).join(", ");
  const rest = items.length - LIST_HEAD;
  return { head, more: rest > 0 ? translate("sync.moreCount", { count: rest }) : "" };
}

export interface StatTile {
  key: string;
  value: string;
  detail: string;
  warn: boolean;
}

/** The tiles of the summary grid, in their order. */
export function summaryTiles(report: SyncMailboxReport): StatTile[] {
  const v = view(report);
  const c = v.connection;
  const running = c["wsTaskRunning"] === true;
  const proto = c["wireProto"];
  const expected = expectedWireProto(v);
  let protoDetail = "";
  if (typeof proto === "number" && proto !== expected) protoDetail = translate("sync.expectedProto", { version: expected });
  else if (text(c["catchUpApi"])) protoDetail = translate("sync.catchUp", { api: String(c["catchUpApi"]) });
  const joined = text(field(c, "joinThingsCollectionId", "joinRoomId"));
  const syncJoined = text(field(c, "syncJoinedThingsCollectionId", "syncJoinedRoomId"));
  const subscribed = subscribedIds(v);
  let thingsDetail: string;
  if (subscribed.length > 0) thingsDetail = translate("sync.pushEnabledMany", { count: subscribed.length });
  else if (syncJoined) {
    const id = shortSyncId(syncJoined, 12);
    thingsDetail = translate("sync.pushEnabledOne", { id });
  }
  else thingsDetail = translate("sync.notSubscribed");
  const pending = num(v.outboxStats["pending"]);
  const rejected = num(v.inboxStats["rejected"]);
  const awaiting = num(v.engine["awaitingPushAckCount"]);
  return [
    { key: "sync.statRelay", value: text(c["relayUrl"]) ?? "—", detail: translate(running ? "sync.wsRunning" : "sync.wsStopped"), warn: false },
    {
      key: "sync.statWireProto",
      value: typeof proto === "number" ? String(proto) : running ? "…" : "—",
      detail: protoDetail,
      warn: false,
    },
    {
      key: "sync.statRelayBuild",
      value: text(c["relayBuildId"]) ? shortSyncId(c["relayBuildId"], 16) : "—",
      detail: text(c["connectionId"]) ? translate("sync.connShort", { id: shortSyncId(c["connectionId"]) }) : "",
      warn: false,
    },
    { key: "sync.statRelayThings", value: joined ? collectionReference(joined) : "—", detail: thingsDetail, warn: false },
    {
      key: "sync.statOutbox",
      value: translate("sync.pendingCount", { count: pending }),
      detail: translate("sync.ackedFailed", { acked: num(v.outboxStats["relayAcked"]), failed: num(v.outboxStats["failed"]) }),
      warn: pending > 0,
    },
    {
      key: "sync.statInbox",
      value: translate("sync.pendingCount", { count: num(v.inboxStats["pending"]) }),
      detail: translate("sync.importedCount", { count: num(v.inboxStats["imported"]) }),
      warn: false,
    },
    { key: "sync.statRejected", value: String(rejected), detail: translate(rejected > 0 ? "sync.rejectedStored" : "sync.noneWaiting"), warn: rejected > 0 },
    { key: "sync.statInFlight", value: String(awaiting), detail: translate(awaiting > 0 ? "sync.waitingPushAck" : "sync.none"), warn: false },
    {
      key: "sync.statOutboxPoll",
      value: `${num(v.engine["outboxPollIntervalSecs"])}s`,
      detail: translate("sync.fallbackPoll"),
      warn: false,
    },
  ];
}

/** The lines under the grid: meta, pending by type, hints, acks awaited, subscriptions. */
export function summaryMetaLines(report: SyncMailboxReport): { text: string; warn: boolean }[] {
  const v = view(report);
  const filter = text(field(report, "filterThingsCollectionId", "filterRoomId"));
  const lines: { text: string; warn: boolean }[] = [
    {
      text: translate("sync.updatedMeta", {
        time: formatSyncTime(report["generatedAt"]),
        install: shortSyncId(report["localInstallId"]),
        filter: filter ? translate("sync.filterRoom", { room: collectionReference(filter) }) : translate("sync.allThings"),
      }),
      warn: false,
    },
  ];
  const byType = list(report["outboxPendingByEventType"]);
  if (byType.length > 0) lines.push({ text: translate("sync.pendingByType", { breakdown: pendingByTypeText(byType) }), warn: false });
  for (const hint of [report["wireProtoMismatchHint"], report["thingsCollectionJoinMismatchHint"]]) {
    if (text(hint)) lines.push({ text: String(hint), warn: true });
  }
  const awaiting = strings(v.engine["awaitingPushAckEnvelopeIds"]).map((id) => shortSyncId(id));
  if (awaiting.length > 0) {
    const { head, more } = headAndMore(awaiting);
    lines.push({ text: translate("sync.awaitingPushAck", { ids: head, more }), warn: false });
  }
  const subscribed = subscribedIds(v).map((id) => collectionReference(id));
  if (subscribed.length > 0) {
    const { head, more } = headAndMore(subscribed);
    lines.push({ text: translate("sync.subscribedThings", { list: head, more }), warn: false });
  }
  return lines;
}

export interface StatsLines {
  importLine: string;
  importWarn: boolean;
  exportLine: string;
  exportWarn: boolean;
  rejected: number;
}

export function statsLines(report: SyncMailboxReport): StatsLines {
  const v = view(report);
  const rejected = num(v.inboxStats["rejected"]);
  const pending = num(v.outboxStats["pending"]);
  let exportLine = translate("sync.exportOutboxLine", {
    pending,
    acked: num(v.outboxStats["relayAcked"]),
    failed: num(v.outboxStats["failed"]),
  });
  const byType = list(report["outboxPendingByEventType"]);
  if (pending > 0 && byType.length > 0) exportLine += ` — ${pendingByTypeText(byType)}`;
  return {
    importLine: translate("sync.importInboxLine", {
      pending: num(v.inboxStats["pending"]),
      imported: num(v.inboxStats["imported"]),
      rejected: rejected > 0 ? translate("sync.rejectedTapRetry", { count: rejected }) : translate("sync.zeroRejected"),
    }),
    importWarn: rejected > 0,
    exportLine,
    exportWarn: pending > 0,
    rejected,
  };
}

/** The text summary the copy-summary button writes, one item a line. */
export function mailboxSummaryText(report: SyncMailboxReport): string {
  const v = view(report);
  const c = v.connection;
  const proto = c["wireProto"];
  const expected = c["expectedWireProto"];
  const subscribedList = subscribedIds(v).join(", ") || translate("sync.export.none");
  const lines: string[] = [
    translate("sync.export.summaryTitle"),
    translate("sync.export.updated", { time: formatSyncTime(report["generatedAt"]) }),
    translate("sync.export.install", { id: String(report["localInstallId"] ?? "") }),
    translate("sync.export.relay", { url: text(c["relayUrl"]) ?? "—" }),
    translate("sync.export.wsRunning", { value: translate(c["wsTaskRunning"] === true ? "sync.export.yes" : "sync.export.no") }),
    translate("sync.export.wireProtoLine", {
      actual: typeof proto === "number" ? proto : "—",
      expected: typeof expected === "number" ? expected : "—",
    }),
    translate("sync.export.subscribedThings", { list: subscribedList }),
    translate("sync.export.deviceListsNote"),
    translate("sync.export.outboxStatsLine", {
      pending: num(v.outboxStats["pending"]),
      acked: num(v.outboxStats["relayAcked"]),
      failed: num(v.outboxStats["failed"]),
    }),
  ];
  const byType = list(report["outboxPendingByEventType"]);
  if (byType.length > 0) lines.push(translate("sync.pendingByType", { breakdown: pendingByTypeText(byType) }));
  lines.push(
    translate("sync.export.inboxStatsLine", {
      pending: num(v.inboxStats["pending"]),
      imported: num(v.inboxStats["imported"]),
      rejected: num(v.inboxStats["rejected"]),
    }),
  );
  for (const hint of [report["wireProtoMismatchHint"], report["thingsCollectionJoinMismatchHint"]]) {
    if (text(hint)) lines.push(translate("sync.export.warning", { message: String(hint) }));
  }
  lines.push("", `${translate("sync.relayCursorsTitle")}:`, translate("sync.export.cursorsNote"));
  const cursors = list(report["relayInboxCursors"]);
  if (cursors.length === 0) lines.push(translate("sync.export.rowNone"));
  for (const cursor of cursors) {
    const local = cursor["isLocalInstall"] === true ? translate("sync.export.localInstall") : "";
    lines.push(
      `- ${collectionReference(rowCollection(cursor), rowLabel(cursor))} | install=${shortSyncId(cursor["installId"], 12)}${local} | lastSeq=${num(cursor["lastSequenceId"])}`,
    );
  }
  lines.push("", `${translate("sync.outboxRecent")}:`);
  const outbox = list(report["outboxRecent"]).slice(0, SUMMARY_ROWS);
  if (outbox.length === 0) lines.push(translate("sync.export.rowNone"));
  for (const row of outbox) {
    const inFlight = row["inFlightPush"] === true ? translate("sync.export.inFlightSuffix") : "";
    lines.push(
      `- ${collectionReference(rowCollection(row), rowLabel(row))} | ${String(row["state"] ?? "")}${inFlight} | event=${text(row["eventType"]) ?? "?"} | blocked=${text(row["blockedReason"]) ?? translate("sync.ready")} | tries=${num(row["attemptCount"])} | env=${shortSyncId(row["envelopeId"], 12)}`,
    );
  }
  lines.push("", `${translate("sync.importInboxRecent")}:`);
  const inbox = list(report["inboxRecent"]).slice(0, SUMMARY_ROWS);
  if (inbox.length === 0) lines.push(translate("sync.export.rowNone"));
  for (const row of inbox) {
    lines.push(
      `- ${collectionReference(rowCollection(row), rowLabel(row))} | ${String(row["state"] ?? "")} | event=${text(row["eventType"]) ?? "?"} | from=${shortSyncId(row["fromInstallId"], 12)} | env=${shortSyncId(row["envelopeId"], 12)}`,
    );
  }
  return lines.join("\n");
}

/** The text the copy-snapshot button writes for a collection's root. */
export function thingsSnapshotText(collectionId: string, active: readonly Thing[], deleted: readonly Thing[]): string {
  const line = (t: Thing) =>
    `- ${t.id} | label=${t.label} | status=${t.status ?? ""} | rank=${t.rank ?? "—"} | creator=${shortSyncId(t.creator ?? "", 12)}`;
  const lines = [
    translate("sync.export.thingsSnapshotTitle"),
    translate("sync.export.thingsLine", { ref: collectionReference(collectionId) }),
    translate("sync.export.activeCount", { count: active.length }),
    translate("sync.export.deletedCount", { count: deleted.length }),
    "",
    translate("sync.export.activeSection"),
    ...(active.length > 0 ? active.map(line) : [translate("sync.export.rowNone")]),
    "",
    translate("sync.export.deletedSection"),
    ...(deleted.length > 0 ? deleted.map(line) : [translate("sync.export.rowNone")]),
  ];
  return lines.join("\n");
}

export function formatReplayRejectedToast(result: ReplayRejectedResult): string {
  if (result.scanned === 0) return translate("sync.noRejectedRetry");
  if (result.imported === 0 && result.failed === 0) return translate("sync.replayScannedNone", { count: result.scanned });
  let message = translate("sync.replayImported", { imported: result.imported, scanned: result.scanned });
  if (result.skippedDisallowed > 0) message += translate("sync.replaySkipped", { count: result.skippedDisallowed });
  if (result.failed > 0) message += translate("sync.replayFailed", { count: result.failed });
  return message;
}

// ---- Painting -------------------------------------------------------------------

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, content?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (content !== undefined) node.textContent = content;
  return node;
}

function sectionTitle(key: string, suffix = ""): HTMLHeadingElement {
  return el("h3", "settings-sync-section-title", translate(key) + suffix);
}

function table(headerKeys: readonly (string | null)[], rows: HTMLTableRowElement[]): HTMLTableElement {
  const t = el("table", "settings-sync-table");
  const head = el("tr", "");
  for (const key of headerKeys) head.append(el("th", "", key ? translate(key) : ""));
  const thead = el("thead", "");
  thead.append(head);
  const tbody = el("tbody", "");
  tbody.append(...rows);
  t.append(thead, tbody);
  return t;
}

function cell(content: string, className = ""): HTMLTableCellElement {
  return el("td", className, content);
}

function paintSummary(report: SyncMailboxReport): void {
  const grid = el("div", "settings-sync-stat-grid");
  for (const tile of summaryTiles(report)) {
    const box = el("div", tile.warn ? "settings-sync-stat settings-sync-stat--warn" : "settings-sync-stat");
    box.dataset["stat"] = tile.key;
    box.append(el("div", "settings-sync-stat__label", translate(tile.key)), el("div", "settings-sync-stat__value", tile.value));
    if (tile.detail) box.append(el("div", "settings-sync-stat__detail", tile.detail));
    grid.append(box);
  }
  const lines = summaryMetaLines(report).map((line) => el("p", line.warn ? "settings-sync-warn" : "settings-sync-meta", line.text));
  settingsSyncSummaryEl.replaceChildren(grid, ...lines);
}

function paintCursors(report: SyncMailboxReport): void {
  const cursors = list(report["relayInboxCursors"]);
  const title = sectionTitle("sync.relayCursorsTitle");
  if (cursors.length === 0) {
    settingsSyncRelayCursorsEl.replaceChildren(title, el("p", "settings-sync-empty", translate("sync.noCursors")));
    return;
  }
  const rows = cursors.map((cursor) => {
    const tr = el("tr", cursor["isLocalInstall"] === true ? "settings-sync-row--inflight" : "");
    tr.append(
      cell(collectionReference(rowCollection(cursor), rowLabel(cursor))),
      cell(shortSyncId(cursor["installId"]), "settings-sync-mono"),
      cell(String(num(cursor["lastSequenceId"]))),
      cell(cursor["isLocalInstall"] === true ? translate("sync.thisDevice") : ""),
    );
    return tr;
  });
  settingsSyncRelayCursorsEl.replaceChildren(title, table(["sync.things", "sync.install", "sync.lastSeq", null], rows));
}

function paintOutbox(report: SyncMailboxReport): void {
  const rowsIn = list(report["outboxRecent"]);
  const title = sectionTitle("sync.outboxRecent");
  if (rowsIn.length === 0) {
    settingsSyncOutboxEl.replaceChildren(title, el("p", "settings-sync-empty", translate("sync.noExportRows")));
    return;
  }
  const rows = rowsIn.map((row) => {
    const state = String(row["state"] ?? "");
    const inFlight = row["inFlightPush"] === true;
    const tr = el("tr", "");
    if (state === "pending") tr.classList.add("settings-sync-row--pending");
    if (state === "failed") tr.classList.add("settings-sync-row--failed");
    if (inFlight) tr.classList.add("settings-sync-row--inflight");
    const error = text(row["lastError"]);
    if (error) tr.title = error;
    tr.append(
      cell(collectionReference(rowCollection(row), rowLabel(row))),
      cell(inFlight ? translate("sync.inFlight", { state }) : state),
      cell(text(row["eventType"]) ?? "—"),
      cell(text(row["blockedReason"]) ?? translate("sync.ready"), "settings-sync-blocked"),
      cell(formatSyncTime(row["lastAttemptAt"])),
      cell(String(num(row["attemptCount"]))),
      cell(shortSyncId(row["envelopeId"]), "settings-sync-mono"),
      cell(shortSyncId(row["thingId"]), "settings-sync-mono"),
    );
    return tr;
  });
  settingsSyncOutboxEl.replaceChildren(
    title,
    table(["sync.things", "sync.state", "sync.event", "sync.blocked", "sync.lastTry", "sync.tries", "sync.envelope", "sync.thing"], rows),
  );
}

function paintInbox(report: SyncMailboxReport): void {
  const rowsIn = list(report["inboxRecent"]);
  const rejected = num(obj(report["inboxStats"])["rejected"]);
  const title = sectionTitle("sync.importInboxRecent", rejected > 0 ? translate("sync.rejectedTotal", { count: rejected }) : "");
  if (rowsIn.length === 0) {
    settingsSyncInboxEl.replaceChildren(title, el("p", "settings-sync-empty", translate("sync.noImportRows")));
    return;
  }
  const rows = rowsIn.map((row) => {
    const state = String(row["state"] ?? "");
    const tr = el("tr", "");
    if (state === "pending") tr.classList.add("settings-sync-row--pending");
    if (state === "rejected") tr.classList.add("settings-sync-row--failed");
    tr.append(
      cell(collectionReference(rowCollection(row), rowLabel(row))),
      cell(state),
      cell(text(row["eventType"]) ?? "—"),
      cell(formatSyncTime(row["receivedAt"])),
      cell(shortSyncId(row["fromInstallId"]), "settings-sync-mono"),
      cell(shortSyncId(row["envelopeId"]), "settings-sync-mono"),
      cell(shortSyncId(row["thingId"]), "settings-sync-mono"),
    );
    return tr;
  });
  settingsSyncInboxEl.replaceChildren(
    title,
    table(["sync.things", "sync.state", "sync.event", "sync.received", "sync.from", "sync.envelope", "sync.thing"], rows),
  );
}

function paintLines(report: SyncMailboxReport): void {
  const lines = statsLines(report);
  settingsImportInboxStatsEl.textContent = lines.importLine;
  settingsImportInboxStatsEl.classList.toggle("settings-import-inbox-stats--warn", lines.importWarn);
  settingsExportOutboxStatsEl.textContent = lines.exportLine;
  settingsExportOutboxStatsEl.classList.toggle("settings-import-inbox-stats--warn", lines.exportWarn);
  settingsRetryRejectedBtn.disabled = lines.rejected <= 0;
  settingsSyncRetryRejectedBtn.disabled = lines.rejected <= 0;
}

function paintLinesFailure(error: string): void {
  settingsImportInboxStatsEl.textContent = translate("sync.importCouldNotLoad", { error });
  settingsExportOutboxStatsEl.textContent = translate("sync.exportCouldNotLoad", { error });
  settingsImportInboxStatsEl.classList.remove("settings-import-inbox-stats--warn");
  settingsExportOutboxStatsEl.classList.remove("settings-import-inbox-stats--warn");
  settingsRetryRejectedBtn.disabled = true;
  settingsSyncRetryRejectedBtn.disabled = true;
}

// ---- State ----------------------------------------------------------------------

let cachedReport: SyncMailboxReport | null = null;
let refreshTimer: TimerHandle | null = null;
let renderGeneration = 0;

export function isSyncMailboxPanelVisible(): boolean {
  return !settingsSyncPanelEl.hidden;
}

/** The import/export lines of the main panel, from a fresh report. */
export async function refreshSettingsImportInboxStats(): Promise<void> {
  try {
    paintLines(await getSyncMailboxDebug(uiState.currentThingsCollectionId));
  } catch (err) {
    paintLinesFailure(errorMessage(err));
  }
}

export async function refreshSyncMailboxPanel(): Promise<void> {
  const generation = ++renderGeneration;
  if (cachedReport === null) settingsSyncSummaryEl.textContent = translate("sync.loading");
  try {
    const report = await getSyncMailboxDebug(uiState.currentThingsCollectionId);
    if (generation !== renderGeneration) return;
    cachedReport = report;
    paintSummary(report);
    paintLines(report);
    paintCursors(report);
    paintOutbox(report);
    paintInbox(report);
  } catch (err) {
    if (generation !== renderGeneration) return;
    cachedReport = null;
    const error = errorMessage(err);
    // When it was last tried, so a refresh that meets the same failure still shows it looked again.
    const time = new Date(now()).toLocaleTimeString(localeTag());
    settingsSyncSummaryEl.replaceChildren(
      el("p", "settings-sync-failed", translate("sync.failedLoad", { error })),
      el("p", "settings-sync-meta", translate("sync.triedAt", { time })),
    );
    settingsSyncRelayCursorsEl.replaceChildren();
    settingsSyncOutboxEl.replaceChildren();
    settingsSyncInboxEl.replaceChildren();
    paintLinesFailure(error);
  }
}

/** Re-renders from the cached report in the current language. */
export function refreshSyncMailboxLocale(): void {
  if (!isSyncMailboxPanelVisible()) return;
  if (cachedReport) {
    paintSummary(cachedReport);
    paintLines(cachedReport);
    paintCursors(cachedReport);
    paintOutbox(cachedReport);
    paintInbox(cachedReport);
  } else {
    void refreshSyncMailboxPanel();
  }
}

function scheduleRefresh(): void {
  clock().clearTimeout(refreshTimer);
  refreshTimer = clock().setTimeout(() => {
    refreshTimer = null;
    if (!isSyncMailboxPanelVisible()) return;
    void refreshSyncMailboxPanel().finally(() => {
      if (refreshTimer === null && isSyncMailboxPanelVisible()) scheduleRefresh();
    });
  }, SYNC_PANEL_REFRESH_MS);
}

/** Re-syncing works on the open collection: without one the button is held and says so. */
function holdResyncWithoutCollection(): void {
  const none = uiState.currentThingsCollectionId === null;
  settingsSyncResyncThingsCollectionBtn.disabled = none;
  settingsSyncResyncThingsCollectionBtn.title = none ? translate("sync.noCurrentThings") : "";
}

export async function openSyncMailboxPanel(): Promise<void> {
  settingsSyncPanelEl.hidden = false;
  holdResyncWithoutCollection();
  cachedReport = null;
  // Rendering the panel refreshes the import/export lines from the same report.
  await refreshSyncMailboxPanel();
  if (isSyncMailboxPanelVisible()) scheduleRefresh();
}

export function closeSyncMailboxPanel(): void {
  clock().clearTimeout(refreshTimer);
  refreshTimer = null;
  renderGeneration++;
}

// ---- Buttons --------------------------------------------------------------------

export async function runRetryRejectedImportsWithToast(): Promise<void> {
  try {
    showCommandToast(formatReplayRejectedToast(await retryRejectedSyncImports()));
  } catch (err) {
    showCommandToast(translate("sync.rejectedRetryFailed", { error: errorMessage(err) }));
    return;
  }
  await refreshSettingsImportInboxStats();
  if (isSyncMailboxPanelVisible()) await refreshSyncMailboxPanel();
}

export async function retrySyncOutboxNow(): Promise<void> {
  try {
    const result = await retrySyncOutbox(uiState.currentThingsCollectionId);
    const id = result.thingsCollectionId.slice(0, 8);
    showCommandToast(translate("toast.outboxRetryStarted", { count: result.resetCount, id }));
  } catch (err) {
    showCommandToast(translate("toast.outboxRetryFailed", { error: errorMessage(err) }));
    return;
  }
  await refreshSyncMailboxPanel();
}

export async function copySyncMailboxJson(): Promise<void> {
  try {
    const report = cachedReport ?? (await getSyncMailboxDebug(uiState.currentThingsCollectionId));
    await copyTextToClipboard(JSON.stringify(report, null, 2));
    showCommandToast(translate("toast.syncCopied"));
  } catch (err) {
    showCommandToast(translate("toast.copyFailed", { error: errorMessage(err) }));
  }
}

export async function copySyncMailboxSummary(): Promise<void> {
  try {
    const report = cachedReport ?? (await getSyncMailboxDebug(uiState.currentThingsCollectionId));
    await copyTextToClipboard(mailboxSummaryText(report));
    showCommandToast(translate("toast.syncSummaryCopied"));
  } catch (err) {
    showCommandToast(translate("toast.copyFailed", { error: errorMessage(err) }));
  }
}

async function refreshOpenCollection(): Promise<void> {
  const open = uiState.currentThingsCollectionId;
  if (open) await refreshThingsProjectionFromStore(open);
}

export async function rebuildThingsProjectionNow(): Promise<void> {
  if (settingsSyncRebuildProjectionBtn.disabled) return;
  settingsSyncRebuildProjectionBtn.disabled = true;
  try {
    const result = await rebuildThingIndexProjection();
    cachedReport = null;
    await refreshSyncMailboxPanel();
    await refreshOpenCollection();
    showCommandToast(translate("toast.rebuildAt", { name: result.name, seq: result.lastAppliedSeq }));
  } catch (err) {
    showCommandToast(translate("toast.rebuildFailed", { error: errorMessage(err) }));
  } finally {
    settingsSyncRebuildProjectionBtn.disabled = false;
  }
}

export async function copyCurrentRoomThingsSnapshot(): Promise<void> {
  const open = uiState.currentThingsCollectionId;
  try {
    let snapshot: string;
    if (!open) snapshot = translate("sync.noCurrentThings");
    else {
      const [active, deleted] = await Promise.all([getThings(open), getDeletedThings(open)]);
      snapshot = thingsSnapshotText(open, active, deleted);
    }
    await copyTextToClipboard(snapshot);
    showCommandToast(translate("toast.thingsSnapshotCopied"));
  } catch (err) {
    showCommandToast(translate("toast.copySnapshotFailed", { error: errorMessage(err) }));
  }
}

export async function resyncCurrentRoomFromZero(): Promise<void> {
  if (settingsSyncResyncThingsCollectionBtn.disabled) return;
  settingsSyncResyncThingsCollectionBtn.disabled = true;
  try {
    const open = uiState.currentThingsCollectionId;
    if (!open) throw new Error(translate("sync.noCurrentThings"));
    const id = (await resyncThingsCollectionFromZero(open)).slice(0, 8);
    cachedReport = null;
    showCommandToast(translate("toast.resyncScheduled", { id }));
    await refreshSyncMailboxPanel();
    await refreshOpenCollection();
  } catch (err) {
    showCommandToast(translate("toast.resyncFailed", { error: errorMessage(err) }));
  } finally {
    holdResyncWithoutCollection();
  }
}

/** Forgets the cache and the refresh; for tests. */
export function resetSyncMailboxForTests(): void {
  closeSyncMailboxPanel();
  cachedReport = null;
}
