// The share sheet (`pair-overlay`): a new invite for a collection, shown as
// a QR code of the sharing link, a button that copies the link, the
// eight-digit manual code and a countdown to the invite's expiry; and the
// notice shown instead while the device has no relay connection.

import { encode } from "uqr";
import { createPairInvite, isRelayConnected } from "../api/pairing";
import { releaseFocus, trapFocus } from "../blocks/focus-trap";
import { openModalSheet } from "../blocks/modal-sheet";
import { shouldShowQrScanButton } from "../blocks/platform";
import { clock, now, type TimerHandle } from "../clock";
import {
  pairCloseBtn,
  pairCopyLinkBtn,
  pairExpiryEl,
  pairManualCodeBtn,
  pairManualCodeEl,
  pairOverlayEl,
  pairQrBtn,
  pairQrCanvasEl,
  pairScanBtn,
  pairScanHintEl,
  relayUrlInput,
} from "../elements";
import { errorMessage, listen } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { reloadPeopleTree } from "../forms/people";
import { showCommandToast } from "../sheets/toast";
import { shortId, uiState } from "../state/ui-state";
import { countdownClock, publicNameHint, readInvite, resolveSharingLink, type Invite } from "./invite-model";

const QR_WIDTH_PX = 220;
const QR_QUIET_ZONE_MODULES = 2;
const COUNTDOWN_STEP_MS = 1000;

let shownInvite: Invite | null = null;
let sharingLink = "";
let sharedLabel = "";
let sharedCollection = "";
let countdown: TimerHandle | null = null;
let opening = 0;

/** The relay URL the person configured, when there is one. */
export function configuredRelayUrl(): string | null {
  const value = relayUrlInput?.value.trim() ?? "";
  return value === "" ? null : value;
}

function sheet(): HTMLElement | null {
  return pairOverlayEl?.querySelector<HTMLElement>(".pair-sheet") ?? null;
}

function stopCountdown(): void {
  clock().clearTimeout(countdown);
  countdown = null;
}

function paintCountdown(expiresAt: string): void {
  stopCountdown();
  const at = Date.parse(expiresAt);
  if (!pairExpiryEl) return;
  if (Number.isNaN(at)) {
    pairExpiryEl.textContent = "";
    return;
  }
  const tick = () => {
    const text = translate("pair.expiresIn", { time: countdownClock((at - now()) / 1000) });
    pairExpiryEl.textContent = text;
    if (text === translate("pair.expiresDone")) {
      countdown = null;
      return;
    }
    countdown = clock().setTimeout(tick, COUNTDOWN_STEP_MS);
  };
  tick();
}

/** Draws `link` as a QR code across the canvas, with a quiet zone of two modules. */
export function drawQrCode(canvas: HTMLCanvasElement, link: string): void {
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  const qr = encode(link, { ecc: "M", border: QR_QUIET_ZONE_MODULES });
  canvas.width = QR_WIDTH_PX;
  canvas.height = QR_WIDTH_PX;
  const cell = QR_WIDTH_PX / qr.size;
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, QR_WIDTH_PX, QR_WIDTH_PX);
  ctx.fillStyle = "#000000";
  for (let y = 0; y < qr.size; y += 1) {
    const row = qr.data[y] ?? [];
    for (let x = 0; x < qr.size; x += 1) {
      if (!row[x]) continue;
      // Whole pixels, so neighbouring modules meet without seams.
      const left = Math.floor(x * cell);
      const top = Math.floor(y * cell);
      ctx.fillRect(left, top, Math.ceil((x + 1) * cell) - left, Math.ceil((y + 1) * cell) - top);
    }
  }
  canvas.dataset["qrSize"] = String(qr.size);
}

// The copy controls act only once there is something to copy.
function setCopyEnabled(enabled: boolean): void {
  for (const button of [pairCopyLinkBtn, pairQrBtn, pairManualCodeBtn]) if (button) button.disabled = !enabled;
}

function clearQr(): void {
  const ctx = pairQrCanvasEl?.getContext("2d");
  if (ctx && pairQrCanvasEl) ctx.clearRect(0, 0, pairQrCanvasEl.width, pairQrCanvasEl.height);
  if (pairQrCanvasEl) delete pairQrCanvasEl.dataset["qrSize"];
}

function pageAddress(): { protocol: string; hostname: string; origin: string } | null {
  try {
    return { protocol: location.protocol, hostname: location.hostname, origin: location.origin };
  } catch {
    return null;
  }
}

async function hostNameHint(): Promise<string | null> {
  try {
    const tree = await reloadPeopleTree();
    const me = tree?.people.find((p) => p.id === tree.mePersonId);
    return publicNameHint(me?.name);
  } catch {
    return null;
  }
}

function showOfflineNotice(): void {
  if (document.querySelector(".share-offline-overlay")) return;
  const title = document.createElement("h2");
  title.id = "share-offline-title";
  title.textContent = translate("app.shareThingsTitle");
  const modal = openModalSheet({
    overlay: "share-offline-notice",
    backdropClass: "pair-overlay share-offline-overlay",
    panelClass: "pair-sheet share-offline-sheet",
    dialog: true,
    title,
    trapFocus: true,
  });
  modal.panel.setAttribute("aria-labelledby", title.id);
  const text = translate("pair.shareNeedsRelay");
  const marker = "{almost}";
  const at = text.indexOf(marker);
  const p = document.createElement("p");
  p.className = "share-offline-text";
  if (at < 0) {
    p.textContent = text;
  } else {
    const em = document.createElement("em");
    em.textContent = translate("pair.shareNeedsRelayAlmost");
    p.append(text.slice(0, at), em, text.slice(at + marker.length));
  }
  const ok = document.createElement("button");
  ok.type = "button";
  ok.className = "settings-action-btn settings-action-btn--ready share-offline-got-it";
  ok.textContent = translate("welcome.gotIt");
  ok.addEventListener("click", () => modal.close());
  modal.panel.append(p, ok);
  clock().requestAnimationFrame(() => ok.focus({ preventScroll: true }));
}

function collectionLabel(collectionId: string): string {
  const label = uiState.thingsCollections.get(collectionId)?.label?.trim();
  return label ? label : shortId(collectionId);
}

export async function openShareInvite(collectionId: string): Promise<void> {
  const offline = typeof navigator !== "undefined" && navigator.onLine === false;
  if (offline || !(await isRelayConnected())) {
    showOfflineNotice();
    return;
  }
  const mine = ++opening;
  const hint = await hostNameHint();
  if (mine !== opening) return;
  const relayUrl = configuredRelayUrl();
  sharedLabel = collectionLabel(collectionId);
  sharedCollection = collectionId;
  shownInvite = null;
  sharingLink = "";
  stopCountdown();
  clearQr();
  setCopyEnabled(false);
  if (pairScanHintEl) pairScanHintEl.textContent = translate("pair.scanToAccess", { room: sharedLabel });
  if (pairManualCodeEl) pairManualCodeEl.textContent = "…";
  if (pairExpiryEl) pairExpiryEl.textContent = translate("pair.creatingInvite");
  if (pairScanBtn) pairScanBtn.hidden = !shouldShowQrScanButton();
  if (pairOverlayEl) pairOverlayEl.hidden = false;
  const dialog = sheet();
  if (dialog) trapFocus(dialog);
  try {
    const invite = readInvite(await createPairInvite(collectionId, relayUrl, hint));
    if (mine !== opening || pairOverlayEl?.hidden) return;
    shownInvite = invite;
    sharingLink = resolveSharingLink(invite, relayUrl, pageAddress());
    if (pairManualCodeEl) pairManualCodeEl.textContent = invite.manualCode;
    if (pairQrCanvasEl?.getContext("2d")) {
      try {
        drawQrCode(pairQrCanvasEl, sharingLink);
      } catch (err) {
        console.warn("QR render failed:", errorMessage(err));
        showCommandToast(translate("pair.qrUnavailable"));
      }
    }
    setCopyEnabled(true);
    paintCountdown(invite.expiresAt);
  } catch (err) {
    if (mine !== opening) return;
    const message = errorMessage(err);
    sharingLink = "";
    if (pairManualCodeEl) pairManualCodeEl.textContent = "—";
    if (pairExpiryEl) pairExpiryEl.textContent = message;
    showCommandToast(translate("pair.createInviteFailed", { error: message }));
  }
}

export function closeShareInvite(): void {
  opening += 1;
  stopCountdown();
  shownInvite = null;
  sharingLink = "";
  sharedLabel = "";
  sharedCollection = "";
  const dialog = sheet();
  if (dialog) releaseFocus(dialog);
  if (pairOverlayEl) pairOverlayEl.hidden = true;
}

export function isShareInviteOpen(): boolean {
  return pairOverlayEl ? !pairOverlayEl.hidden : false;
}

/** The invite and link shown now; for tests. */
export function shownShareInvite(): { invite: Invite | null; link: string; label: string } {
  return { invite: shownInvite, link: sharingLink, label: sharedLabel };
}

async function copyText(value: string, done: string, failed: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(value);
    showCommandToast(translate(done));
  } catch {
    showCommandToast(translate(failed));
  }
}

let wired = false;

/**
 * The shown invite was used: the joining device says so with the grouping
 * claim it makes on joining (the invite is good for one device). The
 * countdown stops and the sheet says it, instead of counting down an
 * invite nobody can use any more.
 */
export function markShownInviteUsed(): void {
  if (!shownInvite || !isShareInviteOpen()) return;
  stopCountdown();
  shownInvite = null;
  sharingLink = "";
  setCopyEnabled(false);
  if (pairExpiryEl) pairExpiryEl.textContent = translate("pair.inviteUsed", { room: sharedLabel });
}

/** Wires the share sheet's own controls once; `scan` runs the QR scanner. */
export function wireShareInvite(scan: () => void): void {
  if (wired) return;
  wired = true;
  void listen("sync:domain-imported", (payload) => {
    const p = (payload ?? {}) as { thingsCollectionId?: unknown; eventType?: unknown };
    if (p.eventType === "InstallGroupingClaimed" && sharedCollection !== "" && p.thingsCollectionId === sharedCollection) {
      markShownInviteUsed();
    }
  }).catch((err: unknown) => console.warn("[share] cannot follow the invite's use", err));
  pairCloseBtn?.addEventListener("click", closeShareInvite);
  pairOverlayEl?.addEventListener("click", (event) => {
    if (event.target === pairOverlayEl) closeShareInvite();
  });
  pairOverlayEl?.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || pairOverlayEl.hidden) return;
    event.preventDefault();
    closeShareInvite();
  });
  const copyLink = () => {
    if (sharingLink === "") return;
    void copyText(sharingLink, "pair.linkCopied", "pair.copyLinkFailed");
  };
  pairCopyLinkBtn?.addEventListener("click", copyLink);
  pairQrBtn?.addEventListener("click", copyLink);
  pairManualCodeBtn?.addEventListener("click", () => {
    const code = pairManualCodeEl?.textContent?.trim() ?? "";
    if (code === "" || code === "…" || code === "—") return;
    void copyText(code, "pair.codeCopied", "pair.copyCodeFailed");
  });
  pairScanBtn?.addEventListener("click", scan);
}
