// Message requests: the Inbox overlay on the Things tab with its four
// decisions (Chat, Decline, Block, Report), the same decisions for the
// chat's request banner, the Settings hint that points to the Inbox, and the
// watcher of the back end's "contact:request-ping".
//
// Inbox refreshes never overlap: one asked for while another runs is run
// once after it. "chat:received" for a pending request refreshes the open
// Inbox after 300 ms of quiet.

import { askConfirm, askText } from "../blocks/app-dialog";
import {
  acceptContactInvite,
  blockInstall,
  chatPreviewOf,
  listContactInboxRequests,
  refuseContactInvite,
  reportContactAbuse,
  type ContactConsentRecord,
} from "../api/contacts";
import { formatTimeAgo } from "../blocks/time-texts";
import { playInboxNotifySfx } from "../blocks/sounds";
import { clock, type TimerHandle } from "../clock";
import { contactInboxCloseBtn, contactInboxListEl, contactInboxOverlayEl } from "../elements";
import { errorMessage, listen } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { openCoordinationContact } from "../nav/open-things";
import { currentPeopleTree, reloadPeopleTree } from "../people/people-tree";
import { showCommandToast } from "../sheets/toast";
import { ensureThingsCollectionByThingId } from "../state/ui-state";
import { refreshThingsListAtCurrentLevel } from "../things/things-list";
import {
  contactRequestLabelParts,
  contactRequestOrdinalAmong,
  coordinationCollectionLabel,
  isPendingConsentCollection,
  pendingInboxRequests,
  refreshContactInboxCache,
  setCachedConsentState,
  setCachedContactConsent,
  sortContactInboxRequests,
  usablePublicNameHint,
} from "./consent-cache";

export const INBOX_REFRESH_DEBOUNCE_MS = 300;
export const NEW_REQUEST_TOAST_MS = 5200;

// ---- Decisions ---------------------------------------------------------------------

/** Runs a decision with its button disabled; a failure is a toast and the button comes back. */
async function decide(button: HTMLButtonElement | null, run: () => Promise<boolean>): Promise<boolean> {
  if (button) button.disabled = true;
  try {
    const done = await run();
    if (!done && button) button.disabled = false;
    return done;
  } catch (err) {
    showCommandToast(errorMessage(err));
    if (button) button.disabled = false;
    return false;
  }
}

/** Accepts the request; the cache records it as accepted. Gives the conversation's collection, or null without a pending id. */
export async function acceptRequest(record: ContactConsentRecord, button: HTMLButtonElement | null): Promise<string | null> {
  const pendingId = record.pendingId ?? null;
  if (!pendingId) return null;
  let opened: string | null = null;
  await decide(button, async () => {
    opened = await acceptContactInvite({
      pendingId,
      thingsCollectionThingId: record.thingsCollectionThingId,
      myActingAs: record.publisherActingAs ?? null,
    });
    setCachedConsentState(record.thingsCollectionThingId, "accepted");
    showCommandToast(translate("contact.acceptedToast"));
    return true;
  });
  return opened;
}

/** Declines after the person confirms; true when it was sent. */
export async function refuseRequest(record: ContactConsentRecord, button: HTMLButtonElement | null): Promise<boolean> {
  const pendingId = record.pendingId ?? null;
  if (!pendingId) return false;
  const confirmed = await askConfirm({
    title: translate("contact.refuse"),
    message: translate("contact.refuseConfirm"),
    detail: translate("contact.refuseIsNormal"),
    confirm: translate("contact.refuse"),
  });
  if (!confirmed) return false;
  return decide(button, async () => {
    await refuseContactInvite({
      pendingId,
      thingsCollectionThingId: record.thingsCollectionThingId,
      counterpartyInstallId: record.counterpartyInstallId ?? null,
    });
    setCachedConsentState(record.thingsCollectionThingId, "refused");
    showCommandToast(translate("contact.refusedToast"));
    return true;
  });
}

/** Blocks the counterparty after the person confirms, and declines the request with the block; true when it was sent. */
export async function blockRequest(record: ContactConsentRecord, reason: "contact-inbox" | "chat-banner", button: HTMLButtonElement | null): Promise<boolean> {
  const installId = (record.counterpartyInstallId ?? "").trim();
  if (installId === "") {
    showCommandToast(translate("contact.cannotBlock"));
    return false;
  }
  const confirmed = await askConfirm({ title: translate("contact.block"), message: translate("contact.blockConfirm"), confirm: translate("contact.block"), danger: true });
  if (!confirmed) return false;
  return decide(button, async () => {
    await blockInstall(installId, reason);
    const pendingId = record.pendingId ?? null;
    if (pendingId) {
      await refuseContactInvite({
        pendingId,
        thingsCollectionThingId: record.thingsCollectionThingId,
        alsoBlock: true,
        counterpartyInstallId: installId,
      });
    }
    setCachedConsentState(record.thingsCollectionThingId, "refused");
    showCommandToast(translate("contact.blocked"));
    return true;
  });
}

/** Records a local abuse report; a cancelled note still reports, without one. The button always comes back. */
export async function reportRequest(record: ContactConsentRecord, button: HTMLButtonElement | null): Promise<void> {
  const answer = await askText({
    title: translate("contact.report"),
    message: translate("contact.reportPrompt"),
    confirm: translate("contact.report"),
    multiline: true,
    maxLength: 2000,
  });
  const note = (answer ?? "").trim();
  if (button) button.disabled = true;
  try {
    await reportContactAbuse({
      targetInstallId: record.counterpartyInstallId ?? null,
      thingsCollectionThingId: record.thingsCollectionThingId,
      pendingId: record.pendingId ?? null,
      note: note === "" ? null : note,
    });
    showCommandToast(translate("contact.reported"));
  } catch (err) {
    showCommandToast(errorMessage(err));
  } finally {
    if (button) button.disabled = false;
  }
}

// ---- The Inbox overlay --------------------------------------------------------------

let wired = false;
let refreshing = false;
let refreshAgain = false;
let debounce: TimerHandle | null = null;
let running: Promise<void> | null = null;

function isOpen(): boolean {
  return !contactInboxOverlayEl.hidden;
}

function row(className: string, text: string): HTMLLIElement {
  const li = document.createElement("li");
  li.className = className;
  li.textContent = text;
  return li;
}

function priorInteractionText(record: ContactConsentRecord): string | null {
  const installId = record.counterpartyInstallId ?? "";
  if (installId === "") return null;
  const prior = (currentPeopleTree()?.publicInteractions ?? []).find((p) => p.installId === installId);
  if (!prior) return null;
  const subject = (prior.listingSubjects ?? []).find((s) => typeof s === "string" && s.trim() !== "")?.trim() ?? "";
  const when = formatTimeAgo(prior.lastInteractionAt ?? "");
  const refused = prior.lastOutcome === "refused";
  if (subject !== "") return translate(refused ? "contact.priorRefusedSubject" : "contact.priorAcceptedSubject", { subject, when });
  return translate(refused ? "contact.priorRefused" : "contact.priorAccepted", { when });
}

function actionButton(key: string, modifier: string, onClick: (button: HTMLButtonElement) => void): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = `btn contact-inbox-action contact-inbox-action--${modifier}`;
  button.textContent = translate(key);
  button.addEventListener("click", () => onClick(button));
  return button;
}

async function afterDecision(): Promise<void> {
  refreshThingsListAtCurrentLevel();
  await refreshContactInbox();
}

function requestRow(record: ContactConsentRecord, sorted: readonly ContactConsentRecord[], preview: string | null): HTMLLIElement {
  const li = document.createElement("li");
  li.className = "contact-inbox-row";
  li.dataset["thingsCollectionId"] = record.thingsCollectionThingId;
  const parts = contactRequestLabelParts(record, sorted, preview);
  const title = document.createElement("div");
  title.className = "contact-inbox-row__title";
  title.dir = "auto";
  title.textContent = parts.title;
  li.append(title);
  if (parts.meta !== "") {
    const meta = document.createElement("div");
    meta.className = "contact-inbox-row__meta";
    meta.dir = "auto";
    meta.textContent = parts.meta;
    li.append(meta);
  }
  const actions = document.createElement("div");
  actions.className = "contact-inbox-row__actions";
  const hasPending = (record.pendingId ?? "") !== "";
  const chat = actionButton("contact.accept", "accept", (button) => {
    void (async () => {
      const opened = await acceptRequest(record, button);
      if (opened === null) return;
      closeContactInboxOverlay();
      await openCoordinationContact(opened, parts.title, true);
      await afterDecision();
    })();
  });
  const decline = actionButton("contact.refuse", "refuse", (button) => {
    void refuseRequest(record, button).then((done) => (done ? afterDecision() : undefined));
  });
  // Chat and Decline answer a request the relay knows; without its pending id they cannot.
  for (const button of [chat, decline]) {
    if (!hasPending) {
      button.disabled = true;
      button.title = translate("contact.noPendingId");
    }
  }
  const block = actionButton("contact.block", "block", (button) => {
    void blockRequest(record, "contact-inbox", button).then((done) => (done ? afterDecision() : undefined));
  });
  const report = actionButton("contact.report", "report", (button) => void reportRequest(record, button));
  actions.append(chat, decline, block, report);
  li.append(actions);
  const prior = priorInteractionText(record);
  if (prior) {
    const line = document.createElement("div");
    line.className = "contact-inbox-row__prior";
    line.textContent = prior;
    li.append(line);
  }
  if (parts.preview) {
    const line = document.createElement("div");
    line.className = "contact-inbox-row__preview";
    line.dir = "auto";
    line.textContent = parts.preview;
    li.append(line);
  }
  return li;
}

async function renderRequests(requests: readonly ContactConsentRecord[]): Promise<void> {
  if (requests.length === 0) {
    contactInboxListEl.replaceChildren(row("contact-inbox-empty", translate("contact.inboxEmpty")));
    return;
  }
  const sorted = sortContactInboxRequests(requests);
  const previews = await Promise.all(sorted.map((r) => chatPreviewOf(r.thingsCollectionThingId)));
  contactInboxListEl.replaceChildren(...sorted.map((r, i) => requestRow(r, sorted, previews[i] ?? null)));
}

async function runRefresh(): Promise<void> {
  await reloadPeopleTree().catch(() => undefined);
  let requests: ContactConsentRecord[];
  try {
    requests = (await listContactInboxRequests()).filter((r) => r.consentState === "pending" && r.role === "publisher");
  } catch (err) {
    contactInboxListEl.replaceChildren(row("contact-inbox-error", errorMessage(err)));
    return;
  }
  for (const record of requests) setCachedContactConsent(record);
  await renderRequests(requests);
}

/** Reloads and renders the Inbox; a call while one runs is run once after it. */
export function refreshContactInbox(): Promise<void> {
  if (refreshing) {
    refreshAgain = true;
    return running ?? Promise.resolve();
  }
  refreshing = true;
  running = (async () => {
    try {
      do {
        refreshAgain = false;
        await runRefresh();
      } while (refreshAgain);
    } finally {
      refreshing = false;
      running = null;
    }
  })();
  return running;
}

function cancelScheduledRefresh(): void {
  if (debounce !== null) clock().clearTimeout(debounce);
  debounce = null;
}

/** A chat message arrived: the open Inbox refreshes when it is about a pending request, after 300 ms of quiet. */
export function scheduleContactInboxRefresh(collectionId: string | null): void {
  if (!isOpen()) return;
  if (collectionId !== null && !isPendingConsentCollection(collectionId)) return;
  cancelScheduledRefresh();
  debounce = clock().setTimeout(() => {
    debounce = null;
    if (isOpen()) void refreshContactInbox();
  }, INBOX_REFRESH_DEBOUNCE_MS);
}

function wireOnce(): void {
  if (wired) return;
  wired = true;
  contactInboxCloseBtn.addEventListener("click", closeContactInboxOverlay);
  contactInboxOverlayEl.addEventListener("click", (event) => {
    if (event.target === contactInboxOverlayEl) closeContactInboxOverlay();
  });
  void listen("chat:received", (payload) => {
    const id = typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>)["thingsCollectionId"] : null;
    scheduleContactInboxRefresh(typeof id === "string" && id !== "" ? id : "");
  }).catch(() => undefined);
}

export async function openContactInboxOverlay(): Promise<void> {
  wireOnce();
  contactInboxOverlayEl.hidden = false;
  await refreshContactInbox();
}

export function closeContactInboxOverlay(): void {
  contactInboxOverlayEl.hidden = true;
  cancelScheduledRefresh();
}

export function isContactInboxOpen(): boolean {
  return isOpen();
}

// ---- Settings ------------------------------------------------------------------------

/** The Settings section that points to the Inbox on the Things tab. */
export function mountContactInboxPanel(container: HTMLElement, openInbox: () => void): void {
  const hint = document.createElement("p");
  hint.className = "settings-sync-meta";
  hint.dataset["i18n"] = "contact.settingsMoved";
  hint.textContent = translate("contact.settingsMoved");
  const button = document.createElement("button");
  button.type = "button";
  button.className = "btn btn-ghost settings-contact-inbox__open";
  button.dataset["i18n"] = "contact.openInboxOnThings";
  button.textContent = translate("contact.openInboxOnThings");
  button.addEventListener("click", openInbox);
  container.replaceChildren(hint, button);
  container.dataset["mounted"] = "1";
}

// ---- The request watcher ---------------------------------------------------------------

let unlisten: (() => void)[] = [];
let watching = false;

function text(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

export async function refreshContactInboxCacheAndRepaint(): Promise<ContactConsentRecord[]> {
  const requests = await refreshContactInboxCache();
  refreshThingsListAtCurrentLevel();
  return requests;
}

export function pollPendingContactsOnce(): Promise<ContactConsentRecord[]> {
  return refreshContactInboxCacheAndRepaint();
}

/** What a "contact:request-ping" does: cache and list, the collection's label, then the sound and toast when it is new. */
export async function handleContactRequestPing(payload: unknown): Promise<void> {
  const p = typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>) : {};
  const collectionId = text(p["thingsCollectionThingId"]);
  await refreshContactInboxCacheAndRepaint();
  const requests = pendingInboxRequests();
  const record: ContactConsentRecord = requests.find((r) => r.thingsCollectionThingId === collectionId) ?? {
    thingsCollectionThingId: collectionId,
    consentState: "pending",
    role: "publisher",
    pendingId: text(p["pendingId"]) || null,
    listingSubjectHint: text(p["listingSubjectHint"]) || null,
    redeemerPublicNameHint: text(p["redeemerPublicNameHint"]) || null,
  };
  if (collectionId !== "") {
    const ordinal = contactRequestOrdinalAmong(record, requests) ?? 1;
    const label = text(p["collectionLabel"]) || coordinationCollectionLabel(record.redeemerPublicNameHint, record.listingSubjectHint, ordinal);
    ensureThingsCollectionByThingId(collectionId, label);
    refreshThingsListAtCurrentLevel();
  }
  if (p["newlyKnown"] === false) return;
  void playInboxNotifySfx();
  const subject = (record.listingSubjectHint ?? "").trim();
  const name = usablePublicNameHint(record.redeemerPublicNameHint);
  const meta = contactRequestLabelParts(record, requests).meta;
  let message: string;
  if (subject !== "" && meta !== "") message = translate("contact.newRequestToastWithSubject", { subject, meta });
  else if (subject !== "") message = translate("contact.newRequestToastSubjectOnly", { subject });
  else if (name) message = translate("contact.newRequestToastFrom", { name });
  else message = translate("contact.newRequestToast");
  showCommandToast(message, NEW_REQUEST_TOAST_MS);
}

export function startPendingContactWatcher(): void {
  if (watching) return;
  watching = true;
  const keep = (off: () => void): void => {
    if (watching) unlisten.push(off);
    else off();
  };
  void listen("contact:request-ping", (payload) => void handleContactRequestPing(payload))
    .then(keep)
    .catch(() => undefined);
  // Requests that came while the relay was away are listed once it is back.
  void listen("ws:connected", () => void pollPendingContactsOnce())
    .then(keep)
    .catch(() => undefined);
}

export function stopPendingContactWatcher(): void {
  watching = false;
  for (const off of unlisten.splice(0)) off();
}

/** Forgets the module's state; for tests. */
export function resetContactInboxForTests(): void {
  cancelScheduledRefresh();
  wired = false;
  refreshing = false;
  refreshAgain = false;
  running = null;
  stopPendingContactWatcher();
}
