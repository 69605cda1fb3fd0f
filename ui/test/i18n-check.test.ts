import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  checkTranslations,
  ENGLISH_IN_EVERY_TABLE,
  KEY_COUNT,
  LOCALE_CODES,
  scanSource,
  type CheckInput,
  type Table,
} from "../tools/i18n-check";
import { DE } from "../src/i18n/de";
import { EN } from "../src/i18n/en";
import { ES } from "../src/i18n/es";
import { FR } from "../src/i18n/fr";
import { IT } from "../src/i18n/it";
import { NL } from "../src/i18n/nl";
import { PT } from "../src/i18n/pt";
import { RU } from "../src/i18n/ru";
import { UK } from "../src/i18n/uk";
import { ZH } from "../src/i18n/zh";

const TABLES: Record<string, Table> = { en: EN, nl: NL, fr: FR, de: DE, es: ES, uk: UK, it: IT, pt: PT, ru: RU, zh: ZH };

/** The ten real tables, with some of them replaced. */
function withTables(replace: Record<string, Table | undefined> = {}, extra: Partial<CheckInput> = {}): CheckInput {
  const tables: Record<string, Table> = {};
  for (const [code, table] of Object.entries({ ...TABLES, ...replace })) if (table) tables[code] = table;
  return { tables, pageKeys: [], codeKeys: [], translateCalls: [], ...extra };
}

/** A copy of a table with its entries changed. */
function variant(table: Table, change: (entries: [string, string][]) => [string, string][]): Record<string, string> {
  return Object.fromEntries(change(Object.entries(table)));
}

function edit(table: Table, key: string, text: string): Record<string, string> {
  return variant(table, (e) => e.map(([k, v]) => [k, k === key ? text : v]));
}

describe("localisation checker", () => {
  it("accepts the ten tables as they stand", () => {
    assert.deepEqual(Object.keys(TABLES), [...LOCALE_CODES]);
    for (const table of Object.values(TABLES)) assert.equal(Object.keys(table).length, KEY_COUNT);
    assert.deepEqual(checkTranslations(withTables()), []);
  });

  it("keeps the English-everywhere keys English and translates the rest", () => {
    for (const [code, table] of Object.entries(TABLES)) {
      if (code === "en") continue;
      for (const key of ENGLISH_IN_EVERY_TABLE) assert.equal(table[key], EN[key], `${code} ${key}`);
      // A table that is mostly English was not translated.
      const same = Object.keys(EN).filter((k) => table[k] === EN[k]).length;
      assert.ok(same < KEY_COUNT / 5, `${code}: ${same} texts equal the English ones`);
    }
  });

  it("names the table, the key and the fault", () => {
    const withoutKey = variant(DE, (e) => e.filter(([k]) => k !== "plan.roomsMany"));
    const withStray = variant(FR, (e) => [...e.slice(0, 10), ["app.nope", "Non"], ...e.slice(10)]);
    // "app.home" (6th) moved down below "app.searchPlaceholder" (8th).
    const moved = variant(NL, (e) => [...e.slice(0, 5), e[6]!, e[7]!, e[5]!, ...e.slice(8)]);
    const shuffled = variant(IT, (e) => [e[2]!, e[0]!, e[3]!, e[1]!, ...e.slice(4)]);
    const cases: { name: string; input: CheckInput; problem: RegExp }[] = [
      { name: "table missing", input: withTables({ pt: undefined }), problem: /^table pt: missing: src\/i18n\/pt\.ts must export PT/ },
      { name: "key missing", input: withTables({ de: withoutKey }), problem: /^table de: key "plan\.roomsMany" is missing \(en position \d+, English "\{count\} Things"\)/ },
      { name: "key not in English", input: withTables({ fr: withStray }), problem: /^table fr: key "app\.nope" is not in the English table/ },
      {
        name: "one key moved",
        input: withTables({ nl: moved }),
        problem: /^table nl: key "app\.home" is out of order: it stands at position 8 after "app\.searchPlaceholder", en has it at position 6 after "app\.plan"/,
      },
      {
        name: "keys shuffled",
        input: withTables({ it: shuffled }),
        problem: /^table it: keys are out of order from position 1: it has "app\.chats" there, en has "app\.things"/,
      },
      {
        name: "placeholder renamed",
        input: withTables({ uk: edit(UK, "thing.deleteConfirm", "Видалити {label} і {кількість}?") }),
        problem: /^table uk: key "thing\.deleteConfirm" lacks \{count\} .*placeholder names are never translated/,
      },
      {
        name: "placeholder added",
        input: withTables({ zh: edit(ZH, "app.offline", "离线 {since}") }),
        problem: /^table zh: key "app\.offline" has \{since\}, which the English text does not/,
      },
      { name: "empty text", input: withTables({ es: edit(ES, "common.save", " ") }), problem: /^table es: key "common\.save" has no text/ },
      {
        name: "language name translated",
        input: withTables({ fr: edit(FR, "app.languageDutch", "Néerlandais") }),
        problem: /^table fr: key "app\.languageDutch" must read "Nederlands" as in every table/,
      },
      {
        name: "English-everywhere key translated",
        input: withTables({ ru: edit(RU, "app.debug", "Отладка") }),
        problem: /^table ru: key "app\.debug" stays English in every table: it must read "Debug", not "Отладка"/,
      },
      {
        name: "English area out of order",
        input: withTables({ en: variant(EN, (e) => [...e.slice(1, 200), e[0] as [string, string], ...e.slice(200)]) }),
        problem: /^table en: key "[\w.]+" at position \d+ is out of place/,
      },
      { name: "page key missing", input: withTables({}, { pageKeys: [{ key: "app.nope", where: "index.html" }] }), problem: /^page: key "app\.nope"/ },
      { name: "code key missing", input: withTables({}, { codeKeys: [{ key: "toast.nope", where: "a.ts:3" }] }), problem: /^code: key "toast\.nope" \(a\.ts:3\)/ },
      {
        name: "translate call with the wrong params",
        input: withTables({}, { translateCalls: [{ key: "plan.roomsMany", params: ["n"], where: "b.ts:9" }] }),
        problem: /gives \{n\}, the text has \{count\}/,
      },
    ];
    for (const c of cases) {
      const problems = checkTranslations(c.input);
      assert.ok(
        problems.some((p) => c.problem.test(p)),
        `${c.name}: ${JSON.stringify(problems)}`,
      );
    }
  });

  it("reads keys and translate calls from source text", () => {
    const source = [
      'const a = translate("plan.roomsMany", { count: n });',
      'const b = t("app.things");',
      'el.dataset["i18n"] = "toast.done";',
      'const file = "photo.jpg"; const ev = "sync:domain-imported"; const v = "1.2.3";',
      'translate("thing.deleteConfirm", { label, count: 2 })',
    ].join("\n");
    const { keys, calls } = scanSource(source, "x.ts");
    assert.deepEqual(
      keys.map((k) => k.key),
      ["plan.roomsMany", "app.things", "toast.done", "thing.deleteConfirm"],
    );
    assert.equal(keys[2]?.where, "x.ts:3");
    assert.deepEqual(
      calls.map((c) => [c.key, c.params]),
      [
        ["plan.roomsMany", ["count"]],
        ["app.things", null],
        ["thing.deleteConfirm", ["label", "count"]],
      ],
    );
  });
});
