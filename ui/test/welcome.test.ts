import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { useFakeHost, type FakeHost } from "./support/fake-host";

installDom(readIndexHtml());
const welcome = await import("../src/startup/welcome");

let host: FakeHost;
let backendSeen: boolean;

beforeEach(() => {
  localStorage.clear();
  for (const old of document.querySelectorAll(".welcome-first-run-overlay")) old.remove();
  host = useFakeHost();
  backendSeen = false;
  host.on("GetWelcomeFirstRunSeen", () => backendSeen);
  host.on("MarkWelcomeFirstRunSeen", () => {
    backendSeen = true;
    return null;
  });
});

function dialog(): HTMLElement | null {
  return document.querySelector<HTMLElement>(".welcome-first-run-overlay");
}

async function settle(): Promise<void> {
  await new Promise((resolve) => setImmediate(resolve));
}

describe("the first-run welcome", () => {
  it("shows once on a new installation and not after a restart, even with local storage cleared", async () => {
    const shown = welcome.maybeShowFirstRunWelcome();
    await settle();
    const sheet = dialog()?.querySelector<HTMLElement>(".welcome-first-run-sheet");
    assert.equal(sheet?.getAttribute("role"), "dialog");
    assert.equal(sheet?.getAttribute("aria-labelledby"), "welcome-first-run-title");
    assert.equal(document.getElementById("welcome-first-run-title")?.textContent, "Welcome!");
    const texts = [...(sheet?.querySelectorAll(".welcome-first-run-text") ?? [])].map((p) => p.textContent);
    assert.equal(texts.length, 4);
    assert.equal(texts[2], "Any feedback is welcome via the settings  button on the top-right.");
    assert.ok(sheet?.querySelector(".welcome-first-run-settings-btn .conn-indicator"));
    assert.equal(sheet?.querySelector(".welcome-first-run-site-link")?.textContent, "orvane.app");

    // The backdrop does not dismiss; the button does, once.
    dialog()?.click();
    assert.ok(dialog());
    const button = sheet?.querySelector<HTMLButtonElement>(".welcome-first-run-got-it");
    assert.equal(button?.textContent, "Got it");
    button?.click();
    button?.click();
    await shown;
    await settle();
    assert.equal(dialog(), null);
    assert.equal(localStorage.getItem(welcome.WELCOME_SEEN_STORAGE_KEY), "1");
    assert.equal(host.sentOfType("MarkWelcomeFirstRunSeen").length, 1);

    localStorage.clear();
    await welcome.maybeShowFirstRunWelcome();
    assert.equal(dialog(), null, "the back end remembers it");
  });

  it("is dismissed by Escape inside the dialog; the local flag holds when the command fails", async () => {
    host.on("MarkWelcomeFirstRunSeen", () => {
      throw new Error("app_data_dir: no home");
    });
    const shown = welcome.maybeShowFirstRunWelcome();
    await settle();
    const button = dialog()?.querySelector<HTMLButtonElement>(".welcome-first-run-got-it");
    button?.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await shown;
    assert.equal(dialog(), null);
    assert.equal(await welcome.hasSeenWelcome(), true);
  });

  it("counts a failed preference query as not seen", async () => {
    host.on("GetWelcomeFirstRunSeen", () => {
      throw new Error("down");
    });
    assert.equal(await welcome.hasSeenWelcome(), false);
  });
});
