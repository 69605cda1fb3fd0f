// Rules the translation tables must keep: the English table holds every key,
// area by area in the fixed order; every other table has the same keys in
// the same order with the same placeholders; every key the page or the code
// names exists; a translate call gives exactly the placeholders its text has.

/** Areas of the key list, in order, with the number of keys of each. */
export const AREAS: readonly (readonly [string, number])[] = [
  ["app", 170],
  ["sync", 96],
  ["toast", 76],
  ["budget", 71],
  ["command", 69],
  ["contact", 62],
  ["people", 57],
  ["thing", 48],
  ["photo", 36],
  ["common", 29],
  ["chat", 26],
  ["plan", 24],
  ["document", 22],
  ["history", 22],
  ["pair", 22],
  ["location", 21],
  ["claims", 19],
  ["search", 12],
  ["relationships", 9],
  ["date", 8],
  ["participant", 8],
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
];

export const KEY_COUNT = AREAS.reduce((sum, [, n]) => sum + n, 0);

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

function checkEnglishOrder(en: Table, problems: string[]): void {
  const keys = Object.keys(en);
  if (keys.length !== KEY_COUNT) problems.push(`en: ${keys.length} keys, expected ${KEY_COUNT}`);
  let at = 0;
  for (const [area, count] of AREAS) {
    const run = keys.slice(at, at + count);
    const stray = run.find((k) => areaOf(k) !== area);
    if (stray !== undefined) {
      problems.push(`en: key ${at + run.indexOf(stray) + 1} "${stray}" is out of order: the ${count} "${area}." keys come here`);
      return;
    }
    at += count;
  }
  if (at < keys.length) problems.push(`en: unexpected keys after the last area, from "${keys[at]}"`);
}

export function checkTranslations(input: CheckInput): string[] {
  const problems: string[] = [];
  const en = input.tables["en"];
  if (!en) return ["the English table is missing"];
  checkEnglishOrder(en, problems);
  const enKeys = Object.keys(en);
  for (const [key, text] of Object.entries(en)) {
    if (typeof text !== "string" || text === "") problems.push(`en: "${key}" has no text`);
  }

  for (const [code, table] of Object.entries(input.tables)) {
    if (code === "en") continue;
    const keys = Object.keys(table);
    if (!sameList(keys, enKeys)) {
      const i = keys.findIndex((k, n) => k !== enKeys[n]);
      const at = i < 0 ? Math.min(keys.length, enKeys.length) : i;
      problems.push(
        `${code}: keys differ from en at position ${at + 1} (${code} has "${keys[at] ?? "nothing"}", en has "${enKeys[at] ?? "nothing"}")`,
      );
    }
    for (const key of enKeys) {
      const text = table[key];
      if (text === undefined) continue;
      const want = placeholders(en[key] ?? "");
      const got = placeholders(text);
      if (!sameList(want, got)) {
        problems.push(`${code}: "${key}" has placeholders {${got.join("},{")}}, en has {${want.join("},{")}}`);
      }
    }
    for (const key of SAME_IN_EVERY_TABLE) {
      if (table[key] !== en[key]) problems.push(`${code}: "${key}" must read "${en[key]}" as in every table`);
    }
  }

  for (const use of input.pageKeys) {
    if (!(use.key in en)) problems.push(`page: "${use.key}" (${use.where}) is not in the English table`);
  }
  for (const use of input.codeKeys) {
    if (!(use.key in en)) problems.push(`code: "${use.key}" (${use.where}) is not in the English table`);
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
