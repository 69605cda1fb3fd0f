// The pure rules of sharing and joining: reading an invite and a redeem
// result, the sharing link, telling a manual code from a link, the join
// input's formatting, the countdown, and the inviter's name.

import { translate } from "../i18n/i18n";

export const INCOMPLETE_INVITE = "Invite response from app was incomplete";

export interface Invite {
  pendingId: string;
  pairUrl: string;
  deepLink: string;
  manualCode: string;
  expiresAt: string;
}

export interface RedeemResult {
  thingsCollectionThingId: string;
  labelHint: string | null;
  relayUrl: string;
  hostInstallId: string;
  hostNameHint: string | null;
  /** The invite redeemed; the grouping claim names it so that the inviting device can tell it invited this one. */
  pairInviteId: string | null;
  groupingSurveyRequired: boolean;
}

function text(raw: Record<string, unknown>, camel: string, snake: string): string {
  const value = raw[camel] ?? raw[snake];
  return typeof value === "string" ? value : "";
}

/** Each field from its camelCase key, else its snake_case key; refused without a code or any link. */
export function readInvite(raw: unknown): Invite {
  const r = typeof raw === "object" && raw !== null ? (raw as Record<string, unknown>) : {};
  const invite = {
    pendingId: text(r, "pendingId", "pending_id"),
    pairUrl: text(r, "pairUrl", "pair_url"),
    deepLink: text(r, "deepLink", "deep_link"),
    manualCode: text(r, "manualCode", "manual_code"),
    expiresAt: text(r, "expiresAt", "expires_at"),
  };
  if (invite.manualCode === "" || (invite.pairUrl === "" && invite.deepLink === "")) throw new Error(INCOMPLETE_INVITE);
  return invite;
}

export function readRedeemResult(raw: unknown): RedeemResult {
  const r = typeof raw === "object" && raw !== null ? (raw as Record<string, unknown>) : {};
  const opt = (key: string) => (typeof r[key] === "string" ? (r[key] as string) : null);
  return {
    thingsCollectionThingId: opt("thingsCollectionThingId") ?? "",
    labelHint: opt("labelHint"),
    relayUrl: opt("relayUrl") ?? "",
    hostInstallId: opt("hostInstallId") ?? "",
    hostNameHint: opt("hostNameHint"),
    pairInviteId: opt("pairInviteId"),
    groupingSurveyRequired: r["groupingSurveyRequired"] !== false,
  };
}

/** "wss://h/ws" gives "https://h", "ws://" gives "http://", web origins stay; anything else none. */
export function relayWebOrigin(relayUrl: string): string | null {
  const url = relayUrl.trim();
  for (const [prefix, scheme] of [
    ["wss://", "https://"],
    ["ws://", "http://"],
    ["https://", "https://"],
    ["http://", "http://"],
  ] as const) {
    if (!url.startsWith(prefix)) continue;
    const rest = url.slice(prefix.length);
    const slash = rest.indexOf("/");
    const host = slash < 0 ? rest : rest.slice(0, slash);
    return host === "" ? null : scheme + host;
  }
  return null;
}

const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "0.0.0.0"]);

export interface PageAddress {
  protocol: string;
  hostname: string;
  origin: string;
}

/** The link the QR code and the copy button carry. */
export function resolveSharingLink(invite: Invite, configuredRelayUrl: string | null, page: PageAddress | null): string {
  const base = invite.deepLink || invite.pairUrl;
  const q = base.indexOf("?");
  const query = q < 0 ? "" : base.slice(q);
  const pair = invite.pairUrl;
  if ((pair.startsWith("https://") || pair.startsWith("http://")) && !pair.includes("localhost") && !pair.includes("127.0.0.1")) {
    return pair;
  }
  if (configuredRelayUrl && query !== "") {
    const origin = relayWebOrigin(configuredRelayUrl);
    if (origin) return `${origin}/pair.html${query}`;
  }
  if (page && (page.protocol === "http:" || page.protocol === "https:") && !LOCAL_HOSTS.has(page.hostname) && query !== "") {
    return `${page.origin}/pair.html${query}`;
  }
  return base || pair;
}

/** A pasted text is a manual code when it names no link or token and reads as four digits, "-", four digits. */
export function isManualCode(input: string): boolean {
  let t = input.toUpperCase().replace(/\s+/g, "");
  if (["://", "PAIR", "T=", "~"].some((s) => t.includes(s))) return false;
  if (t.length === 8 && !t.includes("-")) t = `${t.slice(0, 4)}-${t.slice(4)}`;
  return /^\d{4}-\d{4}$/.test(t);
}

/** Digits (with blanks and "-") become their first eight digits, "-" after the fourth; a link stays as typed. */
export function formatJoinInput(input: string): string {
  const t = input.trim();
  if (!/^[\d\s-]*$/.test(t)) return input;
  const digits = t.replace(/\D/g, "").slice(0, 8);
  return digits.length > 4 ? `${digits.slice(0, 4)}-${digits.slice(4)}` : digits;
}

export function joinButtonState(input: string): { enabled: boolean; ready: boolean } {
  const t = input.trim();
  const enabled = t !== "";
  const ready = /^[\d\s-]+$/.test(t) && t.replace(/\D/g, "").length === 8;
  return { enabled, ready };
}

/** "m:ss" of the seconds left, never below zero. */
export function countdownClock(secondsLeft: number): string {
  const s = Math.max(0, Math.floor(secondsLeft));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** Texts that may carry a pairing link (deep links, scanned codes). */
export function looksLikePairingUrl(value: string): boolean {
  return ["/pair", "pair?", `pair.html`, "t="].some((s) => value.includes(s));
}

/** The page address of a web host that was opened as an "orvane:" deep link. */
export function isDeepLinkPageAddress(href: string): boolean {
  if (/^orvane:/i.test(href)) return true;
  try {
    const url = new URL(href);
    for (const key of ["url", "uri"]) {
      const v = url.searchParams.get(key);
      if (v && (/^orvane:/i.test(v) || /^orvane%3A/i.test(v))) return true;
    }
  } catch {
    return false;
  }
  return false;
}

/** The host a relay URL connects to ("relay.example:443" stays "relay.example:443"), lower-cased; none when it does not read. */
export function relayHostOf(relayUrl: string): string | null {
  const origin = relayWebOrigin(relayUrl);
  if (!origin) return null;
  return origin.slice(origin.indexOf("://") + 3).toLowerCase();
}

/** A name a person gave, fit to show as a public hint: not blank, "Me" or "Unknown Person". */
export function publicNameHint(name: string | null | undefined): string | null {
  const t = (name ?? "").trim();
  return t === "" || t === "Me" || t === "Unknown Person" ? null : t;
}

/** The inviter as the survey names them, and whether the name is emphasised. */
export function inviterName(hostNameHint: string | null, installLabel: string | null, _hostInstallId: string): { text: string; emphasised: boolean } {
  const hint = (hostNameHint ?? "").trim();
  if (hint !== "") return { text: hint, emphasised: true };
  const label = (installLabel ?? "").trim();
  const unnamed = translate("participant.newDeviceOnly");
  if (label !== "" && !label.startsWith(unnamed) && !label.startsWith("New device [")) return { text: label, emphasised: true };
  // A device no one named yet: never its install id.
  return { text: translate("participant.device"), emphasised: false };
}
