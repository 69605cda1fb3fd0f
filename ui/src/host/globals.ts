// Page globals the host client reads. All are optional: each host installs
// only its own.

/** The desktop shell's script bridge, installed before the page's scripts run. */
export interface ShellBridge {
  /** Calls one shell command; resolves with its JSON value, rejects with its error message. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a named event; the handler gets the payload; resolves to the unsubscribe function. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  /** Registers a page function for plugin calls that take a callback id. */
  registerCallback(callback: (message: unknown) => void): number;
  unregisterCallback(id: number): void;
}

/** The phone host's native bridge, injected by its webview. */
export interface NativeBridge {
  pickPhoto?: (source: string) => unknown;
  hideKeyboard?: () => unknown;
  openUrl?: (url: string) => unknown;
}

export interface HttpHostGlobal {
  baseUrl?: unknown;
  eventsUrl?: unknown;
}

declare global {
  interface Window {
    __ORVANE_HTTP_HOST__?: unknown;
    __ORVANE_IPC__?: Partial<ShellBridge>;
    __orvaneNative?: NativeBridge;
    __orvaneUtKbDismissInstalled?: boolean;
  }
}

export function pageWindow(): Window | undefined {
  return typeof window === "undefined" ? undefined : window;
}

/** The shell bridge when it offers its invoke function. */
export function shellBridge(): Partial<ShellBridge> | undefined {
  const bridge = pageWindow()?.__ORVANE_IPC__;
  return bridge && typeof bridge.invoke === "function" ? bridge : undefined;
}

export function httpHostFlag(): unknown {
  return pageWindow()?.__ORVANE_HTTP_HOST__;
}
