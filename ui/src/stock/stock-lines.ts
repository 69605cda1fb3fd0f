// A collection's stock lines as the back end reports them, and how their
// numbers are written. Below the inventory screens, so the deal legs and
// the forms can read stock without importing a screen.

import { queryHandler } from "../forms/host-calls";

export interface StockLine {
  thingsCollectionThingId: string;
  commodityThingId: string;
  unitThingId: string;
  amount: number;
  reserved: number;
  available: number;
}

/** Whole numbers as they are, others with two decimals and no trailing zeros. */
export function formatStockNumber(n: number): string {
  if (Number.isInteger(n)) return String(n);
  return n.toFixed(2).replace(/0+$/, "").replace(/\.$/, "");
}

export async function fetchCollectionInventory(collectionId: string): Promise<StockLine[]> {
  const answer = await queryHandler({ type: "GetCollectionInventory", things_collection_thing_id: collectionId });
  return Array.isArray(answer) ? (answer as StockLine[]) : [];
}
