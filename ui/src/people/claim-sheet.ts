// The device grouping claim sheet: for a device that appeared in a Things
// collection, the person says whether it is theirs or someone else's, or
// settles conflicting claims about it. After a catch-up that imported events
// the app offers it by itself for the first unclassified device, unless the
// collection awaits contact consent or the person chose "Decide later" for
// that device in this session, and never while a redeem runs (it asks about
// the device that shared the collection in its own grouping survey).

import { commandHandler, errorMessage, queryHandler } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { openLayer } from "../blocks/overlay-stack";
import { formatDateTime } from "../blocks/time-texts";
import { showCommandToast } from "../sheets/toast";
import { uiState } from "../state/ui-state";
import type { GroupingClaimContext } from "../api/records";
import { waitForThingIndexReady } from "../api/things";
import { participantLabel, shortInstallId } from "./people-tree";
import { refreshMembersTab, reloadDeviceClaimGraph, type ClaimEdge, type ClaimGraph } from "./people-screen";

export type ClaimSheetMode = "classify" | "dispute";

export type SubmittedClaim = { kind: "samePersonAsClaimer" } | { kind: "distinctPerson"; device_label: string; person_hint?: string };

export const DISMISSED_KEY_PREFIX = "orvane.installClassify.dismissed.";
const CONTEXT: GroupingClaimContext = { kind: "pairJoin" };

interface ActivityRow {
  kindShort?: string;
  summary?: string;
  timestamp?: string;
}

let sheetOpen = false;
let checking = false;

/** Whether the person chose "Decide later" for the install in this session. */
export function isInstallClassifyDismissed(installId: string): boolean {
  try {
    return sessionStorage.getItem(DISMISSED_KEY_PREFIX + installId) === "1";
  } catch {
    return false;
  }
}

function dismissForSession(installId: string): void {
  try {
    sessionStorage.setItem(DISMISSED_KEY_PREFIX + installId, "1");
  } catch {
    // without a session store the prompt simply comes again
  }
}

/** The text of one claim: "Same person as claimer" or "Distinct: {label} ({hint})". */
export function claimText(edge: Pick<ClaimEdge, "claimKind" | "deviceLabel" | "personHint">): string {
  if (edge.claimKind === "samePersonAsClaimer") return translate("claims.samePersonAsClaimer");
  const label = (edge.deviceLabel ?? "").trim() || translate("claims.deviceDefault");
  const hint = (edge.personHint ?? "").trim();
  return translate("claims.distinctDevice", { label, hint: hint !== "" ? ` (${hint})` : "" });
}

/** The claim the suggestion stands for; a blank device label becomes "Device". */
export function claimOfEdge(edge: ClaimEdge): SubmittedClaim {
  if (edge.claimKind === "samePersonAsClaimer") return { kind: "samePersonAsClaimer" };
  const hint = (edge.personHint ?? "").trim();
  return {
    kind: "distinctPerson",
    device_label: (edge.deviceLabel ?? "").trim() || translate("claims.deviceFallback"),
    ...(hint !== "" ? { person_hint: hint } : {}),
  };
}

/** The subject's newest edge in the collection (by timestamp text), or null. */
export function suggestedEdge(edges: readonly ClaimEdge[], collectionId: string): ClaimEdge | null {
  let best: ClaimEdge | null = null;
  for (const edge of edges) {
    if (edge.thingsCollectionId !== collectionId) continue;
    if (best === null || edge.timestamp > best.timestamp) best = edge;
  }
  return best;
}

/** Sends the claim: a correction of the subject's own earlier claim when there is one. */
export async function submitGroupingClaim(collectionId: string, subjectInstallId: string, claim: SubmittedClaim, edges: readonly ClaimEdge[]): Promise<void> {
  const own = edges.find((e) => e.subjectInstallId === subjectInstallId && e.isSelfAuthored === true);
  if (own) {
    await commandHandler({
      type: "SubmitInstallGroupingClaimCorrected",
      supersedes_event_id: own.eventId,
      things_collection_id: collectionId,
      subject_install_id: subjectInstallId,
      claim,
      context: CONTEXT,
    });
  } else {
    await commandHandler({
      type: "SubmitInstallGroupingClaim",
      things_collection_id: collectionId,
      subject_install_id: subjectInstallId,
      claim,
      context: CONTEXT,
    });
  }
}

async function recentActivity(installId: string, collectionId: string): Promise<ActivityRow[]> {
  try {
    const answer = await queryHandler({ type: "GetInstallRecentActivity", install_id: installId, things_collection_id: collectionId });
    const rows = Array.isArray(answer) ? answer : (answer as { activity?: unknown } | null)?.activity;
    return Array.isArray(rows) ? (rows as ActivityRow[]) : [];
  } catch {
    return [];
  }
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(text: string, className: string): HTMLButtonElement {
  const b = el("button", `btn ${className}`, text);
  b.type = "button";
  return b;
}

export interface ClaimSheetRequest {
  subjectInstallId: string;
  thingsCollectionId: string;
  mode: ClaimSheetMode;
}

/** Opens the claim sheet; ignored while one is open. Resolves when it closes. */
export async function openDeviceClaimSheet(request: ClaimSheetRequest): Promise<void> {
  if (sheetOpen) return;
  sheetOpen = true;
  try {
    await showSheet(request);
  } finally {
    sheetOpen = false;
  }
}

function isClaimGraph(value: unknown): value is ClaimGraph {
  return typeof value === "object" && value !== null && Array.isArray((value as ClaimGraph).edges);
}

async function showSheet({ subjectInstallId, thingsCollectionId, mode }: ClaimSheetRequest): Promise<void> {
  const cached = uiState.deviceClaimGraph;
  const graph = isClaimGraph(cached) ? cached : await reloadDeviceClaimGraph(thingsCollectionId);
  const edges = (graph?.edges ?? []).filter((e) => e.subjectInstallId === subjectInstallId);
  const disputed = graph?.disputedSubjectInstallIds.includes(subjectInstallId) ?? false;
  const activity = await recentActivity(subjectInstallId, thingsCollectionId);
  const suggestion = suggestedEdge(edges, thingsCollectionId);
  const label = participantLabel(subjectInstallId);
  const install = shortInstallId(subjectInstallId);

  const overlay = el("div", "pair-overlay device-claim-overlay");
  overlay.dataset["subjectInstallId"] = subjectInstallId;
  const sheet = el("div", "pair-sheet sheet device-claim-sheet");
  sheet.setAttribute("role", "dialog");
  sheet.setAttribute("aria-modal", "true");
  sheet.setAttribute("aria-label", translate("claims.title"));
  const header = el("div", "sheet-header");
  const title = el("h2", "device-claim-title", translate(mode === "dispute" ? "claims.resolveDisputeTitle" : "claims.classifyDeviceTitle"));
  const close = button(translate("app.close"), "btn-ghost device-claim-close");
  header.append(title, close);
  const intro = el("p", "device-claim-intro", translate(mode === "dispute" ? "claims.disputeIntro" : "claims.classifyIntro", { label, install }));
  intro.dir = "auto";

  const claimsSection = el("section", "device-claim-section");
  claimsSection.append(el("h3", "device-claim-section__title", translate("claims.sheetAria")));
  const claimList = el("ul", "device-claim-list");
  if (edges.length === 0) claimList.append(el("li", "device-claim-empty", translate("claims.empty")));
  for (const edge of edges) {
    const li = el("li", "device-claim-edge", `${participantLabel(edge.claimedByInstallId)}: ${claimText(edge)} · ${formatDateTime(edge.timestamp)}`);
    li.dir = "auto";
    if (disputed) li.append(" ", el("span", "people-badge people-badge--disputed", translate("people.disputed")));
    claimList.append(li);
  }
  claimsSection.append(claimList);

  const activitySection = el("section", "device-claim-section");
  activitySection.append(el("h3", "device-claim-section__title", translate("claims.recentActivity")));
  const activityList = el("ul", "device-claim-list");
  if (activity.length === 0) activityList.append(el("li", "device-claim-empty", translate("claims.noActivity")));
  for (const row of activity) {
    const li = el("li", "device-claim-activity", `${row.kindShort ?? ""}: ${row.summary ?? ""} · ${formatDateTime(row.timestamp)}`);
    li.dir = "auto";
    activityList.append(li);
  }
  activitySection.append(activityList);

  const actions = el("div", "device-claim-actions");
  const accept = button(
    suggestion ? translate("claims.acceptSuggestion", { suggestion: claimText(suggestion) }) : translate("claims.acceptTopSuggestion"),
    "btn-primary device-claim-accept",
  );
  accept.disabled = suggestion === null;
  if (suggestion === null) accept.title = translate("claims.empty");
  const mine = button(translate("claims.myDevice"), "btn-secondary device-claim-mine");
  const other = button(translate("claims.otherDevice"), "btn-secondary device-claim-other");
  const labelRow = el("div", "device-claim-label-row");
  labelRow.hidden = true;
  const labelInput = el("input", "device-claim-label-input");
  labelInput.type = "text";
  labelInput.placeholder = translate("claims.deviceLabel");
  labelInput.value = (suggestion?.deviceLabel ?? "").trim();
  labelInput.setAttribute("aria-label", translate("claims.deviceLabel"));
  // The person the device belongs to, named apart from the device: without a name of their own they
  // would be named after the device's label.
  const personInput = el("input", "device-claim-person-input");
  personInput.type = "text";
  personInput.placeholder = translate("claims.personName");
  personInput.value = (suggestion?.personHint ?? "").trim();
  personInput.setAttribute("aria-label", translate("claims.personName"));
  const saveOther = button(translate("common.save"), "btn-primary device-claim-save-other");
  labelRow.append(labelInput, personInput, saveOther);
  actions.append(accept, mine, other, labelRow);
  let later: HTMLButtonElement | null = null;
  if (mode === "classify") {
    later = button(translate("common.decideLater"), "btn-ghost device-claim-later");
    actions.append(later);
  }
  sheet.append(header, intro, claimsSection, activitySection, actions);
  overlay.append(sheet);
  document.body.append(overlay);

  await new Promise<void>((resolve) => {
    let submitting = false;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      layer.release();
      overlay.remove();
      resolve();
    };
    const layer = openLayer({ overlay: "device-claim-sheet", backdrop: overlay, dialog: sheet, close: finish, initialFocus: mode === "classify" ? mine : null });
    const submit = async (claim: SubmittedClaim, from: HTMLButtonElement | null) => {
      if (submitting) return;
      submitting = true;
      if (from) from.disabled = true;
      try {
        await submitGroupingClaim(thingsCollectionId, subjectInstallId, claim, edges);
      } catch (err) {
        showCommandToast(translate("toast.groupingFailed", { error: errorMessage(err) }));
        submitting = false;
        if (from) from.disabled = false;
        return;
      }
      await reloadDeviceClaimGraph(thingsCollectionId);
      await refreshMembersTab().catch(() => undefined);
      showCommandToast(translate("pair.groupingUpdated"));
      finish();
    };
    close.addEventListener("click", finish);
    overlay.addEventListener("click", (event) => {
      if (event.target === overlay) finish();
    });
    accept.addEventListener("click", () => {
      if (suggestion) void submit(claimOfEdge(suggestion), accept);
    });
    mine.addEventListener("click", () => void submit({ kind: "samePersonAsClaimer" }, mine));
    other.addEventListener("click", () => {
      labelRow.hidden = false;
      labelInput.focus();
    });
    const submitOther = () => {
      const deviceLabel = labelInput.value.trim();
      if (deviceLabel === "") {
        showCommandToast(translate("pair.enterDeviceLabel"));
        labelInput.focus();
        return;
      }
      const personHint = personInput.value.trim();
      void submit({ kind: "distinctPerson", device_label: deviceLabel, ...(personHint !== "" ? { person_hint: personHint } : {}) }, saveOther);
    };
    saveOther.addEventListener("click", submitOther);
    const onEnter = (event: KeyboardEvent) => {
      if (event.key !== "Enter" || event.isComposing) return;
      event.preventDefault();
      submitOther();
    };
    labelInput.addEventListener("keydown", onEnter);
    personInput.addEventListener("keydown", onEnter);
    later?.addEventListener("click", () => {
      dismissForSession(subjectInstallId);
      finish();
    });
  });
}

export function isDeviceClaimSheetOpen(): boolean {
  return sheetOpen;
}

/** What the unclassified-device prompt asks of the contact screens. */
export interface ClassifyPromptGate {
  awaitsConsent(collectionId: string): Promise<boolean>;
  suppressed(collectionId: string, installId: string): boolean;
}

let gate: ClassifyPromptGate = { awaitsConsent: async () => false, suppressed: () => false };

export function setClassifyPromptGate(next: ClassifyPromptGate): void {
  gate = next;
}

let held: () => boolean = () => false;

/** While `check` answers true no device is offered: another screen is asking about the devices itself. */
export function holdClassifyPromptWhile(check: () => boolean): void {
  held = check;
}

/** Offers the claim sheet for the first unclassified device of the collection; errors are ignored. */
export async function maybePromptUnclassifiedInstalls(collectionId: string): Promise<void> {
  if (sheetOpen || checking || held() || collectionId.trim() === "") return;
  checking = true;
  try {
    if (await gate.awaitsConsent(collectionId)) return;
    // The graph places a device's events by the thing index: it first takes in what the catch-up stored.
    await waitForThingIndexReady();
    const graph = await reloadDeviceClaimGraph(collectionId);
    const subject = (graph?.unclassifiedSubjectInstallIds ?? []).find(
      (id) => !isInstallClassifyDismissed(id) && !gate.suppressed(collectionId, id),
    );
    // Asked again after the loads: a redeem may have begun meanwhile.
    if (subject === undefined || held()) return;
    checking = false;
    await openDeviceClaimSheet({ subjectInstallId: subject, thingsCollectionId: collectionId, mode: "classify" });
  } catch {
    // the prompt is an offer: a failure leaves it for the next catch-up
  } finally {
    checking = false;
  }
}

/** Forgets the module's state; for tests. */
export function resetClaimSheetForTests(): void {
  sheetOpen = false;
  checking = false;
  gate = { awaitsConsent: async () => false, suppressed: () => false };
  held = () => false;
}
