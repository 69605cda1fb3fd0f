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

export function shouldShowQrScanButton(): boolean {
  return (
    isShellHost() || (typeof window !== "undefined" && Boolean(window.__ORVANE_HTTP_HOST__)) || isMobileDevice()
  );
}
