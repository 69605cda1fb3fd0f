import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useFakeClock } from "./support/fake-clock";
import { useFakeHost } from "./support/fake-host";

installDom(readIndexHtml());
const { boot } = await import("../src/boot");
const el = await import("../src/elements");

const COLLECTION = "11111111-1111-4111-8111-111111111111";
const THING = "22222222-2222-4222-8222-222222222222";

describe("views that list the collections, shown before start-up has read them", () => {
  it("the chat inbox and Recent activity, opened while the thing index catches up, show the collections once they are known", async () => {
    const fake = useFakeClock();
    const host = useFakeHost();
    // The Plan answers at once; the collections only once the index is ready.
    let indexReady: (value: unknown) => void = () => undefined;
    const ready = new Promise((resolve) => (indexReady = resolve));
    host
      .on("GetMyPlan", () => ({ today: [], flexible: [], scheduled: [], past: [] }))
      .on("WaitForThingIndexReady", () => ready)
      .on("GetThings", (r) => (r["parent_id"] === "" ? [{ id: COLLECTION, label: "Groceries", parent_id: null }] : []))
      .on("GetThingsCollectionActivity", () => [
        { kind: "thing", targetId: THING, label: "Milk", subtext: "Added", latestTs: new Date(fake.clock.now()).toISOString() },
      ]);
    try {
      const started = boot();
      await fake.clock.advance(500);
      assert.equal(el.planListEl.dataset["state"], "ready", "the Plan is shown before the collections are read");
      el.tabChatBtn.click();
      el.openActivityBtn.click();
      await fake.clock.advance(100);
      assert.equal(el.homeEmptyStateEl.hidden, false, "no collection is known yet");
      assert.equal(el.chatInboxListEl.querySelector(`[data-entity-id="${COLLECTION}"]`), null);

      indexReady({ ready: true, lastAppliedSeq: 3 });
      await fake.clock.advance(1000);
      await started;
      await fake.clock.advance(100);
      assert.equal(el.homeEmptyStateEl.hidden, true, "the Get started block is gone");
      const rows = [...el.activityFeedEl.querySelectorAll(".activity-feed-list .entity-item")];
      assert.deepEqual(
        rows.map((row) => (row as HTMLElement).dataset["thingId"]),
        [THING],
      );
      assert.ok(el.chatInboxListEl.querySelector(`[data-entity-id="${COLLECTION}"]`), "the inbox lists the collection");
    } finally {
      fake.restore();
    }
  });
});
