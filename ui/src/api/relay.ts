// The relay session's Commands (joining, subscribing, leaving a Things
// collection) and the chat records: sending, read marks, a collection's
// messages and their delivery state.

import { commandHandler, queryHandler } from "../host/host-client";

/** A chat message as the back end reports it (`ChatMessageDto`, "chat:received"). */
export interface ChatMessageRecord {
  id: string;
  thingsCollectionId: string;
  thingId: string;
  from: string;
  text: string;
  createdTs: string;
  relayTs: string | null;
  isMine: boolean;
  attachedThingId?: string;
  relayAcked?: boolean;
  allPersonsDelivered?: boolean;
  allPersonsRead?: boolean;
}

/** One message's delivery and read state (`ChatDeliveryStateDto`). */
export interface ChatDeliveryRecord {
  messageId: string;
  relayAcked: boolean;
  allPersonsDelivered: boolean;
  allPersonsRead: boolean;
}

function answeredThingId(answer: unknown, given: string): string {
  const id = answer && typeof answer === "object" ? (answer as { thingId?: unknown }).thingId : undefined;
  return typeof id === "string" && id !== "" ? id : given;
}

/** Connects the relay session for a collection; answers the collection's root id. */
export async function joinThingsCollection(relayUrl: string, collectionId: string, label?: string): Promise<string> {
  const answer = await commandHandler({
    type: "JoinThingsCollection",
    relay_url: relayUrl,
    things_collection_thing_id: collectionId,
    ...(label !== undefined ? { label } : {}),
  });
  return answeredThingId(answer, collectionId);
}

/** Adds a collection to the running session; answers the collection's root id. */
export async function subscribeThingsCollection(collectionId: string, label?: string): Promise<string> {
  const answer = await commandHandler({
    type: "SubscribeThingsCollection",
    things_collection_thing_id: collectionId,
    ...(label !== undefined ? { label } : {}),
  });
  return answeredThingId(answer, collectionId);
}

export async function leaveThingsCollection(): Promise<void> {
  await commandHandler({ type: "LeaveThingsCollection" });
}

/** The relay this device's last connect reached, saved by the back end; null when none is. */
export async function getLastRelayUrl(): Promise<string | null> {
  const answer = (await queryHandler({ type: "GetConnectionStatus" })) as { lastRelayUrl?: unknown } | null;
  const url = answer && typeof answer === "object" ? answer.lastRelayUrl : null;
  return typeof url === "string" && url.trim() !== "" ? url : null;
}

export async function getPresenceThingsCollectionId(): Promise<string | null> {
  const id = await queryHandler({ type: "GetPresenceThingsCollectionId" });
  return typeof id === "string" && id.trim() !== "" ? id : null;
}

/** Sends a message in a thing's chat (the oldest collection's without one); answers its id. */
export async function sendChatMessage(text: string, thingId?: string): Promise<string | null> {
  const answer = await commandHandler({ type: "SendChat", text, ...(thingId !== undefined ? { thing_id: thingId } : {}) });
  const id = answer && typeof answer === "object" ? (answer as { messageId?: unknown }).messageId : undefined;
  return typeof id === "string" ? id : null;
}

export async function markChatReadUpTo(thingId: string, messageId: string): Promise<void> {
  await commandHandler({ type: "MarkChatReadUpTo", thing_id: thingId, message_id: messageId });
}

function records<T>(answer: unknown): T[] {
  return Array.isArray(answer) ? (answer.filter((r) => r && typeof r === "object") as T[]) : [];
}

/** The chat of a collection, named by its root id, oldest first. */
export async function getCollectionMessages(collectionId: string): Promise<ChatMessageRecord[]> {
  return records<ChatMessageRecord>(await queryHandler({ type: "GetMessages", thing_id: collectionId }));
}

/** The chat of one thing with the messages attached to it, oldest first. */
export async function getTopicMessages(thingId: string): Promise<ChatMessageRecord[]> {
  return records<ChatMessageRecord>(await queryHandler({ type: "GetThingMessages", thing_id: thingId }));
}

export async function getChatDeliveryState(thingId: string, messageIds: string[]): Promise<Record<string, unknown>[]> {
  return records<Record<string, unknown>>(
    await queryHandler({ type: "GetChatDeliveryState", thing_id: thingId, message_ids: messageIds }),
  );
}
