// The floating buttons of the Things tab (the add button, the activity
// button on the collections list) and the type chooser opened by itself over
// an empty collection.

import { setControlText } from "../blocks/control-text";
import { activityFabBtn, thingsFabBtn, thingsListEl } from "../elements";
import { translate } from "../i18n/i18n";
import { uiState, type WorkspaceNode } from "../state/ui-state";
import { otherSheetOpen, runJoinPanelRule } from "./get-started-panel";
import { seams } from "./screen-seams";
import { span, visibleChildren, visibleDeletedChildren } from "./thing-labels";
import { isAtThingsCollectionsList, levelViewShown, topWorkspaceNode } from "./things-view";

let typeChooserOpenedFor: string | null = null;
let typeChooserOpenedByRule = false;
// The opening the rule made: a chooser closed and opened again by the
// person since is theirs, and the rule leaves it open.
let typeChooserRuleOpening = 0;

/** Forgets which collection the rule opened the chooser for; for tests. */
export function resetFloatingButtonsForTests(): void {
  typeChooserOpenedFor = null;
  typeChooserOpenedByRule = false;
}

export function runTypeChooserRule(node: WorkspaceNode | null, openingAllowed: boolean): void {
  const collectionId = uiState.currentThingsCollectionId;
  const applies =
    node !== null &&
    collectionId !== null &&
    levelViewShown() &&
    uiState.workspaceStack.length === 1 &&
    node.id === collectionId &&
    visibleChildren(node).length === 0 &&
    visibleDeletedChildren(node).length === 0;
  if (!applies) {
    if (typeChooserOpenedByRule && seams.isTypeChooserOpen() && seams.typeChooserOpening() === typeChooserRuleOpening) {
      seams.closeTypeChooser();
    }
    typeChooserOpenedByRule = false;
    return;
  }
  if (!openingAllowed || typeChooserOpenedFor === collectionId) return;
  if (seams.isTypeChooserOpen()) {
    typeChooserOpenedFor = collectionId;
    return;
  }
  if (otherSheetOpen()) return;
  seams.openTypeChooser("fab");
  typeChooserOpenedFor = collectionId;
  typeChooserOpenedByRule = true;
  typeChooserRuleOpening = seams.typeChooserOpening();
}

export function syncThingsLevelFabs(options: { collectionsEmpty?: boolean } = {}): void {
  const shown = levelViewShown();
  activityFabBtn.hidden = !(shown && isAtThingsCollectionsList());
  if (!shown || isAtThingsCollectionsList()) {
    thingsFabBtn.hidden = true;
    runTypeChooserRule(null, false);
    const empty =
      options.collectionsEmpty ?? thingsListEl.querySelector(".things-collections-empty") !== null;
    runJoinPanelRule(true, empty);
    return;
  }
  runJoinPanelRule(false, false);
  runTypeChooserRule(topWorkspaceNode(), true);
  const confirm = thingsFabBtn.classList.contains("fab--confirm");
  if (!confirm && !thingsFabBtn.classList.contains("fab--type-chooser")) {
    setFabGlyph("+");
    thingsFabBtn.setAttribute("aria-label", translate("thing.addItem"));
    thingsFabBtn.disabled = false;
  }
  const actionsForThing = uiState.itemActionsOpen && uiState.itemActionsMode === "thing";
  if (confirm) {
    thingsFabBtn.hidden = actionsForThing;
  } else {
    const payload = uiState.commandPayload as { simpleMode?: boolean; tab?: string; commandMode?: string } | null;
    const simpleAdd =
      payload !== null && payload.simpleMode === true && payload.tab === "things" && (payload.commandMode ?? "add") === "add";
    thingsFabBtn.hidden = uiState.itemActionsOpen || (uiState.commandOpen && !simpleAdd);
  }
}

export function setFabGlyph(glyph: string): void {
  let glyphEl = thingsFabBtn.querySelector<HTMLElement>(".fab-glyph");
  if (!glyphEl) {
    thingsFabBtn.replaceChildren();
    glyphEl = span("fab-glyph");
    thingsFabBtn.append(glyphEl);
  }
  setControlText(glyphEl, glyph);
}
