// A collection's stock lines as the back end reports them, and how their
// numbers are written. Below the inventory screens, so the deal legs and
// the forms can read stock without importing a screen.

import { queryHandler } from "../forms/host-calls";
import { formatNumber } from "../i18n/i18n";

export interface StockLine {
  thingsCollectionThingId: string;
  commodityThingId: string;
  unitThingId: string;
  amount: number;
  reserved: number;
  available: number;
}

/** Up to two decimals, without trailing zeros, as the current language writes numbers. */
export function formatStockNumber(n: number): string {
  return formatNumber(n, 2);
}

export async function fetchCollectionInventory(collectionId: string): Promise<StockLine[]> {
  const answer = await queryHandler({ type: "GetCollectionInventory", things_collection_thing_id: collectionId });
  return Array.isArray(answer) ? (answer as StockLine[]) : [];
}
