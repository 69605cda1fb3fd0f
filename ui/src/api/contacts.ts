// API layer of contacts: message requests and their consent, blocks and
// abuse reports, acting-as handles. One function per Command; absent
// optional fields are sent as null.

import { commandHandler, queryHandler } from "../host/host-client";

/** The back end's consent record of one coordination collection (camelCase keys). */
export interface ContactConsentRecord {
  thingsCollectionThingId: string;
  consentState: "pending" | "accepted" | "refused" | string;
  role: "publisher" | "requester" | string;
  pendingId?: string | null;
  listingId?: string | null;
  listingSubjectHint?: string | null;
  redeemerActingAs?: string | null;
  publisherActingAs?: string | null;
  redeemerPublicNameHint?: string | null;
  counterpartyInstallId?: string | null;
  firstSeenAt?: string | null;
  updatedAt?: string | null;
}

function field(result: unknown, key: string): unknown {
  return typeof result === "object" && result !== null ? (result as Record<string, unknown>)[key] : undefined;
}

function orNull(value: string | null | undefined): string | null {
  return value === undefined ? null : value;
}

/** A consent record from an answer, or null when it is not one. */
export function readConsentRecord(value: unknown): ContactConsentRecord | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as Record<string, unknown>;
  if (typeof record["thingsCollectionThingId"] !== "string" || record["thingsCollectionThingId"] === "") return null;
  if (typeof record["consentState"] !== "string" || typeof record["role"] !== "string") return null;
  return record as unknown as ContactConsentRecord;
}

export interface AcceptContactInviteArgs {
  pendingId: string;
  thingsCollectionThingId: string;
  relayUrl?: string | null;
  myActingAs?: string | null;
  label?: string | null;
}

/** Accepts a request; gives the collection the conversation is in. */
export async function acceptContactInvite(args: AcceptContactInviteArgs): Promise<string> {
  const answer = await commandHandler({
    type: "AcceptContactInvite",
    pending_id: args.pendingId,
    things_collection_thing_id: args.thingsCollectionThingId,
    relay_url: orNull(args.relayUrl),
    my_acting_as: orNull(args.myActingAs),
    label: orNull(args.label),
  });
  const id = field(answer, "thingsCollectionThingId");
  return typeof id === "string" && id !== "" ? id : args.thingsCollectionThingId;
}

export interface RefuseContactInviteArgs {
  pendingId: string;
  thingsCollectionThingId: string;
  relayUrl?: string | null;
  alsoBlock?: boolean;
  counterpartyInstallId?: string | null;
}

export async function refuseContactInvite(args: RefuseContactInviteArgs): Promise<void> {
  await commandHandler({
    type: "RefuseContactInvite",
    pending_id: args.pendingId,
    things_collection_thing_id: args.thingsCollectionThingId,
    relay_url: orNull(args.relayUrl),
    also_block: args.alsoBlock ?? false,
    counterparty_install_id: orNull(args.counterpartyInstallId),
  });
}

export async function blockInstall(installId: string, reason: string | null): Promise<void> {
  await commandHandler({ type: "BlockInstall", install_id: installId, reason });
}

export interface ReportContactAbuseArgs {
  targetInstallId?: string | null;
  thingsCollectionThingId?: string | null;
  pendingId?: string | null;
  note?: string | null;
}

export async function reportContactAbuse(args: ReportContactAbuseArgs): Promise<void> {
  await commandHandler({
    type: "ReportContactAbuse",
    target_install_id: orNull(args.targetInstallId),
    things_collection_thing_id: orNull(args.thingsCollectionThingId),
    pending_id: orNull(args.pendingId),
    note: orNull(args.note),
  });
}

/** The pending requests to this user; records that are not consent records are left out. */
export async function listContactInboxRequests(): Promise<ContactConsentRecord[]> {
  const requests = field(await commandHandler({ type: "ListContactInboxRequests" }), "requests");
  if (!Array.isArray(requests)) return [];
  return requests.map(readConsentRecord).filter((r): r is ContactConsentRecord => r !== null);
}

export async function getContactConsent(collectionId: string): Promise<ContactConsentRecord | null> {
  const answer = await commandHandler({ type: "GetContactConsent", things_collection_thing_id: collectionId });
  return readConsentRecord(field(answer, "consent"));
}

export function listPendingContactInvites(): Promise<unknown> {
  return commandHandler({ type: "ListPendingContactInvites" });
}

export interface SubscribePendingContactArgs {
  pendingId?: string | null;
  thingsCollectionThingId?: string | null;
  relayUrl?: string | null;
  redeemerActingAs?: string | null;
  publisherActingAs?: string | null;
  listingId?: string | null;
  redeemerPublicNameHint?: string | null;
  listingSubjectHint?: string | null;
  counterpartyInstallId?: string | null;
  label?: string | null;
}

export function subscribePendingContact(args: SubscribePendingContactArgs): Promise<unknown> {
  return commandHandler({
    type: "SubscribePendingContact",
    pending_id: orNull(args.pendingId),
    things_collection_thing_id: orNull(args.thingsCollectionThingId),
    relay_url: orNull(args.relayUrl),
    redeemer_acting_as: orNull(args.redeemerActingAs),
    publisher_acting_as: orNull(args.publisherActingAs),
    listing_id: orNull(args.listingId),
    redeemer_public_name_hint: orNull(args.redeemerPublicNameHint),
    listing_subject_hint: orNull(args.listingSubjectHint),
    counterparty_install_id: orNull(args.counterpartyInstallId),
    label: orNull(args.label),
  });
}

export function listBlockedInstalls(): Promise<unknown> {
  return commandHandler({ type: "ListBlockedInstalls" });
}

export function listActingAsHandles(): Promise<unknown> {
  return commandHandler({ type: "ListActingAsHandles" });
}

export function setFocusedActingAs(id: string): Promise<unknown> {
  return commandHandler({ type: "SetFocusedActingAs", id });
}

/** The trimmed chat preview of a collection, or null when it has none or the query fails. */
export async function chatPreviewOf(collectionId: string): Promise<string | null> {
  try {
    const preview = field(await queryHandler({ type: "GetThingsCollectionChatPreview", things_collection_thing_id: collectionId, limit: 40 }), "preview");
    return typeof preview === "string" && preview.trim() !== "" ? preview.trim() : null;
  } catch {
    return null;
  }
}
