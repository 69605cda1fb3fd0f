// A field's finding in a person's words. The definition kernel states its
// findings in the fixed texts of its rules ("must be at least 0
// (exclusive)", "record field 'unit' is required"), which peers and the
// core share; the form says them in the UI's words instead, in the
// person's language, and keeps a text it does not know as it is.

import { translate } from "../i18n/i18n";

const PARTS: Readonly<Record<string, string>> = {
  amount: "command.partAmount",
  unit: "command.partUnit",
  commodity: "command.partCommodity",
};

const RULES: readonly [RegExp, (m: RegExpExecArray) => string][] = [
  [/^must be at least (-?[\d.e+-]+) \(exclusive\)$/, (m) => translate("command.issueMoreThan", { bound: m[1] })],
  [/^must be at least (-?[\d.e+-]+)$/, (m) => translate("command.issueAtLeast", { bound: m[1] })],
  [/^must be at most (-?[\d.e+-]+) \(exclusive\)$/, (m) => translate("command.issueLessThan", { bound: m[1] })],
  [/^must be at most (-?[\d.e+-]+)$/, (m) => translate("command.issueAtMost", { bound: m[1] })],
  [
    /^record field '([^']*)' is required$/,
    (m) => {
      const key = PARTS[m[1] ?? ""];
      return translate("command.issuePartMissing", { part: key ? translate(key) : (m[1] ?? "") });
    },
  ],
  [/^length must be at least (\d+)$/, (m) => translate("command.issueLengthMin", { n: m[1] })],
  [/^length must be at most (\d+)$/, (m) => translate("command.issueLengthMax", { n: m[1] })],
  [/^value is not one of the allowed options$/, () => translate("command.issueOneOf")],
  [/^must match pattern \/.*\/$/, () => translate("command.issueForm")],
  [/^value does not match shape \w+$/, () => translate("command.issueForm")],
  [/^This field is required$/, () => translate("command.issueThisNeeded")],
  [/^(.+) is required$/, (m) => translate("command.issueRequired", { label: m[1] })],
];

/** The finding's text as a person reads it; a text of no known rule stays as it is. */
export function issueInWords(message: string): string {
  const text = message.trim();
  for (const [pattern, say] of RULES) {
    const m = pattern.exec(text);
    if (m) return say(m);
  }
  return text;
}
