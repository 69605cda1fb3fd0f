// Publishing a form step to the public listing plane: which boxes publish or
// withdraw, the public name asked before the first publication, the calls
// and the texts of their results.

import { openLayer } from "../blocks/overlay-stack";
import { errorMessage } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { publishPublicListing, withdrawPublicListingForThing } from "../api/marketplace";
import { formatMarketplaceHitTitle } from "../marketplace/listing-format";
import { commandHandler } from "./host-calls";
import { peopleTree, reloadPeopleTree } from "./people";

export interface PublishBoxLike {
  label?: string | null;
  role?: string | null;
  publish?: boolean | null;
  unpublish?: boolean | null;
}

export interface PublishResult {
  kind: "publish" | "unpublish";
  ok: boolean;
  message: string;
  awaitingOnline: boolean;
  rows: { label: string; value: string }[];
}

const startsWord = (label: string, word: string) => label === word || label.startsWith(`${word} `);

export function isUnpublishBox(box: PublishBoxLike, label: string): boolean {
  if (box.unpublish === true) return true;
  if (box.publish === true) return false;
  const l = label.trim().toLowerCase();
  return startsWord(l, "unpublish") || (box.role ?? "") === "System (Unpublish)";
}

export function isPublishBox(box: PublishBoxLike, label: string): boolean {
  if (isUnpublishBox(box, label)) return false;
  const l = label.trim().toLowerCase();
  if (startsWord(l, "edit") || startsWord(l, "details") || box.publish === false) return false;
  return box.publish === true || startsWord(l, "publish");
}

/** Whether a label alone reads as a publish step (for a box that is not active yet). */
export const labelReadsAsPublish = (label: string): boolean => isPublishBox({}, label);

// ---- Public listing commands ------------------------------------------------------

export { publishPublicListing, withdrawPublicListingForThing } from "../api/marketplace";

/** Offline: the platform says so, or the relay connection indicator shows it. */
export function deviceOffline(): boolean {
  if (typeof navigator !== "undefined" && navigator.onLine === false) return true;
  return document.getElementById("header-conn-indicator")?.classList.contains("offline") === true;
}

export async function publishNow(thingId: string, hint: string | null, rows: PublishResult["rows"]): Promise<PublishResult> {
  try {
    const listing = await publishPublicListing(thingId, hint);
    if (deviceOffline()) return { kind: "publish", ok: true, awaitingOnline: true, message: translate("publish.whenOnline"), rows };
    // Named as the marketplace shows it, not by its id.
    const named = listing.direction !== null || listing.subjectText !== null;
    const message = named
      ? translate("publish.listedAs", {
          listing: formatMarketplaceHitTitle({
            direction: listing.direction,
            subject_text: listing.subjectText,
            publisher_public_name_hint: listing.publisherPublicNameHint,
          }),
        })
      : translate("publish.listed");
    return { kind: "publish", ok: true, awaitingOnline: false, message, rows };
  } catch (err) {
    return { kind: "publish", ok: false, awaitingOnline: false, message: translate("publish.failed", { error: errorMessage(err) }), rows };
  }
}

export async function withdrawNow(thingId: string, rows: PublishResult["rows"]): Promise<PublishResult> {
  try {
    await withdrawPublicListingForThing(thingId);
    return { kind: "unpublish", ok: true, awaitingOnline: false, message: translate("publish.withdrawn"), rows };
  } catch (err) {
    return { kind: "unpublish", ok: false, awaitingOnline: false, message: translate("publish.unpublishFailed", { error: errorMessage(err) }), rows };
  }
}

export function pendingText(kind: "publish" | "unpublish"): string {
  return translate(kind === "publish" ? "publish.pending" : "publish.withdrawPending");
}

function rowsBlock(rows: PublishResult["rows"]): HTMLElement {
  const list = document.createElement("div");
  list.className = "publish-rows";
  for (const r of rows) {
    const row = document.createElement("div");
    row.className = "publish-row";
    const label = document.createElement("span");
    label.className = "publish-row__label";
    label.textContent = r.label;
    const value = document.createElement("span");
    value.className = "publish-row__value";
    value.textContent = r.value;
    row.append(label, " ", value);
    list.append(row);
  }
  return list;
}

export function pendingPanel(kind: "publish" | "unpublish", rows: PublishResult["rows"]): HTMLElement {
  const el = document.createElement("div");
  el.className = "publish-pending";
  const text = document.createElement("div");
  text.textContent = pendingText(kind);
  el.append(text, rowsBlock(rows));
  return el;
}

export function resultPanel(result: PublishResult): HTMLElement {
  const el = document.createElement("div");
  el.className = result.kind === "publish" ? "publish-result-panel" : "unpublish-result-panel";
  const heading = document.createElement("strong");
  heading.textContent = translate(result.kind === "publish" ? "publish.published" : "publish.unpublished");
  const status = document.createElement("div");
  status.className = "publish-result-status";
  if (result.ok && !result.awaitingOnline) {
    status.textContent = translate("publish.success", { message: result.message });
    status.style.color = "#15803d";
  } else {
    status.textContent = result.message;
    status.style.color = result.awaitingOnline ? "#b45309" : "#b91c1c";
  }
  el.append(heading, rowsBlock(result.rows), status);
  return el;
}

// ---- The public name ---------------------------------------------------------------

/** A name hint is usable when, trimmed, it is not empty and is neither "Me" nor "Unknown Person". */
export function usablePublicNameHint(name: string | null | undefined): string | null {
  const t = (name ?? "").trim();
  return t === "" || t === "Me" || t === "Unknown Person" ? null : t;
}

export type PublicNameAnswer = { kind: "continue"; publicNameHint: string | null } | { kind: "abort" };

/** The Me person's usable name, when the people tree names one. */
export function meUsableDisplayName(): { personId: string; name: string } | null {
  const tree = peopleTree();
  const me = tree?.people.find((p) => p.id === tree.mePersonId);
  const name = usablePublicNameHint(me?.name);
  return me && name ? { personId: me.id, name } : null;
}

/** The three texts of the public name dialog: its title, its hint and its cancel button. */
interface PublicNameTexts {
  title: string;
  hint: string;
  cancel: string;
}

/** Asks how others should see the person, unless Me already has a usable name; a name entered is given to Me. */
async function promptPublicNameIfNeeded(texts: PublicNameTexts): Promise<PublicNameAnswer> {
  if (!peopleTree()) await reloadPeopleTree().catch(() => null);
  const known = meUsableDisplayName();
  if (known) return { kind: "continue", publicNameHint: known.name };
  const entered = await askName(texts);
  if (entered === null) return { kind: "abort" };
  const name = usablePublicNameHint(entered);
  if (!name) return { kind: "continue", publicNameHint: null };
  try {
    const tree = await reloadPeopleTree();
    const me = tree?.people.find((p) => p.id === tree.mePersonId);
    if (!me) console.warn("public name: Me person missing after bootstrap; hint not applied to Me");
    else if (me.name !== name) {
      await commandHandler({ type: "RenamePerson", person_id: me.id, name });
      await reloadPeopleTree();
    }
  } catch (err) {
    console.warn("public name rename onto Me failed; still sending hint", err);
  }
  return { kind: "continue", publicNameHint: name };
}

/** Asks how responders should see the person before a listing is published. */
export function promptPublishPublicNameIfNeeded(): Promise<PublicNameAnswer> {
  return promptPublicNameIfNeeded({
    title: translate("contact.publishNamePromptTitle"),
    hint: translate("contact.howShouldRespondersSeeYou"),
    cancel: translate("contact.publishNamePromptCancel"),
  });
}

/** Asks how a listing's publisher should see the person who responds to it. */
export function promptContactPublicNameIfNeeded(): Promise<PublicNameAnswer> {
  return promptPublicNameIfNeeded({
    title: translate("contact.namePromptTitle"),
    hint: translate("contact.howShouldTheySeeYou"),
    cancel: translate("contact.namePromptCancel"),
  });
}

function askName(texts: PublicNameTexts): Promise<string | null> {
  return new Promise((resolve) => {
    const overlay = document.createElement("div");
    overlay.className = "pair-overlay contact-name-overlay";
    const sheet = document.createElement("div");
    sheet.className = "pair-sheet sheet contact-name-sheet";
    sheet.setAttribute("role", "dialog");
    sheet.setAttribute("aria-modal", "true");
    const title = document.createElement("h2");
    title.id = "contact-name-title";
    title.textContent = texts.title;
    sheet.setAttribute("aria-labelledby", title.id);
    const hint = document.createElement("p");
    hint.textContent = texts.hint;
    const input = document.createElement("input");
    input.type = "text";
    input.className = "contact-name-input";
    input.autocomplete = "name";
    input.spellcheck = false;
    input.placeholder = translate("contact.namePromptPlaceholder");
    const cancel = document.createElement("button");
    cancel.type = "button";
    cancel.className = "btn contact-name-cancel";
    cancel.textContent = texts.cancel;
    const go = document.createElement("button");
    go.type = "button";
    go.className = "btn btn-primary contact-name-continue";
    go.dataset["primaryAction"] = "true";
    go.textContent = translate("common.continue");
    const actions = document.createElement("div");
    actions.className = "sheet-footer";
    actions.append(cancel, go);
    sheet.append(title, hint, input, actions);
    overlay.append(sheet);
    // Above a definition form's sheet when one is open.
    const forms = [...document.querySelectorAll<HTMLElement>(".definition-form-modal-backdrop")];
    if (forms.length > 0) {
      overlay.classList.add("contact-name-overlay--stacked");
      overlay.style.zIndex = "100002";
      for (const f of forms) f.classList.add("definition-form-modal-backdrop--picker-open");
    }
    document.body.append(overlay);
    const layer = openLayer({ overlay: "public-name-prompt", backdrop: overlay, dialog: sheet, close: () => finish(null), initialFocus: input });
    let done = false;
    const finish = (value: string | null) => {
      if (done) return;
      done = true;
      layer.release();
      overlay.remove();
      for (const f of forms) f.classList.remove("definition-form-modal-backdrop--picker-open");
      resolve(value);
    };
    input.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" || event.isComposing) return;
      event.preventDefault();
      finish(input.value);
    });
    cancel.addEventListener("click", () => finish(null));
    go.addEventListener("click", () => finish(input.value));
    overlay.addEventListener("click", (event) => {
      if (event.target === overlay) finish(null);
    });
  });
}
