// People's names where the screens show an install (a history line, a row's
// creator and assignees, a chat sender): once the people tree is loaded, an
// install reads as its person's name, else its device's label, this device
// without either as "Me", another as a new device (never an install id),
// and every device of the local person counts as
// "me". Later reloads of the tree (the forms reload it) are seen at once, the
// labels being read from it on use.

import { ensurePeopleTreeReady, installDisplayName, isLocalPersonInstallOf, peopleTree } from "../forms/people";
import { translate } from "../i18n/i18n";
import { unnamedDeviceLabel } from "../people/people-tree";
import { installScreenSeams } from "../things/screen-seams";

/**
 * Loads the people tree (making this person's Me identity first on a new
 * installation) and names installs by it; false when the tree could not be read.
 */
export async function loadPeopleLabels(): Promise<boolean> {
  await ensurePeopleTreeReady();
  if (!peopleTree()) return false;
  installScreenSeams({
    installDisplayLabel: (installId) =>
      installDisplayName(installId) ?? (isLocalPersonInstallOf(installId) ? translate("thing.me") : unnamedDeviceLabel(installId)),
    isLocalPersonInstall: (installId) => isLocalPersonInstallOf(installId),
  });
  return true;
}
