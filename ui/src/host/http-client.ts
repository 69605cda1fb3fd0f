// The host client of the HTTP host: events over one shared WebSocket, and
// Commands and Queries on that socket once it is open and the host agreed
// to carry them (else over POST), native facilities through the phone bridge.

import type { CommandRecord, QueryRecord } from "../api/records";
import { clock, type TimerHandle } from "../clock";
import { HostDeferredError } from "./errors";
import { httpHostFlag, pageWindow } from "./globals";
import { hasUtNativePhoto, installUtKeyboardDismissOnBlur, utOpenUrl, utPickPhoto } from "./native-bridge";
import type { HostClient, Unsubscribe } from "./types";

export interface HttpHostConfig {
  baseUrl: string;
  eventsUrl: string;
}

export const DEFAULT_HTTP_ORIGIN = "http://127.0.0.1:17321";
export const EVENTS_RECONNECT_MS = 1000;
/** The meta element a host writes to hand the page its per-launch token. */
export const HOST_TOKEN_META = "orvane-host-token";
/** The request header that carries the token. */
export const HOST_TOKEN_HEADER = "x-orvane-host-token";
/** The WebSocket subprotocol under which a host takes calls on the events socket. */
export const CALLS_PROTOCOL = "orvane.calls";

function toWs(origin: string): string {
  return origin.replace(/^http/, "ws");
}

function pageOrigin(): string {
  const win = pageWindow();
  const origin = win?.location?.origin;
  return win && origin && origin !== "null" ? origin : DEFAULT_HTTP_ORIGIN;
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === "string" && value !== "" ? value : fallback;
}

export function readHttpHostConfig(): HttpHostConfig {
  const flag = httpHostFlag();
  const origin = pageOrigin();
  if (typeof flag === "object" && flag !== null) {
    const given = flag as { baseUrl?: unknown; eventsUrl?: unknown };
    return {
      baseUrl: textOr(given.baseUrl, origin),
      eventsUrl: textOr(given.eventsUrl, `${toWs(origin)}/events`),
    };
  }
  return { baseUrl: origin, eventsUrl: `${toWs(origin)}/events` };
}

/** The per-launch token: a meta element the host wrote, else "host-token" in the URL fragment. */
export function readHostToken(): string {
  const win = pageWindow();
  if (!win) return "";
  const meta = win.document?.querySelector?.(`meta[name="${HOST_TOKEN_META}"]`);
  const fromMeta = meta?.getAttribute("content")?.trim();
  if (fromMeta) return fromMeta;
  const hash = win.location?.hash ?? "";
  if (hash.length > 1) {
    const fromHash = new URLSearchParams(hash.slice(1)).get("host-token")?.trim();
    if (fromHash) return fromHash;
  }
  return "";
}

export type FetchLike = (url: string, init: RequestInit) => Promise<Response>;

export interface SocketLike {
  readonly readyState: number;
  /** The subprotocol the host agreed to ("" for none). */
  readonly protocol?: string;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send?(data: string): void;
  close(): void;
}

export type SocketFactory = (url: string, protocols: string[]) => SocketLike;

export interface HttpClientDeps {
  fetch?: FetchLike;
  socket?: SocketFactory;
}

const WS_CONNECTING = 0;
const WS_OPEN = 1;

function defaultFetch(): FetchLike {
  return (url, init) => globalThis.fetch(url, init);
}

function defaultSocket(): SocketFactory {
  return (url, protocols) => new WebSocket(url, protocols) as unknown as SocketLike;
}

function unreachable(baseUrl: string, path: string, reason: string): Error {
  return new Error(
    `Local CQRS host unreachable at ${baseUrl}${path} (${reason}). Quit and relaunch Orvane if the UI loaded ` +
      `but RPC stopped (host crash), or start orvane-ut on :17321 for browser/dev.`,
  );
}

async function post(fetchFn: FetchLike, token: () => string, path: string, body: unknown): Promise<unknown> {
  const { baseUrl } = readHttpHostConfig();
  const headers: Record<string, string> = { "content-type": "application/json" };
  const tokenValue = token();
  if (tokenValue) headers[HOST_TOKEN_HEADER] = tokenValue;
  let response: Response;
  try {
    response = await fetchFn(`${baseUrl}${path}`, { method: "POST", headers, body: JSON.stringify(body) });
  } catch (err) {
    throw unreachable(baseUrl, path, err instanceof Error ? err.message : String(err));
  }
  let text = "";
  let readable = true;
  try {
    text = await response.text();
  } catch {
    readable = false;
  }
  if (response.status < 200 || response.status > 299) {
    throw new Error(readable && text !== "" ? text : `HTTP ${response.status} for ${path}`);
  }
  const type = response.headers.get("content-type") ?? "";
  if (!type.includes("application/json")) {
    throw new Error(`Expected JSON from ${path}, got ${type || "unknown"}: ${text.slice(0, 120)}`);
  }
  try {
    return JSON.parse(text) as unknown;
  } catch (err) {
    throw new Error(`Unreadable JSON from ${path}: ${err instanceof Error ? err.message : String(err)}`);
  }
}

interface PendingCall {
  path: string;
  resolve: (value: unknown) => void;
  reject: (err: Error) => void;
}

/**
 * One WebSocket shared by every subscription, alive while any remains. A
 * call rides on it while it is open and the host agreed to carry calls: one
 * frame each way on a connection already open, where a POST costs the
 * browser a request of its own.
 */
class EventsSocket {
  private socket: SocketLike | null = null;
  private reconnect: TimerHandle | null = null;
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();
  private readonly pending = new Map<number, PendingCall>();
  private nextCall = 1;

  constructor(
    private readonly url: string,
    private readonly factory: SocketFactory,
  ) {}

  subscribe(event: string, handler: (payload: unknown) => void): Unsubscribe {
    // A fresh wrapper per subscription, so one handler given twice is two subscriptions.
    const entry = (payload: unknown) => handler(payload);
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(entry);
    this.ensureOpen();
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      const current = this.handlers.get(event);
      current?.delete(entry);
      if (current && current.size === 0) this.handlers.delete(event);
      if (this.handlers.size === 0) this.shutDown();
    };
  }

  /**
   * Sends the call on the socket and yields its answer, or null when the
   * socket cannot carry it now (the caller posts it instead).
   */
  call(kind: "query" | "command", path: string, record: unknown): Promise<unknown> | null {
    const socket = this.socket;
    if (!socket || socket.readyState !== WS_OPEN || socket.protocol !== CALLS_PROTOCOL || !socket.send) return null;
    const id = this.nextCall;
    try {
      socket.send(JSON.stringify({ call: id, kind, record }));
    } catch {
      return null;
    }
    this.nextCall += 1;
    return new Promise((resolve, reject) => this.pending.set(id, { path, resolve, reject }));
  }

  /** The socket went: its calls may or may not have been carried out, and are not sent again. */
  private failPending(reason: string): void {
    const calls = [...this.pending.values()];
    this.pending.clear();
    const { baseUrl } = readHttpHostConfig();
    for (const c of calls) c.reject(unreachable(baseUrl, c.path, reason));
  }

  private ensureOpen(): void {
    if (this.socket && (this.socket.readyState === WS_CONNECTING || this.socket.readyState === WS_OPEN)) return;
    let socket: SocketLike;
    try {
      socket = this.factory(this.url, [CALLS_PROTOCOL]);
    } catch {
      this.socket = null;
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onmessage = (event) => this.deliver(event.data);
    socket.onerror = () => undefined;
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.failPending("the connection closed");
      this.scheduleReconnect();
    };
  }

  private scheduleReconnect(): void {
    if (this.handlers.size === 0 || this.reconnect != null) return;
    this.reconnect = clock().setTimeout(() => {
      this.reconnect = null;
      if (this.handlers.size > 0) this.ensureOpen();
    }, EVENTS_RECONNECT_MS);
  }

  private shutDown(): void {
    if (this.reconnect != null) {
      clock().clearTimeout(this.reconnect);
      this.reconnect = null;
    }
    const socket = this.socket;
    this.socket = null;
    this.failPending("the connection closed");
    if (socket) {
      socket.onclose = null;
      socket.onmessage = null;
      socket.onerror = null;
      try {
        socket.close();
      } catch {
        // already closed
      }
    }
  }

  private deliver(data: unknown): void {
    if (typeof data !== "string") return;
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof frame !== "object" || frame === null) return;
    const reply = (frame as { reply?: unknown }).reply;
    if (typeof reply === "number") {
      this.answer(reply, frame as { ok?: unknown; value?: unknown; error?: unknown });
      return;
    }
    const name = (frame as { event?: unknown }).event;
    if (typeof name !== "string") return;
    const set = this.handlers.get(name);
    if (!set) return;
    const payload = (frame as { payload?: unknown }).payload;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (err) {
        console.error("[host] event handler failed", err);
      }
    }
  }

  private answer(id: number, frame: { ok?: unknown; value?: unknown; error?: unknown }): void {
    const call = this.pending.get(id);
    if (!call) return;
    this.pending.delete(id);
    if (frame.ok === true) {
      call.resolve(frame.value === undefined ? null : frame.value);
      return;
    }
    // The back end's message, as a POST's error body gives it.
    const text = typeof frame.error === "string" && frame.error !== "" ? frame.error : `The host refused ${call.path}`;
    call.reject(new Error(text));
  }
}

function withToken(url: string, token: string): string {
  if (!token) return url;
  return `${url}${url.includes("?") ? "&" : "?"}token=${encodeURIComponent(token)}`;
}

export function createHttpClient(deps: HttpClientDeps = {}): HostClient {
  installUtKeyboardDismissOnBlur();
  const fetchFn = deps.fetch ?? defaultFetch();
  let token = readHostToken();
  const currentToken = () => {
    if (!token) token = readHostToken();
    return token;
  };
  // The events address is fixed when the client is created.
  const events = new EventsSocket(withToken(readHttpHostConfig().eventsUrl, token), deps.socket ?? defaultSocket());

  return {
    kind: "http",
    query: (record: QueryRecord) =>
      events.call("query", "/rpc/query", record) ?? post(fetchFn, currentToken, "/rpc/query", record),
    command: (record: CommandRecord) =>
      events.call("command", "/rpc/command", record) ?? post(fetchFn, currentToken, "/rpc/command", record),
    async listen(event, handler) {
      return events.subscribe(event, handler);
    },
    async openUrl(url) {
      if (utOpenUrl(url)) return;
      pageWindow()?.open(url, "_blank", "noopener,noreferrer");
    },
    async pickOpenFile() {
      return utPickPhoto("gallery");
    },
    async pickSaveFile() {
      throw new HostDeferredError("contentHub");
    },
    async scanQrCode() {
      if (!hasUtNativePhoto()) throw new HostDeferredError("qr");
      const path = await utPickPhoto("camera");
      if (path == null) return null;
      const result = await post(fetchFn, currentToken, "/rpc/decode-qr", { path });
      const content = (result as { content?: unknown } | null)?.content;
      return typeof content === "string" ? content : null;
    },
    async takePicture() {
      const path = await utPickPhoto("gallery");
      if (path == null) throw new Error("Camera operation was cancelled by user");
      return path;
    },
    async getPendingDeepLinkUrls() {
      return [];
    },
    async onDeepLinkUrls() {
      return () => undefined;
    },
    async invokePlugin() {
      throw new HostDeferredError("camera");
    },
  };
}
