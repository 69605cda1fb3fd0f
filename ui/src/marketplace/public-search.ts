// The header search's public mode: the marketplace searches, their hits as
// search results, opening one (the listing's preview) and answering it
// (asking its publisher for contact, then the conversation).

import {
  contactFromPublicListing,
  marketplaceBySubject,
  marketplaceNear,
  MARKETPLACE_DEFAULT_LIMIT,
  type MarketplaceHit,
  type PreviewRow,
} from "../api/marketplace";
import { joinThingsCollection } from "../api/relay";
import { relayUrlInput } from "../elements";
import { promptContactPublicNameIfNeeded } from "../forms/publish";
import { errorMessage } from "../host/host-client";
import { openCoordinationContact } from "../nav/open-things";
import { relayHostOf } from "../pairing/invite-model";
import { normaliseRelayUrl } from "../relay/connection";
import { confirmOtherRelayHost, type OtherRelayTexts } from "../relay/other-relay";
import { isCoordinationThingsCollection, uiState } from "../state/ui-state";
import { formatMarketplaceHitTitle, marketplaceHitPreviewRows, marketplaceHitSubtitle } from "./listing-format";
import { translate } from "../i18n/i18n";
import { showCommandToast } from "../sheets/toast";

export const PUBLIC_NEAR_RADIUS_KM = 25;
export const POSITION_TIMEOUT_MS = 8000;
export const PUBLIC_HIT_PREFIX = "public:";

/** A public listing as a header search result (the shape of a local search hit). */
export interface PublicSearchHit {
  kind: "thing";
  id: string;
  label: string;
  subtitle: string;
  thingType: "public_listing";
  location?: { precision: "exact"; lat: number; lng: number; radiusM: 0; geohash: string | null };
  navigation: { publicListingId: string; contactCapabilityId?: string; displayRows: PreviewRow[] };
}

export interface Position {
  lat: number;
  lng: number;
}

/** The device's position (low accuracy), or null when there is none within the time-out. */
export function devicePosition(timeoutMs = POSITION_TIMEOUT_MS): Promise<Position | null> {
  const geo = typeof navigator !== "undefined" ? navigator.geolocation : undefined;
  if (!geo) return Promise.resolve(null);
  return new Promise((resolve) => {
    geo.getCurrentPosition(
      (p) => resolve({ lat: p.coords.latitude, lng: p.coords.longitude }),
      () => resolve(null),
      { enableHighAccuracy: false, timeout: timeoutMs },
    );
  });
}

export function publicSearchHit(hit: MarketplaceHit): PublicSearchHit {
  const out: PublicSearchHit = {
    kind: "thing",
    id: `${PUBLIC_HIT_PREFIX}${hit.listing_id}`,
    label: formatMarketplaceHitTitle(hit),
    subtitle: marketplaceHitSubtitle(hit),
    thingType: "public_listing",
    navigation: { publicListingId: hit.listing_id, displayRows: marketplaceHitPreviewRows(hit) },
  };
  if (hit.contact_capability_id) out.navigation.contactCapabilityId = hit.contact_capability_id;
  if (typeof hit.lat === "number" && typeof hit.lon === "number") {
    out.location = { precision: "exact", lat: hit.lat, lng: hit.lon, radiusM: 0, geohash: hit.geo_hash ?? null };
  }
  return out;
}

/**
 * The open listings for the trimmed text; in map mode without text, those
 * within 25 km of the device (every listing when it has no position).
 * Withdrawn listings never show.
 */
export async function searchPublicListings(
  query: string,
  mapMode: boolean,
  position: () => Promise<Position | null> = devicePosition,
): Promise<PublicSearchHit[]> {
  const text = query.trim();
  let hits: MarketplaceHit[];
  if (mapMode && text === "") {
    const here = await position();
    hits = here
      ? await marketplaceNear(here.lat, here.lng, PUBLIC_NEAR_RADIUS_KM, MARKETPLACE_DEFAULT_LIMIT)
      : await marketplaceBySubject("", MARKETPLACE_DEFAULT_LIMIT);
  } else {
    hits = await marketplaceBySubject(text, MARKETPLACE_DEFAULT_LIMIT);
  }
  return hits.filter((h) => h.tombstone !== true).map(publicSearchHit);
}

/** Why a listing cannot be answered, or null when it can: one published without a contact capability never can. */
export function contactUnavailableReason(contactCapabilityId: string | null | undefined): string | null {
  return contactCapabilityId ? null : translate("contact.listingContactUnavailable");
}

/** The sheet that asks before the publisher's relay, on another host than this device's, takes the session. */
function publisherRelayTexts(): OtherRelayTexts {
  return {
    overlay: "contact-relay-confirm",
    backdropClass: "pair-overlay contact-relay-confirm-overlay",
    panelClass: "pair-sheet contact-relay-confirm-sheet",
    title: translate("contact.otherRelayTitle"),
    text: translate("contact.otherRelayText"),
    connect: translate("contact.otherRelayConnect"),
    cancel: translate("common.cancel"),
  };
}

/**
 * Answers a listing (its Respond): asks for the public name when Me has none
 * and asks the publisher for contact. The publisher's relay names the
 * conversation's collection, which must not be one of this device's own of
 * another kind; on another relay host than this device's the person is asked
 * first (the session, with every collection it carries, moves there), and
 * declining leaves Settings and the session as they are. Then the relay is
 * kept in Settings and the conversation opens once its relay join is done.
 * A failure is a toast.
 */
export async function respondToPublicListing(listingId: string, contactCapabilityId: string): Promise<void> {
  const why = contactUnavailableReason(contactCapabilityId);
  if (why !== null) {
    showCommandToast(why);
    return;
  }
  try {
    const name = await promptContactPublicNameIfNeeded();
    if (name.kind === "abort") return;
    const contact = await contactFromPublicListing(listingId, contactCapabilityId, null, name.publicNameHint);
    const collectionId = contact.thingsCollectionThingId;
    if (uiState.thingsCollections.has(collectionId) && !isCoordinationThingsCollection(collectionId)) {
      showCommandToast(translate("contact.notAConversation"));
      return;
    }
    const relayUrl = contact.relayUrl ? normaliseRelayUrl(contact.relayUrl) : "";
    if (relayUrl !== "") {
      const own = normaliseRelayUrl(relayUrlInput.value) || null;
      const moves = relayHostOf(relayUrl) !== (own ? relayHostOf(own) : null);
      const agreed = await confirmOtherRelayHost(relayUrl, own, publisherRelayTexts(), () => new Error("declined")).then(
        () => true,
        () => false,
      );
      if (!agreed) return;
      relayUrlInput.value = relayUrl;
      // The session goes where the conversation is kept.
      if (moves) await joinThingsCollection(relayUrl, collectionId, contact.label);
    }
    await openCoordinationContact(collectionId, contact.label, true);
  } catch (err) {
    console.warn("public contact failed", err);
    showCommandToast(errorMessage(err));
  }
}
