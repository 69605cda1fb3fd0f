// The option select: a combobox whose list opens as a sheet, used by forms
// and the role dialog in place of a native select. Stacked above a
// definition-form modal when one is present.

import { openLayer, type Layer } from "../blocks/overlay-stack";
import { translate } from "../i18n/i18n";

const PICKER_OPEN_CLASS = "definition-form-modal-backdrop--picker-open";

export interface SelectOption {
  value: string;
  label: string;
}

export interface OptionSelectConfig {
  options?: readonly SelectOption[];
  value?: string | null;
  allowBlank?: boolean;
  blankLabel?: string;
  title?: string;
  ariaLabel?: string;
  beforeOpen?: () => boolean;
}

export interface OptionSelect {
  element: HTMLElement;
  trigger: HTMLButtonElement;
  read(): string | undefined;
  reset(value?: string | null): void;
  setOptions(options: readonly SelectOption[]): void;
  addOption(option: SelectOption): void;
  setBeforeOpen(hook: (() => boolean) | null): void;
  open(): void;
  close(): void;
}

export function createOptionSelect(config: OptionSelectConfig = {}): OptionSelect {
  let options: SelectOption[] = [...(config.options ?? [])];
  let value = config.value ?? "";
  const allowBlank = config.allowBlank ?? true;
  const blankLabel = config.blankLabel ?? "—";
  let beforeOpen = config.beforeOpen ?? null;

  const element = document.createElement("div");
  element.className = "option-select";
  const trigger = document.createElement("button");
  trigger.type = "button";
  trigger.className = "option-select__trigger";
  trigger.setAttribute("role", "combobox");
  trigger.setAttribute("aria-haspopup", "listbox");
  trigger.setAttribute("aria-expanded", "false");
  if (config.ariaLabel) trigger.setAttribute("aria-label", config.ariaLabel);
  const label = document.createElement("span");
  label.className = "option-select__trigger-label";
  label.dir = "auto";
  const chevron = document.createElement("span");
  chevron.className = "option-select__chevron";
  chevron.setAttribute("aria-hidden", "true");
  chevron.textContent = "▾";
  trigger.append(label, chevron);
  element.append(trigger);

  const paint = () => {
    const blank = value === "";
    label.textContent = blank ? blankLabel : (options.find((o) => o.value === value)?.label ?? value);
    trigger.classList.toggle("option-select__trigger--placeholder", blank);
  };

  let overlay: HTMLElement | null = null;
  let sheet: HTMLElement | null = null;
  let layer: Layer | null = null;
  let observer: MutationObserver | null = null;

  function close(returnFocus = false): void {
    if (!overlay || !sheet) return;
    layer?.release({ restoreFocus: false });
    layer = null;
    overlay.remove();
    overlay = null;
    sheet = null;
    trigger.setAttribute("aria-expanded", "false");
    for (const el of document.querySelectorAll(`.${PICKER_OPEN_CLASS}`)) el.classList.remove(PICKER_OPEN_CLASS);
    if (returnFocus && trigger.isConnected) trigger.focus({ preventScroll: true });
  }

  function choose(next: string): void {
    const changed = next !== value;
    value = next;
    paint();
    close(true);
    if (changed) element.dispatchEvent(new Event("change", { bubbles: true }));
  }

  function open(): void {
    if (overlay) return;
    if (beforeOpen && beforeOpen() === false) return;
    const modal = document.querySelector(".definition-form-modal-backdrop");
    overlay = document.createElement("div");
    overlay.className = modal ? "option-select-overlay option-select-overlay--stacked" : "option-select-overlay";
    overlay.style.zIndex = modal ? "100002" : "1200";
    modal?.classList.add(PICKER_OPEN_CLASS);
    sheet = document.createElement("div");
    sheet.className = "option-select-sheet location-sheet";
    const titleText = (config.title ?? "").trim() || (config.ariaLabel ?? "").trim() || blankLabel;
    sheet.setAttribute("aria-label", titleText);
    const header = document.createElement("div");
    header.className = "location-sheet__header";
    const title = document.createElement("h2");
    title.className = "location-sheet__title";
    title.textContent = titleText;
    const closeButton = document.createElement("button");
    closeButton.type = "button";
    closeButton.className = "btn btn-ghost location-sheet__close";
    closeButton.textContent = translate("common.close");
    closeButton.addEventListener("click", () => close(true));
    header.append(title, closeButton);
    const list = document.createElement("ul");
    list.className = "option-select-sheet__list";
    list.setAttribute("role", "listbox");
    const entries: SelectOption[] = [...(allowBlank ? [{ value: "", label: blankLabel }] : []), ...options];
    if (entries.length === 0) {
      const item = document.createElement("li");
      item.className = "option-select-sheet__empty";
      item.textContent = blankLabel;
      list.append(item);
    }
    for (const entry of entries) {
      const item = document.createElement("li");
      item.className = "option-select-sheet__item";
      const button = document.createElement("button");
      button.type = "button";
      button.className = "option-select-sheet__option";
      button.setAttribute("role", "option");
      const selected = entry.value === value;
      button.setAttribute("aria-selected", String(selected));
      button.classList.toggle("option-select-sheet__option--selected", selected);
      button.classList.toggle("option-select-sheet__option--blank", entry.value === "");
      button.dataset["value"] = entry.value;
      button.textContent = entry.label;
      button.dir = "auto";
      button.addEventListener("click", () => choose(entry.value));
      item.append(button);
      list.append(item);
    }
    sheet.append(header, list);
    overlay.append(sheet);
    overlay.addEventListener("mousedown", (event) => {
      if (event.target === overlay) close(true);
    });
    document.body.append(overlay);
    sheet.setAttribute("role", "dialog");
    sheet.setAttribute("aria-modal", "true");
    // The option that is chosen now has the focus first.
    const current = list.querySelector<HTMLElement>(".option-select-sheet__option--selected");
    layer = openLayer({ overlay: "option-select", backdrop: overlay, dialog: sheet, close: () => close(true), initialFocus: current });
    trigger.setAttribute("aria-expanded", "true");
    if (!observer) {
      observer = new MutationObserver(() => {
        if (element.isConnected) return;
        close();
        observer?.disconnect();
        observer = null;
      });
      observer.observe(document.body, { childList: true, subtree: true });
    }
  }

  trigger.addEventListener("click", () => open());
  paint();
  return {
    element,
    trigger,
    read: () => (value === "" ? undefined : value),
    reset: (next) => {
      value = next ?? "";
      paint();
    },
    setOptions: (next) => {
      options = [...next];
      paint();
    },
    addOption: (option) => {
      const at = options.findIndex((o) => o.value === option.value);
      if (at >= 0) options[at] = option;
      else options.push(option);
      paint();
    },
    setBeforeOpen: (hook) => {
      beforeOpen = hook;
    },
    open,
    close: () => close(false),
  };
}
