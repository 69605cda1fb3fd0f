import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useFakeClock } from "./support/fake-clock";
import { useFakeHost } from "./support/fake-host";

installDom(readIndexHtml());
const { boot } = await import("../src/boot");
const el = await import("../src/elements");
const { uiState } = await import("../src/state/ui-state");

describe("start-up", () => {
  it("with the back end unreachable: the Plan is never blank, the device id reads …, nothing throws", async () => {
    const fake = useFakeClock();
    // No answers at all: every Command and Query is refused.
    useFakeHost();
    const errors: unknown[] = [];
    const originalError = console.error;
    console.error = (...args: unknown[]) => errors.push(args);
    try {
      const started = boot();
      await fake.clock.advance(0);
      assert.equal(el.planListEl.dataset["state"], "loading");
      assert.equal(el.homeTabEl.hidden, false);
      assert.equal(el.thingsTabEl.hidden, true);
      assert.equal(el.joinScreen.hidden, true);
      await fake.clock.advance(9000);
      await started;
      assert.equal(el.planListEl.dataset["state"], "ready");
      assert.equal(el.planListEl.querySelector(".plan-empty")?.textContent, "Could not load plan events.");
      assert.ok(el.planListEl.querySelector('[data-plan-section-part="today"]'), "the empty section headers follow");
      assert.equal(el.installIdEl.textContent, "…");
      assert.equal(uiState.activeTab, "home");
      assert.match(el.relayUrlInput.value, /^wss:\/\/.+\/ws$/);
      assert.deepEqual(errors, []);
    } finally {
      console.error = originalError;
      fake.restore();
    }
  });
});
