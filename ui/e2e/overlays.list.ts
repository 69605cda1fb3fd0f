// Every sheet, dialog and picker of the UI, by the name the overlay stack
// gives it (`data-overlay`: a page overlay's id, else the name its screen
// opens it under), with the road a person takes to it. The overlays test
// opens each one on both of its viewports; the overlay list test fails when
// the page or the code has an overlay that is not listed here.
//
// A case runs with the page at its `at` place (or with its `parent` open);
// `open` presses what a person presses, and `opener` names the element the
// focus must come back to once Escape has closed it (none for an overlay the
// page opens by itself).

import type { Page } from "playwright-core";

/** Ids of what the overlays test seeds before it opens anything. */
export interface Seeded {
  studio: string;
  shop: string;
  budgetId: string;
  /** A row of the Studio list (a plain note). */
  note: string;
  /** Deal things of the shop: one whose roles are still open, one waiting on the Starter's leg. */
  dealToBind: string;
  dealAtLeg: string;
  /** A photo at the end of the Studio list. */
  photo: string;
}

/** Where a case starts: the Plan, the collections list, a collection's level, or the shop's Inventory folder. */
export type Place = "fresh" | "collections" | "studio" | "shop" | "inventory";

export interface OverlayCase {
  /** The overlay's name: `data-overlay` of its backdrop. */
  overlay: string;
  /** The case whose overlay is open when this one opens. */
  parent?: string;
  at?: Place;
  open?: (page: Page, seeded: Seeded) => Promise<void>;
  /** The element that holds the focus again after Escape; null when the page opened it by itself. */
  opener?: string | null | ((seeded: Seeded) => string);
  /** Why a browser cannot open it, for an overlay only another host shows. */
  unreachable?: string;
  /** The page overlay Escape brings back: this one took the place of the sheet it was opened from. */
  reopens?: string;
}

const SHEET = ".process-thing-modal-panel";
const TEXT_THING = "@orvane/text-thing@1.0.0";

async function press(page: Page, selector: string): Promise<void> {
  await page.waitForSelector(selector, { state: "visible" });
  await page.click(selector);
}

/** Opens the type chooser from the floating "+" (the level's own opening of it is waited out first). */
async function chooser(page: Page): Promise<void> {
  await page.waitForSelector("#things-fab:not([disabled])", { state: "visible" });
  await page.click("#things-fab");
  await page.waitForSelector(".fab-type-chooser--visible .fab-type-chooser-btn");
}

async function rowActions(page: Page, thingId: string): Promise<void> {
  await press(page, `#things-list [data-thing-id="${thingId}"] .entity-item-zone--actions`);
  await page.waitForSelector("#item-actions-overlay:not([hidden])");
}

/** A definition form shown and settled: its decisions drawn and nothing in flight. */
async function formSettled(page: Page, scope: string): Promise<void> {
  await page.waitForSelector(`${scope} .definition-form`);
  await page.waitForFunction((s) => {
    const form = document.querySelector<HTMLElement>(`${s} .definition-form`);
    return form !== null && form.dataset["formBusy"] !== "1";
  }, scope);
}

export const OVERLAYS: readonly OverlayCase[] = [
  // The page opens these by itself for a new person.
  { overlay: "first-run-welcome", at: "fresh", opener: null },
  { overlay: "activity-join-overlay", at: "fresh", opener: "#tab-things", open: (page) => press(page, "#tab-things") },
  // Scanning an invite reads its QR code from a picture: the browser has no camera to scan with.
  {
    overlay: "qr-scan-overlay",
    parent: "activity-join-overlay",
    opener: "#activity-join-scan-btn",
    open: async (page) => {
      await press(page, "#activity-join-invite-toggle");
      await press(page, "#activity-join-scan-btn");
      await page.waitForSelector(".qr-scan-sheet .qr-scan-choose");
    },
  },

  // Adding things.
  { overlay: "type-chooser", at: "studio", opener: "#things-fab", open: chooser },
  {
    overlay: "photo-viewer",
    at: "studio",
    opener: (s) => `#things-list [data-thing-id="${s.photo}"] .entity-item-zone--main`,
    open: async (page, s) => {
      await press(page, `#things-list [data-thing-id="${s.photo}"] .entity-item-zone--main`);
      await page.waitForSelector(".photo-viewer-overlay--visible .photo-viewer-img");
    },
  },
  {
    overlay: "text-thing-dialog",
    at: "studio",
    opener: "#things-fab",
    open: async (page) => {
      await chooser(page);
      await page.click('.fab-type-chooser--visible [data-type="text"]');
      await page.waitForSelector(".text-thing-modal-panel .text-thing-entry__title");
    },
  },
  {
    overlay: "governed-thing-dialog",
    at: "studio",
    opener: "#things-fab",
    open: async (page) => {
      await chooser(page);
      await press(page, `.fab-type-chooser--visible [data-type="external"][data-definition-id="${TEXT_THING}"]`);
      await formSettled(page, ".governed-thing-modal-backdrop");
      // The time budget chip shows once "I'll do this" is on.
      await page.click('.governed-thing-modal-backdrop .definition-form-chip >> text="💪 I\'ll do this"');
      await page.waitForSelector('.governed-thing-modal-backdrop .definition-form-picker-chip >> text="⏱ Time budget"');
    },
  },
  {
    overlay: "do-date-field-picker",
    parent: "governed-thing-dialog",
    opener: '.governed-thing-modal-backdrop .definition-form-picker-chip:has-text("📅")',
    open: (page) => press(page, '.governed-thing-modal-backdrop .definition-form-picker-chip:has-text("📅")'),
  },
  {
    overlay: "color-field-picker",
    parent: "governed-thing-dialog",
    opener: '.governed-thing-modal-backdrop .definition-form-picker-chip:has-text("🎨")',
    open: (page) => press(page, '.governed-thing-modal-backdrop .definition-form-picker-chip:has-text("🎨")'),
  },
  {
    overlay: "location-overlay",
    parent: "governed-thing-dialog",
    opener: '.governed-thing-modal-backdrop .definition-form-picker-chip:has-text("📍")',
    open: (page) => press(page, '.governed-thing-modal-backdrop .definition-form-picker-chip:has-text("📍")'),
  },

  // Time budgets, from a thing's form.
  {
    overlay: "budget-picker",
    parent: "governed-thing-dialog",
    opener: '.governed-thing-modal-backdrop .definition-form-picker-chip:has-text("⏱")',
    open: (page) => press(page, '.governed-thing-modal-backdrop .definition-form-picker-chip:has-text("⏱")'),
  },
  {
    overlay: "budget-editor",
    parent: "budget-picker",
    opener: ".budget-picker .budget-create-new",
    open: (page) => press(page, ".budget-picker .budget-create-new"),
  },
  {
    overlay: "budget-period-editor",
    parent: "budget-editor",
    opener: ".budget-editor .budget-add-period",
    open: (page) => press(page, ".budget-editor .budget-add-period"),
  },
  {
    overlay: "budget-preview",
    parent: "budget-picker",
    opener: ".budget-picker-row .budget-action--preview",
    open: async (page, s) => {
      const row = `.budget-picker-row[data-budget-id="${s.budgetId}"]`;
      await press(page, `${row} .budget-picker-row__more`);
      await press(page, `${row} .budget-action--preview`);
    },
  },
  {
    overlay: "budget-rename",
    parent: "budget-picker",
    opener: ".budget-picker-row .budget-action--rename",
    open: async (page, s) => {
      const row = `.budget-picker-row[data-budget-id="${s.budgetId}"]`;
      if (await page.isHidden(`${row} .budget-action--rename`)) await press(page, `${row} .budget-picker-row__more`);
      await press(page, `${row} .budget-action--rename`);
    },
  },

  // A row's actions and the sheets they hand over to.
  {
    overlay: "item-actions-overlay",
    at: "studio",
    opener: (s) => `#things-list [data-thing-id="${s.note}"] .entity-item-zone--actions`,
    open: (page, s) => rowActions(page, s.note),
  },
  {
    overlay: "command-overlay",
    at: "studio",
    opener: (s) => `#things-list [data-thing-id="${s.note}"] .entity-item-zone--actions`,
    open: async (page, s) => {
      await rowActions(page, s.note);
      await page.click("#item-action-edit");
      await page.waitForSelector("#command-overlay:not([hidden]) #command-input");
    },
  },

  // Processes, stock and deals of the pie shop.
  {
    overlay: "process-thing-sheet",
    at: "shop",
    opener: '#things-list .entity-item-zone--main[data-entity-action="open-process"] >> nth=0',
    open: async (page) => {
      await press(page, '#things-list .entity-item-zone--main[data-entity-action="open-process"] >> nth=0');
      await formSettled(page, SHEET);
    },
  },
  {
    overlay: "role-assign-dialog",
    at: "shop",
    opener: `${SHEET} .decision-role-assign-btn`,
    open: async (page, s) => {
      await press(page, `#things-list [data-thing-id="${s.dealToBind}"] .entity-item-zone--main`);
      await press(page, `${SHEET} .decision-role-assign-btn`);
      await page.waitForSelector(".launch-role-assign-backdrop .option-select__trigger");
    },
  },
  {
    overlay: "option-select",
    parent: "role-assign-dialog",
    opener: ".launch-role-assign-backdrop .option-select__trigger",
    open: (page) => press(page, ".launch-role-assign-backdrop .option-select__trigger"),
  },
  {
    overlay: "deal-leg-inventory-picker",
    at: "shop",
    opener: `${SHEET} .decision-btn[data-decision-id="continue:wait-starter-leg"]`,
    open: async (page, s) => {
      await press(page, `#things-list [data-thing-id="${s.dealAtLeg}"] .entity-item-zone--main`);
      await formSettled(page, SHEET);
      await press(page, `${SHEET} .decision-btn[data-decision-id="continue:wait-starter-leg"]`);
    },
  },
  {
    overlay: "inventory-process-chooser",
    at: "inventory",
    opener: '#things-list [data-stock-commodity="1"] .entity-item-zone--main >> nth=0',
    open: (page) => press(page, '#things-list [data-stock-commodity="1"] .entity-item-zone--main >> nth=0'),
  },
  {
    overlay: "inventory-stock-process",
    at: "inventory",
    opener: '#things-list [data-stock-commodity="1"] .entity-item-zone--main >> nth=0',
    open: async (page) => {
      await press(page, '#things-list [data-stock-commodity="1"] .entity-item-zone--main >> nth=0');
      await press(page, '.collection-inventory-choice:text-is("Add/Remove Inventory")');
      await formSettled(page, ".collection-inventory-modal-panel");
    },
  },
  {
    overlay: "commodity-search",
    parent: "inventory-stock-process",
    opener: ".collection-inventory-modal-panel .stock-qty-commodity-search-btn >> nth=0",
    open: (page) => press(page, ".collection-inventory-modal-panel .stock-qty-commodity-search-btn >> nth=0"),
  },
  {
    overlay: "economic-intent-dialog",
    at: "inventory",
    opener: '#things-list [data-stock-commodity="1"] .entity-item-zone--actions >> nth=0',
    open: async (page) => {
      await press(page, '#things-list [data-stock-commodity="1"] .entity-item-zone--actions >> nth=0');
      await press(page, ".item-action-economic-intent-offer");
      await formSettled(page, ".economic-intent-modal-backdrop");
    },
  },
  {
    overlay: "public-name-prompt",
    parent: "economic-intent-dialog",
    opener: '.economic-intent-modal-backdrop .decision-btn[data-decision-id="continue:basics"]',
    open: async (page) => {
      const scope = ".economic-intent-modal-backdrop";
      const amount = `${scope} .definition-form-field[data-field-id="quantity"] input.stock-qty-amount`;
      await page.fill(amount, "3");
      await page.$eval(amount, (el) => el.dispatchEvent(new Event("change", { bubbles: true })));
      await formSettled(page, scope);
      await press(page, `${scope} .decision-btn[data-decision-id="continue:basics"]`);
      await page.waitForSelector(".contact-name-overlay .contact-name-input");
    },
  },

  // Photos.
  {
    overlay: "photo-pick-dialog",
    at: "studio",
    opener: "#things-fab",
    open: async (page) => {
      await chooser(page);
      // The test host has no native photo dialog: the fallback dialog takes its place.
      await page.click('.fab-type-chooser--visible [data-type="photo"]');
      await page.waitForSelector("#photo-pick-sheet");
    },
  },
  {
    overlay: "photo-source-chooser",
    unreachable: "shown only on a phone inside the desktop shell; the browser test host, an HTTP host, opens its own file dialog instead",
  },

  // A schedule document, from the type chooser.
  {
    overlay: "new-schedule-dialog",
    at: "studio",
    opener: "#things-fab",
    open: async (page) => {
      await chooser(page);
      await page.click('.fab-type-chooser--visible [data-type="schedule"]');
      await page.waitForSelector(".new-document-modal-panel .new-document-title-input");
    },
  },

  // Settings, and the Recent activity it opens in its place.
  { overlay: "settings-overlay", at: "studio", opener: "#settings-btn", open: (page) => press(page, "#settings-btn") },
  {
    overlay: "activity-overlay",
    at: "studio",
    opener: "#settings-overlay",
    reopens: "settings-overlay",
    open: async (page) => {
      await press(page, "#settings-btn");
      await press(page, "#open-activity-btn");
      await page.waitForSelector("#activity-overlay:not([hidden]) #activity-feed");
    },
  },
  // The People screen, in the place of Settings, and the avatar editor of this device's own person on it.
  {
    overlay: "people-overlay",
    at: "studio",
    opener: "#settings-overlay",
    reopens: "settings-overlay",
    open: async (page) => {
      await press(page, "#settings-btn");
      await press(page, "#open-people-btn");
      await page.waitForSelector("#people-overlay:not([hidden]) .people-person .people-avatar-btn");
    },
  },
  {
    overlay: "avatar-editor-overlay",
    parent: "people-overlay",
    opener: "#members-list .people-avatar-btn",
    open: async (page) => {
      await press(page, "#members-list .people-avatar-btn");
      await page.waitForSelector("#avatar-editor-overlay .avatar-editor__save");
    },
  },

  // The public interactions overlay, in the place of Settings.
  {
    overlay: "public-interactions-overlay",
    at: "studio",
    opener: "#settings-overlay",
    reopens: "settings-overlay",
    open: async (page) => {
      await press(page, "#settings-btn");
      await press(page, "#open-public-interactions-btn");
      await page.waitForSelector("#public-interactions-overlay:not([hidden]) #public-interactions-list li");
    },
  },

  // A collection's menu, from its row's house icon on the collections list.
  {
    overlay: "things-collection-menu-overlay",
    at: "collections",
    opener: (s) => `#things-list [data-things-collection-id="${s.studio}"] .entity-item-zone--actions`,
    open: async (page, s) => {
      await press(page, `#things-list [data-things-collection-id="${s.studio}"] .entity-item-zone--actions`);
      await page.waitForSelector("#things-collection-menu-overlay .things-collection-menu-sheet", { state: "visible" });
    },
  },

  // The page's own question dialog, from the menu's "Remove Things from device".
  {
    overlay: "app-dialog",
    parent: "things-collection-menu-overlay",
    opener: "#things-collection-menu-remove-btn",
    open: async (page) => {
      await press(page, "#things-collection-menu-remove-btn");
      await page.waitForSelector(".app-dialog .app-dialog__confirm", { state: "visible" });
    },
  },

  // Sharing: without a relay session the menu's Invite someone shows a notice instead of the share sheet.
  {
    overlay: "share-offline-notice",
    at: "collections",
    opener: null,
    open: async (page, s) => {
      await press(page, `#things-list [data-things-collection-id="${s.studio}"] .entity-item-zone--actions`);
      await page.waitForSelector("#things-collection-menu-overlay .things-collection-menu-sheet", { state: "visible" });
      await press(page, "#things-collection-menu-share-btn");
      await page.waitForSelector(".share-offline-sheet .share-offline-got-it");
    },
  },
  {
    overlay: "pair-overlay",
    unreachable: "the collection menu's Invite someone opens it only while a relay is connected (see pairing.e2e.ts, which starts one)",
  },
  { overlay: "grouping-survey-overlay", unreachable: "asked only while an invite is redeemed (see pairing.e2e.ts)" },
  { overlay: "pair-relay-confirm", unreachable: "asked only while an invite of another relay is redeemed (see pairing.e2e.ts)" },
  {
    overlay: "contact-relay-confirm",
    unreachable: "asked only while a listing is answered whose publisher's relay is another host, which takes a second relay",
  },

  {
    overlay: "relationships-overlay",
    unreachable: "listed once a contact request has made a relationship, which takes a second device on a relay (see sync/contacts.e2e.ts)",
  },
  {
    overlay: "contact-inbox-overlay",
    unreachable:
      "its row on the collections list shows only with a message request from another device on a relay (see sync/contacts.e2e.ts); the sync mailbox's See Inbox on Things closes Settings first, so no opener keeps the focus",
  },
  {
    overlay: "device-claim-sheet",
    unreachable: "offered for a device of another install, which takes a second device on a relay (see sync/contacts.e2e.ts)",
  },
  {
    overlay: "public-listing-preview-overlay",
    unreachable: "opened from a public listing among the header search's results, published with a contact capability at a relay (see listings.e2e.ts)",
  },
  {
    overlay: "deal-form-dialog",
    unreachable: "opened by Propose… in a relationship's chat, which takes a second device on a relay (see sync/marketplace.e2e.ts)",
  },
];
