// The people that roles and mentions name: the people tree (read from the
// back end and kept), participant labels, role candidates, and the mention
// tokens "@[install id]" with their segments and rendering.

import { commandHandler } from "./host-calls";
import {
  currentPeopleTree,
  participantLabel as treeParticipantLabel,
  reloadPeopleTree as loadPeopleTree,
  setPeopleTree as keepPeopleTree,
  UNKNOWN_PERSON_ID,
  type Tree,
  type TreeInstall,
  type TreePerson,
} from "../people/people-tree";
import { translate } from "../i18n/i18n";

export { UNKNOWN_PERSON_ID };
export type InstallEntry = TreeInstall;
export type PersonEntry = TreePerson;
export type PeopleTree = Tree;

export interface RoleCandidate {
  key: string;
  label: string;
  subtitle: string | null;
  installIds: string[];
  avatarSeed: string;
  avatarOptionsJson: string | null;
}

export function peopleTree(): PeopleTree | null {
  return currentPeopleTree();
}

export function setPeopleTree(next: PeopleTree | null): void {
  keepPeopleTree(next);
}

/** Reloads the tree; a failure keeps the one loaded before. */
export async function reloadPeopleTree(): Promise<PeopleTree | null> {
  try {
    return await loadPeopleTree();
  } catch (err) {
    console.warn("[people] people tree load failed", err);
    return currentPeopleTree();
  }
}

/**
 * The people tree, with this person's Me identity made first when the back
 * end still needs it (a new installation); failures leave what loaded.
 */
export async function ensurePeopleTreeReady(): Promise<PeopleTree | null> {
  const first = await reloadPeopleTree();
  if (!first?.needsMeBootstrap) return first;
  try {
    await commandHandler({ type: "BootstrapMeIdentity" });
  } catch (err) {
    console.warn("[people] the Me identity could not be set up", err);
    return first;
  }
  return reloadPeopleTree();
}

export function personInstalls(person: PersonEntry): InstallEntry[] {
  return [...(person.unassignedInstalls ?? []), ...(person.personas ?? []).flatMap((p) => p.installs ?? [])];
}

export function personOfInstall(installId: string, source: PeopleTree | null = currentPeopleTree()): PersonEntry | null {
  for (const person of source?.people ?? []) {
    if (personInstalls(person).some((i) => i.installId === installId)) return person;
  }
  return null;
}

/** The display name of a participant (the people tree's rule). */
export function participantLabel(installId: string, source: PeopleTree | null = currentPeopleTree()): string {
  return treeParticipantLabel(installId, source);
}

/**
 * What a person reads for an install: its person's name, else the install's
 * device label or suggested name; null when the people tree does not know it.
 */
export function installDisplayName(installId: string, source: PeopleTree | null = currentPeopleTree()): string | null {
  const person = personOfInstall(installId, source);
  if (!person) return null;
  if (person.id !== UNKNOWN_PERSON_ID && person.name.trim() !== "") return person.name.trim();
  const install = personInstalls(person).find((i) => i.installId === installId);
  return install?.deviceLabel?.trim() || install?.suggestedDisplayName?.trim() || null;
}

/** True for this device and for every other device of the local person. */
export function isLocalPersonInstallOf(installId: string, source: PeopleTree | null = currentPeopleTree()): boolean {
  if (installId !== "" && installId === source?.localInstallId) return true;
  return personOfInstall(installId, source)?.isMe === true;
}

export function peopleCandidates(source: PeopleTree | null = currentPeopleTree()): RoleCandidate[] {
  const out: RoleCandidate[] = [];
  for (const person of source?.people ?? []) {
    const installs = personInstalls(person);
    if (person.id === UNKNOWN_PERSON_ID) {
      for (const i of installs) {
        out.push({
          key: i.installId,
          label: i.deviceLabel?.trim() || i.suggestedDisplayName?.trim() || translate("mention.unknownParticipant"),
          subtitle: null,
          installIds: [i.installId],
          avatarSeed: i.installId,
          avatarOptionsJson: null,
        });
      }
      continue;
    }
    if (installs.length === 0) continue;
    const subtitle =
      installs.length === 1
        ? (person.personas ?? []).length === 1
          ? (person.personas[0]?.name ?? null)
          : null
        : translate("mention.devices", { count: installs.length });
    out.push({
      key: person.id,
      label: person.isMe ? translate("common.me") : person.name,
      subtitle,
      installIds: installs.map((i) => i.installId),
      avatarSeed: person.avatarSeed ?? person.id,
      avatarOptionsJson: person.avatarOptionsJson ?? null,
    });
  }
  // This person first, then the others by name.
  const me = new Set((source?.people ?? []).filter((p) => p.isMe).map((p) => p.id));
  return out.sort((a, b) => (me.has(a.key) ? -1 : me.has(b.key) ? 1 : a.label.localeCompare(b.label)));
}

export function publicContactCandidates(source: PeopleTree | null = currentPeopleTree()): RoleCandidate[] {
  const local = source?.localInstallId ?? null;
  return (source?.publicInteractions ?? [])
    .filter((r) => r.installId !== local)
    .map((r) => ({
      key: `public:${r.installId}`,
      label: r.nameHint?.trim() || translate("mention.publicContact"),
      subtitle: (r.listingSubjects ?? []).find((s) => s.trim() !== "") ?? translate("mention.publicInteraction"),
      installIds: [r.installId],
      avatarSeed: r.avatarSeed ?? r.installId,
      avatarOptionsJson: r.avatarOptionsJson ?? null,
    }));
}

export function mergeCandidates(base: readonly RoleCandidate[], extra: readonly RoleCandidate[]): RoleCandidate[] {
  const out = [...base];
  for (const candidate of extra) {
    const installs = candidate.installIds.map((i) => i.trim()).filter((i) => i !== "");
    const covered = new Set(out.flatMap((c) => c.installIds));
    if (installs.length > 0 && installs.every((i) => covered.has(i))) continue;
    out.push({ ...candidate, installIds: installs });
  }
  return out;
}

export function filterCandidates(candidates: readonly RoleCandidate[], query: string): RoleCandidate[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...candidates];
  return candidates.filter(
    (c) =>
      c.label.toLowerCase().includes(q) ||
      (c.subtitle ?? "").toLowerCase().includes(q) ||
      c.installIds.some((i) => i.toLowerCase().startsWith(q)),
  );
}

// ---- Mentions -------------------------------------------------------------

const TOKEN_RE = /@\[([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})\]/g;

export type MentionSegment = { kind: "text"; text: string } | { kind: "mention"; installIds: string[]; label: string };

export const mentionToken = (installId: string): string => `@[${installId}]`;
export const mentionTokens = (installIds: readonly string[]): string => installIds.map(mentionToken).join(" ");

function mentionLabel(installIds: readonly string[], source: PeopleTree | null): string {
  if (installIds.length === 0) return translate("mention.unknown");
  return [...new Set(installIds.map((i) => participantLabel(i, source)))].join(", ");
}

/** Text and mentions; adjacent tokens of one person with nothing between them are one mention. */
export function mentionSegments(text: string, source: PeopleTree | null = currentPeopleTree()): MentionSegment[] {
  const segments: MentionSegment[] = [];
  let at = 0;
  let current: { installIds: string[]; person: string } | null = null;
  const flush = () => {
    if (current) segments.push({ kind: "mention", installIds: current.installIds, label: mentionLabel(current.installIds, source) });
    current = null;
  };
  for (const match of text.matchAll(TOKEN_RE)) {
    const start = match.index ?? 0;
    const id = match[1] as string;
    const person = personOfInstall(id, source)?.id ?? `install:${id.toLowerCase()}`;
    if (start > at) {
      flush();
      segments.push({ kind: "text", text: text.slice(at, start) });
    }
    const open = current as { installIds: string[]; person: string } | null;
    if (open && open.person === person && start === at) open.installIds.push(id);
    else {
      flush();
      current = { installIds: [id], person };
    }
    at = start + match[0].length;
  }
  flush();
  if (at < text.length) segments.push({ kind: "text", text: text.slice(at) });
  return segments;
}

export function mentionPlainText(text: string, source: PeopleTree | null = currentPeopleTree()): string {
  return mentionSegments(text, source)
    .map((s) => (s.kind === "text" ? s.text : `@${s.label}`))
    .join("");
}

export function renderMentions(text: string, options: { mentionClass?: string; source?: PeopleTree | null } = {}): DocumentFragment {
  const fragment = document.createDocumentFragment();
  for (const s of mentionSegments(text, options.source === undefined ? currentPeopleTree() : options.source)) {
    if (s.kind === "text") fragment.append(document.createTextNode(s.text));
    else {
      const span = document.createElement("span");
      span.className = options.mentionClass ?? "chat-mention";
      span.dataset["installIds"] = JSON.stringify(s.installIds);
      span.dataset["installId"] = s.installIds[0] ?? "";
      span.textContent = `@${s.label}`;
      fragment.append(span);
    }
  }
  return fragment;
}

export function relabelMentions(root: HTMLElement, source: PeopleTree | null = currentPeopleTree()): void {
  for (const el of root.querySelectorAll<HTMLElement>(".chat-mention[data-install-ids]")) {
    let ids: string[];
    try {
      const parsed = JSON.parse(el.dataset["installIds"] ?? "") as unknown;
      ids = Array.isArray(parsed) ? parsed.filter((i): i is string => typeof i === "string") : [];
    } catch {
      ids = el.dataset["installId"] ? [el.dataset["installId"]] : [];
    }
    el.textContent = `@${mentionLabel(ids, source)}`;
  }
}
