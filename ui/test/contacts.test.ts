import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import { useFakeClock } from "./support/fake-clock";
import { autoAnswerAppDialogs, type DialogAnswerer } from "./support/app-dialogs";

installDom(readIndexHtml());
const cache = await import("../src/contacts/consent-cache");
const inbox = await import("../src/contacts/contact-inbox");
const contactInstall = await import("../src/contacts/install");
const chat = await import("../src/chat/chat-view");
const prompts = await import("../src/state/contact-prompts");
const state = await import("../src/state/ui-state");
const seamsModule = await import("../src/things/screen-seams");
const toast = await import("../src/sheets/toast");
const tree = await import("../src/people/people-tree");
const el = await import("../src/elements");

type Record = import("../src/api/contacts").ContactConsentRecord;

function request(id: string, over: Partial<Record> = {}): Record {
  return {
    thingsCollectionThingId: id,
    consentState: "pending",
    role: "publisher",
    pendingId: `pending-${id}`,
    counterpartyInstallId: `install-${id}`,
    ...over,
  };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await tick();
}

let host: FakeHost;
let confirms: string[];
let prompted: (string | null)[];
let dialogs: DialogAnswerer;

beforeEach(() => {
  state.resetUiStateForTests();
  seamsModule.resetScreenSeamsForTests();
  cache.resetConsentCacheForTests();
  prompts.resetContactPromptsForTests();
  inbox.resetContactInboxForTests();
  toast.resetToastForTests();
  chat.resetChatViewForTests();
  // The chat's composer is not on this page: opening a conversation focuses nothing.
  seamsModule.installScreenSeams({ focusChatInput: () => undefined });
  host = useFakeHost();
  tree.setPeopleTree({ people: [], publicInteractions: [] });
  host.on("GetPeople", () => ({ people: [], publicInteractions: [] }));
  host.on("GetThingsCollectionChatPreview", () => ({ preview: null }));
  for (const type of ["AcceptContactInvite", "RefuseContactInvite", "BlockInstall", "ReportContactAbuse"]) host.on(type, () => ({}));
  confirms = [];
  prompted = [];
  dialogs = autoAnswerAppDialogs((dialog) => {
    if (dialog.kind === "text") return prompted.length > 0 ? (prompted.shift() ?? null) : null;
    confirms.push(dialog.text);
    return true;
  });
});

afterEach(() => {
  dialogs.stop();
  inbox.closeContactInboxOverlay();
});

function toastText(): string {
  return (el.commandToastEl.textContent ?? "").trim();
}

describe("the order and labels of message requests", () => {
  it("puts the newest listing group first, its requests by arrival with ordinals, and a lone request without one", () => {
    const at = (t: string) => `2026-12-28T${t}:00Z`;
    const list = [
      request("c3", { listingId: "bike", firstSeenAt: at("10:10"), redeemerPublicNameHint: "Cy" }),
      request("m1", { listingId: "mower", firstSeenAt: at("10:07") }),
      request("c1", { listingId: "bike", firstSeenAt: at("10:00"), redeemerPublicNameHint: "Me" }),
      request("c2", { listingId: "bike", updatedAt: at("10:05") }),
    ];
    const sorted = cache.sortContactInboxRequests(list);
    assert.deepEqual(
      sorted.map((r) => r.thingsCollectionThingId),
      ["c1", "c2", "c3", "m1"],
    );
    assert.deepEqual(
      sorted.map((r) => cache.contactRequestMeta(r, sorted)),
      // "Me" is never a public name: the first request shows no "from".
      ["#1", "#2", "#3 · from Cy", ""],
    );
    assert.equal(cache.contactRequestOrdinalAmong(request("x"), sorted), null);
  });

  it("titles a request by its subject, else its listing, else generically, and labels its collection", () => {
    const cases: [Partial<Record>, string][] = [
      [{ listingSubjectHint: "  Red bike  ", listingId: "abcdefghijk" }, "Red bike"],
      [{ listingSubjectHint: " ", listingId: " abcdefghijk " }, "Listing abcdefgh"],
      [{}, "Contact request"],
    ];
    for (const [over, title] of cases) assert.equal(cache.contactRequestTitle(request("c", over)), title);
    assert.equal(cache.coordinationCollectionLabel(" Bea ", "Red bike", 2.7), "Bea · Red bike #2");
    assert.equal(cache.coordinationCollectionLabel(null, "Red bike", 0), "Red bike #1");
    assert.equal(cache.coordinationCollectionLabel("", "", 3), "#3");
    assert.equal(cache.usablePublicNameHint(" Unknown Person "), null);
  });
});

describe("the consent cache", () => {
  it("drops answered requests, keeps what it had when the back end fails, and gives cached records on a failed fetch", async () => {
    cache.setCachedContactConsent(request("gone"));
    cache.setCachedContactConsent(request("mine", { role: "requester" }));
    host.on("ListContactInboxRequests", () => ({ requests: [request("new", { redeemerPublicNameHint: "Bea" }), { bogus: true }] }));
    const got = await cache.refreshContactInboxCache();
    assert.deepEqual(got.map((r) => r.thingsCollectionThingId), ["new"]);
    assert.equal(cache.cachedContactConsent("gone"), null);
    assert.ok(cache.isPendingRequesterCollection("mine"), "a request of this user's own stays");
    assert.ok(state.isCoordinationThingsCollection("new"));
    assert.equal(cache.contactNameHintForInstall("install-new"), "Bea");

    host.on("ListContactInboxRequests", () => {
      throw new Error("offline");
    });
    assert.deepEqual(await cache.refreshContactInboxCache(), []);
    assert.ok(cache.isPendingConsentCollection("new"));

    host.on("GetContactConsent", () => {
      throw new Error("offline");
    });
    assert.equal((await cache.fetchContactConsent("new"))?.thingsCollectionThingId, "new");
    host.on("GetContactConsent", () => ({ consent: null }));
    assert.equal(await cache.fetchContactConsent("new"), null);
    assert.equal(cache.cachedContactConsent("new"), null);
  });

  it("suppresses the device prompt while consent is pending and for the request's counterparty", () => {
    assert.equal(cache.shouldSuppressInstallClassifyPrompt("none", "x"), false);
    cache.setCachedContactConsent(request("c"));
    assert.equal(cache.shouldSuppressInstallClassifyPrompt("c", "other"), true);
    cache.setCachedContactConsent(request("c", { consentState: "accepted" }));
    assert.equal(cache.shouldSuppressInstallClassifyPrompt("c", "other"), false);
    assert.equal(cache.shouldSuppressInstallClassifyPrompt("c", "install-c"), true);
  });
});

describe("the Inbox", () => {
  function rowOf(id: string): HTMLElement {
    const row = el.contactInboxListEl.querySelector<HTMLElement>(`.contact-inbox-row[data-things-collection-id="${id}"]`);
    assert.ok(row, `row ${id}`);
    return row;
  }
  function action(row: HTMLElement, modifier: string): HTMLButtonElement {
    const b = row.querySelector<HTMLButtonElement>(`.contact-inbox-action--${modifier}`);
    assert.ok(b, modifier);
    return b;
  }

  it("lists each request with its meta, prior interaction and preview, or says there are none", async () => {
    host.on("ListContactInboxRequests", () => ({ requests: [] }));
    await inbox.openContactInboxOverlay();
    assert.equal(el.contactInboxListEl.textContent, "No pending message requests.");

    const people = {
      people: [],
      publicInteractions: [{ installId: "install-a", lastOutcome: "refused", listingSubjects: ["", "Lamp"], lastInteractionAt: "2020-01-01T00:00:00Z" }],
    };
    host.on("GetPeople", () => people);
    host.on("ListContactInboxRequests", () => ({
      requests: [request("a", { redeemerPublicNameHint: "Ann", listingSubjectHint: "Bike" }), request("done", { consentState: "accepted" })],
    }));
    host.on("GetThingsCollectionChatPreview", (r) => ({ preview: r["things_collection_thing_id"] === "a" ? "  Still there?  " : "" }));
    await inbox.refreshContactInbox();
    const row = rowOf("a");
    assert.equal(row.querySelector(".contact-inbox-row__title")?.textContent, "Bike");
    assert.equal(row.querySelector(".contact-inbox-row__meta")?.textContent, "from Ann");
    assert.match(row.querySelector(".contact-inbox-row__prior")?.textContent ?? "", /^Interacted before — declined on “Lamp” · /);
    assert.equal(row.querySelector(".contact-inbox-row__preview")?.textContent, "Still there?");
    assert.deepEqual(
      [...row.querySelectorAll(".contact-inbox-action")].map((b) => b.textContent),
      ["Chat", "Decline", "Block", "Report"],
    );
    assert.equal(el.contactInboxListEl.querySelectorAll(".contact-inbox-row").length, 1, "only pending requests to this user");

    host.on("ListContactInboxRequests", () => {
      throw new Error("relay unreachable");
    });
    await inbox.refreshContactInbox();
    assert.equal(el.contactInboxListEl.textContent, "relay unreachable");
  });

  it("answers a request: Chat accepts as the listing's handle, Decline and Block ask first, Report sends a cancelled note as none", async () => {
    let requests = [
      request("a", { publisherActingAs: "handle-1" }),
      request("b"),
      request("c", { counterpartyInstallId: null, pendingId: null }),
      request("d"),
    ];
    host.on("ListContactInboxRequests", () => ({ requests }));
    // An answered request leaves the back end's list.
    const answered = (r: { things_collection_thing_id?: unknown }) => {
      requests = requests.filter((q) => q.thingsCollectionThingId !== r.things_collection_thing_id);
      return {};
    };
    host.on("RefuseContactInvite", answered);
    await inbox.openContactInboxOverlay();

    action(rowOf("b"), "refuse").click();
    await settle();
    assert.deepEqual(host.sentOfType("RefuseContactInvite"), [
      { type: "RefuseContactInvite", pending_id: "pending-b", things_collection_thing_id: "b", relay_url: null, also_block: false, counterparty_install_id: "install-b" },
    ]);
    assert.equal(confirms[0], "Decline this contact? They'll get a short, polite standard reply and the request will be archived.\n\nYou can decline for any reason — it's not rude.");
    assert.equal(cache.cachedContactConsent("b")?.consentState, "refused");
    assert.equal(toastText(), "Declined — they were sent a polite standard reply");

    // Without a counterparty nothing can be blocked; without a pending id nothing can be answered.
    const c = rowOf("c");
    assert.equal(action(c, "accept").disabled, true);
    assert.equal(action(c, "refuse").disabled, true);
    action(c, "block").click();
    await settle();
    assert.equal(toastText(), "Cannot block — unknown install id");
    assert.equal(host.sentOfType("BlockInstall").length, 0);

    action(rowOf("d"), "block").click();
    await settle();
    assert.deepEqual(host.sentOfType("BlockInstall"), [{ type: "BlockInstall", install_id: "install-d", reason: "contact-inbox" }]);
    assert.deepEqual(host.sentOfType("RefuseContactInvite").at(-1), {
      type: "RefuseContactInvite",
      pending_id: "pending-d",
      things_collection_thing_id: "d",
      relay_url: null,
      also_block: true,
      counterparty_install_id: "install-d",
    });
    assert.equal(toastText(), "Blocked");

    prompted = [null];
    action(rowOf("a"), "report").click();
    await settle();
    assert.deepEqual(host.sentOfType("ReportContactAbuse"), [
      { type: "ReportContactAbuse", target_install_id: "install-a", things_collection_thing_id: "a", pending_id: "pending-a", note: null },
    ]);
    assert.equal(action(rowOf("a"), "report").disabled, false);
    assert.equal(toastText(), "Reported");

    host.on("AcceptContactInvite", (r) => ({ ...answered(r), thingsCollectionThingId: "a" }));
    action(rowOf("a"), "accept").click();
    await settle();
    assert.deepEqual(host.sentOfType("AcceptContactInvite"), [
      { type: "AcceptContactInvite", pending_id: "pending-a", things_collection_thing_id: "a", relay_url: null, my_acting_as: "handle-1", label: null },
    ]);
    assert.equal(cache.cachedContactConsent("a")?.consentState, "accepted");
    assert.equal(el.contactInboxOverlayEl.hidden, true);
    assert.equal(state.uiState.chatConversationId, "a", "the conversation opens");
    await new Promise((resolve) => setTimeout(resolve, 40));
  });

  it("gives a failed decision's message as a toast and the button back", async () => {
    host.on("ListContactInboxRequests", () => ({ requests: [request("a")] }));
    host.on("RefuseContactInvite", () => {
      throw new Error("relay unreachable (timed out)");
    });
    await inbox.openContactInboxOverlay();
    const decline = rowOf("a").querySelector<HTMLButtonElement>(".contact-inbox-action--refuse")!;
    decline.click();
    await settle();
    assert.equal(toastText(), "relay unreachable (timed out)");
    assert.equal(decline.disabled, false);
    assert.equal(cache.cachedContactConsent("a")?.consentState, "pending");
  });

  it("refreshes the open Inbox 300 ms after the last message of a pending request, and not for other collections", async () => {
    const { clock, restore } = useFakeClock();
    try {
      host.on("ListContactInboxRequests", () => ({ requests: [request("a")] }));
      await inbox.openContactInboxOverlay();
      const lists = () => host.sentOfType("ListContactInboxRequests").length;
      const before = lists();
      host.emit("chat:received", { thingsCollectionId: "elsewhere" });
      await clock.advance(1000);
      assert.equal(lists(), before);
      host.emit("chat:received", { thingsCollectionId: "a" });
      await clock.advance(200);
      host.emit("chat:received", { thingsCollectionId: "a" });
      await clock.advance(200);
      assert.equal(lists(), before, "the second message restarts the wait");
      await clock.advance(150);
      await settle();
      assert.equal(lists(), before + 1);
      inbox.closeContactInboxOverlay();
      host.emit("chat:received", { thingsCollectionId: "a" });
      await clock.advance(1000);
      assert.equal(lists(), before + 1);
    } finally {
      restore();
    }
  });
});

describe("the request watcher", () => {
  it("labels the collection of a ping, and announces only a newly known request", async () => {
    host.on("ListContactInboxRequests", () => ({ requests: [request("a", { redeemerPublicNameHint: "Bea", listingSubjectHint: "Bike", listingId: "L" })] }));
    inbox.startPendingContactWatcher();
    await settle();
    host.emit("contact:request-ping", { thingsCollectionThingId: "a", newlyKnown: false });
    await settle();
    assert.equal(state.uiState.thingsCollections.get("a")?.label, "Bea · Bike #1");
    assert.equal(toastText(), "");

    host.on("ListContactInboxRequests", () => ({ requests: [] }));
    host.emit("contact:request-ping", {});
    await settle();
    assert.equal(toastText(), "New message request — open Inbox");
    host.emit("contact:request-ping", { thingsCollectionThingId: "z", redeemerPublicNameHint: "Cy", collectionLabel: " Cy's ask " });
    await settle();
    assert.equal(state.uiState.thingsCollections.get("z")?.label, "Cy's ask");
    assert.equal(toastText(), "Message request from Cy — open Inbox");
  });

  it("looks for requests again each time the relay connection comes back", async () => {
    host.on("ListContactInboxRequests", () => ({ requests: [] }));
    inbox.startPendingContactWatcher();
    await settle();
    const asked = () => host.sentOfType("ListContactInboxRequests").length;
    const before = asked();
    host.emit("ws:connected", {});
    await settle();
    assert.equal(asked(), before + 1);
    host.emit("ws:connected", {});
    await settle();
    assert.equal(asked(), before + 2);
    inbox.stopPendingContactWatcher();
    host.emit("ws:connected", {});
    await settle();
    assert.equal(asked(), before + 2, "a stopped watcher looks no more");
  });

  it("counts inbox rows once installed", () => {
    contactInstall.installContactScreens();
    cache.setCachedContactConsent(request("a"));
    cache.setCachedContactConsent(request("b", { role: "requester" }));
    assert.equal(seamsModule.seams.visibleInboxRequestCount(), 1);
    assert.equal(seamsModule.seams.isAwaitingContactConsent("a"), true);
    assert.equal(seamsModule.seams.isAwaitingContactConsent("b"), false);
  });
});

describe("the chat's contact banner", () => {
  function openThread(id: string): void {
    state.ensureThingsCollectionByThingId(id, "Bike talk");
    state.uiState.chatView = "thread";
    state.uiState.chatConversationId = id;
  }

  it("shows the request card to the publisher and the waiting notice to the requester, then the add-to-people prompt", async () => {
    openThread("a");
    cache.setCachedContactConsent(request("a", { listingSubjectHint: "Bike", redeemerPublicNameHint: "Bea" }));
    chat.syncContactRequestBanner({ force: true });
    assert.equal(el.chatRequestBannerEl.hidden, false);
    assert.equal(el.chatRequestBannerEl.querySelector(".chat-request-banner__title")?.textContent, "Bike");
    assert.equal(el.chatRequestBannerEl.querySelector(".chat-request-banner__hint")?.textContent, "from Bea");
    assert.deepEqual(
      [...el.chatRequestBannerEl.querySelectorAll("button")].map((b) => b.textContent),
      ["Continue without request banner", "Decline", "Block", "Report"],
    );

    host.on("GetContactConsent", () => ({ consent: request("a", { consentState: "accepted" }) }));
    el.chatRequestBannerEl.querySelector<HTMLButtonElement>(".contact-inbox-action--accept")!.click();
    await settle();
    assert.equal(host.sentOfType("AcceptContactInvite")[0]?.["pending_id"], "pending-a");
    assert.equal(el.chatRequestBannerEl.hidden, true);

    // A finished deal marks the contact as a soft people invite: the prompt shows instead.
    prompts.markSoftPeopleInvite("a");
    await chat.refreshContactRequestBanner();
    assert.equal(el.chatAddToPeopleEl.hidden, false);

    openThread("mine");
    cache.setCachedContactConsent(request("mine", { role: "requester" }));
    chat.syncContactRequestBanner();
    assert.equal(el.chatRequestBannerEl.hidden, false);
    assert.equal(el.chatAddToPeopleEl.hidden, true);
    assert.equal(el.chatRequestBannerEl.querySelector(".chat-request-banner__title")?.textContent, "Waiting for them to accept contact");
    assert.equal(el.chatRequestBannerEl.querySelectorAll("button").length, 0);
  });

  it("blocks from the banner with its own reason", async () => {
    openThread("a");
    cache.setCachedContactConsent(request("a"));
    chat.syncContactRequestBanner({ force: true });
    el.chatRequestBannerEl.querySelector<HTMLButtonElement>(".contact-inbox-action--block")!.click();
    await settle();
    assert.deepEqual(host.sentOfType("BlockInstall"), [{ type: "BlockInstall", install_id: "install-a", reason: "chat-banner" }]);
    assert.equal(host.sentOfType("RefuseContactInvite")[0]?.["also_block"], true);
  });
});
