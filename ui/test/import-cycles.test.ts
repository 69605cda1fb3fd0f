import assert from "node:assert/strict";
import { describe, it } from "node:test";
import ts from "typescript";
import { findImportCycles, importedSpecifiers } from "../tools/import-cycles";

const src = (path: string, text: string) => ({ path: `/ui/src/${path}`, text });

describe("import cycle checker", () => {
  it("counts every form of import", () => {
    const text = [
      'import { a } from "./static";',
      'import type { B } from "./type-only";',
      'export { c } from "./re-export";',
      'export * from "./star";',
      'const later = () => import("./dynamic");',
      'let t: import("./import-type").T;',
      'import "./side-effect";',
      '// import { x } from "./in-a-comment";',
      'const s = "import(\'./in-a-string\')";',
    ].join("\n");
    assert.deepEqual(importedSpecifiers(ts, "/ui/src/m.ts", text).sort(), [
      "./dynamic",
      "./import-type",
      "./re-export",
      "./side-effect",
      "./star",
      "./static",
      "./type-only",
    ]);
  });

  it("finds a cycle through a dynamic import and a type import, with a chain through it", () => {
    const cycles = findImportCycles(ts, [
      src("forms/form.ts", 'const legs = () => import("../stock/legs");'),
      src("stock/legs.ts", 'import { screen } from "./screen";'),
      src("stock/screen.ts", 'import type { Form } from "../forms/form";'),
      src("stock/apart.ts", 'import { screen } from "./screen";'),
    ]);
    assert.deepEqual(cycles, [
      {
        modules: ["/ui/src/forms/form.ts", "/ui/src/stock/legs.ts", "/ui/src/stock/screen.ts"],
        chain: ["/ui/src/forms/form.ts", "/ui/src/stock/legs.ts", "/ui/src/stock/screen.ts", "/ui/src/forms/form.ts"],
      },
    ]);
  });

  it("finds a module importing itself and two cycles apart, and none in a graph that only branches", () => {
    const cycles = findImportCycles(ts, [
      src("a.ts", 'import "./a";'),
      src("b.ts", 'import "./c";'),
      src("c.ts", 'import "./b"; import "./d"; import "left-pad";'),
      src("d.ts", 'import "./e/index"; import "../outside";'),
      src("e/index.ts", ""),
    ]);
    assert.deepEqual(
      cycles.map((c) => c.modules),
      [["/ui/src/a.ts"], ["/ui/src/b.ts", "/ui/src/c.ts"]],
    );
    assert.deepEqual(findImportCycles(ts, [src("x.ts", 'import "./y"; import "./z";'), src("y.ts", 'import "./z";'), src("z.ts", "")]), []);
  });
});
