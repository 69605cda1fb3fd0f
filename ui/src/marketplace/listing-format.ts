// How a public listing reads in the UI: the title and preview rows of a
// marketplace hit, and the offer snapshot a deal keeps of the listing it
// started from (read tolerantly: it may come as JSON text, in either key
// style, from an older or newer publisher).

import type { MarketplaceHit, PreviewRow } from "../api/marketplace";
import { translate } from "../i18n/i18n";

export interface DealTermsLeg {
  amount: number;
  commodityDefinitionId: string;
  commodityLabel: string;
  unitSymbol: string;
}

export interface SuggestedDealTerms {
  giveLeg: DealTermsLeg | null;
  getLeg: DealTermsLeg | null;
}

export interface OfferSnapshot {
  listingId: string;
  direction: string;
  subjectText: string | null;
  publisherPublicNameHint: string | null;
  displayRows: PreviewRow[];
  summary: string;
  suggestedDealTerms: SuggestedDealTerms | null;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

const capitalized = (text: string): string => (text === "" ? text : text.charAt(0).toUpperCase() + text.slice(1));

/** "Offer", "Request", another direction with a capital first letter, or "Intent" for none. */
export function formatIntentDirection(direction: string | null | undefined): string {
  const trimmed = (direction ?? "").trim();
  const lower = trimmed.toLowerCase();
  if (lower === "offer") return translate("market.directionOffer");
  if (lower === "request") return translate("market.directionRequest");
  return trimmed === "" ? translate("market.directionIntent") : capitalized(trimmed);
}

/** The trimmed subject; "Untitled subject" for none or a bare thing id. */
export function formatIntentSubject(subject: string | null | undefined): string {
  const trimmed = (subject ?? "").trim();
  return trimmed === "" || UUID.test(trimmed) ? translate("market.untitledSubject") : trimmed;
}

interface TitleParts {
  direction?: string | null;
  subject_text?: string | null;
  publisher_public_name_hint?: string | null;
}

/** "[publisher · ]direction · subject". */
export function formatMarketplaceHitTitle(hit: TitleParts): string {
  const title = `${formatIntentDirection(hit.direction)} · ${formatIntentSubject(hit.subject_text)}`;
  const name = (hit.publisher_public_name_hint ?? "").trim();
  return name === "" ? title : `${name} · ${title}`;
}

const blank = (text: string | null | undefined): boolean => (text ?? "").trim() === "";

/** The publisher's name, then the listing's own rows, else its direction and subject. */
export function marketplaceHitPreviewRows(hit: TitleParts & { display_rows?: readonly PreviewRow[] | null }): PreviewRow[] {
  const rows: PreviewRow[] = [];
  const name = (hit.publisher_public_name_hint ?? "").trim();
  if (name !== "") rows.push({ field_id: "publisherPublicNameHint", label: translate("market.rowFrom"), value: name });
  const own = (hit.display_rows ?? []).filter((r) => !blank(r.label) || !blank(r.value));
  if (own.length > 0) rows.push(...own.map((r) => ({ field_id: r.field_id, label: r.label, value: r.value })));
  else {
    rows.push({ field_id: "direction", label: translate("market.rowDirection"), value: formatIntentDirection(hit.direction) });
    rows.push({ field_id: "subject", label: translate("market.rowSubject"), value: formatIntentSubject(hit.subject_text) });
  }
  return rows;
}

// ---- Offer snapshots ---------------------------------------------------------------

const SNAPSHOT_KEYS = [
  "listingId",
  "listing_id",
  "direction",
  "subjectText",
  "subject_text",
  "displayRows",
  "display_rows",
  "suggestedDealTerms",
  "suggested_deal_terms",
  "publisherPublicNameHint",
  "publisher_public_name_hint",
];
/** Keys that make the snapshot's own fields, never rows of their own. */
const NOT_ROWS = new Set([...SNAPSHOT_KEYS, "subject", "summary"]);

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);

function valueText(value: unknown): string {
  if (typeof value === "string") return value.trim();
  if (value === null || value === undefined) return "";
  return typeof value === "object" ? JSON.stringify(value) : String(value).trim();
}

function firstText(o: Json, keys: readonly string[]): string | null {
  for (const key of keys) {
    const v = o[key];
    if (typeof v === "string" && v.trim() !== "") return v.trim();
  }
  return null;
}

/** A member by its camel-case key, else its snake-case one. */
function member(o: Json, camel: string, snake: string): unknown {
  return camel in o ? o[camel] : o[snake];
}

function readLeg(value: unknown): DealTermsLeg | null {
  if (!isObject(value)) return null;
  const raw = value["amount"];
  const amount = typeof raw === "number" ? raw : typeof raw === "string" && raw.trim() !== "" ? Number(raw.trim()) : Number.NaN;
  if (!Number.isFinite(amount) || amount <= 0) return null;
  const definition = valueText(member(value, "commodityDefinitionId", "commodity_definition_id"));
  const unit = valueText(member(value, "unitSymbol", "unit_symbol"));
  if (definition === "" || unit === "") return null;
  const label = valueText(member(value, "commodityLabel", "commodity_label"));
  return { amount, commodityDefinitionId: definition, commodityLabel: label === "" ? definition : label, unitSymbol: unit };
}

function readTerms(value: unknown): SuggestedDealTerms | null {
  if (!isObject(value)) return null;
  const giveLeg = readLeg(member(value, "giveLeg", "give_leg"));
  const getLeg = readLeg(member(value, "getLeg", "get_leg"));
  return giveLeg || getLeg ? { giveLeg, getLeg } : null;
}

function readRows(o: Json): PreviewRow[] {
  const list = member(o, "displayRows", "display_rows");
  const rows: PreviewRow[] = [];
  if (Array.isArray(list)) {
    for (const item of list) {
      if (!isObject(item)) continue;
      const label = valueText(item["label"]);
      const value = valueText(item["value"]);
      if (label === "" && value === "") continue;
      const fieldId = valueText(member(item, "fieldId", "field_id"));
      rows.push({ field_id: fieldId, label: label === "" ? capitalized(fieldId) : label, value });
    }
  }
  if (rows.length > 0) return rows;
  for (const [key, value] of Object.entries(o)) {
    if (NOT_ROWS.has(key) || value === null || isObject(value)) continue;
    const text = valueText(value);
    if (text !== "") rows.push({ field_id: key, label: capitalized(key), value: text });
  }
  return rows;
}

/** The offer snapshot a field value carries, or null when it carries none. */
export function parseOfferSnapshot(value: unknown): OfferSnapshot | null {
  let v = value;
  for (let i = 0; i < 3 && typeof v === "string"; i += 1) {
    const trimmed = v.trim();
    // A quoted text is JSON text kept inside JSON text.
    if (!/^[{["]/.test(trimmed)) return null;
    try {
      v = JSON.parse(trimmed) as unknown;
    } catch {
      return null;
    }
  }
  if (!isObject(v)) return null;
  const o = v;
  const known = SNAPSHOT_KEYS.some((k) => k in o) || ("subject" in o && ("quantity" in o || "terms" in o || "summary" in o));
  if (!known) return null;
  return {
    listingId: firstText(o, ["listingId", "listing_id"]) ?? "",
    direction: firstText(o, ["direction"]) ?? "",
    subjectText: firstText(o, ["subjectText", "subject_text", "subject"]),
    publisherPublicNameHint: firstText(o, ["publisherPublicNameHint", "publisher_public_name_hint"]),
    displayRows: readRows(o),
    summary: firstText(o, ["summary"]) ?? "",
    suggestedDealTerms: readTerms(member(o, "suggestedDealTerms", "suggested_deal_terms")),
  };
}

export function formatOfferSnapshotTitle(snapshot: OfferSnapshot): string {
  return formatMarketplaceHitTitle({
    direction: snapshot.direction,
    subject_text: snapshot.subjectText,
    publisher_public_name_hint: snapshot.publisherPublicNameHint,
  });
}

/** The snapshot's preview rows, then its listing id. */
export function offerSnapshotDetailRows(snapshot: OfferSnapshot): PreviewRow[] {
  const rows = marketplaceHitPreviewRows({
    direction: snapshot.direction,
    subject_text: snapshot.subjectText,
    publisher_public_name_hint: snapshot.publisherPublicNameHint,
    display_rows: snapshot.displayRows,
  });
  if (!blank(snapshot.listingId)) rows.push({ field_id: "listingId", label: translate("market.rowListing"), value: snapshot.listingId.trim() });
  return rows;
}

/** What the header search lists for a hit: the title, the subtitle and where it is. */
export function marketplaceHitSubtitle(hit: MarketplaceHit): string {
  return translate(hit.contact_capability_id ? "market.publicListing" : "market.publicListingNoContact");
}
