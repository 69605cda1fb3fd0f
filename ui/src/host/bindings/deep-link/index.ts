// Binding of the shell's deep-link facility, loaded on first use.
import type { ShellBridge } from "../../globals";

/** The event that carries deep links arriving while the application runs. */
export const DEEP_LINK_EVENT = "deep-link://new-url";

/** The deep links that started the application (null or a list of URLs). */
export function getCurrent(bridge: ShellBridge): Promise<unknown> {
  return bridge.invoke("plugin:deep-link|get_current", {});
}
