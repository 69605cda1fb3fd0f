// A host client that records every record sent and answers from handlers.

import type { CommandRecord, QueryRecord } from "../../src/api/records";
import type { HostClient, Unsubscribe } from "../../src/host/types";
import { setHostClientForTests } from "../../src/host/host-client";

export type Answer = (record: Record<string, unknown>) => unknown;

export class FakeHost implements HostClient {
  readonly kind = "http" as const;
  readonly sent: Record<string, unknown>[] = [];
  private readonly answers = new Map<string, Answer>();
  readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  /** Answers records of one type; an Answer that throws rejects the call. */
  on(type: string, answer: Answer): this {
    this.answers.set(type, answer);
    return this;
  }

  sentOfType(type: string): Record<string, unknown>[] {
    return this.sent.filter((r) => r["type"] === type);
  }

  private async send(record: QueryRecord | CommandRecord): Promise<unknown> {
    const copy = JSON.parse(JSON.stringify(record)) as Record<string, unknown>;
    this.sent.push(copy);
    const answer = this.answers.get(record.type);
    if (!answer) throw new Error(`${record.type} is not available in this build`);
    return answer(copy);
  }

  query(record: QueryRecord): Promise<unknown> {
    return this.send(record);
  }

  command(record: CommandRecord): Promise<unknown> {
    return this.send(record);
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set?.delete(handler);
  }

  emit(event: string, payload: unknown): void {
    for (const fn of this.listeners.get(event) ?? []) fn(payload);
  }

  pickOpenFile = async (): Promise<string | null> => null;
  pickSaveFile = async (): Promise<string | null> => null;
  openUrl = async (): Promise<void> => undefined;
  scanQrCode = async (): Promise<string | null> => null;
  takePicture = async (): Promise<string> => "";
  getPendingDeepLinkUrls = async (): Promise<string[]> => [];
  onDeepLinkUrls = async (): Promise<Unsubscribe> => () => undefined;
  invokePlugin = async (): Promise<unknown> => undefined;
}

/** Puts a fresh fake host in place of the real client. */
export function useFakeHost(): FakeHost {
  const host = new FakeHost();
  setHostClientForTests(host);
  return host;
}
