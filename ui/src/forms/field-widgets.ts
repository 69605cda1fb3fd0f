// Connects the definition form's location and budget hooks to the map and
// budget widgets. Kept apart from the form so the form's own tests run
// without the map and budget screens.

import { createBudgetChipField, getTimeBudget, openBudgetPicker } from "../budgets/budget-sheets";
import { createLocationFieldWidget } from "../maps/location-picker";
import { hasCapability } from "./blocks";
import { setBudgetChipFactory, setLocationWidgetFactory } from "./definition-form";

export function installFormFieldWidgets(): void {
  setLocationWidgetFactory((field) => createLocationFieldWidget({ pickerChip: hasCapability(field, "picker-chip") }));
  setBudgetChipFactory((_field, parentBudget) =>
    createBudgetChipField({
      openPicker: (currentId, onPick) => {
        // The parent's budget is shown beside the choices; without it the picker opens plainly.
        void parentBudget()
          .then((id) => (id ? getTimeBudget(id) : null))
          .catch(() => null)
          .then((parent) => openBudgetPicker({ currentBudgetId: currentId, parentBudget: parent, onPick }));
      },
    }),
  );
}
