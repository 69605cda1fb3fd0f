// The page's one chat service, created by the connection module at start-up
// and reached by the chat view and the settings screens.

import type { ChatService } from "./chat-service";

let service: ChatService | null = null;

export function getChatService(): ChatService | null {
  return service;
}

export function setChatService(next: ChatService | null): void {
  service = next;
}
