// Errors of the host client.

export type HostDeferredFeature = "camera" | "contentHub" | "qr" | "deepLink";

/** A native facility that the running host cannot offer. */
export class HostDeferredError extends Error {
  readonly feature: string;

  constructor(feature: string) {
    super(`host-deferred:${feature}`);
    this.name = "HostDeferredError";
    this.feature = feature;
  }
}

export function isHostDeferredError(value: unknown): value is HostDeferredError {
  return (
    value instanceof HostDeferredError ||
    (typeof value === "object" &&
      value !== null &&
      (value as { name?: unknown }).name === "HostDeferredError" &&
      typeof (value as { feature?: unknown }).feature === "string")
  );
}

/** The i18n key of the toast shown for a deferred feature. */
export function hostDeferredMessageKey(feature: string): string {
  switch (feature) {
    case "camera":
      return "host.deferred.camera";
    case "qr":
      return "host.deferred.qr";
    case "contentHub":
      return "host.deferred.contentHub";
    default:
      return "host.deferred.deepLink";
  }
}

/**
 * The text of a rejected call: the shell rejects with the back end's message
 * itself, the HTTP host with an Error carrying it.
 */
export function errorMessage(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "object" && reason !== null) {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(reason);
}
