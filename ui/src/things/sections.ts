// The done, deleted and archived sections of a list: their toggle buttons,
// their rows, and flipping one section without repainting the list.

import { sectionToggleEye } from "../blocks/icons";
import { thingsListEl } from "../elements";
import { translate } from "../i18n/i18n";
import { uiState, type ThingNode, type WorkspaceNode } from "../state/ui-state";
import { listState } from "./list-state";
import { syncThingsSelectionClasses } from "./selection";
import { isDoneBeforeSession, visibleChildren, visibleDeletedChildren } from "./thing-labels";
import { renderThingRow } from "./thing-rows";

const SECTION_TITLE_KEYS: Readonly<Record<string, string>> = {
  "done things": "thing.sectionDoneThings",
  "deleted things": "thing.sectionDeletedThings",
  "archived things": "thing.sectionArchivedThings",
};

export function formatSectionToggleTitle(title: string): string {
  const key = SECTION_TITLE_KEYS[title];
  return key ? translate(key) : title.toUpperCase();
}

export function mountSectionToggleButton(
  container: HTMLElement,
  title: string,
  expanded: boolean,
  count: number,
  onToggle: () => void,
  options: { countAsPrefix?: boolean } = {},
): HTMLButtonElement {
  const shown = formatSectionToggleTitle(title);
  const button = document.createElement("button");
  button.type = "button";
  button.className = "things-section-toggle";
  button.setAttribute("aria-expanded", String(expanded));
  const verb = translate(expanded ? "app.collapse" : "app.expand");
  button.setAttribute("aria-label", options.countAsPrefix ? `${verb} ${count} ${shown}` : `${verb} ${shown}`);
  if (options.countAsPrefix) {
    const prefix = document.createElement("span");
    prefix.className = "things-section-toggle__count-prefix";
    prefix.textContent = String(count);
    button.append(prefix);
  }
  const titleEl = document.createElement("span");
  titleEl.className = "things-section-toggle__title";
  titleEl.textContent = shown;
  button.append(titleEl, sectionToggleEye(expanded));
  if (!expanded && count > 0 && !options.countAsPrefix) {
    const countEl = document.createElement("span");
    countEl.className = "things-section-toggle__count";
    countEl.textContent = `(${count})`;
    button.append(countEl);
  }
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    onToggle();
  });
  container.append(button);
  return button;
}

type SectionKind = "done" | "deleted" | "archived";

export function sectionHeader(kind: SectionKind, title: string, expanded: boolean, count: number, onToggle?: () => void): HTMLLIElement {
  const li = document.createElement("li");
  li.dataset["thingsSection"] = kind;
  if (onToggle) {
    mountSectionToggleButton(li, title, expanded, count, onToggle);
  } else {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "things-section-toggle";
    button.disabled = true;
    const titleEl = document.createElement("span");
    titleEl.className = "things-section-toggle__title";
    titleEl.textContent = formatSectionToggleTitle(title);
    const countEl = document.createElement("span");
    countEl.className = "things-section-toggle__count";
    countEl.textContent = `(${count})`;
    button.append(titleEl, sectionToggleEye(false), countEl);
    li.append(button);
  }
  return li;
}

export function sectionRows(kind: "done" | "deleted", things: readonly ThingNode[], interactive: boolean): HTMLLIElement[] {
  return things.map((thing) =>
    renderThingRow(thing, { interactive, reorderable: false, canDrill: kind !== "deleted", section: kind }),
  );
}

/** Flips the done or deleted section and rebuilds only that section. */
export function thingsToggleSection(kind: "done" | "deleted", node: WorkspaceNode, sectionRow?: HTMLElement): void {
  listState.sectionToggled = true;
  listState.renderGeneration += 1;
  listState.sectionToggleGeneration += 1;
  listState.sectionRenderInProgress = true;
  try {
    if (kind === "done") uiState.showDoneThings = !uiState.showDoneThings;
    else uiState.showDeletedThings = !uiState.showDeletedThings;
    const expanded = kind === "done" ? uiState.showDoneThings : uiState.showDeletedThings;
    const things = kind === "done" ? visibleChildren(node).filter(isDoneBeforeSession) : visibleDeletedChildren(node);
    const header = sectionRow ?? thingsListEl.querySelector<HTMLElement>(`li[data-things-section="${kind}"]`);
    if (!header) return;
    header.replaceChildren();
    mountSectionToggleButton(header, kind === "done" ? "done things" : "deleted things", expanded, things.length, () =>
      thingsToggleSection(kind, node, header),
    );
    for (const row of thingsListEl.querySelectorAll(`[data-things-section-member="${kind}"]`)) row.remove();
    if (expanded) header.after(...sectionRows(kind, things, true));
  } finally {
    listState.sectionRenderInProgress = false;
  }
  syncThingsSelectionClasses();
}
