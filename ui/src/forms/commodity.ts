// Commodity types for stock: the inventoriable definitions offered, the
// search dialog that picks one, and the commodity thing of a definition in a
// collection, created once (creations run one at a time, in call order).

import { createGovernedThing, listExternalThingDefinitions } from "../api/definitions";
import { commandHandler, getThingsInCollection } from "./host-calls";
import { openLayer } from "../blocks/overlay-stack";
import { translate } from "../i18n/i18n";
import { uiState } from "../state/ui-state";
import { withoutVersion } from "./blocks";

export interface CommodityType {
  id: string;
  label: string;
  category: string | null;
}

export interface CommodityThing {
  id: string;
  label: string;
  thing_type_version: string;
  created: boolean;
}

export interface ReferenceCandidate {
  id: string;
  label?: string | null;
  thing_type_version?: string | null;
}

function lastSegmentName(id: string): string {
  return withoutVersion(id.split("/").pop() ?? id);
}

/** The inventoriable, non-unit definitions, by category (none last) and label. */
export function commodityTypesFrom(definitions: unknown): CommodityType[] {
  const list = Array.isArray(definitions) ? (definitions as Record<string, unknown>[]) : [];
  const types = list
    .filter((d) => d && d["inventoriable"] === true && d["isUnit"] !== true && typeof d["id"] === "string")
    .map((d) => {
      const id = d["id"] as string;
      const label = typeof d["label"] === "string" && d["label"].trim() !== "" ? d["label"].trim() : lastSegmentName(id);
      const category = typeof d["category"] === "string" && d["category"].trim() !== "" ? d["category"].trim() : null;
      return { id, label, category };
    });
  types.sort((a, b) => {
    if (a.category !== b.category) {
      if (a.category === null) return 1;
      if (b.category === null) return -1;
      return a.category.localeCompare(b.category);
    }
    return a.label.localeCompare(b.label);
  });
  return types;
}

export async function listCommodityTypes(): Promise<CommodityType[]> {
  try {
    return commodityTypesFrom(await listExternalThingDefinitions());
  } catch {
    return [];
  }
}

// ---- Ensuring the commodity thing ----------------------------------------

const createdByFamily = new Map<string, CommodityThing>();
let creationQueue: Promise<unknown> = Promise.resolve();

function sameDefinition(a: string | null | undefined, b: string): boolean {
  const x = (a ?? "").trim();
  return x !== "" && (x === b || withoutVersion(x) === withoutVersion(b));
}

export async function ensureCommodityThingForDefinition(
  definition: { id: string; label: string },
  candidates: readonly ReferenceCandidate[],
  collectionId?: string | null,
): Promise<CommodityThing> {
  const found = candidates.find((c) => sameDefinition(c.thing_type_version, definition.id));
  if (found) {
    return {
      id: found.id,
      label: (found.label ?? "").trim() || definition.label,
      thing_type_version: (found.thing_type_version ?? "").trim() || definition.id,
      created: false,
    };
  }
  const collection = collectionId ?? uiState.currentThingsCollectionId;
  if (!collection) throw new Error(translate("app.commoditySearchNoCollection"));
  // Remembered per collection: the same commodity in another collection is another thing.
  const family = `${collection}|${withoutVersion(definition.id)}`;
  const remembered = createdByFamily.get(family);
  if (remembered) return { ...remembered, created: false };
  const run = creationQueue.then(async (): Promise<CommodityThing> => {
    const again = createdByFamily.get(family);
    if (again) return { ...again, created: false };
    await commandHandler({
      type: "EnsureInventoriableDefinitionOnCollection",
      things_collection_thing_id: collection,
      definition_id: definition.id,
    });
    const grouping = (await commandHandler({ type: "EnsureCollectionInventoryGrouping", things_collection_thing_id: collection })) as {
      inventoryThingId?: string | null;
    } | null;
    let parent = grouping?.inventoryThingId ?? null;
    if (!parent) {
      const top = await getThingsInCollection(collection).catch(() => []);
      parent =
        top.find((t) => (t.label ?? "").trim() === "Inventory" && (t.thing_type_version ?? "").includes("text-thing"))?.id ?? collection;
    }
    const created = await createGovernedThing(parent, definition.id, definition.label, true);
    const thing: CommodityThing = { id: created.thingId, label: definition.label, thing_type_version: definition.id, created: true };
    createdByFamily.set(family, thing);
    return thing;
  });
  creationQueue = run.catch(() => undefined);
  return run;
}

export function resetCommodityCachesForTests(): void {
  createdByFamily.clear();
  creationQueue = Promise.resolve();
}

// ---- The search dialog -----------------------------------------------------

export function isCommoditySearchOpen(): boolean {
  return document.querySelector(".commodity-def-search-backdrop") !== null;
}

/** Opens the commodity type search; resolves with the chosen type, or null when closed. */
export function openCommodityDefinitionSearch(options: { definitions?: CommodityType[] } = {}): Promise<CommodityType | null> {
  return new Promise((resolve) => {
    const backdrop = document.createElement("div");
    backdrop.className = "commodity-def-search-backdrop";
    const panel = document.createElement("div");
    panel.className = "commodity-def-search-panel";
    panel.setAttribute("role", "dialog");
    panel.setAttribute("aria-modal", "true");
    panel.setAttribute("aria-label", translate("app.commoditySearchTitle"));
    const header = document.createElement("div");
    header.className = "commodity-def-search-header";
    const title = document.createElement("strong");
    title.textContent = translate("app.commoditySearchTitle");
    const close = document.createElement("button");
    close.type = "button";
    close.className = "btn btn-ghost commodity-def-search-close";
    close.textContent = translate("app.close");
    header.append(title, close);
    const search = document.createElement("input");
    search.type = "search";
    search.className = "commodity-def-search-input";
    search.placeholder = translate("app.commoditySearchPlaceholder");
    search.setAttribute("aria-label", translate("app.commoditySearchPlaceholder"));
    search.autocomplete = "off";
    const chips = document.createElement("div");
    chips.className = "commodity-def-search-chips";
    chips.setAttribute("aria-label", translate("app.commoditySearchCategories"));
    const list = document.createElement("div");
    list.className = "commodity-def-search-list";
    const empty = document.createElement("div");
    empty.className = "commodity-def-search-empty";
    panel.append(header, search, chips, list, empty);
    backdrop.append(panel);
    document.body.append(backdrop);

    let types: CommodityType[] = options.definitions ?? [];
    let category: string | null = null;
    const finish = (choice: CommodityType | null) => {
      layer.release();
      backdrop.remove();
      resolve(choice);
    };
    const layer = openLayer({ overlay: "commodity-search", backdrop, dialog: panel, close: () => finish(null), initialFocus: search });
    close.addEventListener("click", () => finish(null));
    backdrop.addEventListener("click", (event) => {
      if (event.target === backdrop) finish(null);
    });
    const paint = () => {
      const q = search.value.trim().toLowerCase();
      const filtered = types.filter(
        (t) => q === "" || t.label.toLowerCase().includes(q) || t.id.toLowerCase().includes(q) || (t.category ?? "").toLowerCase().includes(q),
      );
      const counts = new Map<string, number>();
      for (const t of filtered) if (t.category) counts.set(t.category, (counts.get(t.category) ?? 0) + 1);
      if (category !== null && !counts.has(category)) category = null;
      const chip = (text: string, value: string | null) => {
        const b = document.createElement("button");
        b.type = "button";
        b.className = "commodity-def-search-chip";
        b.classList.toggle("commodity-def-search-chip--active", category === value);
        b.setAttribute("aria-pressed", String(category === value));
        b.textContent = text;
        b.addEventListener("click", () => {
          category = value;
          paint();
        });
        return b;
      };
      chips.replaceChildren(
        chip(`${translate("app.commoditySearchAll")} (${filtered.length})`, null),
        ...[...counts.keys()].sort((a, b) => a.localeCompare(b)).map((c) => chip(`${c} (${counts.get(c)})`, c)),
      );
      const shown = filtered.filter((t) => category === null || t.category === category);
      const rows: HTMLElement[] = [];
      let group: string | null | undefined;
      for (const t of shown) {
        if (category === null && t.category !== group && t.category) {
          const h = document.createElement("div");
          h.className = "commodity-def-search-group";
          h.textContent = t.category;
          rows.push(h);
        }
        group = t.category;
        const b = document.createElement("button");
        b.type = "button";
        b.className = "commodity-def-search-item";
        b.dataset["definitionId"] = t.id;
        b.textContent = t.label;
        b.dir = "auto";
        b.addEventListener("click", () => finish(t));
        rows.push(b);
      }
      list.replaceChildren(...rows);
      empty.hidden = shown.length > 0;
      empty.textContent = types.length === 0 ? translate("app.commoditySearchNoneBundled") : translate("app.commoditySearchNoMatch");
    };
    search.addEventListener("input", paint);
    paint();
    const load = options.definitions ? Promise.resolve(options.definitions) : listCommodityTypes();
    void load.then((loaded) => {
      types = loaded;
      if (backdrop.isConnected) paint();
    });
  });
}
