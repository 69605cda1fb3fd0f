// The time budget screens: the picker (recently used first), the editors of
// a budget and of one period, the preview, rename and archive, and the
// budget chip field of definition forms. Every sheet is built on demand.

import { commandHandler, errorMessage, queryHandler } from "../host/host-client";
import { openLayer } from "../blocks/overlay-stack";
import { showCommandToast } from "../sheets/toast";
import { translate } from "../i18n/i18n";
import type { FieldWidget } from "../sheets/pickers";
import {
  budgetSummary,
  daysSummary,
  hoursSummary,
  newPeriodId,
  parentBudgetError,
  periodSummary,
  recentBudgetIds,
  rememberRecentBudget,
  sortPeriods,
  totalSummary,
  validateBudgetDefinition,
  validatePeriod,
  windowSummary,
  WEEKDAYS,
  type BudgetDefinition,
  type BudgetPeriod,
  type BudgetRecord,
  type BudgetWindow,
} from "./budget-model";

// ---- Records ----------------------------------------------------------------

export async function listTimeBudgets(includeArchived = false): Promise<BudgetRecord[]> {
  const result = await queryHandler({ type: "ListTimeBudgets", include_archived: includeArchived });
  return Array.isArray(result) ? (result as BudgetRecord[]) : [];
}

export async function getTimeBudget(budgetId: string): Promise<BudgetRecord | null> {
  return ((await queryHandler({ type: "GetTimeBudget", budget_id: budgetId })) as BudgetRecord | null) ?? null;
}

export async function countThingsReferencingTimeBudget(budgetId: string): Promise<number> {
  const result = (await queryHandler({ type: "CountThingsReferencingTimeBudget", budget_id: budgetId })) as { count?: number } | null;
  return typeof result?.count === "number" ? result.count : 0;
}

export async function createTimeBudget(definition: BudgetDefinition): Promise<string> {
  return ((await commandHandler({ type: "CreateTimeBudget", definition })) as { budgetId: string }).budgetId;
}

export async function updateTimeBudget(budgetId: string, definition: BudgetDefinition): Promise<void> {
  await commandHandler({ type: "UpdateTimeBudget", budget_id: budgetId, definition });
}

export async function archiveTimeBudget(budgetId: string): Promise<void> {
  await commandHandler({ type: "ArchiveTimeBudget", budget_id: budgetId });
}

function definitionOf(budget: BudgetDefinition): BudgetDefinition {
  return { name: budget.name, total: budget.total, periods: budget.periods };
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// ---- Sheet shell --------------------------------------------------------------

const PICKER_OPEN_CLASS = "definition-form-modal-backdrop--picker-open";
let openSheets = 0;

interface Sheet {
  body: HTMLElement;
  footer: HTMLElement;
  dialog: HTMLElement;
  close(): void;
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(className: string, text: string, onClick: () => void): HTMLButtonElement {
  const b = el("button", className, text);
  b.type = "button";
  b.addEventListener("click", onClick);
  return b;
}

/** A budget sheet: a layer of the overlay stack (`overlay` names it in the browser tests' list). */
function openSheet({ overlay, title, onClose = () => undefined }: { overlay: string; title: string; onClose?: () => void }): Sheet {
  openSheets += 1;
  const modal = document.querySelector(".definition-form-modal-backdrop");
  const backdrop = el("div", "budget-sheet-overlay");
  if (modal) {
    backdrop.classList.add("budget-sheet-overlay--stacked");
    modal.classList.add(PICKER_OPEN_CLASS);
  }
  const dialog = el("div", "budget-sheet location-sheet");
  dialog.setAttribute("role", "dialog");
  dialog.setAttribute("aria-modal", "true");
  dialog.setAttribute("aria-label", title);
  const header = el("div", "location-sheet__header budget-sheet__header");
  const heading = el("h2", "location-sheet__title budget-sheet__title", title);
  heading.dir = "auto";
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    layer.release();
    backdrop.remove();
    openSheets = Math.max(0, openSheets - 1);
    if (openSheets === 0) for (const e of document.querySelectorAll(`.${PICKER_OPEN_CLASS}`)) e.classList.remove(PICKER_OPEN_CLASS);
    onClose();
  };
  header.append(heading, button("btn btn-ghost location-sheet__close budget-sheet__close", translate("common.close"), close));
  const body = el("div", "budget-sheet__body");
  const footer = el("div", "budget-sheet__footer");
  dialog.append(header, body, footer);
  backdrop.append(dialog);
  backdrop.addEventListener("mousedown", (event) => {
    if (event.target === backdrop) close();
  });
  document.body.append(backdrop);
  // Stacked above a form's modal (z-index 100002) or above the page (1200); the stack raises it over its opener.
  backdrop.style.zIndex = String(modal ? 100002 : 1200);
  const layer = openLayer({ overlay, backdrop, dialog, close });
  return { body, footer, dialog, close };
}

// ---- Picker -------------------------------------------------------------------

export interface BudgetPickerRequest {
  currentBudgetId: string | null;
  parentBudget?: BudgetDefinition | null;
  onPick: (budgetId: string) => void;
}

function searchText(budget: BudgetRecord): string {
  return [budget.name, ...budget.periods.map(periodSummary)].join(" ").toLowerCase();
}

export function openBudgetPicker(request: BudgetPickerRequest): void {
  const sheet = openSheet({ overlay: "budget-picker", title: translate("budget.pickerTitle") });
  sheet.dialog.classList.add("budget-picker");
  const search = el("input", "budget-text-input budget-search");
  search.type = "search";
  search.placeholder = translate("budget.searchPlaceholder");
  const list = el("div", "budget-picker-list");
  sheet.body.append(search, list);
  let budgets: BudgetRecord[] = [];
  const pick = (id: string) => {
    rememberRecentBudget(id);
    request.onPick(id);
    sheet.close();
  };
  const reload = async () => {
    try {
      budgets = await listTimeBudgets(false);
    } catch (err) {
      console.warn("[budgets] list failed", err);
    }
    draw();
  };
  const row = (budget: BudgetRecord) => {
    const item = el("div", "budget-picker-row");
    item.dataset["budgetId"] = budget.id;
    if (budget.id === request.currentBudgetId) item.classList.add("budget-picker-row--current");
    const main = button("budget-picker-row__main", "", () => pick(budget.id));
    main.append(
      Object.assign(el("span", "budget-picker-row__name", budget.name), { dir: "auto" }),
      el("span", "budget-picker-row__summary", budgetSummary(budget)),
      el("span", "budget-picker-row__period", budget.periods[0] ? periodSummary(budget.periods[0]) : ""),
    );
    const actions = el("div", "budget-picker-row__actions");
    actions.hidden = true;
    const more = button("budget-picker-row__more", "⋯", () => (actions.hidden = !actions.hidden));
    more.setAttribute("aria-label", translate("budget.moreActions"));
    actions.append(
      button("budget-action budget-action--preview", translate("budget.preview"), () => openBudgetPreview(budget, pick)),
      button("budget-action budget-action--edit", translate("common.edit"), () =>
        openBudgetEditor({ existing: budget, parentBudget: request.parentBudget ?? null, onSaved: () => void reload() }),
      ),
      button("budget-action budget-action--rename", translate("budget.rename"), () => openBudgetRename(budget, () => void reload())),
      button("budget-action budget-action--archive", translate("budget.archive"), () => {
        archiveTimeBudget(budget.id).then(
          () => reload(),
          (err: unknown) => showCommandToast(translate("budget.archiveFailed", { error: errorMessage(err) })),
        );
      }),
    );
    item.append(main, more, actions);
    return item;
  };
  const draw = () => {
    const query = search.value.trim().toLowerCase();
    const kept = budgets.filter((b) => !b.archived && (query === "" || searchText(b).includes(query)));
    list.replaceChildren();
    if (kept.length === 0) {
      list.append(el("p", "budget-picker-empty", translate(query === "" ? "budget.noneYet" : "budget.noMatches")));
      return;
    }
    const recent = recentBudgetIds();
    const recentRows = recent.map((id) => kept.find((b) => b.id === id)).filter((b): b is BudgetRecord => b !== undefined);
    const others = kept.filter((b) => !recent.includes(b.id));
    for (const [key, rows] of [["budget.recentlyUsed", recentRows], ["budget.allBudgets", others]] as const) {
      if (rows.length === 0) continue;
      list.append(el("h3", "budget-picker-section", translate(key)));
      for (const b of rows) list.append(row(b));
    }
  };
  search.addEventListener("input", draw);
  sheet.footer.append(
    button("btn btn-primary budget-create-new", translate("budget.createNew"), () =>
      openBudgetEditor({ initialName: search.value.trim(), parentBudget: request.parentBudget ?? null, onSaved: pick }),
    ),
  );
  void reload();
}

// ---- Editor -------------------------------------------------------------------

export interface BudgetEditorRequest {
  existing?: BudgetRecord | null;
  initialName?: string;
  parentBudget?: BudgetDefinition | null;
  onSaved: (budgetId: string) => void;
}

function section(labelKey: string, ...children: HTMLElement[]): HTMLElement {
  const box = el("div", "budget-form__section");
  box.append(el("div", "budget-form__label", translate(labelKey)), ...children);
  return box;
}

function choice(text: string, selected: boolean, onClick: () => void): HTMLButtonElement {
  const b = button("budget-radio", text, onClick);
  b.classList.toggle("budget-radio--selected", selected);
  b.setAttribute("aria-pressed", String(selected));
  return b;
}

export function openBudgetEditor(request: BudgetEditorRequest): void {
  const existing = request.existing ?? null;
  const draft: BudgetDefinition = existing
    ? { name: existing.name, total: { ...existing.total }, periods: sortPeriods(existing.periods.map((p) => ({ ...p, days: [...p.days] }))) }
    : { name: request.initialName ?? "", total: { type: "unlimited" }, periods: [] };
  const sheet = openSheet({ overlay: "budget-editor", title: translate(existing ? "budget.editTitle" : "budget.createTitle") });
  sheet.dialog.classList.add("budget-editor");
  const banner = el("div", "budget-shared-banner");
  banner.hidden = true;
  if (existing) {
    void countThingsReferencingTimeBudget(existing.id)
      .then((count) => {
        if (count > 1) {
          banner.textContent = translate("budget.sharedBanner", { count });
          banner.hidden = false;
        }
      })
      .catch(() => undefined);
  }
  const name = el("input", "budget-text-input budget-name-input");
  name.type = "text";
  name.value = draft.name;
  name.placeholder = translate("budget.namePlaceholder");
  name.dir = "auto";
  name.addEventListener("input", () => (draft.name = name.value));
  const totalRow = el("div", "budget-radio-group");
  const hours = el("input", "budget-text-input budget-hours-input");
  hours.type = "number";
  hours.min = "0";
  hours.step = "0.5";
  hours.placeholder = translate("budget.hoursPlaceholder");
  const typedHours = () => (Number.isFinite(Number(hours.value)) && hours.value.trim() !== "" ? Number(hours.value) : 0);
  hours.addEventListener("input", () => {
    draft.total = { type: "fixed", hours: typedHours() };
    paintTotal();
  });
  const paintTotal = () => {
    totalRow.replaceChildren(
      choice(translate("budget.fixedTotal"), draft.total.type === "fixed", () => {
        draft.total = { type: "fixed", hours: typedHours() };
        paintTotal();
      }),
      choice(translate("budget.noTotalLimit"), draft.total.type === "unlimited", () => {
        draft.total = { type: "unlimited" };
        paintTotal();
      }),
    );
    hours.hidden = draft.total.type !== "fixed";
  };
  if (draft.total.type === "fixed") hours.value = String(draft.total.hours);
  paintTotal();
  const periods = el("div", "budget-period-list");
  const paintPeriods = () => {
    periods.replaceChildren();
    if (draft.periods.length === 0) periods.append(el("p", "budget-empty", translate("budget.noPeriodsYet")));
    draft.periods.forEach((p, i) => {
      const line = el("div", "budget-period-row");
      line.append(
        el("span", "budget-period-row__summary", `${i + 1}. ${periodSummary(p)}`),
        button("budget-period-row__edit", translate("common.edit"), () =>
          openPeriodEditor(p, (next) => {
            draft.periods = sortPeriods(draft.periods.map((q) => (q.id === next.id ? next : q)));
            paintPeriods();
          }),
        ),
        button("budget-period-row__remove", translate("common.remove"), () => {
          draft.periods = sortPeriods(draft.periods.filter((q) => q.id !== p.id));
          paintPeriods();
        }),
      );
      periods.append(line);
    });
  };
  paintPeriods();
  const add = button("budget-add-period", translate("budget.addPeriod"), () =>
    openPeriodEditor(null, (next) => {
      draft.periods = sortPeriods([...draft.periods, next]);
      paintPeriods();
    }),
  );
  const error = el("p", "budget-form__error");
  error.hidden = true;
  sheet.body.append(
    banner,
    section("budget.nameLabel", name),
    section("budget.totalLabel", totalRow, hours),
    section("budget.periodsLabel", periods, add),
    error,
  );
  const showError = (text: string) => {
    error.textContent = text;
    error.hidden = false;
  };
  const save = button("btn btn-primary budget-save", translate("common.save"), () => {
    const definition: BudgetDefinition = { name: draft.name.trim(), total: draft.total, periods: draft.periods };
    const errors = validateBudgetDefinition(definition);
    if (request.parentBudget) {
      const parentError = parentBudgetError(definition, request.parentBudget);
      if (parentError) errors.push(parentError);
    }
    if (errors.length > 0) {
      showError(errors[0]!);
      return;
    }
    save.disabled = true;
    const sent = existing ? updateTimeBudget(existing.id, definition).then(() => existing.id) : createTimeBudget(definition);
    sent.then(
      (id) => {
        sheet.close();
        request.onSaved(id);
      },
      (err: unknown) => {
        showError(errorText(err));
        save.disabled = false;
      },
    );
  });
  save.setAttribute("data-primary-action", "");
  sheet.footer.append(button("btn btn-ghost", translate("common.cancel"), sheet.close), save);
  if (!existing) requestAnimationFrame(() => name.focus());
}

// ---- Period editor ------------------------------------------------------------

const DAY_KEYS = ["budget.day.mon", "budget.day.tue", "budget.day.wed", "budget.day.thu", "budget.day.fri", "budget.day.sat", "budget.day.sun"];

export function openPeriodEditor(period: BudgetPeriod | null, onSave: (period: BudgetPeriod) => void): void {
  const draft: BudgetPeriod = period
    ? { ...period, days: [...period.days] }
    : { id: newPeriodId(), days: [], window: { type: "any_time" }, minimumHours: 1, maximumHours: 2, displayOrder: 0 };
  let customStart = draft.window.type === "custom" ? draft.window.startTime : "09:00";
  let customEnd = draft.window.type === "custom" ? draft.window.endTime : "12:00";
  const sheet = openSheet({ overlay: "budget-period-editor", title: translate(period ? "budget.editPeriod" : "budget.addPeriod") });
  sheet.dialog.classList.add("budget-period-editor");
  const days = el("div", "command-placement-segment budget-days");
  const paintDays = () => {
    days.replaceChildren(
      ...WEEKDAYS.map((day, i) => {
        const on = draft.days.includes(day);
        const b = button("budget-day", translate(DAY_KEYS[i]!), () => {
          draft.days = on ? draft.days.filter((d) => d !== day) : WEEKDAYS.filter((d) => d === day || draft.days.includes(d));
          paintDays();
        });
        b.dataset["day"] = day;
        b.setAttribute("aria-pressed", String(on));
        b.classList.toggle("budget-day--on", on);
        return b;
      }),
    );
  };
  paintDays();
  const parts = el("div", "budget-radio-group");
  const from = el("input", "budget-time-input budget-from");
  from.type = "time";
  from.value = customStart;
  const to = el("input", "budget-time-input budget-to");
  to.type = "time";
  to.value = customEnd;
  from.addEventListener("input", () => {
    customStart = from.value;
    draft.window = { type: "custom", startTime: customStart, endTime: customEnd };
  });
  to.addEventListener("input", () => {
    customEnd = to.value;
    draft.window = { type: "custom", startTime: customStart, endTime: customEnd };
  });
  const customRow = el("div", "budget-custom-window");
  const fromLabel = el("label", "budget-form__label", translate("budget.from"));
  const toLabel = el("label", "budget-form__label", translate("budget.to"));
  fromLabel.append(from);
  toLabel.append(to);
  customRow.append(fromLabel, toLabel);
  const paintParts = () => {
    const named: BudgetWindow[] = [{ type: "any_time" }, { type: "morning" }, { type: "afternoon" }, { type: "evening" }];
    parts.replaceChildren(
      ...named.map((w) =>
        choice(windowSummary(w), draft.window.type === w.type, () => {
          draft.window = w;
          paintParts();
        }),
      ),
      choice(translate("budget.part.custom"), draft.window.type === "custom", () => {
        draft.window = { type: "custom", startTime: customStart, endTime: customEnd };
        paintParts();
      }),
    );
    customRow.hidden = draft.window.type !== "custom";
  };
  paintParts();
  const number = (value: number, cls: string) => {
    const input = el("input", `budget-text-input ${cls}`);
    input.type = "number";
    input.min = "0";
    input.step = "0.5";
    input.value = String(value);
    return input;
  };
  const min = number(draft.minimumHours, "budget-min");
  const max = number(draft.maximumHours, "budget-max");
  const minLabel = el("label", "budget-form__label", translate("budget.min"));
  const maxLabel = el("label", "budget-form__label", translate("budget.max"));
  minLabel.append(min);
  maxLabel.append(max);
  const error = el("p", "budget-form__error");
  error.hidden = true;
  sheet.body.append(
    section("budget.daysLabel", days),
    section("budget.partOfDayLabel", parts, customRow),
    section("budget.hoursLabel", minLabel, maxLabel),
    error,
  );
  const read = (input: HTMLInputElement) => (input.value.trim() !== "" && Number.isFinite(Number(input.value)) ? Number(input.value) : 0);
  const primary = button("btn btn-primary budget-period-save", translate(period ? "common.save" : "budget.addPeriod"), () => {
    const built: BudgetPeriod = {
      id: draft.id,
      days: WEEKDAYS.filter((d) => draft.days.includes(d)),
      window: draft.window.type === "custom" ? { type: "custom", startTime: customStart, endTime: customEnd } : { type: draft.window.type },
      minimumHours: read(min),
      maximumHours: read(max),
      displayOrder: period?.displayOrder ?? 0,
    };
    const problem = validatePeriod(built, 1);
    if (problem) {
      error.textContent = problem;
      error.hidden = false;
      return;
    }
    onSave(built);
    sheet.close();
  });
  primary.setAttribute("data-primary-action", "");
  sheet.footer.append(button("btn btn-ghost", translate("common.cancel"), sheet.close), primary);
}

// ---- Preview and rename -------------------------------------------------------

export function openBudgetPreview(budget: BudgetRecord, onUse?: (budgetId: string) => void): void {
  const sheet = openSheet({ overlay: "budget-preview", title: budget.name });
  sheet.dialog.classList.add("budget-preview");
  sheet.body.append(el("p", "budget-preview__total", totalSummary(budget.total)), el("div", "budget-form__label", translate("budget.periodsLabel")));
  sortPeriods(budget.periods).forEach((p, i) => {
    sheet.body.append(
      el("p", "budget-preview__period", `${i + 1}. ${[daysSummary(p.days), windowSummary(p.window), translate("budget.hoursPerDay", { range: hoursSummary(p) })].filter((t) => t !== "").join(" · ")}`),
    );
  });
  if (onUse) {
    const use = button("btn btn-primary budget-use", translate("budget.useThis"), () => {
      sheet.close();
      onUse(budget.id);
    });
    use.setAttribute("data-primary-action", "");
    sheet.footer.append(use);
  }
}

export function openBudgetRename(budget: BudgetRecord, onRenamed: () => void): void {
  const sheet = openSheet({ overlay: "budget-rename", title: translate("budget.rename") });
  const input = el("input", "budget-text-input budget-rename-input");
  input.type = "text";
  input.value = budget.name;
  const error = el("p", "budget-form__error");
  error.hidden = true;
  sheet.body.append(input, error);
  const save = button("btn btn-primary budget-rename-save", translate("common.save"), () => {
    const name = input.value.trim();
    if (name === "") {
      error.textContent = translate("budget.err.name");
      error.hidden = false;
      return;
    }
    updateTimeBudget(budget.id, { ...definitionOf(budget), name }).then(
      () => {
        sheet.close();
        onRenamed();
      },
      (err: unknown) => {
        error.textContent = errorText(err);
        error.hidden = false;
      },
    );
  });
  sheet.footer.append(button("btn btn-ghost", translate("common.cancel"), sheet.close), save);
}

// ---- Budget chip field --------------------------------------------------------

/** The time-budget field of a definition form; its value is a budget id. */
export function createBudgetChipField(options: { openPicker: (currentId: string | null, onPick: (id: string) => void) => void }): FieldWidget<string> {
  const row = el("div", "definition-form-picker-chip-row");
  const trigger = el("button", "definition-form-picker-chip");
  trigger.type = "button";
  trigger.setAttribute("aria-haspopup", "dialog");
  const text = el("span", "definition-form-picker-chip__text");
  const chevron = el("span", "definition-form-picker-chip__chevron", "›");
  chevron.setAttribute("aria-hidden", "true");
  trigger.append(text, chevron);
  const clear = el("button", "definition-form-picker-chip__clear", "×");
  clear.type = "button";
  clear.setAttribute("aria-label", translate("budget.clear"));
  row.append(trigger, clear);
  let value: string | null = null;
  const paint = (label: string) => {
    const set = value !== null;
    text.textContent = label;
    clear.hidden = !set;
    trigger.classList.toggle("definition-form-picker-chip--unset", !set);
    trigger.classList.toggle("definition-form-picker-chip--set", set);
    trigger.setAttribute("aria-label", translate(set ? "budget.tapToChange" : "budget.chipUnset"));
  };
  const resolve = () => {
    const id = value;
    if (id === null) {
      paint(translate("budget.chipUnset"));
      return;
    }
    paint(translate("budget.chipResolving"));
    getTimeBudget(id).then(
      (budget) => {
        if (value !== id) return;
        paint(budget ? `⏱ ${budget.name} · ${budgetSummary(budget)}` : translate("budget.unavailable"));
      },
      () => {
        if (value === id) paint(translate("budget.unavailable"));
      },
    );
  };
  const changed = () => {
    resolve();
    row.dispatchEvent(new Event("change", { bubbles: true }));
  };
  for (const b of [trigger, clear]) b.addEventListener("mousedown", (event) => event.preventDefault());
  trigger.addEventListener("click", () =>
    options.openPicker(value, (id) => {
      value = id;
      changed();
    }),
  );
  clear.addEventListener("click", () => {
    value = null;
    changed();
  });
  resolve();
  return {
    element: row,
    read: () => value ?? undefined,
    reset: (next) => {
      value = typeof next === "string" && next.trim() !== "" ? next : null;
      resolve();
    },
  };
}
