// Sharing and joining as the rest of the page reaches them: the share seam,
// the share sheet's controls, the two join forms and the deep links.

import {
  activityJoinBtn,
  activityJoinErrorEl,
  activityJoinInputEl,
  activityJoinNumpadEl,
  activityJoinOverlayEl,
  activityJoinScanBtn,
  homeThingsCollectionJoinBtn,
  homeThingsCollectionJoinErrorEl,
  homeThingsCollectionJoinInputEl,
  homeThingsCollectionJoinNumpadEl,
  homeThingsCollectionJoinScanBtn,
} from "../elements";
import { holdClassifyPromptWhile } from "../people/claim-sheet";
import { installScreenSeams, seams } from "../things/screen-seams";
import { startDeepLinkConsumer } from "./deep-links";
import { wireInviteJoinForm } from "./join-form";
import { isRedeeming, scanPairingQrCode } from "./redeem";
import { openShareInvite, wireShareInvite } from "./share-invite";

let installed = false;

export function installPairingScreens(): void {
  if (installed) return;
  installed = true;
  installScreenSeams({ openShareInvite: (collectionId) => void openShareInvite(collectionId) });
  // A redeem's grouping survey asks about the sharing device: the catch-up it starts offers no claim sheet over it.
  holdClassifyPromptWhile(isRedeeming);
  wireShareInvite(() => void scanPairingQrCode());
  const forms = [
    {
      input: activityJoinInputEl,
      joinButton: activityJoinBtn,
      scanButton: activityJoinScanBtn,
      numpad: activityJoinNumpadEl,
      errorLine: activityJoinErrorEl,
      onSuccess: () => {
        if (activityJoinOverlayEl) activityJoinOverlayEl.hidden = true;
      },
    },
    {
      input: homeThingsCollectionJoinInputEl,
      joinButton: homeThingsCollectionJoinBtn,
      scanButton: homeThingsCollectionJoinScanBtn,
      numpad: homeThingsCollectionJoinNumpadEl,
      errorLine: homeThingsCollectionJoinErrorEl,
      onSuccess: () => undefined,
    },
  ];
  for (const f of forms) {
    if (f.input && f.joinButton && f.errorLine) {
      wireInviteJoinForm({ ...f, input: f.input, joinButton: f.joinButton, errorLine: f.errorLine });
    }
  }
}

/** Starts taking deep links; once the page has loaded. */
export function startPairingDeepLinks(): void {
  void startDeepLinkConsumer();
}
