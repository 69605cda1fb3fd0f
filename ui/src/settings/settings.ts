// The settings sheet and the overlays reached from it: opening and closing,
// the sub-panels (sync mailbox, licence notices), the Recent activity and
// Get started overlays, the diagnostic copy buttons, the contact page and
// wiping everything on this device.

import { showMessage } from "../blocks/app-dialog";
import { getRelayDebugLogs, getSyncEventDump, leaveThingsCollection, wipeAllData } from "../api/sync";
import { copyTextToClipboard } from "../blocks/clipboard";
import { releaseFocus, trapFocus } from "../blocks/focus-trap";
import { openExternalUrl } from "../blocks/label-links";
import { deployment } from "../deployment";
import {
  activityJoinInviteToggleBtn,
  activityJoinOverlayEl,
  activityOverlayEl,
  copyRelayDebugLogsBtn,
  relayUrlInput,
  settingsLicensesPanelEl,
  settingsLicensesTextEl,
  settingsMainPanelEl,
  settingsOverlayEl,
  settingsSyncPanelEl,
  settingsWipeCancelBtn,
  settingsWipeConfirmBtn,
  settingsWipeConfirmEl,
  thingsCollectionIdInput,
  wipeEverythingBtn,
} from "../elements";
import { errorMessage } from "../host/host-client";
import { onLocaleChange, translate } from "../i18n/i18n";
import { getConnectionIndicatorState } from "../relay/connection";
import { showCommandToast } from "../sheets/toast";
import { clearLocalAppStorage, resetUiStateAfterWipe, uiState } from "../state/ui-state";
import { renderHomeTab, resetActivityJoinInviteDisclosure } from "../home/activity";
import { thingsRepaint } from "../things/repaint";
import { closeSyncMailboxPanel, refreshSettingsImportInboxStats } from "./sync-mailbox";

function sheetOf(overlay: HTMLElement): HTMLElement {
  return overlay.querySelector<HTMLElement>('[role="dialog"]') ?? overlay;
}

export function isSettingsOpen(): boolean {
  return !settingsOverlayEl.hidden;
}

/** Back to the main panel: the sync panel's refresh stops, both sub-panels hide. */
export function closeSettingsSubPanels(): void {
  closeSyncMailboxPanel();
  settingsSyncPanelEl.hidden = true;
  settingsLicensesPanelEl.hidden = true;
  settingsMainPanelEl.hidden = false;
}

let relayLogsFollowLocale = false;

/** The relay's logs come from the relay: while it cannot be reached, the button is held and says so. */
function holdRelayLogsWhileOffline(): void {
  const offline = getConnectionIndicatorState().state !== "connected";
  copyRelayDebugLogsBtn.disabled = offline;
  copyRelayDebugLogsBtn.title = offline ? translate("relayLogs.needsRelay") : "";
  if (relayLogsFollowLocale) return;
  // The sheet may stay open while the language changes.
  relayLogsFollowLocale = true;
  onLocaleChange(() => {
    if (copyRelayDebugLogsBtn.title !== "") copyRelayDebugLogsBtn.title = translate("relayLogs.needsRelay");
  });
}

export function openSettings(): void {
  closeSettingsSubPanels();
  holdRelayLogsWhileOffline();
  settingsOverlayEl.hidden = false;
  trapFocus(sheetOf(settingsOverlayEl));
  void refreshSettingsImportInboxStats();
}

export function closeSettings(): void {
  if (settingsOverlayEl.hidden) return;
  hideSettingsWipeConfirm();
  closeSettingsSubPanels();
  if (uiState.showArchivedThingsCollections) {
    uiState.showArchivedThingsCollections = false;
    void thingsRepaint({ background: true });
  }
  releaseFocus(sheetOf(settingsOverlayEl));
  settingsOverlayEl.hidden = true;
}

let noticesLoaded = false;

export async function openSettingsLicensesPanel(): Promise<void> {
  closeSettingsSubPanels();
  settingsMainPanelEl.hidden = true;
  settingsLicensesPanelEl.hidden = false;
  if (noticesLoaded || settingsLicensesTextEl.textContent !== "") return;
  noticesLoaded = true;
  try {
    const { licenceNoticesText } = await import("../notices");
    settingsLicensesTextEl.textContent = licenceNoticesText();
  } catch (err) {
    noticesLoaded = false;
    console.error("[settings] licence notices could not load", err);
    showCommandToast(errorMessage(err));
  }
}

/** The maker's contact page, in the system browser. */
export function contactPageUrl(): string {
  return new URL("/contact.html", deployment().aboutSiteUrl).href;
}

export function openFeedbackPage(): void {
  openExternalUrl(contactPageUrl());
}

// ---- Recent activity ---------------------------------------------------------------

export function isActivityOverlayOpen(): boolean {
  return !activityOverlayEl.hidden;
}

export function openActivityOverlay(): void {
  closeSettings();
  activityOverlayEl.hidden = false;
  trapFocus(sheetOf(activityOverlayEl));
  void renderHomeTab();
}

export function closeActivityOverlay(options: { reopenSettings?: boolean } = {}): void {
  if (activityOverlayEl.hidden) return;
  releaseFocus(sheetOf(activityOverlayEl), { restore: !options.reopenSettings });
  activityOverlayEl.hidden = true;
  if (options.reopenSettings) openSettings();
}

export function refreshActivityIfVisible(): void {
  if (isActivityOverlayOpen()) void renderHomeTab();
}

// ---- Get started panel -----------------------------------------------------------

export function isActivityJoinPanelOpen(): boolean {
  return !activityJoinOverlayEl.hidden;
}

export function openActivityJoinPanel(): void {
  resetActivityJoinInviteDisclosure();
  activityJoinOverlayEl.hidden = false;
  trapFocus(sheetOf(activityJoinOverlayEl), { initialFocus: activityJoinInviteToggleBtn });
}

export function closeActivityJoinPanel(): void {
  if (activityJoinOverlayEl.hidden) return;
  releaseFocus(sheetOf(activityJoinOverlayEl));
  activityJoinOverlayEl.hidden = true;
  resetActivityJoinInviteDisclosure();
}

// ---- Diagnostics -------------------------------------------------------------------

export async function copySyncEventDumpToClipboard(): Promise<void> {
  const open = uiState.currentThingsCollectionId;
  try {
    const dump = await getSyncEventDump(open);
    await copyTextToClipboard(JSON.stringify(dump, null, 2));
    showCommandToast(translate(open ? "toast.syncDumpCopiedFull" : "toast.syncDumpCopied"));
  } catch (err) {
    showCommandToast(translate("toast.copyDumpFailed", { error: errorMessage(err) }));
  }
}

export async function copyRelayDebugLogsToClipboard(): Promise<void> {
  try {
    const logs = await getRelayDebugLogs();
    await copyTextToClipboard(JSON.stringify(logs, null, 2));
    showCommandToast(translate("toast.relayLogsCopied"));
  } catch (err) {
    showCommandToast(translate("toast.copyRelayFailed", { error: errorMessage(err) }));
  }
}

// ---- Wipe everything ---------------------------------------------------------------

export function showSettingsWipeConfirm(): void {
  settingsWipeConfirmEl.hidden = false;
  wipeEverythingBtn.hidden = true;
}

export function hideSettingsWipeConfirm(): void {
  settingsWipeConfirmEl.hidden = true;
  wipeEverythingBtn.hidden = false;
}

function setWipeButtonsDisabled(disabled: boolean): void {
  for (const button of [settingsWipeConfirmBtn, settingsWipeCancelBtn, wipeEverythingBtn]) button.disabled = disabled;
}

/** The page to show after a wipe; replaced in tests. */
let reloadPage: () => void = () => window.location.reload();

export function setWipeReloadForTests(reload: () => void): void {
  reloadPage = reload;
}

export async function performWipeEverything(): Promise<void> {
  setWipeButtonsDisabled(true);
  try {
    await leaveThingsCollection().catch(() => undefined);
    await wipeAllData();
  } catch (err) {
    setWipeButtonsDisabled(false);
    void showMessage({ message: translate("toast.wipeFailed", { error: errorMessage(err) }) });
    return;
  }
  clearLocalAppStorage();
  resetUiStateAfterWipe();
  relayUrlInput.value = "";
  thingsCollectionIdInput.value = "";
  reloadPage();
}
