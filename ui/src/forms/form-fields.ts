// Drawing the fields: a field's label, help, widget and messages (or its
// value, for a display field), the toggle chips, and the fields block of a
// form without boxes.

import { fieldHelp, displayedFieldLabel, hasCapability, isToggleChipField, createToggleChip, validateFieldValue, type FormField } from "./blocks";
import { isStockQuantityField } from "../stock/quantities";
import { displayText, violationLine } from "./form-display";
import type { LayoutItem } from "./form-records";
import { isAutomaticChange } from "../blocks/field-events";
import { markFieldEdited, showFieldMessages, track, type FormSession } from "./form-session";
import { isEmpty, isFieldVisible, valueOf } from "./form-staging";
import { widgetFor } from "./form-widgets";
import { renderMentions } from "./people";
import { translate } from "../i18n/i18n";
import { formatOfferSnapshotTitle, offerSnapshotDetailRows, parseOfferSnapshot, type OfferSnapshot } from "../marketplace/listing-format";
import { previewRowElement, shownPreviewRows } from "../marketplace/listing-preview";

/** The offer a deal started from: its title and, folded, the rows its listing showed. */
function offerContextBlock(label: HTMLElement, offer: OfferSnapshot): HTMLElement {
  const el = document.createElement("div");
  el.className = "offer-ref-context";
  label.classList.add("offer-ref-context__label");
  const title = document.createElement("div");
  title.className = "offer-ref-context__title";
  title.textContent = formatOfferSnapshotTitle(offer);
  el.append(label, title);
  const rows = shownPreviewRows(offerSnapshotDetailRows(offer));
  if (rows.length > 0) {
    const details = document.createElement("details");
    details.className = "offer-ref-context__details";
    const summary = document.createElement("summary");
    summary.textContent = translate("market.offerDetails");
    details.append(summary, ...rows.map(previewRowElement));
    el.append(details);
  }
  return el;
}

const MENTION_RE = /@\[[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\]/i;

export const drawField = (s: FormSession, field: FormField, into: HTMLElement, display = false): void => {
  if (!isFieldVisible(field, (fieldId) => valueOf(s, fieldId))) return;
  if (!display && !s.staged.has(field.fieldId) && isEmpty(valueOf(s, field.fieldId))) {
    for (const box of s.form?.activeBoxes ?? []) {
      const seed = box.prefillSeeds?.[field.fieldId];
      if (seed !== undefined && !isEmpty(seed)) {
        s.staged.set(field.fieldId, seed);
        break;
      }
    }
  }
  const block = document.createElement("div");
  block.className = "definition-form-field";
  block.dataset["fieldId"] = field.fieldId;
  const label = document.createElement("div");
  label.className = "definition-form-field__label";
  label.textContent = displayedFieldLabel(s.definitionId, field) + (field.required ? " *" : "");
  if (display) {
    block.dataset["displayOnly"] = "true";
    label.style.color = "#6b7280";
    const offer = field.fieldId === "originatingOffer" ? parseOfferSnapshot(valueOf(s, field.fieldId)) : null;
    if (offer) {
      block.append(offerContextBlock(label, offer));
      into.append(block);
      return;
    }
    const value = document.createElement("div");
    value.className = "definition-form-field__display";
    const shown = displayText(s, valueOf(s, field.fieldId));
    // A text naming people by "@[install id]" shows their names.
    if (MENTION_RE.test(shown)) value.replaceChildren(renderMentions(shown));
    else value.textContent = shown;
    block.append(label, value);
    into.append(block);
    return;
  }
  label.style.fontWeight = "bold";
  block.append(label);
  const help = fieldHelp(s.definitionId, field.fieldId, field.help);
  if (help && !(isStockQuantityField(field) && hasCapability(field, "stock-delta-default"))) {
    const h = document.createElement("div");
    h.className = "definition-form-field__help";
    h.textContent = help;
    block.append(h);
  }
  const widget = widgetFor(s, field);
  if (s.staged.has(field.fieldId)) widget.reset(s.staged.get(field.fieldId));
  const messages = document.createElement("div");
  messages.className = "definition-form-field__messages";
  block.append(widget.element, messages);
  into.append(block);
  s.registry.set(field.fieldId, { field, widget, messages });
  const onInput = () => {
    const v = widget.read();
    markFieldEdited(s, field.fieldId, messages);
    showFieldMessages(s, field.fieldId, messages, validateFieldValue(field, v ?? null).map(violationLine));
  };
  widget.element.addEventListener("input", onInput);
  // A press, a key or a change the person made marks the field edited; a background prefill does not.
  const edited = () => markFieldEdited(s, field.fieldId, messages);
  block.addEventListener("pointerdown", edited);
  block.addEventListener("keydown", edited);
  widget.element.addEventListener("change", (event) => {
    if (!isAutomaticChange(event)) edited();
    void track(s, s.hooks.commitField(field.fieldId));
  });
};

export const drawItems = (s: FormSession, items: readonly LayoutItem[], into: HTMLElement) => {
  let chips: HTMLElement | null = null;
  for (const item of items) {
    const field = item.field;
    if (!field || item.kind === "create-affordance" || hasCapability(field, "form-hidden")) continue;
    if (item.kind === "field" && isToggleChipField(field)) {
      if (!isFieldVisible(field, (fieldId) => valueOf(s, fieldId))) continue;
      if (!chips) {
        chips = document.createElement("div");
        chips.className = "definition-form-chips";
        into.append(chips);
      }
      const chip = createToggleChip(s.definitionId, field, valueOf(s, field.fieldId));
      const messages = document.createElement("div");
      chips.append(chip.element);
      s.registry.set(field.fieldId, { field, widget: chip, messages });
      chip.element.addEventListener("change", () => void track(s, s.hooks.commitField(field.fieldId)));
      continue;
    }
    chips = null;
    drawField(s, field, into, item.kind === "display-field");
  }
};

export const itemsOf = (s: FormSession, spec: { layout?: LayoutItem[]; fields?: FormField[] } | null): LayoutItem[] =>
  spec?.layout && spec.layout.length > 0 ? spec.layout : (spec?.fields ?? []).map((f) => ({ kind: "field", field: f }));

export const drawFields = (s: FormSession) => {
  s.fieldsBlock.replaceChildren();
  // Box fields are drawn and registered by drawDecisions, which may keep
  // them across a refresh: clearing them here would leave kept widgets
  // unregistered, and their values would never be committed.
  if (!s.completed && (s.form?.activeBoxes ?? []).length > 0) return;
  s.registry.clear();
  if (s.completed) return;
  drawItems(s, itemsOf(s, s.form), s.fieldsBlock);
};
