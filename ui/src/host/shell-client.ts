// The host client inside the desktop shell: the two IPC commands, shell
// events and the shell's plugins.

import type { CommandRecord, QueryRecord } from "../api/records";
import { type ShellBridge, shellBridge } from "./globals";
import { HostDeferredError } from "./errors";
import type { HostClient, OpenFileOptions, SaveFileOptions, Unsubscribe } from "./types";

export const SHELL_IPC_MISSING =
  "The desktop shell's IPC is not available in this window. Run the UI inside the shell " +
  "(its development runner), or through the HTTP host on port 17321 (http://127.0.0.1:17321).";

function bridgeOrThrow(): ShellBridge {
  const bridge = shellBridge();
  if (!bridge || typeof bridge.invoke !== "function") throw new Error(SHELL_IPC_MISSING);
  return bridge as ShellBridge;
}

function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return bridgeOrThrow().invoke(cmd, args);
}

/** Subscribes to a named shell event; the handler gets only the payload. */
export async function listenShellEvent(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe> {
  const bridge = bridgeOrThrow();
  if (typeof bridge.listen !== "function") throw new Error(SHELL_IPC_MISSING);
  const unlisten = await bridge.listen(event, handler);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    try {
      unlisten();
    } catch {
      // the shell already dropped it
    }
  };
}

export function createShellClient(): HostClient {
  return {
    kind: "shell",
    async query(record: QueryRecord) {
      return invoke("handle_query", { query: record });
    },
    async command(record: CommandRecord) {
      return invoke("handle_command", { command: record });
    },
    listen: listenShellEvent,
    async openUrl(url: string) {
      const { openUrl } = await import("./bindings/opener/index");
      await openUrl(bridgeOrThrow(), url);
    },
    async pickOpenFile(options: OpenFileOptions = {}) {
      const { open } = await import("./bindings/dialogs/index");
      const picked = await open(bridgeOrThrow(), { multiple: options.multiple ?? false, filters: options.filters });
      if (picked == null || Array.isArray(picked)) return null;
      return typeof picked === "string" ? picked : null;
    },
    async pickSaveFile(options: SaveFileOptions = {}) {
      const { save } = await import("./bindings/dialogs/index");
      const picked = await save(bridgeOrThrow(), { defaultPath: options.defaultPath, filters: options.filters });
      return typeof picked === "string" ? picked : null;
    },
    async scanQrCode() {
      // The desktop has no camera to scan with: the page reads the code from a picture instead.
      throw new HostDeferredError("qr");
    },
    async takePicture() {
      const result = (await invoke("plugin:native-camera|take_picture")) as Record<string, unknown> | null;
      const data = result?.["imageData"] ?? result?.["image_data"];
      if (typeof data === "string" && data !== "") return data;
      throw new Error("Camera returned no image data");
    },
    async getPendingDeepLinkUrls() {
      try {
        const { getCurrent } = await import("./bindings/deep-link/index");
        const urls = await getCurrent(bridgeOrThrow());
        return Array.isArray(urls) ? urls.filter((u): u is string => typeof u === "string") : [];
      } catch {
        return [];
      }
    },
    async onDeepLinkUrls(handler: (urls: string[]) => void) {
      try {
        const { DEEP_LINK_EVENT } = await import("./bindings/deep-link/index");
        return await listenShellEvent(DEEP_LINK_EVENT, (payload) => {
          if (Array.isArray(payload)) handler(payload.filter((u): u is string => typeof u === "string"));
        });
      } catch {
        return () => undefined;
      }
    },
    async invokePlugin(cmd: string, args?: Record<string, unknown>) {
      return invoke(cmd, args ?? {});
    },
  };
}
