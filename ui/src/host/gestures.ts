// Binding of the shell's own "gestures" plugin: native pointer gestures as
// window coordinates. Outside the shell it registers nothing.

import { shellBridge } from "./globals";

export type GestureKind =
  | "tap"
  | "long_press"
  | "swipe_left"
  | "swipe_right"
  | "drag_start"
  | "drag_move"
  | "drag_end"
  | "drag_cancel";

export interface NativeGesture {
  kind: GestureKind;
  x?: number;
  y?: number;
}

export interface GestureListenerHandle {
  unregister(): Promise<void>;
}

const KINDS: ReadonlySet<string> = new Set<GestureKind>([
  "tap",
  "long_press",
  "swipe_left",
  "swipe_right",
  "drag_start",
  "drag_move",
  "drag_end",
  "drag_cancel",
]);

/** The gesture a plugin payload describes, or null when it is none of ours. */
export function parseGesturePayload(payload: unknown): NativeGesture | null {
  if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return null;
  const { kind, x, y } = payload as { kind?: unknown; x?: unknown; y?: unknown };
  if (typeof kind !== "string" || !KINDS.has(kind)) return null;
  const gesture: NativeGesture = { kind: kind as GestureKind };
  if (typeof x === "number") gesture.x = x;
  if (typeof y === "number") gesture.y = y;
  return gesture;
}

const INERT: GestureListenerHandle = { unregister: async () => undefined };

export async function listenNativeGestures(handler: (gesture: NativeGesture) => void): Promise<GestureListenerHandle> {
  const bridge = shellBridge();
  if (!bridge || typeof bridge.invoke !== "function" || typeof bridge.registerCallback !== "function") return INERT;
  const callbackId = bridge.registerCallback((message) => {
    const payload =
      typeof message === "object" && message !== null && "payload" in message
        ? (message as { payload: unknown }).payload
        : message;
    const gesture = parseGesturePayload(payload);
    if (gesture) handler(gesture);
  });
  const invoke = bridge.invoke.bind(bridge);
  try {
    await invoke("plugin:gestures|register_listener", { event: "gesture", handler: callbackId });
  } catch {
    // A shell whose plugin offers the page nothing: gestures come from the DOM alone.
    bridge.unregisterCallback?.(callbackId);
    return INERT;
  }
  return {
    unregister: async () => {
      bridge.unregisterCallback?.(callbackId);
      await invoke("plugin:gestures|remove_listener", { event: "gesture", channelId: callbackId });
    },
  };
}
