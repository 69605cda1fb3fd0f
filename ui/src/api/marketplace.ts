// API layer of the public listings: publishing and withdrawing the listing of
// a governed thing, the marketplace searches by place and by text, and
// asking a listing's publisher for contact.

import { commandHandler, queryHandler } from "../host/host-client";

export const MARKETPLACE_DEFAULT_LIMIT = 50;

/** One row a listing shows: a field's label and its value as text. */
export interface PreviewRow {
  field_id: string;
  label: string;
  value: string;
}

/** One item of the marketplace searches' answers (snake_case, as the back end writes it). */
export interface MarketplaceHit {
  listing_id: string;
  source_thing_id?: string;
  tombstone?: boolean;
  direction?: string;
  subject_text?: string | null;
  publisher_public_name_hint?: string | null;
  display_rows?: PreviewRow[];
  /** Absent when the listing cannot be contacted. */
  contact_capability_id?: string | null;
  lat?: number | null;
  lon?: number | null;
  geo_hash?: string | null;
  distance_km?: number | null;
}

function text(answer: unknown, key: string): string | null {
  const value = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>)[key] : undefined;
  return typeof value === "string" ? value : null;
}

function items(answer: unknown): MarketplaceHit[] {
  const list = typeof answer === "object" && answer !== null ? (answer as { items?: unknown }).items : undefined;
  return Array.isArray(list) ? (list.filter((h) => typeof h === "object" && h !== null) as MarketplaceHit[]) : [];
}

/** A listing just published: its id and what names it. */
export interface PublishedListing {
  listingId: string | null;
  direction: string | null;
  subjectText: string | null;
  publisherPublicNameHint: string | null;
}

/** Publishes the governed thing as a public listing. */
export async function publishPublicListing(thingId: string, publicNameHint: string | null = null): Promise<PublishedListing> {
  const answer = await commandHandler({ type: "PublishPublicListing", thing_id: thingId, public_name_hint: publicNameHint });
  return {
    listingId: text(answer, "listingId"),
    direction: text(answer, "direction"),
    subjectText: text(answer, "subjectText"),
    publisherPublicNameHint: text(answer, "publisherPublicNameHint"),
  };
}

/** Withdraws a listing this device published; the answer as it stands. */
export function withdrawPublicListing(listingId: string): Promise<unknown> {
  return commandHandler({ type: "WithdrawPublicListing", listing_id: listingId });
}

/** Withdraws the listing this device last published for the thing; the tombstone's id. */
export async function withdrawPublicListingForThing(thingId: string): Promise<string | null> {
  return text(await commandHandler({ type: "WithdrawPublicListingForThing", thing_id: thingId }), "listingId");
}

/** Open listings within the radius of the place, nearest first. */
export async function marketplaceNear(lat: number, lng: number, radiusKm: number, limit = MARKETPLACE_DEFAULT_LIMIT): Promise<MarketplaceHit[]> {
  return items(await queryHandler({ type: "MarketplaceListingsNear", center_lat: lat, center_lng: lng, radius_km: radiusKm, limit }));
}

/** Open listings whose subject, tags, direction or publisher name hold the text (every listing for an empty text). */
export async function marketplaceBySubject(query: string, limit = MARKETPLACE_DEFAULT_LIMIT): Promise<MarketplaceHit[]> {
  return items(await queryHandler({ type: "MarketplaceListingsBySubject", query, limit }));
}

/** What asking a listing's publisher for contact gives: the coordination collection to open, its relay and label. */
export interface PublicContact {
  thingsCollectionThingId: string;
  relayUrl: string | null;
  label: string;
}

/** Asks the publisher of a listing for contact through the listing's capability. */
export async function contactFromPublicListing(
  listingId: string,
  contactCapabilityId: string,
  myActingAs: string | null = null,
  publicNameHint: string | null = null,
): Promise<PublicContact> {
  const answer = await commandHandler({
    type: "ContactFromPublicListing",
    listing_id: listingId,
    contact_capability_id: contactCapabilityId,
    my_acting_as: myActingAs,
    public_name_hint: publicNameHint,
  });
  const collection = text(answer, "thingsCollectionThingId");
  if (!collection) throw new Error("the contact request gave no conversation");
  return { thingsCollectionThingId: collection, relayUrl: text(answer, "relayUrl"), label: text(answer, "label") ?? "" };
}
