// The controls of a sheet as a person meets them, in headless Chromium on
// the real core: every button of a thing's form is drawn with the theme
// (never the browser's grey), a toggle chip shows whether it is on, Enter in
// a one-line field presses the sheet's primary action, and a field's finding
// waits until the person has typed.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { dismissWelcome, enterCollection, openThingsTab, openTypeChooser, shot, useSession } from "./pages";

const { command, query, open } = useSession();
const TEXT_THING = "@orvane/text-thing@1.0.0";

describe("the controls of sheets and forms", () => {
  it("draws the form's buttons with the theme, shows a chip's state, submits on Enter and holds findings until the person types", async () => {
    const studio = ((await command({ type: "CreateThingsCollection", label: "Studio" })) as { thingId: string }).thingId;
    await command({ type: "SetThingsCollectionDefinitionAvailability", things_collection_thing_id: studio, definition_id: TEXT_THING, enabled: true });
    const note = ((await command({ type: "AddThing", parent_id: studio, label: "Post letter", thing_type: "note", place_at_bottom: true })) as { thingId: string })
      .thingId;
    await query({ type: "WaitForThingIndexReady", timeout_ms: 30_000 });
    const { page, context, problems } = await open();
    await dismissWelcome(page);
    await openThingsTab(page);
    await enterCollection(page, studio);

    // A renamed title's finding waits for the person: none on opening, one as soon as they type.
    await page.click(`#things-list [data-thing-id="${note}"] .entity-item-zone--actions`);
    await page.click("#item-action-edit");
    await page.waitForSelector("#command-overlay:not([hidden]) #command-input");
    assert.equal((await page.textContent("#command-inline-status"))?.trim(), "");
    assert.equal(await page.getAttribute("#command-confirm", "title"), "Title unchanged.", "the disabled confirm still says why");
    await page.fill("#command-input", "");
    assert.equal((await page.textContent("#command-inline-status"))?.trim(), "Enter a title.");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#command-overlay", { state: "hidden" });

    await openTypeChooser(page);
    await page.click(`.fab-type-chooser--visible [data-type="external"][data-definition-id="${TEXT_THING}"]`);
    const form = ".governed-thing-modal-backdrop";
    await page.waitForSelector(`${form} .definition-form-chip`);
    const chip = `${form} .definition-form-chip >> text="💪 I'll do this"`;
    const offLook = await page.$eval(chip, (b) => getComputedStyle(b).backgroundColor);
    assert.equal(await page.getAttribute(chip, "aria-pressed"), "false");
    await page.click(chip);
    await page.waitForSelector(`${form} .definition-form-picker-chip >> text="⏱ Time budget"`);
    assert.equal(await page.getAttribute(chip, "aria-pressed"), "true");
    const onLook = await page.$eval(chip, (b) => getComputedStyle(b).backgroundColor);
    assert.notEqual(onLook, offLook, "a pressed chip looks pressed");

    // No button of the sheet keeps the browser's own look.
    const looks = await page.$$eval(`${form} button`, (buttons) =>
      buttons
        .filter((b) => b.getClientRects().length > 0)
        .map((b) => {
          const style = getComputedStyle(b);
          return { text: (b.textContent ?? "").trim(), background: style.backgroundColor, border: style.borderTopStyle, font: style.fontFamily };
        }),
    );
    const pageFont = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    const plain = looks.filter((l) => l.background === "rgb(239, 239, 239)" || l.border === "outset" || l.font !== pageFont);
    assert.deepEqual(plain, [], "buttons drawn as the browser's own");
    await shot(page, "form-controls-form");

    // Enter in the budget editor's name presses its Save, which says what is still missing.
    await page.click(`${form} .definition-form-picker-chip >> text="⏱ Time budget"`);
    await page.click(".budget-picker .budget-create-new");
    await page.waitForSelector(".budget-editor .budget-name-input");
    await page.fill(".budget-editor .budget-name-input", "Deep work");
    await page.press(".budget-editor .budget-name-input", "Enter");
    await page.waitForSelector(".budget-editor .budget-form__error:not([hidden])");
    assert.equal((await page.textContent(".budget-editor .budget-form__error"))?.trim(), "Add at least one period.");
    await shot(page, "form-controls-budget-enter");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
