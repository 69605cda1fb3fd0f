// One thing's row: its actions and main zones, the process, form and
// inventory decorations, and the drill indicator.

import { applyThingAccent } from "../colors";
import { translate } from "../i18n/i18n";
import type { ThingNode } from "../state/ui-state";
import { thingThreadUnread } from "../state/unread-threads";
import { seams } from "./screen-seams";
import { appendEntityText, foreignContentLanguage, span, thingRowAriaLabel, thingRowPrimaryLabel, thingRowSecondaryMeta } from "./thing-labels";
import { thingHasDrillableChildren } from "./things-view";

/** A value for a double-quoted attribute selector. */
export function quoteAttr(value: string): string {
  return value.replace(/["\\]/g, "\\$&");
}

export interface ThingRowOptions {
  interactive: boolean;
  reorderable: boolean;
  canDrill: boolean;
  section?: "done" | "deleted";
}

function zoneButton(node: ThingNode, className: string, action: string, label: string, meta: string): HTMLButtonElement {
  // Plain attributes: rows are built by the thousand, and the dataset proxy costs.
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.setAttribute("data-entity-type", "thing");
  button.setAttribute("data-entity-id", node.id);
  button.setAttribute("data-entity-label", label);
  button.setAttribute("data-entity-meta", meta);
  button.setAttribute("data-entity-action", action);
  return button;
}

export function renderThingRow(node: ThingNode, options: ThingRowOptions): HTMLLIElement {
  const li = document.createElement("li");
  li.className = "entity-item";
  li.setAttribute("data-thing-id", node.id);
  if (options.interactive && options.reorderable) {
    li.dataset["thingReorderable"] = "true";
    seams.attachRowPointerHandlers(li, node);
  }
  if (node.deleted || options.section === "deleted") li.dataset["thingDeleted"] = "true";
  if (options.section) li.dataset["thingsSectionMember"] = options.section;
  applyThingAccent(li, node.color);
  if (node.special) li.classList.add("entity-item--special");
  if (foreignContentLanguage(node.content_locale)) li.classList.add("entity-item--foreign-lang");

  const row = document.createElement("div");
  row.className = "entity-item-row entity-item-row--tri";
  const isProcess = seams.isProcessThing(node);
  const isForm = seams.isFormThing(node);
  const isInventoriable = seams.isInventoriableThing(node);

  const label = thingRowPrimaryLabel(node);
  const meta = JSON.stringify({ nodeType: node.type, thing_type: node.thing_type });
  const actions = zoneButton(node, "entity-item-zone entity-item-zone--actions", "surface-actions", label, meta);
  actions.setAttribute("aria-label", translate("thing.actionsFor", { label: thingRowAriaLabel(node) }));
  if (node.thing_type === "photo" && node.photo_thumb) {
    const img = document.createElement("img");
    img.className = "thing-row-photo-thumb";
    img.src = node.photo_thumb;
    img.alt = "";
    actions.append(img);
  } else if (node.thing_type === "document") {
    const chip = span("thing-row-verb-chip", "doc");
    chip.dataset["verbType"] = "document";
    actions.append(chip);
  } else if (isProcess) {
    actions.append(span("thing-row-process-icon"));
  } else if (isInventoriable) {
    actions.append(span("thing-row-inventory-icon"));
  } else {
    const ring = span("thing-row-actions-indicator");
    // A done thing's ring holds a check.
    if (node.status === "done") {
      ring.classList.add("thing-row-actions-indicator--done");
      ring.textContent = "✓";
    }
    actions.append(ring);
  }

  const mainAction = isProcess || isForm ? "open-process" : options.canDrill ? "drill" : "surface-actions";
  const main = zoneButton(node, "entity-item-zone entity-item-zone--main", mainAction, label, meta);
  if (isProcess) {
    li.dataset["processThing"] = "1";
    const hint = translate("app.processOpenHint");
    main.title = hint;
    main.setAttribute("aria-label", `${thingRowAriaLabel(node)}: ${hint}`);
  } else if (isForm) {
    li.dataset["formThing"] = "1";
    main.title = translate("app.formOpenHint");
  }
  if (isInventoriable) li.dataset["inventoriableThing"] = "1";
  appendEntityText(
    main,
    thingRowPrimaryLabel(node),
    thingRowSecondaryMeta(node) || null,
    node.status === "done",
    options.section === "deleted" || node.deleted === true,
    node.special,
    node.content_locale,
  );
  if (isProcess) main.append(span("thing-row-process-indicator"));
  if (isInventoriable) main.append(span("thing-row-inventory-indicator"));
  const unread = thingThreadUnread(node.id);
  if (unread > 0) {
    // Messages of others in the thing's own chat wait to be read.
    const mark = span("thing-row-unread-mark", unread > 99 ? "99+" : String(unread));
    mark.setAttribute("aria-label", translate("chat.unreadCount", { count: unread }));
    mark.setAttribute("role", "img");
    main.append(mark);
  }
  row.append(actions, main);
  li.append(row);
  updateRowDrillIndicator(li, node, options.canDrill);
  return li;
}

/** Shows or removes the "›" of a row; never on process, form or inventoriable rows. */
export function updateRowDrillIndicator(li: HTMLElement, node: ThingNode, canDrill: boolean): void {
  const main = li.querySelector<HTMLElement>(".entity-item-zone--main");
  const existing = li.querySelector(".thing-row-drill-indicator");
  const decorated = li.dataset["processThing"] === "1" || li.dataset["formThing"] === "1" || li.dataset["inventoriableThing"] === "1";
  const show = !decorated && canDrill && thingHasDrillableChildren(node);
  li.classList.toggle("entity-item--has-in", show);
  if (!show) {
    existing?.remove();
    return;
  }
  if (!existing && main) {
    const indicator = span("thing-row-drill-indicator", "›");
    indicator.setAttribute("aria-hidden", "true");
    main.append(indicator);
  }
}
