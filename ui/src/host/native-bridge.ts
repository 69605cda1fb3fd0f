// The phone host's native bridge: photos, the on-screen keyboard, URLs.

import { clock, type TimerHandle } from "../clock";
import { HostDeferredError } from "./errors";
import { pageWindow } from "./globals";

export type PhotoSource = "camera" | "gallery" | "contentHub";

export function hasUtNativePhoto(): boolean {
  return typeof pageWindow()?.__orvaneNative?.pickPhoto === "function";
}

/** A path from a bridge result: file URLs become plain, decoded paths. */
export function pathFromBridgeResult(result: string): string {
  if (!result.startsWith("file://")) return result;
  let rest = result.slice(7);
  if (rest !== "" && !rest.startsWith("/")) {
    const slash = rest.indexOf("/");
    rest = slash < 0 ? "" : rest.slice(slash);
  }
  try {
    return decodeURIComponent(rest);
  } catch {
    return rest;
  }
}

export async function utPickPhoto(source: PhotoSource): Promise<string | null> {
  const pick = pageWindow()?.__orvaneNative?.pickPhoto;
  if (typeof pick !== "function") {
    throw new HostDeferredError(source === "camera" ? "camera" : "contentHub");
  }
  const result = await pick(source);
  if (result == null || result === "") return null;
  if (typeof result !== "string") return null;
  const path = pathFromBridgeResult(result);
  return path === "" ? null : path;
}

export function utHideKeyboard(): void {
  const hide = pageWindow()?.__orvaneNative?.hideKeyboard;
  if (typeof hide === "function") hide();
}

export function utOpenUrl(url: string): boolean {
  const open = pageWindow()?.__orvaneNative?.openUrl;
  if (typeof open !== "function") return false;
  open(url);
  return true;
}

const NON_TEXT_INPUT_TYPES = new Set([
  "button",
  "checkbox",
  "radio",
  "file",
  "submit",
  "reset",
  "image",
  "hidden",
  "range",
  "color",
]);

/** Whether focusing the element keeps the on-screen keyboard up. */
export function isTextEntryElement(element: Element | null | undefined): boolean {
  if (!element) return false;
  if ((element as HTMLElement).isContentEditable) return true;
  const tag = element.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (tag !== "INPUT") return false;
  const type = (element.getAttribute("type") ?? "text").toLowerCase();
  return !NON_TEXT_INPUT_TYPES.has(type);
}

/** Hides the keyboard when focus leaves text entry; installed once per window. */
export function installUtKeyboardDismissOnBlur(): void {
  const win = pageWindow();
  if (!win || win.__orvaneUtKbDismissInstalled) return;
  win.__orvaneUtKbDismissInstalled = true;
  let pending: TimerHandle | null = null;
  const cancel = () => {
    if (pending != null) {
      clock().clearTimeout(pending);
      pending = null;
    }
  };
  // Focus landing on another text field keeps the keyboard; landing on a
  // button or link lets the pending dismiss run.
  win.document.addEventListener(
    "focusin",
    (event) => {
      if (isTextEntryElement(event.target as Element | null)) cancel();
    },
    true,
  );
  win.document.addEventListener(
    "focusout",
    () => {
      cancel();
      pending = clock().setTimeout(() => {
        pending = null;
        if (!isTextEntryElement(win.document.activeElement)) utHideKeyboard();
      }, 0);
    },
    true,
  );
}
