// The first-run welcome: shown once per installation. The local flag answers
// first; without it the back end's preference decides, so clearing local
// storage does not bring the welcome back.

import { getWelcomeFirstRunSeen, markWelcomeFirstRunSeen } from "../api/app-prefs";
import { openLayer } from "../blocks/overlay-stack";
import { openExternalUrl } from "../blocks/label-links";
import { deployment } from "../deployment";
import { headerConnIndicatorEl } from "../elements";
import { translate } from "../i18n/i18n";
import { readText, writeText } from "../state/storage";

export const WELCOME_SEEN_STORAGE_KEY = "orvane:welcome-first-run-seen";

export async function hasSeenWelcome(): Promise<boolean> {
  if (readText(WELCOME_SEEN_STORAGE_KEY) === "1") return true;
  try {
    return await getWelcomeFirstRunSeen();
  } catch {
    return false;
  }
}

export async function markWelcomeSeen(): Promise<void> {
  writeText(WELCOME_SEEN_STORAGE_KEY, "1");
  await markWelcomeFirstRunSeen();
}

/** The translated text with `{name}` replaced by an element: before, element, after. */
function splitAround(text: string, name: string, element: Node): Node[] {
  const marker = `{${name}}`;
  const at = text.indexOf(marker);
  if (at < 0) return [document.createTextNode(text)];
  const parts: Node[] = [];
  const before = text.slice(0, at);
  const after = text.slice(at + marker.length);
  if (before !== "") parts.push(document.createTextNode(before));
  parts.push(element);
  if (after !== "") parts.push(document.createTextNode(after));
  return parts;
}

function paragraph(children: Node[]): HTMLParagraphElement {
  const p = document.createElement("p");
  p.className = "welcome-first-run-text";
  p.append(...children);
  return p;
}

function settingsFigure(): HTMLSpanElement {
  const figure = document.createElement("span");
  figure.className = "welcome-first-run-settings-btn";
  figure.setAttribute("role", "img");
  figure.setAttribute("aria-label", translate("app.settings"));
  const dot = document.createElement("span");
  const classes = headerConnIndicatorEl?.className ?? "";
  dot.className = classes.split(/\s+/).includes("conn-indicator") ? classes : "conn-indicator offline";
  dot.setAttribute("aria-hidden", "true");
  figure.append(dot);
  return figure;
}

function siteLink(): HTMLAnchorElement {
  const url = deployment().aboutSiteUrl;
  const link = document.createElement("a");
  link.className = "welcome-first-run-site-link";
  link.href = url;
  link.rel = "noopener noreferrer";
  link.textContent = new URL(url).hostname;
  link.addEventListener("click", (event) => {
    event.preventDefault();
    openExternalUrl(url);
  });
  return link;
}

/** Builds and shows the dialog; resolves once it is dismissed. */
export function showFirstRunWelcome(): Promise<void> {
  const backdrop = document.createElement("div");
  backdrop.className = "pair-overlay welcome-first-run-overlay";
  const sheet = document.createElement("div");
  sheet.className = "pair-sheet sheet welcome-first-run-sheet";
  sheet.setAttribute("role", "dialog");
  sheet.setAttribute("aria-modal", "true");
  sheet.setAttribute("aria-labelledby", "welcome-first-run-title");
  const title = document.createElement("h1");
  title.id = "welcome-first-run-title";
  title.className = "welcome-first-run-title";
  title.textContent = translate("welcome.title");
  const body = document.createElement("div");
  body.className = "welcome-first-run-body";
  body.append(
    paragraph([document.createTextNode(translate("welcome.thanks"))]),
    paragraph([document.createTextNode(translate("welcome.poc"))]),
    paragraph(splitAround(translate("welcome.feedback"), "settings", settingsFigure())),
    paragraph(splitAround(translate("welcome.website"), "site", siteLink())),
  );
  const button = document.createElement("button");
  button.type = "button";
  button.className = "settings-action-btn settings-action-btn--ready welcome-first-run-got-it";
  button.textContent = translate("welcome.gotIt");
  sheet.append(title, body, button);
  backdrop.append(sheet);
  button.setAttribute("data-primary-action", "");
  document.body.append(backdrop);
  return new Promise((resolve) => {
    let dismissed = false;
    const dismiss = () => {
      if (dismissed) return;
      dismissed = true;
      markWelcomeSeen().catch((err: unknown) => console.warn("mark welcome seen failed", err));
      layer.release();
      backdrop.remove();
      resolve();
    };
    button.addEventListener("click", dismiss);
    const layer = openLayer({ overlay: "first-run-welcome", backdrop, dialog: sheet, close: dismiss, initialFocus: button });
  });
}

/** Shows the welcome unless it was seen; never rejects. */
export async function maybeShowFirstRunWelcome(): Promise<void> {
  try {
    if (await hasSeenWelcome()) return;
    await showFirstRunWelcome();
  } catch (err) {
    console.warn("maybeShowFirstRunWelcome failed", err);
  }
}
