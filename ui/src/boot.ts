// Start-up of the UI, in its fixed order: screens, language and theme, the
// first-run welcome, the app shell, the Plan tab, then the back end's data in
// the background. A failed step is logged and start-up goes on.

import { getInstallId } from "./api/app-prefs";
import { peopleTree } from "./forms/people";
import { waitForThingIndexReady, warmDomainEvents } from "./api/things";
import { wireAppShell } from "./app-shell";
import { clock, type TimerHandle } from "./clock";
import {
  appScreen,
  installIdEl,
  joinScreen,
  planListEl,
  settingsBodyEl,
} from "./elements";
import { installChatScreens } from "./chat/install";
import { installContactScreens, startContactWatching } from "./contacts/install";
import { autoConnectDefault, fillRelayCard, initChatService, wireRelayCard } from "./relay/connection";
import { listen } from "./host/host-client";
import { initLocale } from "./i18n/i18n";
import { lastUsedTab, resetPlanThingsPageTransition, setActiveTab } from "./nav/navigation";
import { installPairingScreens, startPairingDeepLinks } from "./pairing/pairing-screens";
import { installPlanScreens } from "./plan/install-screens";
import { loadPeopleLabels } from "./startup/people-labels";
import { maybeShowFirstRunWelcome } from "./startup/welcome";
import { initColorTheme } from "./theme";
import { wireHeaderSearch } from "./search/header-search";
import { cancelLevelSwipe, showActiveTabPanel } from "./things/level-swipe";
import { thingsRepaint } from "./things/repaint";
import { installScreenSeams, seams } from "./things/screen-seams";
import { renderThingsLevel, updateThingsBackButton } from "./things/things-list";
import {
  dropPresenceFromRegistry,
  initThingsCollections,
  loadPresenceThingsCollectionId,
  sanitizeCurrentThingsCollectionScope,
  uiState,
} from "./state/ui-state";

/** Performance mark set when the first list of the page has been painted. */
export { FIRST_LIST_MARK } from "./plan/plan-tab";

/** Events after which the registry and the lists are loaded again. */
// An imported event refreshes its own collection (the relay connection's reactions).
const REFRESH_EVENTS = ["sync:thing-index-ready", "sync:things-collection-updated"];
const REFRESH_DEBOUNCE_MS = 150;
const WARM_EVENTS_LIMIT = 5000;

function renderPlanIfShown(): void {
  if (uiState.activeTab === "home") seams.renderPlan();
}

/**
 * The views that list the collections, painted again once the registry is
 * read: one opened before (the Plan shows before the thing index has caught
 * up) painted an empty registry and would keep it.
 */
function renderCollectionViewsIfShown(): void {
  renderPlanIfShown();
  seams.refreshActivityView();
  if (uiState.activeTab === "chat" && uiState.chatView === "inbox") seams.renderChatInbox();
}

/** Repairs the scope and keeps the Plan from staying blank. */
function repairAndPaintPlan(): void {
  sanitizeCurrentThingsCollectionScope();
  if (uiState.activeTab === "home") {
    if (planListEl.childElementCount === 0) seams.paintPlanLoadingShell(true);
    seams.renderPlan();
  }
}

async function loadRegistry(): Promise<void> {
  // Queries answer from the latest snapshot of the thing index, so the
  // registry is read once the index has caught up; the presence collection
  // is asked for meanwhile.
  const [, ready] = await Promise.all([loadPresenceThingsCollectionId(), waitForThingIndexReady()]);
  if (!ready) console.warn("[boot] the thing index was not ready in time; showing what it holds");
  dropPresenceFromRegistry();
  // The collections show as soon as they are known; their children follow.
  await initThingsCollections({
    onRegistered: renderCollectionViewsIfShown,
  });
  sanitizeCurrentThingsCollectionScope();
}

/**
 * Loads the back end's data the screens need, then connects the relay session
 * once the chat service listens; started once, not awaited.
 */
export async function bootstrapBackend(chatReady: Promise<unknown> = Promise.resolve()): Promise<void> {
  repairAndPaintPlan();
  try {
    // People's names are known before the first rows that name them are drawn.
    await Promise.all([loadRegistry(), loadPeopleLabels()]);
    renderPlanIfShown();
    updateThingsBackButton();
    if (uiState.activeTab === "things") await thingsRepaint();
    void chatReady.then(() => autoConnectDefault());
  } catch (err) {
    console.error("bootstrapBackend failed", err);
    repairAndPaintPlan();
  }
}

let refreshTimer: TimerHandle | null = null;

function scheduleRefresh(): void {
  clock().clearTimeout(refreshTimer);
  refreshTimer = clock().setTimeout(() => {
    refreshTimer = null;
    // A device of another person may have named or moved people meanwhile.
    Promise.all([initThingsCollections(), loadPeopleLabels()])
      .then(async () => {
        renderCollectionViewsIfShown();
        updateThingsBackButton();
        await thingsRepaint({ background: true });
      })
      .catch((err: unknown) => console.error("[boot] refresh failed", err));
  }, REFRESH_DEBOUNCE_MS);
}

function step(name: string, run: () => void): void {
  try {
    run();
  } catch (err) {
    console.error(`${name} failed`, err);
  }
}

let defaultLocalPersonTest: (installId: string) => boolean = () => false;

export async function boot(): Promise<void> {
  // Read before the Plan is shown, which is then the tab used last.
  const last = lastUsedTab();
  defaultLocalPersonTest = seams.isLocalPersonInstall;
  // The relay card and the chat composer answer from the start.
  step("wire relay card", wireRelayCard);
  step("wire chat", installChatScreens);
  step("wire contacts", installContactScreens);
  installPlanScreens();
  installPairingScreens();
  step("showAppScreen", () => {
    joinScreen.hidden = true;
    appScreen.hidden = false;
    // The relay card lives inside Settings.
    const card = joinScreen.querySelector(".join-card");
    if (card) settingsBodyEl.append(card);
  });
  step("reset level swipe", () => {
    cancelLevelSwipe();
    showActiveTabPanel();
  });
  seams.paintPlanLoadingShell(true);
  step("initLocale/initColorTheme", () => {
    initLocale();
    initColorTheme();
  });
  void maybeShowFirstRunWelcome();
  step("wireAppShell", () => {
    resetPlanThingsPageTransition();
    wireAppShell();
  });
  step("wireHeaderSearch", wireHeaderSearch);
  for (const event of REFRESH_EVENTS) {
    listen(event, scheduleRefresh).catch((err: unknown) => console.warn(`[boot] cannot listen to ${event}`, err));
  }
  try {
    await setActiveTab("home", { skipScopeGuard: true });
  } catch (err) {
    console.error("setActiveTab(home) failed", err);
    seams.paintPlanLoadingShell(true);
  }
  let chatStarted: () => void = () => undefined;
  const chatReady = new Promise<void>((resolve) => (chatStarted = resolve));
  const backend = bootstrapBackend(chatReady);
  const relayKnown = fillRelayCard().catch((err: unknown) => console.warn("[boot] the last relay is not known", err));
  await initChatService().catch((err: unknown) => console.warn("[boot] the chat service did not start", err));
  // The session starts on the relay the collections live on.
  await relayKnown;
  chatStarted();
  warmDomainEvents(0, WARM_EVENTS_LIMIT).catch(() => undefined);
  getInstallId()
    .then((id) => {
      installIdEl.textContent = id ? id.slice(0, 8) : "…";
      // Until the people tree knows this person's other devices, "me" is this install.
      if (id && seams.isLocalPersonInstall === defaultLocalPersonTest && peopleTree() === null) {
        installScreenSeams({ isLocalPersonInstall: (installId) => installId === id });
        if (uiState.activeTab === "things") renderThingsLevel();
      }
    })
    .catch(() => {
      installIdEl.textContent = "…";
    });
  await backend;
  // The window reopens on the tab used last; the Plan is painted first either way.
  if (last !== "home" && uiState.activeTab === "home") {
    await setActiveTab(last).catch((err: unknown) => console.warn("[boot] the last tab did not open", err));
  }
  startContactWatching();
  // A pairing link the app was opened with joins once the collections are known.
  startPairingDeepLinks();
}
