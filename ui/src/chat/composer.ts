// The chat composer (`chat-input`, an editable element) with its @-mention
// picker: typing "@" and a few letters lists the people whose label,
// subtitle or install id matches; choosing one puts a chip in the text that
// is sent as the person's mention tokens.

import { chatInputEl, chatMentionPickerEl, sendBtn } from "../elements";
import { filterCandidates, mentionTokens, peopleCandidates, type RoleCandidate } from "../forms/people";
import { translate } from "../i18n/i18n";
import { clock, type TimerHandle } from "../clock";
import { avatarImage, parseAvatarOptions } from "../people/people-tree";

export const SEND_REQUEST_EVENT = "chat-send-request";
const BLUR_CLOSE_MS = 120;

interface PickerState {
  open: boolean;
  candidates: RoleCandidate[];
  active: number;
  /** The typed "@query" before the caret. */
  query: string;
}

const picker: PickerState = { open: false, candidates: [], active: 0, query: "" };
let blurTimer: TimerHandle | null = null;

/** The composer's text as sent: mention chips as their tokens, line breaks kept, no-break spaces as spaces, trimmed. */
export function composerText(root: HTMLElement = chatInputEl): string {
  let out = "";
  const walk = (node: Node): void => {
    if (node.nodeType === Node.TEXT_NODE) {
      out += node.textContent ?? "";
      return;
    }
    if (!(node instanceof HTMLElement)) return;
    if (node.classList.contains("chat-mention")) {
      out += mentionTokens(chipInstallIds(node));
      return;
    }
    if (node.tagName === "BR") {
      out += "\n";
      return;
    }
    const block = node.tagName === "DIV" || node.tagName === "P";
    if (block && out !== "" && !out.endsWith("\n")) out += "\n";
    for (const child of node.childNodes) walk(child);
  };
  for (const child of root.childNodes) walk(child);
  return out.replace(/\u00a0/g, " ").trim();
}

function chipInstallIds(chip: HTMLElement): string[] {
  try {
    const parsed = JSON.parse(chip.dataset["installIds"] ?? "[]") as unknown;
    if (Array.isArray(parsed)) return parsed.filter((i): i is string => typeof i === "string");
  } catch {
    // the single id below
  }
  return chip.dataset["installId"] ? [chip.dataset["installId"]] : [];
}

/** The composer's empty mark, and Send held (saying why) while there is nothing to send. */
export function syncComposerEmpty(): void {
  const empty = (chatInputEl.textContent ?? "").trim() === "" && !chatInputEl.querySelector(".chat-mention");
  chatInputEl.dataset["empty"] = String(empty);
  sendBtn.disabled = empty;
  sendBtn.title = empty ? translate("chat.sendEmpty") : "";
}

export function clearComposer(): void {
  chatInputEl.replaceChildren();
  syncComposerEmpty();
  closeMentionPicker();
}

export function focusComposer(): void {
  chatInputEl.focus();
  placeCaretAtEnd();
}

function placeCaretAtEnd(): void {
  const selection = window.getSelection();
  if (!selection) return;
  const range = document.createRange();
  range.selectNodeContents(chatInputEl);
  range.collapse(false);
  selection.removeAllRanges();
  selection.addRange(range);
}

function caretRange(): Range | null {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  const range = selection.getRangeAt(0);
  return chatInputEl.contains(range.endContainer) ? range : null;
}

/** The query after the last "@" before the caret, or null when there is none (or it holds whitespace). */
export function mentionQueryBeforeCaret(): string | null {
  const range = caretRange();
  if (!range) return null;
  const before = document.createRange();
  before.selectNodeContents(chatInputEl);
  before.setEnd(range.endContainer, range.endOffset);
  const text = before.toString();
  const at = text.lastIndexOf("@");
  if (at < 0) return null;
  const query = text.slice(at + 1);
  return /\s/.test(query) ? null : query;
}

export function isMentionPickerOpen(): boolean {
  return picker.open;
}

export function closeMentionPicker(): void {
  picker.open = false;
  picker.candidates = [];
  picker.active = 0;
  chatMentionPickerEl.hidden = true;
  chatMentionPickerEl.replaceChildren();
}

function renderPicker(): void {
  chatMentionPickerEl.replaceChildren();
  if (picker.candidates.length === 0) {
    const empty = document.createElement("li");
    empty.className = "chat-mention-picker-empty";
    empty.textContent = translate("chat.mentionEmpty");
    chatMentionPickerEl.append(empty);
  }
  picker.candidates.forEach((candidate, index) => {
    const li = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.className = "chat-mention-picker-item";
    if (index === picker.active) button.classList.add("chat-mention-picker-item--active");
    button.dataset["candidateKey"] = candidate.key;
    button.setAttribute("role", "option");
    button.setAttribute("aria-selected", String(index === picker.active));
    button.append(
      avatarImage(candidate.avatarSeed, parseAvatarOptions(candidate.avatarOptionsJson), candidate.label, "chat-mention-picker-avatar"),
    );
    const label = document.createElement("span");
    label.className = "chat-mention-picker-label";
    label.textContent = candidate.label;
    button.append(label);
    if (candidate.subtitle) {
      const subtitle = document.createElement("span");
      subtitle.className = "chat-mention-picker-subtitle";
      subtitle.textContent = candidate.subtitle;
      button.append(subtitle);
    }
    // The composer keeps its caret while a candidate is pressed.
    button.addEventListener("pointerdown", (event) => event.preventDefault());
    button.addEventListener("click", () => chooseCandidate(candidate));
    li.append(button);
    chatMentionPickerEl.append(li);
  });
  chatMentionPickerEl.hidden = false;
}

/** Opens, filters or closes the picker from the text before the caret. */
export function updateMentionPicker(): void {
  const query = mentionQueryBeforeCaret();
  if (query === null) {
    closeMentionPicker();
    return;
  }
  picker.query = query;
  picker.candidates = filterCandidates(peopleCandidates(), query);
  picker.active = Math.min(picker.active, Math.max(0, picker.candidates.length - 1));
  picker.open = true;
  renderPicker();
}

function chip(candidate: RoleCandidate): HTMLElement {
  const span = document.createElement("span");
  span.className = "chat-mention chat-mention--composer";
  span.contentEditable = "false";
  span.dataset["installIds"] = JSON.stringify(candidate.installIds);
  span.dataset["installId"] = candidate.installIds[0] ?? "";
  span.textContent = `@${candidate.label}`;
  return span;
}

/** Replaces the typed "@query" by the candidate's chip and a space, and puts the caret after them. */
export function chooseCandidate(candidate: RoleCandidate): void {
  const mention = chip(candidate);
  const space = document.createTextNode(" ");
  const range = caretRange();
  const typed = `@${picker.query}`;
  const node = range?.endContainer;
  if (range && node && node.nodeType === Node.TEXT_NODE && (node.textContent ?? "").slice(0, range.endOffset).endsWith(typed)) {
    const textNode = node as Text;
    const end = range.endOffset;
    const after = textNode.splitText(end);
    textNode.deleteData(end - typed.length, typed.length);
    after.parentNode?.insertBefore(mention, after);
    after.parentNode?.insertBefore(space, after);
  } else {
    chatInputEl.append(mention, space);
  }
  const selection = window.getSelection();
  if (selection) {
    const caret = document.createRange();
    caret.setStartAfter(space);
    caret.collapse(true);
    selection.removeAllRanges();
    selection.addRange(caret);
  }
  closeMentionPicker();
  syncComposerEmpty();
  chatInputEl.focus();
}

function onKeyDown(event: KeyboardEvent): void {
  if (event.isComposing) return;
  if (picker.open) {
    const count = picker.candidates.length;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (count > 0) {
        picker.active = (picker.active + (event.key === "ArrowDown" ? 1 : -1) + count) % count;
        renderPicker();
      }
      return;
    }
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      const chosen = picker.candidates[picker.active];
      if (chosen) chooseCandidate(chosen);
      else closeMentionPicker();
      return;
    }
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      closeMentionPicker();
      return;
    }
  }
  if (event.key === "Enter" && !event.shiftKey) {
    event.preventDefault();
    chatInputEl.dispatchEvent(new CustomEvent(SEND_REQUEST_EVENT));
  }
}

let wired = false;

export function wireComposer(): void {
  if (wired) return;
  wired = true;
  chatInputEl.addEventListener("input", () => {
    syncComposerEmpty();
    updateMentionPicker();
  });
  chatInputEl.addEventListener("keydown", onKeyDown);
  chatInputEl.addEventListener("blur", () => {
    clock().clearTimeout(blurTimer);
    blurTimer = clock().setTimeout(() => {
      blurTimer = null;
      if (!chatMentionPickerEl.contains(document.activeElement) && document.activeElement !== chatInputEl) closeMentionPicker();
    }, BLUR_CLOSE_MS);
  });
  // Pasted text comes in plain: no markup from elsewhere enters the composer.
  chatInputEl.addEventListener("paste", (event) => {
    const text = event.clipboardData?.getData("text/plain");
    if (text === undefined) return;
    event.preventDefault();
    const range = caretRange();
    if (!range) return;
    range.deleteContents();
    const node = document.createTextNode(text);
    range.insertNode(node);
    range.setStartAfter(node);
    range.collapse(true);
    syncComposerEmpty();
    updateMentionPicker();
  });
  syncComposerEmpty();
}

export function resetComposerForTests(): void {
  clock().clearTimeout(blurTimer);
  blurTimer = null;
  closeMentionPicker();
  chatInputEl.replaceChildren();
}
