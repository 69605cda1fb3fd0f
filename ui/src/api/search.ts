// The local search query of the header search.

import { queryHandler } from "../host/host-client";
import type { SearchHit, SearchScope, SearchSort } from "./records";

export interface SearchLocalRequest {
  query: string;
  scope: SearchScope;
  sort: SearchSort;
  includeDeleted: boolean;
  includeArchived: boolean;
  requireLocation: boolean;
}

function isHit(value: unknown): value is SearchHit {
  if (!value || typeof value !== "object") return false;
  const hit = value as Partial<SearchHit>;
  return typeof hit.id === "string" && typeof hit.label === "string" && typeof hit.kind === "string";
}

/** The hits in the order the back end ranked them; `limit` is left to the back end. */
export async function searchLocal(request: SearchLocalRequest): Promise<SearchHit[]> {
  const result = (await queryHandler({
    type: "SearchLocal",
    query: request.query,
    scope: request.scope,
    sort: request.sort,
    include_deleted: request.includeDeleted,
    include_archived: request.includeArchived,
    ...(request.requireLocation ? { require_location: true as const } : {}),
  })) as { hits?: unknown } | null;
  const hits = Array.isArray(result?.hits) ? result.hits : [];
  return hits.filter(isHit).map((hit) => ({ ...hit, navigation: hit.navigation ?? {} }));
}
