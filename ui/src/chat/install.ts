// The chat, relationships and people screens joined to the page: their paint
// hooks, the composer, and the buttons that open them.

import { openPeopleBtn, openPublicInteractionsBtn } from "../elements";
import { onLocaleChange } from "../i18n/i18n";
import { openPeopleOverlay, openPublicInteractionsOverlay, refreshOpenPeopleOverlays } from "../people/people-screen";
import { installRelationships, renderRelationshipsList } from "../relationships/relationships";
import { relationshipsOverlayEl } from "../elements";
import { seams } from "../things/screen-seams";
import { installChatView, refreshChatLocale } from "./chat-view";

let installed = false;

export function installChatScreens(): void {
  if (installed) return;
  installed = true;
  installChatView();
  installRelationships();
  openPeopleBtn.addEventListener("click", () => {
    seams.closeSettings();
    void openPeopleOverlay();
  });
  openPublicInteractionsBtn.addEventListener("click", () => {
    seams.closeSettings();
    void openPublicInteractionsOverlay();
  });
  onLocaleChange(() => {
    refreshChatLocale();
    refreshOpenPeopleOverlays();
    if (!relationshipsOverlayEl.hidden) renderRelationshipsList();
  });
}
