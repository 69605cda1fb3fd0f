// Which collections offer the chat's "Add to People?" prompt: those marked as
// soft people invites (by the contact flows), until the prompt is dismissed.
// Both sets live for the page's lifetime.

const softPeopleInvites = new Set<string>();
const dismissedPrompts = new Set<string>();

export function markSoftPeopleInvite(collectionId: string): void {
  softPeopleInvites.add(collectionId);
  dismissedPrompts.delete(collectionId);
}

export function dismissAddToPeoplePrompt(collectionId: string): void {
  dismissedPrompts.add(collectionId);
}

export function shouldOfferAddToPeople(collectionId: string): boolean {
  return softPeopleInvites.has(collectionId) && !dismissedPrompts.has(collectionId);
}

/** Forgets both sets; for tests. */
export function resetContactPromptsForTests(): void {
  softPeopleInvites.clear();
  dismissedPrompts.clear();
}
