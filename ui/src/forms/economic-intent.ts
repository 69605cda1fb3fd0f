// Offers and requests about a thing: the economic intent dialog creates the
// intent under a parent (trying the newer definition first) and hosts its
// definition form; the item actions sheet offers it for things that can be
// the subject of an offer.

import { createGovernedThing, getThingDefinition } from "../api/definitions";
import { openModalSheet } from "../blocks/modal-sheet";
import { errorMessage } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { isDoDateFieldPickerOpen } from "../sheets/pickers";
import { resolveIsEconomicIntentSubjectStamp } from "../stock/quantities";
import { createTrustBadge } from "./blocks";
import { mountDefinitionForm, type GovernedThing } from "./definition-form";

export const ECONOMIC_INTENT_DEFINITION_ID = "@orvane/economic-intent@1.1.0";
/** Tried in this order: an older peer or store may only know the first version. */
export const ECONOMIC_INTENT_DEFINITION_IDS = [ECONOMIC_INTENT_DEFINITION_ID, "@orvane/economic-intent@1.0.0"] as const;

export type IntentDirection = "offer" | "request";

export interface EconomicIntentOptions {
  initialStagedFields?: Record<string, unknown>;
  presetDirection?: IntentDirection;
  subjectTitle?: string | null;
  onCreated?: (thingId: string) => void;
  onChange?: (governed: GovernedThing | null) => void;
  onDecisionApplied?: (decisionId: string, governed: GovernedThing | null) => void;
}

let open = false;

export function isEconomicIntentDialogOpen(): boolean {
  return open;
}

/** Creates the intent with the first definition that the back end takes; the last refusal is the error. */
export async function createEconomicIntent(parentId: string, direction: IntentDirection): Promise<{ thingId: string; definitionId: string }> {
  let last: unknown = null;
  for (const definitionId of ECONOMIC_INTENT_DEFINITION_IDS) {
    try {
      const created = await createGovernedThing(parentId, definitionId, translate(direction === "offer" ? "intent.newOffer" : "intent.newRequest"), true);
      return { thingId: created.thingId, definitionId };
    } catch (err) {
      last = err;
    }
  }
  throw last ?? new Error(translate("intent.couldNotCreate"));
}

export function openEconomicIntentDialog(parentId: string | null, options: EconomicIntentOptions = {}): void {
  if (open) return;
  open = true;
  const { panel } = openModalSheet({
    overlay: "economic-intent-dialog",
    backdropClass: "definition-form-modal-backdrop economic-intent-modal-backdrop",
    panelClass: "definition-form-modal-panel economic-intent-modal-panel",
    trapFocus: true,
    escapeHeld: () => isDoDateFieldPickerOpen() || document.querySelector(".location-picker-overlay:not([hidden])") !== null,
    onClose: () => {
      open = false;
    },
  });

  if (!parentId) {
    const note = document.createElement("p");
    note.textContent = translate("intent.openCollectionFirst");
    panel.append(note);
    return;
  }
  const header = document.createElement("div");
  header.className = "definition-form-header";
  const title = document.createElement("strong");
  const subject = (options.subjectTitle ?? "").trim();
  title.textContent = subject ? translate("intent.aboutSubject", { subject }) : translate("intent.newIntent");
  header.append(title);
  void getThingDefinition(ECONOMIC_INTENT_DEFINITION_ID)
    .then((def) => {
      const trust = (def as { trust?: unknown } | null)?.trust;
      if (typeof trust === "string" && trust !== "") header.append(" ", createTrustBadge(trust));
    })
    .catch(() => undefined);
  const buttons = document.createElement("div");
  buttons.className = "economic-intent-directions";
  const offer = document.createElement("button");
  offer.type = "button";
  offer.className = "btn btn-primary economic-intent-offer";
  offer.dataset["primaryAction"] = "true";
  offer.textContent = translate("market.directionOffer");
  const request = document.createElement("button");
  request.type = "button";
  request.className = "btn economic-intent-request";
  request.textContent = translate("market.directionRequest");
  buttons.append(offer, request);
  const status = document.createElement("div");
  status.className = "definition-form-status";
  const body = document.createElement("div");
  panel.append(header, buttons, status, body);

  const start = async (direction: IntentDirection) => {
    offer.disabled = request.disabled = true;
    status.style.removeProperty("color");
    status.textContent = translate("command.creating");
    try {
      const created = await createEconomicIntent(parentId, direction);
      status.textContent = "";
      buttons.hidden = true;
      await mountDefinitionForm(body, {
        definitionId: created.definitionId,
        thingId: created.thingId,
        hideHeader: true,
        initialStagedFields: { ...(options.initialStagedFields ?? {}), direction },
        onChange: options.onChange,
        onDecisionApplied: options.onDecisionApplied,
      });
      options.onCreated?.(created.thingId);
    } catch (err) {
      offer.disabled = request.disabled = false;
      buttons.hidden = false;
      status.textContent = translate("command.couldNotCreate", { error: errorMessage(err) });
      status.style.color = "#c62828";
    }
  };
  offer.addEventListener("click", () => void start("offer"));
  request.addEventListener("click", () => void start("request"));
  if (options.presetDirection) {
    buttons.hidden = true;
    void start(options.presetDirection);
  }
}

export interface IntentSubject {
  thingId: string;
  parentId: string | null;
  label: string;
  stamp: string | null | undefined;
}

/**
 * Adds the "Economic intent" group to the item actions when the thing can be
 * offered or requested. `stillOpen` says whether the sheet still shows the
 * thing once the stamp is resolved; `closeSheet` closes it before the dialog.
 */
export async function appendEconomicIntentActions(
  container: HTMLElement,
  subject: IntentSubject,
  stillOpen: () => boolean,
  closeSheet: () => void,
  onActivity?: () => void,
): Promise<void> {
  removeEconomicIntentActions(container);
  if (!subject.parentId || !(await resolveIsEconomicIntentSubjectStamp(subject.stamp)) || !stillOpen()) return;
  const group = document.createElement("div");
  group.className = "item-actions-economic-intent";
  const heading = document.createElement("div");
  heading.className = "item-actions-group-title";
  heading.textContent = translate("intent.group");
  group.append(heading);
  for (const direction of ["offer", "request"] as const) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = `btn item-action-economic-intent-${direction}`;
    b.textContent = translate(direction === "offer" ? "intent.offerAbout" : "intent.requestAbout");
    b.addEventListener("click", () => {
      closeSheet();
      openEconomicIntentDialog(subject.parentId, {
        initialStagedFields: { subject: subject.thingId },
        presetDirection: direction,
        subjectTitle: subject.label,
        onCreated: () => onActivity?.(),
        onDecisionApplied: () => onActivity?.(),
      });
    });
    group.append(b);
  }
  container.append(group);
}

export function removeEconomicIntentActions(container: HTMLElement): void {
  for (const old of container.querySelectorAll(".item-actions-economic-intent")) old.remove();
}
