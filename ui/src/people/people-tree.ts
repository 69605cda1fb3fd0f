// The people tree as every screen uses it (chat senders, mentions, roles,
// assignees, the People screen): the cache of the last loaded tree, the rules
// that turn an install id into a label, a person or an avatar, the avatar
// generation, and the wrappers of the people Commands.

import { readText, removeKey, writeText } from "../state/storage";
import { commandHandler, queryHandler } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { deployment } from "../deployment";
import { markCoordinationThingsCollection } from "../state/ui-state";
/** The pseudo-person holding the installs nobody has been named for yet. */
export const UNKNOWN_PERSON_ID = "__unknown__";

export interface TreeInstall {
  installId: string;
  deviceLabel?: string | null;
  suggestedDisplayName?: string | null;
  primaryLabel?: string | null;
  isLocal?: boolean;
  lastSeen?: string | null;
}

export interface TreePersona {
  id: string;
  name: string;
  installs: TreeInstall[];
}

export interface TreePerson {
  id: string;
  name: string;
  isMe?: boolean;
  isProvisional?: boolean;
  avatarSeed?: string | null;
  avatarOptionsJson?: string | null;
  personas: TreePersona[];
  unassignedInstalls: TreeInstall[];
}

export interface PublicInteraction {
  installId: string;
  nameHint?: string | null;
  listingSubjects?: string[];
  avatarSeed?: string | null;
  avatarOptionsJson?: string | null;
  thingsCollectionThingIds?: string[];
  lastOutcome?: string | null;
  lastInteractionAt?: string | null;
}

export interface Tree {
  people: TreePerson[];
  archivedPeople?: TreePerson[];
  archivedInstalls?: TreeInstall[];
  publicInteractions?: PublicInteraction[];
  mePersonId?: string | null;
  localInstallId?: string | null;
  needsMeBootstrap?: boolean;
}

let tree: Tree | null = null;

/** The last loaded tree, or null before the first load. */
export function currentPeopleTree(): Tree | null {
  return tree;
}

export function setPeopleTree(next: Tree | null): void {
  tree = next;
}

function isTree(value: unknown): value is Tree {
  return !!value && typeof value === "object" && Array.isArray((value as { people?: unknown }).people);
}

/** Asks the back end for the tree and keeps it; marks the collections of public interactions as coordination collections. */
export async function reloadPeopleTree(): Promise<Tree> {
  const answer = await queryHandler({ type: "GetPeople" });
  if (!isTree(answer)) throw new Error("unreadable people tree");
  tree = answer;
  for (const interaction of answer.publicInteractions ?? []) {
    for (const id of interaction.thingsCollectionThingIds ?? []) {
      if (typeof id === "string") markCoordinationThingsCollection(id);
    }
  }
  return answer;
}

/** The tree, with the Me identity made first on a new installation; the Me step's failure is ignored. */
export async function ensurePeopleTreeReady(): Promise<Tree> {
  const first = await reloadPeopleTree();
  if (!first.needsMeBootstrap) return first;
  await bootstrapMeIdentity().catch((err: unknown) => console.warn("[people] the Me identity could not be set up", err));
  return reloadPeopleTree();
}

// ---- Commands -----------------------------------------------------------------

export async function bootstrapMeIdentity(): Promise<void> {
  await commandHandler({ type: "BootstrapMeIdentity" });
}

export async function renamePerson(personId: string, name: string): Promise<void> {
  await commandHandler({ type: "RenamePerson", person_id: personId, name });
}

export async function setPersonAvatar(personId: string, seed: string, optionsJson: string | null): Promise<void> {
  await commandHandler({ type: "SetPersonAvatar", person_id: personId, avatar_seed: seed, avatar_options_json: optionsJson });
}

export async function setInstallAvatar(installId: string, seed: string, optionsJson: string | null): Promise<void> {
  await commandHandler({ type: "SetInstallAvatar", install_id: installId, avatar_seed: seed, avatar_options_json: optionsJson });
}

export async function createPersona(personId: string, name: string): Promise<string | null> {
  const answer = await commandHandler({ type: "CreatePersona", person_id: personId, name });
  const id = answer && typeof answer === "object" ? (answer as { personaId?: unknown }).personaId : undefined;
  return typeof id === "string" ? id : null;
}

export async function renamePersona(personaId: string, name: string): Promise<void> {
  await commandHandler({ type: "RenamePersona", persona_id: personaId, name });
}

export async function assignInstall(installId: string, personId: string, personaId: string | null): Promise<void> {
  await commandHandler({ type: "AssignInstallId", install_id: installId, person_id: personId, persona_id: personaId });
}

export async function splitInstallToNewPerson(installId: string, name: string): Promise<void> {
  await commandHandler({ type: "SplitInstallToNewPerson", install_id: installId, name });
}

export async function setInstallDeviceLabel(installId: string, label: string): Promise<void> {
  await commandHandler({ type: "SetInstallDeviceLabel", install_id: installId, label });
}

export async function archivePerson(personId: string): Promise<void> {
  await commandHandler({ type: "ArchivePerson", person_id: personId });
}

export async function restorePerson(personId: string): Promise<void> {
  await commandHandler({ type: "RestorePerson", person_id: personId });
}

export async function ignoreInstall(installId: string): Promise<void> {
  await commandHandler({ type: "IgnoreInstall", install_id: installId });
}

export async function restoreInstall(installId: string): Promise<void> {
  await commandHandler({ type: "RestoreInstall", install_id: installId });
}

// ---- Labels -------------------------------------------------------------------

export function shortInstallId(id: string): string {
  return id.slice(0, 8);
}

interface Found {
  person: TreePerson;
  persona: TreePersona | null;
  install: TreeInstall;
}

function findInstall(installId: string, tree: Tree | null): Found | null {
  for (const person of tree?.people ?? []) {
    const direct = (person.unassignedInstalls ?? []).find((i) => i.installId === installId);
    if (direct) return { person, persona: null, install: direct };
    for (const persona of person.personas ?? []) {
      const held = (persona.installs ?? []).find((i) => i.installId === installId);
      if (held) return { person, persona, install: held };
    }
  }
  return null;
}

function deviceName(install: TreeInstall): string {
  return install.deviceLabel?.trim() || install.suggestedDisplayName?.trim() || "";
}

/** A contact name hint for an install; the contacts screens fill it when they are there. */
let contactNameHint: (installId: string) => string | null = () => null;

export function setContactNameHintSource(source: (installId: string) => string | null): void {
  contactNameHint = source;
}

/** The name an install is known by from contacts and public interactions, or null. */
export function publicNameForInstall(installId: string, tree: Tree | null): string | null {
  const hint = contactNameHint(installId)?.trim();
  if (hint) return hint;
  const interaction = (tree?.publicInteractions ?? []).find((p) => p.installId === installId);
  if (!interaction) return null;
  const name = interaction.nameHint?.trim();
  if (name) return name;
  const id = shortInstallId(installId);
  const subject = (interaction.listingSubjects ?? []).find((s) => typeof s === "string" && s.trim() !== "");
  if (subject) return translate("participant.publicInteractionSubject", { subject: subject.trim(), id });
  return translate("participant.publicInteraction", { id });
}

/**
 * "New device", or "New device 88cd6e97" when another device no one has
 * named yet would read the same: the id only tells unnamed devices apart.
 */
export function unnamedDeviceLabel(installId: string, tree: Tree | null = currentPeopleTree()): string {
  let others = 0;
  for (const person of tree?.people ?? []) {
    if (person.id !== UNKNOWN_PERSON_ID) continue;
    for (const install of person.unassignedInstalls ?? []) {
      if (install.installId !== installId && deviceName(install) === "" && !publicNameForInstall(install.installId, tree)) others += 1;
    }
  }
  return others > 0 ? translate("participant.newDeviceShort", { id: shortInstallId(installId) }) : translate("participant.newDeviceOnly");
}

/** The display name of a sender or participant: a person's name, else the device's, else a new device. */
export function participantLabel(installId: string, tree: Tree | null = currentPeopleTree()): string {
  const found = findInstall(installId, tree);
  if (found && found.person.id !== UNKNOWN_PERSON_ID) {
    return found.persona ? `${found.person.name} · ${found.persona.name}` : found.person.name;
  }
  if (found) {
    const name = deviceName(found.install);
    if (name) return name;
  }
  return publicNameForInstall(installId, tree) ?? unnamedDeviceLabel(installId, tree);
}

/** The label of an install row on the People screen. */
/** Where the label this device gave itself is kept: the one its own row shows. */
export const OWN_DEVICE_LABEL_STORAGE_KEY = "orvane.ownDeviceLabel";

export function rememberOwnDeviceLabel(label: string): void {
  if (label.trim() === "") removeKey(OWN_DEVICE_LABEL_STORAGE_KEY);
  else writeText(OWN_DEVICE_LABEL_STORAGE_KEY, label.trim());
}

export function installRowLabel(install: TreeInstall, person: TreePerson, tree: Tree | null = currentPeopleTree()): string {
  const isMe = person.isMe === true || (tree?.mePersonId != null && person.id === tree.mePersonId);
  const unknown = person.id === UNKNOWN_PERSON_ID;
  const primary = install.primaryLabel?.trim();
  if (primary && !isMe && !unknown) return primary;
  const local = install.isLocal === true || (tree?.localInstallId != null && install.installId === tree.localInstallId);
  // This device goes by the label it gave itself: another device's name for it (shared through a
  // grouping claim) is that device's way of telling it apart, not this one's.
  const name = local ? (readText(OWN_DEVICE_LABEL_STORAGE_KEY) ?? "") : deviceName(install);
  if (isMe) {
    if (name) return translate(local ? "participant.thisDeviceNamed" : "participant.deviceNamed", { name });
    return translate(local ? "participant.thisDevice" : "participant.device");
  }
  if (name) return name;
  if (unknown) return publicNameForInstall(install.installId, tree) ?? unnamedDeviceLabel(install.installId, tree);
  return translate(local ? "participant.thisDevice" : "participant.device");
}

export interface AvatarChoice {
  seed: string;
  options: AvatarOptions;
}

export function participantAvatar(installId: string, tree: Tree | null = currentPeopleTree()): AvatarChoice | null {
  const found = findInstall(installId, tree);
  if (found && found.person.id !== UNKNOWN_PERSON_ID) {
    return { seed: found.person.avatarSeed || found.person.id, options: parseAvatarOptions(found.person.avatarOptionsJson ?? null) };
  }
  const interaction = (tree?.publicInteractions ?? []).find((p) => p.installId === installId);
  if (interaction) return { seed: interaction.avatarSeed || installId, options: parseAvatarOptions(interaction.avatarOptionsJson ?? null) };
  return null;
}

export function personIdForInstall(installId: string, tree: Tree | null = currentPeopleTree()): string {
  if (!tree) return installId;
  const found = findInstall(installId, tree);
  if (!found || found.person.id === UNKNOWN_PERSON_ID) return installId;
  return found.person.id;
}

export function isMeInstall(installId: string, tree: Tree | null = currentPeopleTree()): boolean {
  if (!tree?.mePersonId) return false;
  return personIdForInstall(installId, tree) === tree.mePersonId;
}

export function assigneesOfPerson(assignees: readonly string[], installId: string, tree: Tree | null = currentPeopleTree()): string[] {
  const person = personIdForInstall(installId, tree);
  return assignees.filter((a) => personIdForInstall(a, tree) === person);
}

export function assigneesIncludePerson(assignees: readonly string[], installId: string, tree: Tree | null = currentPeopleTree()): boolean {
  return assigneesOfPerson(assignees, installId, tree).length > 0;
}

// ---- Avatars ------------------------------------------------------------------

export const AVATAR_TRAIT_OPTIONS = {
  topType: ["NoHair", "ShortHairShortFlat", "ShortHairFrizzle", "LongHairStraight", "LongHairBun", "WinterHat1", "Turban", "Hijab"],
  accessoriesType: ["Blank", "Prescription01", "Prescription02", "Round", "Sunglasses", "Wayfarers"],
  hairColor: ["Auburn", "Black", "Blonde", "Brown", "Platinum", "Red", "SilverGray"],
  facialHairType: ["Blank", "BeardMedium", "BeardMajestic", "MoustacheFancy", "MoustacheMagnum"],
  clotheType: ["BlazerShirt", "BlazerSweater", "CollarSweater", "GraphicShirt", "Hoodie", "Overall"],
  eyeType: ["Default", "Happy", "Squint", "Surprised", "Wink", "Dizzy"],
  eyebrowType: ["Default", "RaisedExcited", "SadConcerned", "UnibrowNatural", "UpDown"],
  mouthType: ["Default", "Smile", "Serious", "Twinkle", "Eating", "Grimace"],
  skinColor: ["Tanned", "Yellow", "Pale", "Light", "Brown", "DarkBrown", "Black"],
} as const satisfies Record<string, readonly string[]>;

export type AvatarTrait = keyof typeof AVATAR_TRAIT_OPTIONS;
export type AvatarOptions = Partial<Record<AvatarTrait, string>>;

export const AVATAR_TRAITS = Object.keys(AVATAR_TRAIT_OPTIONS) as AvatarTrait[];

/** The avatar editor's traits, in its order, with their label keys. */
export const AVATAR_TRAIT_LABELS: readonly (readonly [AvatarTrait, string])[] = [
  ["topType", "people.traitHair"],
  ["facialHairType", "people.traitFacialHair"],
  ["hairColor", "people.traitHairColor"],
  ["accessoriesType", "people.traitGlasses"],
  ["clotheType", "people.traitClothes"],
  ["eyeType", "people.traitEyes"],
  ["eyebrowType", "people.traitEyebrows"],
  ["mouthType", "people.traitMouth"],
  ["skinColor", "people.traitSkinTone"],
];

export function avatarOptionValues(trait: AvatarTrait): readonly string[] {
  return AVATAR_TRAIT_OPTIONS[trait];
}

function isValidValue(trait: AvatarTrait, value: unknown): value is string {
  return typeof value === "string" && (AVATAR_TRAIT_OPTIONS[trait] as readonly string[]).includes(value);
}

export function parseAvatarOptions(json: string | null | undefined): AvatarOptions {
  if (!json || json.trim() === "") return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(json);
  } catch {
    return {};
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
  const options: AvatarOptions = {};
  for (const trait of AVATAR_TRAITS) {
    const value = (parsed as Record<string, unknown>)[trait];
    if (isValidValue(trait, value)) options[trait] = value;
  }
  return options;
}

export function serializeAvatarOptions(options: AvatarOptions): string | null {
  const kept: Record<string, string> = {};
  for (const trait of AVATAR_TRAITS) {
    const value = options[trait];
    if (isValidValue(trait, value)) kept[trait] = value;
  }
  return Object.keys(kept).length > 0 ? JSON.stringify(kept) : null;
}

/** The options shown for a seed: the explicit ones, the rest drawn from a hash of the seed. */
export function seededAvatarOptions(seed: string, explicit: AvatarOptions = {}): Record<AvatarTrait, string> {
  let h = 0;
  for (let i = 0; i < seed.length; i += 1) h = (Math.imul(h, 31) + seed.charCodeAt(i)) >>> 0;
  const out = {} as Record<AvatarTrait, string>;
  for (const trait of AVATAR_TRAITS) {
    const given = explicit[trait];
    if (isValidValue(trait, given)) {
      out[trait] = given;
      continue;
    }
    const values = AVATAR_TRAIT_OPTIONS[trait];
    out[trait] = values[h % values.length] as string;
    h = (Math.imul(h, 1664525) + 1013904223) >>> 0;
  }
  return out;
}

export function avatarUrl(seed: string, explicit: AvatarOptions = {}): string {
  const url = new URL(deployment().avatarServiceUrl);
  url.searchParams.set("avatarStyle", "Circle");
  for (const [trait, value] of Object.entries(seededAvatarOptions(seed, explicit))) url.searchParams.set(trait, value);
  return url.toString();
}

function randomIndex(count: number): number {
  const word = new Uint32Array(1);
  crypto.getRandomValues(word);
  return (word[0] as number) % count;
}

export function randomAvatar(seed: string = crypto.randomUUID()): AvatarChoice {
  const options: AvatarOptions = {};
  for (const trait of AVATAR_TRAITS) {
    const values = AVATAR_TRAIT_OPTIONS[trait];
    options[trait] = values[randomIndex(values.length)] as string;
  }
  return { seed, options };
}

export function stepAvatarOption(trait: AvatarTrait, current: string | undefined, delta: number): string {
  const values = AVATAR_TRAIT_OPTIONS[trait];
  const at = Math.max(0, (values as readonly string[]).indexOf(current ?? ""));
  const next = (((at + delta) % values.length) + values.length) % values.length;
  return values[next] as string;
}

export function isHairlessAvatar(options: AvatarOptions): boolean {
  return options.topType === "NoHair" && options.facialHairType === "Blank";
}

const FALLBACK_COLORS = ["#1a6b5c", "#7a4fa0", "#b5543a", "#2f6fa8", "#8a6d1e", "#a23f6b", "#3f7d3a", "#55606e"];

/** A drawing of its own for an avatar the service cannot give (offline): the name's initial on a colour of the seed. */
export function fallbackAvatarUrl(seed: string, name: string): string {
  let h = 0;
  for (let i = 0; i < seed.length; i += 1) h = (Math.imul(h, 31) + seed.charCodeAt(i)) >>> 0;
  const color = FALLBACK_COLORS[h % FALLBACK_COLORS.length] as string;
  const initial = [...name.trim()][0]?.toUpperCase() ?? "?";
  const escaped = initial.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><circle cx="32" cy="32" r="32" fill="${color}"/>` +
    `<text x="32" y="42" font-size="28" font-family="sans-serif" text-anchor="middle" fill="#fff">${escaped}</text></svg>`;
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

/** An avatar image; it falls back to the local drawing when the service does not answer. */
export function avatarImage(seed: string, options: AvatarOptions, name: string, className: string): HTMLImageElement {
  const img = document.createElement("img");
  img.className = className;
  img.alt = "";
  img.decoding = "async";
  img.loading = "lazy";
  img.referrerPolicy = "no-referrer";
  setAvatarSource(img, seed, options, name);
  return img;
}

export function setAvatarSource(img: HTMLImageElement, seed: string, options: AvatarOptions, name: string): void {
  const fallback = fallbackAvatarUrl(seed, name);
  img.onerror = () => {
    img.onerror = null;
    img.src = fallback;
  };
  try {
    img.src = avatarUrl(seed, options);
  } catch {
    img.src = fallback;
  }
}
