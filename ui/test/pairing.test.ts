import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { FakeClock } from "./support/fake-clock";
import { useFakeHost, type FakeHost } from "./support/fake-host";

installDom(readIndexHtml());
const model = await import("../src/pairing/invite-model");
const share = await import("../src/pairing/share-invite");
const redeem = await import("../src/pairing/redeem");
const joinForm = await import("../src/pairing/join-form");
const elements = await import("../src/elements");
const { setClock } = await import("../src/clock");

async function settle(times = 5): Promise<void> {
  for (let i = 0; i < times; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

describe("invites and redeem results as the page reads them", () => {
  it("takes camelCase or snake_case keys and refuses an invite without a code or a link", () => {
    const invite = model.readInvite({ pending_id: "p", pairUrl: "https://x/pair.html?t=T", manual_code: "1234-5678", expiresAt: "z" });
    assert.deepEqual(invite, { pendingId: "p", pairUrl: "https://x/pair.html?t=T", deepLink: "", manualCode: "1234-5678", expiresAt: "z" });
    assert.throws(() => model.readInvite({ pairUrl: "x" }), /Invite response from app was incomplete/);
    assert.throws(() => model.readInvite({ manualCode: "1" }), /Invite response from app was incomplete/);
    assert.throws(() => model.readInvite(null), /incomplete/);
    const r = model.readRedeemResult({ thingsCollectionThingId: "c", relayUrl: "wss://r/ws", hostInstallId: "h", groupingSurveyRequired: false });
    assert.equal(r.groupingSurveyRequired, false);
    assert.equal(r.labelHint, null);
    assert.equal(model.readRedeemResult({}).groupingSurveyRequired, true);
  });

  it("resolves the sharing link from the pair URL, the relay or the page", () => {
    const onLocalhost = { pendingId: "p", pairUrl: "http://127.0.0.1:4000/pair.html?t=TOK", deepLink: "orvane://pair?t=TOK", manualCode: "1", expiresAt: "" };
    assert.equal(model.resolveSharingLink(onLocalhost, "wss://relay.example:8443/ws", null), "https://relay.example:8443/pair.html?t=TOK");
    assert.equal(model.resolveSharingLink({ ...onLocalhost, pairUrl: "https://pair.example/pair.html?t=TOK" }, "wss://r/ws", null), "https://pair.example/pair.html?t=TOK");
    const page = { protocol: "https:", hostname: "app.example", origin: "https://app.example" };
    assert.equal(model.resolveSharingLink(onLocalhost, null, page), "https://app.example/pair.html?t=TOK");
    assert.equal(model.resolveSharingLink(onLocalhost, null, { protocol: "http:", hostname: "127.0.0.1", origin: "http://127.0.0.1:9" }), "orvane://pair?t=TOK");
    assert.equal(model.resolveSharingLink(onLocalhost, "relay.example", null), "orvane://pair?t=TOK");
  });

  it("tells manual codes from links and tokens", () => {
    for (const code of ["4829 7264", "48297264", "4829-7264", " 4829 - 7264 "]) assert.equal(model.isManualCode(code), true, code);
    for (const token of ["orvane://pair?t=48297264", "pair48297264", "t=48297264", "4829~7264", "482-7264", "https://x/4829-7264"]) {
      assert.equal(model.isManualCode(token), false, token);
    }
  });

  it("formats typed digits as two groups of four and leaves other text alone", () => {
    assert.equal(model.formatJoinInput("48297264"), "4829-7264");
    assert.equal(model.formatJoinInput("4829 72"), "4829-72");
    assert.equal(model.formatJoinInput("123456789"), "1234-5678");
    assert.equal(model.formatJoinInput("4829a"), "4829a");
    assert.equal(model.formatJoinInput("orvane://pair?t=1"), "orvane://pair?t=1");
    assert.deepEqual(model.joinButtonState("4829-7264"), { enabled: true, ready: true });
    assert.deepEqual(model.joinButtonState("4829-726"), { enabled: true, ready: false });
    assert.deepEqual(model.joinButtonState("  "), { enabled: false, ready: false });
  });

  it("names the inviter from the hint, the people tree or the install id", () => {
    assert.deepEqual(model.inviterName(" Ann ", "Laptop", "abcdef0123456789"), { text: "Ann", emphasised: true });
    assert.deepEqual(model.inviterName(null, "Laptop", "abcdef0123456789"), { text: "Laptop", emphasised: true });
    assert.deepEqual(model.inviterName(null, "New device [abcdef01]", "abcdef0123456789"), { text: "Device", emphasised: false });
    assert.deepEqual(model.inviterName(null, "New device", "abcdef0123456789"), { text: "Device", emphasised: false }, "never the install id");
    assert.equal(model.publicNameHint(" Me "), null);
    assert.equal(model.publicNameHint("Unknown Person"), null);
    assert.equal(model.relayHostOf("wss://Relay.Example:443/ws"), "relay.example:443");
    assert.equal(model.isDeepLinkPageAddress("http://127.0.0.1:5/?url=orvane%3A%2F%2Fpair"), true);
    assert.equal(model.isDeepLinkPageAddress("http://127.0.0.1:5/#host-token=x"), false);
  });
});

describe("the share sheet", () => {
  let host: FakeHost;
  let clock: FakeClock;
  beforeEach(() => {
    host = useFakeHost();
    clock = new FakeClock(Date.UTC(2026, 0, 1, 9, 0, 0));
    setClock(clock);
    elements.relayUrlInput.value = "wss://relay.example/ws";
    host.on("GetConnectionStatus", () => ({ connected: true }));
    host.on("GetPeople", () => ({ mePersonId: "me", people: [{ id: "me", name: "Me", personas: [], unassignedInstalls: [] }] }));
  });
  afterEach(() => {
    share.closeShareInvite();
    setClock();
    for (const n of document.querySelectorAll(".share-offline-overlay")) n.remove();
  });

  it("creates the invite, draws the link's QR code and counts down to 0:00", async () => {
    host.on("CreateThingsCollectionPairInvite", () => ({
      pendingId: "p1",
      pairUrl: "http://127.0.0.1:4000/pair.html?t=TOK",
      deepLink: "orvane://pair?t=TOK",
      manualCode: "4829-7264",
      expiresAt: new Date(Date.UTC(2026, 0, 1, 9, 1, 5)).toISOString(),
    }));
    await share.openShareInvite("c1");
    await settle();
    const sent = host.sentOfType("CreateThingsCollectionPairInvite")[0];
    // "Me" is no public name: no hint goes to the relay.
    assert.deepEqual(sent, { type: "CreateThingsCollectionPairInvite", things_collection_thing_id: "c1", relay_url: "wss://relay.example/ws" });
    assert.equal(elements.pairOverlayEl.hidden, false);
    assert.equal(elements.pairManualCodeEl.textContent, "4829-7264");
    assert.equal(share.shownShareInvite().link, "https://relay.example/pair.html?t=TOK");
    assert.equal(elements.pairExpiryEl.textContent, "Expires in 1:05");
    assert.equal(elements.pairCopyLinkBtn.disabled, false);
    for (let i = 0; i < 70; i += 1) await clock.advance(1000);
    assert.equal(elements.pairExpiryEl.textContent, "Expires in 0:00");
  });

  it("says the invite was used once the joining device claims its place, and stops counting down", async () => {
    host.on("CreateThingsCollectionPairInvite", () => ({
      pendingId: "p2",
      pairUrl: "https://pair.example/pair.html?t=TOK",
      manualCode: "1111-2222",
      expiresAt: new Date(Date.UTC(2026, 0, 1, 9, 10, 0)).toISOString(),
    }));
    share.wireShareInvite(() => undefined);
    await share.openShareInvite("c1");
    await settle();
    assert.equal(elements.pairExpiryEl.textContent, "Expires in 10:00");
    // Another collection's claim is not this invite's.
    host.emit("sync:domain-imported", { thingsCollectionId: "c9", thingId: "x", eventType: "InstallGroupingClaimed", status: "imported" });
    await clock.advance(1000);
    assert.equal(elements.pairExpiryEl.textContent, "Expires in 9:59");
    host.emit("sync:domain-imported", { thingsCollectionId: "c1", thingId: "x", eventType: "InstallGroupingClaimed", status: "imported" });
    const used = elements.pairExpiryEl.textContent;
    assert.match(used ?? "", /^This invite was used: the device has joined /);
    await clock.advance(5000);
    assert.equal(elements.pairExpiryEl.textContent, used, "no countdown after its use");
    assert.equal(elements.pairCopyLinkBtn.disabled, true, "nothing left to copy");
  });

  it("draws the link as a QR code across the canvas with a quiet zone", () => {
    const rects: number[][] = [];
    const ctx = { fillStyle: "", fillRect: (...r: number[]) => rects.push(r), clearRect: () => undefined };
    const canvas = { width: 0, height: 0, dataset: {} as Record<string, string>, getContext: () => ctx } as unknown as HTMLCanvasElement;
    share.drawQrCode(canvas, "https://relay.example/pair.html?t=" + "A".repeat(103));
    assert.equal(canvas.width, 220);
    const size = Number(canvas.dataset["qrSize"]);
    assert.ok(size >= 29 + 4, String(size));
    // The white ground first, then dark modules, none in the two-module border.
    assert.deepEqual(rects[0], [0, 0, 220, 220]);
    const cell = 220 / size;
    for (const [x, y] of rects.slice(1)) {
      assert.ok((x ?? 0) >= Math.floor(2 * cell) && (y ?? 0) >= Math.floor(2 * cell));
    }
    assert.ok(rects.length > 100);
  });

  it("shows the failure in the sheet and as a toast, with nothing to copy", async () => {
    host.on("CreateThingsCollectionPairInvite", () => {
      throw new Error("relay unreachable");
    });
    await share.openShareInvite("c1");
    await settle();
    assert.equal(elements.pairManualCodeEl.textContent, "—");
    assert.equal(elements.pairExpiryEl.textContent, "relay unreachable");
    assert.equal(elements.pairCopyLinkBtn.disabled, true);
    assert.match(document.getElementById("command-toast")?.textContent ?? "", /Could not create invite: relay unreachable/);
  });

  it("shows the relay notice instead while there is no connection", async () => {
    host.on("GetConnectionStatus", () => ({ connected: false }));
    await share.openShareInvite("c1");
    assert.equal(host.sentOfType("CreateThingsCollectionPairInvite").length, 0);
    assert.equal(elements.pairOverlayEl.hidden, true);
    const notice = document.querySelector(".share-offline-overlay .share-offline-sheet");
    assert.ok(notice);
    assert.equal(notice?.querySelector("em")?.textContent, "almost");
  });
});

describe("redeeming and joining", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = useFakeHost();
    elements.relayUrlInput.value = "ws://127.0.0.1:4000/ws";
    host.on("GetPeople", () => ({ mePersonId: "me", people: [] }));
    host.on("JoinThingsCollection", () => ({ thingId: "c1" }));
    host.on("GetThings", () => []);
    host.on("GetDeletedThings", () => []);
    host.on("GetThingsCollectionAttention", () => []);
    host.on("SubmitInstallGroupingClaim", () => null);
  });
  afterEach(() => {
    for (const n of document.querySelectorAll(".pair-relay-confirm-overlay")) n.remove();
    elements.groupingSurveyOverlayEl.hidden = true;
  });
  const answer = (relayUrl: string) => ({
    thingsCollectionThingId: "c1",
    relayUrl,
    hostInstallId: "host-install-1",
    labelHint: "Groceries",
    pairInviteId: "invite-7",
    groupingSurveyRequired: true,
  });

  it("sends a code as a code, runs the survey and joins on the invite's relay", async () => {
    host.on("RedeemPairCode", () => answer("ws://127.0.0.1:4000/ws"));
    const done = redeem.redeemInviteAndJoin(" 4829 7264 ");
    await settle(10);
    assert.equal(elements.groupingSurveyOverlayEl.hidden, false);
    assert.equal(elements.groupingSurveyPromptEl.textContent, "You're joining Groceries. Was the device that shared it yours, or someone else's?");
    assert.equal(elements.groupingSurveyInviterHintEl.textContent, "Device shared this invite with you.");
    elements.groupingSurveySubmitBtn.click();
    await done;
    assert.deepEqual(host.sentOfType("RedeemPairCode")[0], { type: "RedeemPairCode", code: "4829 7264" });
    assert.deepEqual(host.sentOfType("SubmitInstallGroupingClaim")[0], {
      type: "SubmitInstallGroupingClaim",
      things_collection_id: "c1",
      subject_install_id: "host-install-1",
      claim: { kind: "samePersonAsClaimer" },
      // The redeemed invite goes with the claim: the inviting device's evidence that it invited this one.
      context: { kind: "pairJoin", pair_invite_id: "invite-7" },
    });
    assert.deepEqual(host.sentOfType("JoinThingsCollection")[0], {
      type: "JoinThingsCollection",
      relay_url: "ws://127.0.0.1:4000/ws",
      things_collection_thing_id: "c1",
    });
    assert.equal(elements.groupingSurveyOverlayEl.hidden, true);
  });

  it("asks before joining on another relay host and stops when the person declines", async () => {
    host.on("RedeemPairToken", () => answer("wss://elsewhere.example/ws"));
    const done = redeem.redeemInviteAndJoin("orvane://pair?t=abc~1~x");
    await settle(10);
    const sheet = document.querySelector(".pair-relay-confirm-sheet");
    assert.equal(sheet?.querySelector(".pair-relay-confirm-host")?.textContent, "elsewhere.example");
    sheet?.querySelector<HTMLButtonElement>(".pair-relay-confirm-cancel")?.click();
    await assert.rejects(done, /Joining cancelled/);
    assert.equal(host.sentOfType("JoinThingsCollection").length, 0);
    assert.equal(host.sentOfType("SubmitInstallGroupingClaim").length, 0);
  });

  it("ends with the survey's cancellation and joins nothing", async () => {
    host.on("RedeemPairToken", () => answer("ws://127.0.0.1:4000/ws"));
    const done = redeem.redeemInviteAndJoin("t=abc");
    await settle(10);
    elements.groupingSurveyCloseBtn.click();
    await assert.rejects(done, /Grouping cancelled/);
    assert.equal(host.sentOfType("JoinThingsCollection").length, 0);
  });

  it("refuses an empty text and drops a second redeem while one runs", async () => {
    await assert.rejects(redeem.redeemInviteAndJoin("  "), /Enter a pairing link or code/);
    let release: () => void = () => undefined;
    host.on("RedeemPairToken", () => new Promise((resolve) => (release = () => resolve({ ...answer("ws://127.0.0.1:4000/ws"), groupingSurveyRequired: false }))));
    const first = redeem.redeemInviteAndJoin("t=one");
    await settle();
    await redeem.redeemInviteAndJoin("t=two");
    assert.equal(host.sentOfType("RedeemPairToken").length, 1);
    release();
    await first;
  });

  it("shows a refusal on the join form's error line and types codes through the number pad", async () => {
    host.on("RedeemPairCode", () => {
      throw new Error("pairing invite expired");
    });
    const input = document.createElement("input");
    const button = document.createElement("button");
    const error = document.createElement("p");
    const numpad = elements.activityJoinNumpadEl.cloneNode(true) as HTMLElement;
    document.body.append(input, button, error, numpad);
    joinForm.wireInviteJoinForm({ input, joinButton: button, scanButton: null, numpad, errorLine: error, onSuccess: () => undefined });
    assert.equal(button.hidden, true);
    for (const d of "482972645") numpad.querySelector<HTMLButtonElement>(`[data-digit="${d}"]`)?.click();
    assert.equal(input.value, "4829-7264");
    assert.equal(button.classList.contains("settings-action-btn--ready"), true);
    numpad.querySelector<HTMLButtonElement>('[data-numpad-action="backspace"]')?.click();
    numpad.querySelector<HTMLButtonElement>('[data-digit="4"]')?.click();
    button.click();
    await settle(10);
    assert.equal(error.textContent, "pairing invite expired");
    assert.equal(button.hidden, false);
  });

  it("says what to do when the invite's relay cannot be reached, with the relay field at hand, and joins once it is set", async () => {
    const connection = await import("../src/relay/connection");
    const PRESENCE = "c0000000-0000-4000-8000-0000000000ff";
    host.on("GetPresenceThingsCollectionId", () => PRESENCE);
    host.on("GetInstallId", () => "11111111-2222-4333-8444-555555555555");
    host.on("LeaveThingsCollection", () => null);
    host.on("SubscribeThingsCollection", (r) => ({ thingId: r["things_collection_thing_id"] }));
    let relayUp = false;
    host.on("RedeemPairCode", () => {
      if (!relayUp) throw new Error("relay unreachable");
      return { ...answer("ws://127.0.0.1:5000/ws"), groupingSurveyRequired: false };
    });
    host.on("JoinThingsCollection", (r) => {
      const id = r["things_collection_thing_id"] as string;
      if (id === PRESENCE) {
        relayUp = true;
        queueMicrotask(() => host.emit("ws:connected", { connectionId: "k", thingsCollectionId: PRESENCE, installId: "11111111-2222-4333-8444-555555555555" }));
      }
      return { thingId: id };
    });
    // A fresh device: no collection of its own yet.
    localStorage.clear();
    await connection.initChatService();
    elements.relayUrlInput.value = "wss://relay.orvane.app/ws";
    elements.thingsCollectionIdInput.value = "";
    const input = document.createElement("input");
    const button = document.createElement("button");
    const error = document.createElement("p");
    const form = document.createElement("div");
    form.append(input, button, error);
    document.body.append(form);
    let joined = 0;
    joinForm.wireInviteJoinForm({ input, joinButton: button, scanButton: null, numpad: null, errorLine: error, onSuccess: () => void (joined += 1) });
    try {
    input.value = "4829-7264";
    input.dispatchEvent(new Event("input"));
    button.click();
    await settle(10);
    assert.equal(
      error.textContent,
      "This device could not reach its relay (relay.orvane.app). Set the relay the invite came from below, then join again.",
    );
    const field = form.querySelector<HTMLInputElement>(".join-relay-row .join-relay-input");
    assert.equal(field?.value, "wss://relay.orvane.app/ws", "the field holds the relay this device is set to");
    field!.value = "ws://127.0.0.1:5000";
    form.querySelector<HTMLButtonElement>(".join-relay-use")!.click();
    await settle(30);
    assert.equal(elements.relayUrlInput.value, "ws://127.0.0.1:5000/ws");
    assert.deepEqual(host.sentOfType("JoinThingsCollection").map((r) => [r["relay_url"], r["things_collection_thing_id"]]).slice(0, 2), [
      ["ws://127.0.0.1:5000/ws", PRESENCE],
      ["ws://127.0.0.1:5000/ws", "c1"],
    ]);
    assert.equal(host.sentOfType("RedeemPairCode").length, 2, "joined again once the relay answered");
    for (let i = 0; i < 50 && joined === 0; i += 1) await settle();
    assert.equal(joined, 1, `joined (error line: ${error.textContent})`);
    assert.equal(form.querySelector(".join-relay-row"), null);
    } finally {
      connection.resetConnectionForTests();
      form.remove();
    }
  });
});

describe("reading a pairing QR code from a picture", () => {
  it("reads back the link the share sheet draws, at any scale and colour, and nothing from a picture without one", async () => {
    const { encode } = await import("uqr");
    const { decodeQrPixels } = await import("../src/pairing/qr-image");
    const link = "https://relay.example.org/pair.html?t=pair~0f8fad5b-d9cb-469f-a165-70867728950e~secret";
    /** The code drawn as RGBA pixels, `cell` pixels a module, dark modules in `ink` on `paper`. */
    const picture = (cell: number, ink: number[], paper: number[]) => {
      const qr = encode(link, { ecc: "M", border: 4 });
      const side = qr.size * cell;
      const rgba = new Uint8ClampedArray(side * side * 4);
      for (let y = 0; y < side; y += 1) {
        for (let x = 0; x < side; x += 1) {
          const dark = qr.data[Math.floor(y / cell)]?.[Math.floor(x / cell)] === true;
          rgba.set(dark ? ink : paper, (y * side + x) * 4);
        }
      }
      return { rgba, side };
    };
    for (const [cell, ink, paper] of [
      [3, [0, 0, 0, 255], [255, 255, 255, 255]],
      [8, [20, 40, 120, 255], [250, 245, 230, 255]],
      // Dark modules on a transparent background, as a copied picture may come.
      [5, [0, 0, 0, 255], [0, 0, 0, 0]],
    ] as const) {
      const { rgba, side } = picture(cell, [...ink], [...paper]);
      assert.equal(decodeQrPixels(rgba, side, side), link, `cell ${cell}`);
    }
    assert.equal(decodeQrPixels(new Uint8ClampedArray(64 * 64 * 4).fill(255), 64, 64), null);
    assert.equal(decodeQrPixels(new Uint8ClampedArray(10), 64, 64), null);
  });
});
