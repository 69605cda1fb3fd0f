// The header search's settings and recent-search snapshots, kept in the
// page session's storage: a stored value outside its list reads as the
// default, a snapshot missing a field is dropped.

import type { SearchHit, SearchScope, SearchSort } from "../api/records";

export const SEARCH_SCOPE_KEY = "orvane.searchScope";
export const SEARCH_SORT_KEY = "orvane.searchSort";
export const SEARCH_ARCHIVED_KEY = "orvane.searchIncludeArchived";
export const SEARCH_DELETED_KEY = "orvane.searchIncludeDeleted";
export const SEARCH_PUBLIC_KEY = "orvane.searchIncludePublic";
export const SEARCH_SNAPSHOTS_KEY = "orvane.searchRecentSnapshots";
export const MAX_SNAPSHOTS = 15;

export const SCOPES: readonly SearchScope[] = ["all", "things", "people", "chat"];
export const SORTS: readonly SearchSort[] = ["newest", "oldest", "alphabetical", "reverseAlphabetical"];

export interface SearchSettings {
  scope: SearchScope;
  sort: SearchSort;
  includeArchived: boolean;
  includeDeleted: boolean;
  includePublic: boolean;
}

export interface SearchSnapshot extends SearchSettings {
  query: string;
  hits: SearchHit[];
  savedAt: string;
}

export const DEFAULT_SEARCH_SETTINGS: Readonly<SearchSettings> = {
  scope: "all",
  sort: "newest",
  includeArchived: false,
  includeDeleted: false,
  includePublic: false,
};

function session(): Storage | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage;
  } catch {
    return null;
  }
}

function read(key: string): string | null {
  try {
    return session()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    session()?.setItem(key, value);
  } catch {
    // the setting still holds for this panel
  }
}

function oneOf<T extends string>(value: string | null, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

export function readSearchSettings(): SearchSettings {
  return {
    scope: oneOf(read(SEARCH_SCOPE_KEY), SCOPES, "all"),
    sort: oneOf(read(SEARCH_SORT_KEY), SORTS, "newest"),
    includeArchived: read(SEARCH_ARCHIVED_KEY) === "1",
    includeDeleted: read(SEARCH_DELETED_KEY) === "1",
    includePublic: read(SEARCH_PUBLIC_KEY) === "1",
  };
}

/** All five settings are written together whenever one changes. */
export function writeSearchSettings(settings: SearchSettings): void {
  write(SEARCH_SCOPE_KEY, settings.scope);
  write(SEARCH_SORT_KEY, settings.sort);
  write(SEARCH_ARCHIVED_KEY, settings.includeArchived ? "1" : "0");
  write(SEARCH_DELETED_KEY, settings.includeDeleted ? "1" : "0");
  write(SEARCH_PUBLIC_KEY, settings.includePublic ? "1" : "0");
}

function isSnapshot(value: unknown): value is SearchSnapshot {
  if (!value || typeof value !== "object") return false;
  const s = value as Record<string, unknown>;
  return (
    typeof s["query"] === "string" &&
    SCOPES.includes(s["scope"] as SearchScope) &&
    SORTS.includes(s["sort"] as SearchSort) &&
    typeof s["includeArchived"] === "boolean" &&
    typeof s["includeDeleted"] === "boolean" &&
    (s["includePublic"] === undefined || typeof s["includePublic"] === "boolean") &&
    Array.isArray(s["hits"]) &&
    typeof s["savedAt"] === "string"
  );
}

/** The stored snapshots, newest first; unreadable JSON reads as none. */
export function readSnapshots(): SearchSnapshot[] {
  const raw = read(SEARCH_SNAPSHOTS_KEY);
  if (raw === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(isSnapshot).map((s) => ({ ...s, includePublic: s.includePublic === true }));
}

/** Puts a snapshot first and keeps the newest 15; equal searches are not merged. */
export function saveSnapshot(snapshot: SearchSnapshot): SearchSnapshot[] {
  const next = [snapshot, ...readSnapshots()].slice(0, MAX_SNAPSHOTS);
  write(SEARCH_SNAPSHOTS_KEY, JSON.stringify(next));
  return next;
}
