// The header search on the real core: what the page lists is what
// SearchLocal answers for the same request, the keyboard reaches and opens a
// hit, a hit opens its thing, collection, person or message, the filters reach the query, the
// map mode shows located things, and closing keeps a recent search.

import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import type { BrowserContext, Page } from "playwright-core";
import { dismissWelcome, eventually, shot, useSession } from "./pages";

const { command, query, open } = useSession();

let groceries = "";
let brie = "";
let archived = "";

async function thing(parent: string, label: string): Promise<string> {
  return ((await command({ type: "AddThing", parent_id: parent, label, thing_type: "note", place_at_bottom: true })) as { thingId: string }).thingId;
}

async function page(): Promise<{ page: Page; context: BrowserContext; sent: Record<string, unknown>[] }> {
  const sent: Record<string, unknown>[] = [];
  const record = (text: string | undefined) => {
    try {
      const frame = JSON.parse(text ?? "{}") as { record?: Record<string, unknown>; type?: string };
      const r = frame.record ?? (frame as Record<string, unknown>);
      if (r["type"] === "SearchLocal") sent.push(r);
    } catch {
      // not a call
    }
  };
  const opened = await open({
    prepare: (context) => {
      // The page's calls go over its socket once it is open, and are posted until then.
      context.on("page", (p) => {
        p.on("request", (r) => {
          if (r.url().endsWith("/rpc/query")) record(r.postData() ?? undefined);
        });
        p.on("websocket", (ws) => ws.on("framesent", ({ payload }) => typeof payload === "string" && record(payload)));
      });
      return context.addInitScript(() => {
        (window as unknown as { __ORVANE_DEPLOYMENT__: unknown }).__ORVANE_DEPLOYMENT__ = { mapTileUrlTemplate: "http://127.0.0.1:1/{z}/{x}/{y}.png" };
      });
    },
  });
  await dismissWelcome(opened.page);
  return { page: opened.page, context: opened.context, sent };
}

async function labels(p: Page): Promise<string[]> {
  return p.$$eval("#header-search-results .header-search-hit-label", (els) => els.map((e) => e.textContent ?? ""));
}

async function searchFor(p: Page, text: string): Promise<void> {
  await p.fill("#header-search-input", text);
  await p.waitForFunction(
    () => !document.querySelector("#header-search-results .header-search-loading") && !document.getElementById("header-search-results")?.hidden,
  );
}

describe("the header search on the real core", () => {
  before(async () => {
    groceries = ((await command({ type: "CreateThingsCollection", label: "Groceries" })) as { thingId: string }).thingId;
    await thing(groceries, "Bread");
    brie = await thing(groceries, "Brie");
    await thing(groceries, "Milk");
    await command({ type: "SetThingLocation", thing_id: brie, precision: "exact", lat: 48.85, lng: 2.35, place_label: "Market" });
    archived = ((await command({ type: "CreateThingsCollection", label: "Old stuff" })) as { thingId: string }).thingId;
    await thing(archived, "Broom");
    await command({ type: "SetThingsCollectionAttention", things_collection_thing_id: archived, state: "archived" });
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
  });

  it("lists what SearchLocal answers, in its order, and opens a hit with the keyboard", async () => {
    const { page: p, context, sent } = await page();
    await p.keyboard.press("Control+f");
    await p.waitForSelector("#header-search-panel", { state: "visible" });
    assert.equal(await p.evaluate(() => document.activeElement?.id), "header-search-input");
    await p.keyboard.type("br", { delay: 20 });
    await p.waitForFunction(() => document.querySelectorAll("#header-search-results .header-search-hit").length > 0);
    const answer = (await query({ type: "SearchLocal", query: "br", scope: "all", sort: "newest", include_deleted: false, include_archived: false })) as {
      hits: { label: string }[];
    };
    assert.deepEqual(await labels(p), answer.hits.map((h) => h.label));
    assert.ok((await labels(p)).includes("Bread"));
    assert.ok(!(await labels(p)).includes("Broom"), "the archived collection's things stay out");
    assert.equal(sent.length, 1, "two letters typed quickly: one query");
    await shot(p, "search-results");
    const at = (await labels(p)).indexOf("Bread");
    for (let i = 0; i <= at; i += 1) await p.keyboard.press("ArrowDown");
    await p.keyboard.press("Enter");
    await p.waitForFunction(() => document.getElementById("thing-level-title")?.textContent === "Bread");
    assert.equal(await p.isHidden("#header-search-panel"), true);
    await context.close();
  });

  it("takes the archived filter to the query, and opens a collection hit", async () => {
    const { page: p, context, sent } = await page();
    await p.click("#header-search-toggle");
    await p.click('#header-search-panel [data-search-filter="archived"]');
    await searchFor(p, "broom");
    assert.deepEqual(await labels(p), ["Broom"]);
    assert.equal(sent.at(-1)?.["include_archived"], true);
    await searchFor(p, "groceries");
    const rows = await p.$$eval("#header-search-results .header-search-hit-subtitle", (els) => els.map((e) => e.textContent ?? ""));
    const at = rows.findIndex((r) => r.endsWith("Collection"));
    assert.ok(at >= 0, `a collection hit among ${rows.join(" | ")}`);
    await p.click(`#header-search-results [data-search-hit-index="${at}"] button`);
    await p.waitForFunction(() => document.getElementById("thing-level-title")?.textContent === "Groceries");
    await context.close();
  });

  it("shows located things on the map, and a marker opens its thing", async () => {
    const { page: p, context, sent } = await page();
    await p.click("#header-search-toggle");
    await p.click('#header-search-panel [data-search-filter="map"]');
    await p.waitForSelector("#header-search-map .leaflet-marker-pane *, #header-search-map path.leaflet-interactive");
    assert.equal(sent.at(-1)?.["require_location"], true);
    assert.equal(sent.at(-1)?.["scope"], "things");
    assert.equal(await p.textContent("#header-search-hint"), "Showing all located Things on the map. Add text to filter.");
    assert.match((await p.textContent("#header-search-map .map-marker-tooltip")) ?? "", /Brie/);
    await shot(p, "search-map");
    await p.click("#header-search-map .map-marker-tooltip");
    await p.click("#header-search-map .map-marker-popup__open");
    await p.waitForFunction(() => document.getElementById("thing-level-title")?.textContent === "Brie");
    await context.close();
  });

  it("keeps a closed search among the recent ones and shows it again without asking", async () => {
    const { page: p, context, sent } = await page();
    await p.click("#header-search-toggle");
    await searchFor(p, "milk");
    await p.click("#header-search-close");
    await p.click("#header-search-toggle");
    await p.click('#header-search-panel [data-search-view="recent"]');
    const asked = sent.length;
    await p.click("#header-search-results .header-search-recent-query button");
    assert.equal(await p.inputValue("#header-search-input"), "milk");
    assert.deepEqual(await labels(p), ["Milk"]);
    assert.equal(sent.length, asked);
    assert.equal(
      await p.evaluate(() => (JSON.parse(sessionStorage.getItem("orvane.searchRecentSnapshots") ?? "[]") as { query: string }[])[0]?.query),
      "milk",
    );
    await context.close();
  });

  it("opens a person or persona hit on the People screen at its row", async () => {
    // The pages opened before have made this device's Me person; it gets a persona.
    const people = (await query({ type: "GetPeople" })) as { mePersonId: string };
    await command({ type: "CreatePersona", person_id: people.mePersonId, name: "Woodworking" });
    await eventually(
      "the persona in the index",
      async () => (await query({ type: "SearchLocal", query: "woodworking", scope: "people", sort: "newest", include_deleted: false, include_archived: false })) as { hits: unknown[] },
      (a) => a.hits.length > 0,
    );
    const { page: p, context } = await page();
    const person = `#people-overlay:not([hidden]) .people-person[data-person-id="${people.mePersonId}"]`;
    const open = async (text: string, kind: string): Promise<void> => {
      await p.click("#header-search-toggle");
      await p.click('#header-search-panel [data-search-scope="people"]');
      await searchFor(p, text);
      const subtitles = await p.$$eval("#header-search-results .header-search-hit-subtitle", (els) => els.map((e) => e.textContent ?? ""));
      const at = subtitles.findIndex((t) => t.endsWith(kind));
      assert.ok(at >= 0, subtitles.join(" | "));
      await p.click(`#header-search-results [data-search-hit-index="${at}"] button`);
    };
    await open("me", "Person");
    await p.waitForSelector(`${person}.people-person--highlight`);
    assert.equal(await p.isHidden("#header-search-panel"), true);
    await shot(p, "search-person-hit");
    // The highlight is a moment's.
    await p.waitForSelector(`${person}:not(.people-person--highlight)`);
    await p.click("#people-close");
    await p.click("#settings-close");
    await open("woodworking", "Persona");
    await p.waitForSelector(`${person} .people-persona.people-entry--highlight .people-persona__name:text-is("Woodworking")`);
    await context.close();
  });

  it("opens a message hit in its chat thread at the message", async () => {
    const sent = (await command({ type: "SendChat", text: "Meet at the bakery at nine", thing_id: groceries })) as { messageId: string };
    await eventually(
      "the message in the index",
      async () => (await query({ type: "SearchLocal", query: "bakery", scope: "chat", sort: "newest", include_deleted: false, include_archived: false })) as { hits: unknown[] },
      (a) => a.hits.length === 1,
    );
    const { page: p, context } = await page();
    await p.click("#header-search-toggle");
    await p.click('#header-search-panel [data-search-scope="chat"]');
    await searchFor(p, "bakery");
    assert.deepEqual(await labels(p), ["Meet at the bakery at nine"]);
    await p.click('#header-search-results [data-search-hit-index="0"] button');
    const row = `#chat-root-view:not([hidden]) #msg-${sent.messageId}`;
    await p.waitForSelector(`${row} .message-btn--selected`);
    assert.equal(await p.getAttribute("#tab-chat", "aria-selected"), "true");
    assert.equal(await p.isHidden("#header-search-panel"), true);
    await shot(p, "search-message-hit");
    await context.close();
  });

  it("finds a thing made a moment ago", async () => {
    const { page: p, context } = await page();
    await thing(groceries, "Baguette");
    await eventually(
      "the index",
      async () => (await query({ type: "SearchLocal", query: "bagu", scope: "things", sort: "newest", include_deleted: false, include_archived: false })) as { hits: unknown[] },
      (a) => a.hits.length === 1,
    );
    await p.click("#header-search-toggle");
    await searchFor(p, "bagu");
    assert.deepEqual(await labels(p), ["Baguette"]);
    await context.close();
  });
});
