// ChatService: the UI's one object for the relay session the back end holds.
// It turns the relay and sync events into one connection state, keeps the
// chat messages of the joined collection with their delivery state, and makes
// a join a promise that settles when the relay confirms the session for that
// collection, or fails after 20 s.
//
// One instance lives for the page (`getChatService`); its screens pass their
// callbacks and call `init` once. Events may arrive before, during or after a
// join's Command: only "ws:connected" naming the pending collection settles it.

import {
  getChatDeliveryState,
  getCollectionMessages,
  getPresenceThingsCollectionId,
  joinThingsCollection,
  leaveThingsCollection,
  markChatReadUpTo as sendReadMark,
  sendChatMessage,
  subscribeThingsCollection,
  type ChatMessageRecord,
} from "../api/relay";
import { getInstallId } from "../api/app-prefs";
import { clock, type TimerHandle } from "../clock";
import { listen, type Unsubscribe } from "../host/host-client";
import { translate } from "../i18n/i18n";

export const JOIN_TIMEOUT_MS = 20_000;

export type ConnectionState =
  | { status: "disconnected"; reason?: string; userInitiated?: boolean }
  | { status: "connecting"; attempt?: number }
  | { status: "reconnecting"; attempt: number; nextRetryInSecs: number }
  | { status: "connected"; connectionId: string; thingsCollectionId: string; installId: string };

export type ChatMessage = ChatMessageRecord;

/** Why a message is handed on: it just arrived, it came with a load, or its delivery state changed. */
export type MessageOrigin = "live" | "load" | "update";

export interface ChatServiceCallbacks {
  onStatusChange(state: ConnectionState): void;
  onMessage(message: ChatMessage, origin: MessageOrigin): void;
  onError(message: string, envelopeId: string | null): void;
  onRelayConnected?(payload: Record<string, unknown>): void;
  onDeliveryUpdated?(thingId: string): void;
  onCatchUpDone?(payload: Record<string, unknown>): void;
  onDomainImported?(payload: Record<string, unknown>): void;
  onExportFailed?(payload: Record<string, unknown>): void;
}

export interface JoinOptions {
  presenceOnly?: boolean;
}

interface PendingJoin {
  collectionId: string;
  resolve: () => void;
  reject: (error: Error) => void;
  timer: TimerHandle;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function payloadObject(payload: unknown): Record<string, unknown> {
  return payload && typeof payload === "object" ? (payload as Record<string, unknown>) : {};
}

function firstPresent(record: Record<string, unknown>, keys: readonly string[]): unknown {
  for (const key of keys) {
    if (record[key] !== undefined && record[key] !== null) return record[key];
  }
  return undefined;
}

/** The three delivery flags of an own message, from either spelling of its keys; others' messages stay as they are. */
export function normaliseMessage(message: ChatMessage): ChatMessage {
  if (!message.isMine) return message;
  const raw = message as unknown as Record<string, unknown>;
  return {
    ...message,
    relayAcked: Boolean(firstPresent(raw, ["relayAcked", "relay_acked", "relayTs", "relay_ts"])),
    allPersonsDelivered: Boolean(firstPresent(raw, ["allPersonsDelivered", "all_persons_delivered"])),
    allPersonsRead: Boolean(firstPresent(raw, ["allPersonsRead", "all_persons_read"])),
  };
}

/** A delivery state record's flags taken into a message. */
export function mergeDelivery(message: ChatMessage, record: Record<string, unknown>): ChatMessage {
  const merged = { ...message } as unknown as Record<string, unknown>;
  const relayAcked = firstPresent(record, ["relayAcked", "relay_acked"]);
  const delivered = firstPresent(record, ["allPersonsDelivered", "all_persons_delivered"]);
  const read = firstPresent(record, ["allPersonsRead", "all_persons_read"]);
  if (relayAcked !== undefined) merged["relayAcked"] = Boolean(relayAcked);
  if (delivered !== undefined) merged["allPersonsDelivered"] = Boolean(delivered);
  if (read !== undefined) merged["allPersonsRead"] = Boolean(read);
  return normaliseMessage(merged as unknown as ChatMessage);
}

/** A "chat:received" payload as a message: an empty relay time is none, the attached thing only when present. */
export function messageFromPayload(payload: unknown): ChatMessage | null {
  const p = payloadObject(payload);
  const id = text(p["id"]);
  if (id === "") return null;
  const relayTs = text(p["relayTs"]);
  const attached = text(p["attachedThingId"]);
  return {
    id,
    thingsCollectionId: text(p["thingsCollectionId"]),
    thingId: text(p["thingId"]),
    from: text(p["from"]),
    text: text(p["text"]),
    createdTs: text(p["createdTs"]),
    relayTs: relayTs === "" ? null : relayTs,
    isMine: p["isMine"] === true,
    ...(attached !== "" ? { attachedThingId: attached } : {}),
  };
}

export class ChatService {
  private readonly messages = new Map<string, ChatMessage>();
  private activeCollectionId: string | null = null;
  private presenceOnly = false;
  private installId: string | null = null;
  private state: ConnectionState = { status: "disconnected" };
  private unsubscribers: Unsubscribe[] = [];
  private pending: PendingJoin | null = null;

  constructor(private readonly callbacks: ChatServiceCallbacks) {}

  async init(): Promise<void> {
    const handlers: [string, (payload: unknown) => void][] = [
      ["ws:connected", (p) => this.onConnected(payloadObject(p))],
      ["ws:connecting", (p) => this.setState({ status: "connecting", attempt: Number(payloadObject(p)["attempt"] ?? 0) })],
      ["ws:disconnected", (p) => this.onDisconnected(text(payloadObject(p)["reason"]))],
      [
        "ws:reconnecting",
        (p) => {
          const r = payloadObject(p);
          this.setState({ status: "reconnecting", attempt: Number(r["attempt"] ?? 0), nextRetryInSecs: Number(r["nextRetryInSecs"] ?? 0) });
        },
      ],
      ["chat:received", (p) => this.onReceived(p)],
      ["chat:ack", (p) => this.onAck(payloadObject(p))],
      ["chat:error", (p) => this.onChatError(payloadObject(p))],
      ["sync:export-failed", (p) => this.callbacks.onExportFailed?.(payloadObject(p))],
      [
        "sync:delivery-updated",
        (p) => {
          const thingId = text(payloadObject(p)["thingId"]);
          void this.refreshDeliveryForThing(thingId).finally(() => this.callbacks.onDeliveryUpdated?.(thingId));
        },
      ],
      ["sync:catch-up-done", (p) => this.callbacks.onCatchUpDone?.(payloadObject(p))],
      ["sync:domain-imported", (p) => this.callbacks.onDomainImported?.(payloadObject(p))],
    ];
    const subscribed = await Promise.all(
      handlers.map(([event, handler]) =>
        listen(event, handler).catch((err: unknown) => {
          console.warn(`[chat] cannot listen to ${event}`, err);
          return null;
        }),
      ),
    );
    this.unsubscribers = subscribed.filter((u): u is Unsubscribe => u !== null);
    try {
      this.installId = await getInstallId();
    } catch {
      // the id comes with the first "ws:connected"
    }
  }

  destroy(): void {
    for (const unsubscribe of this.unsubscribers) unsubscribe();
    this.unsubscribers = [];
  }

  getInstallId(): string | null {
    return this.installId;
  }

  getConnectionState(): ConnectionState {
    return this.state;
  }

  getActiveRoomId(): string | null {
    return this.activeCollectionId;
  }

  isPresenceOnlySession(): boolean {
    return this.presenceOnly;
  }

  /** Every cached message, by creation time as text. */
  getMessages(): ChatMessage[] {
    return [...this.messages.values()].sort((a, b) => (a.createdTs < b.createdTs ? -1 : a.createdTs > b.createdTs ? 1 : 0));
  }

  syncMessages(messages: readonly ChatMessage[]): void {
    for (const message of messages) this.messages.set(message.id, normaliseMessage(message));
  }

  async joinRoom(relayUrl: string, collectionId: string, label?: string, options: JoinOptions = {}): Promise<string> {
    this.setState({ status: "connecting" });
    this.presenceOnly = options.presenceOnly === true;
    this.activeCollectionId = collectionId;
    this.messages.clear();
    const settled = this.openPendingJoin(collectionId);
    // A failure before the wait would otherwise be reported twice.
    settled.catch(() => undefined);
    try {
      this.activeCollectionId = await joinThingsCollection(relayUrl, collectionId, label);
    } catch (err) {
      this.dropPendingJoin(collectionId);
      throw err;
    }
    if (!this.presenceOnly) {
      const active = this.activeCollectionId;
      try {
        const loaded = await getCollectionMessages(active);
        this.syncMessages(loaded);
        for (const message of loaded) this.callbacks.onMessage(this.messages.get(message.id) ?? message, "load");
        await this.refreshDeliveryForThing(active);
      } catch {
        // the thread loads its messages itself
      }
    }
    await settled;
    return this.activeCollectionId ?? collectionId;
  }

  async connectRelayPresence(relayUrl: string): Promise<string> {
    const presence = await getPresenceThingsCollectionId();
    if (!presence) throw new Error(translate("relay.noPresence"));
    return this.joinRoom(relayUrl, presence, undefined, { presenceOnly: true });
  }

  async subscribeRoom(collectionId: string, label?: string): Promise<string> {
    const id = await subscribeThingsCollection(collectionId, label);
    this.activeCollectionId = id;
    this.presenceOnly = false;
    return id;
  }

  async leaveRoom(): Promise<void> {
    const pending = this.pending;
    if (pending) {
      this.pending = null;
      clock().clearTimeout(pending.timer);
      pending.reject(new Error(translate("relay.leftWhileConnecting")));
    }
    try {
      await leaveThingsCollection();
    } finally {
      this.activeCollectionId = null;
      this.presenceOnly = false;
      this.messages.clear();
      this.setState({ status: "disconnected", userInitiated: true });
    }
  }

  async sendChat(textToSend: string, thingId?: string): Promise<string | null> {
    if (this.activeCollectionId === null) throw new Error(translate("relay.notInCollection"));
    return sendChatMessage(textToSend, thingId);
  }

  markChatReadUpTo(thingId: string, messageId: string): Promise<void> {
    return sendReadMark(thingId, messageId);
  }

  /** A collection's messages with the delivery state of the own ones, in the answer's order. */
  async loadRoomMessages(thingId: string): Promise<ChatMessage[]> {
    const loaded = (await getCollectionMessages(thingId)).map(normaliseMessage);
    const own = loaded.filter((m) => m.isMine).map((m) => m.id);
    let merged = loaded;
    if (own.length > 0) {
      const states = new Map<string, Record<string, unknown>>();
      for (const record of await getChatDeliveryState(thingId, own)) {
        const id = text(record["messageId"] ?? record["message_id"]);
        if (id !== "") states.set(id, record);
      }
      merged = loaded.map((m) => {
        const state = states.get(m.id);
        return state ? mergeDelivery(m, state) : m;
      });
    }
    this.syncMessages(merged);
    return merged;
  }

  /** Asks for the delivery state of the cached own messages of a thing and reports each one that changed. */
  async refreshDeliveryForThing(thingId: string): Promise<void> {
    const own = [...this.messages.values()].filter((m) => m.isMine && m.thingId === thingId);
    if (own.length === 0) return;
    let answer: Record<string, unknown>[];
    try {
      answer = await getChatDeliveryState(
        thingId,
        own.map((m) => m.id),
      );
    } catch (err) {
      console.warn("[chat] delivery state failed", err);
      return;
    }
    for (const record of answer) {
      const id = text(record["messageId"] ?? record["message_id"]);
      const cached = this.messages.get(id);
      if (!cached) continue;
      const merged = mergeDelivery(cached, record);
      this.messages.set(id, merged);
      this.callbacks.onMessage(merged, "update");
    }
  }

  // ---- events ----------------------------------------------------------

  private setState(next: ConnectionState): void {
    this.state = next;
    this.callbacks.onStatusChange(next);
  }

  private openPendingJoin(collectionId: string): Promise<void> {
    const earlier = this.pending;
    if (earlier) {
      this.pending = null;
      clock().clearTimeout(earlier.timer);
      earlier.reject(new Error(translate("relay.superseded")));
    }
    return new Promise<void>((resolve, reject) => {
      const timer = clock().setTimeout(() => {
        if (this.pending?.collectionId === collectionId) this.pending = null;
        // The person is told the relay did not answer; which collection it was is theirs to know already.
        const reason = translate("relay.joinTimedOut");
        if (this.state.status === "connecting") this.setState({ status: "disconnected", reason });
        reject(new Error(reason));
      }, JOIN_TIMEOUT_MS);
      this.pending = { collectionId, resolve, reject, timer };
    });
  }

  private dropPendingJoin(collectionId: string): void {
    if (this.pending?.collectionId !== collectionId) return;
    clock().clearTimeout(this.pending.timer);
    this.pending = null;
  }

  private onConnected(p: Record<string, unknown>): void {
    const installId = text(p["installId"]);
    if (installId !== "") this.installId = installId;
    const collectionId = text(p["thingsCollectionId"]);
    this.setState({ status: "connected", connectionId: text(p["connectionId"]), thingsCollectionId: collectionId, installId });
    this.callbacks.onRelayConnected?.(p);
    const pending = this.pending;
    if (pending && pending.collectionId === collectionId) {
      this.pending = null;
      clock().clearTimeout(pending.timer);
      pending.resolve();
    }
  }

  private onDisconnected(reason: string): void {
    this.setState({ status: "disconnected", ...(reason !== "" ? { reason } : {}) });
    const pending = this.pending;
    if (pending) {
      this.pending = null;
      clock().clearTimeout(pending.timer);
      pending.reject(new Error(reason || translate("relay.disconnected")));
    }
  }

  private onReceived(payload: unknown): void {
    const message = messageFromPayload(payload);
    if (!message) return;
    const stored = normaliseMessage(message);
    this.messages.set(stored.id, stored);
    this.callbacks.onMessage(stored, "live");
  }

  private onAck(p: Record<string, unknown>): void {
    const id = text(p["messageId"]);
    const cached = this.messages.get(id);
    if (!cached) return;
    const relayTs = text(p["relayTs"]);
    const acked = normaliseMessage({ ...cached, relayTs: relayTs === "" ? cached.relayTs : relayTs, relayAcked: true });
    this.messages.set(id, acked);
    this.callbacks.onMessage(acked, "update");
    void this.refreshDeliveryForThing(acked.thingId);
  }

  private onChatError(p: Record<string, unknown>): void {
    const message = text(p["message"]);
    const envelope = typeof p["envelopeId"] === "string" && p["envelopeId"] !== "" ? (p["envelopeId"] as string) : null;
    if (envelope === null && message.toLowerCase().includes("rate limit")) return;
    this.callbacks.onError(message, envelope);
  }
}
