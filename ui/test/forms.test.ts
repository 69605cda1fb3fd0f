import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { useFakeHost, type FakeHost } from "./support/fake-host";

installDom(readIndexHtml());
const blocks = await import("../src/forms/blocks");
const people = await import("../src/forms/people");
const roles = await import("../src/forms/roles");
const stock = await import("../src/stock/quantities");
const proc = await import("../src/process/process-things");
const form = await import("../src/forms/definition-form");
const { setLocale } = await import("../src/i18n/i18n");

let host: FakeHost;
beforeEach(() => {
  host = useFakeHost();
  stock.resetStockCachesForTests();
  proc.resetProcessThingsForTests();
});

describe("the client validation of a field value", () => {
  const f = (kind: string, rules: Record<string, unknown>[] = []) => ({ fieldId: "f", shape: { kind }, fieldRules: rules });
  const cases: [string, ReturnType<typeof f>, unknown, string[]][] = [
    ["an integer given 2.5", f("integer"), 2.5, ["shape:Expected an integer"]],
    ["a decimal given NaN", f("decimal"), Number.NaN, ["shape:Expected a number"]],
    ["a record given a list", f("record"), [], ["shape:Expected a record"]],
    ["a record given null is not shape-checked", f("record"), null, []],
    ["a blank required text", f("string", [{ rule: "required", level: "invariant" }]), "   ", ["invariant:This field is required"]],
    ["an empty optional one-of, pattern, length", f("string", [{ rule: "one-of", options: ["a"] }, { rule: "pattern", pattern: "^x" }, { rule: "length", min: 3 }]), "", []],
    ["one-of compares as text", f("integer", [{ rule: "one-of", options: [1, 2], level: "warning" }]), 3, ["warning:Must be one of: 1, 2"]],
    ["one-of accepts the number of a text option", f("integer", [{ rule: "one-of", options: ["3"] }]), 3, []],
    ["a pattern that does not match", f("string", [{ rule: "pattern", pattern: "^[A-Z]+$", level: "shape" }]), "abc", ["shape:Value does not match the required pattern"]],
    ["an invalid pattern is skipped", f("string", [{ rule: "pattern", pattern: "(" }]), "abc", []],
    ["too short", f("string", [{ rule: "length", min: 3, level: "warning" }]), "ab", ["warning:Minimum length is 3"]],
    ["too long a list", f("list", [{ rule: "length", max: 1, level: "warning" }]), [1, 2], ["warning:Maximum length is 1"]],
    ["exclusive minimum met exactly", f("integer", [{ rule: "minimum", value: 5, exclusive: true, level: "invariant" }]), 5, ["invariant:Must be at least greater than 5"]],
    ["inclusive minimum met exactly", f("integer", [{ rule: "minimum", value: 5, level: "invariant" }]), 5, []],
    ["maximum exceeded", f("decimal", [{ rule: "maximum", value: 1.5, level: "warning" }]), 2, ["warning:Must be at most 1.5"]],
    ["exclusive maximum met exactly", f("decimal", [{ rule: "maximum", value: 2, exclusive: true, level: "warning" }]), 2, ["warning:Must be at most less than 2"]],
  ];
  for (const [name, field, value, want] of cases) {
    it(name, () => {
      const got = blocks.validateFieldValue(field, value).map((i) => `${i.level}:${i.message}`);
      assert.deepEqual(got, want);
    });
  }

  it("blocks only on shape and invariant levels", () => {
    assert.equal(blocks.isBlocking([{ level: "warning" }, { level: "suggestion" }]), false);
    assert.equal(blocks.isBlocking([{ level: "warning" }, { level: "invariant" }]), true);
    assert.equal(blocks.isBlocking([{ level: "shape" }]), true);
  });

  it("drops create actions, and duration and budget unless self-assign is in effect", () => {
    const ids = blocks.TEXT_THING_FIELD_IDS;
    const fields = [{ fieldId: "make", capabilities: [{ capability: "create-action" }, "junk"] }];
    const values = new Map<string, unknown>([
      ["make", true],
      [ids.durationMinutes, 30],
      [ids.timeBudgetId, "b"],
      ["cleared", null],
    ]);
    assert.deepEqual(blocks.createPatches(values, fields), [{ fieldId: "cleared", valueJson: null }]);
    values.set(ids.selfAssign, true);
    assert.deepEqual(
      blocks.createPatches(values, fields).map((p) => p.fieldId),
      [ids.durationMinutes, ids.timeBudgetId, "cleared", ids.selfAssign],
    );
    assert.equal(blocks.createPatches(values, fields, { selfAssignEffective: false }).length, 2);
  });

  it("labels text-thing fields per locale and translates key-like labels", () => {
    const id = blocks.TEXT_THING_FIELD_IDS.selfAssign;
    setLocale("nl");
    assert.equal(blocks.fieldLabel("@orvane/text-thing@1.0.0", id, "x"), "💪 Ik doe dit");
    setLocale("en");
    assert.equal(blocks.fieldLabel("@orvane/text-thing@1.0.0", id, "x"), "💪 I'll do this");
    assert.equal(blocks.fieldLabel("@other/def@1", id, "  Mine  "), "Mine");
    assert.equal(blocks.fieldLabel("@other/def@1", "fid", " "), "fid");
    assert.equal(blocks.displayedFieldLabel("@other/def@1", { fieldId: "x", label: "thing.special" }), "⭐ Special");
  });
});

describe("a field's findings in a person's words", () => {
  it("says each rule's finding as what to do, in the person's language, and keeps texts of no known rule", async () => {
    const { issueInWords } = await import("../src/forms/issue-words");
    const cases: [string, string][] = [
      ["must be at least 0 (exclusive)", "Enter more than 0."],
      ["must be at least 1", "Enter 1 or more."],
      ["must be at most 2.5 (exclusive)", "Enter less than 2.5."],
      ["must be at most 10", "Enter 10 or less."],
      ["record field 'unit' is required", "Choose a unit too."],
      ["record field 'amount' is required", "Choose an amount too."],
      ["record field 'batch' is required", "Choose batch too."],
      ["Note is required", "Note is needed."],
      ["This field is required", "This is needed."],
      ["length must be at least 3", "Use at least 3 characters."],
      ["value is not one of the allowed options", "Choose one of the options."],
      ["value does not match shape integer", "This is not in the expected form."],
      ["Not enough flour on hand", "Not enough flour on hand"],
    ];
    for (const [kernel, said] of cases) assert.equal(issueInWords(kernel), said, kernel);
    setLocale("de");
    try {
      assert.equal(issueInWords("must be at least 0 (exclusive)"), "Gib mehr als 0 ein.");
    } finally {
      setLocale("en");
    }
  });
});

describe("the help of the built-in fields", () => {
  it("is the UI's own for the text thing's fields, the definition's for fields it does not know", () => {
    const TEXT = "@orvane/text-thing@1.0.0";
    const cases: [string, string][] = [
      [blocks.TEXT_THING_FIELD_IDS.notes, "Optional body text beyond the Thing title (ThingCreated.label)"],
      [blocks.TEXT_THING_FIELD_IDS.color, "Hex or palette token"],
      [blocks.TEXT_THING_FIELD_IDS.timeBudgetId, "Attach a reusable time budget (id only)"],
    ];
    for (const [fieldId, pinned] of cases) {
      const help = blocks.fieldHelp(TEXT, fieldId, pinned) ?? "";
      assert.notEqual(help, pinned, fieldId);
      assert.doesNotMatch(help, /ThingCreated|token|\(id only\)/);
    }
    assert.equal(blocks.fieldHelp(TEXT, blocks.TEXT_THING_FIELD_IDS.notes, "x"), "More about this thing, beyond its title.");
    assert.equal(blocks.fieldHelp("@someone/recipe@1.0.0", "notes", " Their own help "), "Their own help");
  });
});

describe("the path-choice rule", () => {
  const rule = { alwaysOutCount: 1, outCount: 3, chooseMin: 2, chooseMax: 3 };

  it("asks for 1–2 optional paths and counts what is still missing", () => {
    const none = blocks.pathChoiceState(rule, 0);
    assert.equal(none.need, 1);
    assert.equal(none.max, 2);
    assert.equal(none.legend, "Next paths (pick 1–2)");
    assert.equal(none.satisfied, false);
    assert.equal(none.message, "Select at least 1 more optional path(s) before Continue (0 of 1–2).");
    assert.equal(blocks.pathChoiceState(rule, 1).message, null);
    assert.equal(blocks.canTickAnotherPath(rule, 1), true);
    assert.equal(blocks.canTickAnotherPath(rule, 2), false, "a third tick is refused");
  });

  it("has no constraint without a rule or without paths, and no message with one path", () => {
    assert.equal(blocks.pathChoiceState({ outCount: 2 }, 5).satisfied, true);
    assert.equal(blocks.pathChoiceState({ outCount: 0, chooseMin: 1, chooseMax: 1 }, 0).satisfied, true);
    const single = blocks.pathChoiceState({ outCount: 1, chooseMin: 1, chooseMax: 1 }, 0);
    assert.equal(single.satisfied, false);
    assert.equal(single.message, null);
  });

  it("words each unmet case", () => {
    assert.equal(blocks.pathChoiceState({ outCount: 3, chooseMin: 1, chooseMax: 1 }, 2).message, "At most 1 outgoing path(s) allowed. Uncheck some optional paths.");
    assert.equal(blocks.pathChoiceState({ outCount: 3, alwaysOutCount: 2, chooseMin: 1, chooseMax: 1 }, 0).message, "At most 1 outgoing path(s) allowed. Uncheck some optional paths.");
    assert.equal(blocks.pathChoiceState({ outCount: 2, chooseMin: 1, chooseMax: 1 }, 1).legend, "Next paths (pick 1)");
    assert.equal(blocks.pathChoiceState({ outCount: 2, chooseMin: 0, chooseMax: 0 }, 0).legend, "Next paths");
  });
});

describe("the quantity lock of offers and requests", () => {
  const units = [
    { id: "u-each", label: "Each", thing_type_version: "@orvane/unit@1" },
    { id: "u-kg", label: "Kilogram", thing_type_version: "@orvane/unit@1" },
  ];
  beforeEach(() => {
    host.on("GetUnitSymbols", () => ({ "u-each": "each", "u-kg": "kg" }));
  });

  it("locks a commodity subject to itself and its default unit", async () => {
    host.on("GetThingDefinition", () => ({ id: "x", capabilities: [{ capability: "collection-stock", defaultUnit: "kg", allowedUnits: ["kg", 3] }] }));
    const lock = await stock.computeQuantityLock("flour-thing", "@orvane/commodity-flour@1", units);
    assert.deepEqual(lock, { lockCommodityId: "flour-thing", lockUnitId: "u-kg", unitSymbol: "kg", omitCommodity: false });
  });

  it("locks a product subject to its default unit and leaves the commodity out", async () => {
    host.on("GetThingDefinition", () => ({ id: "p", capabilities: [] }));
    host.on("GetGovernedThing", () => ({ fields: { defaultUnit: "u-each" } }));
    const lock = await stock.computeQuantityLock("bike-1", "@orvane/bike@1", units);
    assert.deepEqual(lock, { lockCommodityId: null, lockUnitId: "u-each", unitSymbol: "each", omitCommodity: true });
    const paths = { amount: "amount", commodity: "commodity", unit: "unit" };
    assert.equal(stock.lockedQuantityIncomplete(lock, { amount: 2, unit: "u-each" }, paths), false);
    assert.equal(stock.lockedQuantityIncomplete({ ...lock!, omitCommodity: false }, { amount: 2, unit: "u-each" }, paths), true);
    assert.equal(await stock.computeQuantityLock(null, null, units), null);
  });

  it("loads overlapping unit symbols with one query, falling back per id when it fails", async () => {
    await Promise.all([
      stock.ensureUnitSymbolsLoaded(["u-each", "u-kg"]),
      stock.ensureUnitSymbolsLoaded(["u-kg"]),
      stock.ensureUnitSymbolsLoaded(["u-each", ""]),
      stock.ensureUnitSymbolsLoaded(["u-kg", "u-each"]),
      stock.ensureUnitSymbolsLoaded([null]),
    ]);
    assert.equal(host.sentOfType("GetUnitSymbols").length, 1);
    assert.equal(stock.peekCachedUnitSymbol("u-kg"), "kg");
    host.on("GetUnitSymbols", () => {
      throw new Error("down");
    });
    host.on("GetGovernedThing", (r) => (r["thing_id"] === "u-l" ? { fields: { symbol: "l" } } : { fields: { symbol: 4 } }));
    await stock.ensureUnitSymbolsLoaded(["u-l", "u-x"]);
    assert.equal(stock.peekCachedUnitSymbol("u-l"), "l");
    assert.equal(stock.peekCachedUnitSymbol("u-x"), null);
  });
});

describe("mention tokens", () => {
  const A1 = "aaaaaaaa-0000-4000-8000-000000000001";
  const A2 = "AAAAAAAA-0000-4000-8000-000000000002";
  const B1 = "bbbbbbbb-0000-4000-8000-000000000001";
  const tree = {
    localInstallId: A1,
    people: [
      { id: "pa", name: "Alice", isMe: false, personas: [], unassignedInstalls: [{ installId: A1 }, { installId: A2 }] },
      { id: "pb", name: "Bob", personas: [], unassignedInstalls: [{ installId: B1 }] },
    ],
  };

  it("joins adjacent tokens of one person, splits on text or a change of person", () => {
    const kinds = (text: string) =>
      people.mentionSegments(text, tree).map((s) => (s.kind === "text" ? `t:${s.text}` : `m:${s.installIds.length}:${s.label}`));
    assert.deepEqual(kinds(`hi ${people.mentionToken(A1)}${people.mentionToken(A2)}!`), ["t:hi ", "m:2:Alice", "t:!"]);
    assert.deepEqual(kinds(people.mentionTokens([A1, A2])), ["m:1:Alice", "t: ", "m:1:Alice"]);
    assert.deepEqual(kinds(`@[${A1}]@[${B1}]`), ["m:1:Alice", "m:1:Bob"]);
    assert.deepEqual(kinds("@[not-an-id] plain"), ["t:@[not-an-id] plain"]);
  });

  it("labels unknown installs and renders mentions as text", () => {
    const unknown = "cccccccc-0000-4000-8000-000000000009";
    assert.equal(people.mentionPlainText(`x @[${unknown}]`, tree), "x @New device", "the participant label of an unknown install, without its id");
    const holder = document.createElement("div");
    holder.append(people.renderMentions(`<b>@[${B1}]</b>`, { source: tree }));
    assert.equal(holder.querySelector(".chat-mention")?.textContent, "@Bob");
    assert.equal(holder.querySelector("b"), null, "text stays text");
    const renamed = { ...tree, people: [tree.people[0]!, { ...tree.people[1]!, name: "Robert" }] };
    people.relabelMentions(holder, renamed);
    assert.equal(holder.querySelector(".chat-mention")?.textContent, "@Robert");
  });
});

describe("process and form stamps", () => {
  it("answers by name where it can, else reads the definition once", async () => {
    assert.equal(proc.isProcessStampSync("@x/work-item@1"), true);
    assert.equal(proc.isProcessStampSync("@orvane/economic-deal@0.1.0"), true);
    assert.equal(proc.isProcessStampSync("@orvane/economic-deal-leg@0.1.0"), null);
    assert.equal(proc.isFormThingStampSync("@orvane/economic-intent@1.1.0"), true);
    assert.equal(proc.isFormThingStampSync("@orvane/text-thing@1.0.0"), false);
    assert.equal(proc.isProcessStampSync(" "), false);
    host.on("GetThingDefinition", (r) =>
      r["definition_id"] === "@a/guided@1" ? { flowGuides: [{ id: "g" }], capabilities: [] } : { capabilities: [{ capability: "process" }] },
    );
    assert.equal(await proc.resolveIsProcessStamp("@a/guided@1"), false);
    assert.equal(await proc.resolveIsFormThingStamp("@a/guided@1"), true);
    assert.equal(await proc.resolveIsProcessStamp("@a/runner@1"), true);
    assert.equal(await proc.resolveIsFormThingStamp("@a/runner@1"), true);
    assert.equal(host.sentOfType("GetThingDefinition").length, 2);
  });

  it("never counts a text thing with flow guides as a form, and a failed read as neither", async () => {
    host.on("GetThingDefinition", (r) => {
      if (String(r["definition_id"]).startsWith("@orvane/text-thing")) return { flowGuides: [{ id: "g" }] };
      throw new Error("gone");
    });
    assert.equal(await proc.resolveIsFormThingStamp("@orvane/text-thing@2.0.0"), false);
    assert.equal(await proc.resolveIsProcessStamp("@a/missing@1"), false);
    assert.equal(await proc.resolveIsFormThingStamp("@a/missing@1"), false);
  });

  it("knows commodity and unit stamps", async () => {
    assert.equal(stock.isInventoriableStampSync("@orvane/commodity-flour@1"), true);
    assert.equal(stock.isInventoriableStampSync("@x/y@1"), null);
    assert.equal(stock.isUnitStamp("@orvane/unit-kg@1"), true);
    host.on("GetThingDefinition", () => ({ capabilities: [{ capability: "collection-stock" }] }));
    assert.equal(await stock.resolveIsInventoriableStamp("@x/y@1"), true);
    assert.equal(stock.isInventoriableStampSync("@x/y@1"), true);
  });
});

describe("roles and separation of duties", () => {
  const deal = { id: "@orvane/economic-deal@0.1.0", flowGuides: [{ id: "g", roles: ["Starter", "System"] }] };

  it("keeps Starter and Accepter apart for a deal without declared pairs", () => {
    assert.deepEqual(roles.rolesToFill(deal, "g"), ["Starter", "Accepter"]);
    assert.deepEqual(roles.incompatiblePairs(deal, "g"), [{ a: "Starter", b: "Accepter" }]);
    assert.deepEqual(roles.definitionRoles({ flowGuides: [] }), ["Starter"]);
    const same = [
      { role: "Starter", candidateInstallIds: ["me"], strategyId: "direct" },
      { role: "Accepter", candidateInstallIds: ["me", "x"], strategyId: "direct" },
    ];
    assert.deepEqual(roles.firstConflictingPair(roles.incompatiblePairs(deal), same), { a: "Accepter", b: "Starter" });
    assert.equal(roles.bindingsValid(["Starter", "Accepter"], roles.incompatiblePairs(deal), same), false);
    assert.equal(roles.allRolesFilled(["Starter", "Accepter"], same.slice(0, 1)), false);
  });

  it("refuses the local person for a role incompatible with the starter", async () => {
    const answer = roles.openAssignRolesDialog({
      roles: ["Starter", "Accepter"],
      pairs: [{ a: "Starter", b: "Accepter" }],
      starter: "Starter",
      localInstallId: "me",
      candidates: [{ key: "p-me", label: "Me", subtitle: null, installIds: ["me"], avatarSeed: "", avatarOptionsJson: null }],
      suggested: {},
    });
    const dialog = document.querySelector(".launch-role-assign-backdrop") as HTMLElement;
    assert.match(dialog.textContent ?? "", /No other person is available for Accepter \(incompatible with Starter\)/);
    assert.equal((dialog.querySelector(".launch-role-assign-continue") as HTMLButtonElement).disabled, true);
    (dialog.querySelector(".launch-role-assign-close") as HTMLButtonElement).click();
    assert.equal(await answer, null);
  });
});

describe("form staging rules", () => {
  const ids = blocks.TEXT_THING_FIELD_IDS;
  it("self-assign stages a duration of 60 and unticking drops duration and budget", () => {
    const staged = new Map<string, unknown>();
    form.stageWithSelfAssignRule(staged, ids.selfAssign, true);
    assert.equal(staged.get(ids.durationMinutes), 60);
    staged.set(ids.timeBudgetId, "b");
    form.stageWithSelfAssignRule(staged, ids.selfAssign, null);
    assert.equal(staged.has(ids.durationMinutes), false);
    assert.equal(staged.has(ids.timeBudgetId), false);
  });

  it("compares visible-when strictly and values by JSON", () => {
    const field = { fieldId: "x", capabilities: [{ capability: "visible-when", field: "n", equals: "3" }] };
    assert.equal(form.isFieldVisible(field, () => 3), false);
    assert.equal(form.isFieldVisible(field, () => "3"), true);
    assert.equal(form.isFieldVisible({ fieldId: "x", capabilities: [{ capability: "visible-when", field: 1 }] }, () => 1), false);
    assert.equal(form.sameValue({ a: 1 }, { a: 1 }), true);
    assert.equal(form.sameValue("", undefined), true);
    assert.equal(form.sameValue(1, 2), false);
  });

  it("fails at once without thingId or createContext", async () => {
    await assert.rejects(form.mountDefinitionForm(document.createElement("div"), { definitionId: "d" }), /requires thingId or createContext/);
  });
});

describe("binding oneself to a role", () => {
  const pairs = [{ a: "Starter", b: "Accepter" }];
  const bound = (role: string, ...ids: string[]) => ({ role, candidateInstallIds: ids, strategyId: "direct" });
  it("adds the local install to a free role unless it holds a role kept apart from it", () => {
    const cases: [string, ReturnType<typeof bound>[], ReturnType<typeof bound>[] | null][] = [
      ["Reviewer", [bound("Starter", "me")], [bound("Starter", "me"), bound("Reviewer", "me")]],
      ["Accepter", [bound("Starter", "me")], null],
      ["Starter", [bound("Accepter", "me")], null],
      ["Accepter", [bound("Starter", "bea"), bound("Accepter", "bob")], [bound("Starter", "bea"), bound("Accepter", "bob", "me")]],
      ["Starter", [bound("Starter", "me")], null],
      ["System", [], null],
    ];
    for (const [role, bindings, want] of cases) assert.deepEqual(roles.selfBindingFor(role, "me", pairs, bindings), want, `${role} ${JSON.stringify(bindings)}`);
    assert.equal(roles.selfBindingFor("Reviewer", null, pairs, []), null);
  });
});
