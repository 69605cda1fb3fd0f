import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock, type FakeClock } from "./support/fake-clock";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import type { SearchHit } from "../src/api/records";

installDom(readIndexHtml());
const search = await import("../src/search/header-search");
const settings = await import("../src/search/search-settings");

let host: FakeHost;
let clock: FakeClock;
let restoreClock: () => void;

function hit(id: string, label: string, extra: Partial<SearchHit> = {}): SearchHit {
  return { kind: "thing", id, label, navigation: {}, ...extra };
}

const input = () => document.getElementById("header-search-input") as HTMLInputElement;
const rows = () => [...document.querySelectorAll<HTMLElement>("#header-search-results .header-search-hit")];
const labels = () => rows().map((r) => r.querySelector(".header-search-hit-label")?.textContent);

function type(text: string): void {
  input().value = text;
  input().dispatchEvent(new Event("input", { bubbles: true }));
}

function key(name: string): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true });
  input().dispatchEvent(event);
  return event;
}

search.wireHeaderSearch();

beforeEach(() => {
  sessionStorage.clear();
  host = useFakeHost();
  ({ clock, restore: restoreClock } = useFakeClock());
  search.resetHeaderSearchForTests();
});

afterEach(() => {
  search.closeHeaderSearch();
  restoreClock();
});

describe("the header search as a person types", () => {
  it("sends one query for three letters typed within the pause, and nothing for a blank query", async () => {
    host.on("SearchLocal", (r) => ({ hits: [hit("1", `hit for ${String(r["query"])}`)] }));
    search.openHeaderSearch();
    assert.equal(document.getElementById("header-search-panel")?.hidden, false);
    type("   ");
    await clock.advance(500);
    assert.equal(host.sentOfType("SearchLocal").length, 0);
    assert.equal(document.getElementById("header-search-results")?.hidden, true);
    assert.equal(document.getElementById("header-search-hint")?.hidden, false);
    type("m");
    await clock.advance(60);
    type("mi");
    await clock.advance(60);
    type("mil");
    assert.equal(labels().length, 0, "the list shows the searching line meanwhile");
    assert.match(document.getElementById("header-search-results")?.textContent ?? "", /Searching/);
    await clock.advance(search.SEARCH_DEBOUNCE_MS);
    const sent = host.sentOfType("SearchLocal");
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0], { type: "SearchLocal", query: "mil", scope: "all", sort: "newest", include_deleted: false, include_archived: false });
    assert.deepEqual(labels(), ["hit for mil"]);
  });

  it("paints only the newest query's answer", async () => {
    const pending: ((hits: SearchHit[]) => void)[] = [];
    host.on("SearchLocal", () => new Promise((resolve) => pending.push((hits) => resolve({ hits }))));
    search.openHeaderSearch();
    type("ol");
    await clock.advance(search.SEARCH_DEBOUNCE_MS);
    type("old");
    await clock.advance(search.SEARCH_DEBOUNCE_MS);
    assert.equal(pending.length, 2);
    pending[1]?.([hit("n", "Newest")]);
    await clock.advance(0);
    pending[0]?.([hit("o", "Older")]);
    await clock.advance(0);
    assert.deepEqual(labels(), ["Newest"]);
  });

  it("lists every located thing at once when the map is turned on with an empty query", async () => {
    host.on("SearchLocal", () => ({ hits: [] }));
    search.openHeaderSearch();
    (document.querySelector('[data-search-filter="map"]') as HTMLButtonElement).click();
    await clock.advance(0);
    const sent = host.sentOfType("SearchLocal");
    assert.equal(sent.length, 1);
    assert.equal(sent[0]?.["scope"], "things");
    assert.equal(sent[0]?.["require_location"], true);
    assert.equal(document.getElementById("header-search-hint")?.textContent, "No located Things yet.");
    assert.equal((document.querySelector("[data-search-sort-group]") as HTMLElement).hidden, true);
  });

  it("moves the active row with the arrows, wrapping, and keeps Escape to itself", async () => {
    host.on("SearchLocal", () => ({ hits: [hit("1", "One"), hit("2", "Two"), hit("3", "Three")] }));
    search.openHeaderSearch();
    type("o");
    await clock.advance(search.SEARCH_DEBOUNCE_MS);
    const active = () => rows().findIndex((r) => r.getAttribute("aria-selected") === "true");
    assert.equal(active(), -1);
    assert.equal(key("ArrowUp").defaultPrevented, true);
    assert.equal(active(), 2, "Up from no row selects the last");
    key("ArrowDown");
    assert.equal(active(), 0, "and wraps");
    key("ArrowDown");
    assert.equal(active(), 1);
    let reachedWindow = false;
    const onWindow = () => {
      reachedWindow = true;
    };
    window.addEventListener("keydown", onWindow);
    key("Escape");
    window.removeEventListener("keydown", onWindow);
    assert.equal(reachedWindow, false, "the global Escape does not act too");
    assert.equal(search.isHeaderSearchOpen(), false);
    assert.equal(input().value, "");
  });

  it("closes on a press outside the header but not on one of its chips", async () => {
    host.on("SearchLocal", () => ({ hits: [] }));
    search.openHeaderSearch();
    const chip = document.querySelector('[data-search-scope="things"]') as HTMLElement;
    chip.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    assert.equal(search.isHeaderSearchOpen(), true);
    document.getElementById("app-content")?.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    assert.equal(search.isHeaderSearchOpen(), false);
  });

  it("keeps the scope, sort and filters for the session, all five written together", async () => {
    host.on("SearchLocal", () => ({ hits: [] }));
    search.openHeaderSearch();
    (document.querySelector('[data-search-scope="people"]') as HTMLElement).click();
    (document.querySelector('[data-search-sort-family="date"]') as HTMLElement).click();
    (document.querySelector('[data-search-filter="deleted"]') as HTMLElement).click();
    assert.deepEqual(settings.readSearchSettings(), {
      scope: "people",
      sort: "oldest",
      includeArchived: false,
      includeDeleted: true,
      includePublic: false,
    });
    assert.equal(sessionStorage.getItem("orvane.searchIncludeArchived"), "0");
    const date = document.querySelector('[data-search-sort-family="date"]') as HTMLElement;
    assert.equal(date.textContent, "Oldest ↓");
    sessionStorage.setItem("orvane.searchScope", "ALL");
    sessionStorage.setItem("orvane.searchSort", "recent");
    assert.equal(settings.readSearchSettings().scope, "all", "a value outside the list reads as the default");
    assert.equal(settings.readSearchSettings().sort, "newest");
  });
});

describe("recent searches", () => {
  it("keeps the newest 15 snapshots, equal searches apart, and drops unreadable ones", () => {
    for (let i = 0; i < 16; i += 1) {
      settings.saveSnapshot({ ...settings.DEFAULT_SEARCH_SETTINGS, query: i < 2 ? "same" : `q${i}`, hits: [], savedAt: new Date(i * 1000).toISOString() });
    }
    const kept = settings.readSnapshots();
    assert.equal(kept.length, 15);
    assert.equal(kept[0]?.query, "q15");
    assert.equal(kept.filter((s) => s.query === "same").length, 1, "the oldest of the two equal ones went");
    sessionStorage.setItem(
      settings.SEARCH_SNAPSHOTS_KEY,
      JSON.stringify([{ query: "ok", scope: "all", sort: "newest", includeArchived: false, includeDeleted: false, hits: [], savedAt: "x" }, { query: 3 }, null]),
    );
    assert.deepEqual(
      settings.readSnapshots().map((s) => [s.query, s.includePublic]),
      [["ok", false]],
    );
    sessionStorage.setItem(settings.SEARCH_SNAPSHOTS_KEY, "{not json");
    assert.deepEqual(settings.readSnapshots(), []);
  });

  it("saves the search when the panel closes, and restores it from the recent list without asking again", async () => {
    host.on("SearchLocal", () => ({ hits: [hit("1", "Milk")] }));
    search.openHeaderSearch();
    type("milk");
    await clock.advance(search.SEARCH_DEBOUNCE_MS);
    search.closeHeaderSearch();
    assert.equal(settings.readSnapshots()[0]?.query, "milk");
    search.openHeaderSearch();
    (document.querySelector('[data-search-view="recent"]') as HTMLElement).click();
    const recent = document.querySelector<HTMLElement>(".header-search-recent-query");
    assert.equal(recent?.querySelector(".header-search-hit-subtitle")?.textContent, "All · 1 result · Just now");
    const asked = host.sentOfType("SearchLocal").length;
    key("Enter");
    assert.equal(input().value, "milk");
    assert.deepEqual(labels(), ["Milk"]);
    assert.equal(host.sentOfType("SearchLocal").length, asked, "a snapshot shows its saved hits");
  });

  it("writes a snapshot's age as the recent list shows it", () => {
    const at = Date.UTC(2025, 0, 15, 12, 0, 0);
    const ago = (ms: number) => search.snapshotAge(new Date(at - ms).toISOString(), at);
    assert.equal(ago(30_000), "Just now");
    assert.equal(ago(5 * 60_000), "5m ago");
    assert.equal(ago(3 * 3_600_000), "3h ago");
    assert.equal(ago(2 * 86_400_000), "2d ago");
    assert.match(ago(9 * 86_400_000), /Jan/);
  });
});

describe("the public mode", () => {
  const publicChip = () => document.querySelector('[data-search-filter="public"]') as HTMLButtonElement;
  const hint = () => document.getElementById("header-search-hint") as HTMLElement;
  const results = () => document.getElementById("header-search-results") as HTMLElement;
  const listing = (id: string, extra: Record<string, unknown> = {}) => ({
    listing_id: id,
    direction: "offer",
    subject_text: "Fresh apples",
    publisher_public_name_hint: "Ann",
    display_rows: [{ field_id: "terms", label: "Terms", value: "Pick up at the door" }],
    lat: 52.37,
    lon: 4.9,
    geo_hash: "u173zq",
    ...extra,
  });
  /** Lets the lazily loaded marketplace chunk and the answer arrive. */
  async function settled(check: () => boolean): Promise<void> {
    for (let i = 0; i < 200 && !check(); i += 1) await new Promise((resolve) => setTimeout(resolve, 5));
    assert.ok(check(), "the public search painted");
  }
  const withPosition = (position: { latitude: number; longitude: number } | null) => {
    const geolocation = {
      getCurrentPosition: (ok: (p: { coords: { latitude: number; longitude: number } }) => void, fail: () => void, options: unknown) => {
        asked.push(options);
        if (position) ok({ coords: position });
        else fail();
      },
    };
    const asked: unknown[] = [];
    Object.defineProperty(navigator, "geolocation", { value: geolocation, configurable: true });
    return asked;
  };

  it("is a live chip that searches the marketplace at once, dropping withdrawn listings", async () => {
    host.on("SearchLocal", () => ({ hits: [hit("local", "Local apples")] }));
    host.on("MarketplaceListingsBySubject", (r) =>
      r["query"] === "" ? { items: [listing("L1"), listing("L2", { tombstone: true }), listing("L3", { publisher_public_name_hint: null, subject_text: "" })] } : { items: [] },
    );
    search.openHeaderSearch();
    assert.equal(publicChip().disabled, false);
    assert.equal(publicChip().title, "");
    publicChip().click();
    await settled(() => rows().length > 0);
    assert.equal(publicChip().getAttribute("aria-pressed"), "true");
    assert.deepEqual(host.sentOfType("MarketplaceListingsBySubject"), [{ type: "MarketplaceListingsBySubject", query: "", limit: 50 }]);
    assert.deepEqual(labels(), ["Ann · Offer · Fresh apples", "Offer · Untitled subject"]);
    assert.equal(rows()[0]?.querySelector(".header-search-hit-subtitle")?.textContent, "Public listing (contact unavailable) · Public");
    type("pears");
    await settled(() => results().textContent === "No public listings match your search.");
    assert.equal(host.sentOfType("SearchLocal").length, 0, "the public mode does not search this device");
    assert.equal(settings.readSearchSettings().includePublic, true);
  });

  it("says when there is nothing to browse yet, and why a search failed", async () => {
    let fail = false;
    host.on("MarketplaceListingsBySubject", () => {
      if (fail) throw new Error("catalog: unreadable");
      return { items: [] };
    });
    search.openHeaderSearch();
    publicChip().click();
    await settled(() => results().textContent === "No open public listings yet.");
    fail = true;
    type("bike");
    await settled(() => hint().textContent === "Public search failed: catalog: unreadable");
    assert.equal(results().hidden, true);
    assert.equal(hint().hidden, false);
    fail = false;
    type("");
    await settled(() => results().textContent === "No open public listings yet.");
  });

  it("maps the listings near the device, or every listing without a position", async () => {
    host.on("MarketplaceListingsNear", () => ({ items: [listing("N1", { lat: null, lon: null })] }));
    host.on("MarketplaceListingsBySubject", () => ({ items: [] }));
    const asked = withPosition({ latitude: 52.37, longitude: 4.9 });
    search.openHeaderSearch();
    publicChip().click();
    await settled(() => host.sentOfType("MarketplaceListingsBySubject").length === 1);
    (document.querySelector('[data-search-filter="map"]') as HTMLElement).click();
    await settled(() => host.sentOfType("MarketplaceListingsNear").length === 1);
    assert.deepEqual(host.sentOfType("MarketplaceListingsNear")[0], { type: "MarketplaceListingsNear", center_lat: 52.37, center_lng: 4.9, radius_km: 25, limit: 50 });
    assert.deepEqual(asked, [{ enableHighAccuracy: false, timeout: 8000 }]);
    withPosition(null);
    type(" ");
    await settled(() => hint().textContent === "No located public listings nearby.");
    assert.deepEqual(host.sentOfType("MarketplaceListingsBySubject").at(-1), { type: "MarketplaceListingsBySubject", query: "", limit: 50 });
  });

  it("opens a listing's preview over the panel, which stays open behind it", async () => {
    host.on("MarketplaceListingsBySubject", () => ({ items: [listing("L1")] }));
    search.openHeaderSearch();
    publicChip().click();
    await settled(() => rows().length === 1);
    rows()[0]?.querySelector("button")?.click();
    await settled(() => document.querySelector(".public-listing-preview-sheet") !== null);
    const sheet = document.querySelector(".public-listing-preview-sheet") as HTMLElement;
    assert.equal(sheet.querySelector(".public-listing-preview-title")?.textContent, "Ann · Offer · Fresh apples");
    const shown = [...sheet.querySelectorAll(".public-listing-preview-row")].map((r) => r.textContent);
    assert.deepEqual(shown, ["FromAnn", "TermsPick up at the door"]);
    const respond = sheet.querySelector(".public-listing-preview-respond") as HTMLButtonElement;
    assert.equal(respond.disabled, true);
    assert.equal(respond.title, "Contact is unavailable for this listing.");
    const close = sheet.querySelector(".public-listing-preview-close") as HTMLButtonElement;
    close.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    close.click();
    await settled(() => document.querySelector(".public-listing-preview-sheet") === null);
    assert.equal(search.isHeaderSearchOpen(), true);
    assert.deepEqual(labels(), ["Ann · Offer · Fresh apples"]);
  });
});

describe("search hits", () => {
  it("are labelled by their kind", () => {
    const cases: [Partial<SearchHit>, string][] = [
      [{ kind: "thing", thingType: "photo" }, "Photo"],
      [{ kind: "thing", thingType: "public_listing" }, "Public"],
      [{ kind: "thingsCollection", thingType: "coordination" }, "Contact"],
      [{ kind: "message" }, "Message"],
      [{ kind: "thingsCollection" }, "Collection"],
      [{ kind: "person" }, "Person"],
      [{ kind: "persona" }, "Persona"],
      [{ kind: "device" }, "Device"],
      [{ kind: "thing", thingType: "note" }, "Thing"],
    ];
    for (const [given, label] of cases) assert.equal(search.hitKindLabel(given as SearchHit), label, JSON.stringify(given));
    assert.equal(search.hitSubtitle(hit("1", "x", { subtitle: "Groceries" })), "Groceries · Thing");
  });

  it("name the shortcut for the platform", () => {
    assert.equal(search.searchShortcut(true), "⌘F");
    assert.equal(search.ariaKeyShortcut(search.searchShortcut(true)), "Meta+F");
    assert.equal(search.ariaKeyShortcut(search.searchShortcut(false)), "Control+F");
  });
});
