// Addresses that belong to a deployment rather than to the code. The page
// may be given others before its scripts run (window.__ORVANE_DEPLOYMENT__).

export interface Deployment {
  /** The built-in relay endpoint: a secure WebSocket URL whose path is "/ws". */
  defaultRelayUrl: string;
  /** The maker's about site, shown by its host name. */
  aboutSiteUrl: string;
  /** Raster map tiles: an https URL template with "{z}", "{x}" and "{y}" (loopback http for tests). */
  mapTileUrlTemplate: string;
  /** The avatar-rendering service: an https address the trait parameters are appended to. */
  avatarServiceUrl: string;
}

/** The tile and avatar services the build was configured with; their hosts are the ones the page's policy admits. */
declare const __ORVANE_MAP_TILE_TEMPLATE__: string | undefined;
declare const __ORVANE_AVATAR_SERVICE_URL__: string | undefined;

const BUILT_IN_MAP_TILES =
  typeof __ORVANE_MAP_TILE_TEMPLATE__ === "string" ? __ORVANE_MAP_TILE_TEMPLATE__ : "https://{s}.tile.openstreetmap.org/{z}/{x}/{y}.png";

const BUILT_IN: Deployment = {
  defaultRelayUrl: "wss://relay.orvane.app/ws",
  aboutSiteUrl: "https://orvane.app/",
  mapTileUrlTemplate: BUILT_IN_MAP_TILES,
  avatarServiceUrl: typeof __ORVANE_AVATAR_SERVICE_URL__ === "string" ? __ORVANE_AVATAR_SERVICE_URL__ : "https://avatars.orvane.app/",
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

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);

/** A secure WebSocket URL ending in "/ws"; a test relay on loopback may speak in the clear. */
function relayUrl(value: unknown): string | null {
  if (typeof value !== "string") return null;
  try {
    const url = new URL(value);
    const secure = url.protocol === "wss:" || (url.protocol === "ws:" && LOOPBACK_HOSTS.has(url.hostname));
    return secure && url.pathname === "/ws" ? value : null;
  } catch {
    return null;
  }
}

/** The image sources of the page's content security policy; none without a policy. */
export function policyImageSources(doc: Document | null = typeof document === "undefined" ? null : document): string[] | null {
  const policy = doc?.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content");
  if (!policy) return null;
  const directive = policy
    .split(";")
    .map((d) => d.trim())
    .find((d) => d.startsWith("img-src "));
  return directive ? directive.split(/\s+/).slice(1) : [];
}

/** Whether a policy source such as "https://*.tile.example.org" or "http://127.0.0.1:*" admits the URL. */
export function sourceAdmits(source: string, url: URL): boolean {
  const m = /^(https?):\/\/([^:/]+)(?::(\d+|\*))?$/.exec(source);
  if (!m) return false;
  const [, scheme, host = "", port] = m;
  if (url.protocol !== `${scheme}:`) return false;
  if (port !== "*" && url.port !== (port ?? "")) return false;
  if (host.startsWith("*.")) return url.hostname.endsWith(host.slice(1)) && url.hostname.length > host.length - 1;
  return url.hostname === host;
}

/**
 * A tile template the map may use: https (or loopback http, for tests), and
 * admitted by the page's image policy, which the build derives from the
 * configured tile service; another host would only give blocked tiles.
 */
function tileTemplate(value: unknown): string | null {
  if (typeof value !== "string" || !["{z}", "{x}", "{y}"].every((p) => value.includes(p))) return null;
  let url: URL;
  try {
    url = new URL(value.replaceAll("{s}", "a").replace(/\{[a-z]\}/g, "0"));
  } catch {
    return null;
  }
  const loopback = url.protocol === "http:" && url.hostname === "127.0.0.1";
  if (url.protocol !== "https:" && !loopback) return null;
  const sources = policyImageSources();
  if (sources && !sources.some((source) => sourceAdmits(source, url))) {
    console.warn(`[deployment] the page's policy does not admit map tiles from ${url.host}; keeping the built-in tile service`);
    return null;
  }
  return value;
}

/** An avatar service the page may draw from: https, and admitted by its image policy (the build's avatar service). */
function avatarService(value: unknown): string | null {
  const url = httpsUrl(value);
  if (url === null) return null;
  const sources = policyImageSources();
  if (sources && !sources.some((source) => sourceAdmits(source, new URL(url)))) {
    console.warn(`[deployment] the page's policy does not admit avatars from ${new URL(url).host}; keeping the built-in avatar service`);
    return null;
  }
  return url;
}

export function deployment(): Deployment {
  const over = given();
  return {
    defaultRelayUrl: relayUrl(over.defaultRelayUrl) ?? BUILT_IN.defaultRelayUrl,
    aboutSiteUrl: httpsUrl(over.aboutSiteUrl) ?? BUILT_IN.aboutSiteUrl,
    mapTileUrlTemplate: tileTemplate(over.mapTileUrlTemplate) ?? BUILT_IN.mapTileUrlTemplate,
    avatarServiceUrl: avatarService(over.avatarServiceUrl) ?? BUILT_IN.avatarServiceUrl,
  };
}
