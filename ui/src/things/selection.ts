// The selected row: its class and the pressed state of its zones, in the
// Things list and the message list.

import { messageListEl, thingsListEl } from "../elements";
import { uiState } from "../state/ui-state";

function selectableRows(): HTMLElement[] {
  return [...thingsListEl.querySelectorAll<HTMLElement>(".entity-item[data-thing-id], .entity-item[data-things-collection-id]")];
}

function rowId(row: HTMLElement): string | undefined {
  return row.dataset["thingId"] ?? row.dataset["thingsCollectionId"];
}

export function syncThingsSelectionClasses(): void {
  const rows = selectableRows();
  const selected = uiState.thingsSelectedEntityId;
  if (selected !== null && !selected.startsWith("msg:") && !rows.some((row) => rowId(row) === selected)) {
    uiState.thingsSelectedEntityId = null;
  }
  for (const row of rows) {
    const on = rowId(row) === uiState.thingsSelectedEntityId;
    const pressed = String(on);
    row.classList.toggle("entity-item--selected", on);
    // The zones are the children of the row's one inner div.
    for (const zone of row.firstElementChild?.children ?? []) {
      if (zone.getAttribute("aria-pressed") !== pressed) zone.setAttribute("aria-pressed", pressed);
    }
  }
  for (const button of messageListEl.querySelectorAll<HTMLElement>(".message-btn[data-entity-id]")) {
    const on = button.dataset["entityId"] === uiState.thingsSelectedEntityId;
    button.classList.toggle("message-btn--selected", on);
    button.setAttribute("aria-pressed", String(on));
  }
}
