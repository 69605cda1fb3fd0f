import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { useFakeHost } from "./support/fake-host";

installDom(readIndexHtml());
const { FIRST_LIST_MARK, renderPlanAsync } = await import("../src/plan/plan-tab");
const { planListEl } = await import("../src/elements");

describe("Plan renders asked for in a row", () => {
  // Each GetMyPlan waits until the test answers it, in the order the test picks.
  let pending: Array<(plan: unknown) => void> = [];
  const plan = (label: string) => ({ today: [{ thingId: `t-${label}`, thingsCollectionId: "c", label }], flexible: [], scheduled: [], past: [] });
  const shownThings = () => [...planListEl.querySelectorAll<HTMLElement>(".entity-item[data-thing-id]")].map((row) => row.dataset["thingId"]);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  beforeEach(() => {
    pending = [];
    useFakeHost()
      .on("GetMyPlan", () => new Promise((resolve) => pending.push(resolve)))
      .on("GetScheduledPlan", () => ({ schemaVersion: 2, slots: [], impossible: [] }))
      .on("GetThingDescendantCount", () => 0);
  });

  it("paint the first answer over the loading shell, and never an older answer over a newer one", async () => {
    // Start-up: the first render is overtaken before its answer, and still paints.
    const first = renderPlanAsync();
    const second = renderPlanAsync();
    await settle();
    assert.equal(pending.length, 2);
    pending[0]!(plan("a"));
    await first;
    assert.deepEqual(shownThings(), ["t-a"]);
    assert.equal(planListEl.dataset["state"], "ready");
    assert.equal(performance.getEntriesByName(FIRST_LIST_MARK).length, 1);
    pending[1]!(plan("b"));
    await second;
    assert.deepEqual(shownThings(), ["t-b"]);

    // Once painted, an overtaken render whose answer comes last paints nothing.
    pending = [];
    const older = renderPlanAsync();
    const newer = renderPlanAsync();
    await settle();
    pending[1]!(plan("new"));
    await newer;
    pending[0]!(plan("old"));
    await older;
    assert.deepEqual(shownThings(), ["t-new"]);
  });
});
