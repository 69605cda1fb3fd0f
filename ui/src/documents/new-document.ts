// Creating a schedule document from the type chooser: a small dialog asks
// for its title, then the new document opens in its view.

import { openModalSheet, type ModalSheet } from "../blocks/modal-sheet";
import { errorMessage } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { navigateToThing } from "../nav/open-things";
import { showCommandToast } from "../sheets/toast";
import { thingsAfterMutation } from "../things/repaint";
import { createScheduleDocument } from "./documents";

let open: ModalSheet | null = null;

/** Opens the dialog for a new schedule under the parent; one at a time. */
export function openNewScheduleDocumentDialog(parentId: string): void {
  if (open) return;
  const title = document.createElement("h2");
  title.className = "new-document-title";
  title.textContent = translate("document.newScheduleTitle");
  const sheet = openModalSheet({
    overlay: "new-schedule-dialog",
    backdropClass: "definition-form-modal-backdrop new-document-modal-backdrop",
    panelClass: "definition-form-modal-panel new-document-modal-panel",
    dialog: true,
    title,
    trapFocus: true,
    onClose: () => {
      open = null;
    },
  });
  open = sheet;
  sheet.panel.setAttribute("aria-label", translate("document.newScheduleTitle"));
  const hint = document.createElement("p");
  hint.className = "settings-hint new-document-hint";
  hint.textContent = translate("document.newScheduleHint");
  const label = document.createElement("label");
  label.className = "field-label";
  label.textContent = translate("thing.title");
  const input = document.createElement("input");
  input.type = "text";
  input.className = "new-document-title-input";
  input.autocomplete = "off";
  input.maxLength = 2000;
  input.value = translate("document.schedule");
  label.append(input);
  const status = document.createElement("p");
  status.className = "definition-form-status new-document-status";
  status.setAttribute("aria-live", "polite");
  const create = document.createElement("button");
  create.type = "button";
  create.className = "btn btn-primary new-document-create";
  create.dataset["primaryAction"] = "";
  create.textContent = translate("document.create");
  const sync = () => {
    create.disabled = input.value.trim() === "";
  };
  input.addEventListener("input", sync);
  input.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    create.click();
  });
  create.addEventListener("click", async () => {
    const name = input.value.trim();
    if (name === "" || create.disabled) return;
    create.disabled = true;
    status.textContent = translate("common.adding");
    let id: string;
    try {
      id = await createScheduleDocument(parentId, name);
    } catch (err) {
      status.textContent = translate("document.createFailed", { error: errorMessage(err) });
      create.disabled = false;
      return;
    }
    sheet.close();
    showCommandToast(translate("document.created"));
    await thingsAfterMutation({ parentId });
    await navigateToThing(id);
  });
  sheet.panel.append(hint, label, status, create);
  sync();
  requestAnimationFrame(() => {
    input.focus({ preventScroll: true });
    input.select();
  });
}

/** Closes the dialog; for tests. */
export function resetNewDocumentForTests(): void {
  open?.close();
  open = null;
}
