// The Commands and Queries of inventory, units and people that the forms
// send, as typed records of their own, through the one host client.

import { getThings } from "../api/things";
import type { CommandRecord, QueryRecord, Thing } from "../api/records";
import { commandHandler as sendCommand, queryHandler as sendQuery } from "../host/host-client";

export type FormCommandRecord =
  | CommandRecord
  | { type: "EnsureInventoriableDefinitionOnCollection"; things_collection_thing_id: string; definition_id: string }
  | { type: "EnsureCollectionInventoryGrouping"; things_collection_thing_id: string }
  | { type: "CreateThingsCollection"; label?: string }
  | { type: "RenamePerson"; person_id: string; name: string }
  | { type: "BootstrapMeIdentity" };

export type FormQueryRecord =
  | QueryRecord
  | { type: "GetUnitSymbols"; thing_ids: string[] }
  | { type: "GetCollectionInventory"; things_collection_thing_id: string }
  | { type: "GetPeople" };

export function commandHandler(record: FormCommandRecord): Promise<unknown> {
  return sendCommand(record as CommandRecord);
}

export function queryHandler(record: FormQueryRecord): Promise<unknown> {
  return sendQuery(record as QueryRecord);
}

export function getThingsInCollection(parentId: string): Promise<Thing[]> {
  return getThings(parentId);
}
