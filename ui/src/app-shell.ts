// Wires the page's static controls of the Things tab, the navigation and the
// command sheet to their actions, and the cross-screen listeners. Run once
// by the start-up sequence.

import { installDialogEnter } from "./blocks/dialog-enter";
import { wireEntityLabelUrlClicks } from "./blocks/label-links";
import { watchStaticOverlays } from "./blocks/overlay-stack";
import {
  activityJoinCloseBtn,
  activityJoinOverlayEl,
  activityLogoBtn,
  appContentEl,
  appScreen,
  commandColorDescendantsNoBtn,
  commandColorDescendantsYesBtn,
  navBackBtn,
  navPlanSummaryEl,
  tabChatBtn,
  tabThingsBtn,
  thingsFabBtn,
  thingsLevelBackBtn,
  thingsLevelViewEl,
  thingsListEl,
} from "./elements";
import { listen } from "./host/host-client";
import { onLocaleChange } from "./i18n/i18n";
import { uiState } from "./state/ui-state";
import {
  exitRoomCommit,
  handleNavBackClick,
  openActivityFromLogo,
  openPlanFromThings,
  openThingsFromPlan,
  refreshThingsTabView,
  renderNavBreadcrumb,
  selectThingsCollection,
  setActiveTab,
  thingsEnterItem,
  thingsHistoryCanGoBack,
  popWorkspaceLevel,
} from "./nav/navigation";
import { handleLevelViewClick, handleThingsListClick, rememberPointerDownZone, triggerAddThingSheet } from "./nav/open-things";
import {
  applyPendingThingColor,
  executeCommandSheet,
  installViewportKeyboardGuards,
  wireCommandSheet,
} from "./sheets/command-sheet";
import { installAddFlows } from "./sheets/add-flows";
import { installProcessScreens } from "./process/install";
import { wireItemActions } from "./sheets/item-actions";
import { installGestureHandlers } from "./nav/gestures-keyboard";
import { installRowDrag } from "./things/row-drag";
import { installLevelSwipe } from "./things/level-swipe";
import { thingsRepaint } from "./things/repaint";
import { seams } from "./things/screen-seams";
import { renderThingsLevel, updateThingsBackButton } from "./things/things-list";

let wired = false;

function onThingIndexReady(): void {
  if (uiState.activeTab === "home") seams.renderPlan();
  if (uiState.activeTab === "things") void refreshThingsTabView();
  else void thingsRepaint({ background: true });
}

export function wireAppShell(): void {
  if (wired) return;
  wired = true;
  // Every overlay of the page joins the overlay stack; Enter in a dialog's one-line field submits it.
  watchStaticOverlays(appScreen);
  installDialogEnter();
  installRowDrag();
  installAddFlows();
  installProcessScreens();
  listen("sync:thing-index-ready", onThingIndexReady).catch((err: unknown) =>
    console.warn("[app-shell] cannot listen to sync:thing-index-ready", err),
  );
  wireEntityLabelUrlClicks(appContentEl);
  installLevelSwipe({
    goParent: popWorkspaceLevel,
    goChild: (thingId) => thingsEnterItem(thingId),
    goThingsCollection: (collectionId) => selectThingsCollection(collectionId),
    goExitThingsCollection: exitRoomCommit,
    goActivity: openActivityFromLogo,
    thingsHistoryOpen: thingsHistoryCanGoBack,
  });
  tabThingsBtn.addEventListener("click", () => {
    if (uiState.activeTab === "home") void openThingsFromPlan();
    else void setActiveTab("things");
  });
  tabChatBtn.addEventListener("click", () => void setActiveTab("chat"));
  onLocaleChange(() => {
    if (uiState.activeTab === "things") renderThingsLevel();
    renderNavBreadcrumb();
    updateThingsBackButton();
  });
  activityLogoBtn.addEventListener("click", () => {
    if (uiState.activeTab === "things") void openPlanFromThings();
    else void openActivityFromLogo();
  });
  navBackBtn.addEventListener("click", () => handleNavBackClick());
  thingsLevelBackBtn.addEventListener("click", () => handleNavBackClick());
  navPlanSummaryEl.addEventListener("click", () => void openThingsFromPlan());
  thingsListEl.addEventListener("pointerdown", rememberPointerDownZone);
  thingsListEl.addEventListener("click", handleThingsListClick);
  thingsLevelViewEl.addEventListener("click", handleLevelViewClick);
  installViewportKeyboardGuards();
  // The join panel opens by itself on an empty list of collections, so it can always be closed.
  activityJoinCloseBtn.addEventListener("click", () => {
    activityJoinOverlayEl.hidden = true;
  });
  activityJoinOverlayEl.addEventListener("click", (event) => {
    if (event.target === activityJoinOverlayEl) activityJoinOverlayEl.hidden = true;
  });
  wireItemActions();
  wireCommandSheet();
  commandColorDescendantsYesBtn.addEventListener("click", () => void applyPendingThingColor(true));
  commandColorDescendantsNoBtn.addEventListener("click", () => void applyPendingThingColor(false));
  installGestureHandlers();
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
}
