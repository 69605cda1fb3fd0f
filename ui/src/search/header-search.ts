// The header search: a panel under the header that searches things, people
// and chat on this device as a person types (SearchLocal, debounced), or the
// public listings of the marketplace (its public mode), with its scope, sort
// and filter chips, recent-search snapshots, the keyboard (Ctrl+F or ⌘F, the
// arrows, Enter, Escape) and a map of located results.

import { searchLocal } from "../api/search";
import type { SearchHit } from "../api/records";
import { clock, now, type TimerHandle } from "../clock";
import {
  appHeaderEl,
  headerSearchCloseBtn,
  headerSearchHintEl,
  headerSearchInputEl,
  headerSearchMapEl,
  headerSearchPanelEl,
  headerSearchResultsEl,
  headerSearchToggleBtn,
} from "../elements";
import { localeTag, translate } from "../i18n/i18n";
import type { LocatedThingMarker } from "../maps/things-map";
import { selectThingsCollection, setActiveTab, thingsDrillIntoRoom } from "../nav/navigation";
import { openChatMessageFromSearch, openThingFromActivity } from "../nav/open-things";
import { showCommandToast } from "../sheets/toast";
import { uiState } from "../state/ui-state";
import { seams } from "../things/screen-seams";
import { openPeopleOverlayAt } from "../people/people-screen";
import {
  readSearchSettings,
  readSnapshots,
  saveSnapshot,
  writeSearchSettings,
  type SearchSettings,
  type SearchSnapshot,
} from "./search-settings";

export const SEARCH_DEBOUNCE_MS = 180;

interface PanelState {
  open: boolean;
  view: "live" | "recent";
  selectedSnapshot: string | null;
  hits: SearchHit[];
  active: number;
  loading: boolean;
  mapMode: boolean;
  settings: SearchSettings;
}

const state: PanelState = {
  open: false,
  view: "live",
  selectedSnapshot: null,
  hits: [],
  active: -1,
  loading: false,
  mapMode: false,
  settings: readSearchSettings(),
};

let sequence = 0;
let debounceTimer: TimerHandle | null = null;
/** Increments on every paint of the results; tests and the benchmark read it. */
let paintCount = 0;

// ---- Texts ------------------------------------------------------------------------

function isApplePlatform(): boolean {
  const platform = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData?.platform ?? navigator.platform ?? "";
  return /Mac|iPhone|iPad|iPod/.test(platform);
}

export function searchShortcut(apple = isApplePlatform()): string {
  return apple ? "⌘F" : "Ctrl+F";
}

export function ariaKeyShortcut(shortcut: string): string {
  return shortcut.replace("⌘", "Meta+").replace("Ctrl+", "Control+");
}

const KIND_KEYS: Readonly<Record<string, string>> = {
  message: "search.kindMessage",
  thingsCollection: "search.kindCollection",
  person: "search.kindPerson",
  persona: "search.kindPersona",
  device: "search.kindDevice",
};

export function hitKindLabel(hit: Pick<SearchHit, "kind" | "thingType">): string {
  if (hit.thingType === "photo") return translate("search.kindPhoto");
  if (hit.thingType === "public_listing") return translate("search.kindPublic");
  if (hit.thingType === "coordination") return translate("search.kindContact");
  return translate(KIND_KEYS[hit.kind] ?? "search.kindThing");
}

export function hitSubtitle(hit: SearchHit): string {
  return [hit.subtitle ?? "", hitKindLabel(hit)].filter((part) => part !== "").join(" · ");
}

/** How long ago a snapshot was saved, as the recent list shows it. */
export function snapshotAge(savedAt: string, at = now()): string {
  const saved = Date.parse(savedAt);
  if (Number.isNaN(saved)) return "";
  const elapsed = Math.max(0, at - saved);
  const minutes = Math.floor(elapsed / 60_000);
  if (minutes < 1) return translate("search.justNow");
  if (minutes < 60) return translate("search.minutesAgo", { count: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return translate("search.hoursAgo", { count: hours });
  const days = Math.floor(hours / 24);
  if (days < 7) return translate("search.daysAgo", { count: days });
  return new Date(saved).toLocaleDateString(localeTag(), { month: "short", day: "numeric" });
}

const SCOPE_KEYS = {
  all: "app.searchScopeAll",
  things: "app.searchScopeThings",
  people: "app.searchScopePeople",
  chat: "app.searchScopeChat",
} as const;

export function snapshotSubtitle(snapshot: SearchSnapshot, at = now()): string {
  const count = snapshot.hits.length;
  const parts = [
    translate(SCOPE_KEYS[snapshot.scope]),
    count === 1 ? translate("search.resultOne") : translate("search.resultMany", { count }),
    snapshotAge(snapshot.savedAt, at),
  ];
  if (snapshot.includeArchived) parts.push(translate("app.searchArchived"));
  if (snapshot.includeDeleted) parts.push(translate("app.searchDeleted"));
  if (snapshot.includePublic) parts.push(translate("app.searchPublic"));
  return parts.filter((p) => p !== "").join(" · ");
}

// ---- State queries ----------------------------------------------------------------

export function isHeaderSearchOpen(): boolean {
  return state.open;
}

function publicListingsOn(): boolean {
  return state.settings.includePublic;
}

function queryText(): string {
  return headerSearchInputEl.value.trim();
}

function located(hit: SearchHit): boolean {
  return typeof hit.location?.lat === "number" && typeof hit.location?.lng === "number";
}

function mapShown(): boolean {
  return state.mapMode && state.view === "live";
}

// ---- Running the search -----------------------------------------------------------

function cancelPending(): void {
  sequence++;
  clock().clearTimeout(debounceTimer);
  debounceTimer = null;
}

function take(mine: number, hits: SearchHit[]): void {
  if (mine !== sequence || !state.open) return;
  state.hits = hits;
  state.loading = false;
  state.active = -1;
  paintPanel();
}

function send(mine: number, query: string): void {
  searchLocal({
    query,
    scope: state.mapMode ? "things" : state.settings.scope,
    sort: state.settings.sort,
    includeDeleted: state.settings.includeDeleted,
    includeArchived: state.settings.includeArchived,
    requireLocation: state.mapMode,
  }).then(
    (hits) => take(mine, hits),
    (err: unknown) => {
      console.warn("[search] SearchLocal failed", err);
      take(mine, []);
    },
  );
}

/** The public search's failure, shown in the hint until the next search. */
let publicFailure: string | null = null;

function sendPublic(mine: number, query: string): void {
  void import("../marketplace/public-search")
    .then(({ searchPublicListings }) => searchPublicListings(query, state.mapMode))
    .then(
      (hits) => take(mine, hits),
      (err: unknown) => {
        if (mine !== sequence || !state.open) return;
        console.warn("[search] public search failed", err);
        publicFailure = err instanceof Error ? err.message : String(err);
        take(mine, []);
      },
    );
}

export function runHeaderSearch(): void {
  state.view = "live";
  state.selectedSnapshot = null;
  publicFailure = null;
  const query = queryText();
  if (!publicListingsOn() && query === "" && !state.mapMode) {
    cancelPending();
    state.hits = [];
    state.loading = false;
    state.active = -1;
    paintPanel();
    return;
  }
  state.loading = true;
  state.active = -1;
  paintPanel();
  cancelPending();
  const mine = sequence;
  if (publicListingsOn()) {
    // Only the newest input paints (the sequence), and every input is one
    // search: the marketplace is asked without a pause.
    sendPublic(mine, query);
    return;
  }
  if (state.mapMode && query === "") {
    send(mine, "");
    return;
  }
  debounceTimer = clock().setTimeout(() => {
    debounceTimer = null;
    send(mine, queryText());
  }, SEARCH_DEBOUNCE_MS);
}

// ---- Painting ---------------------------------------------------------------------

function chipLabel(chip: HTMLElement, text: string): void {
  const label = document.createElement("span");
  label.textContent = text;
  const arrow = document.createElement("span");
  arrow.className = "chip__arrow";
  arrow.textContent = "↓";
  chip.replaceChildren(label, document.createTextNode(" "), arrow);
}

function setChipActive(chip: HTMLElement, active: boolean, pressed = false): void {
  chip.classList.toggle("header-search-chip--active", active);
  chip.classList.toggle("chip--active", active);
  if (pressed) chip.setAttribute("aria-pressed", String(active));
}

function paintChips(): void {
  const liveOrSnapshot = state.view === "live" || state.selectedSnapshot !== null;
  for (const chip of headerSearchPanelEl.querySelectorAll<HTMLElement>("[data-search-scope]")) {
    setChipActive(chip, liveOrSnapshot && chip.dataset["searchScope"] === state.settings.scope, true);
  }
  for (const chip of headerSearchPanelEl.querySelectorAll<HTMLElement>("[data-search-view]")) {
    setChipActive(chip, state.view === "recent", true);
  }
  const sort = state.settings.sort;
  for (const chip of headerSearchPanelEl.querySelectorAll<HTMLElement>("[data-search-sort-family]")) {
    if (chip.dataset["searchSortFamily"] === "date") {
      setChipActive(chip, sort === "newest" || sort === "oldest", true);
      chipLabel(chip, translate(sort === "oldest" ? "search.oldest" : "app.searchNewest"));
    } else {
      setChipActive(chip, sort === "alphabetical" || sort === "reverseAlphabetical", true);
      chipLabel(chip, translate(sort === "reverseAlphabetical" ? "search.alphaReverse" : "app.searchAlpha"));
    }
  }
  for (const chip of headerSearchPanelEl.querySelectorAll<HTMLElement>("[data-search-filter]")) {
    const filter = chip.dataset["searchFilter"];
    const on =
      filter === "map"
        ? state.mapMode
        : filter === "public"
          ? publicListingsOn()
          : filter === "archived"
            ? state.settings.includeArchived
            : state.settings.includeDeleted;
    setChipActive(chip, on, true);
  }
  const sortGroup = headerSearchPanelEl.querySelector<HTMLElement>("[data-search-sort-group]");
  if (sortGroup) sortGroup.hidden = state.mapMode;
}

function hintText(): string {
  if (publicFailure !== null && state.view === "live") return translate("market.searchFailed", { error: publicFailure });
  if (mapShown()) {
    if (state.loading) return translate("search.loadingMap");
    return translate(queryText() !== "" ? "search.mapFiltered" : "search.mapAll");
  }
  if (publicListingsOn() && state.view === "live" && queryText() === "") return translate("market.searchHint");
  return translate("app.searchHintWithShortcut", { shortcut: searchShortcut() });
}

function listItem(className: string, text: string): HTMLLIElement {
  const li = document.createElement("li");
  li.className = className;
  li.textContent = text;
  return li;
}

// One option row of the results list: a hit or a recent query.
function optionRow(
  index: number,
  label: string,
  subtitle: string,
  open: () => void,
  extraClass?: string,
): HTMLLIElement {
  const li = document.createElement("li");
  li.className = "entity-item header-search-hit";
  if (extraClass) li.classList.add(extraClass);
  li.id = `header-search-hit-${index}`;
  li.setAttribute("role", "option");
  li.dataset["searchHitIndex"] = String(index);
  const active = index === state.active;
  li.setAttribute("aria-selected", String(active));
  li.classList.toggle("entity-item--active", active);
  const button = document.createElement("button");
  button.type = "button";
  button.className = "entity-item-btn header-search-hit-btn";
  button.tabIndex = -1;
  const labelEl = document.createElement("span");
  labelEl.className = "header-search-hit-label";
  labelEl.textContent = label;
  const subtitleEl = document.createElement("span");
  subtitleEl.className = "header-search-hit-subtitle";
  subtitleEl.textContent = subtitle;
  button.append(labelEl, subtitleEl);
  button.addEventListener("click", open);
  li.append(button);
  return li;
}

function hitRow(hit: SearchHit, index: number): HTMLLIElement {
  return optionRow(index, hit.label, hitSubtitle(hit), () => void openHeaderSearchHit(hit));
}

function snapshotRow(snapshot: SearchSnapshot, index: number): HTMLLIElement {
  const li = optionRow(
    index,
    snapshot.query,
    snapshotSubtitle(snapshot),
    () => restoreSnapshot(snapshot),
    "header-search-recent-query",
  );
  li.dataset["recentSavedAt"] = snapshot.savedAt;
  return li;
}

let mapPainting = 0;

function removeMap(): void {
  mapPainting++;
  if (!headerSearchMapEl.hidden || headerSearchMapEl.childElementCount > 0) {
    headerSearchMapEl.hidden = true;
    void import("../maps/things-map").then(({ destroyThingsMap }) => destroyThingsMap());
  }
}

function isPublicListing(hit: SearchHit): boolean {
  return hit.thingType === "public_listing" && typeof hit.navigation?.publicListingId === "string";
}

function openLabelOf(hit: SearchHit): string {
  if (isPublicListing(hit)) return translate("contact.viewListing");
  if (hit.kind === "thingsCollection") return translate("search.openCollection");
  if (hit.thingType === "photo") return translate("search.openPhoto");
  return translate("search.openThing");
}

function locationText(hit: SearchHit): string {
  const l = hit.location;
  if (!l) return "";
  if (l.placeLabel) return l.placeLabel;
  return typeof l.lat === "number" && typeof l.lng === "number" ? `${l.lat.toFixed(4)}, ${l.lng.toFixed(4)}` : "";
}

function paintMap(): void {
  headerSearchResultsEl.hidden = true;
  headerSearchResultsEl.replaceChildren();
  headerSearchInputEl.removeAttribute("aria-activedescendant");
  if (state.loading) {
    removeMap();
    headerSearchHintEl.textContent = translate("search.loadingMap");
    headerSearchHintEl.hidden = false;
    return;
  }
  const hits = state.hits.filter(located);
  headerSearchHintEl.hidden = false;
  if (publicFailure !== null) {
    removeMap();
    headerSearchHintEl.textContent = hintText();
    return;
  }
  if (hits.length === 0) {
    removeMap();
    const query = queryText() !== "";
    const key = publicListingsOn()
      ? query
        ? "market.noLocatedMatches"
        : "market.noneNearby"
      : query
        ? "search.noLocatedMatches"
        : "search.noLocatedYet";
    headerSearchHintEl.textContent = translate(key);
    return;
  }
  headerSearchHintEl.textContent = hintText();
  headerSearchMapEl.hidden = false;
  const markers: LocatedThingMarker[] = hits.map((hit) => ({
    id: hit.id,
    label: hit.label,
    location: {
      precision: hit.location?.precision ?? "exact",
      lat: hit.location?.lat ?? null,
      lng: hit.location?.lng ?? null,
      radiusM: hit.location?.radiusM ?? 0,
    },
    detailLines: [hit.subtitle ?? "", hitKindLabel(hit), isPublicListing(hit) ? "" : locationText(hit)].filter((line) => line !== ""),
    ...(isPublicListing(hit) ? { previewRows: hit.navigation.displayRows ?? [] } : {}),
    openLabel: openLabelOf(hit),
  }));
  const byId = new Map(hits.map((hit) => [hit.id, hit]));
  const mine = ++mapPainting;
  void import("../maps/things-map")
    .then(({ paintLocatedThingsMap }) => {
      if (mine !== mapPainting || !mapShown()) return;
      return paintLocatedThingsMap(headerSearchMapEl, markers, (item) => {
        const hit = byId.get(item.id);
        if (hit) void openHeaderSearchHit(hit);
      });
    })
    .catch((err: unknown) => console.warn("[search] the map could not be drawn", err));
}

function paintList(): void {
  removeMap();
  const list = headerSearchResultsEl;
  const query = queryText();
  const rows: HTMLLIElement[] = [];
  let label = "app.searchResults";
  if (state.view === "recent" && state.selectedSnapshot === null) {
    label = "app.recentSearches";
    const snapshots = readSnapshots();
    if (snapshots.length === 0) rows.push(listItem("header-search-empty", translate("search.noRecent")));
    snapshots.forEach((snapshot, i) => rows.push(snapshotRow(snapshot, i)));
  } else if (state.loading) {
    rows.push(listItem("header-search-loading", translate("search.searching")));
  } else if (state.hits.length === 0) {
    if (state.selectedSnapshot !== null) rows.push(listItem("header-search-empty", translate("search.noSaved")));
    else if (publicFailure !== null) {
      // The hint says why; the list stays hidden.
    } else if (publicListingsOn()) {
      rows.push(listItem("header-search-empty", translate(query !== "" ? "market.noMatches" : "market.noneYet")));
    } else if (query !== "") rows.push(listItem("header-search-empty", translate("search.noMatches")));
  } else {
    state.hits.forEach((hit, i) => rows.push(hitRow(hit, i)));
  }
  list.setAttribute("aria-label", translate(label));
  list.replaceChildren(...rows);
  list.hidden = rows.length === 0;
  headerSearchHintEl.textContent = hintText();
  headerSearchHintEl.hidden = !list.hidden;
  const active = state.active >= 0 ? list.querySelector(`[data-search-hit-index="${state.active}"]`) : null;
  if (active) headerSearchInputEl.setAttribute("aria-activedescendant", active.id);
  else headerSearchInputEl.removeAttribute("aria-activedescendant");
}

function paintPanel(): void {
  paintChips();
  if (mapShown()) paintMap();
  else paintList();
  const showsSomething = mapShown() || !headerSearchResultsEl.hidden;
  appHeaderEl.classList.toggle("app-header--search-results-fullscreen", state.open && showsSomething);
  appHeaderEl.classList.toggle("app-header--search-map-mode", state.open && !headerSearchMapEl.hidden);
  headerSearchInputEl.setAttribute("aria-expanded", String(!headerSearchResultsEl.hidden));
  paintCount++;
  headerSearchPanelEl.dataset["paints"] = String(paintCount);
}

// ---- Opening and closing ----------------------------------------------------------

export function openHeaderSearch(): void {
  if (state.open) {
    headerSearchInputEl.focus({ preventScroll: true });
    headerSearchInputEl.select();
    return;
  }
  state.open = true;
  appHeaderEl.classList.add("app-header--search-open");
  headerSearchPanelEl.hidden = false;
  headerSearchToggleBtn.setAttribute("aria-expanded", "true");
  if (state.mapMode || publicListingsOn()) runHeaderSearch();
  else paintPanel();
  headerSearchInputEl.focus({ preventScroll: true });
}

export function closeHeaderSearch(): void {
  if (!state.open) return;
  const query = queryText();
  if (state.view === "live" && !state.loading && query !== "") {
    saveSnapshot({ query, ...state.settings, hits: state.hits, savedAt: new Date(now()).toISOString() });
  }
  state.open = false;
  state.view = "live";
  state.selectedSnapshot = null;
  publicFailure = null;
  cancelPending();
  removeMap();
  appHeaderEl.classList.remove("app-header--search-open", "app-header--search-results-fullscreen", "app-header--search-map-mode");
  headerSearchPanelEl.hidden = true;
  headerSearchToggleBtn.setAttribute("aria-expanded", "false");
  headerSearchInputEl.value = "";
  headerSearchInputEl.setAttribute("aria-expanded", "false");
  headerSearchInputEl.removeAttribute("aria-activedescendant");
  state.hits = [];
  state.active = -1;
  state.loading = false;
  headerSearchResultsEl.hidden = true;
  headerSearchResultsEl.replaceChildren();
  headerSearchHintEl.hidden = false;
  headerSearchHintEl.textContent = hintText();
}

export function refreshHeaderSearchLocale(): void {
  if (!state.open) return;
  paintChips();
  runHeaderSearch();
}

// ---- Recent searches --------------------------------------------------------------

function showRecentView(): void {
  cancelPending();
  state.view = "recent";
  state.selectedSnapshot = null;
  headerSearchInputEl.value = "";
  state.hits = [];
  state.active = -1;
  state.loading = false;
  paintPanel();
}

function restoreSnapshot(snapshot: SearchSnapshot): void {
  state.settings = {
    scope: snapshot.scope,
    sort: snapshot.sort,
    includeArchived: snapshot.includeArchived,
    includeDeleted: snapshot.includeDeleted,
    includePublic: snapshot.includePublic,
  };
  writeSearchSettings(state.settings);
  headerSearchInputEl.value = snapshot.query;
  state.hits = snapshot.hits;
  state.active = -1;
  state.loading = false;
  state.view = "recent";
  state.selectedSnapshot = snapshot.savedAt;
  paintPanel();
}

// ---- Opening a hit ----------------------------------------------------------------

/** While a listing's preview is open over the panel, a press inside it leaves the panel open. */
let previewOpen = false;

async function openPublicListingHit(hit: SearchHit): Promise<void> {
  const nav = hit.navigation;
  const listingId = nav.publicListingId ?? "";
  const capabilityId = nav.contactCapabilityId ?? "";
  const { openPublicListingPreview } = await import("../marketplace/listing-preview");
  const { respondToPublicListing, contactUnavailableReason } = await import("../marketplace/public-search");
  previewOpen = true;
  let answer: "contact" | "dismiss";
  try {
    answer = await openPublicListingPreview({
      title: hit.label,
      subtitle: hit.subtitle ?? null,
      displayRows: (nav.displayRows ?? []).map((r) => ({ field_id: (r as { field_id?: string }).field_id ?? "", label: r.label, value: r.value })),
      canContact: contactUnavailableReason(capabilityId) === null,
      unavailableReason: contactUnavailableReason(capabilityId),
    });
  } finally {
    previewOpen = false;
  }
  if (answer !== "contact") {
    if (state.open) headerSearchInputEl.focus({ preventScroll: true });
    return;
  }
  closeHeaderSearch();
  await respondToPublicListing(listingId, capabilityId);
}

export async function openHeaderSearchHit(hit: SearchHit): Promise<void> {
  const nav = hit.navigation ?? {};
  if (isPublicListing(hit)) {
    await openPublicListingHit(hit);
    return;
  }
  closeHeaderSearch();
  if (nav.openSettingsPeople) {
    seams.closeSettings();
    await openPeopleOverlayAt({ personId: nav.personId ?? null, kind: hit.kind, id: hit.id });
    return;
  }
  if (nav.openChat && nav.messageId && nav.thingsCollectionId && nav.thingId) {
    await openChatMessageFromSearch(nav.thingsCollectionId, nav.thingId, nav.messageId, hit.label);
    return;
  }
  const collectionId = nav.thingsCollectionId ?? hit.thingsCollectionId;
  if (hit.kind === "thingsCollection" && collectionId) {
    if (uiState.currentThingsCollectionId === null) await thingsDrillIntoRoom(collectionId);
    else {
      await setActiveTab("things");
      await selectThingsCollection(collectionId);
    }
    return;
  }
  if (nav.thingId && collectionId) {
    if (hit.thingType === "photo") {
      if (uiState.currentThingsCollectionId !== collectionId) await selectThingsCollection(collectionId);
      seams.openPhotoViewer(nav.thingId);
      return;
    }
    await openThingFromActivity(collectionId, nav.thingId);
  }
}

// ---- Keyboard ---------------------------------------------------------------------

function rowCount(): number {
  if (state.view === "recent" && state.selectedSnapshot === null) return readSnapshots().length;
  return state.loading ? 0 : state.hits.length;
}

function moveActive(direction: 1 | -1): void {
  const count = rowCount();
  if (count === 0) return;
  if (state.active < 0) state.active = direction === 1 ? 0 : count - 1;
  else state.active = (state.active + direction + count) % count;
  paintPanel();
  headerSearchResultsEl
    .querySelector<HTMLElement>(`[data-search-hit-index="${state.active}"]`)
    ?.scrollIntoView?.({ block: "nearest" });
}

function enter(): void {
  if (state.view === "recent" && state.selectedSnapshot === null) {
    const snapshots = readSnapshots();
    const chosen = snapshots[Math.max(0, state.active)];
    if (chosen) restoreSnapshot(chosen);
    return;
  }
  if (state.loading) return;
  const hit = state.hits[Math.max(0, state.active)];
  if (hit) void openHeaderSearchHit(hit);
}

function onInputKey(event: KeyboardEvent): void {
  if (event.key === "Escape") {
    event.preventDefault();
    event.stopPropagation();
    closeHeaderSearch();
    return;
  }
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp" && event.key !== "Enter") return;
  event.preventDefault();
  if (mapShown()) return;
  if (event.key === "Enter") enter();
  else moveActive(event.key === "ArrowDown" ? 1 : -1);
}

// ---- Wiring -----------------------------------------------------------------------

function onChipClick(chip: HTMLElement): void {
  if (chip.dataset["searchView"] === "recent") {
    showRecentView();
    return;
  }
  const scope = chip.dataset["searchScope"];
  if (scope === "all" || scope === "things" || scope === "people" || scope === "chat") {
    state.settings = { ...state.settings, scope };
  } else if (chip.dataset["searchSortFamily"] === "date") {
    const sort = state.settings.sort === "newest" ? "oldest" : "newest";
    state.settings = { ...state.settings, sort };
  } else if (chip.dataset["searchSortFamily"] === "alpha") {
    const sort = state.settings.sort === "alphabetical" ? "reverseAlphabetical" : "alphabetical";
    state.settings = { ...state.settings, sort };
  } else {
    const filter = chip.dataset["searchFilter"];
    if (filter === "map") state.mapMode = !state.mapMode;
    else if (filter === "archived") state.settings = { ...state.settings, includeArchived: !state.settings.includeArchived };
    else if (filter === "deleted") state.settings = { ...state.settings, includeDeleted: !state.settings.includeDeleted };
    else if (filter === "public") state.settings = { ...state.settings, includePublic: !state.settings.includePublic };
    else return;
  }
  writeSearchSettings(state.settings);
  runHeaderSearch();
}

let wired = false;

export function wireHeaderSearch(): void {
  if (wired) return;
  wired = true;
  state.settings = readSearchSettings();
  const shortcut = searchShortcut();
  headerSearchToggleBtn.title = translate("search.toolbarTitle", { shortcut });
  headerSearchToggleBtn.setAttribute("aria-keyshortcuts", ariaKeyShortcut(shortcut));
  headerSearchHintEl.textContent = hintText();
  window.addEventListener(
    "keydown",
    (event) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
      if (event.key !== "f" && event.key !== "F") return;
      event.preventDefault();
      event.stopPropagation();
      openHeaderSearch();
    },
    true,
  );
  headerSearchToggleBtn.addEventListener("click", () => {
    if (state.open) closeHeaderSearch();
    else openHeaderSearch();
  });
  headerSearchCloseBtn.addEventListener("click", closeHeaderSearch);
  headerSearchInputEl.addEventListener("input", runHeaderSearch);
  headerSearchInputEl.addEventListener("keydown", onInputKey);
  headerSearchPanelEl.addEventListener("click", (event) => {
    const chip = event.target instanceof Element ? event.target.closest<HTMLElement>(".chip") : null;
    if (chip && !(chip as HTMLButtonElement).disabled && headerSearchPanelEl.contains(chip)) onChipClick(chip);
  });
  document.addEventListener(
    "pointerdown",
    (event) => {
      if (!state.open || previewOpen) return;
      const target = event.target instanceof Node ? event.target : null;
      if (target && appHeaderEl.contains(target)) return;
      closeHeaderSearch();
    },
    true,
  );
}

/** Forgets the panel's state; for tests. */
export function resetHeaderSearchForTests(): void {
  cancelPending();
  publicFailure = null;
  Object.assign(state, {
    open: false,
    view: "live",
    selectedSnapshot: null,
    hits: [],
    active: -1,
    loading: false,
    mapMode: false,
    settings: readSearchSettings(),
  });
}
