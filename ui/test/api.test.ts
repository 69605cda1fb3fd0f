import { installDom } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock } from "./support/fake-clock";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import {
  addPhotoThingFromFile,
  addThing,
  getMyPlan,
  moveThingToTopOfParent,
  PHOTO_MAX_BYTES,
  photoBlobFilename,
  photoSaveName,
  photoBlobFromResult,
  setThingColor,
  setThingLocation,
  waitForThingIndexReady,
  bytesToBase64,
  addThingAssignee,
} from "../src/api/things";
import {
  createEconomicIntent,
  createGovernedThing,
  createTextThing,
  listThingsByLifecycleStage,
  TEXT_THING_DEFINITION_ID,
  validateThingFieldValue,
} from "../src/api/definitions";
import { setCacheRefreshHooks } from "../src/api/cache-refresh";

installDom();

let host: FakeHost;
beforeEach(() => {
  host = useFakeHost();
});

describe("things API records", () => {
  it("creates plain things as text things and other types through AddThing", async () => {
    host.on("CreateGovernedThing", () => ({ thingId: "g1" })).on("AddThing", () => ({ thingId: "a1" }));
    const cases: { type: string | null | undefined; bottom: boolean; expected: Record<string, unknown> }[] = [
      { type: "thing", bottom: false, expected: { type: "CreateGovernedThing", parent_id: "p", definition_id: TEXT_THING_DEFINITION_ID, label: "Milk", place_at_bottom: false } },
      { type: "  thing ", bottom: true, expected: { type: "CreateGovernedThing", parent_id: "p", definition_id: TEXT_THING_DEFINITION_ID, label: "Milk", place_at_bottom: true } },
      { type: "", bottom: false, expected: { type: "CreateGovernedThing", parent_id: "p", definition_id: TEXT_THING_DEFINITION_ID, label: "Milk", place_at_bottom: false } },
      { type: undefined, bottom: false, expected: { type: "CreateGovernedThing", parent_id: "p", definition_id: TEXT_THING_DEFINITION_ID, label: "Milk", place_at_bottom: false } },
      { type: " goal ", bottom: false, expected: { type: "AddThing", parent_id: "p", label: "Milk", thing_type: "goal" } },
      { type: "goal", bottom: true, expected: { type: "AddThing", parent_id: "p", label: "Milk", thing_type: "goal", place_at_bottom: true } },
    ];
    for (const c of cases) {
      host.sent.length = 0;
      await addThing("p", "Milk", c.type, c.bottom);
      assert.deepEqual(host.sent, [c.expected], `type ${JSON.stringify(c.type)}, bottom ${c.bottom}`);
    }
  });

  it("sends colours in canonical form, or null for none", async () => {
    host.on("SetThingColor", () => null);
    const cases: [unknown, string | null][] = [
      ["#ABC", "#aabbcc"],
      ["1A6B5CFF", "#1a6b5c"],
      [" #1a6b5c ", "#1a6b5c"],
      ["teal", null],
      [undefined, null],
    ];
    for (const [input, sent] of cases) {
      host.sent.length = 0;
      await setThingColor("t", input);
      assert.deepEqual(host.sent, [{ type: "SetThingColor", thing_id: "t", color: sent }], String(input));
    }
  });

  it("moves a thing to the top, keeping the others in their order", async () => {
    host.on("GetThings", () => [{ id: "a" }, { id: "b" }, { id: "c" }]).on("SetThingOrder", () => null);
    await moveThingToTopOfParent("p", "c");
    assert.deepEqual(host.sentOfType("SetThingOrder"), [
      { type: "SetThingOrder", parent_id: "p", thing_ids: ["c", "a", "b"], moved_thing_id: "c" },
    ]);
  });

  it("refreshes the nearby and schedule caches only after the change succeeded", async () => {
    const calls: string[] = [];
    setCacheRefreshHooks({
      invalidateNearbyCache: () => calls.push("invalidate-nearby"),
      refreshNearbyAfterLocationChange: () => void calls.push("refresh-nearby"),
      invalidateScheduleCacheForMeAssigneeChange: () => calls.push("invalidate-schedule"),
      refreshScheduleAfterMeAssigneeChange: () => void calls.push("refresh-schedule"),
    });
    try {
      host.on("SetThingLocation", () => {
        throw new Error("Thing not found");
      });
      await assert.rejects(setThingLocation("t", { precision: "exact", lat: 1, lng: 2 }), /Thing not found/);
      assert.deepEqual(calls, []);
      host.on("SetThingLocation", () => null).on("AddThingAssignee", () => null);
      await setThingLocation("t", { precision: "place_name", placeLabel: "Home" });
      await addThingAssignee("t", "install-1");
      assert.deepEqual(calls, ["invalidate-nearby", "refresh-nearby", "invalidate-schedule", "refresh-schedule"]);
      assert.deepEqual(host.sentOfType("SetThingLocation").at(-1), {
        type: "SetThingLocation",
        thing_id: "t",
        precision: "place_name",
        lat: null,
        lng: null,
        place_label: "Home",
      });
    } finally {
      setCacheRefreshHooks({
        invalidateNearbyCache: () => undefined,
        refreshNearbyAfterLocationChange: () => undefined,
        invalidateScheduleCacheForMeAssigneeChange: () => undefined,
        refreshScheduleAfterMeAssigneeChange: () => undefined,
      });
    }
  });

  it("asks for today's plan from local midnight to the next, on a day the clocks change", async () => {
    // 30 March 2025: Amsterdam moves from UTC+1 to UTC+2; the local day is 23 hours long.
    const fake = useFakeClock(Date.UTC(2025, 2, 30, 12, 0, 0));
    try {
      host.on("GetMyPlan", () => ({}));
      await getMyPlan();
      assert.deepEqual(host.sentOfType("GetMyPlan"), [
        {
          type: "GetMyPlan",
          today_start_iso: "2025-03-29T23:00:00.000Z",
          today_end_iso: "2025-03-30T22:00:00.000Z",
          utc_offset_minutes: 120,
        },
      ]);
    } finally {
      fake.restore();
    }
  });
});

describe("photos", () => {
  /** A file that reports `size` but holds only a few bytes, so the limit is tested without 32 MiB of work. */
  function fakeFile(size: number, name = "p.jpg") {
    let read = false;
    return {
      name,
      size,
      get wasRead() {
        return read;
      },
      async arrayBuffer() {
        read = true;
        return new Uint8Array([1, 2, 3]).buffer;
      },
    };
  }

  it("accepts a file of exactly the limit and refuses one byte more before reading it", async () => {
    host.on("AddPhotoThing", () => ({ thingId: "ph" }));
    const atLimit = fakeFile(PHOTO_MAX_BYTES);
    await addPhotoThingFromFile("p", atLimit);
    const sent = host.sentOfType("AddPhotoThing")[0];
    assert.equal(sent?.["source_filename"], "p.jpg");
    assert.equal(sent?.["label"], undefined);
    assert.equal(sent?.["source_bytes_base64"], "AQID");
    assert.equal(atLimit.wasRead, true);

    const over = fakeFile(PHOTO_MAX_BYTES + 1);
    await assert.rejects(addPhotoThingFromFile("p", over), {
      message: `Photo too large (${PHOTO_MAX_BYTES + 1} bytes; max ${PHOTO_MAX_BYTES}).`,
    });
    assert.equal(over.wasRead, false);
    assert.equal(host.sentOfType("AddPhotoThing").length, 1);
  });

  it("encodes bytes as standard base64 across slice boundaries", () => {
    const bytes = new Uint8Array(70_000).map((_, i) => (i * 7) % 256);
    assert.equal(bytesToBase64(bytes), Buffer.from(bytes).toString("base64"));
  });

  it("reads a photo in chunks and stops at a chunk without data", async () => {
    const source = new Uint8Array(600_000).map((_, i) => i % 251);
    host.on("ReadPhotoBlobChunk", (r) => {
      const offset = r["offset"] as number;
      const length = r["length"] as number;
      return { data: Buffer.from(source.subarray(offset, offset + length)).toString("base64") };
    });
    const blob = await photoBlobFromResult({ sizeBytes: 600_000, mimeType: "" }, "h");
    assert.deepEqual(
      host.sentOfType("ReadPhotoBlobChunk").map((r) => [r["offset"], r["length"]]),
      [
        [0, 262144],
        [262144, 262144],
        [524288, 75712],
      ],
    );
    assert.equal(blob.type, "image/jpeg");
    assert.deepEqual(new Uint8Array(await blob.arrayBuffer()), source);

    host.sent.length = 0;
    host.on("ReadPhotoBlobChunk", (r) => ((r["offset"] as number) === 0 ? { data: "AAEC" } : {}));
    await assert.rejects(photoBlobFromResult({ sizeBytes: 600_000, mimeType: "image/png" }, "h"), {
      message: "Photo incomplete (3 of 600000 bytes)",
    });
    assert.equal(host.sent.length, 2);
  });

  it("names photo files by hash and media type", () => {
    const hash = "0123456789abcdef";
    const cases: [string | null, string][] = [
      ["image/webp", "photo-01234567.webp"],
      ["image/png", "photo-01234567.png"],
      ["image/gif", "photo-01234567.gif"],
      ["image/heic", "photo-01234567.jpg"],
      [null, "photo-01234567.jpg"],
    ];
    for (const [type, name] of cases) assert.equal(photoBlobFilename(hash, type), name);
  });

  it("offers a photo for saving under the name of the file it was added from", () => {
    const hash = "0123456789abcdef";
    const cases: [string | null, string | null, string][] = [
      ["IMG_0042", "image/jpeg", "IMG_0042.jpg"],
      ["Dunes at dusk", "image/png", "Dunes at dusk.png"],
      ["scan.JPG", "image/jpeg", "scan.JPG"],
      ["../etc/passwd", "image/jpeg", ".. etc passwd.jpg"],
      ["  ", "image/jpeg", "photo-01234567.jpg"],
      [null, "image/webp", "photo-01234567.webp"],
    ];
    for (const [label, type, name] of cases) assert.equal(photoSaveName(label, hash, type), name, String(label));
  });
});

describe("readiness wait", () => {
  let fake: ReturnType<typeof useFakeClock>;
  beforeEach(() => {
    fake = useFakeClock();
  });
  afterEach(() => fake.restore());

  it("clamps each query's time-out between 100 and 2000 ms", async () => {
    for (const [timeout, first] of [
      [150, 150],
      [50, 100],
      [8000, 2000],
    ] as const) {
      host.sent.length = 0;
      host.on("WaitForThingIndexReady", () => ({ ready: true }));
      assert.equal(await waitForThingIndexReady(timeout), true);
      assert.deepEqual(host.sent, [{ type: "WaitForThingIndexReady", timeout_ms: first }]);
    }
  });

  it("retries after 25 ms when not ready and 40 ms after a failure, until the time-out", async () => {
    const asked: number[] = [];
    let n = 0;
    host.on("WaitForThingIndexReady", (r) => {
      asked.push(fake.clock.now());
      n += 1;
      if (n === 1) return { ready: false };
      if (n === 2) throw new Error("worker thread closed");
      return { ready: n >= 4 };
    });
    const started = fake.clock.now();
    const done = waitForThingIndexReady(1000);
    await fake.clock.advance(200);
    assert.equal(await done, true);
    assert.deepEqual(
      asked.map((t) => t - started),
      [0, 25, 65, 90],
    );
  });

  it("answers false once the time has passed, never rejecting", async () => {
    host.on("WaitForThingIndexReady", () => {
      throw new Error("not available");
    });
    const done = waitForThingIndexReady(100);
    await fake.clock.advance(1000);
    assert.equal(await done, false);
  });
});

describe("definitions API", () => {
  it("defaults governed things to the bottom and text things to the top", async () => {
    host.on("CreateGovernedThing", () => ({ thingId: "x" }));
    await createGovernedThing("p", "@s/n@1");
    await createTextThing("p", null);
    assert.deepEqual(
      host.sent.map((r) => [r["definition_id"], r["label"], r["place_at_bottom"]]),
      [
        ["@s/n@1", null, true],
        [TEXT_THING_DEFINITION_ID, null, false],
      ],
    );
  });

  it("clears a field only for a null or missing value", async () => {
    host.on("SetThingFieldValue", () => ({})).on("ClearThingFieldValue", () => ({}));
    const staged = [{ fieldId: "a" }, { fieldId: "b", valueJson: '"x"' }];
    for (const value of [0, "", false, null, undefined]) await validateThingFieldValue("t", "f", value, staged);
    assert.deepEqual(
      host.sent.map((r) => [r["type"], r["value_json"]]),
      [
        ["SetThingFieldValue", "0"],
        ["SetThingFieldValue", '""'],
        ["SetThingFieldValue", "false"],
        ["ClearThingFieldValue", undefined],
        ["ClearThingFieldValue", undefined],
      ],
    );
    assert.deepEqual(host.sent[0]?.["staged_fields"], [
      { fieldId: "a", valueJson: null },
      { fieldId: "b", valueJson: '"x"' },
    ]);
  });

  it("creates an economic intent with the older definition when the newer one is missing", async () => {
    host.on("CreateGovernedThing", (r) => {
      if (r["definition_id"] === "@orvane/economic-intent@1.1.0") throw "Unknown definition";
      return { thingId: "i1" };
    });
    assert.deepEqual(await createEconomicIntent("p", "offer"), {
      thingId: "i1",
      definitionId: "@orvane/economic-intent@1.0.0",
      initialStagedFields: { direction: "offer" },
    });
    assert.deepEqual(
      host.sent.map((r) => [r["definition_id"], r["label"], r["place_at_bottom"]]),
      [
        ["@orvane/economic-intent@1.1.0", "New offer", true],
        ["@orvane/economic-intent@1.0.0", "New offer", true],
      ],
    );
  });

  it("passes the last failure on, wrapping a plain message into an error", async () => {
    host.on("CreateGovernedThing", (r) => {
      throw `no ${String(r["definition_id"])}`;
    });
    await assert.rejects(createEconomicIntent("p", "request", "Bike"), (err: unknown) => {
      return err instanceof Error && err.message === "no @orvane/economic-intent@1.0.0";
    });
    assert.equal(host.sent[0]?.["label"], "Bike");
  });

  it("sends a missing definition and box as null", async () => {
    host.on("ListThingsByLifecycleStage", () => []);
    await listThingsByLifecycleStage("c");
    assert.deepEqual(host.sent, [
      { type: "ListThingsByLifecycleStage", things_collection_thing_id: "c", definition_id: null, box_id: null },
    ]);
  });
});
