// Rules the translation tables must keep: the English table holds every key,
// area by area in the fixed order; each of the nine other tables has the same
// keys in the same order with the same placeholder names, the language names
// written in their own language and the English-everywhere keys in English;
// every key the page or the code names exists; a translate call gives exactly
// the placeholders its text has. Each problem names its table and its key.

/** Areas of the key list, in order, with the number of keys of each. */
export const AREAS: readonly (readonly [string, number])[] = [
  ["app", 184],
  ["sync", 97],
  ["toast", 79],
  ["budget", 72],
  ["command", 94],
  ["contact", 68],
  ["people", 73],
  ["thing", 49],
  ["photo", 36],
  ["common", 30],
  ["chat", 35],
  ["plan", 24],
  ["document", 30],
  ["history", 42],
  ["pair", 29],
  ["location", 22],
  ["claims", 19],
  ["search", 31],
  ["relationships", 9],
  ["date", 8],
  ["participant", 10],
  ["weekday", 7],
  ["conn", 6],
  ["welcome", 6],
  ["attention", 4],
  ["color", 4],
  ["doDate", 4],
  ["host", 4],
  ["duration", 3],
  ["a11y", 2],
  ["activity", 2],
  ["market", 17],
  ["deal", 17],
  ["scan", 8],
  ["roles", 17],
  ["form", 24],
  ["publish", 12],
  ["intent", 9],
  ["survey", 5],
  ["relay", 6],
  ["map", 4],
  ["mention", 5],
  ["schedule", 2],
  ["dictation", 1],
  ["join", 3],
  ["badge", 2],
  ["relayLogs", 1],
  ["definition", 7],
  ["paths", 6],
  ["box", 6],
  ["stock", 12],
  ["photoSource", 2],
  ["time", 10],
];

export const KEY_COUNT = AREAS.reduce((sum, [, n]) => sum + n, 0);

/** The ten tables, in the order of the Settings buttons. */
export const LOCALE_CODES = ["en", "nl", "fr", "de", "es", "uk", "it", "pt", "ru", "zh"] as const;

/** Keys whose text is the same in every table (each language's own name). */
export const SAME_IN_EVERY_TABLE = [
  "app.languageEnglish",
  "app.languageDutch",
  "app.languageFrench",
  "app.languageGerman",
  "app.languageSpanish",
  "app.languageUkrainian",
  "app.languageItalian",
  "app.languagePortuguese",
  "app.languageRussian",
  "app.languageChinese",
];

/**
 * Keys left in English in every table: names of the diagnostics and of the
 * relay that a person quotes to whoever helps them, and texts that are only
 * placeholders, symbols or field names.
 */
export const ENGLISH_IN_EVERY_TABLE = [
  "app.debug",
  "app.relay",
  "app.relayUrl",
  "app.syncMailbox",
  "app.syncInboxOutbox",
  "relationships.title",
  "relationships.aria",
  "search.relationshipSubtitle",
  "sync.statRelay",
  "sync.statWireProto",
  "sync.statRelayBuild",
  "sync.connShort",
  "sync.catchUp",
  "sync.export.outboxStatsLine",
  "sync.export.inboxStatsLine",
  "document.printAsOfSeq",
  "people.moveOption",
  "people.publicInteractionAnonymous",
  "participant.publicInteractionSubject",
  "contact.ordinalOnly",
  "contact.metaWithOrdinal",
  "contact.newRequestToastWithSubject",
  "budget.chipResolving",
  "date.chipUnsetNamed",
];

/**
 * Texts the code may write as they are in every language: the map data's
 * attribution, which its licence names, and a colour field's format.
 */
export const ENGLISH_LITERALS = ["OpenStreetMap", "#RRGGBB"];

export type Table = Readonly<Record<string, string>>;

export interface KeyUse {
  key: string;
  where: string;
}

export interface TranslateCall extends KeyUse {
  /** Names in the call's literal params object, or null when it passes none or a variable. */
  params: string[] | null;
}

export interface CheckInput {
  tables: Readonly<Record<string, Table>>;
  pageKeys: readonly KeyUse[];
  codeKeys: readonly KeyUse[];
  translateCalls: readonly TranslateCall[];
}

export function areaOf(key: string): string {
  const dot = key.indexOf(".");
  return dot < 0 ? "" : key.slice(0, dot);
}

export function placeholders(text: string): string[] {
  return [...new Set([...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1] as string))].sort();
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

function braces(names: readonly string[]): string {
  return names.map((n) => `{${n}}`).join(", ");
}

function quoted(text: string, max = 60): string {
  const flat = text.replace(/\n/g, "\\n");
  return JSON.stringify(flat.length > max ? `${flat.slice(0, max - 1)}…` : flat);
}

function checkEnglishOrder(en: Table, problems: string[]): void {
  const keys = Object.keys(en);
  if (keys.length !== KEY_COUNT) {
    problems.push(
      `table en: ${keys.length} keys, expected ${KEY_COUNT}: a new key also needs its area's count raised in tools/i18n-check.ts`,
    );
  }
  let at = 0;
  for (const [area, count] of AREAS) {
    const run = keys.slice(at, at + count);
    const stray = run.find((k) => areaOf(k) !== area);
    if (stray !== undefined) {
      problems.push(
        `table en: key "${stray}" at position ${at + run.indexOf(stray) + 1} is out of place: the ${count} "${area}." keys come here, area by area in the order of tools/i18n-check.ts`,
      );
      return;
    }
    at += count;
  }
  if (at < keys.length) problems.push(`table en: unexpected keys after the last area, from "${keys[at]}"`);
}

/** The keys of one translation against the English ones: missing, extra and out of order. */
function checkKeySet(code: string, table: Table, en: Table, problems: string[]): void {
  const enKeys = Object.keys(en);
  const enAt = new Map(enKeys.map((k, i) => [k, i] as const));
  const keys = Object.keys(table);
  for (const key of enKeys) {
    if (!(key in table)) {
      problems.push(`table ${code}: key "${key}" is missing (en position ${(enAt.get(key) ?? 0) + 1}, English ${quoted(en[key] ?? "")})`);
    }
  }
  for (const key of keys) {
    if (!enAt.has(key)) problems.push(`table ${code}: key "${key}" is not in the English table; remove it or add it to en.ts first`);
  }
  // Order of the keys both tables have: name the key that moved, where one did.
  const shared = keys.filter((k) => enAt.has(k));
  const expected = enKeys.filter((k) => k in table);
  const i = shared.findIndex((k, n) => k !== expected[n]);
  if (i < 0) return;
  const got = shared[i] as string;
  const want = expected[i] as string;
  const without = (list: readonly string[], key: string) => list.filter((k) => k !== key);
  const movedKey = [want, got].find((k) => sameList(without(shared, k), without(expected, k)));
  if (movedKey !== undefined) {
    const at = keys.indexOf(movedKey);
    const enIndex = enAt.get(movedKey) ?? 0;
    const after = (list: readonly string[], n: number) => (n > 0 ? `after "${list[n - 1]}"` : "first");
    problems.push(
      `table ${code}: key "${movedKey}" is out of order: it stands at position ${at + 1} ${after(keys, at)}, en has it at position ${enIndex + 1} ${after(enKeys, enIndex)}; keep the English order`,
    );
    return;
  }
  problems.push(
    `table ${code}: keys are out of order from position ${i + 1}: ${code} has "${got}" there, en has "${want}" (en position ${(enAt.get(want) ?? 0) + 1}); keep the English order`,
  );
}

export function checkTranslations(input: CheckInput, required: readonly string[] = LOCALE_CODES): string[] {
  const problems: string[] = [];
  const en = input.tables["en"];
  if (!en) return ["table en: the English table is missing (src/i18n/en.ts exporting EN)"];
  checkEnglishOrder(en, problems);
  for (const [key, text] of Object.entries(en)) {
    if (typeof text !== "string" || text.trim() === "") problems.push(`table en: key "${key}" has no text`);
  }
  for (const key of [...SAME_IN_EVERY_TABLE, ...ENGLISH_IN_EVERY_TABLE]) {
    if (!(key in en)) problems.push(`table en: key "${key}" is listed as the same in every table but is not in the English table`);
  }
  for (const code of required) {
    if (!input.tables[code]) {
      problems.push(`table ${code}: missing: src/i18n/${code}.ts must export ${code.toUpperCase()} with every key of en.ts`);
    }
  }

  for (const [code, table] of Object.entries(input.tables)) {
    if (code === "en") continue;
    checkKeySet(code, table, en, problems);
    for (const [key, english] of Object.entries(en)) {
      const text = table[key];
      if (text === undefined) continue;
      if (typeof text !== "string" || text.trim() === "") {
        problems.push(`table ${code}: key "${key}" has no text`);
        continue;
      }
      const want = placeholders(english);
      const got = placeholders(text);
      if (!sameList(want, got)) {
        const lost = want.filter((p) => !got.includes(p));
        const strange = got.filter((p) => !want.includes(p));
        const parts = [
          lost.length > 0 ? `lacks ${braces(lost)}` : "",
          strange.length > 0 ? `has ${braces(strange)}, which the English text does not` : "",
        ].filter((p) => p !== "");
        problems.push(
          `table ${code}: key "${key}" ${parts.join(" and ")} (English ${quoted(english)}, ${code} ${quoted(text)}); placeholder names are never translated`,
        );
      }
    }
    for (const key of SAME_IN_EVERY_TABLE) {
      if (key in table && table[key] !== en[key]) {
        problems.push(`table ${code}: key "${key}" must read ${quoted(en[key] ?? "")} as in every table (a language's own name), not ${quoted(table[key] ?? "")}`);
      }
    }
    for (const key of ENGLISH_IN_EVERY_TABLE) {
      if (key in table && table[key] !== en[key]) {
        problems.push(`table ${code}: key "${key}" stays English in every table: it must read ${quoted(en[key] ?? "")}, not ${quoted(table[key] ?? "")}`);
      }
    }
  }

  for (const use of input.pageKeys) {
    if (!(use.key in en)) problems.push(`page: key "${use.key}" (${use.where}) is not in the English table`);
  }
  for (const use of input.codeKeys) {
    if (!(use.key in en)) problems.push(`code: key "${use.key}" (${use.where}) is not in the English table`);
  }
  for (const call of input.translateCalls) {
    const text = en[call.key];
    if (text === undefined || call.params === null) continue;
    const want = placeholders(text);
    const got = [...new Set(call.params)].sort();
    if (!sameList(want, got)) {
      problems.push(`code: translate("${call.key}") at ${call.where} gives {${got.join("},{")}}, the text has {${want.join("},{")}}`);
    }
  }
  return problems;
}

const AREA_NAMES = new Set(AREAS.map(([a]) => a));
/** Literals that look like keys but are not (file names and the like). */
const NOT_KEYS = new Set(["photo.jpg"]);

function lineOf(text: string, index: number): number {
  let line = 1;
  for (let i = 0; i < index; i += 1) if (text.charCodeAt(i) === 10) line += 1;
  return line;
}

/** Key-shaped string literals and translate calls in one source file. */
export function scanSource(text: string, file: string): { keys: KeyUse[]; calls: TranslateCall[] } {
  const keys: KeyUse[] = [];
  for (const m of text.matchAll(/"([a-zA-Z0-9]+\.[A-Za-z0-9.]+)"/g)) {
    const key = m[1] as string;
    if (!AREA_NAMES.has(areaOf(key)) || NOT_KEYS.has(key) || !/^[a-zA-Z0-9]+(\.[a-zA-Z0-9]+)+$/.test(key)) continue;
    keys.push({ key, where: `${file}:${lineOf(text, m.index ?? 0)}` });
  }
  const calls: TranslateCall[] = [];
  for (const m of text.matchAll(/\b(?:translate|t)\(\s*"([^"]+)"\s*(,\s*\{([^{}]*)\})?/g)) {
    const body = m[3];
    const params =
      m[2] === undefined || body === undefined
        ? null
        : body
            .split(",")
            .map((part) => part.trim())
            .filter((part) => part !== "")
            .map((part) => (/^([A-Za-z_$][\w$]*)/.exec(part)?.[1] ?? part));
    calls.push({ key: m[1] as string, params, where: `${file}:${lineOf(text, m.index ?? 0)}` });
  }
  return { keys, calls };
}
