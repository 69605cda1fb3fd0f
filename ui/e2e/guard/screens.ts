// The screens the control guard walks: every screen a person reaches from
// the header, the tabs and the menus. Each entry says how to get there from
// a freshly loaded page over the guard's fixture; the guard then clicks
// every visible, enabled control of the screen's topmost layer and fails
// when one changes nothing.
//
// A new screen joins by adding an entry here (a name, the steps that reach
// it, and, when its controls are not in the topmost open layer, the scope to
// walk). A control that is meant to do nothing is not allowed: hold it
// (disabled, with its reason as tooltip) or hide it; nor is one that answers
// with a toast saying it failed or is not available. Two states are not
// clicked, as pressing them keeps what a person sees by design: the selected
// tab (role "tab", aria-selected "true") and the pressed choice of a group
// that always has one choice on (a container marked data-single-choice).

import type { Page } from "playwright-core";

/** What the guard builds in the store before each screen (ids of the real core). */
export interface GuardFixture {
  collection: string;
  alpha: string;
  alphaChild: string;
  beta: string;
  gamma: string;
  schedule: string;
  errands: string;
  /** The collection of a message request waiting for this person (screens marked contactRequest). */
  request?: string;
  /** A photo at the end of the collection (screens marked photo). */
  photo?: string;
  /** The title of a public listing this device published (screens marked listing). */
  listing?: string;
  /** Tells the page of a catch-up that brought another install's thing (screens marked foreignDevice). */
  caughtUp?: () => Promise<void>;
}

export interface GuardScreen {
  name: string;
  /** A store without any collection (the first-run screens). */
  emptyStore?: boolean;
  /** Leaves the first-run welcome to be seen. */
  showWelcome?: boolean;
  /** A message request from another install waits in the store (it takes the guard's test relay). */
  contactRequest?: boolean;
  /** ... and this person accepted it: the collection is a relationship. */
  acceptedContact?: boolean;
  /** The page is connected to the guard's test relay (its host is one of its own). */
  relay?: boolean;
  /** A photo thing in the collection. */
  photo?: boolean;
  /** A published offer in the marketplace (with relay). */
  listing?: boolean;
  /** Another install's thing in the collection, just caught up: the page asks about that device. */
  foreignDevice?: boolean;
  /** From a freshly loaded page to the screen. */
  enter(page: Page, f: GuardFixture): Promise<void>;
  /** The element whose controls are walked; the topmost open layer when absent. */
  scope?: string;
}

const LIMIT = 15_000;

async function visible(page: Page, selector: string): Promise<void> {
  await page.waitForSelector(selector, { state: "visible", timeout: LIMIT });
}

async function things(page: Page): Promise<void> {
  await page.click("#tab-things");
  await visible(page, "#things-tab #things-list");
}

async function inCollection(page: Page, f: GuardFixture): Promise<void> {
  await things(page);
  await page.click(`#things-list [data-things-collection-id="${f.collection}"] .entity-item-zone--main`);
  await page.waitForFunction(
    (id) => document.querySelector(`#things-list [data-thing-id="${id}"]`) !== null,
    f.alpha,
    { timeout: LIMIT },
  );
}

async function rowActions(page: Page, thingId: string): Promise<void> {
  await page.click(`#things-list [data-thing-id="${thingId}"] .entity-item-zone--actions`);
  await visible(page, "#item-actions-overlay .item-actions-sheet");
}

async function rootActions(page: Page, f: GuardFixture): Promise<void> {
  await inCollection(page, f);
  await page.click("#thing-level-header");
  await visible(page, "#item-actions-overlay .item-actions-sheet");
}

async function settings(page: Page): Promise<void> {
  await page.click("#settings-btn");
  await visible(page, "#settings-overlay .settings-sheet");
}

async function openDetails(page: Page, summary: string): Promise<void> {
  await page.click(`#settings-main-panel summary[data-i18n="${summary}"]`);
}

async function search(page: Page, text: string): Promise<void> {
  await page.click("#header-search-toggle");
  await visible(page, "#header-search-input");
  if (text !== "") {
    await page.fill("#header-search-input", text);
    await visible(page, "#header-search-results .header-search-hit");
  }
}

async function typeChooser(page: Page, f: GuardFixture): Promise<void> {
  await inCollection(page, f);
  await page.click("#things-fab");
  await visible(page, ".fab-type-chooser--visible");
}

export const SCREENS: readonly GuardScreen[] = [
  { name: "welcome", showWelcome: true, enter: (page) => visible(page, ".welcome-first-run-sheet") },
  { name: "plan", enter: (page) => visible(page, '#plan-list[data-state="ready"]'), scope: "#app-screen" },
  { name: "things: collections", enter: things, scope: "#app-screen" },
  { name: "things: first run", emptyStore: true, enter: async (page) => {
    await things(page);
    await visible(page, "#activity-join-overlay .pair-sheet");
  } },
  { name: "things: a collection", enter: async (page, f) => {
    await inCollection(page, f);
  }, scope: "#app-screen" },
  { name: "things: a level", enter: async (page, f) => {
    await inCollection(page, f);
    await page.click(`#things-list [data-thing-id="${f.alpha}"] .entity-item-zone--main`);
    await page.waitForFunction(() => document.querySelector("#thing-level-title")?.textContent === "Alpha", undefined, { timeout: LIMIT });
  }, scope: "#app-screen" },
  { name: "things: a schedule", enter: async (page, f) => {
    await inCollection(page, f);
    await page.click(`#things-list [data-thing-id="${f.schedule}"] .entity-item-zone--main`);
    await visible(page, "#things-document-view .document-view__toolbar");
  }, scope: "#app-screen" },
  { name: "type chooser", enter: typeChooser, scope: ".fab-type-chooser--visible" },
  { name: "new schedule", enter: async (page, f) => {
    await typeChooser(page, f);
    await page.click('.fab-type-chooser--visible [data-type="schedule"]');
    await visible(page, ".new-document-modal-panel");
  } },
  { name: "text thing dialog", enter: async (page, f) => {
    await typeChooser(page, f);
    await page.click('.fab-type-chooser--visible [data-type="text"]');
    await visible(page, ".text-thing-modal-panel .text-thing-entry__title");
    await page.fill(".text-thing-modal-panel .text-thing-entry__title", "Guarded");
  } },
  { name: "item actions: a thing", enter: async (page, f) => {
    await inCollection(page, f);
    await rowActions(page, f.gamma);
  } },
  { name: "item actions: a collection", enter: rootActions },
  { name: "command sheet: colour", enter: async (page, f) => {
    await inCollection(page, f);
    await rowActions(page, f.gamma);
    await page.click("#item-action-color");
    await visible(page, "#command-overlay .command-sheet");
  } },
  { name: "command sheet: do-date", enter: async (page, f) => {
    await inCollection(page, f);
    await rowActions(page, f.gamma);
    await page.click("#item-action-do-date");
    await visible(page, "#command-overlay .command-sheet");
  } },
  { name: "location", enter: async (page, f) => {
    await inCollection(page, f);
    await rowActions(page, f.gamma);
    await page.click("#item-action-location");
    await visible(page, "#location-overlay .location-sheet");
  } },
  { name: "history", enter: async (page, f) => {
    await inCollection(page, f);
    await rowActions(page, f.gamma);
    await page.click("#item-action-history");
    await visible(page, "#things-history-view");
  }, scope: "#app-screen" },
  { name: "collection menu", enter: async (page, f) => {
    await things(page);
    await page.click(`#things-list [data-things-collection-id="${f.collection}"] .entity-item-zone--actions`);
    await visible(page, "#things-collection-menu-overlay .things-collection-menu-sheet");
    await page.waitForSelector('#things-collection-menu-definitions-picker[data-state="ready"]', { timeout: LIMIT });
  } },
  { name: "settings", enter: async (page) => {
    await settings(page);
    for (const summary of ["app.language", "app.planAttentionLimits", "app.debug", "app.dangerZone"]) await openDetails(page, summary);
  } },
  { name: "settings: wipe", enter: async (page) => {
    await settings(page);
    await openDetails(page, "app.dangerZone");
    await page.click("#wipe-everything-btn");
    await visible(page, "#settings-wipe-confirm");
  }, scope: "#settings-wipe-confirm" },
  { name: "settings: sync mailbox", enter: async (page) => {
    await settings(page);
    await openDetails(page, "app.debug");
    await page.click("#open-sync-mailbox-btn");
    await visible(page, "#settings-sync-panel");
  } },
  { name: "settings: licences", enter: async (page) => {
    await settings(page);
    await page.click("#open-licenses-btn");
    await page.waitForFunction(() => (document.querySelector("#settings-licenses-text")?.textContent ?? "") !== "", undefined, { timeout: LIMIT });
  } },
  { name: "recent activity", enter: async (page) => {
    await settings(page);
    await page.click("#open-activity-btn");
    await visible(page, "#activity-feed .activity-feed-list .entity-item");
  } },
  { name: "recent activity: get started", emptyStore: true, enter: async (page) => {
    await settings(page);
    await page.click("#open-activity-btn");
    await visible(page, "#home-empty-state");
    await page.click("#home-join-invite-toggle");
    await visible(page, "#home-join-invite-details");
  } },
  { name: "get started", enter: async (page) => {
    await things(page);
    await page.click("#activity-fab");
    await visible(page, "#activity-join-overlay .pair-sheet");
    await page.click("#activity-join-invite-toggle");
    await visible(page, "#activity-join-invite-details");
  } },
  { name: "chat", enter: async (page, f) => {
    await page.click("#tab-chat");
    await visible(page, `#chat-inbox-list [data-entity-id="${f.collection}"]`);
  }, scope: "#app-screen" },
  { name: "chat: a thread", enter: async (page, f) => {
    await page.click("#tab-chat");
    await page.click(`#chat-inbox-list [data-entity-id="${f.collection}"]`);
    await visible(page, "#chat-root-view #chat-input");
    // A message of this device's, waiting for the relay, with its row's controls.
    await page.click("#chat-input");
    await page.keyboard.type("Guarded message");
    await page.keyboard.press("Enter");
    await visible(page, '#message-list .message-bubble:text-is("Guarded message")');
  }, scope: "#app-screen" },
  { name: "contacts: message requests", contactRequest: true, enter: async (page, f) => {
    await things(page);
    await page.click("#things-list .entity-item--inbox .entity-item-zone--main");
    await visible(page, `#contact-inbox-list .contact-inbox-row[data-things-collection-id="${f.request}"] .contact-inbox-action--report`);
  } },
  { name: "people", enter: async (page) => {
    await settings(page);
    await page.click("#open-people-btn");
    await visible(page, "#people-overlay .people-person .people-avatar-btn");
  } },
  { name: "people: avatar editor", enter: async (page) => {
    await settings(page);
    await page.click("#open-people-btn");
    await page.click("#members-list .people-avatar-btn");
    await visible(page, "#avatar-editor-overlay .avatar-editor__save");
  } },
  { name: "search: results", enter: (page) => search(page, "a"), scope: "#app-header" },
  { name: "search: recent", enter: async (page) => {
    await search(page, "alpha");
    await page.click("#header-search-close");
    await search(page, "");
    await page.click('#header-search-panel [data-search-view="recent"]');
    await visible(page, "#header-search-results .header-search-recent-query");
  }, scope: "#app-header" },
  { name: "search: map", enter: async (page) => {
    await search(page, "");
    await page.click('#header-search-panel [data-search-filter="map"]');
    await visible(page, "#header-search-map .leaflet-marker-icon, #header-search-map path.leaflet-interactive");
  }, scope: "#app-header" },
  { name: "share sheet", relay: true, enter: async (page, f) => {
    await page.waitForFunction(() => document.querySelector("#header-conn-indicator")?.classList.contains("connected") === true, undefined, {
      timeout: LIMIT,
    });
    await things(page);
    await page.click(`#things-list [data-things-collection-id="${f.collection}"] .entity-item-zone--actions`);
    await visible(page, "#things-collection-menu-overlay .things-collection-menu-sheet");
    await page.click("#things-collection-menu-share-btn");
    await page.waitForFunction(() => /^\d{4}-\d{4}$/.test(document.querySelector("#pair-manual-code")?.textContent ?? ""), undefined, {
      timeout: LIMIT,
    });
  } },
  { name: "relationships", contactRequest: true, acceptedContact: true, enter: async (page) => {
    await things(page);
    await page.click("#things-list [data-things-relationships-row] .entity-item-zone--main", { timeout: LIMIT });
    await visible(page, "#relationships-overlay #relationships-list li");
  } },
  { name: "claim sheet", foreignDevice: true, enter: async (page, f) => {
    await page.waitForSelector('#plan-list[data-state="ready"]', { timeout: LIMIT });
    await f.caughtUp?.();
    await visible(page, ".device-claim-sheet .device-claim-mine");
  } },
  { name: "listing preview", relay: true, listing: true, enter: async (page, f) => {
    await search(page, "");
    await page.click('#header-search-panel [data-search-filter="public"]');
    await page.waitForFunction((t) => document.querySelector("#header-search-results .header-search-hit-label")?.textContent === t, f.listing, {
      timeout: LIMIT,
    });
    await page.click('#header-search-results [data-search-hit-index="0"] button');
    await visible(page, ".public-listing-preview-sheet .public-listing-preview-respond");
  } },
  { name: "photo viewer", photo: true, enter: async (page, f) => {
    await inCollection(page, f);
    await page.click(`#things-list [data-thing-id="${f.photo}"] .entity-item-zone--main`);
    await visible(page, ".photo-viewer-overlay--visible .photo-viewer-img");
  } },
];
