// The one way from the UI to the back end and to native facilities. It hides
// which host runs the page: the desktop shell (IPC) or the HTTP host.

import type { CommandRecord, QueryRecord } from "../api/records";
import { createHttpClient } from "./http-client";
import { httpHostFlag, pageWindow, shellBridge } from "./globals";
import { createShellClient } from "./shell-client";
import type { HostClient, Unsubscribe } from "./types";

export type { HostClient, Unsubscribe, FileFilter, OpenFileOptions, SaveFileOptions } from "./types";
export { HostDeferredError, isHostDeferredError, hostDeferredMessageKey, errorMessage } from "./errors";
export {
  hasUtNativePhoto,
  utPickPhoto,
  utHideKeyboard,
  utOpenUrl,
  installUtKeyboardDismissOnBlur,
  isTextEntryElement,
} from "./native-bridge";

export function isShellHost(): boolean {
  return pageWindow() !== undefined && shellBridge() !== undefined;
}

export function isHttpHost(): boolean {
  const win = pageWindow();
  if (!win) return false;
  if (httpHostFlag()) return true;
  if (isShellHost()) return false;
  const { protocol, hostname } = win.location;
  return protocol === "http:" && (hostname === "127.0.0.1" || hostname === "localhost");
}

export function detectHostKind(): "shell" | "http" {
  if (httpHostFlag()) return "http";
  if (isShellHost()) return "shell";
  // A plain browser page also talks HTTP to its own origin.
  return "http";
}

let cached: HostClient | null = null;

export function getHostClient(): HostClient {
  // A shell client goes when the bridge went, or when the page asked for the
  // HTTP host since (a shell client is only ever made without that flag).
  if (cached?.kind === "shell" && (!isShellHost() || httpHostFlag())) cached = null;
  if (!cached) cached = detectHostKind() === "shell" ? createShellClient() : createHttpClient();
  return cached;
}

/** Drops the cached client, or puts a given one in place; for tests. */
export function setHostClientForTests(client: HostClient | null): void {
  cached = client;
}

export function queryHandler(record: QueryRecord): Promise<unknown> {
  return getHostClient().query(record);
}

export function commandHandler(record: CommandRecord): Promise<unknown> {
  return getHostClient().command(record);
}

export function listen(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe> {
  return getHostClient().listen(event, handler);
}

export function invokePlugin(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  return getHostClient().invokePlugin(cmd, args);
}
