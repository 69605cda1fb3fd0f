// A small tree of things behind the fake host: answers the list and thing
// queries the Things tab sends, from records a test writes.

import type { FakeHost } from "./fake-host";

export interface FakeThing {
  id: string;
  label: string;
  parent: string;
  status?: string;
  deleted?: boolean;
  thing_type?: string;
  thing_type_version?: string;
  color?: string | null;
  special?: boolean;
}

export class FakeTree {
  readonly things = new Map<string, FakeThing>();
  /** Parents whose GetThings calls fail, with the message. */
  readonly failing = new Map<string, string>();

  constructor(readonly host: FakeHost) {
    host.on("GetThings", (r) => this.list(String(r["parent_id"]), false));
    host.on("GetDeletedThings", (r) => this.list(String(r["parent_id"]), true));
    host.on("GetThing", (r) => this.thing(String(r["thing_id"])));
    host.on("GetThingDescendantCount", (r) => ({ count: this.descendants(String(r["thing_id"])).length }));
    host.on("GetThingDescendantIds", (r) => ({ ids: this.descendants(String(r["thing_id"])) }));
    host.on("WaitForThingIndexReady", () => ({ ready: true }));
  }

  add(thing: FakeThing): this {
    this.things.set(thing.id, thing);
    return this;
  }

  /** A collection root and its children, by label. */
  collection(id: string, label: string, children: Omit<FakeThing, "parent">[] = []): this {
    this.add({ id, label, parent: "" });
    for (const child of children) this.add({ ...child, parent: id });
    return this;
  }

  private children(parent: string): FakeThing[] {
    return [...this.things.values()].filter((t) => t.parent === parent);
  }

  descendants(id: string): string[] {
    const out: string[] = [];
    for (const child of this.children(id).filter((c) => !c.deleted)) out.push(child.id, ...this.descendants(child.id));
    return out;
  }

  private record(t: FakeThing): Record<string, unknown> {
    return {
      id: t.id,
      label: t.label,
      parent_id: t.parent,
      creator: "11111111-0000-4000-8000-000000000001",
      thing_type: t.thing_type ?? "thing",
      status: t.status ?? "open",
      assignees: [],
      color: t.color ?? null,
      special: t.special ?? false,
      ...(t.thing_type_version ? { thing_type_version: t.thing_type_version } : {}),
      descendant_count: this.descendants(t.id).length,
    };
  }

  list(parent: string, deleted: boolean): unknown {
    const failure = this.failing.get(parent);
    if (failure !== undefined) throw new Error(failure);
    return this.children(parent)
      .filter((t) => (t.deleted ?? false) === deleted)
      .map((t) => this.record(t));
  }

  thing(id: string): unknown {
    const t = this.things.get(id);
    if (!t) throw new Error(`Thing not found: ${id}`);
    const path: { id: string; label: string }[] = [];
    let at = this.things.get(t.parent);
    while (at && at.parent !== "") {
      path.unshift({ id: at.id, label: at.label });
      at = this.things.get(at.parent);
    }
    return { ...this.record(t), ancestor_path: path, do_date: null, do_date_set_ts: null };
  }
}
