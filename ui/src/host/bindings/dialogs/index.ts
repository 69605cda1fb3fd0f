// Binding of the shell's native open and save dialogs, loaded on first use.
import type { ShellBridge } from "../../globals";
import type { FileFilter } from "../../types";

export interface OpenDialogOptions {
  multiple: boolean;
  filters?: FileFilter[] | undefined;
}

export interface SaveDialogOptions {
  defaultPath?: string | undefined;
  filters?: FileFilter[] | undefined;
}

/** Null when cancelled, a path, or a list of paths when several were chosen. */
export function open(bridge: ShellBridge, options: OpenDialogOptions): Promise<unknown> {
  return bridge.invoke("plugin:dialog|open", { ...options });
}

/** Null when cancelled, else the chosen path. */
export function save(bridge: ShellBridge, options: SaveDialogOptions): Promise<unknown> {
  return bridge.invoke("plugin:dialog|save", { ...options });
}
