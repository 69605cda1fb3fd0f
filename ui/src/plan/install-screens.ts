// The Plan tab and the screens that come with it: the document view of the
// Things tab and the location picker sheet. Definition forms get their
// location and time-budget widgets from forms/field-widgets.

import { installDocumentView } from "../documents/documents";
import { wireLocationPicker } from "../maps/location-picker";
import { installPlanTab } from "./plan-tab";

export function installPlanScreens(): void {
  installPlanTab();
  installDocumentView();
  wireLocationPicker();
}
