// The Get started panel: opened by itself over an empty collections list,
// once, unless another sheet is open, and closed again when the list is left.

import { activityJoinOverlayEl, commandOverlayEl, itemActionsOverlayEl, settingsOverlayEl, thingsCollectionMenuOverlayEl } from "../elements";
import { seams } from "./screen-seams";
import { isAtThingsCollectionsList, levelViewShown } from "./things-view";

let joinPanelOpenedByRule = false;

/** Forgets that the rule opened the panel; for tests. */
export function resetGetStartedPanelForTests(): void {
  joinPanelOpenedByRule = false;
}

export function otherSheetOpen(): boolean {
  return (
    !commandOverlayEl.hidden ||
    !itemActionsOverlayEl.hidden ||
    !thingsCollectionMenuOverlayEl.hidden ||
    !settingsOverlayEl.hidden ||
    seams.isCollectionMenuOpen() ||
    seams.isSettingsOpen()
  );
}

export function runJoinPanelRule(openingAllowed: boolean, collectionsEmpty: boolean): void {
  const applies = levelViewShown() && isAtThingsCollectionsList() && collectionsEmpty;
  const open = !activityJoinOverlayEl.hidden;
  if (!applies) {
    if (joinPanelOpenedByRule) {
      activityJoinOverlayEl.hidden = true;
      joinPanelOpenedByRule = false;
    }
    return;
  }
  if (!openingAllowed || joinPanelOpenedByRule) return;
  if (open) {
    joinPanelOpenedByRule = true;
    return;
  }
  if (otherSheetOpen()) return;
  activityJoinOverlayEl.hidden = false;
  joinPanelOpenedByRule = true;
}
