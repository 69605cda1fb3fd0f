// Addresses that belong to a deployment rather than to the code. The page
// may be given others before its scripts run (window.__ORVANE_DEPLOYMENT__).

export interface Deployment {
  /** The built-in relay endpoint: a secure WebSocket URL whose path is "/ws". */
  defaultRelayUrl: string;
  /** The maker's about site, shown by its host name. */
  aboutSiteUrl: string;
  /** Raster map tiles: an https URL template with "{z}", "{x}" and "{y}" (loopback http for tests). */
  mapTileUrlTemplate: string;
}

const BUILT_IN: Deployment = {
  defaultRelayUrl: "wss://relay.orvane.app/ws",
  aboutSiteUrl: "https://orvane.app/",
  mapTileUrlTemplate: "https://{s}.tile.openstreetmap.org/{z}/{x}/{y}.png",
};

function given(): Partial<Deployment> {
  const raw = (globalThis as { __ORVANE_DEPLOYMENT__?: unknown }).__ORVANE_DEPLOYMENT__;
  return raw && typeof raw === "object" ? (raw as Partial<Deployment>) : {};
}

function httpsUrl(value: unknown): string | null {
  if (typeof value !== "string") return null;
  try {
    return new URL(value).protocol === "https:" ? value : null;
  } catch {
    return null;
  }
}

function relayUrl(value: unknown): string | null {
  if (typeof value !== "string") return null;
  try {
    const url = new URL(value);
    return url.protocol === "wss:" && url.pathname === "/ws" ? value : null;
  } catch {
    return null;
  }
}

function tileTemplate(value: unknown): string | null {
  if (typeof value !== "string" || !["{z}", "{x}", "{y}"].every((p) => value.includes(p))) return null;
  try {
    const url = new URL(value.replaceAll("{s}", "a").replace(/\{[a-z]\}/g, "0"));
    if (url.protocol === "https:") return value;
    return url.protocol === "http:" && url.hostname === "127.0.0.1" ? value : null;
  } catch {
    return null;
  }
}

export function deployment(): Deployment {
  const over = given();
  return {
    defaultRelayUrl: relayUrl(over.defaultRelayUrl) ?? BUILT_IN.defaultRelayUrl,
    aboutSiteUrl: httpsUrl(over.aboutSiteUrl) ?? BUILT_IN.aboutSiteUrl,
    mapTileUrlTemplate: tileTemplate(over.mapTileUrlTemplate) ?? BUILT_IN.mapTileUrlTemplate,
  };
}
