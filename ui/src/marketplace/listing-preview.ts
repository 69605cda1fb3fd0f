// The preview of a public listing: its title, its rows and, when the listing
// can be contacted, the button that answers it. Resolves once: "contact" for
// Respond, "dismiss" for the close button, the backdrop or Escape.

import type { PreviewRow } from "../api/marketplace";
import { openLayer } from "../blocks/overlay-stack";
import { translate } from "../i18n/i18n";

export interface ListingPreviewOptions {
  title: string;
  subtitle?: string | null;
  displayRows: readonly PreviewRow[];
  canContact: boolean;
  /** Why the listing cannot be answered (shown when `canContact` is false); the listing's own text by default. */
  unavailableReason?: string | null;
}

export type ListingPreviewAnswer = "contact" | "dismiss";

const EMPTY_VALUE = "—";

/** One label and value per row; shared with the offer context of a deal form. */
export function previewRowElement(row: PreviewRow): HTMLElement {
  const el = document.createElement("div");
  el.className = "public-listing-preview-row";
  el.dataset["fieldId"] = row.field_id;
  const label = document.createElement("span");
  label.className = "public-listing-preview-row__label";
  label.textContent = row.label;
  const value = document.createElement("span");
  value.className = "public-listing-preview-row__value";
  value.textContent = row.value.trim() === "" ? EMPTY_VALUE : row.value;
  el.append(label, value);
  return el;
}

export function shownPreviewRows(rows: readonly PreviewRow[]): PreviewRow[] {
  return rows.filter((r) => r.label.trim() !== "" || r.value.trim() !== "");
}

export function openPublicListingPreview(options: ListingPreviewOptions): Promise<ListingPreviewAnswer> {
  return new Promise((resolve) => {
    const overlay = document.createElement("div");
    overlay.className = "pair-overlay public-listing-preview-overlay";
    const sheet = document.createElement("div");
    sheet.className = "pair-sheet public-listing-preview-sheet";
    sheet.setAttribute("role", "dialog");
    sheet.setAttribute("aria-modal", "true");
    sheet.setAttribute("aria-label", translate("contact.listingPreviewAria"));

    const header = document.createElement("div");
    header.className = "sheet-header public-listing-preview-header";
    const title = document.createElement("h2");
    title.className = "public-listing-preview-title";
    title.textContent = options.title;
    const close = document.createElement("button");
    close.type = "button";
    close.className = "btn public-listing-preview-close";
    close.textContent = translate("common.close");
    header.append(title, close);
    sheet.append(header);

    if (options.subtitle) {
      const subtitle = document.createElement("p");
      subtitle.className = "public-listing-preview-subtitle";
      subtitle.textContent = options.subtitle;
      sheet.append(subtitle);
    }
    const rows = shownPreviewRows(options.displayRows);
    const list = document.createElement("div");
    list.className = "public-listing-preview-rows";
    if (rows.length === 0) {
      const empty = document.createElement("p");
      empty.className = "public-listing-preview-empty";
      empty.textContent = translate("contact.listingPreviewEmpty");
      list.append(empty);
    } else {
      list.append(...rows.map(previewRowElement));
    }
    sheet.append(list);

    const unavailable = options.unavailableReason ?? translate("contact.listingContactUnavailable");
    if (!options.canContact) {
      const note = document.createElement("p");
      note.className = "public-listing-preview-unavailable";
      note.textContent = unavailable;
      sheet.append(note);
    }
    const actions = document.createElement("div");
    actions.className = "sheet-footer public-listing-preview-actions";
    const respond = document.createElement("button");
    respond.type = "button";
    respond.className = "btn btn-primary public-listing-preview-respond";
    respond.textContent = translate("contact.respond");
    if (!options.canContact) {
      respond.disabled = true;
      respond.title = unavailable;
    }
    actions.append(respond);
    sheet.append(actions);
    overlay.append(sheet);
    document.body.append(overlay);

    let done = false;
    const finish = (answer: ListingPreviewAnswer): void => {
      if (done) return;
      done = true;
      layer.release();
      overlay.remove();
      resolve(answer);
    };
    const layer = openLayer({
      overlay: "public-listing-preview-overlay",
      backdrop: overlay,
      dialog: sheet,
      close: () => finish("dismiss"),
      initialFocus: options.canContact ? respond : close,
    });
    close.addEventListener("click", () => finish("dismiss"));
    respond.addEventListener("click", () => {
      if (options.canContact) finish("contact");
    });
    overlay.addEventListener("click", (event) => {
      if (event.target === overlay) finish("dismiss");
    });
  });
}
