import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import { autoAnswerAppDialogs, type DialogAnswerer } from "./support/app-dialogs";

installDom(readIndexHtml());
const tree = await import("../src/people/people-tree");
const screen = await import("../src/people/people-screen");
const relationships = await import("../src/relationships/relationships");
const state = await import("../src/state/ui-state");
const seamsModule = await import("../src/things/screen-seams");
const el = await import("../src/elements");

type Tree = import("../src/people/people-tree").Tree;

const ME = "11111111-1111-4111-8111-111111111111";
const LAPTOP = "11111111-1111-4111-8111-222222222222";
const ANN = "22222222-2222-4222-8222-222222222222";
const PIXEL = "33333333-3333-4333-8333-333333333333";
const X1 = "44444444-4444-4444-8444-444444444441";
const X2 = "44444444-4444-4444-8444-444444444442";
const X3 = "44444444-4444-4444-8444-444444444443";
const PUBLIC = "55555555-5555-4555-8555-555555555555";

function sampleTree(): Tree {
  return {
    mePersonId: "me",
    localInstallId: ME,
    people: [
      {
        id: "me",
        name: "Me",
        isMe: true,
        personas: [{ id: "p-private", name: "Private", installs: [{ installId: ME, isLocal: true }, { installId: LAPTOP, deviceLabel: "Laptop" }] }],
        unassignedInstalls: [],
      },
      { id: "ann", name: "Ann", personas: [{ id: "p-work", name: "Work", installs: [{ installId: ANN }] }], unassignedInstalls: [] },
      { id: "bea", name: "Bea", personas: [], unassignedInstalls: [] },
      { id: tree.UNKNOWN_PERSON_ID, name: "Unknown", personas: [], unassignedInstalls: [{ installId: PIXEL, deviceLabel: "Pixel" }] },
    ],
    publicInteractions: [{ installId: PUBLIC, nameHint: null, listingSubjects: ["Bike"], thingsCollectionThingIds: ["c-public"] }],
  };
}

let host: FakeHost;
let answers: string[];
let dialogs: DialogAnswerer;
let current: Tree;

beforeEach(() => {
  state.resetUiStateForTests();
  seamsModule.resetScreenSeamsForTests();
  host = useFakeHost();
  current = sampleTree();
  tree.setPeopleTree(current);
  host.on("GetPeople", () => current);
  host.on("GetDeviceClaimGraph", () => ({ edges: [], disputedSubjectInstallIds: [], unclassifiedSubjectInstallIds: [PIXEL] }));
  for (const type of ["SplitInstallToNewPerson", "AssignInstallId", "RenamePerson", "ArchivePerson"]) host.on(type, () => null);
  answers = [];
  dialogs = autoAnswerAppDialogs((dialog) => {
    if (dialog.kind === "message") answers.push(`alert:${dialog.text}`);
    if (dialog.kind === "text") return answers.shift() ?? null;
    return true;
  });
});

afterEach(() => {
  dialogs.stop();
  el.peopleOverlayEl.hidden = true;
});

describe("participant labels and identities", () => {
  it("labels a persona's device, a named unknown device, and installs known only from public interactions", () => {
    const t = sampleTree();
    assert.equal(tree.participantLabel(ANN, t), "Ann · Work");
    assert.equal(tree.participantLabel(PIXEL, t), "Pixel", "a named device by its name, without its id");
    assert.equal(tree.participantLabel(PUBLIC, t), "Bike [55555555]");
    t.publicInteractions = [{ installId: PUBLIC, nameHint: " Bob " }];
    assert.equal(tree.participantLabel(PUBLIC, t), "Bob");
    assert.equal(tree.participantLabel(X1, t), "New device");
    assert.equal(tree.participantLabel(X1, null), "New device");
    // Two devices no one named: the id tells them apart.
    t.people[3]!.unassignedInstalls = [...(t.people[3]!.unassignedInstalls ?? []), { installId: X1 }, { installId: X2 }];
    assert.equal(tree.participantLabel(X1, t), "New device 44444444");
  });

  it("labels the People screen's rows: this device and other devices under Me, device names elsewhere", () => {
    const t = sampleTree();
    const [me, ann, , unknown] = t.people;
    assert.equal(tree.installRowLabel({ installId: ME, isLocal: true }, me!, t), "This device");
    // Another device's label for this one (from its grouping claim) is not this device's own name.
    localStorage.removeItem(tree.OWN_DEVICE_LABEL_STORAGE_KEY);
    assert.equal(tree.installRowLabel({ installId: ME, isLocal: true, deviceLabel: "Ann's old laptop" }, me!, t), "This device");
    tree.rememberOwnDeviceLabel(" Work laptop ");
    assert.equal(tree.installRowLabel({ installId: ME, isLocal: true, deviceLabel: "Ann's old laptop" }, me!, t), "This device: Work laptop");
    tree.rememberOwnDeviceLabel("");
    assert.equal(tree.installRowLabel({ installId: LAPTOP, deviceLabel: "Laptop" }, me!, t), "Device: Laptop");
    assert.equal(tree.installRowLabel({ installId: ANN, primaryLabel: "Ann's phone" }, ann!, t), "Ann's phone");
    assert.equal(tree.installRowLabel({ installId: PIXEL }, unknown!, t), "New device");
    assert.equal(tree.personIdForInstall(ANN, t), "ann");
    assert.equal(tree.personIdForInstall(PIXEL, t), PIXEL, "an unassigned device is its own person");
    assert.equal(tree.isMeInstall(LAPTOP, t), true);
    assert.deepEqual(tree.assigneesOfPerson([ANN, LAPTOP, PIXEL], ME, t), [LAPTOP]);
  });
});

describe("avatars", () => {
  it("draws the traits a seed gives, keeping stored ones", () => {
    assert.deepEqual(Object.values(tree.seededAvatarOptions("abc")), [
      "ShortHairFrizzle",
      "Round",
      "SilverGray",
      "Blank",
      "CollarSweater",
      "Dizzy",
      "RaisedExcited",
      "Grimace",
      "Light",
    ]);
    assert.deepEqual(Object.values(tree.seededAvatarOptions("")), [
      "NoHair",
      "Prescription01",
      "Platinum",
      "BeardMajestic",
      "CollarSweater",
      "Happy",
      "SadConcerned",
      "Grimace",
      "Brown",
    ]);
    // A stored trait takes no draw: the next trait gets the draw the first would have had (96354 % 6).
    assert.equal(tree.seededAvatarOptions("abc", { topType: "Hijab" }).accessoriesType, "Blank");
  });

  it("reads and writes only known trait values, and steps around the list", () => {
    assert.deepEqual(tree.parseAvatarOptions('{"topType":"Mohawk"}'), {});
    assert.deepEqual(tree.parseAvatarOptions('{"eyeType":"Wink","mouthType":1}'), { eyeType: "Wink" });
    assert.deepEqual(tree.parseAvatarOptions("not json"), {});
    assert.equal(tree.serializeAvatarOptions({ skinColor: "Pale", topType: "Turban" }), '{"topType":"Turban","skinColor":"Pale"}');
    assert.equal(tree.serializeAvatarOptions({}), null);
    assert.equal(tree.stepAvatarOption("eyeType", "Dizzy", 1), "Default");
    assert.equal(tree.stepAvatarOption("eyeType", "Nope", -1), "Dizzy");
    const url = new URL(tree.avatarUrl("abc"));
    assert.equal(url.searchParams.get("avatarStyle"), "Circle");
    assert.deepEqual([...url.searchParams.keys()].slice(1), tree.AVATAR_TRAITS);
  });

  it("holds Reset in the avatar editor until something differs from the avatar it opened with", async () => {
    const chosen = screen.openAvatarEditor("Ann", "abc", { eyeType: "Wink" });
    const editor = document.querySelector("#avatar-editor-overlay");
    const reset = button(editor, "Reset");
    assert.equal(reset?.disabled, true);
    assert.equal(reset?.title, "Nothing changed yet");
    editor?.querySelector<HTMLButtonElement>(".avatar-editor__picker > .avatar-editor__arrow:last-child")?.click();
    assert.equal(button(editor, "Reset")?.disabled, false, "a stepped trait can be reset");
    button(editor, "Reset")?.click();
    assert.equal(button(editor, "Reset")?.disabled, true);
    button(editor, "Random base")?.click();
    assert.equal(button(editor, "Reset")?.disabled, false, "a new seed can be reset");
    button(editor, "Cancel")?.click();
    assert.equal(await chosen, null);
  });
});

function personBlock(id: string): HTMLElement | null {
  return el.membersListEl.querySelector<HTMLElement>(`.people-person[data-person-id="${id}"]`);
}

function button(root: Element | null, text: string): HTMLButtonElement | null {
  return [...(root?.querySelectorAll<HTMLButtonElement>("button") ?? [])].find((b) => b.textContent === text) ?? null;
}

describe("the People screen", () => {
  it("lists Me first, this device without Move, and offers the claim sheet for an unclassified device", async () => {
    await screen.refreshMembersTab();
    const names = [...el.membersListEl.querySelectorAll(".people-person__name")].map((n) => n.textContent);
    assert.deepEqual(names, ["Me", "Ann", "Bea", "Unknown"]);
    const self = el.membersListEl.querySelector(`.people-device[data-install-id="${ME}"]`);
    assert.equal(button(self, "Move"), null);
    assert.ok(button(el.membersListEl.querySelector(`.people-device[data-install-id="${LAPTOP}"]`), "Move"));
    const pixel = el.membersListEl.querySelector(`.people-device[data-install-id="${PIXEL}"]`);
    assert.equal(pixel?.querySelector(".people-badge--unclassified")?.textContent, "unclassified");
    const classify = button(pixel, "Classify");
    assert.equal(classify?.disabled, false);
    const opened: unknown[] = [];
    screen.setClaimSheetOpener(async (request) => void opened.push(request));
    classify?.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.deepEqual(answers, ["alert:Open a Things collection first to classify this device."]);
    state.uiState.currentThingsCollectionId = "c-open";
    classify?.click();
    assert.deepEqual(opened, [{ subjectInstallId: PIXEL, thingsCollectionId: "c-open", mode: "classify" }]);
    assert.equal(button(personBlock("me"), "Archive"), null, "Me is never archived");
  });

  it("names the unknown person: its first device becomes a person and the others join it", async () => {
    current.people[3]!.unassignedInstalls = [{ installId: X1, suggestedDisplayName: "Kim's phone" }, { installId: X2 }, { installId: X3 }];
    host.on("SplitInstallToNewPerson", () => {
      current = { ...current, people: [...current.people, { id: "kim", name: "Kim", personas: [], unassignedInstalls: [{ installId: X1 }] }] };
      return null;
    });
    await screen.refreshMembersTab();
    let asked = "";
    dialogs.stop();
    dialogs = autoAnswerAppDialogs((dialog) => {
      asked = `${dialog.text}|${dialog.initial}`;
      return "Kim";
    });
    button(personBlock(tree.UNKNOWN_PERSON_ID), "Rename Person")?.click();
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(asked, "Name for this person:|Kim's phone");
    assert.deepEqual(host.sentOfType("SplitInstallToNewPerson"), [{ type: "SplitInstallToNewPerson", install_id: X1, name: "Kim" }]);
    assert.deepEqual(
      host.sentOfType("AssignInstallId").map((r) => [r["install_id"], r["person_id"], r["persona_id"]]),
      [
        [X2, "kim", null],
        [X3, "kim", null],
      ],
    );
  });

  it("moves a device: 0 starts a split, a number out of range does nothing, a person with personas is asked for one", async () => {
    const laptop = { installId: LAPTOP, deviceLabel: "Laptop" };
    const me = current.people[0]!;
    answers = ["0", "Lee"];
    await screen.handleMoveInstall(laptop, me);
    assert.deepEqual(host.sentOfType("SplitInstallToNewPerson"), [{ type: "SplitInstallToNewPerson", install_id: LAPTOP, name: "Lee" }]);
    answers = ["7"];
    await screen.handleMoveInstall(laptop, me);
    answers = ["1", "1"];
    await screen.handleMoveInstall(laptop, me);
    assert.deepEqual(host.sentOfType("AssignInstallId"), [{ type: "AssignInstallId", install_id: LAPTOP, person_id: "ann", persona_id: "p-work" }]);
    answers = [];
    await screen.handleSplitInstall({ installId: ME, isLocal: true }, me);
    assert.deepEqual(answers, ["alert:This device must stay under your Me identity."]);
  });

  it("alerts with the back end's message when a change fails, and leaves the list as it was", async () => {
    host.on("RenamePerson", () => {
      throw new Error("Person name cannot be empty");
    });
    await screen.refreshMembersTab();
    const before = el.membersListEl.innerHTML;
    answers = ["Annie"];
    await screen.handleRenamePerson(current.people[1]!);
    assert.deepEqual(answers, ["alert:Failed to rename: Person name cannot be empty"]);
    assert.equal(el.membersListEl.innerHTML, before);
  });
});

describe("relationships", () => {
  const rooms: [string, string, number, "active" | "archived"][] = [
    ["r1", "beta", 0, "active"],
    ["r2", "Alpha", 0, "active"],
    ["r3", "gamma", 3, "active"],
    ["r4", "Old", 0, "archived"],
  ];

  beforeEach(() => {
    for (const [id, label, unread, attention] of rooms) {
      state.ensureThingsCollectionFromThing({ id, label, thing_type: "Coordination " });
      if (unread) state.uiState.thingsCollectionUnreadCounts.set(id, unread);
      state.uiState.thingsCollectionAttention.set(id, attention);
    }
    state.ensureThingsCollectionByThingId("own", "Own things");
  });

  it("orders active rooms by unread then label, keeps archived ones behind a toggle, and counts unread rooms", () => {
    assert.equal(state.isCoordinationThingsCollection("own"), false);
    assert.deepEqual(
      relationships.orderedRelationshipRooms().active.map((r) => r.label),
      ["gamma", "Alpha", "beta"],
    );
    state.uiState.thingsCollectionUnreadCounts.set("r2", 5);
    state.uiState.thingsCollectionUnreadCounts.set("r4", 9);
    assert.equal(relationships.relationshipsUnreadBadgeCount(), 2, "rooms, not messages; archived ones not counted");
    relationships.openRelationshipsOverlay();
    const toggle = el.relationshipsListEl.querySelector<HTMLButtonElement>(".relationships-toggle__btn");
    assert.equal(toggle?.textContent, "Show archived (1)");
    toggle?.click();
    const labels = [...el.relationshipsListEl.querySelectorAll(".relationships-row__label")].map((l) => l.textContent);
    assert.deepEqual(labels, ["Alpha", "gamma", "beta", "Old"]);
    relationships.closeRelationshipsOverlay();
    relationships.resetRelationshipsForTests();
  });
});
