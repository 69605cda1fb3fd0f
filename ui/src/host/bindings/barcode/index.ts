// Binding of a barcode-scanner facility, loaded on first use. The desktop
// shell offers none, so there the call rejects and the caller's error path runs.
import type { ShellBridge } from "../../globals";

export function scanQr(bridge: ShellBridge): Promise<unknown> {
  return bridge.invoke("plugin:barcode-scanner|scan", { windowed: true, formats: ["QR_CODE"] });
}
