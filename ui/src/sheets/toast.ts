// The page-wide toast, the command sheet's inline status line and the short
// "Added!" flash. Every screen reports the outcome of a user action here.

import { clock, type TimerHandle } from "../clock";
import { commandConfirmBtn, commandInlineStatusEl, commandToastEl, thingsFabBtn } from "../elements";
import { hostDeferredMessageKey } from "../host/host-client";
import { translate } from "../i18n/i18n";

export const TOAST_DURATION_MS = 2800;
export const CONFIRM_FLASH_MS = 650;

export let commandToastTimer: TimerHandle | null = null;
export let commandInlineStatusTimer: TimerHandle | null = null;
export let commandConfirmLabelTimer: TimerHandle | null = null;

let copyInstalled = false;

function isEditable(element: Element | null): boolean {
  if (!element) return false;
  const el = element as HTMLElement;
  return el.isContentEditable || el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT";
}

function selectionOutsideToast(): boolean {
  const selection = typeof getSelection === "function" ? getSelection() : null;
  if (!selection || selection.isCollapsed || selection.toString() === "") return false;
  const node = selection.anchorNode;
  return !(node && commandToastEl.contains(node));
}

async function copyToastText(): Promise<void> {
  const text = (commandToastEl.textContent ?? "").trim();
  if (text === "") return;
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // falls back to a selection and the copy command
  }
  const selection = getSelection();
  const range = document.createRange();
  range.selectNodeContents(commandToastEl);
  selection?.removeAllRanges();
  selection?.addRange(range);
  document.execCommand?.("copy");
  selection?.removeAllRanges();
}

function installCopyBehaviour(): void {
  if (copyInstalled) return;
  copyInstalled = true;
  commandToastEl.title = translate("app.toastCopyHint");
  document.addEventListener(
    "keydown",
    (event) => {
      if (commandToastEl.hidden) return;
      if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== "c") return;
      if (isEditable(document.activeElement) || selectionOutsideToast()) return;
      event.preventDefault();
      event.stopPropagation();
      void copyToastText();
    },
    true,
  );
  commandToastEl.addEventListener("click", () => {
    if (!commandToastEl.hidden) void copyToastText();
  });
}

/**
 * Shows the toast with its entrance animation from the start: a hidden toast
 * starts it by being shown; a visible one drops the animation and takes it
 * again across a style flush. Neither reads layout, which would lay out the
 * page just changed (a whole level after an edit).
 */
function restartToastAnimation(): void {
  const wasHidden = commandToastEl.hidden;
  commandToastEl.hidden = false;
  const animated = commandToastEl.classList.contains("command-toast--animate");
  if (wasHidden && animated) return;
  if (animated) {
    commandToastEl.classList.remove("command-toast--animate");
    void getComputedStyle(commandToastEl).animationName;
  }
  commandToastEl.classList.add("command-toast--animate");
}

/** How long a toast that offers an action stays. */
export const ACTION_TOAST_DURATION_MS = 7000;

/** The toast with one button (Undo) after its text; the button acts once and takes the toast down. */
export function showCommandToastWithAction(text: string, actionLabel: string, action: () => void): void {
  showCommandToast(text, ACTION_TOAST_DURATION_MS);
  const button = document.createElement("button");
  button.type = "button";
  button.className = "command-toast-action";
  button.textContent = actionLabel;
  button.addEventListener("click", (event) => {
    // Not the toast's own click, which copies its text.
    event.stopPropagation();
    clock().clearTimeout(commandToastTimer);
    commandToastTimer = null;
    commandToastEl.hidden = true;
    action();
  });
  commandToastEl.append(" ", button);
}

export function showCommandToast(text: string, durationMs = TOAST_DURATION_MS): void {
  installCopyBehaviour();
  clock().clearTimeout(commandToastTimer);
  commandToastEl.textContent = text;
  restartToastAnimation();
  commandToastTimer = clock().setTimeout(() => {
    commandToastTimer = null;
    commandToastEl.hidden = true;
  }, durationMs);
}

/** Hides the toast while it still shows `text`; a toast shown since stays. */
export function dismissCommandToast(text: string): void {
  if (commandToastEl.hidden || commandToastEl.textContent !== text) return;
  clock().clearTimeout(commandToastTimer);
  commandToastTimer = null;
  commandToastEl.hidden = true;
}

export function showCommandInlineStatus(text: string, durationMs = TOAST_DURATION_MS): void {
  clock().clearTimeout(commandInlineStatusTimer);
  commandInlineStatusEl.textContent = text;
  commandInlineStatusTimer = clock().setTimeout(() => {
    commandInlineStatusTimer = null;
    commandInlineStatusEl.textContent = "";
  }, durationMs);
}

export function flashCommandConfirmLabel(durationMs = CONFIRM_FLASH_MS): void {
  const onFab = thingsFabBtn.classList.contains("fab--confirm");
  const target: HTMLElement = onFab ? (thingsFabBtn.querySelector<HTMLElement>(".fab-glyph") ?? thingsFabBtn) : commandConfirmBtn;
  clock().clearTimeout(commandConfirmLabelTimer);
  const previous = target.dataset["flashPrevious"] ?? target.textContent ?? "";
  target.dataset["flashPrevious"] = previous;
  target.textContent = translate("command.added");
  commandConfirmLabelTimer = clock().setTimeout(() => {
    commandConfirmLabelTimer = null;
    target.textContent = previous;
    delete target.dataset["flashPrevious"];
  }, durationMs);
}

export function toastHostDeferred(feature: string): void {
  showCommandToast(translate(hostDeferredMessageKey(feature)));
}

/** Clears the timers and hides the toast; for tests. */
export function resetToastForTests(): void {
  for (const timer of [commandToastTimer, commandInlineStatusTimer, commandConfirmLabelTimer]) clock().clearTimeout(timer);
  commandToastTimer = null;
  commandInlineStatusTimer = null;
  commandConfirmLabelTimer = null;
  commandToastEl.hidden = true;
  commandToastEl.textContent = "";
}
