// Start-up of the UI foundation: localisation, theme, the host client's
// events, the registry of Things collections, and the first list painted
// once the thing index is ready. The screens of later stages hang their own
// start-up steps onto this sequence.

import { waitForThingIndexReady } from "./api/things";
import { applyThingAccent } from "./colors";
import { clock, type TimerHandle } from "./clock";
import { appScreen, joinScreen, planListEl, settingsBodyEl, settingsOverlayEl } from "./elements";
import { createEntityLabelElement, wireEntityLabelUrlClicks } from "./blocks/label-links";
import { attentionHouseIcon } from "./blocks/icons";
import { listen } from "./host/host-client";
import { initLocale, onLocaleChange, translate, wireLocaleButtons } from "./i18n/i18n";
import { initColorTheme, wireThemeToggle } from "./theme";
import {
  dropPresenceFromRegistry,
  initThingsCollections,
  loadPresenceThingsCollectionId,
  sanitizeCurrentThingsCollectionScope,
  thingsCollectionAttentionFor,
  uiState,
  visibleRoomThingIds,
} from "./state/ui-state";

/** Performance mark set when the first list of the page has been painted. */
export const FIRST_LIST_MARK = "orvane:first-list";

/** Events after which the registry and the list are loaded again. */
const REFRESH_EVENTS = ["sync:thing-index-ready", "sync:domain-imported", "sync:things-collection-updated"];
const REFRESH_DEBOUNCE_MS = 150;

let firstListPainted = false;

/** The registered Things collections as entity rows of the Plan list. */
export function paintThingsCollectionsList(list: HTMLElement = planListEl): void {
  const rows: HTMLElement[] = [];
  for (const id of visibleRoomThingIds()) {
    const entry = uiState.thingsCollections.get(id);
    if (!entry) continue;
    const row = document.createElement("li");
    row.className = "entity-item things-collection-row";
    row.dataset["entityType"] = "things_collection";
    row.dataset["entityId"] = entry.id;
    row.dataset["entityLabel"] = entry.label;
    row.tabIndex = 0;
    applyThingAccent(row, entry.root.color);
    const icon = document.createElement("span");
    icon.className = "things-collection-attention-house-icon";
    icon.append(attentionHouseIcon(thingsCollectionAttentionFor(entry.id)));
    const count = document.createElement("span");
    count.className = "entity-item__meta";
    count.textContent = String(entry.root.children.length);
    row.append(icon, createEntityLabelElement(entry.label), count);
    rows.push(row);
  }
  if (rows.length === 0) {
    const empty = document.createElement("li");
    empty.className = "entity-empty";
    empty.dataset["i18n"] = "app.thingsEmpty";
    empty.textContent = translate("app.thingsEmpty");
    rows.push(empty);
  }
  list.replaceChildren(...rows);
  list.dataset["state"] = "ready";
  if (!firstListPainted) {
    firstListPainted = true;
    performance.mark(FIRST_LIST_MARK);
  }
}

function paintLoadingShell(list: HTMLElement = planListEl): void {
  if (list.childElementCount > 0) return;
  const row = document.createElement("li");
  row.className = "entity-loading";
  row.dataset["i18n"] = "common.loading";
  row.textContent = translate("common.loading");
  list.replaceChildren(row);
  list.dataset["state"] = "loading";
}

async function loadRegistry(): Promise<void> {
  sanitizeCurrentThingsCollectionScope();
  // Queries answer from the latest snapshot of the thing index, so the
  // registry is read once the index has caught up; the presence collection
  // is asked for meanwhile.
  const [, ready] = await Promise.all([loadPresenceThingsCollectionId(), waitForThingIndexReady()]);
  if (!ready) console.warn("[boot] the thing index was not ready in time; showing what it holds");
  dropPresenceFromRegistry();
  // The collections show as soon as they are known; their children follow.
  await initThingsCollections({ onRegistered: () => paintThingsCollectionsList() });
  sanitizeCurrentThingsCollectionScope();
}

let refreshTimer: TimerHandle | null = null;

function scheduleRefresh(): void {
  clock().clearTimeout(refreshTimer);
  refreshTimer = clock().setTimeout(() => {
    refreshTimer = null;
    initThingsCollections()
      .then(() => paintThingsCollectionsList())
      .catch((err: unknown) => console.error("[boot] refresh failed", err));
  }, REFRESH_DEBOUNCE_MS);
}

function step(name: string, run: () => void): void {
  try {
    run();
  } catch (err) {
    console.error(`[boot] ${name} failed`, err);
  }
}

export async function boot(): Promise<void> {
  step("showAppScreen", () => {
    joinScreen.hidden = true;
    appScreen.hidden = false;
    // The relay card lives inside Settings.
    const card = joinScreen.querySelector(".join-card");
    if (card) settingsBodyEl.append(card);
  });
  paintLoadingShell();
  step("initLocale/initColorTheme", () => {
    initLocale();
    initColorTheme();
  });
  step("wire", () => {
    wireLocaleButtons();
    wireThemeToggle(() => {
      settingsOverlayEl.hidden = true;
    });
    wireEntityLabelUrlClicks(document);
    onLocaleChange(() => {
      if (firstListPainted) paintThingsCollectionsList();
    });
  });
  for (const event of REFRESH_EVENTS) {
    listen(event, scheduleRefresh).catch((err: unknown) => console.warn(`[boot] cannot listen to ${event}`, err));
  }
  try {
    await loadRegistry();
  } catch (err) {
    console.error("bootstrapBackend failed", err);
  }
  paintThingsCollectionsList();
}
