// The People screen (`people-overlay`, list `members-list`): the people tree
// with its personas and devices, the unknown person that gathers devices
// nobody named yet, and the archived section; naming, renaming, archiving,
// labelling, moving, splitting and ignoring, and the avatar editor. Beside
// it, the public interactions overlay, and the sender labels of the chat.
//
// Failures of the People screen are blocking alerts and leave the list as it
// was. Names and numbers are asked with the page's prompt dialog, the
// identity-changing archive with its confirm dialog.

import { askConfirm, askText, showMessage } from "../blocks/app-dialog";
import { formatDeviceLastSeenSuffix, formatTimeAgo } from "../blocks/time-texts";
import { clock } from "../clock";
import { openModalSheet } from "../blocks/modal-sheet";
import {
  membersListEl,
  messageListEl,
  chatDetailTextEl,
  peopleOverlayEl,
  publicInteractionsListEl,
  publicInteractionsOverlayEl,
} from "../elements";
import { relabelMentions } from "../forms/people";
import { errorMessage, queryHandler } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { thingsDrillIntoRoom } from "../nav/navigation";
import { markCoordinationThingsCollection, uiState } from "../state/ui-state";
import { thingsRepaint } from "../things/repaint";
import {
  archivePerson,
  assignInstall,
  avatarImage,
  AVATAR_TRAIT_LABELS,
  AVATAR_TRAITS,
  avatarOptionValues,
  bootstrapMeIdentity,
  createPersona,
  currentPeopleTree,
  ignoreInstall,
  installRowLabel,
  isHairlessAvatar,
  parseAvatarOptions,
  participantAvatar,
  participantLabel,
  randomAvatar,
  rememberOwnDeviceLabel,
  reloadPeopleTree,
  renamePerson,
  renamePersona,
  restoreInstall,
  restorePerson,
  serializeAvatarOptions,
  setAvatarSource,
  setInstallAvatar,
  setInstallDeviceLabel,
  setPersonAvatar,
  shortInstallId,
  splitInstallToNewPerson,
  stepAvatarOption,
  UNKNOWN_PERSON_ID,
  type AvatarOptions,
  type AvatarTrait,
  type PublicInteraction,
  type Tree,
  type TreeInstall,
  type TreePerson,
  type TreePersona,
} from "./people-tree";

// ---- The device claim graph ------------------------------------------------------

export interface ClaimEdge {
  subjectInstallId: string;
  claimedByInstallId: string;
  thingsCollectionId: string;
  claimKind: string;
  deviceLabel?: string | null;
  personHint?: string | null;
  timestamp: string;
  eventId: string;
  isSelfAuthored?: boolean;
}

export interface ClaimGraph {
  edges: ClaimEdge[];
  disputedSubjectInstallIds: string[];
  unclassifiedSubjectInstallIds: string[];
}

function claimGraph(): ClaimGraph | null {
  return (uiState.deviceClaimGraph as ClaimGraph | null) ?? null;
}

/** Loads the claim graph of a collection (or of all); a failure clears the cached one. */
export async function reloadDeviceClaimGraph(collectionId?: string | null): Promise<ClaimGraph | null> {
  try {
    const answer = (await queryHandler({
      type: "GetDeviceClaimGraph",
      ...(collectionId ? { things_collection_id: collectionId } : {}),
    })) as Partial<ClaimGraph> | null;
    uiState.deviceClaimGraph = {
      edges: Array.isArray(answer?.edges) ? answer.edges : [],
      disputedSubjectInstallIds: Array.isArray(answer?.disputedSubjectInstallIds) ? answer.disputedSubjectInstallIds : [],
      unclassifiedSubjectInstallIds: Array.isArray(answer?.unclassifiedSubjectInstallIds) ? answer.unclassifiedSubjectInstallIds : [],
    } satisfies ClaimGraph;
  } catch {
    uiState.deviceClaimGraph = null;
  }
  return claimGraph();
}

/** Opens the device claim sheet (installed by it, which builds on this screen). */
let claimSheetOpener: (request: { subjectInstallId: string; thingsCollectionId: string; mode: "classify" | "dispute" }) => Promise<void> = async () => undefined;

export function setClaimSheetOpener(open: typeof claimSheetOpener): void {
  claimSheetOpener = open;
}

export function isInstallDisputed(installId: string): boolean {
  return claimGraph()?.disputedSubjectInstallIds.includes(installId) ?? false;
}

export function isInstallUnclassified(installId: string): boolean {
  return claimGraph()?.unclassifiedSubjectInstallIds.includes(installId) ?? false;
}

// ---- Small builders ------------------------------------------------------------------

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function actionButton(label: string, onClick: () => void, extra = ""): HTMLButtonElement {
  const button = el("button", `btn btn-ghost people-action${extra ? ` ${extra}` : ""}`, label);
  button.type = "button";
  button.addEventListener("click", onClick);
  return button;
}

function badge(text: string, extra = ""): HTMLSpanElement {
  return el("span", `people-badge${extra ? ` ${extra}` : ""}`, text);
}

function isMePerson(person: TreePerson, tree: Tree | null): boolean {
  return person.isMe === true || (tree?.mePersonId != null && person.id === tree.mePersonId);
}

function isLocalInstall(install: TreeInstall, tree: Tree | null): boolean {
  return install.isLocal === true || (tree?.localInstallId != null && install.installId === tree.localInstallId);
}

function avatarFor(person: TreePerson, className: string): HTMLImageElement {
  return avatarImage(person.avatarSeed || person.id, parseAvatarOptions(person.avatarOptionsJson ?? null), person.name, className);
}

function fail(key: string, err: unknown): void {
  void showMessage({ message: translate(key, { error: errorMessage(err) }) });
}

/** Runs one change; a failure alerts with its text. Ends by re-rendering the list (and the sender labels when asked). */
async function change(failureKey: string, run: () => Promise<unknown>, options: { labels?: boolean } = {}): Promise<void> {
  try {
    await run();
  } catch (err) {
    fail(failureKey, err);
    return;
  }
  await refreshMembersTab();
  if (options.labels) refreshChatSenderLabels();
}

// ---- Person, persona and install rows ------------------------------------------------------

export function buildInstallRow(install: TreeInstall, person: TreePerson, tree: Tree | null, _persona: TreePersona | null = null): HTMLLIElement {
  const li = el("li", "people-device");
  li.dataset["installId"] = install.installId;
  const mark = el("span", "people-device__mark", "✓");
  mark.setAttribute("aria-hidden", "true");
  const label = el("span", "people-device__label", installRowLabel(install, person, tree) + formatDeviceLastSeenSuffix(install.lastSeen ?? null));
  label.dir = "auto";
  const id = el("code", "people-device__id", shortInstallId(install.installId));
  const head = el("div", "people-device__head");
  head.append(mark, label, id);
  if (isInstallDisputed(install.installId)) head.append(badge(translate("people.disputed"), "people-badge--disputed"));
  else if (isInstallUnclassified(install.installId)) head.append(badge(translate("people.unclassified"), "people-badge--unclassified"));
  const actions = el("div", "people-actions");
  const hasLabel = (install.deviceLabel ?? "").trim() !== "";
  actions.append(actionButton(translate(hasLabel ? "people.relabel" : "people.labelBtn"), () => void handleDeviceLabel(install)));
  const unknown = person.id === UNKNOWN_PERSON_ID;
  if (unknown) actions.append(actionButton(translate("people.ignore"), () => void handleIgnoreInstall(install)));
  const lockedHere = isMePerson(person, tree) && isLocalInstall(install, tree);
  if (unknown || !lockedHere) actions.append(actionButton(translate("people.move"), () => void handleMoveInstall(install, person)));
  const disputed = isInstallDisputed(install.installId);
  if (disputed || isInstallUnclassified(install.installId)) {
    const mode = disputed ? "dispute" : "classify";
    actions.append(
      actionButton(translate(disputed ? "people.resolve" : "people.classify"), () => {
        const edge = claimGraph()?.edges.find((e) => e.subjectInstallId === install.installId);
        const collectionId = edge?.thingsCollectionId || uiState.currentThingsCollectionId;
        if (!collectionId) {
          void showMessage({ message: translate("people.openCollectionFirst") });
          return;
        }
        void claimSheetOpener({ subjectInstallId: install.installId, thingsCollectionId: collectionId, mode });
      }),
    );
  }
  li.append(head, actions);
  return li;
}

export function buildPersonaBlock(persona: TreePersona, person: TreePerson, tree: Tree | null): HTMLLIElement {
  const li = el("li", "people-persona");
  li.dataset["personaId"] = persona.id;
  const header = el("div", "people-persona__header");
  const name = el("span", "people-persona__name", persona.name);
  name.dir = "auto";
  header.append(avatarFor(person, "people-avatar people-avatar--small"), name);
  header.append(actionButton(translate("common.rename"), () => void handleRenamePersona(persona)));
  const list = el("ul", "people-persona__installs entity-list");
  for (const install of persona.installs ?? []) list.append(buildInstallRow(install, person, tree, persona));
  li.append(header, list);
  return li;
}

export function buildPersonBlock(person: TreePerson, tree: Tree | null, options: { archived?: boolean } = {}): HTMLLIElement {
  const li = el("li", "people-person");
  li.dataset["personId"] = person.id;
  const unknown = person.id === UNKNOWN_PERSON_ID;
  const header = el("div", "people-person__header");
  const avatar = avatarFor(person, "people-avatar");
  if (unknown || options.archived) {
    header.append(avatar);
  } else {
    const button = el("button", "people-avatar-btn");
    button.type = "button";
    button.title = translate("people.customizeAvatar");
    button.setAttribute("aria-label", translate("people.customizeAvatar"));
    button.append(avatar);
    button.addEventListener("click", () => void handleCustomizePersonAvatar(person));
    header.append(button);
  }
  const name = el("span", "people-person__name", person.name);
  name.dir = "auto";
  header.append(name);
  if (person.isProvisional) header.append(badge(translate("people.provisional")));
  if (options.archived) {
    header.append(badge(translate("people.archived")));
    header.append(actionButton(translate("common.restore"), () => void handleRestoreArchivedPerson(person)));
  } else {
    header.append(
      actionButton(translate("people.renamePerson"), () => void (unknown ? handleRenameUnknownPerson(person) : handleRenamePerson(person))),
    );
  }
  li.append(header);
  if (!unknown && !options.archived) {
    const actions = el("div", "people-actions");
    actions.append(actionButton(translate("people.addPersona"), () => void handleCreatePersona(person)));
    if (!isMePerson(person, tree)) actions.append(actionButton(translate("people.archive"), () => void handleArchivePerson(person)));
    li.append(actions);
  }
  const body = el("ul", "people-person__body entity-list");
  for (const persona of person.personas ?? []) body.append(buildPersonaBlock(persona, person, tree));
  for (const install of person.unassignedInstalls ?? []) body.append(buildInstallRow(install, person, tree));
  li.append(body);
  return li;
}

function archivedInstallRow(install: TreeInstall, tree: Tree | null): HTMLLIElement {
  const li = el("li", "people-device people-device--archived");
  li.dataset["installId"] = install.installId;
  const known = (tree?.people ?? []).some((p) => p.id !== UNKNOWN_PERSON_ID && [...p.unassignedInstalls, ...p.personas.flatMap((x) => x.installs)].some((i) => i.installId === install.installId));
  const text = known
    ? participantLabel(install.installId, tree)
    : install.deviceLabel?.trim() || install.suggestedDisplayName?.trim() || translate("participant.device");
  const label = el("span", "people-device__label", text);
  label.dir = "auto";
  const head = el("div", "people-device__head");
  head.append(label, el("code", "people-device__id", shortInstallId(install.installId)), badge(translate("people.archived")));
  const actions = el("div", "people-actions");
  actions.append(actionButton(translate("common.restore"), () => void handleRestoreArchivedInstall(install)));
  li.append(head, actions);
  return li;
}

function archivedSection(tree: Tree): HTMLLIElement[] {
  const people = tree.archivedPeople ?? [];
  const installs = tree.archivedInstalls ?? [];
  const count = people.length + installs.length;
  if (count === 0) return [];
  const toggleRow = el("li", "people-archived-toggle");
  const toggle = el(
    "button",
    "btn btn-ghost people-archived-toggle__btn",
    uiState.showArchivedPeople
      ? translate("people.hideArchived")
      : count === 1
        ? translate("people.showArchivedOne")
        : translate("people.showArchivedMany", { count }),
  );
  toggle.type = "button";
  toggle.setAttribute("aria-expanded", String(uiState.showArchivedPeople));
  toggle.addEventListener("click", () => {
    uiState.showArchivedPeople = !uiState.showArchivedPeople;
    void refreshMembersTab();
  });
  toggleRow.append(toggle);
  const rows = [toggleRow];
  if (uiState.showArchivedPeople) {
    for (const person of people) rows.push(buildPersonBlock(person, tree, { archived: true }));
    for (const install of installs) rows.push(archivedInstallRow(install, tree));
  }
  return rows;
}

function sortedPeople(tree: Tree): TreePerson[] {
  return [...tree.people].sort((a, b) => {
    const am = isMePerson(a, tree);
    const bm = isMePerson(b, tree);
    if (am !== bm) return am ? -1 : 1;
    return a.name.localeCompare(b.name);
  });
}

function listMessage(text: string, className = "people-empty"): HTMLLIElement {
  return el("li", className, text);
}

let membersGeneration = 0;

/** The People list, from a freshly loaded tree and claim graph. */
export async function refreshMembersTab(): Promise<void> {
  const generation = ++membersGeneration;
  membersListEl.replaceChildren();
  let tree: Tree;
  try {
    tree = await reloadPeopleTree();
  } catch {
    if (generation === membersGeneration) membersListEl.replaceChildren(listMessage(translate("people.loadFailed")));
    return;
  }
  await reloadDeviceClaimGraph(uiState.currentThingsCollectionId);
  if (generation !== membersGeneration) return;
  if (tree.needsMeBootstrap) {
    const ok = await handleBootstrapMe();
    if (!ok && generation === membersGeneration) membersListEl.replaceChildren(listMessage(translate("people.meIdentityFailed")));
    return;
  }
  membersListEl.replaceChildren();
  const people = sortedPeople(tree);
  const archived = archivedSection(tree);
  if (people.length === 0 && archived.length === 0) {
    membersListEl.append(listMessage(translate("people.empty")));
    return;
  }
  for (const person of people) membersListEl.append(buildPersonBlock(person, tree));
  membersListEl.append(...archived);
}

// ---- Handlers ---------------------------------------------------------------------------

export async function handleBootstrapMe(): Promise<boolean> {
  try {
    await bootstrapMeIdentity();
  } catch (err) {
    fail("people.failedSetupMe", err);
    return false;
  }
  await refreshMembersTab();
  refreshChatSenderLabels();
  return true;
}

function ask(message: string, initial: string): Promise<string | null> {
  return askText({ message, initial, maxLength: 2000 });
}

export async function handleRenamePerson(person: TreePerson): Promise<void> {
  const name = (await ask(translate("people.promptRenamePersonNamed", { name: person.name }), person.name))?.trim();
  if (!name) return;
  await change("people.failedRename", () => renamePerson(person.id, name), { labels: true });
}

export async function handleCreatePersona(person: TreePerson): Promise<void> {
  const name = (await ask(translate("people.promptNewPersona", { name: person.name }), translate("people.defaultPersona")))?.trim();
  if (!name) return;
  await change("people.failedCreatePersona", () => createPersona(person.id, name));
}

export async function handleRenamePersona(persona: TreePersona): Promise<void> {
  const name = (await ask(translate("people.promptRenamePersonaNamed", { name: persona.name }), persona.name))?.trim();
  if (!name) return;
  await change("people.failedRenamePersona", () => renamePersona(persona.id, name), { labels: true });
}

export async function handleCustomizePersonAvatar(person: TreePerson): Promise<void> {
  const chosen = await openAvatarEditor(person.name, person.avatarSeed || person.id, parseAvatarOptions(person.avatarOptionsJson ?? null));
  if (!chosen) return;
  await change("people.failedUpdateAvatar", () => setPersonAvatar(person.id, chosen.seed, serializeAvatarOptions(chosen.options)), {
    labels: true,
  });
}

export async function handleArchivePerson(person: TreePerson): Promise<void> {
  const confirmed = await askConfirm({
    message: translate("people.confirmArchive", { name: person.name }),
    confirm: translate("people.archive"),
  });
  if (!confirmed) return;
  await change("people.failedArchive", () => archivePerson(person.id), { labels: true });
}

export async function handleRestoreArchivedPerson(person: TreePerson): Promise<void> {
  await change("people.failedRestore", () => restorePerson(person.id), { labels: true });
}

export async function handleRestoreArchivedInstall(install: TreeInstall): Promise<void> {
  await change("people.failedRestore", () => restoreInstall(install.installId), { labels: true });
}

export async function handleDeviceLabel(install: TreeInstall): Promise<void> {
  const answer = await ask(translate("people.promptDeviceLabel"), install.deviceLabel ?? "");
  if (answer === null) return;
  if (isLocalInstall(install, currentPeopleTree())) rememberOwnDeviceLabel(answer);
  await change("people.failedSaveLabel", () => setInstallDeviceLabel(install.installId, answer.trim()), { labels: true });
}

export async function handleIgnoreInstall(install: TreeInstall): Promise<void> {
  await change("people.failedIgnore", () => ignoreInstall(install.installId));
}

function defaultPersonName(installId: string): string {
  return translate("people.defaultPersonName", { id: shortInstallId(installId) });
}

/** Names the unknown person: its first device becomes a new person, and its other devices join it. */
export async function handleRenameUnknownPerson(person: TreePerson): Promise<void> {
  const installs = person.unassignedInstalls ?? [];
  const first = installs[0];
  if (!first) return;
  const initial = first.suggestedDisplayName?.trim() || first.deviceLabel?.trim() || defaultPersonName(first.installId);
  const name = (await ask(translate("people.promptRenamePerson"), initial))?.trim();
  if (!name) return;
  await change(
    "people.failedNamePerson",
    async () => {
      await splitInstallToNewPerson(first.installId, name);
      if (installs.length < 2) return;
      const tree = await reloadPeopleTree();
      const holder = tree.people.find(
        (p) =>
          p.id !== UNKNOWN_PERSON_ID &&
          [...(p.unassignedInstalls ?? []), ...(p.personas ?? []).flatMap((x) => x.installs ?? [])].some((i) => i.installId === first.installId),
      );
      if (!holder) throw new Error(`no person holds ${shortInstallId(first.installId)}`);
      for (const other of installs.slice(1)) await assignInstall(other.installId, holder.id, null);
    },
    { labels: true },
  );
}

function lockedToMe(install: TreeInstall, person: TreePerson): boolean {
  const tree = currentPeopleTree();
  return isMePerson(person, tree) && isLocalInstall(install, tree);
}

export async function handleSplitInstall(install: TreeInstall, person: TreePerson): Promise<void> {
  if (lockedToMe(install, person)) {
    void showMessage({ message: translate("people.localDeviceMeLock") });
    return;
  }
  const name = (await ask(translate("people.promptNewPersonName"), ""))?.trim();
  if (!name) return;
  await change("people.failedSplit", () => splitInstallToNewPerson(install.installId, name), { labels: true });
}

/** Moves a device to a chosen person (and persona), or, with 0, to a new person. */
export async function handleMoveInstall(install: TreeInstall, person: TreePerson): Promise<void> {
  if (lockedToMe(install, person)) {
    void showMessage({ message: translate("people.localDeviceMeLock") });
    return;
  }
  const tree = currentPeopleTree();
  const targets = (tree?.people ?? []).filter((p) => p.id !== UNKNOWN_PERSON_ID && !p.isProvisional && p.id !== person.id);
  const lines = [translate("people.promptMoveNewPerson"), ...targets.map((t, i) => translate("people.moveOption", { index: i + 1, name: t.name }))];
  const answer = await ask(translate("people.promptMovePerson", { options: lines.join("\n") }), targets.length > 0 ? "1" : "0");
  if (answer === null) return;
  const choice = Number.parseInt(answer.trim(), 10);
  if (choice === 0) {
    await handleSplitInstall(install, person);
    return;
  }
  const target = Number.isInteger(choice) && choice >= 1 && choice <= targets.length ? targets[choice - 1] : undefined;
  if (!target) return;
  let personaId: string | null = null;
  const personas = target.personas ?? [];
  if (personas.length > 0) {
    const personaLines = personas.map((p, i) => translate("people.moveOption", { index: i + 1, name: p.name }));
    const pick = await ask(translate("people.promptMovePersona", { options: personaLines.join("\n") }), "1");
    if (pick === null) return;
    const n = Number.parseInt(pick.trim(), 10);
    personaId = Number.isInteger(n) && n >= 1 && n <= personas.length ? (personas[n - 1]?.id ?? null) : null;
  }
  await change("people.failedMove", () => assignInstall(install.installId, target.id, personaId), { labels: true });
}

// ---- The avatar editor ------------------------------------------------------------------------

export interface AvatarResult {
  seed: string;
  options: AvatarOptions;
}

function editorTraits(options: AvatarOptions): (readonly [AvatarTrait, string])[] {
  return AVATAR_TRAIT_LABELS.filter(([trait]) => trait !== "hairColor" || !isHairlessAvatar(options));
}

/** The avatar editor; resolves with the chosen seed and options, or null when cancelled. */
/** Whether two avatars draw alike: the same seed, and each trait's value (a missing one is the trait's first). */
function sameAvatar(a: AvatarResult, b: AvatarResult): boolean {
  const value = (options: AvatarOptions, trait: AvatarTrait) => options[trait] ?? avatarOptionValues(trait)[0];
  return a.seed === b.seed && AVATAR_TRAITS.every((trait) => value(a.options, trait) === value(b.options, trait));
}

export function openAvatarEditor(name: string, seed: string, options: AvatarOptions): Promise<AvatarResult | null> {
  return new Promise((resolve) => {
    let current: AvatarResult = { seed, options: { ...options } };
    let traitIndex = 0;
    let done = false;
    const title = el("h2", "avatar-editor__title", translate("people.editAvatarTitle", { name }));
    const sheet = openModalSheet({
      backdropClass: "avatar-editor-overlay pair-overlay",
      panelClass: "avatar-editor-sheet pair-sheet sheet",
      dialog: true,
      title,
      trapFocus: true,
      onClose: () => finish(null),
    });
    sheet.backdrop.id = "avatar-editor-overlay";
    sheet.panel.setAttribute("aria-label", translate("people.editAvatarTitle", { name }));
    function finish(result: AvatarResult | null): void {
      if (done) return;
      done = true;
      resolve(result);
      sheet.close();
    }
    const preview = el("img", "avatar-editor__preview");
    preview.alt = "";
    const traitBar = el("div", "avatar-editor__traits");
    const picker = el("div", "avatar-editor__picker");
    const arrow = (glyph: string, label: string, onClick: () => void): HTMLButtonElement => {
      const b = el("button", "btn btn-ghost avatar-editor__arrow", glyph);
      b.type = "button";
      b.setAttribute("aria-label", label);
      b.addEventListener("click", onClick);
      return b;
    };
    const draw = () => {
      const traits = editorTraits(current.options);
      traitIndex = ((traitIndex % traits.length) + traits.length) % traits.length;
      const [trait, labelKey] = traits[traitIndex] as readonly [AvatarTrait, string];
      setAvatarSource(preview, current.seed, current.options, name);
      traitBar.replaceChildren(
        arrow("◀", translate("people.previous"), () => {
          traitIndex -= 1;
          draw();
        }),
        el("span", "avatar-editor__trait-label", translate(labelKey)),
        arrow("▶", translate("people.next"), () => {
          traitIndex += 1;
          draw();
        }),
      );
      const selected = current.options[trait] ?? avatarOptionValues(trait)[0];
      const values = el("div", "avatar-editor__values");
      // One value of the trait is always chosen: pressing it again keeps it.
      values.dataset["singleChoice"] = "";
      for (const value of avatarOptionValues(trait)) {
        const b = el("button", "avatar-editor__value");
        b.type = "button";
        b.dataset["selected"] = String(value === selected);
        b.setAttribute("aria-pressed", String(value === selected));
        const thumb = el("img", "avatar-editor__value-preview");
        thumb.alt = "";
        thumb.loading = "lazy";
        setAvatarSource(thumb, current.seed, { ...current.options, [trait]: value }, name);
        b.append(thumb, el("span", "avatar-editor__value-name", value));
        b.addEventListener("click", () => {
          current = { ...current, options: { ...current.options, [trait]: value } };
          draw();
        });
        values.append(b);
      }
      const step = (delta: number) => {
        current = { ...current, options: { ...current.options, [trait]: stepAvatarOption(trait, current.options[trait], delta) } };
        draw();
      };
      picker.replaceChildren(
        arrow("◀", translate("people.previous"), () => step(-1)),
        values,
        arrow("▶", translate("people.next"), () => step(1)),
      );
      const unchanged = sameAvatar(current, { seed, options });
      reset.disabled = unchanged;
      reset.title = unchanged ? translate("people.resetAvatarUnchanged") : "";
    };
    const actions = el("div", "avatar-editor__actions");
    const random = actionButton(translate("people.randomAvatar"), () => {
      current = randomAvatar();
      draw();
    });
    const reset = actionButton(translate("people.resetAvatar"), () => {
      current = { seed, options: { ...options } };
      draw();
    });
    const cancel = actionButton(translate("common.cancel"), () => finish(null));
    const save = el("button", "btn btn-primary avatar-editor__save", translate("people.saveAvatar"));
    save.type = "button";
    save.setAttribute("data-primary-action", "");
    save.addEventListener("click", () => finish(current));
    actions.append(random, reset, cancel, save);
    sheet.panel.append(preview, traitBar, picker, actions);
    draw();
  });
}

// ---- Public interactions ------------------------------------------------------------------------

function interactionName(row: PublicInteraction): string {
  return row.nameHint?.trim() || translate("people.publicInteractionAnonymous", { id: shortInstallId(row.installId) });
}

function interactionCollection(row: PublicInteraction): string | null {
  const ids = (row.thingsCollectionThingIds ?? []).filter((id) => typeof id === "string" && id.trim() !== "");
  return ids[ids.length - 1] ?? null;
}

function openInteractionCollection(collectionId: string): void {
  publicInteractionsOverlayEl.hidden = true;
  markCoordinationThingsCollection(collectionId);
  void thingsDrillIntoRoom(collectionId);
}

function refreshAfterInteractionChange(): void {
  if (!publicInteractionsOverlayEl.hidden) void refreshPublicInteractionsPanel();
  else void refreshMembersTab();
  refreshChatSenderLabels();
}

function publicInteractionRow(row: PublicInteraction): HTMLLIElement {
  const li = el("li", "people-device people-public-interaction");
  li.dataset["installId"] = row.installId;
  const name = interactionName(row);
  const avatarButton = el("button", "people-avatar-btn");
  avatarButton.type = "button";
  avatarButton.title = translate("people.customizeAvatar");
  avatarButton.setAttribute("aria-label", translate("people.customizeAvatar"));
  const seed = row.avatarSeed || row.installId;
  avatarButton.append(avatarImage(seed, parseAvatarOptions(row.avatarOptionsJson ?? null), name, "people-avatar"));
  avatarButton.addEventListener("click", () => {
    void openAvatarEditor(name, seed, parseAvatarOptions(row.avatarOptionsJson ?? null)).then(async (chosen) => {
      if (!chosen) return;
      try {
        await setInstallAvatar(row.installId, chosen.seed, serializeAvatarOptions(chosen.options));
      } catch (err) {
        fail("people.failedUpdateAvatar", err);
        return;
      }
      refreshAfterInteractionChange();
    });
  });
  const collection = interactionCollection(row);
  const subject = (row.listingSubjects ?? []).find((s) => typeof s === "string" && s.trim() !== "");
  const parts = [
    name,
    translate(row.lastOutcome === "refused" ? "people.publicInteractionRefused" : "people.publicInteractionAccepted"),
    ...(subject ? [`“${subject.trim()}”`] : []),
    ...(row.lastInteractionAt ? [formatTimeAgo(row.lastInteractionAt)] : []),
  ].filter((p) => p !== "");
  const main = el("button", "people-public-interaction__main");
  main.type = "button";
  main.append(el("span", "people-public-interaction__text", parts.join(" · ")), el("code", "people-device__id", shortInstallId(row.installId)));
  main.disabled = collection === null;
  main.addEventListener("click", () => {
    if (collection) openInteractionCollection(collection);
  });
  const actions = el("div", "people-actions");
  if (collection) actions.append(actionButton(translate("relationships.openFromPeople"), () => openInteractionCollection(collection)));
  actions.append(
    actionButton(translate("contact.addToPeopleAdd"), async () => {
      const initial = row.nameHint?.trim() || subject?.trim() || defaultPersonName(row.installId);
      const chosen = (await ask(translate("people.promptPersonName"), initial))?.trim();
      if (!chosen) return;
      void splitInstallToNewPerson(row.installId, chosen).then(
        async () => {
          await refreshMembersTab();
          if (!publicInteractionsOverlayEl.hidden) await refreshPublicInteractionsPanel();
          refreshChatSenderLabels();
        },
        (err: unknown) => fail("people.failedNamePerson", err),
      );
    }),
  );
  li.append(avatarButton, main, actions);
  return li;
}

export async function refreshPublicInteractionsPanel(): Promise<void> {
  publicInteractionsListEl.replaceChildren();
  let tree: Tree;
  try {
    tree = await reloadPeopleTree();
  } catch {
    publicInteractionsListEl.replaceChildren(listMessage(translate("people.loadFailed")));
    return;
  }
  const rows = tree.publicInteractions ?? [];
  publicInteractionsListEl.replaceChildren();
  if (rows.length === 0) {
    publicInteractionsListEl.append(listMessage(translate("people.publicInteractionsEmpty")));
    return;
  }
  for (const row of rows) publicInteractionsListEl.append(publicInteractionRow(row));
}

// ---- Overlays and sender labels -------------------------------------------------------------------

export async function openPeopleOverlay(): Promise<void> {
  peopleOverlayEl.hidden = false;
  await refreshMembersTab();
}

/** How long a search hit's row stays highlighted on the People screen. */
export const PEOPLE_HIGHLIGHT_MS = 1200;

export interface PeopleEntry {
  personId: string | null;
  /** "persona" or "device" for one of the person's personas or devices; the person's row otherwise. */
  kind?: string | null;
  id?: string | null;
}

/**
 * The People overlay on one entry (a search hit): its row scrolled into view
 * and highlighted for a moment, the person's row and, for a persona or a
 * device, that entry's row within it.
 */
export async function openPeopleOverlayAt(entry: PeopleEntry): Promise<void> {
  await openPeopleOverlay();
  await new Promise<void>((resolve) => clock().requestAnimationFrame(() => resolve()));
  const person = entry.personId ? membersListEl.querySelector<HTMLElement>(`.people-person[data-person-id="${CSS.escape(entry.personId)}"]`) : null;
  const within = person ?? membersListEl;
  const id = entry.id ? CSS.escape(entry.id) : null;
  const inner =
    id === null ? null
    : entry.kind === "persona" ? within.querySelector<HTMLElement>(`.people-persona[data-persona-id="${id}"]`)
    : entry.kind === "device" ? within.querySelector<HTMLElement>(`.people-device[data-install-id="${id}"]`)
    : null;
  const target = inner ?? person;
  if (!target) return;
  target.scrollIntoView?.({ block: "center" });
  const marks: [HTMLElement, string][] = [];
  if (person) marks.push([person, "people-person--highlight"]);
  if (inner) marks.push([inner, "people-entry--highlight"]);
  for (const [el, mark] of marks) el.classList.add(mark);
  clock().setTimeout(() => {
    for (const [el, mark] of marks) el.classList.remove(mark);
  }, PEOPLE_HIGHLIGHT_MS);
}

export async function openPublicInteractionsOverlay(): Promise<void> {
  publicInteractionsOverlayEl.hidden = false;
  await refreshPublicInteractionsPanel();
}

/** The open People and public interactions overlays, from the current tree. */
export function refreshOpenPeopleOverlays(): void {
  if (!peopleOverlayEl.hidden) void refreshMembersTab();
  if (!publicInteractionsOverlayEl.hidden) void refreshPublicInteractionsPanel();
}

/** The chat's sender names and avatars, and the mentions, from the current tree. */
export function refreshChatSenderLabels(): void {
  for (const sender of messageListEl.querySelectorAll<HTMLElement>(".message-sender[data-install-id]")) {
    const id = sender.dataset["installId"] ?? "";
    const mine = sender.closest(".message")?.classList.contains("mine") === true;
    sender.textContent = mine ? translate("common.me") : participantLabel(id);
  }
  for (const img of messageListEl.querySelectorAll<HTMLImageElement>("img.message-sender-avatar[data-install-id]")) {
    const id = img.dataset["installId"] ?? "";
    const avatar = participantAvatar(id);
    setAvatarSource(img, avatar?.seed ?? id, avatar?.options ?? {}, participantLabel(id));
  }
  relabelMentions(messageListEl);
  relabelMentions(chatDetailTextEl);
  if (uiState.currentThingsCollectionId !== null) void thingsRepaint({ background: true });
}

