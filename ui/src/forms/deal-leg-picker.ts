// Which inventory Things collection holds the stock of a deal leg: none to
// choose from makes an "Inventory" collection, one is taken as it is, several
// are offered in the "Record deal leg" dialog.

import { createRoom } from "../api/things";
import { openLayer } from "../blocks/overlay-stack";
import { errorMessage } from "../host/host-client";
import { currentLocale, localeTag, translate } from "../i18n/i18n";
import { showCommandToast } from "../sheets/toast";
import {
  ensureThingsCollectionByThingId,
  isCoordinationThingsCollection,
  isThingsCollectionRemovedFromDevice,
  thingsCollectionAttentionFor,
  uiState,
} from "../state/ui-state";

const PICKER_OPEN_CLASS = "definition-form-modal-backdrop--picker-open";

export interface InventoryCollectionChoice {
  id: string;
  label: string;
}

/** The collections that may hold a leg's stock, by label (case and accents ignored). */
export function dealLegInventoryCandidates(): InventoryCollectionChoice[] {
  const collator = new Intl.Collator(localeTag(currentLocale()), { sensitivity: "base" });
  return [...uiState.thingsCollections.values()]
    .filter((c) => !isCoordinationThingsCollection(c.id) && !isThingsCollectionRemovedFromDevice(c.id) && thingsCollectionAttentionFor(c.id) !== "archived")
    .map((c) => ({ id: c.id, label: c.label.trim() || c.id.slice(0, 8) }))
    .sort((a, b) => collator.compare(a.label, b.label));
}

/** Resolves to the chosen collection id, or null when the person closes the dialog or none could be made. */
export async function pickDealLegInventoryCollection(): Promise<string | null> {
  let candidates = dealLegInventoryCandidates();
  if (candidates.length === 0) {
    try {
      const created = await createRoom("Inventory");
      ensureThingsCollectionByThingId(created.thingId, created.label ?? "Inventory");
    } catch (err) {
      console.warn("[definition-form] auto-create inventory TC failed", err);
      showCommandToast(errorMessage(err) || translate("form.couldNotCreateInventory"));
      return null;
    }
    candidates = dealLegInventoryCandidates();
    if (candidates.length <= 1) return candidates[0]?.id ?? null;
  }
  if (candidates.length === 1) return candidates[0]?.id ?? null;
  return openRecordDealLegDialog(candidates, uiState.currentThingsCollectionId);
}

export function openRecordDealLegDialog(candidates: readonly InventoryCollectionChoice[], currentId: string | null): Promise<string | null> {
  return new Promise((resolve) => {
    const backdrop = document.createElement("div");
    backdrop.className = "deal-leg-inventory-picker-backdrop definition-form-modal-backdrop";
    backdrop.style.zIndex = "100002";
    const dialog = document.createElement("div");
    dialog.className = "deal-leg-inventory-picker definition-form-modal-panel";
    dialog.setAttribute("role", "dialog");
    dialog.setAttribute("aria-modal", "true");
    dialog.setAttribute("aria-labelledby", "deal-leg-inventory-title");
    const title = document.createElement("h2");
    title.id = "deal-leg-inventory-title";
    title.textContent = translate("form.recordDealLeg");
    const text = document.createElement("p");
    text.textContent = translate("form.chooseInventory");
    const list = document.createElement("div");
    list.className = "deal-leg-inventory-picker__choices";
    const primaryId = candidates.some((c) => c.id === currentId) ? currentId : (candidates[0]?.id ?? null);
    let primary: HTMLButtonElement | null = null;
    for (const c of candidates) {
      const b = document.createElement("button");
      b.type = "button";
      b.className = c.id === primaryId ? "btn btn-primary deal-leg-inventory-choice" : "btn deal-leg-inventory-choice";
      b.dataset["collectionId"] = c.id;
      b.textContent = c.label;
      b.dir = "auto";
      b.addEventListener("click", () => done(c.id));
      if (c.id === primaryId) {
        b.dataset["primaryAction"] = "true";
        primary = b;
      }
      list.append(b);
    }
    const close = document.createElement("button");
    close.type = "button";
    close.className = "btn deal-leg-inventory-close";
    close.textContent = translate("app.close");
    close.addEventListener("click", () => done(null));
    dialog.append(title, text, list, close);
    backdrop.append(dialog);
    const stacked = [...document.querySelectorAll<HTMLElement>(".definition-form-modal-backdrop")];
    for (const el of stacked) el.classList.add(PICKER_OPEN_CLASS);
    document.body.append(backdrop);
    backdrop.addEventListener("click", (event) => {
      if (event.target === backdrop) done(null);
    });
    const layer = openLayer({ overlay: "deal-leg-inventory-picker", backdrop, dialog, close: () => done(null), initialFocus: primary });
    let finished = false;
    function done(id: string | null): void {
      if (finished) return;
      finished = true;
      layer.release();
      backdrop.remove();
      for (const el of stacked) el.classList.remove(PICKER_OPEN_CLASS);
      resolve(id);
    }
  });
}
