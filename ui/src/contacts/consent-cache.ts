// The page's consent cache: the last consent record seen per coordination
// collection, and the rules that give a message request its title, its
// ordinal among the requests of one listing and its place in the Inbox.
// The soft people invites and dismissed prompts live beside it
// (state/contact-prompts). Everything here lives for the page's lifetime.

import {
  getContactConsent,
  listContactInboxRequests,
  type ContactConsentRecord,
} from "../api/contacts";
import { translate } from "../i18n/i18n";
import { markCoordinationThingsCollection, thingsCollectionAttentionFor } from "../state/ui-state";

export type { ContactConsentRecord } from "../api/contacts";
export { dismissAddToPeoplePrompt, markSoftPeopleInvite, shouldOfferAddToPeople } from "../state/contact-prompts";

const cache = new Map<string, ContactConsentRecord>();

export function cachedContactConsent(collectionId: string): ContactConsentRecord | null {
  return cache.get(collectionId) ?? null;
}

export function setCachedContactConsent(record: ContactConsentRecord): void {
  cache.set(record.thingsCollectionThingId, record);
  markCoordinationThingsCollection(record.thingsCollectionThingId);
}

export function clearCachedContactConsent(collectionId: string): void {
  cache.delete(collectionId);
}

/** Stores the record under its new state (after a decision). */
export function setCachedConsentState(collectionId: string, state: "accepted" | "refused"): void {
  const record = cache.get(collectionId);
  if (record) cache.set(collectionId, { ...record, consentState: state });
}

function isPending(record: ContactConsentRecord | null): boolean {
  return record?.consentState === "pending";
}

export function isPendingConsentCollection(id: string): boolean {
  const record = cachedContactConsent(id);
  return isPending(record) && record?.role === "publisher";
}

export function isPendingRequesterCollection(id: string): boolean {
  const record = cachedContactConsent(id);
  return isPending(record) && record?.role === "requester";
}

export function isAnyPendingConsentCollection(id: string): boolean {
  return isPending(cachedContactConsent(id));
}

function isInboxRequest(record: ContactConsentRecord): boolean {
  return record.consentState === "pending" && record.role === "publisher" && thingsCollectionAttentionFor(record.thingsCollectionThingId) !== "archived";
}

export function pendingInboxRequests(): ContactConsentRecord[] {
  return [...cache.values()].filter(isInboxRequest);
}

export function hasVisibleInboxRequests(): boolean {
  return pendingInboxRequests().length > 0;
}

/** Asks the back end for the requests and brings the cache in line; on failure the cache stays and no request is given. */
export async function refreshContactInboxCache(): Promise<ContactConsentRecord[]> {
  let requests: ContactConsentRecord[];
  try {
    requests = await listContactInboxRequests();
  } catch {
    return [];
  }
  const answered = new Set(requests.map((r) => r.thingsCollectionThingId));
  for (const [id, record] of cache) {
    if (record.consentState === "pending" && record.role === "publisher" && !answered.has(id)) cache.delete(id);
  }
  for (const record of requests) setCachedContactConsent(record);
  return requests;
}

/** The collection's record from the back end; a failure gives the cached one. */
export async function fetchContactConsent(collectionId: string): Promise<ContactConsentRecord | null> {
  let record: ContactConsentRecord | null;
  try {
    record = await getContactConsent(collectionId);
  } catch {
    return cachedContactConsent(collectionId);
  }
  if (record) setCachedContactConsent(record);
  else clearCachedContactConsent(collectionId);
  return record;
}

/** No automatic device prompt for a collection that awaits consent, nor for the request's own counterparty. */
export function shouldSuppressInstallClassifyPrompt(collectionId: string, installId: string): boolean {
  const record = cachedContactConsent(collectionId);
  if (!record) return false;
  return isPending(record) || record.counterpartyInstallId === installId;
}

// ---- Names and labels ----------------------------------------------------------------

/** A public name: trimmed, not empty, and neither "Me" nor "Unknown Person". */
export function usablePublicNameHint(text: string | null | undefined): string | null {
  const trimmed = (text ?? "").trim();
  if (trimmed === "" || trimmed === "Me" || trimmed === "Unknown Person") return null;
  return trimmed;
}

export function contactNameHintForInstall(installId: string): string | null {
  for (const record of cache.values()) {
    if (record.role === "publisher" && record.counterpartyInstallId === installId) {
      const name = usablePublicNameHint(record.redeemerPublicNameHint);
      if (name) return name;
    }
  }
  return null;
}

export function contactRequestArrivalAt(record: ContactConsentRecord): string {
  return (record.firstSeenAt ?? "").trim() || (record.updatedAt ?? "").trim() || "";
}

export function contactRequestTitle(record: ContactConsentRecord): string {
  const subject = (record.listingSubjectHint ?? "").trim();
  if (subject !== "") return subject;
  const listing = (record.listingId ?? "").trim();
  const id = listing.slice(0, 8);
  if (listing !== "") return translate("contact.listingFallbackTitle", { id });
  return translate("contact.genericRequestTitle");
}

export function contactRequestName(record: ContactConsentRecord): string | null {
  return usablePublicNameHint(record.redeemerPublicNameHint);
}

function listingOf(record: ContactConsentRecord): string {
  return (record.listingId ?? "").trim();
}

function byArrivalThenId(a: ContactConsentRecord, b: ContactConsentRecord): number {
  const at = contactRequestArrivalAt(a);
  const bt = contactRequestArrivalAt(b);
  if (at !== bt) return at < bt ? -1 : 1;
  return a.thingsCollectionThingId < b.thingsCollectionThingId ? -1 : a.thingsCollectionThingId > b.thingsCollectionThingId ? 1 : 0;
}

/** The 1-based position among the requests of the same listing, or null when it shares its listing with none. */
export function contactRequestOrdinalAmong(record: ContactConsentRecord, list: readonly ContactConsentRecord[]): number | null {
  const listing = listingOf(record);
  if (listing === "") return null;
  const same = list.filter((r) => listingOf(r) === listing).sort(byArrivalThenId);
  if (same.length < 2) return null;
  const index = same.findIndex((r) => r.thingsCollectionThingId === record.thingsCollectionThingId);
  return index < 0 ? null : index + 1;
}

export function contactRequestMeta(record: ContactConsentRecord, list: readonly ContactConsentRecord[] = [record]): string {
  const name = contactRequestName(record);
  const ordinal = contactRequestOrdinalAmong(record, list);
  const from = name ? translate("contact.fromName", { name }) : "";
  if (ordinal !== null && name) return translate("contact.metaWithOrdinal", { n: ordinal, from });
  if (ordinal !== null) return translate("contact.ordinalOnly", { n: ordinal });
  return from;
}

export interface ContactRequestLabelParts {
  title: string;
  meta: string;
  preview?: string;
}

export function contactRequestLabelParts(
  record: ContactConsentRecord,
  list: readonly ContactConsentRecord[],
  preview?: string | null,
): ContactRequestLabelParts {
  const parts: ContactRequestLabelParts = { title: contactRequestTitle(record), meta: contactRequestMeta(record, list) };
  const trimmed = (preview ?? "").trim();
  if (trimmed !== "") parts.preview = trimmed;
  return parts;
}

export function formatContactRequestLabel(record: ContactConsentRecord, list: readonly ContactConsentRecord[] = pendingInboxRequests()): string {
  const { title, meta } = contactRequestLabelParts(record, list);
  return meta === "" ? title : `${title} — ${meta}`;
}

/** Newer listing groups first; inside a group the earlier arrival first. */
export function sortContactInboxRequests(list: readonly ContactConsentRecord[]): ContactConsentRecord[] {
  const latest = new Map<string, string>();
  for (const r of list) {
    const listing = listingOf(r);
    if (listing === "") continue;
    const at = contactRequestArrivalAt(r);
    if (!latest.has(listing) || at > (latest.get(listing) ?? "")) latest.set(listing, at);
  }
  const key = (r: ContactConsentRecord) => {
    const listing = listingOf(r);
    return listing !== "" ? (latest.get(listing) ?? "") : contactRequestArrivalAt(r);
  };
  return [...list].sort((a, b) => {
    const ka = key(a);
    const kb = key(b);
    if (ka !== kb) return ka > kb ? -1 : 1;
    const la = listingOf(a);
    const lb = listingOf(b);
    if (la === lb && la !== "") return byArrivalThenId(a, b);
    if (la !== lb) return la < lb ? -1 : 1;
    const ia = a.thingsCollectionThingId;
    const ib = b.thingsCollectionThingId;
    return ia > ib ? -1 : ia < ib ? 1 : 0;
  });
}

/** The label of a new coordination collection: "{name} · {subject} #{n}", parts left out when missing. */
export function coordinationCollectionLabel(name: string | null | undefined, subject: string | null | undefined, ordinal: number): string {
  const n = Math.max(1, Math.trunc(Number.isFinite(ordinal) ? ordinal : 1));
  const parts = [(name ?? "").trim(), (subject ?? "").trim()].filter((p) => p !== "");
  return parts.length === 0 ? `#${n}` : `${parts.join(" · ")} #${n}`;
}

/** Forgets every record; for tests. */
export function resetConsentCacheForTests(): void {
  cache.clear();
}
