// Binding of the shell's URL opener, loaded on first use.
import type { ShellBridge } from "../../globals";

/** Opens the URL with the system's default handler. */
export async function openUrl(bridge: ShellBridge, url: string): Promise<void> {
  await bridge.invoke("plugin:opener|open_url", { url });
}
