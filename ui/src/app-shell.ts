// Wires the page's static controls to their actions, in a fixed order, and
// the cross-screen listeners; run once by the start-up sequence. Controls of
// screens this build does not have are held (disabled, saying why).

import { installDialogEnter } from "./blocks/dialog-enter";
import { wireEntityLabelUrlClicks } from "./blocks/label-links";
import { watchStaticOverlays } from "./blocks/overlay-stack";
import {
  createAndSelectNewRoom,
  isRoomMenuOpen,
  openThingsCollectionMenu,
  wireThingsCollectionMenu,
} from "./collections/collection-menu";
import {
  activityCloseBtn,
  activityFabBtn,
  activityJoinCloseBtn,
  activityJoinOverlayEl,
  activityLogoBtn,
  activityOverlayCreateThingsCollectionBtn,
  activityOverlayEl,
  appContentEl,
  appScreen,
  commandColorDescendantsNoBtn,
  commandColorDescendantsYesBtn,
  connectBtn,
  copyRelayDebugLogsBtn,
  copySyncEventDumpBtn,
  homeCreateThingsCollectionBtn,
  itemActionChatBtn,
  navBackBtn,
  navPlanSummaryEl,
  openActivityBtn,
  openFeedbackBtn,
  openLicensesBtn,
  openPeopleBtn,
  openPublicInteractionsBtn,
  openSyncMailboxBtn,
  peopleCloseBtn,
  peopleOverlayEl,
  publicInteractionsCloseBtn,
  publicInteractionsOverlayEl,
  settingsBtn,
  settingsCloseBtn,
  settingsLicensesBackBtn,
  settingsMainPanelEl,
  settingsOverlayEl,
  settingsRetryRejectedBtn,
  settingsRetryRelayBtn,
  settingsSyncBackBtn,
  settingsSyncCopyBtn,
  settingsSyncCopySummaryBtn,
  settingsSyncCopyThingsCollectionSnapshotBtn,
  settingsSyncPanelEl,
  settingsSyncRebuildProjectionBtn,
  settingsSyncRefreshBtn,
  settingsSyncResyncThingsCollectionBtn,
  settingsSyncRetryOutboxBtn,
  settingsSyncRetryRejectedBtn,
  settingsWipeCancelBtn,
  settingsWipeConfirmBtn,
  tabChatBtn,
  tabThingsBtn,
  thingsCollectionIdInput,
  thingsFabBtn,
  thingsLevelBackBtn,
  thingsLevelViewEl,
  thingsListEl,
  wipeEverythingBtn,
} from "./elements";
import { decorateActivityFab, renderHomeTab, wireActivityFeed, wireHomeRoomJoin } from "./home/activity";
import { listen } from "./host/host-client";
import { onLocaleChange, wireLocaleButtons } from "./i18n/i18n";
import { installGestureHandlers } from "./nav/gestures-keyboard";
import {
  exitRoomCommit,
  handleNavBackClick,
  openActivityFromLogo,
  openPlanFromThings,
  openThingsFromPlan,
  popWorkspaceLevel,
  refreshThingsTabView,
  renderNavBreadcrumb,
  selectThingsCollection,
  setActiveTab,
  thingsEnterItem,
  thingsHistoryCanGoBack,
} from "./nav/navigation";
import {
  handleLevelViewClick,
  handleThingsListClick,
  openPlanThingRowActions,
  openRoomChatFromActivity,
  openThingFromActivity,
  rememberPointerDownZone,
  triggerAddThingSheet,
} from "./nav/open-things";
import { installPhotoViewer } from "./photos/install";
import { installProcessScreens } from "./process/install";
import { refreshHeaderSearchLocale } from "./search/header-search";
import {
  closeActivityJoinPanel,
  closeActivityOverlay,
  closeSettings,
  closeSettingsSubPanels,
  copyRelayDebugLogsToClipboard,
  copySyncEventDumpToClipboard,
  hideSettingsWipeConfirm,
  isSettingsOpen,
  openActivityJoinPanel,
  openActivityOverlay,
  openFeedbackPage,
  openSettings,
  openSettingsLicensesPanel,
  performWipeEverything,
  refreshActivityIfVisible,
  showSettingsWipeConfirm,
} from "./settings/settings";
import {
  closeSyncMailboxPanel,
  copyCurrentRoomThingsSnapshot,
  copySyncMailboxJson,
  copySyncMailboxSummary,
  openSyncMailboxPanel,
  rebuildThingsProjectionNow,
  refreshSyncMailboxLocale,
  refreshSyncMailboxPanel,
  resyncCurrentRoomFromZero,
  retrySyncOutboxNow,
  runRetryRejectedImportsWithToast,
} from "./settings/sync-mailbox";
import { installAddFlows } from "./sheets/add-flows";
import {
  applyPendingThingColor,
  executeCommandSheet,
  installViewportKeyboardGuards,
  wireCommandSheet,
} from "./sheets/command-sheet";
import { wireItemActions } from "./sheets/item-actions";
import { showCommandToast } from "./sheets/toast";
import { uiState } from "./state/ui-state";
import { wireThemeToggle } from "./theme";
import { installLevelSwipe } from "./things/level-swipe";
import { thingsRepaint } from "./things/repaint";
import { installRowDrag } from "./things/row-drag";
import { installScreenSeams, seams } from "./things/screen-seams";
import { renderThingsLevel, updateThingsBackButton } from "./things/things-list";

let wired = false;

function onThingIndexReady(): void {
  if (uiState.activeTab === "home") seams.renderPlan();
  if (uiState.activeTab === "things") void refreshThingsTabView();
  else void thingsRepaint({ background: true });
}

/** Closes an overlay when both the press and the click land on the overlay itself. */
function closeOnBackdrop(overlay: HTMLElement, close: () => void): void {
  let pressedOnBackdrop = false;
  overlay.addEventListener("pointerdown", (event) => {
    pressedOnBackdrop = event.target === overlay;
  });
  overlay.addEventListener("click", (event) => {
    if (event.target === overlay && pressedOnBackdrop) close();
    pressedOnBackdrop = false;
  });
}

function onLocale(): void {
  if (uiState.activeTab === "home") seams.renderPlan();
  if (uiState.activeTab === "things") renderThingsLevel();
  renderNavBreadcrumb();
  updateThingsBackButton();
  refreshHeaderSearchLocale();
  refreshSyncMailboxLocale();
  refreshActivityIfVisible();
}

function wireSettings(): void {
  settingsBtn.addEventListener("click", openSettings);
  settingsCloseBtn.addEventListener("click", closeSettings);
  closeOnBackdrop(settingsOverlayEl, closeSettings);
  copySyncEventDumpBtn.addEventListener("click", () => void copySyncEventDumpToClipboard());
  copyRelayDebugLogsBtn.addEventListener("click", () => void copyRelayDebugLogsToClipboard());
  openSyncMailboxBtn.addEventListener("click", () => {
    closeSettingsSubPanels();
    settingsMainPanelEl.hidden = true;
    void openSyncMailboxPanel();
  });
  openActivityBtn.addEventListener("click", openActivityOverlay);
  openLicensesBtn.addEventListener("click", () => void openSettingsLicensesPanel());
  openFeedbackBtn.addEventListener("click", openFeedbackPage);
  settingsLicensesBackBtn.addEventListener("click", closeSettingsSubPanels);
  activityCloseBtn.addEventListener("click", () => closeActivityOverlay({ reopenSettings: true }));
  closeOnBackdrop(activityOverlayEl, () => closeActivityOverlay({ reopenSettings: true }));
  // The People and public interactions overlays close as the others do.
  for (const [overlay, closeBtn] of [
    [peopleOverlayEl, peopleCloseBtn],
    [publicInteractionsOverlayEl, publicInteractionsCloseBtn],
  ] as const) {
    const close = () => {
      if (overlay.hidden) return;
      overlay.hidden = true;
      openSettings();
    };
    closeBtn.addEventListener("click", close);
    closeOnBackdrop(overlay, close);
  }
  settingsSyncBackBtn.addEventListener("click", () => {
    closeSyncMailboxPanel();
    settingsSyncPanelEl.hidden = true;
    settingsMainPanelEl.hidden = false;
  });
  settingsSyncRefreshBtn.addEventListener("click", () => void refreshSyncMailboxPanel());
  for (const button of [settingsRetryRejectedBtn, settingsSyncRetryRejectedBtn]) {
    button.addEventListener("click", () => void runRetryRejectedImportsWithToast());
  }
  settingsSyncRetryOutboxBtn.addEventListener("click", () => void retrySyncOutboxNow());
  settingsSyncCopyBtn.addEventListener("click", () => void copySyncMailboxJson());
  settingsSyncCopySummaryBtn.addEventListener("click", () => void copySyncMailboxSummary());
  settingsSyncRebuildProjectionBtn.addEventListener("click", () => void rebuildThingsProjectionNow());
  settingsSyncCopyThingsCollectionSnapshotBtn.addEventListener("click", () => void copyCurrentRoomThingsSnapshot());
  settingsSyncResyncThingsCollectionBtn.addEventListener("click", () => void resyncCurrentRoomFromZero());
  wipeEverythingBtn.addEventListener("click", showSettingsWipeConfirm);
  settingsWipeCancelBtn.addEventListener("click", hideSettingsWipeConfirm);
  settingsWipeConfirmBtn.addEventListener("click", () => void performWipeEverything());
}

export function wireAppShell(): void {
  if (wired) return;
  wired = true;
  installScreenSeams({
    isCollectionMenuOpen: isRoomMenuOpen,
    openCollectionMenu: (collectionId) => openThingsCollectionMenu(collectionId),
    isSettingsOpen,
    closeSettings,
    closeRecentActivity: () => closeActivityOverlay(),
    createNewCollection: () => void createAndSelectNewRoom(),
    refreshActivityView: refreshActivityIfVisible,
  });
  // 1. Every overlay of the page joins the overlay stack; Enter in a dialog's one-line field submits it.
  watchStaticOverlays(appScreen);
  installDialogEnter();
  installRowDrag();
  installAddFlows();
  installPhotoViewer();
  installProcessScreens();
  // 2. The thing index's readiness repaints what is shown.
  listen("sync:thing-index-ready", onThingIndexReady).catch((err: unknown) =>
    console.warn("[app-shell] cannot listen to sync:thing-index-ready", err),
  );
  // 3. Links inside labels.
  wireEntityLabelUrlClicks(appContentEl);
  // 4. The level gestures.
  installLevelSwipe({
    goParent: popWorkspaceLevel,
    goChild: (thingId) => thingsEnterItem(thingId),
    goThingsCollection: (collectionId) => selectThingsCollection(collectionId),
    goExitThingsCollection: exitRoomCommit,
    goActivity: openActivityFromLogo,
    thingsHistoryOpen: thingsHistoryCanGoBack,
  });
  // 6. The tabs.
  tabThingsBtn.addEventListener("click", () => {
    if (uiState.activeTab === "home") void openThingsFromPlan();
    else void setActiveTab("things");
  });
  tabChatBtn.addEventListener("click", () => void setActiveTab("chat"));
  // 7. Theme and language.
  wireThemeToggle(closeSettings);
  wireLocaleButtons();
  // 8. Texts that follow the language.
  onLocaleChange(onLocale);
  // 9. The controls of the header, Settings and its overlays, and the collection menu.
  wireSettings();
  wireThingsCollectionMenu();
  activityLogoBtn.addEventListener("click", () => {
    if (uiState.activeTab === "things") void openPlanFromThings();
    else void openActivityFromLogo();
  });
  navBackBtn.addEventListener("click", () => handleNavBackClick());
  thingsLevelBackBtn.addEventListener("click", () => handleNavBackClick());
  navPlanSummaryEl.addEventListener("click", () => void openThingsFromPlan());
  // 10. List clicks and the viewport guards.
  thingsListEl.addEventListener("pointerdown", rememberPointerDownZone);
  thingsListEl.addEventListener("click", handleThingsListClick);
  thingsLevelViewEl.addEventListener("click", handleLevelViewClick);
  installViewportKeyboardGuards();
  // 11. Item actions, the command sheet and the floating add button.
  wireItemActions();
  wireCommandSheet();
  commandColorDescendantsYesBtn.addEventListener("click", () => void applyPendingThingColor(true));
  commandColorDescendantsNoBtn.addEventListener("click", () => void applyPendingThingColor(false));
  thingsFabBtn.addEventListener("pointerdown", (event) => {
    if (thingsFabBtn.classList.contains("fab--confirm")) event.preventDefault();
  });
  thingsFabBtn.addEventListener("click", () => {
    if (seams.isTypeChooserOpen()) {
      seams.closeTypeChooser();
      return;
    }
    if (uiState.commandOpen && thingsFabBtn.classList.contains("fab--confirm")) {
      void executeCommandSheet();
      return;
    }
    const go = uiState.activeTab === "things" ? Promise.resolve() : setActiveTab("things");
    void go.then(() => {
      if (uiState.currentThingsCollectionId !== null) triggerAddThingSheet("fab");
    });
  });
  // 12. Keys and gestures, the Get started forms.
  installGestureHandlers();
  decorateActivityFab(activityFabBtn);
  wireHomeRoomJoin(
    {
      createCollection: () => {
        closeActivityJoinPanel();
        closeActivityOverlay();
        void createAndSelectNewRoom().then(() => void renderHomeTab());
      },
    },
    [homeCreateThingsCollectionBtn, activityOverlayCreateThingsCollectionBtn],
  );
  wireActivityFeed({
    openThing: (collectionId, thingId) => void openThingFromActivity(collectionId, thingId),
    openThingActions: (collectionId, thingId, label) => {
      closeActivityOverlay();
      void openPlanThingRowActions(thingId, collectionId, label);
    },
    openCollectionChat: (collectionId) => {
      closeActivityOverlay();
      void openRoomChatFromActivity(collectionId);
    },
  });
  activityFabBtn.addEventListener("click", openActivityJoinPanel);
  activityJoinCloseBtn.addEventListener("click", closeActivityJoinPanel);
  closeOnBackdrop(activityJoinOverlayEl, closeActivityJoinPanel);
}
