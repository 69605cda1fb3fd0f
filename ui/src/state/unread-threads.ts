// The unread messages of things' own chat threads (not the collection's
// thread), by thing: what the Chat list leads to and what marks a thing's
// row. Kept by things/unread-counts, which also counts them per collection.

/** Unread messages of one thing's thread. */
export interface ThingThreadUnread {
  thingId: string;
  collectionId: string;
  count: number;
  /** The newest of them, which opening the thread leads to. */
  lastMessageId: string;
  lastCreatedTs: string;
}

const threads = new Map<string, ThingThreadUnread>();

/** One more unread message in a thing's thread. */
export function noteThingThreadMessage(collectionId: string, message: { id: string; thingId: string; createdTs: string }): void {
  const known = threads.get(message.thingId);
  const newer = !known || message.createdTs >= known.lastCreatedTs;
  threads.set(message.thingId, {
    thingId: message.thingId,
    collectionId,
    count: (known?.count ?? 0) + 1,
    lastMessageId: newer ? message.id : (known?.lastMessageId ?? message.id),
    lastCreatedTs: newer ? message.createdTs : (known?.lastCreatedTs ?? message.createdTs),
  });
}

/** The unread thing threads of a collection, the newest first. */
export function unreadThingThreads(collectionId: string): ThingThreadUnread[] {
  return [...threads.values()]
    .filter((t) => t.collectionId === collectionId && t.count > 0)
    .sort((a, b) => (a.lastCreatedTs < b.lastCreatedTs ? 1 : a.lastCreatedTs > b.lastCreatedTs ? -1 : 0));
}

export function thingThreadUnread(thingId: string): number {
  return threads.get(thingId)?.count ?? 0;
}

/** Takes a thing's thread off; answers what it held. */
export function takeThingThread(thingId: string): ThingThreadUnread | null {
  const thread = threads.get(thingId) ?? null;
  threads.delete(thingId);
  return thread;
}

/** Forgets every thread; for tests. */
export function resetUnreadThreadsForTests(): void {
  threads.clear();
}
