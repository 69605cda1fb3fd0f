import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { checkTranslations, KEY_COUNT, scanSource, type CheckInput } from "../tools/i18n-check";
import { EN } from "../src/i18n/en";

function withTables(extra: Partial<CheckInput> = {}): CheckInput {
  return { tables: { en: EN }, pageKeys: [], codeKeys: [], translateCalls: [], ...extra };
}

/** A copy of the English table with some entries changed, keeping the order. */
function variant(change: (entries: [string, string][]) => [string, string][]): Record<string, string> {
  return Object.fromEntries(change(Object.entries(EN)));
}

describe("localisation checker", () => {
  it("accepts the English table as it stands", () => {
    assert.equal(Object.keys(EN).length, KEY_COUNT);
    assert.deepEqual(checkTranslations(withTables()), []);
  });

  it("finds each kind of fault", () => {
    const swapped = variant((e) => {
      const copy = [...e];
      const [a, b] = [copy[0], copy[1]] as [[string, string], [string, string]];
      copy[0] = b;
      copy[1] = a;
      return copy;
    });
    const lostPlaceholder = variant((e) => e.map(([k, v]) => [k, k === "people.moveOption" ? "{index}. {naam}" : v]));
    const renamedLanguage = variant((e) => e.map(([k, v]) => [k, k === "app.languageDutch" ? "Dutch" : v]));
    const englishOutOfOrder = variant((e) => [...e.slice(1, 200), e[0] as [string, string], ...e.slice(200)]);
    const cases: { name: string; input: CheckInput; problem: RegExp }[] = [
      { name: "keys in another order", input: withTables({ tables: { en: EN, nl: swapped } }), problem: /^nl: keys differ from en at position 1/ },
      { name: "placeholder renamed", input: withTables({ tables: { en: EN, de: lostPlaceholder } }), problem: /^de: "people.moveOption" has placeholders \{index\},\{naam\}/ },
      { name: "language name translated", input: withTables({ tables: { en: EN, fr: renamedLanguage } }), problem: /^fr: "app.languageDutch" must read "Nederlands"/ },
      { name: "English area out of order", input: withTables({ tables: { en: englishOutOfOrder } }), problem: /^en: key \d+ "[\w.]+" is out of order/ },
      { name: "page key missing", input: withTables({ pageKeys: [{ key: "app.nope", where: "index.html" }] }), problem: /^page: "app.nope"/ },
      { name: "code key missing", input: withTables({ codeKeys: [{ key: "toast.nope", where: "a.ts:3" }] }), problem: /^code: "toast.nope" \(a.ts:3\)/ },
      {
        name: "translate call with the wrong params",
        input: withTables({ translateCalls: [{ key: "plan.roomsMany", params: ["n"], where: "b.ts:9" }] }),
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
