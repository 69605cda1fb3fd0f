// A thing's history in a person's words: every event kind with a label of
// its own, and a summary said with names, local dates and the UI's words
// instead of the back end's summary (its English notes, install ids, ISO
// times and field ids). A summary the UI has no words for is left out: the
// kind's label says what happened.

import { formatDate, formatTs } from "../blocks/time-texts";
import { fieldLabel, TEXT_THING_FIELD_IDS } from "../forms/blocks";
import { translate } from "../i18n/i18n";

const KIND_KEYS: Readonly<Record<string, string>> = {
  ThingCreated: "history.event.created",
  ThingStatusSet: "history.event.statusChanged",
  ThingLabelSet: "history.event.renamed",
  ThingRankSet: "history.event.reordered",
  ThingParentSet: "history.event.moved",
  ThingAssigneeAdded: "history.event.assigneeAdded",
  ThingAssigneeRemoved: "history.event.assigneeRemoved",
  ThingDeleted: "history.event.deleted",
  ThingRestored: "history.event.restored",
  ChatMessageSent: "history.event.messageSent",
  MessageDelivered: "history.event.delivered",
  ChatReadMarked: "history.event.read",
  ThingCreatedFromMessage: "history.event.createdFromMessage",
  MessageAttachedToThing: "history.event.messageAttached",
  ThingColorSet: "history.event.colorChanged",
  ThingColorCleared: "history.event.colorCleared",
  ThingLocationSet: "history.event.locationSet",
  ThingLocationCleared: "history.event.locationCleared",
  ThingSpecialSet: "history.event.specialChanged",
  ThingHelpMeSet: "history.event.helpMeChanged",
  DoDateAdded: "history.event.doDateSet",
  DoDateModified: "history.event.doDateChanged",
  DoDateRemoved: "history.event.doDateRemoved",
  PhotoBlobLinked: "history.event.photoLinked",
  PhotoOcrTextSet: "history.event.textRecognised",
  ThingTypeVersionPublished: "history.event.kindSet",
  ThingTypeVersionConfigured: "history.event.kindSet",
  ThingFieldValueSet: "history.event.detailChanged",
  FieldValueSet: "history.event.detailChanged",
  ThingFieldValueCleared: "history.event.detailCleared",
  ThingRelationAdded: "history.event.linkAdded",
  ThingRelationRemoved: "history.event.linkRemoved",
  DocumentSpecSet: "history.event.documentChanged",
  CollectionStockAdjusted: "history.event.stockAdjusted",
  WorkflowRunStarted: "history.event.stepTaken",
  WorkflowStepEntered: "history.event.stepTaken",
  WorkflowStepCompleted: "history.event.stepTaken",
  WorkflowDecided: "history.event.stepTaken",
  WorkflowRunCompleted: "history.event.stepTaken",
};

/** The label of an event kind; a kind without one of its own reads "Changed". */
export function historyKindLabel(eventType: string): string {
  const key = KIND_KEYS[eventType] ?? "history.event.changed";
  // The labels name the kind only; a placeholder and what leads up to it are dropped.
  const text = translate(key);
  const cut = text.search(/[\s:“"]*\{/);
  return (cut >= 0 ? text.slice(0, cut) : text).replace(/\s+(to|:)$/i, "").trim();
}

const ISO_RE = /\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?/g;

/** A timestamp as the person's local date, with the time when it is not midnight. */
export function localWhen(iso: string): string {
  const date = formatDate(iso);
  if (date === "") return iso;
  const parsed = new Date(iso);
  const midnight = parsed.getHours() === 0 && parsed.getMinutes() === 0;
  return midnight ? date : `${date}, ${formatTs(iso)}`;
}

function after(summary: string, prefix: string): string | null {
  return summary.startsWith(prefix) ? summary.slice(prefix.length) : null;
}

function quoted(text: string): string {
  return `“${text}”`;
}

/** A value of a field as its summary carries it (clipped JSON), in words; empty when it cannot be read. */
function valueWords(raw: string, nameOf: (installId: string) => string): string {
  if (raw.endsWith("…")) return "";
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return "";
  }
  if (typeof value === "string") return ISO_RE.test(value) ? value.replace(ISO_RE, localWhen) : value;
  if (typeof value === "number") return String(value);
  if (value && typeof value === "object" && !Array.isArray(value)) {
    const record = value as Record<string, unknown>;
    const install = record["installId"] ?? record["install_id"];
    if (typeof install === "string") return nameOf(install);
  }
  return "";
}

function fieldWords(fieldId: string): string {
  const known = Object.values(TEXT_THING_FIELD_IDS) as string[];
  return known.includes(fieldId) ? fieldLabel("@orvane/text-thing", fieldId) : "";
}

/**
 * The summary of one history entry in words, from its kind and the back
 * end's summary; `nameOf` names an install as the person knows it.
 */
export function historySummaryWords(eventType: string, summary: string, nameOf: (installId: string) => string): string {
  const s = summary.trim();
  switch (eventType) {
    case "ThingCreated": {
      const m = /^Created "(.*)" \(.*\)$/.exec(s);
      return m ? quoted(m[1] ?? "") : "";
    }
    case "ThingLabelSet": {
      const m = /^Renamed to "(.*)"$/.exec(s);
      return m ? quoted(m[1] ?? "") : "";
    }
    case "ThingStatusSet": {
      const status = after(s, "Status set to ") ?? "";
      if (status === "done") return translate("history.statusDone");
      if (status === "open") return translate("history.statusOpen");
      return status;
    }
    case "ThingAssigneeAdded":
    case "ThingAssigneeRemoved":
      // The summary holds a cut install id only; the name is the actor line's business.
      return "";
    case "DoDateAdded":
    case "DoDateModified": {
      const m = s.match(ISO_RE);
      return m ? localWhen(m[0]) : "";
    }
    case "ChatMessageSent":
      return after(s, "Message: ") ?? "";
    case "PhotoOcrTextSet":
      return after(s, "Photo OCR: ") ?? "";
    case "ThingLocationSet": {
      const m = /^Location set \([^)]*\): (.+)$/.exec(s);
      return m ? (m[1] ?? "") : "";
    }
    case "PhotoBlobLinked": {
      const m = /, (\d+) KB,/.exec(s);
      return m ? `${m[1]} KB` : "";
    }
    case "ThingFieldValueSet": {
      const m = /^Field '([^']*)' set: (.*)$/.exec(s);
      if (!m) return "";
      const field = fieldWords(m[1] ?? "");
      const value = valueWords(m[2] ?? "", nameOf);
      return [field, value].filter((p) => p !== "").join(": ");
    }
    case "ThingFieldValueCleared": {
      const m = /^Field '([^']*)' cleared$/.exec(s);
      return m ? fieldWords(m[1] ?? "") : "";
    }
    default:
      return "";
  }
}
