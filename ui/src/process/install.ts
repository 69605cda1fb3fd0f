// Installs the process, form and inventory decorations behind the Things
// tab's seams; run once by the app shell.

import { installScreenSeams, seams } from "../things/screen-seams";
import { applyInventoriableAffordancesToList, isInventoriableThingNode, setProcessStampTest } from "../stock/quantities";
import { applyCollectionInventoryToList, isInventoryFolderThing, openStockProcessForCommodity } from "../stock/collection-inventory";
import { installFormFieldWidgets } from "../forms/field-widgets";
import { findWorkspaceNode } from "./workspace";
import {
  applyProcessAffordancesToList,
  isFormThingNode,
  isProcessThingNode,
  openChatAttachedThing,
  openProcessThingForm,
  resolveIsProcessStamp,
} from "./process-things";

export function installProcessScreens(): void {
  setProcessStampTest(resolveIsProcessStamp);
  installFormFieldWidgets();
  const openTopic = seams.openChatAttachedThing;
  installScreenSeams({
    isProcessThing: isProcessThingNode,
    isFormThing: isFormThingNode,
    isInventoriableThing: isInventoriableThingNode,
    isInventoryFolderThing,
    applyCollectionInventoryToList: (list, collectionId, options) => void applyCollectionInventoryToList(list, collectionId, options),
    applyListAffordances: (list, things) => {
      void applyProcessAffordancesToList(list, things).then(() => applyInventoriableAffordancesToList(list, things, (id) => findWorkspaceNode(id) ?? undefined));
    },
    openProcessForThing: (thingId) => void openProcessThingForm(thingId, findWorkspaceNode(thingId)?.label ?? null),
    openStockProcess: (thingId, collectionId) => void openStockProcessForCommodity(thingId, collectionId || null),
    openChatAttachedThing: (thingId) => void openChatAttachedThing(thingId, openTopic),
  });
}
