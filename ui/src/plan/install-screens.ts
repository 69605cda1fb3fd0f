// The Plan tab and the screens that come with it: the document view of the
// Things tab, the location picker sheet, and the location and time-budget
// widgets that definition forms draw their fields with.

import { getTimeBudget, createBudgetChipField, openBudgetPicker } from "../budgets/budget-sheets";
import { installDocumentView } from "../documents/documents";
import { hasCapability, type FormField } from "../forms/blocks";
import { setBudgetChipFactory, setLocationWidgetFactory } from "../forms/definition-form";
import { createLocationFieldWidget, wireLocationPicker } from "../maps/location-picker";
import { installPlanTab } from "./plan-tab";

/** The budget chip of a form field; the picker checks against the nearest ancestor's budget. */
export function budgetChipForField(_field: FormField, parentBudget: () => Promise<string | null>) {
  return createBudgetChipField({
    openPicker: (currentId, onPick) => {
      parentBudget()
        .then((id) => (id ? getTimeBudget(id) : null))
        .catch((err: unknown) => {
          console.warn("[budget] parent budget lookup failed", err);
          return null;
        })
        .then((parent) => openBudgetPicker({ currentBudgetId: currentId, parentBudget: parent, onPick }));
    },
  });
}

export function installPlanScreens(): void {
  installPlanTab();
  installDocumentView();
  wireLocationPicker();
  setLocationWidgetFactory((field) => createLocationFieldWidget({ pickerChip: hasCapability(field, "picker-chip") }));
  setBudgetChipFactory(budgetChipForField);
}
