// Labels whose web addresses become links. Everything is built with
// textContent and attributes; a label is never read as markup.

import { getHostClient, isHttpHost, isShellHost } from "../host/host-client";
import { translate } from "../i18n/i18n";

// White space, format characters (zero-width spaces and joiners, direction marks, soft hyphens),
// controls, and the blank letters some scripts have: a label made only of these shows nothing.
const INVISIBLE_ONLY = /^[\p{White_Space}\p{Cf}\p{Cc}\u115F\u1160\u3164\uFFA0\u2800]*$/u;

/** True when a label would show as nothing at all. */
export function isInvisibleLabel(label: string | null | undefined): boolean {
  return INVISIBLE_ONLY.test(label ?? "");
}

/**
 * What a thing is called on screen: its label, or, when the label would show
 * as nothing, the placeholder of a thing without a meaningful label
 * ("Untitled thing [" and the id's first eight characters "]").
 */
export function thingDisplayLabel(thingId: string, label: string | null | undefined): string {
  if (!isInvisibleLabel(label)) return label as string;
  const id = thingId.slice(0, 8);
  return translate("thing.untitled", { id });
}

export type LabelSegment = { kind: "text"; value: string } | { kind: "url"; value: string; href: string };

const URL_PATTERN = /(?:https?:\/\/|www\.)[^\s<>"']+/gi;
const TRAILING_PUNCTUATION = /[.,;:!?)\]}>]+$/;

function linkTarget(match: string): string | null {
  const candidate = /^www\./i.test(match) ? `https://${match}` : match;
  try {
    const url = new URL(candidate);
    return url.protocol === "http:" || url.protocol === "https:" ? candidate : null;
  } catch {
    return null;
  }
}

export function splitLabelByUrls(text: string): LabelSegment[] {
  const segments: LabelSegment[] = [];
  let pending = "";
  let at = 0;
  for (const match of text.matchAll(URL_PATTERN)) {
    const start = match.index ?? 0;
    pending += text.slice(at, start);
    const whole = match[0];
    const stripped = whole.replace(TRAILING_PUNCTUATION, "");
    const href = stripped === "" ? null : linkTarget(stripped);
    if (href) {
      if (pending !== "") segments.push({ kind: "text", value: pending });
      segments.push({ kind: "url", value: stripped, href });
      pending = whole.slice(stripped.length);
    } else {
      pending += whole;
    }
    at = start + whole.length;
  }
  pending += text.slice(at);
  if (pending !== "" || segments.length === 0) segments.push({ kind: "text", value: pending });
  return segments;
}

function appendSegments(parent: HTMLElement, text: string): void {
  for (const segment of splitLabelByUrls(text)) {
    if (segment.kind === "text") {
      parent.append(document.createTextNode(segment.value));
    } else {
      const link = document.createElement("span");
      link.className = "entity-label-link";
      link.setAttribute("role", "link");
      link.dataset["externalUrl"] = segment.href;
      link.textContent = segment.value;
      parent.append(link);
    }
  }
}

export interface LabelOptions {
  done?: boolean;
  deleted?: boolean;
  special?: boolean;
}

export function createEntityLabelElement(text: string, options: LabelOptions = {}): HTMLSpanElement {
  const span = document.createElement("span");
  span.className = "entity-label";
  // Text people wrote: its own direction, never the page's (a right-to-left label stays whole).
  span.dir = "auto";
  if (options.done) span.classList.add("entity-label--done");
  if (options.deleted) span.classList.add("entity-label--deleted");
  if (options.special) span.append(document.createTextNode("⭐ "));
  appendSegments(span, text);
  return span;
}

export function renderLabelIntoElement(element: HTMLElement, text: string, options: { special?: boolean } = {}): void {
  element.replaceChildren();
  element.dir = "auto";
  if (options.special) element.append(document.createTextNode("⭐ "));
  appendSegments(element, text);
}

export function openExternalUrl(url: string): void {
  if (isShellHost() || isHttpHost()) {
    getHostClient()
      .openUrl(url)
      .catch((err: unknown) => console.warn("[label-links] could not open link", err));
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

/** Opens the link a click landed on; true when it was one. */
export function handleEntityLabelUrlClick(event: Event): boolean {
  const target = event.target;
  if (!(target instanceof Element)) return false;
  const link = target.closest<HTMLElement>(".entity-label-link[data-external-url]");
  const url = link?.dataset["externalUrl"];
  if (!link || !url || !/^https?:\/\//i.test(url)) return false;
  event.preventDefault();
  event.stopPropagation();
  openExternalUrl(url);
  return true;
}

export function wireEntityLabelUrlClicks(root: Document | HTMLElement = document): void {
  root.addEventListener("click", (event) => handleEntityLabelUrlClick(event), true);
}
