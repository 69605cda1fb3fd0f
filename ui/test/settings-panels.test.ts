import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { useFakeHost, type FakeHost } from "./support/fake-host";

installDom(readIndexHtml());
const mailbox = await import("../src/settings/sync-mailbox");
const menu = await import("../src/collections/collection-menu");
const { uiState } = await import("../src/state/ui-state");

let host: FakeHost;

beforeEach(() => {
  host = useFakeHost();
  uiState.thingsCollections.clear();
  uiState.thingsCollectionDefinitionAvailability.clear();
});

const tile = (report: Record<string, unknown>, key: string) => mailbox.summaryTiles(report).find((t) => t.key === key);

describe("the sync mailbox report", () => {
  it("writes the wire protocol tile from what the relay reported", () => {
    assert.deepEqual(tile({ connection: {} }, "sync.statWireProto"), { key: "sync.statWireProto", value: "—", detail: "", warn: false });
    assert.equal(tile({ connection: { wsTaskRunning: true } }, "sync.statWireProto")?.value, "…");
    assert.equal(tile({ connection: { wireProto: 5 } }, "sync.statWireProto")?.detail, "expected 4 (inbox streams)", "4 when the report states none");
    assert.equal(
      tile({ connection: { wireProto: 5, expectedWireProto: 5, catchUpApi: "getInboxStreamEvents" } }, "sync.statWireProto")?.detail,
      "catch-up: getInboxStreamEvents",
    );
  });

  it("lists eight envelopes awaiting an acknowledgement and counts the rest", () => {
    const ids = Array.from({ length: 11 }, (_, i) => `${String(i).padStart(2, "0")}aaaaaaaaaaaa`);
    const lines = mailbox.summaryMetaLines({ engine: { awaitingPushAckEnvelopeIds: ids }, localInstallId: "0123456789abcdef" });
    const line = lines.find((l) => l.text.startsWith("Awaiting pushAck: "))?.text ?? "";
    assert.equal(line.split(", ").length, 8);
    assert.ok(line.endsWith(" (+3 more)"), line);
    assert.match(lines[0]?.text ?? "", /install 01234567… · all Things$/);
  });

  it("reads the import and export lines, with the retry buttons only for rejected imports", () => {
    const calm = mailbox.statsLines({ inboxStats: { pending: 0, imported: 4, rejected: 0 }, outboxStats: { pending: 0, relayAcked: 2, failed: 0 } });
    assert.equal(calm.importLine, "Import inbox: 0 pending · 4 imported · 0 rejected");
    assert.equal(calm.importWarn, false);
    assert.equal(calm.exportLine, "Export outbox: 0 pending · 2 acked · 0 failed");
    const busy = mailbox.statsLines({
      inboxStats: { pending: 1, imported: 0, rejected: 2 },
      outboxStats: { pending: 3, relayAcked: 0, failed: 1 },
      outboxPendingByEventType: [{ eventType: "ThingCreated", count: 2 }, { eventType: "ThingRankSet", count: 1 }],
    });
    assert.equal(busy.importLine, "Import inbox: 1 pending · 0 imported · 2 rejected — tap Retry rejected imports");
    assert.equal(busy.exportLine, "Export outbox: 3 pending · 0 acked · 1 failed — ThingCreated=2, ThingRankSet=1");
    assert.equal(busy.exportWarn, true);
    assert.equal(busy.rejected, 2);
  });

  it("shortens ids and names collections by their label, else by a longer id", () => {
    uiState.thingsCollections.set("c0ffee00-aaaa-4000-8000-000000000001", {
      id: "c0ffee00-aaaa-4000-8000-000000000001",
      label: "Home",
      root: { id: "c0ffee00-aaaa-4000-8000-000000000001", label: "Home", type: "things_collection_root", color: null, children: [], deletedChildren: [] },
    });
    assert.equal(mailbox.collectionReference("c0ffee00-aaaa-4000-8000-000000000001"), "c0ffee00… · Home");
    assert.equal(mailbox.collectionReference("c0ffee00-aaaa-4000-8000-000000000001", "  Row label "), "c0ffee00… · Row label");
    assert.equal(mailbox.collectionReference("deadbeef-0000-4000-8000-000000000000"), "deadbeef-000…");
    assert.equal(mailbox.shortSyncId("abc"), "abc");
    assert.equal(mailbox.formatSyncTime(undefined), "—");
    assert.equal(mailbox.formatSyncTime("not a time"), "not a time");
  });

  it("says what a replay of rejected imports did", () => {
    const cases: [Parameters<typeof mailbox.formatReplayRejectedToast>[0], string][] = [
      [{ scanned: 0, imported: 0, failed: 0, skippedDisallowed: 0 }, "No rejected import rows to retry"],
      [{ scanned: 3, imported: 0, failed: 0, skippedDisallowed: 3 }, "Scanned 3 rejected row(s); none are allowed event types yet"],
      [{ scanned: 5, imported: 2, failed: 1, skippedDisallowed: 2 }, "Imported 2 of 5 · 2 still disallowed · 1 failed"],
      [{ scanned: 2, imported: 2, failed: 0, skippedDisallowed: 0 }, "Imported 2 of 2"],
    ];
    for (const [result, text] of cases) assert.equal(mailbox.formatReplayRejectedToast(result), text);
  });

  it("writes the text summary line by line", () => {
    const text = mailbox.mailboxSummaryText({
      localInstallId: "install-full-id",
      connection: { wsTaskRunning: false, expectedWireProto: 5 },
      outboxStats: { pending: 0, relayAcked: 0, failed: 0 },
      inboxStats: { pending: 0, imported: 0, rejected: 0 },
      wireProtoMismatchHint: "relay has not said",
    });
    const lines = text.split("\n");
    assert.equal(lines[0], "Sync mailbox summary");
    assert.ok(lines.includes("Install: install-full-id"));
    assert.ok(lines.includes("WS running: no"));
    assert.ok(lines.includes("Wire proto: — (expected 5)"));
    assert.ok(lines.includes("Subscribed Things: none"));
    assert.ok(lines.includes("Warning: relay has not said"));
    assert.equal(lines.filter((l) => l === "- none").length, 3, "no cursors, outbox or inbox rows");
  });
});

describe("the collection menu's definitions", () => {
  it("reads versions part by part, and compares unreadable ones as text", () => {
    assert.deepEqual(menu.parseDefinitionVersion("1.2"), [1, 2, 0]);
    assert.deepEqual(menu.parseDefinitionVersion("2.x.*"), [2, 0, 0]);
    assert.equal(menu.parseDefinitionVersion("1.2.beta"), null);
    assert.equal(menu.parseDefinitionVersion("1.2.3.4"), null);
    assert.ok(menu.compareDefinitionIds("@a/b@1.10.0", "@a/b@1.9.0") > 0);
    assert.equal(menu.unversionedDefinitionId("@a/b@1.0.0"), "@a/b");
    assert.equal(menu.unversionedDefinitionId("@plain"), "@plain", "an @ at the start is no version");
  });

  it("names the built-in packs in the UI's words, and others by their own texts", async () => {
    const pinned = {
      packId: "@orvane/pack-sprint-delivery@0.1.0",
      label: "Sprint delivery",
      description: "Communal goals, epics, … Multi-try Processes mint new instances with precededBy lineage — completed runs stay terminal.",
    };
    const words = menu.packWords(pinned);
    assert.equal(words.label, "Sprint delivery");
    assert.doesNotMatch(words.blurb, /precededBy|lineage|@orvane/, "no note of the pack's authors");
    const { setLocale } = await import("../src/i18n/i18n");
    setLocale("nl");
    try {
      assert.equal(menu.packWords(pinned).label, "Sprints");
    } finally {
      setLocale("en");
    }
    assert.deepEqual(menu.packWords({ packId: "@someone/pack-x@1.0.0", label: "X", description: " Their words " }), { label: "X", blurb: "Their words" });
  });

  it("lists the newest of each definition, older ones only while enabled, and none a pack holds", () => {
    const defs = [
      { id: "@x/tool@1.1.0", label: "Tool" },
      { id: "@x/tool@1.2.0", label: "Tool" },
      { id: "@x/boxed@1.0.0", label: "Boxed" },
      { id: "@x/food@1.0.0", label: "Food", category: "food" },
      { id: "@x/alpha@1.0.0", label: "Alpha" },
    ];
    const packs = [{ memberIds: ["@x/boxed@2.0.0"], extraEnableIds: [] }];
    const ids = (enabled: string[]) => menu.reduceListedDefinitions(defs, packs, (id) => enabled.includes(id)).map((d) => d.id);
    assert.deepEqual(ids([]), ["@x/alpha@1.0.0", "@x/tool@1.2.0"]);
    assert.deepEqual(ids(["@x/tool@1.1.0"]), ["@x/alpha@1.0.0", "@x/tool@1.1.0", "@x/tool@1.2.0"]);
  });

  it("disables the enabled older version before it enables the newer one", async () => {
    const writes: [string, boolean][] = [];
    host.on("SetThingsCollectionDefinitionAvailability", (r) => {
      writes.push([String(r["definition_id"]), r["enabled"] === true]);
      return null;
    });
    uiState.thingsCollectionDefinitionAvailability.set("c1", new Map([["@x/tool@1.1.0", true], ["@x/other@1.0.0", true]]));
    await menu.applyThingsCollectionDefinitionAvailability("c1", "@x/tool@1.2.0", true);
    assert.deepEqual(writes, [
      ["@x/tool@1.1.0", false],
      ["@x/tool@1.2.0", true],
    ]);
    assert.equal(uiState.thingsCollectionDefinitionAvailability.get("c1")?.get("@x/tool@1.1.0"), false);
  });
});
