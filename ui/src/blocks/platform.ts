// Platform tests shared by the screens.

import { isShellHost } from "../host/host-client";

export { isShellHost };

function userAgent(): string {
  return typeof navigator === "undefined" ? "" : navigator.userAgent ?? "";
}

export function isMobileDevice(): boolean {
  return /android|iphone|ipad|ipod/i.test(userAgent());
}

export function isAndroidDevice(): boolean {
  return /android/i.test(userAgent());
}

export function isLinuxDevice(): boolean {
  return /linux/i.test(userAgent()) && !isAndroidDevice();
}

/** A picture can be read here: the page can draw one and read its pixels back. */
export function canReadQrFromImage(): boolean {
  return typeof document !== "undefined" && typeof HTMLCanvasElement !== "undefined" && typeof URL.createObjectURL === "function";
}

/** Scanning is offered where a camera scans (a mobile device) or a picture of the code can be read. */
export function shouldShowQrScanButton(): boolean {
  return isMobileDevice() || canReadQrFromImage();
}
