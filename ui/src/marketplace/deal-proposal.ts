// Proposing a deal from a relationship's chat: the relationship's listing
// context (the copy of the listing it started from), the people the deal's
// roles may be bound to, the deal form in a sheet of its own, and the
// proposal's announcement in the chat once its terms are sent.
//
// The roles are chosen before the deal thing is made, so that closing the
// roles dialog leaves nothing behind in the relationship's collection.

import { getContactConsent, type ContactConsentRecord } from "../api/contacts";
import {
  ECONOMIC_DEAL_DEFINITION_ID,
  getGovernedThing,
  getThingDefinition,
  proposeEconomicDeal,
  setFlowGuideRoleBindings,
} from "../api/definitions";
import type { JsonValue, Thing } from "../api/records";
import { getCollectionMessages, getTopicMessages, sendChatMessage } from "../api/relay";
import { attachMessageToThing, getThingsSubtree } from "../api/things";
import { openModalSheet } from "../blocks/modal-sheet";
import { mountDefinitionForm, type GovernedThing } from "../forms/definition-form";
import { peopleTree, publicContactCandidates, reloadPeopleTree, type PeopleTree, type RoleCandidate } from "../forms/people";
import { chooseRoleBindings, type RoleDefinition } from "../forms/roles";
import { errorMessage } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { showCommandToast } from "../sheets/toast";
import { isCoordinationThingsCollection, uiState } from "../state/ui-state";
import { seams } from "../things/screen-seams";
import { parseOfferSnapshot } from "./listing-format";

const LISTING_CONTEXT = "listing-context";
const PROPOSE_TERMS = "continue:propose-terms";

interface Governed {
  definitionId?: string | null;
  fields?: Record<string, unknown>;
}

const text = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

async function governedOf(thingId: string): Promise<Governed | null> {
  return ((await getGovernedThing(thingId).catch(() => null)) as Governed | null) ?? null;
}

const isListingContext = (governed: Governed | null): boolean => String(governed?.definitionId ?? "").includes(LISTING_CONTEXT);

/** A chat of a relationship (a coordination collection) is open in the thread view. */
export function shouldShowProposeFromChat(): boolean {
  const conversation = uiState.chatConversationId;
  return uiState.chatView === "thread" && conversation !== null && isCoordinationThingsCollection(conversation);
}

/**
 * The relationship's listing context: the open topic when it is one; else,
 * among the collection's listing contexts, the one of the listing its
 * consent names, else the oldest. Null when the collection has none.
 */
export async function resolveListingContextThingId(collectionId: string, topic: string | null = uiState.chatTopicThingId): Promise<string | null> {
  if (topic !== null && topic !== collectionId && isListingContext(await governedOf(topic))) return topic;
  const things = ((await getThingsSubtree(collectionId).catch(() => [])) as Thing[] | null) ?? [];
  const contexts = things.filter((t) => (t.thing_type_version ?? "").includes(LISTING_CONTEXT));
  if (contexts.length === 0) return null;
  const listingId = text((await getContactConsent(collectionId).catch(() => null))?.listingId);
  if (listingId !== "") {
    for (const context of contexts) {
      if (text((await governedOf(context.id))?.fields?.["listingId"]) === listingId) return context.id;
    }
  }
  const oldest = [...contexts].sort((a, b) => (a.created_ts ?? "").localeCompare(b.created_ts ?? ""))[0];
  return oldest?.id ?? null;
}

/** The offer summary of a listing context: its own field, else the summary of its snapshot; null for none. */
export function offerSummaryOf(governed: Governed | null): string | null {
  if (!isListingContext(governed)) return null;
  const fields = governed?.fields ?? {};
  const direct = text(fields["offerSummary"]);
  if (direct !== "") return direct;
  const summary = parseOfferSnapshot(fields["offerSnapshot"])?.summary.trim() ?? "";
  return summary !== "" ? summary : null;
}

/** The offer summary shown above a relationship's chat, or null. */
export async function relationshipOfferSummary(collectionId: string, topic: string | null): Promise<string | null> {
  const context = await resolveListingContextThingId(collectionId, topic);
  return context === null ? null : offerSummaryOf(await governedOf(context));
}

// ---- The people the roles may go to --------------------------------------------------------

async function chatSenders(collectionId: string, contextId: string | null): Promise<string[]> {
  const out: string[] = [];
  for (const id of contextId !== null && contextId !== collectionId ? [collectionId, contextId] : [collectionId]) {
    const messages = await (id === collectionId ? getCollectionMessages(id) : getTopicMessages(id)).catch(() => []);
    for (const m of messages) {
      const from = text(m.from);
      if (from !== "" && m.isMine !== true && !out.includes(from)) out.push(from);
    }
  }
  return out;
}

/**
 * Those the deal's roles may be bound to besides the people tree: public
 * contacts, the relationship's counterparty and the chat's other senders,
 * each only when it brings an install not yet taken (this device's is taken
 * from the start).
 */
export function dealCandidates(tree: PeopleTree | null, consent: ContactConsentRecord | null, senders: readonly string[]): RoleCandidate[] {
  const taken = new Set<string>(tree?.localInstallId ? [tree.localInstallId] : []);
  const out: RoleCandidate[] = [];
  const add = (candidate: RoleCandidate): void => {
    const installs = candidate.installIds.map((i) => i.trim()).filter((i) => i !== "");
    if (!installs.some((i) => !taken.has(i))) return;
    for (const i of installs) taken.add(i);
    out.push({ ...candidate, installIds: installs });
  };
  for (const candidate of publicContactCandidates(tree)) add(candidate);
  const counterparty = text(consent?.counterpartyInstallId);
  if (consent && counterparty !== "") {
    const subject = text(consent.listingSubjectHint);
    const publisher = consent.role === "publisher";
    add({
      key: `consent:${counterparty}`,
      label: publisher ? text(consent.redeemerPublicNameHint) || translate("deal.chatRequester") : translate("deal.listingPublisher"),
      subtitle: subject || translate(publisher ? "deal.contactRequest" : "deal.publicListingContact"),
      installIds: [counterparty],
      avatarSeed: counterparty,
      avatarOptionsJson: null,
    });
  }
  for (const sender of senders) {
    add({
      key: `chat:${sender}`,
      label: translate("deal.chatParticipant"),
      subtitle: translate("deal.inThisChat"),
      installIds: [sender],
      avatarSeed: sender,
      avatarOptionsJson: null,
    });
  }
  return out;
}

/** Who is suggested as the Accepter: the counterparty, else the only other install among the candidates. */
export function suggestedAccepter(consent: ContactConsentRecord | null, localInstallId: string, candidates: readonly RoleCandidate[]): string | null {
  const counterparty = text(consent?.counterpartyInstallId);
  if (counterparty !== "" && counterparty !== localInstallId) return counterparty;
  const others = [...new Set(candidates.flatMap((c) => c.installIds))].filter((i) => i !== localInstallId);
  return others.length === 1 ? (others[0] as string) : null;
}

// ---- The announcement ---------------------------------------------------------------------

interface LegFields {
  amount?: unknown;
  commodityLabel?: unknown;
  commodityDefinitionId?: unknown;
  unitSymbol?: unknown;
}

function legText(leg: unknown): string {
  if (typeof leg !== "object" || leg === null) return "";
  const l = leg as LegFields;
  const name = text(l.commodityLabel) || text(l.commodityDefinitionId);
  const amount = typeof l.amount === "number" || typeof l.amount === "string" ? String(l.amount).trim() : "";
  return [name, amount, text(l.unitSymbol)].filter((p) => p !== "").join(" ");
}

/** The proposal as a chat message: its title, the legs it has, and its note. */
export function formatDealProposalChatText(fields: Record<string, unknown>): string {
  const lines = [translate("chat.dealProposalTitle")];
  const give = legText(fields["giveLeg"]);
  if (give !== "") lines.push(translate("chat.dealProposalGive", { terms: give }));
  const get = legText(fields["getLeg"]);
  if (get !== "") lines.push(translate("chat.dealProposalGet", { terms: get }));
  const note = text(fields["proposeNote"]);
  if (note !== "") lines.push(note);
  return lines.join("\n");
}

/** Sends the proposal to the relationship's chat and attaches the message to the deal. */
export async function announceDealProposalInChat(collectionId: string, dealThingId: string, fields: Record<string, unknown>): Promise<void> {
  const messageId = await sendChatMessage(formatDealProposalChatText(fields), collectionId);
  if (messageId) await attachMessageToThing(messageId, dealThingId);
  await seams.reloadChatMessages();
}

// ---- Proposing ----------------------------------------------------------------------------

let proposing = false;

/** A deal is being proposed (its roles or its form are open). */
export function isDealProposalOpen(): boolean {
  return proposing;
}

function openDealForm(collectionId: string, dealThingId: string, onClosed: () => void): void {
  const title = document.createElement("h2");
  title.className = "deal-form-title";
  title.textContent = translate("deal.formTitle");
  const sheet = openModalSheet({
    overlay: "deal-form-dialog",
    backdropClass: "definition-form-modal-backdrop deal-form-modal-backdrop",
    panelClass: "definition-form-modal-panel deal-form-modal-panel",
    dialog: true,
    title,
    onClose: onClosed,
  });
  const body = document.createElement("div");
  body.className = "deal-form-body";
  body.textContent = translate("deal.formLoading");
  sheet.panel.append(body);
  let announced = false;
  const announce = async (governed: GovernedThing | null): Promise<void> => {
    const fields = governed?.fields ?? ((await governedOf(dealThingId))?.fields ?? {});
    try {
      await announceDealProposalInChat(collectionId, dealThingId, fields);
      showCommandToast(translate("chat.dealProposalSentToast"));
    } catch (err) {
      console.warn("[propose-from-chat] announce deal failed", err);
      showCommandToast(errorMessage(err) || formatDealProposalChatText(fields));
    }
    sheet.close();
  };
  mountDefinitionForm(body, {
    definitionId: ECONOMIC_DEAL_DEFINITION_ID,
    thingId: dealThingId,
    hideHeader: true,
    thingsCollectionThingId: collectionId,
    loadReferenceCandidates: async () => [],
    onDecisionApplied: (decisionId, governed) => {
      if (announced || !decisionId.startsWith(PROPOSE_TERMS)) return;
      announced = true;
      void announce(governed);
    },
  }).catch((err: unknown) => {
    console.warn("[propose-from-chat] mountDefinitionForm failed", err);
    const message = document.createElement("p");
    message.className = "deal-form-error";
    message.textContent = err instanceof Error && err.message ? err.message : translate("deal.formFailed", { error: errorMessage(err) });
    body.replaceChildren(message);
  });
}

/** "Propose…" of a relationship's chat: the roles, then the deal made under the listing context, then its form. */
export async function proposeEconomicDealFromActiveChat(): Promise<void> {
  if (proposing) return;
  const collectionId = uiState.chatView === "thread" ? uiState.chatConversationId : null;
  if (collectionId === null) {
    showCommandToast(translate("deal.openChatFirst"));
    return;
  }
  proposing = true;
  let formOpen = false;
  try {
    const contextId = await resolveListingContextThingId(collectionId);
    if (contextId === null) {
      showCommandToast(translate("deal.needsContext"));
      return;
    }
    if (!isListingContext(await governedOf(contextId))) {
      showCommandToast(translate("deal.afterContact"));
      return;
    }
    const definition = (await getThingDefinition(ECONOMIC_DEAL_DEFINITION_ID).catch(() => null)) as RoleDefinition | null;
    if (!definition) {
      showCommandToast(translate("deal.definitionMissing"));
      return;
    }
    const consent = await getContactConsent(collectionId).catch(() => null);
    let tree = peopleTree();
    if (!tree?.localInstallId) tree = await reloadPeopleTree();
    const local = tree?.localInstallId ?? null;
    if (!local) {
      showCommandToast(translate("deal.localIdentity"));
      return;
    }
    const candidates = dealCandidates(tree, consent, await chatSenders(collectionId, contextId));
    const accepter = suggestedAccepter(consent, local, candidates);
    const bindings = await chooseRoleBindings(definition, {
      suggestedInstallByRole: accepter ? { Accepter: accepter } : {},
      extraCandidates: candidates,
    });
    if (!bindings) {
      showCommandToast(translate("deal.assignRoles"));
      return;
    }
    const proposed = (await proposeEconomicDeal(contextId, null)) as { thingId?: unknown };
    const dealThingId = text(proposed?.thingId);
    if (dealThingId === "") {
      showCommandToast(translate("deal.notMade"));
      return;
    }
    await setFlowGuideRoleBindings(dealThingId, bindings as unknown as JsonValue);
    openDealForm(collectionId, dealThingId, () => {
      proposing = false;
    });
    formOpen = true;
  } catch (err) {
    showCommandToast(errorMessage(err));
  } finally {
    if (!formOpen) proposing = false;
  }
}
