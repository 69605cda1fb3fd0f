import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { useFakeHost, type FakeHost } from "./support/fake-host";

installDom(readIndexHtml());
const inv = await import("../src/stock/collection-inventory");
const leg = await import("../src/stock/deal-leg-inventory");
const stock = await import("../src/stock/quantities");

let host: FakeHost;
beforeEach(() => {
  host = useFakeHost();
  stock.resetStockCachesForTests();
});

describe("stock sublines", () => {
  it("words free, partial, reserved and oversold lines", () => {
    const cases: [number, number, number, string][] = [
      [10, 0, 10, "10 available"],
      [10, 0, 7, "7/10 available"],
      [10, 2.5, 7.5, "7.5/10 available (2.5 reserved)"],
      [10, 11, -1, "!!! -1/10 available (11 reserved)"],
      [1 / 3, 0, 1 / 3, "0.33 available"],
    ];
    for (const [amount, reserved, available, want] of cases) {
      assert.equal(inv.formatInventorySubline({ amount, reserved, available }), want);
    }
  });

  it("paints the available amount onto a commodity row, keeping its star and its base texts", async () => {
    host.on("GetCollectionInventory", () => [{ thingsCollectionThingId: "c", commodityThingId: "flour", unitThingId: "unit-kg", amount: 10, reserved: 2.5, available: 7.5 }]);
    host.on("GetUnitSymbols", () => ({ "unit-kg": "kg" }));
    const el = (tag: string, className: string, text?: string): HTMLElement => {
      const e = document.createElement(tag);
      e.className = className;
      if (text !== undefined) e.textContent = text;
      return e;
    };
    const list = document.createElement("ul");
    const item = el("li", "entity-item");
    item.dataset["thingId"] = "flour";
    const main = el("div", "entity-item-zone entity-item-zone--main");
    main.append(el("span", "entity-label", "⭐ Flour"), el("span", "entity-meta", "bakery"));
    const actions = el("div", "entity-item-zone entity-item-zone--actions");
    actions.append(el("span", "thing-row-actions-indicator"));
    item.append(main, actions);
    list.append(item);
    await inv.applyCollectionInventoryToList(list, "c");
    await inv.applyCollectionInventoryToList(list, "c");
    const row = list.querySelector("li") as HTMLElement;
    // Amounts carry their unit.
    assert.equal(row.querySelector(".entity-label")?.textContent, "⭐ 7.5 kg Flour");
    assert.equal(row.querySelector(".entity-meta")?.textContent, "7.5 kg/10 kg available (2.5 kg reserved) · bakery");
    assert.equal(row.dataset["stockCommodity"], "1");
    assert.equal((row.querySelector(".entity-item-zone--main") as HTMLElement).dataset["entityAction"], "open-stock-process");
    assert.equal(row.querySelectorAll(".thing-row-inventory-icon").length, 2, "one in the main zone, one in the actions");
    assert.equal(inv.inventorySublineForThing("flour"), "7.5 kg/10 kg available (2.5 kg reserved)");
  });
});

describe("deal-leg stock", () => {
  it("adjusts against the available figure it shows", () => {
    assert.equal(leg.stockAdjustmentFor(6, 3), 3);
    assert.equal(leg.stockAdjustmentFor(5, 5), null);
    assert.equal(leg.stockAdjustmentFor(2, 3), -1);
  });

  it("finds the minted leg in the form progress", () => {
    const fields = { "@formProgress": { boxes: { w: "waiting" }, waiting: { w: { waitingForThingId: "leg-1" } } } };
    assert.equal(leg.waitingForThingIdFromProgress(fields, "w"), "leg-1");
    assert.equal(leg.waitingForThingIdFromProgress(fields, "x"), null);
    assert.equal(leg.dealTermsPackageKey("@orvane/commodity-flour@1.0.0"), "@orvane/commodity-flour");
  });
});
