// The contact screens joined to the page: the Inbox and its row in the
// collections list, the lookups other screens ask of the consent cache, the
// claim sheet behind the People screen's Classify and Resolve buttons, and
// the watcher of new message requests.

import { settingsContactInboxEl } from "../elements";
import { setContactNameHintSource } from "../people/people-tree";
import { setClaimSheetOpener } from "../people/people-screen";
import { maybePromptUnclassifiedInstalls, openDeviceClaimSheet, setClassifyPromptGate } from "../people/claim-sheet";
import { setPendingRequesterLookup } from "../relationships/relationships";
import { setConsentRecordLookup } from "../state/ui-state";
import { installScreenSeams, seams } from "../things/screen-seams";
import {
  cachedContactConsent,
  contactNameHintForInstall,
  fetchContactConsent,
  isPendingConsentCollection,
  isPendingRequesterCollection,
  pendingInboxRequests,
  shouldSuppressInstallClassifyPrompt,
} from "./consent-cache";
import {
  openContactInboxOverlay,
  mountContactInboxPanel,
  pollPendingContactsOnce,
  scheduleContactInboxRefresh,
  startPendingContactWatcher,
} from "./contact-inbox";

let installed = false;

export function installContactScreens(): void {
  if (installed) return;
  installed = true;
  installScreenSeams({
    openContactInbox: () => void openContactInboxOverlay(),
    visibleInboxRequestCount: () => pendingInboxRequests().length,
    hasVisibleInboxRequests: () => pendingInboxRequests().length > 0,
    isAwaitingContactConsent: isPendingConsentCollection,
    afterCatchUpImported: afterContactCatchUp,
  });
  setConsentRecordLookup((id) => cachedContactConsent(id) !== null);
  setContactNameHintSource(contactNameHintForInstall);
  setPendingRequesterLookup(isPendingRequesterCollection);
  setClaimSheetOpener(openDeviceClaimSheet);
  setClassifyPromptGate({
    awaitsConsent: async (collectionId) => (await fetchContactConsent(collectionId))?.consentState === "pending",
    suppressed: shouldSuppressInstallClassifyPrompt,
  });
  mountContactInboxPanel(settingsContactInboxEl, () => {
    seams.closeSettings();
    void openContactInboxOverlay();
  });
}

/** The end of start-up: new requests are announced from now on, and those that came meanwhile are listed. */
export function startContactWatching(): void {
  startPendingContactWatcher();
  void pollPendingContactsOnce();
}

/** A catch-up that imported events: the open Inbox and the device prompt catch up too. */
export function afterContactCatchUp(collectionId: string): void {
  scheduleContactInboxRefresh(null);
  if (collectionId !== "") void maybePromptUnclassifiedInstalls(collectionId);
}
