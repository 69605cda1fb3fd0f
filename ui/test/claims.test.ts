import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { useFakeHost, type FakeHost } from "./support/fake-host";

installDom(readIndexHtml());
const sheet = await import("../src/people/claim-sheet");
const tree = await import("../src/people/people-tree");
const state = await import("../src/state/ui-state");
const toast = await import("../src/sheets/toast");
const el = await import("../src/elements");

type ClaimEdge = import("../src/people/people-screen").ClaimEdge;

const ME = "11111111-1111-4111-8111-111111111111";
const PHONE = "33333333-3333-4333-8333-333333333333";
const TABLET = "44444444-4444-4444-8444-444444444444";

function edge(over: Partial<ClaimEdge>): ClaimEdge {
  return {
    subjectInstallId: PHONE,
    claimedByInstallId: ME,
    thingsCollectionId: "c1",
    claimKind: "distinctPerson",
    deviceLabel: "Ann's phone",
    timestamp: "2026-12-28T10:00:00.000Z",
    eventId: "e1",
    ...over,
  };
}

let host: FakeHost;
let graph: { edges: ClaimEdge[]; disputedSubjectInstallIds: string[]; unclassifiedSubjectInstallIds: string[] };

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await tick();
}

function openSheet(): HTMLElement | null {
  return document.querySelector<HTMLElement>(".device-claim-overlay");
}

function sheetButton(cls: string): HTMLButtonElement {
  const b = openSheet()?.querySelector<HTMLButtonElement>(cls);
  assert.ok(b, cls);
  return b;
}

beforeEach(() => {
  for (const n of document.querySelectorAll(".device-claim-overlay")) n.remove();
  state.resetUiStateForTests();
  sheet.resetClaimSheetForTests();
  toast.resetToastForTests();
  sessionStorage.clear();
  host = useFakeHost();
  graph = { edges: [], disputedSubjectInstallIds: [], unclassifiedSubjectInstallIds: [PHONE, TABLET] };
  tree.setPeopleTree({ people: [], localInstallId: ME });
  host.on("GetPeople", () => ({ people: [], localInstallId: ME }));
  host.on("GetDeviceClaimGraph", () => graph);
  host.on("GetInstallRecentActivity", () => [{ kindShort: "add", summary: "Milk", timestamp: "2026-12-28T09:30:00.000Z" }]);
  host.on("SubmitInstallGroupingClaim", () => null);
  host.on("WaitForThingIndexReady", () => ({ ready: true, lastAppliedSeq: 1 }));
  host.on("SubmitInstallGroupingClaimCorrected", () => null);
});

describe("the claim texts", () => {
  it("reads a claim as the same person or a distinct device, with its hint", () => {
    const cases: [Partial<ClaimEdge>, string][] = [
      [{ claimKind: "samePersonAsClaimer" }, "Same person as claimer"],
      [{ deviceLabel: " Pixel ", personHint: "Ann" }, "Distinct: Pixel (Ann)"],
      [{ deviceLabel: "", personHint: " " }, "Distinct: device"],
    ];
    for (const [over, text] of cases) assert.equal(sheet.claimText(edge(over)), text);
    assert.deepEqual(sheet.claimOfEdge(edge({ deviceLabel: " " })), { kind: "distinctPerson", device_label: "Device" });
    const newest = sheet.suggestedEdge([edge({ eventId: "old" }), edge({ eventId: "new", timestamp: "2026-12-28T11:00:00Z" }), edge({ eventId: "other", thingsCollectionId: "c2", timestamp: "2027" })], "c1");
    assert.equal(newest?.eventId, "new");
  });
});

describe("the claim sheet", () => {
  it("shows the claims and the device's activity, and accepts the suggestion as a claim of this device", async () => {
    graph.edges = [edge({ claimedByInstallId: TABLET, personHint: "Ann" })];
    const closed = sheet.openDeviceClaimSheet({ subjectInstallId: PHONE, thingsCollectionId: "c1", mode: "classify" });
    await settle();
    assert.equal(openSheet()?.querySelector(".device-claim-title")?.textContent, "Classify new device");
    // Times read as local times (the tests' zone is an hour ahead of UTC in December).
    assert.match(openSheet()?.querySelector(".device-claim-edge")?.textContent ?? "", /: Distinct: Ann's phone \(Ann\) · Dec 28, 2026, 11:00 AM$/);
    assert.equal(openSheet()?.querySelector(".device-claim-activity")?.textContent, "add: Milk · Dec 28, 2026, 10:30 AM");
    // A second sheet is not opened over the first.
    await sheet.openDeviceClaimSheet({ subjectInstallId: TABLET, thingsCollectionId: "c1", mode: "dispute" });
    assert.equal(document.querySelectorAll(".device-claim-overlay").length, 1);

    const accept = sheetButton(".device-claim-accept");
    assert.equal(accept.textContent, "Accept suggestion (Distinct: Ann's phone (Ann))");
    accept.click();
    await closed;
    assert.deepEqual(host.sentOfType("SubmitInstallGroupingClaim"), [
      {
        type: "SubmitInstallGroupingClaim",
        things_collection_id: "c1",
        subject_install_id: PHONE,
        claim: { kind: "distinctPerson", device_label: "Ann's phone", person_hint: "Ann" },
        context: { kind: "pairJoin" },
      },
    ]);
    assert.equal(openSheet(), null);
    assert.equal((el.commandToastEl.textContent ?? "").trim(), "Grouping updated");
  });

  it("corrects this device's own earlier claim instead of claiming twice, and keeps the sheet when that fails", async () => {
    graph.edges = [edge({ isSelfAuthored: true, eventId: "mine-1" })];
    graph.disputedSubjectInstallIds = [PHONE];
    host.on("SubmitInstallGroupingClaimCorrected", () => {
      throw new Error("relay unreachable");
    });
    const closed = sheet.openDeviceClaimSheet({ subjectInstallId: PHONE, thingsCollectionId: "c1", mode: "dispute" });
    await settle();
    assert.equal(openSheet()?.querySelector(".device-claim-later"), null, "no Decide later when resolving a dispute");
    assert.ok(openSheet()?.querySelector(".device-claim-edge .people-badge--disputed"));
    sheetButton(".device-claim-mine").click();
    await settle();
    assert.equal((el.commandToastEl.textContent ?? "").trim(), "Grouping failed: relay unreachable");
    assert.ok(openSheet(), "the sheet stays");
    host.on("SubmitInstallGroupingClaimCorrected", () => null);

    sheetButton(".device-claim-other").click();
    const input = openSheet()!.querySelector<HTMLInputElement>(".device-claim-label-input")!;
    assert.equal(input.value, "Ann's phone");
    input.value = "  ";
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    assert.equal((el.commandToastEl.textContent ?? "").trim(), "Enter a device label");
    // The label is sent by its button as by Enter.
    input.value = "Kim's phone";
    // The person is named apart from the device, not after its label.
    const person = openSheet()!.querySelector<HTMLInputElement>(".device-claim-person-input")!;
    assert.equal(person.placeholder, "Person name (optional)");
    person.value = " Kim ";
    sheetButton(".device-claim-save-other").click();
    await closed;
    assert.equal(host.sentOfType("SubmitInstallGroupingClaim").length, 0);
    assert.deepEqual(host.sentOfType("SubmitInstallGroupingClaimCorrected").at(-1), {
      type: "SubmitInstallGroupingClaimCorrected",
      supersedes_event_id: "mine-1",
      things_collection_id: "c1",
      subject_install_id: PHONE,
      claim: { kind: "distinctPerson", device_label: "Kim's phone", person_hint: "Kim" },
      context: { kind: "pairJoin" },
    });
  });
});

describe("the unclassified-device prompt", () => {
  it("offers the first device not put off for this session, and none while the collection awaits consent", async () => {
    let pending = true;
    sheet.setClassifyPromptGate({ awaitsConsent: async () => pending, suppressed: (_c, id) => id === "blocked-install" });
    await sheet.maybePromptUnclassifiedInstalls("c1");
    assert.equal(openSheet(), null);

    pending = false;
    graph.unclassifiedSubjectInstallIds = ["blocked-install", PHONE, TABLET];
    void sheet.maybePromptUnclassifiedInstalls("c1");
    await settle();
    assert.equal(openSheet()?.dataset["subjectInstallId"], PHONE);
    sheetButton(".device-claim-later").click();
    await settle();
    assert.equal(openSheet(), null);
    assert.equal(sessionStorage.getItem(`orvane.installClassify.dismissed.${PHONE}`), "1");

    void sheet.maybePromptUnclassifiedInstalls("c1");
    await settle();
    assert.equal(openSheet()?.dataset["subjectInstallId"], TABLET, "the phone waits until the page is reloaded");
    sheetButton(".device-claim-close").click();
    await settle();
    assert.equal(host.sentOfType("SubmitInstallGroupingClaim").length, 0);
  });
  it("offers no device while a redeem asks about it, even one that begins while the prompt loads", async () => {
    let redeeming = true;
    sheet.holdClassifyPromptWhile(() => redeeming);
    await sheet.maybePromptUnclassifiedInstalls("c1");
    await settle();
    assert.equal(openSheet(), null);
    assert.equal(host.sentOfType("GetDeviceClaimGraph").length, 0, "nothing loaded while held");

    redeeming = false;
    host.on("GetDeviceClaimGraph", () => {
      redeeming = true;
      return graph;
    });
    await sheet.maybePromptUnclassifiedInstalls("c1");
    await settle();
    assert.equal(openSheet(), null, "the redeem began while the graph loaded");

    redeeming = false;
    host.on("GetDeviceClaimGraph", () => graph);
    void sheet.maybePromptUnclassifiedInstalls("c1");
    await settle();
    assert.equal(openSheet()?.dataset["subjectInstallId"], PHONE, "offered once the redeem is over");
  });
});
