// Publish and withdraw boxes: a box whose label or flags say it publishes
// asks the public name once, then publishes (or withdraws) and shows the
// result in place of its fields.

import type { FormField } from "./blocks";
import { boxLabel, displayText } from "./form-display";
import { itemsOf } from "./form-fields";
import type { ActiveBox } from "./form-records";
import type { FormSession } from "./form-session";
import { valueOf } from "./form-staging";
import { translate } from "../i18n/i18n";
import { isPublishBox, isUnpublishBox, promptPublishPublicNameIfNeeded, publishNow, withdrawNow, type PublishResult } from "./publish";

export const publishKindOf = (s: FormSession, box: ActiveBox): "publish" | "unpublish" | null => {
  const label = boxLabel(s, box.id, box.label);
  return isUnpublishBox(box, label) ? "unpublish" : isPublishBox(box, label) ? "publish" : null;
};

export const rowsOf = (s: FormSession, box: ActiveBox): PublishResult["rows"] =>
  itemsOf(s, box)
    .map((item) => item.field)
    .filter((f): f is FormField => !!f)
    .map((f) => ({ label: (f.label ?? "").trim() || f.fieldId, value: displayText(s, valueOf(s, f.fieldId)) }));

/** The public name for a box, asked once; null when the person cancelled. */
export const nameFor = async (s: FormSession, boxId: string): Promise<{ hint: string | null } | null> => {
  if (s.nameHints.has(boxId)) return { hint: s.nameHints.get(boxId) ?? null };
  const answer = await promptPublishPublicNameIfNeeded();
  if (answer.kind === "abort") return null;
  s.nameHints.set(boxId, answer.publicNameHint);
  return { hint: answer.publicNameHint };
};

/** A box that publishes asks the public name first; without fields of its own (or for a withdrawal) it runs at once. */
export const runPublication = async (s: FormSession, box: ActiveBox, kind: "publish" | "unpublish", hasFields: boolean): Promise<void> => {
  if (s.publishing.has(box.id) || s.publishResults.has(box.id) || !s.thingId) return;
  s.publishing.add(box.id);
  try {
    let result: PublishResult | null = null;
    if (kind === "unpublish") result = await withdrawNow(s.thingId, rowsOf(s, box));
    else {
      const name = await nameFor(s, box.id);
      if (!name) result = { kind, ok: false, awaitingOnline: false, message: translate("publish.cancelled"), rows: rowsOf(s, box) };
      else if (!hasFields) result = await publishNow(s.thingId, name.hint, rowsOf(s, box));
    }
    if (result) {
      s.publishResults.set(box.id, result);
      if (!s.applying) s.hooks.drawDecisions(false);
    }
  } finally {
    s.publishing.delete(box.id);
  }
};
