// What a row and a header say about a thing: which children are listed, the
// primary label, the meta line, the content-language badge.

import { createEntityLabelElement, isInvisibleLabel, thingDisplayLabel } from "../blocks/label-links";
import { locationBadgeText } from "../blocks/location-precision";
import { currentLocale, isLocaleCode, translate } from "../i18n/i18n";
import { uiState, type ThingNode, type WorkspaceNode } from "../state/ui-state";
import { seams } from "./screen-seams";

export function isUnitDefinitionThing(node: { thing_type_version?: string | null }): boolean {
  const version = node.thing_type_version ?? "";
  return version.includes("/unit@") || version.startsWith("@orvane/unit");
}

function isListedThing(node: WorkspaceNode): node is ThingNode {
  return node.type === "thing" && !isUnitDefinitionThing(node);
}

export function visibleChildren(node: WorkspaceNode): ThingNode[] {
  return (node.children ?? []).filter(isListedThing);
}

export function visibleDeletedChildren(node: WorkspaceNode): ThingNode[] {
  return (node.deletedChildren ?? []).filter(isListedThing);
}

export function isDoneBeforeSession(node: ThingNode): boolean {
  return node.status === "done" && !uiState.sessionDoneThingIds.has(node.id);
}

export function nodeSpecial(node: WorkspaceNode): boolean {
  return node.type === "thing" && node.special;
}

export function thingRowPrimaryLabel(node: WorkspaceNode): string {
  const title = node.type === "thing" ? (node.appearance_title ?? "").trim() : "";
  if (title !== "" && !isInvisibleLabel(title)) return title;
  return node.type === "thing" ? thingDisplayLabel(node.id, node.label) : node.label;
}

export function formatThingDisplayLabel(label: string, special: boolean): string {
  return special ? `⭐ ${label}` : label;
}

export function thingRowAriaLabel(node: WorkspaceNode): string {
  return formatThingDisplayLabel(thingRowPrimaryLabel(node), nodeSpecial(node));
}

/** A person as the row names them: "Me" for the local person, else their name from the people tree, else the short install id. */
function installLabel(installId: string): string {
  if (seams.isLocalPersonInstall(installId)) return translate("thing.me");
  return seams.installDisplayLabel(installId) ?? installId.slice(0, 8);
}

export function formatThingMeta(node: WorkspaceNode): string {
  if (node.type !== "thing") return "";
  const parts: string[] = [];
  if (node.status && node.status !== "open") parts.push(node.status);
  const type = node.thing_type;
  if (type && type !== "thing") parts.push(type === "coordination" ? translate("search.kindContact") : type);
  if (node.creator) {
    const name = installLabel(node.creator);
    parts.push(translate("thing.by", { name }));
  }
  if (node.assignees.length > 0) {
    parts.push(`${translate("thing.assignees")}: ${node.assignees.map(installLabel).join(", ")}`);
  }
  return parts.join(" · ");
}

export function thingRowSecondaryMeta(node: WorkspaceNode): string {
  const badge = node.type === "thing" && node.location ? locationBadgeText(node.location) : "";
  const subtitle = node.type === "thing" ? (node.appearance_subtitle ?? "").trim() : "";
  const base = subtitle !== "" ? subtitle : formatThingMeta(node);
  return [base, badge].filter((part) => part !== "").join(" · ");
}

export function thingsLevelDisplayTitle(node: WorkspaceNode): string {
  if (node.type === "things_collection_root") {
    return uiState.thingsCollections.get(node.id)?.label ?? node.label;
  }
  return thingRowPrimaryLabel(node);
}

/** The content language of a thing when it is one of ours and not the UI's. */
export function foreignContentLanguage(locale: string | null | undefined): string | null {
  const code = (locale ?? "").slice(0, 2).toLowerCase();
  if (!isLocaleCode(code) || code === currentLocale()) return null;
  return code;
}

export function appendEntityText(
  container: HTMLElement,
  title: string,
  meta: string | null,
  done: boolean,
  deleted: boolean,
  special: boolean,
  contentLocale?: string | null,
): void {
  const text = document.createElement("div");
  text.className = "entity-item-text";
  const titleRow = document.createElement("div");
  titleRow.className = "entity-item-title-row";
  titleRow.append(createEntityLabelElement(title, { done, deleted, special }));
  const lang = foreignContentLanguage(contentLocale);
  if (lang) {
    const badge = document.createElement("span");
    badge.className = "thing-lang-badge";
    badge.textContent = lang.toUpperCase();
    badge.title = translate("thing.foreignLang");
    badge.setAttribute("aria-label", translate("thing.foreignLangAria", { lang: lang.toUpperCase() }));
    titleRow.append(badge);
  }
  text.append(titleRow);
  if (meta) {
    const metaEl = document.createElement("span");
    metaEl.className = "entity-meta";
    metaEl.dir = "auto";
    metaEl.textContent = meta;
    text.append(metaEl);
  }
  container.append(text);
}

export function span(className: string, text?: string): HTMLSpanElement {
  const el = document.createElement("span");
  el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}
