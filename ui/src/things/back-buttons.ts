// The navigation bar over the Things tab: the logo button, the back buttons
// and their labels, the plan summary, and when the level's nav shows.

import { setControlText } from "../blocks/control-text";
import { activityLogoBtn, navBackBtn, navBreadcrumbEl, navBreadcrumbTrailEl, navPlanSummaryEl, thingsLevelBackBtn, thingsLevelHeaderEl, thingsLevelNavEl, thingsLevelPeekBackBtn } from "../elements";
import { translate } from "../i18n/i18n";
import { planRoomSummaryLabel, uiState } from "../state/ui-state";
import { span } from "./thing-labels";
import { isAtThingsCollectionRoot, isAtThingsCollectionsList, isNavBackToActivity, levelViewShown } from "./things-view";

export function syncThingsNavBackLayout(): void {
  const shown = levelViewShown();
  thingsLevelNavEl.hidden = !shown;
  thingsLevelHeaderEl.hidden = !shown;
}

function addLogoFallback(img: HTMLImageElement): void {
  img.addEventListener(
    "error",
    () => {
      img.remove();
      if (activityLogoBtn.childElementCount === 0) activityLogoBtn.append(span("things-back-btn__mark", "O"));
    },
    { once: true },
  );
}

function ensureLogo(): void {
  const existing = activityLogoBtn.querySelector("img");
  if (existing) {
    if (!existing.classList.contains("things-back-btn__logo")) {
      existing.classList.add("things-back-btn__logo");
      existing.alt = "";
      existing.draggable = false;
      addLogoFallback(existing);
      // An image that already failed before the handler was there.
      if (existing.complete && existing.naturalWidth === 0 && existing.getAttribute("src")) existing.dispatchEvent(new Event("error"));
    }
    return;
  }
  if (activityLogoBtn.querySelector(".things-back-btn__mark")) return;
  const img = document.createElement("img");
  img.className = "things-back-btn__logo";
  img.src = "./orvane-logo.png";
  img.alt = "";
  img.draggable = false;
  addLogoFallback(img);
  activityLogoBtn.append(img);
}

function backButtonLabel(): string {
  if (uiState.activeTab === "chat") {
    if (uiState.chatNavPath.length > 0) return translate("app.backToChat");
    if (uiState.chatTopicThingId !== null) return translate("app.backOneLevel");
    return translate("app.backToChats");
  }
  if (uiState.currentThingsCollectionId !== null && uiState.workspaceStack.length <= 1 && uiState.thingsHistoryNavPath.length === 0) {
    return translate("app.backToThings");
  }
  if (isNavBackToActivity()) return translate("app.backToPlan");
  if (uiState.chatNavPath.length > 0) return translate("app.backToChat");
  if (uiState.thingsHistoryNavPath.length > 0) return translate("app.back");
  return translate("app.backOneLevel");
}

function enableBackButton(button: HTMLButtonElement): void {
  setControlText(button, translate("app.backShort"));
  button.disabled = false;
  button.setAttribute("aria-current", "false");
  button.classList.toggle("things-back-btn--at-root", isNavBackToActivity());
  button.classList.toggle("things-back-btn--at-things-collection", isAtThingsCollectionRoot());
  const label = backButtonLabel();
  button.setAttribute("aria-label", label);
  button.title = label;
}

export function updatePlanNavSummary(): void {
  const summary = planRoomSummaryLabel();
  setControlText(navPlanSummaryEl, summary);
  navPlanSummaryEl.setAttribute("aria-label", translate("plan.openThings", { summary }));
  navPlanSummaryEl.title = translate("app.things");
}

export function updateThingsBackButton(): void {
  ensureLogo();
  const home = uiState.activeTab === "home";
  activityLogoBtn.classList.toggle("things-back-btn--selected", home);
  if (home) activityLogoBtn.setAttribute("aria-current", "page");
  else activityLogoBtn.removeAttribute("aria-current");
  if (home) {
    navBreadcrumbEl.hidden = false;
    navBackBtn.hidden = true;
    navBreadcrumbTrailEl.hidden = true;
    navPlanSummaryEl.hidden = false;
    updatePlanNavSummary();
    return;
  }
  navPlanSummaryEl.hidden = true;
  if (uiState.activeTab === "things" && levelViewShown()) {
    navBreadcrumbEl.hidden = true;
    enableBackButton(thingsLevelBackBtn);
    return;
  }
  navBreadcrumbEl.hidden = false;
  navBreadcrumbTrailEl.hidden = false;
  const atList = uiState.activeTab === "things" && isAtThingsCollectionsList() && uiState.thingsHistoryNavPath.length === 0;
  const chatInbox = uiState.activeTab === "chat" && uiState.chatView === "inbox" && uiState.chatNavPath.length === 0;
  if (atList || chatInbox) {
    navBackBtn.hidden = true;
  } else {
    navBackBtn.hidden = false;
    enableBackButton(navBackBtn);
  }
}

export function syncPeekBackButtonForDrill(mode: string): void {
  const button = thingsLevelPeekBackBtn;
  button.textContent = translate("app.backShort");
  button.disabled = true;
  button.tabIndex = -1;
  button.setAttribute("aria-hidden", "true");
  let label = translate("app.backOneLevel");
  const depth = uiState.workspaceStack.length;
  if (mode === "exit-things-collection") label = translate("app.backToPlan");
  else if (mode === "things_collection" || (mode === "parent" && isAtThingsCollectionRoot())) {
    label = translate("app.backToThings");
  } else if (mode === "parent" && depth <= 2 && isNavBackToActivity()) label = translate("app.backToPlan");
  button.setAttribute("aria-label", label);
  button.title = label;
}
