// The chat tab: the inbox of conversations (one per Things collection, and
// the Relationships entry), the open thread (a collection's chat or one
// thing's topic chat) with its delivery receipts and read marks, live
// messages from the chat service, sending, and the prompt above the thread.
// Which pane shows is the navigation layer's; this module is told to paint.
//
// Loads carry generation numbers: a newer thread load or inbox render makes
// an older one drop its result. The message cache lives for the page, so a
// live message that races a thread load still shows.

import { getThing, getThingsCollectionActivity } from "../api/things";
import { getGovernedThing } from "../api/definitions";
import { getChatDeliveryState, getTopicMessages } from "../api/relay";
import { splitLabelByUrls } from "../blocks/label-links";
import { playAddThingSfx } from "../blocks/sounds";
import { formatFriendlyDateTime, formatTimeAgo } from "../blocks/time-texts";
import {
  chatAddToPeopleEl,
  chatInboxListEl,
  chatInputEl,
  chatProposeBtn,
  chatRequestBannerEl,
  messageListEl,
  sendBtn,
} from "../elements";
import { mentionPlainText, mentionSegments } from "../forms/people";
import { errorMessage } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { chatDetailIsOpen, rememberedThingLabel, renderNavBreadcrumb, showChatRoot } from "../nav/navigation";
import { handleEntityButtonClick, navigateToThing, openUnreadOfCollection, openUnreadThingThread } from "../nav/open-things";
import { avatarImage, participantAvatar, participantLabel, reloadPeopleTree } from "../people/people-tree";
import { openPeopleOverlay, refreshOpenPeopleOverlays } from "../people/people-screen";
import { hasVisibleRelationships, openRelationshipsOverlay, relationshipsUnreadBadgeCount } from "../relationships/relationships";
import { getChatService } from "../relay/session";
import { mergeDelivery, normaliseMessage, type ChatMessage, type MessageOrigin } from "../relay/chat-service";
import { dismissAddToPeoplePrompt, shouldOfferAddToPeople } from "../state/contact-prompts";
import { acceptRequest, blockRequest, refuseRequest, reportRequest } from "../contacts/contact-inbox";
import {
  cachedContactConsent,
  contactRequestLabelParts,
  fetchContactConsent,
  pendingInboxRequests,
  type ContactConsentRecord,
} from "../contacts/consent-cache";
import { refreshThingsListAtCurrentLevel } from "../things/things-list";
import {
  getPresenceThingsCollectionIdCached,
  isCoordinationThingsCollection,
  isThingsCollectionRemovedFromDevice,
  thingsCollectionAttentionFor,
  uiState,
} from "../state/ui-state";
import { findThingInWorkspace } from "../things/things-view";
import { thingRowPrimaryLabel } from "../things/thing-labels";
import { installScreenSeams, seams, type CachedChatMessage } from "../things/screen-seams";
import { syncThingsSelectionClasses } from "../things/selection";
import { resetUnreadThreadsForTests, unreadThingThreads, type ThingThreadUnread } from "../state/unread-threads";
import { bumpThingsCollectionUnread } from "../things/unread-counts";
import { refreshChatSenderLabels } from "../people/people-screen";
import { clearComposer, composerText, focusComposer, SEND_REQUEST_EVENT, syncComposerEmpty, wireComposer } from "./composer";
import { isEmojiOnly } from "./emoji";

/** Texts longer than this are cut: a message's label to 57 characters, an inbox excerpt to 59, each with "…". */
const LABEL_LIMIT = 60;

// ---- Module state ----------------------------------------------------------------

const messageCache = new Map<string, ChatMessage>();
/** Thing id -> the message last reported read in it. */
const lastRead = new Map<string, string>();
let threadGeneration = 0;
let inboxGeneration = 0;
let bannerCollection: string | null = null;

function cacheMessage(message: ChatMessage): ChatMessage {
  const stored = normaliseMessage(message);
  messageCache.set(stored.id, stored);
  return stored;
}

function byCreated(a: ChatMessage, b: ChatMessage): number {
  return a.createdTs < b.createdTs ? -1 : a.createdTs > b.createdTs ? 1 : 0;
}

// ---- The active thread ------------------------------------------------------------

/** The open topic's thing while a thread with a conversation is open, else null. */
export function getActiveThingChatId(): string | null {
  return uiState.chatView === "thread" && uiState.chatConversationId !== null ? uiState.chatTopicThingId : null;
}

/** The thing the open thread's messages are written on: its topic, else its collection; null outside a thread. */
export function getActiveChatThreadThingId(): string | null {
  if (uiState.chatView !== "thread" || uiState.chatConversationId === null) return null;
  return uiState.chatTopicThingId ?? uiState.chatConversationId;
}

export function messageMatchesActiveChat(message: ChatMessage): boolean {
  const conversation = uiState.chatConversationId;
  if (uiState.chatView !== "thread" || conversation === null) return false;
  if (message.thingsCollectionId !== conversation) return false;
  const topic = uiState.chatTopicThingId;
  if (topic !== null) return message.thingId === topic || message.attachedThingId === topic;
  return message.thingId === conversation;
}

/** The thread is on screen: the chat tab, its thread pane, no message detail over it. */
export function threadIsShowing(): boolean {
  return uiState.activeTab === "chat" && uiState.chatView === "thread" && !chatDetailIsOpen();
}

export function resolveThingLabel(id: string): string {
  const node = findThingInWorkspace(id);
  if (node) return thingRowPrimaryLabel(node);
  const collection = uiState.thingsCollections.get(id);
  if (collection) return collection.label;
  return rememberedThingLabel(id) ?? id.slice(0, 8);
}

// ---- Message rows -----------------------------------------------------------------

function cut(text: string, keep: number): string {
  const chars = [...text];
  return chars.length > LABEL_LIMIT ? `${chars.slice(0, keep).join("")}…` : text;
}

/** A message's text with its mentions as chips and its web addresses as links. */
export function renderMessageText(text: string): DocumentFragment {
  const fragment = document.createDocumentFragment();
  for (const segment of mentionSegments(text)) {
    if (segment.kind === "mention") {
      const chip = document.createElement("span");
      chip.className = "chat-mention";
      chip.dataset["installIds"] = JSON.stringify(segment.installIds);
      chip.dataset["installId"] = segment.installIds[0] ?? "";
      chip.textContent = `@${segment.label}`;
      fragment.append(chip);
      continue;
    }
    for (const part of splitLabelByUrls(segment.text)) {
      if (part.kind === "text") {
        fragment.append(document.createTextNode(part.value));
        continue;
      }
      const link = document.createElement("span");
      link.className = "entity-label-link";
      link.setAttribute("role", "link");
      link.dataset["externalUrl"] = part.href;
      link.textContent = part.value;
      fragment.append(link);
    }
  }
  return fragment;
}

function receiptTick(kind: "relay" | "delivered" | "read", on: boolean): HTMLSpanElement {
  const tick = document.createElement("span");
  tick.className = `receipt-tick receipt--${kind} ${on ? "receipt-tick--on" : "receipt-tick--pending"}`;
  tick.textContent = on ? "✓" : "";
  tick.setAttribute("aria-hidden", "true");
  return tick;
}

export function receiptLabel(message: ChatMessage): string {
  if (message.allPersonsRead) return translate("chat.readAll");
  if (message.allPersonsDelivered) return translate("chat.deliveredAll");
  if (message.relayAcked) return translate("chat.sentToRelay");
  return translate("chat.sending");
}

export interface AppendOptions {
  showAttachChip?: boolean;
  onAttachChipClick?: (thingId: string) => void;
}

/** The row of one message. */
export function buildMessageRow(message: ChatMessage, options: AppendOptions = {}): HTMLLIElement {
  const plain = mentionPlainText(message.text);
  const shortText = cut(plain, 57);
  const li = document.createElement("li");
  li.id = `msg-${message.id}`;
  li.className = `message ${message.isMine ? "mine" : "other"}`;
  if (message.attachedThingId) li.dataset["attachedThingId"] = message.attachedThingId;
  const button = document.createElement("button");
  button.type = "button";
  button.className = "message-btn";
  button.dataset["entityType"] = "chat_message";
  button.dataset["entityId"] = `msg:${message.id}`;
  button.dataset["entityLabel"] = shortText;
  button.dataset["entityMeta"] = JSON.stringify({ from: message.from.slice(0, 8), ts: message.relayTs ?? message.createdTs });
  button.setAttribute("aria-label", translate("chat.messageAria", { text: shortText }));
  if (isEmojiOnly(message.text)) {
    const emoji = document.createElement("div");
    emoji.className = "message-emoji-only";
    emoji.textContent = message.text.trim();
    button.append(emoji);
  } else {
    const bubble = document.createElement("div");
    bubble.className = "message-bubble";
    bubble.dir = "auto";
    bubble.append(renderMessageText(message.text));
    button.append(bubble);
  }
  if (options.showAttachChip && message.attachedThingId) {
    const attached = message.attachedThingId;
    const chip = document.createElement("span");
    chip.className = "message-attach-chip";
    chip.setAttribute("role", "button");
    chip.tabIndex = 0;
    chip.textContent = `→ ${resolveThingLabel(attached)}`;
    // A thing of another level (a deal under a listing) is not loaded: its label comes from the store.
    if (!findThingInWorkspace(attached) && !uiState.thingsCollections.has(attached)) {
      void getThing(attached)
        .then((thing) => {
          const label = (thing as { label?: unknown } | null)?.label;
          if (typeof label === "string" && label.trim() !== "") chip.textContent = `→ ${label.trim()}`;
        })
        .catch(() => undefined);
    }
    const open = (event: Event) => {
      event.preventDefault();
      event.stopPropagation();
      options.onAttachChipClick?.(attached);
    };
    chip.addEventListener("click", open);
    chip.addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === " ") open(event);
    });
    button.append(chip);
  }
  const footer = document.createElement("div");
  footer.className = "message-footer";
  const meta = document.createElement("span");
  meta.className = "message-meta";
  const avatar = participantAvatar(message.from);
  const senderName = message.isMine ? translate("common.me") : participantLabel(message.from);
  const img = avatarImage(avatar?.seed ?? message.from, avatar?.options ?? {}, senderName, "message-sender-avatar");
  img.dataset["installId"] = message.from;
  const sender = document.createElement("span");
  sender.className = "message-sender";
  sender.dataset["installId"] = message.from;
  sender.textContent = senderName;
  const time = document.createElement("span");
  time.className = "message-time";
  time.textContent = formatFriendlyDateTime(message.relayTs ?? message.createdTs);
  meta.append(img, sender, document.createTextNode(", "), time);
  footer.append(meta);
  if (message.isMine) {
    const receipts = document.createElement("span");
    receipts.className = "message-receipts";
    receipts.setAttribute("role", "img");
    receipts.setAttribute("aria-label", receiptLabel(message));
    receipts.title = receiptLabel(message);
    receipts.append(
      receiptTick("relay", message.relayAcked === true),
      receiptTick("delivered", message.allPersonsDelivered === true),
      receiptTick("read", message.allPersonsRead === true),
    );
    footer.append(receipts);
  }
  button.append(footer);
  li.append(button);
  return li;
}

/** Removes the message's old row and appends its row to the list, which scrolls to its end. */
export function appendMessageToList(list: HTMLElement, message: ChatMessage, options: AppendOptions = {}): void {
  document.getElementById(`msg-${message.id}`)?.remove();
  list.append(buildMessageRow(message, options));
  list.scrollTop = list.scrollHeight;
  list.lastElementChild?.scrollIntoView?.({ block: "end" });
}

/** Puts a message where it belongs among the rows shown, its old row replaced. */
function placeMessageRow(message: ChatMessage, options: AppendOptions): void {
  const row = buildMessageRow(message, options);
  const existing = document.getElementById(`msg-${message.id}`);
  if (existing && existing.parentElement === messageListEl) {
    existing.replaceWith(row);
    return;
  }
  existing?.remove();
  const later = [...messageListEl.children].find((child) => {
    const id = child.id.startsWith("msg-") ? child.id.slice(4) : "";
    const shown = id !== "" ? messageCache.get(id) : undefined;
    return shown !== undefined && byCreated(message, shown) < 0;
  });
  const atEnd = !later;
  if (later) messageListEl.insertBefore(row, later);
  else messageListEl.append(row);
  if (atEnd) {
    messageListEl.scrollTop = messageListEl.scrollHeight;
    row.scrollIntoView?.({ block: "end" });
  }
}

function systemRow(text: string): HTMLLIElement {
  const li = document.createElement("li");
  li.className = "message other message--system";
  const bubble = document.createElement("div");
  bubble.className = "message-bubble message-bubble--system";
  bubble.textContent = text;
  li.append(bubble);
  return li;
}

/** A line of the system in the thread (italic, dimmed). */
export function showSystemMessage(text: string): void {
  messageListEl.append(systemRow(text));
  messageListEl.scrollTop = messageListEl.scrollHeight;
}

export function handleError(message: string): void {
  showSystemMessage(translate("chat.errorLine", { message }));
}

function chipOptions(topic: string | null): AppendOptions {
  // A form or a deal opens its form; anything else its place among the things.
  return topic === null ? { showAttachChip: true, onAttachChipClick: (thingId) => seams.openChatAttachedThing(thingId) } : {};
}

// ---- Read marks ----------------------------------------------------------------

function markRead(thingId: string, messageId: string): void {
  if (lastRead.get(thingId) === messageId) return;
  const before = lastRead.get(thingId);
  lastRead.set(thingId, messageId);
  const service = getChatService();
  if (!service) return;
  service.markChatReadUpTo(thingId, messageId).catch((err: unknown) => {
    console.warn("[chat] read mark failed", err);
    if (lastRead.get(thingId) === messageId) {
      if (before === undefined) lastRead.delete(thingId);
      else lastRead.set(thingId, before);
    }
  });
}

/**
 * Reports the last message of each thing among the sorted messages as read.
 * Only others' messages are reported: a mark on one's own message tells the
 * others nothing, yet would be one more event for every device.
 */
function markLoadedRead(sorted: readonly ChatMessage[]): void {
  const last = new Map<string, string>();
  for (const message of sorted) if (!message.isMine) last.set(message.thingId, message.id);
  for (const [thingId, messageId] of last) markRead(thingId, messageId);
}

// ---- Thread load -------------------------------------------------------------------

async function loadTopic(topic: string): Promise<ChatMessage[]> {
  const loaded = (await getTopicMessages(topic)).map(normaliseMessage);
  const own = loaded.filter((m) => m.isMine).map((m) => m.id);
  if (own.length === 0) return loaded;
  const states = new Map<string, Record<string, unknown>>();
  for (const record of await getChatDeliveryState(topic, own)) {
    const id = record["messageId"] ?? record["message_id"];
    if (typeof id === "string") states.set(id, record);
  }
  return loaded.map((m) => {
    const state = states.get(m.id);
    return state ? mergeDelivery(m, state) : m;
  });
}

function text(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

/**
 * The offer a relationship started from, shown above its chat: the open
 * topic's when it is a listing context, else (in a relationship's chat) that
 * of the relationship's listing context. Null when there is none.
 */
async function offerSummary(conversation: string, topic: string | null): Promise<string | null> {
  try {
    const deals = await import("../marketplace/deal-proposal");
    if (topic !== null) {
      const own = deals.offerSummaryOf((await getGovernedThing(topic)) as Parameters<typeof deals.offerSummaryOf>[0]);
      if (own !== null || !isCoordinationThingsCollection(conversation)) return own;
    } else if (!isCoordinationThingsCollection(conversation)) {
      return null;
    }
    return await deals.relationshipOfferSummary(conversation, topic);
  } catch {
    return null;
  }
}

function summaryRow(summary: string): HTMLLIElement {
  const li = document.createElement("li");
  li.id = "msg-offer-summary";
  li.className = "message other offer-summary";
  li.setAttribute("aria-label", translate("chat.offerSummaryAria"));
  const bubble = document.createElement("div");
  bubble.className = "message-bubble";
  const label = document.createElement("span");
  label.className = "offer-summary-label";
  label.textContent = translate("chat.offerSummaryLabel");
  bubble.append(label, document.createTextNode(summary));
  li.append(bubble);
  return li;
}

/** Loads and paints the open thread; outside a thread only the prompt above it is brought up to date. */
export async function refreshChatMessages(): Promise<void> {
  const conversation = uiState.chatConversationId;
  if (uiState.chatView !== "thread" || conversation === null) {
    syncContactRequestBanner({ force: true });
    return;
  }
  const generation = ++threadGeneration;
  const topic = uiState.chatTopicThingId;
  let loaded: ChatMessage[];
  try {
    const service = getChatService();
    if (topic !== null) loaded = await loadTopic(topic);
    else if (service) loaded = await service.loadRoomMessages(conversation);
    else throw new Error("the chat service is not started");
  } catch (err) {
    if (generation !== threadGeneration) return;
    console.warn("[chat] thread load failed", err);
    messageListEl.replaceChildren(systemRow(translate("chat.loadFailed")));
    return;
  }
  if (generation !== threadGeneration) return;
  for (const message of loaded) cacheMessage(message);
  const ids = new Set(loaded.map((m) => m.id));
  const shown = [...loaded.map((m) => messageCache.get(m.id) ?? m)];
  for (const cached of messageCache.values()) {
    if (!ids.has(cached.id) && messageMatchesActiveChat(cached)) shown.push(cached);
  }
  shown.sort(byCreated);
  const summary = await offerSummary(conversation, topic);
  if (generation !== threadGeneration) return;
  const options = chipOptions(topic);
  messageListEl.replaceChildren();
  if (summary !== null) messageListEl.append(summaryRow(summary));
  for (const message of shown) messageListEl.append(buildMessageRow(message, options));
  messageListEl.scrollTop = messageListEl.scrollHeight;
  messageListEl.lastElementChild?.scrollIntoView?.({ block: "end" });
  syncThingsSelectionClasses();
  getChatService()?.syncMessages(shown);
  markLoadedRead(shown);
  void refreshContactRequestBanner();
  // A relationship's chat proposes deals about the listing it started from.
  chatProposeBtn.hidden = !isCoordinationThingsCollection(conversation);
}

// ---- Live messages ------------------------------------------------------------------

let peopleReload: Promise<void> | null = null;
let peopleReloadAgain = false;

/** A new sender may be a new device: the people tree is reloaded (one reload at a time, one more queued). */
function reloadPeopleForSender(): void {
  if (peopleReload) {
    peopleReloadAgain = true;
    return;
  }
  peopleReload = reloadPeopleTree()
    .then(() => {
      refreshOpenPeopleOverlays();
      refreshChatSenderLabels();
    })
    .catch(() => undefined)
    .finally(() => {
      peopleReload = null;
      if (peopleReloadAgain) {
        peopleReloadAgain = false;
        reloadPeopleForSender();
      }
    });
}

/**
 * A message from the chat service. Only a message that just arrived counts as
 * unread: the history a join loads and receipt updates come through here too.
 */
export function handleMessage(incoming: ChatMessage, origin: MessageOrigin = "live"): void {
  const message = cacheMessage(incoming);
  const shownNow = threadIsShowing() && messageMatchesActiveChat(message);
  if (!message.isMine) {
    if (origin === "live" && !shownNow && !isAlreadyCounted(message)) {
      bumpThingsCollectionUnread(message.thingsCollectionId, message);
      if (uiState.activeTab === "chat" && uiState.chatView === "inbox") void renderChatInbox();
    }
    if (origin === "live") reloadPeopleForSender();
  }
  if (!threadIsShowing()) return;
  if (!messageMatchesActiveChat(message)) {
    if (!message.isMine && message.thingsCollectionId === uiState.chatConversationId && uiState.chatTopicThingId === null) {
      void refreshChatMessages();
    }
    return;
  }
  // The row is put in place at once; a thread load running meanwhile takes the
  // message from the cache, so nothing needs to be dropped.
  const topic = uiState.chatTopicThingId;
  placeMessageRow(message, chipOptions(topic));
  syncThingsSelectionClasses();
  if (!message.isMine && isLastOfItsThing(message)) markRead(message.thingId, message.id);
}

/** Counts each message of others once (a receipt or a reload delivers it again). */
const counted = new Set<string>();

function isAlreadyCounted(message: ChatMessage): boolean {
  if (counted.has(message.id)) return true;
  counted.add(message.id);
  return false;
}

function isLastOfItsThing(message: ChatMessage): boolean {
  for (const cached of messageCache.values()) {
    if (cached.thingId === message.thingId && cached.id !== message.id && byCreated(cached, message) > 0) return false;
  }
  return true;
}

// ---- Sending ------------------------------------------------------------------------

let sending = false;

export async function sendChat(): Promise<void> {
  const body = composerText();
  const thingId = getActiveChatThreadThingId();
  if (body === "" || thingId === null || sending) return;
  const service = getChatService();
  sending = true;
  try {
    if (!service) throw new Error("not in a Things collection");
    await service.sendChat(body, thingId);
    clearComposer();
    focusComposer();
    void playAddThingSfx();
  } catch (err) {
    focusComposer();
    showSystemMessage(translate("chat.sendFailed", { error: errorMessage(err) }));
  } finally {
    sending = false;
  }
}

export function updateChatInputPlaceholder(): void {
  const topic = getActiveThingChatId();
  const text =
    topic !== null ? translate("chat.messageTopicPlaceholder", { label: resolveThingLabel(topic) }) : translate("chat.mentionHint");
  chatInputEl.setAttribute("data-placeholder", text);
  chatInputEl.setAttribute("aria-label", text);
}

/** Shows the pane the chat tab is at (inbox, thread or message detail). */
export function syncChatPaneVisibility(): void {
  if (uiState.activeTab === "chat") showChatRoot();
}

export function syncChatForWorkspace(): void {
  if (uiState.activeTab !== "chat") return;
  if (uiState.chatView === "inbox") {
    void renderChatInbox();
    return;
  }
  updateChatInputPlaceholder();
  if (!chatDetailIsOpen()) void refreshChatMessages();
}

// ---- Inbox ---------------------------------------------------------------------------

interface InboxRow {
  id: string;
  label: string;
  unread: number;
  excerpt: string;
  latestTs: string | null;
}

function badge(count: number): HTMLSpanElement {
  const span = document.createElement("span");
  span.className = "chat-inbox-unread";
  span.textContent = count > 99 ? "99+" : String(count);
  return span;
}

export function inboxCollections(): { id: string; label: string }[] {
  const presence = getPresenceThingsCollectionIdCached();
  return [...uiState.thingsCollections.values()]
    .filter(
      (entry) =>
        entry.id !== presence &&
        !isThingsCollectionRemovedFromDevice(entry.id) &&
        thingsCollectionAttentionFor(entry.id) !== "archived" &&
        !isCoordinationThingsCollection(entry.id),
    )
    .map((entry) => ({ id: entry.id, label: entry.label }));
}

async function inboxRow(collection: { id: string; label: string }): Promise<InboxRow> {
  const row: InboxRow = {
    ...collection,
    unread: uiState.thingsCollectionUnreadCounts.get(collection.id) ?? 0,
    excerpt: "",
    latestTs: null,
  };
  try {
    const activity = await getThingsCollectionActivity(collection.id);
    const chat = (Array.isArray(activity) ? activity : []).find(
      (r): r is { label?: unknown; latestTs?: unknown } => !!r && typeof r === "object" && (r as { kind?: unknown }).kind === "chat",
    );
    if (chat) {
      const label = typeof chat.label === "string" ? chat.label : "";
      row.excerpt = label === "Chat" ? "" : cut(mentionPlainText(label), 59);
      row.latestTs = typeof chat.latestTs === "string" && chat.latestTs !== "" ? chat.latestTs : null;
    }
  } catch {
    // the row shows no excerpt
  }
  return row;
}

export function sortInboxRows(rows: InboxRow[]): InboxRow[] {
  return rows.sort((a, b) => {
    if (a.unread !== b.unread) return b.unread - a.unread;
    if (a.latestTs !== null && b.latestTs !== null && a.latestTs !== b.latestTs) return a.latestTs < b.latestTs ? 1 : -1;
    if (a.latestTs !== null && b.latestTs === null) return -1;
    if (a.latestTs === null && b.latestTs !== null) return 1;
    return a.label.toLowerCase().localeCompare(b.label.toLowerCase());
  });
}

function inboxButton(row: InboxRow): HTMLLIElement {
  const li = document.createElement("li");
  li.className = "chat-inbox-item";
  const button = document.createElement("button");
  button.type = "button";
  button.className = "entity-item-btn chat-inbox-btn";
  button.dataset["entityType"] = "things_collection";
  button.dataset["entityId"] = row.id;
  button.dataset["entityLabel"] = row.label;
  const ago = row.latestTs ? formatTimeAgo(row.latestTs) : "";
  const label = [row.label, row.excerpt, ago].filter((p) => p !== "").join(", ");
  button.setAttribute("aria-label", translate("chat.openConversationAria", { label }));
  const head = document.createElement("span");
  head.className = "chat-inbox-head";
  const title = document.createElement("span");
  title.className = "chat-inbox-title";
  title.dir = "auto";
  title.textContent = row.label;
  head.append(title);
  if (ago !== "") {
    const time = document.createElement("span");
    time.className = "chat-inbox-time";
    time.textContent = ago;
    head.append(time);
  }
  button.append(head);
  if (row.excerpt !== "") {
    const excerpt = document.createElement("span");
    excerpt.className = "chat-inbox-excerpt";
    excerpt.dir = "auto";
    excerpt.textContent = row.excerpt;
    button.append(excerpt);
  }
  if (row.unread > 0) button.append(badge(row.unread));
  button.addEventListener("click", () => void openUnreadOfCollection(row.id, { label: row.label }));
  li.append(button);
  return li;
}

/** A thing's thread with unread messages, listed under its collection's row. */
function thingThreadButton(thread: ThingThreadUnread, label: string, collectionLabel: string): HTMLLIElement {
  const li = document.createElement("li");
  li.className = "chat-inbox-item chat-inbox-item--thing";
  const button = document.createElement("button");
  button.type = "button";
  button.className = "entity-item-btn chat-inbox-btn chat-inbox-btn--thing";
  button.dataset["threadThingId"] = thread.thingId;
  button.dataset["threadCollectionId"] = thread.collectionId;
  button.setAttribute(
    "aria-label",
    translate("chat.openThingThreadAria", { label, collection: collectionLabel, count: thread.count }),
  );
  const head = document.createElement("span");
  head.className = "chat-inbox-head";
  const title = document.createElement("span");
  title.className = "chat-inbox-title";
  title.dir = "auto";
  title.textContent = label;
  head.append(title);
  const where = document.createElement("span");
  where.className = "chat-inbox-excerpt";
  where.dir = "auto";
  where.textContent = translate("chat.threadInCollection", { collection: collectionLabel });
  button.append(head, where, badge(thread.count));
  button.addEventListener("click", () => void openUnreadThingThread(thread));
  li.append(button);
  return li;
}

async function threadLabel(thingId: string): Promise<string> {
  const known = findThingInWorkspace(thingId);
  if (known) return thingRowPrimaryLabel(known);
  try {
    const record = (await getThing(thingId)) as { label?: unknown; appearance_title?: unknown } | null;
    const title = typeof record?.appearance_title === "string" ? record.appearance_title.trim() : "";
    if (title !== "") return title;
    if (typeof record?.label === "string" && record.label.trim() !== "") return record.label;
  } catch {
    // the id stands in
  }
  return thingId.slice(0, 8);
}

function relationshipsEntry(): HTMLLIElement {
  const li = document.createElement("li");
  li.className = "chat-inbox-item chat-inbox-item--relationships";
  const button = document.createElement("button");
  button.type = "button";
  button.className = "entity-item-btn chat-inbox-btn chat-inbox-btn--relationships";
  const title = document.createElement("span");
  title.className = "chat-inbox-title";
  title.textContent = translate("relationships.title");
  const drill = document.createElement("span");
  drill.className = "chat-inbox-drill";
  drill.setAttribute("aria-hidden", "true");
  drill.textContent = "›";
  const head = document.createElement("span");
  head.className = "chat-inbox-head";
  head.append(title, drill);
  button.append(head);
  const unread = relationshipsUnreadBadgeCount();
  if (unread > 0) button.append(badge(unread));
  button.addEventListener("click", () => void openRelationshipsOverlay());
  li.append(button);
  return li;
}

export async function renderChatInbox(): Promise<void> {
  const generation = ++inboxGeneration;
  const rows = await Promise.all(inboxCollections().map(inboxRow));
  if (generation !== inboxGeneration) return;
  const relationships = hasVisibleRelationships();
  if (!relationships && rows.length === 0) {
    chatInboxListEl.replaceChildren();
    const empty = document.createElement("li");
    empty.className = "chat-inbox-empty";
    empty.textContent = translate("chat.inboxEmpty");
    chatInboxListEl.append(empty);
    return;
  }
  const threads = await Promise.all(
    rows.map(async (row) =>
      Promise.all(unreadThingThreads(row.id).map(async (t) => ({ thread: t, label: await threadLabel(t.thingId) }))),
    ),
  );
  if (generation !== inboxGeneration) return;
  const threadsOf = new Map(rows.map((row, i) => [row.id, threads[i] ?? []]));
  chatInboxListEl.replaceChildren();
  if (relationships) chatInboxListEl.append(relationshipsEntry());
  for (const row of sortInboxRows(rows)) {
    chatInboxListEl.append(inboxButton(row));
    for (const { thread, label } of threadsOf.get(row.id) ?? []) chatInboxListEl.append(thingThreadButton(thread, label, row.label));
  }
}

// ---- The prompt above the thread --------------------------------------------------------

function openCollectionOfThread(): string | null {
  return uiState.chatView === "thread" ? uiState.chatConversationId : null;
}

function addToPeoplePrompt(collectionId: string): void {
  chatAddToPeopleEl.replaceChildren();
  const hint = document.createElement("p");
  hint.className = "chat-add-to-people__hint";
  hint.textContent = `${translate("contact.addToPeopleTitle")} ${translate("contact.addToPeopleHint")}`;
  const actions = document.createElement("div");
  actions.className = "chat-add-to-people__actions";
  const button = (key: string, onClick: () => void, primary = false): HTMLButtonElement => {
    const b = document.createElement("button");
    b.type = "button";
    b.className = primary ? "btn btn-primary" : "btn btn-ghost";
    b.textContent = translate(key);
    b.addEventListener("click", onClick);
    return b;
  };
  actions.append(
    button(
      "contact.addToPeopleAdd",
      () => {
        dismissAddToPeoplePrompt(collectionId);
        chatAddToPeopleEl.hidden = true;
        void openPeopleOverlay();
      },
      true,
    ),
    button("contact.addToPeopleLater", () => {
      chatAddToPeopleEl.hidden = true;
    }),
    button("contact.addToPeopleSkip", () => {
      dismissAddToPeoplePrompt(collectionId);
      chatAddToPeopleEl.hidden = true;
    }),
  );
  chatAddToPeopleEl.append(hint, actions);
  chatAddToPeopleEl.hidden = false;
}

function bannerButton(key: string, modifier: string, onClick: (button: HTMLButtonElement) => void): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = `btn contact-inbox-action contact-inbox-action--${modifier}`;
  b.textContent = translate(key);
  b.addEventListener("click", () => onClick(b));
  return b;
}

async function afterBannerDecision(): Promise<void> {
  await reloadPeopleTree().catch(() => undefined);
  refreshThingsListAtCurrentLevel();
  syncContactRequestBanner({ force: true });
}

function requestCard(record: ContactConsentRecord): void {
  const parts = contactRequestLabelParts(record, pendingInboxRequests());
  const title = document.createElement("p");
  title.className = "chat-request-banner__title";
  title.dir = "auto";
  title.textContent = parts.title;
  const children: HTMLElement[] = [title];
  if (parts.meta !== "") {
    const hint = document.createElement("p");
    hint.className = "chat-request-banner__hint";
    hint.dir = "auto";
    hint.textContent = parts.meta;
    children.push(hint);
  }
  const actions = document.createElement("div");
  actions.className = "chat-request-banner__actions";
  const hasPending = (record.pendingId ?? "") !== "";
  const accept = bannerButton("contact.bannerAccept", "accept", (b) => {
    void acceptRequest(record, b).then((opened) => (opened !== null ? afterBannerDecision() : undefined));
  });
  const refuse = bannerButton("contact.bannerRefuse", "refuse", (b) => {
    void refuseRequest(record, b).then((done) => (done ? afterBannerDecision() : undefined));
  });
  const block = bannerButton("contact.bannerBlock", "block", (b) => {
    void blockRequest(record, "chat-banner", b).then((done) => (done ? afterBannerDecision() : undefined));
  });
  for (const b of [accept, refuse]) {
    if (!hasPending) {
      b.disabled = true;
      b.title = translate("contact.noPendingId");
    }
  }
  const report = bannerButton("contact.bannerReport", "report", (b) => void reportRequest(record, b));
  actions.append(accept, refuse, block, report);
  children.push(actions);
  chatRequestBannerEl.replaceChildren(...children);
  chatRequestBannerEl.dataset["role"] = "publisher";
}

function requesterNotice(): void {
  const title = document.createElement("p");
  title.className = "chat-request-banner__title";
  title.textContent = translate("contact.bannerRequesterTitle");
  const hint = document.createElement("p");
  hint.className = "chat-request-banner__hint";
  hint.textContent = translate("contact.bannerRequesterHint");
  chatRequestBannerEl.replaceChildren(title, hint);
  chatRequestBannerEl.dataset["role"] = "requester";
}

/**
 * The prompt above the thread: the request card of a pending request to this
 * user, the notice of this user's own pending request, or else the "Add to
 * People?" prompt when the collection offers it.
 */
export function syncContactRequestBanner(options: { force?: boolean } = {}): void {
  const collectionId = openCollectionOfThread();
  if (collectionId === null) {
    chatRequestBannerEl.hidden = true;
    chatAddToPeopleEl.hidden = true;
    bannerCollection = null;
    return;
  }
  if (!options.force && collectionId === bannerCollection) return;
  bannerCollection = collectionId;
  const record = cachedContactConsent(collectionId);
  if (record?.consentState === "pending") {
    chatAddToPeopleEl.hidden = true;
    if (record.role === "publisher") requestCard(record);
    else requesterNotice();
    chatRequestBannerEl.hidden = false;
    return;
  }
  chatRequestBannerEl.hidden = true;
  chatRequestBannerEl.replaceChildren();
  if (shouldOfferAddToPeople(collectionId)) addToPeoplePrompt(collectionId);
  else chatAddToPeopleEl.hidden = true;
}

export async function refreshContactRequestBanner(): Promise<void> {
  const collectionId = openCollectionOfThread();
  if (collectionId !== null) await fetchContactConsent(collectionId);
  syncContactRequestBanner({ force: true });
}

// ---- Seams and wiring ------------------------------------------------------------------

function cachedForNavigation(messageId: string): CachedChatMessage | null {
  const message = messageCache.get(messageId);
  if (!message) return null;
  return {
    id: message.id,
    text: mentionPlainText(message.text),
    own: message.isMine,
    senderInstallId: message.from,
    relayTs: message.relayTs,
    createdTs: message.createdTs,
    attachedThingId: message.attachedThingId ?? null,
  };
}

function storeChatMessages(_scopeId: string, messages: unknown): void {
  if (!Array.isArray(messages)) return;
  for (const m of messages) {
    if (m && typeof m === "object" && typeof (m as { id?: unknown }).id === "string") cacheMessage(m as ChatMessage);
  }
}

let wired = false;

/** Installs the chat tab's paint hooks and wires the composer, the send button and the message list. */
export function installChatView(): void {
  if (wired) return;
  wired = true;
  installScreenSeams({
    renderChatInbox: () => void renderChatInbox(),
    reloadChatMessages: refreshChatMessages,
    refreshContactBanner: () => void refreshContactRequestBanner(),
    updateChatComposerPlaceholder: updateChatInputPlaceholder,
    syncChatForWorkspace,
    findCachedChatMessage: cachedForNavigation,
    storeChatMessages,
    openChatAttachedThing: (thingId) => void navigateToThing(thingId),
    focusChatInput: focusComposer,
  });
  wireComposer();
  // The composer keeps its focus when Send is pressed.
  sendBtn.addEventListener("pointerdown", (event) => event.preventDefault());
  sendBtn.addEventListener("click", () => void sendChat());
  chatProposeBtn.addEventListener("click", () => {
    void import("../marketplace/deal-proposal").then((deals) => deals.proposeEconomicDealFromActiveChat());
  });
  chatInputEl.addEventListener(SEND_REQUEST_EVENT, () => void sendChat());
  messageListEl.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target.closest(".message-btn") : null;
    if (target) handleEntityButtonClick(target);
  });
  updateChatInputPlaceholder();
  syncComposerEmpty();
}

/** The labels of the thread again (after a language change). */
export function refreshChatLocale(): void {
  updateChatInputPlaceholder();
  syncComposerEmpty();
  if (uiState.activeTab !== "chat") return;
  if (uiState.chatView === "inbox") void renderChatInbox();
  else if (!chatDetailIsOpen()) void refreshChatMessages();
  renderNavBreadcrumb();
}

export function resetChatViewForTests(): void {
  resetUnreadThreadsForTests();
  messageCache.clear();
  lastRead.clear();
  counted.clear();
  threadGeneration = 0;
  inboxGeneration = 0;
  bannerCollection = null;
  sending = false;
  peopleReload = null;
  peopleReloadAgain = false;
}
