// Runs inside the real desktop window, added to a copy of the UI's page by
// the window test: seeds a collection with a photo the page draws and the
// back end stores, reloads, opens the photo from its row and waits for the
// viewer to show it in full resolution. Reports one "RESULT {json}" line.
import { clickOnceFound } from "./pointing.js";
import { until } from "./real-input.js";

const ipc = window.__ORVANE_IPC__;
const SEEDED = "orvane:test-photo-seeded";

const query = (record) => ipc.invoke("handle_query", { query: record });
const command = (record) => ipc.invoke("handle_command", { command: record });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const $ = (selector) => document.querySelector(selector);

async function jpegBase64() {
  const canvas = document.createElement("canvas");
  canvas.width = 640;
  canvas.height = 480;
  const g = canvas.getContext("2d");
  g.fillStyle = "#1060d0";
  g.fillRect(0, 0, 640, 480);
  g.fillStyle = "#f0a020";
  g.fillRect(0, 0, 320, 480);
  const blob = await new Promise((done) => canvas.toBlob(done, "image/jpeg", 0.9));
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let text = "";
  for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode(...bytes.subarray(i, i + 32768));
  return btoa(text);
}

async function seed() {
  const collection = (await command({ type: "CreateThingsCollection", label: "Holiday" })).thingId;
  const photo = (
    await command({ type: "AddPhotoThing", parent_id: collection, source_bytes_base64: await jpegBase64(), source_filename: "dunes.jpg" })
  ).thingId;
  await query({ type: "WaitForThingIndexReady", timeout_ms: 10000 });
  sessionStorage.setItem(SEEDED, JSON.stringify({ collection, photo }));
  location.reload();
}

async function view({ collection, photo }) {
  await until("the first list", () => $('#plan-list[data-state="ready"]'));
  $(".welcome-first-run-got-it")?.click();
  $("#tab-things").click();
  await clickOnceFound("the collection row", () => $(`#things-list [data-things-collection-id="${collection}"] .entity-item-zone--main`));
  await clickOnceFound("the photo row", () => $(`#things-list [data-thing-id="${photo}"] .entity-item-zone--main`));
  const img = await until("the full image", () => {
    const shown = $(".photo-viewer-overlay--visible .photo-viewer-img");
    return shown && shown.complete && shown.naturalWidth === 640 ? shown : null;
  });
  await sleep(300);
  return { width: img.naturalWidth, height: img.naturalHeight, label: (await query({ type: "GetThing", thing_id: photo })).label };
}

(async () => {
  let result;
  try {
    const seeded = sessionStorage.getItem(SEEDED);
    if (!seeded) {
      await seed();
      return;
    }
    result = await view(JSON.parse(seeded));
  } catch (err) {
    result = { error: String(err && err.stack ? err.stack : err) };
  }
  console.log("RESULT " + JSON.stringify(result));
})();
