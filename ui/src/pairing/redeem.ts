// Joining a shared collection: a pasted link, token or code is redeemed at
// the relay; when the invite names a relay host other than this device's,
// the person is asked first; the grouping survey asks whose device shared
// it; then the collection is joined on the invite's relay and opened.
// One redeem at a time.

import { joinThingsCollection, redeemPairCode, redeemPairToken, submitPairJoinGroupingClaim, type GroupingClaim } from "../api/pairing";
import { releaseFocus, trapFocus } from "../blocks/focus-trap";
import {
  groupingDeviceLabelInputEl,
  groupingDistinctFieldsEl,
  groupingPersonHintInputEl,
  groupingSurveyCloseBtn,
  groupingSurveyInviterHintEl,
  groupingSurveyOverlayEl,
  groupingSurveyPromptEl,
  groupingSurveySubmitBtn,
  activityJoinOverlayEl,
  relayUrlInput,
} from "../elements";
import { commandHandler } from "../forms/host-calls";
import { canReadQrFromImage } from "../blocks/platform";
import { errorMessage, getHostClient, isHostDeferredError } from "../host/host-client";
import { translate, translateParts } from "../i18n/i18n";
import { participantLabel, reloadPeopleTree } from "../forms/people";
import { setActiveTab, selectThingsCollection } from "../nav/navigation";
import { showCommandToast, toastHostDeferred } from "../sheets/toast";
import { ensureThingsCollectionByThingId, shortId, uiState } from "../state/ui-state";
import { seams } from "../things/screen-seams";
import { confirmOtherRelayHost } from "../relay/other-relay";
import { inviterName, isManualCode, looksLikePairingUrl, readRedeemResult, type RedeemResult } from "./invite-model";
import { closeShareInvite, configuredRelayUrl } from "./share-invite";


let redeeming = false;

export function isRedeeming(): boolean {
  return redeeming;
}

/** Redeems, asks what the Parts ask, joins. Errors reach the caller; a call during a redeem returns at once. */
export async function redeemInviteAndJoin(input: string): Promise<void> {
  if (redeeming) return;
  const text = input.trim();
  if (text === "") throw new Error(translate("survey.enterLinkOrCode"));
  redeeming = true;
  try {
    const raw = isManualCode(text) ? await redeemPairCode(text) : await redeemPairToken(text);
    const result = readRedeemResult(raw);
    await confirmRelayHost(result.relayUrl);
    if (result.groupingSurveyRequired) await runGroupingSurvey(result);
    await joinRedeemed(result);
  } finally {
    redeeming = false;
  }
}

/** Deep links and scanned codes: only pairing texts act; a failure is a toast. */
export async function handlePairingUrl(url: string): Promise<void> {
  if (!looksLikePairingUrl(url)) return;
  try {
    await redeemInviteAndJoin(url);
  } catch (err) {
    showCommandToast(translate("pair.pairingFailed", { error: errorMessage(err) }));
  }
}

/**
 * Scans a QR code and redeems it; true when a text was scanned. Where the
 * host has no camera to scan with, the code is read from a picture the
 * person picks or pastes.
 */
export async function scanPairingQrCode(): Promise<boolean> {
  try {
    let scanned: string | null;
    try {
      scanned = await getHostClient().scanQrCode();
    } catch (err) {
      if (!(isHostDeferredError(err) && err.feature === "qr" && canReadQrFromImage())) throw err;
      const { openQrScanSheet } = await import("./qr-scan-sheet");
      scanned = await openQrScanSheet();
    }
    if (!scanned) return false;
    await handlePairingUrl(scanned);
    return true;
  } catch (err) {
    if (isHostDeferredError(err)) {
      toastHostDeferred(err.feature);
    } else {
      showCommandToast(translate("pair.scanFailed", { error: errorMessage(err) }));
    }
    return false;
  }
}

// ---- Another relay --------------------------------------------------------

/**
 * An invite names the relay the collection lives on. When that is another
 * host than the relay this device is set to, the person sees the host and
 * decides before this device connects there.
 */
function confirmRelayHost(relayUrl: string): Promise<void> {
  return confirmOtherRelayHost(
    relayUrl,
    configuredRelayUrl(),
    {
      overlay: "pair-relay-confirm",
      backdropClass: "pair-overlay pair-relay-confirm-overlay",
      panelClass: "pair-sheet pair-relay-confirm-sheet",
      title: translate("pair.otherRelayTitle"),
      text: translate("pair.otherRelayText"),
      connect: translate("pair.otherRelayConnect"),
      cancel: translate("common.cancel"),
    },
    () => new Error(translate("survey.joiningCancelled")),
  );
}

// ---- Grouping survey -------------------------------------------------------

function chosen(): "mine" | "other" {
  const other = groupingSurveyOverlayEl?.querySelector<HTMLInputElement>('input[name="grouping-choice"][value="other"]');
  return other?.checked ? "other" : "mine";
}

function updateSurvey(): void {
  const other = chosen() === "other";
  if (groupingDistinctFieldsEl) groupingDistinctFieldsEl.hidden = !other;
  if (groupingSurveySubmitBtn) {
    groupingSurveySubmitBtn.disabled = other && (groupingDeviceLabelInputEl?.value.trim() ?? "") === "";
  }
}

let surveyWired = false;

function wireSurveyInputs(): void {
  if (surveyWired) return;
  surveyWired = true;
  for (const radio of groupingSurveyOverlayEl?.querySelectorAll<HTMLInputElement>('input[name="grouping-choice"]') ?? []) {
    radio.addEventListener("change", updateSurvey);
  }
  groupingDeviceLabelInputEl?.addEventListener("input", updateSurvey);
}

function emphasised(text: string): HTMLElement {
  const strong = document.createElement("strong");
  strong.className = "grouping-survey-emphasis";
  strong.textContent = text;
  return strong;
}

function collectionLabelOf(result: RedeemResult): string {
  return result.labelHint?.trim() || shortId(result.thingsCollectionThingId);
}

/** Me must exist before a device can be put under it (a fresh install may not have it yet). */
async function ensureMeIdentity(): Promise<void> {
  const tree = await reloadPeopleTree();
  if (tree && !tree.mePersonId) {
    await commandHandler({ type: "BootstrapMeIdentity" }).catch(() => undefined);
    await reloadPeopleTree();
  }
}

async function runGroupingSurvey(result: RedeemResult): Promise<void> {
  const overlay = groupingSurveyOverlayEl;
  const dialog = overlay?.querySelector<HTMLElement>(".pair-sheet") ?? null;
  if (!overlay || !dialog) return;
  wireSurveyInputs();
  const tree = await reloadPeopleTree();
  const label = tree ? participantLabel(result.hostInstallId, tree) : null;
  const name = inviterName(result.hostNameHint, label?.startsWith("Unknown (") ? null : label, result.hostInstallId);
  if (groupingSurveyInviterHintEl) {
    groupingSurveyInviterHintEl.replaceChildren(
      ...translateParts("survey.sharedWithYou", { name: name.emphasised ? emphasised(name.text) : document.createTextNode(name.text) }),
    );
    groupingSurveyInviterHintEl.hidden = false;
  }
  groupingSurveyPromptEl?.replaceChildren(...translateParts("survey.joiningPrompt", { collection: emphasised(collectionLabelOf(result)) }));
  const mine = overlay.querySelector<HTMLInputElement>('input[name="grouping-choice"][value="mine"]');
  if (mine) mine.checked = true;
  if (groupingDeviceLabelInputEl) groupingDeviceLabelInputEl.value = result.hostNameHint?.trim() ?? "";
  if (groupingPersonHintInputEl) groupingPersonHintInputEl.value = "";
  updateSurvey();
  if (activityJoinOverlayEl) activityJoinOverlayEl.hidden = true;
  closeShareInvite();
  overlay.hidden = false;
  trapFocus(dialog);

  await new Promise<void>((resolve, reject) => {
    const finish = () => {
      groupingSurveySubmitBtn?.removeEventListener("click", submit);
      groupingSurveyCloseBtn?.removeEventListener("click", cancel);
      overlay.removeEventListener("keydown", onKey);
      releaseFocus(dialog);
      overlay.hidden = true;
    };
    const cancel = () => {
      finish();
      if (groupingSurveySubmitBtn) groupingSurveySubmitBtn.disabled = false;
      reject(new Error(translate("survey.groupingCancelled")));
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      cancel();
    };
    const submit = async () => {
      let claim: GroupingClaim;
      if (chosen() === "mine") {
        claim = { kind: "samePersonAsClaimer" };
      } else {
        const deviceLabel = groupingDeviceLabelInputEl?.value.trim() ?? "";
        if (deviceLabel === "") {
          showCommandToast(translate("pair.enterDeviceLabel"));
          updateSurvey();
          return;
        }
        const person = groupingPersonHintInputEl?.value.trim() ?? "";
        claim = { kind: "distinctPerson", device_label: deviceLabel, ...(person !== "" ? { person_hint: person } : {}) };
      }
      if (groupingSurveySubmitBtn) groupingSurveySubmitBtn.disabled = true;
      try {
        if (claim.kind === "samePersonAsClaimer") await ensureMeIdentity();
        await submitPairJoinGroupingClaim(result.thingsCollectionThingId, result.hostInstallId, claim, result.pairInviteId);
        finish();
        if (groupingSurveySubmitBtn) groupingSurveySubmitBtn.disabled = false;
        resolve();
      } catch (err) {
        const message = errorMessage(err);
        showCommandToast(translate("pair.groupingFailed", { error: message }));
        // The redeem has ended with the failure: the survey closes with it.
        finish();
        updateSurvey();
        reject(new Error(message));
      }
    };
    groupingSurveySubmitBtn?.addEventListener("click", submit);
    groupingSurveyCloseBtn?.addEventListener("click", cancel);
    overlay.addEventListener("keydown", onKey);
  });
}

// ---- Joining ---------------------------------------------------------------

async function joinRedeemed(result: RedeemResult): Promise<void> {
  const id = result.thingsCollectionThingId;
  const label = collectionLabelOf(result);
  if (relayUrlInput) relayUrlInput.value = result.relayUrl.trim();
  const entry = ensureThingsCollectionByThingId(id, label);
  entry.label = label;
  entry.root.label = label;
  await setActiveTab("home");
  // The collection lives on the invite's relay: the session joins it there.
  await joinThingsCollection(result.relayUrl.trim(), id);
  await selectThingsCollection(id, { label, awaitRelayJoin: true, stayOnActivity: true });
  closeShareInvite();
  if (uiState.activeTab === "home") seams.renderPlan();
  seams.refreshActivityView();
  showCommandToast(translate("pair.joinedThings"));
}
