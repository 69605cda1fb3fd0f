// The photo viewer on the real core: two JPEGs the browser draws and the
// back end stores, opened from their rows, shown in full resolution (not the
// thumbnail), paged with wrap-around, downloaded, and closed with Escape.

import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import type { Page } from "playwright-core";
import { eventually, shot, useSession } from "./pages";

const { command, query, open, openCollection } = useSession();

/** Base64 of a JPEG the browser encodes: `w` × `h`, left half `left`, right half blue. */
async function drawJpeg(page: Page, w: number, h: number, left: string): Promise<string> {
  return page.evaluate(
    async ({ w, h, left }) => {
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext("2d") as CanvasRenderingContext2D;
      g.fillStyle = "#0000ff";
      g.fillRect(0, 0, w, h);
      g.fillStyle = left;
      g.fillRect(0, 0, w / 2, h);
      const blob = await new Promise<Blob>((done) => canvas.toBlob((b) => done(b as Blob), "image/jpeg", 0.92));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = "";
      for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode(...bytes.subarray(i, i + 32768));
      return btoa(text);
    },
    { w, h, left },
  );
}

async function shownWidth(page: Page): Promise<number> {
  return page.evaluate(() => document.querySelector<HTMLImageElement>(".photo-viewer-overlay--visible .photo-viewer-img")?.naturalWidth ?? 0);
}

async function waitForWidth(page: Page, width: number): Promise<void> {
  await page.waitForFunction((w) => {
    const img = document.querySelector<HTMLImageElement>(".photo-viewer-overlay--visible .photo-viewer-img");
    return img !== null && img.complete && img.naturalWidth === w;
  }, width);
}

describe("the photo viewer on the real core", () => {
  let album = "";
  const photos: string[] = [];
  before(async () => {
    album = ((await command({ type: "CreateThingsCollection", label: "Album" })) as { thingId: string }).thingId;
    const { page, context } = await open();
    for (const [w, h, left, name] of [
      [640, 480, "#ff0000", "beach.jpg"],
      [300, 500, "#00ff00", "tower.jpg"],
    ] as const) {
      const added = (await command({
        type: "AddPhotoThing",
        parent_id: album,
        source_bytes_base64: await drawJpeg(page, w, h, left),
        source_filename: name,
        place_at_bottom: true,
      })) as { thingId: string };
      photos.push(added.thingId);
    }
    await context.close();
    await eventually("both photos listed", () => query({ type: "GetThings", parent_id: album }), (l) => (l as unknown[]).length === 2);
  });

  it("shows the full photo, pages with wrap-around, downloads it and closes on Escape", async () => {
    // The test host's recognition models cannot be downloaded: each photo waits for them, as the store says.
    await eventually(
      "both photos waiting for their text recognition",
      async () => ((await query({ type: "GetSiblingPhotos", thing_id: photos[0] })) as { photo?: { ocr_waiting?: unknown } }[]).map((p) => p.photo?.ocr_waiting),
      (reasons) => reasons.length === 2 && reasons.every((r) => r === "models"),
    );
    const { page, context, problems } = await openCollection(album);
    const row = `#things-list [data-thing-id="${photos[0]}"] .entity-item-zone--main`;
    await page.waitForSelector(`#things-list [data-thing-id="${photos[0]}"] .thing-row-photo-thumb`);
    await page.click(row);
    await page.waitForSelector(".photo-viewer-overlay--visible .photo-viewer-img");
    // The thumbnail first (128 wide), then the full image from the blob store.
    await waitForWidth(page, 640);
    assert.equal(await page.locator("#photo-viewer-indicators .photo-viewer-dot").count(), 2);
    assert.ok(await page.isVisible("#photo-viewer-next"));
    assert.equal(
      (await page.textContent("#photo-viewer-ocr-note"))?.trim(),
      "Text recognition is waiting: its models could not be downloaded yet. It runs once they can be.",
      "the viewer says the photo's text recognition waits, and why",
    );
    assert.ok(await page.isVisible("#photo-viewer-ocr-note"));
    await shot(page, "photo-viewer");

    await page.keyboard.press("ArrowRight");
    await waitForWidth(page, 300);
    assert.equal(await page.locator(".photo-viewer-dot--active").count(), 1);
    await page.click("#photo-viewer-next");
    await waitForWidth(page, 640);
    assert.equal(await shownWidth(page), 640, "next from the last shows the first");
    // Dragged sideways with the mouse: the next photo, and back.
    const drag = async (from: number, to: number) => {
      const box = (await page.locator(".photo-viewer-track-wrap").boundingBox())!;
      const y = box.y + box.height / 2;
      await page.mouse.move(box.x + box.width * from, y);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * ((from + to) / 2), y, { steps: 4 });
      await page.mouse.move(box.x + box.width * to, y, { steps: 4 });
      await page.mouse.up();
    };
    await drag(0.7, 0.3);
    await waitForWidth(page, 300);
    await drag(0.3, 0.7);
    await waitForWidth(page, 640);

    // A plain browser saves through a download named after the file the photo was added from.
    const name = "beach.jpg";
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#photo-viewer-download")]);
    assert.equal(download.suggestedFilename(), name);
    await page.waitForFunction((n) => document.querySelector("#photo-viewer-status")?.textContent === `Saved: ${n}`, name);

    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector(".photo-viewer-overlay--visible") === null);
    assert.equal(await page.$(".photo-viewer-img"), null, "the image is let go");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
