// The documentation checks on small trees and snippets: each fault they are
// there to catch is planted and must be reported.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";

import { checkHelp, checkLinks, checkVariables, markdownFiles, readsOfTree } from "./check.mjs";
import { environmentReads, headingAnchors } from "./scan.mjs";

const names = (kind, text) => environmentReads(kind, text).direct.map((r) => r.name);

function tree(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-docs-check-"));
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  }
  return root;
}

const page = (...vars) =>
  ["# Configuration", "", "| Variable | Default |", "| --- | --- |", ...vars.map((v) => `| ${v} | x |`), ""].join("\n");

describe("environment reads", () => {
  test("each way a language reads a variable by its name", () => {
    const cases = [
      ["c++", 'const char* v = std::getenv("A_B");', ["A_B"]],
      ["c++", 'getenv("HOME"); secure_getenv("XDG_X");', ["HOME", "XDG_X"]],
      ["c++", '::setenv("KEEP_ME", "1", 0); ::setenv("FORCED", "1", 1);', ["KEEP_ME"]],
      ["js", 'process.env.A_B; process.env["C"]; process.env[`D_E`];', ["A_B", "C", "D_E"]],
      ["python", 'os.environ["A"]; os.environ.get("B"); os.getenv("C")', ["A", "B", "C"]],
      ["cmake", "if(DEFINED ENV{ORVANE_NODE})", ["ORVANE_NODE"]],
      ["shell", 'x="${ORVANE_X:-1}"\necho "$HOME" $PWD', ["ORVANE_X", "HOME"]],
      // Assigned before it is used: the script's own; with a default: the caller's.
      ["shell", 'OUT=1\necho "$OUT"\nJOBS=${JOBS:-2}', ["JOBS"]],
      // Neither comments nor single quotes expand.
      ["shell", "# uses $NOT_READ\nawk '{print $NOT_EITHER}'\nfor f in a; do echo $f; done", []],
    ];
    for (const [kind, text, expected] of cases) assert.deepEqual(names(kind, text), expected, text);
  });

  test("a read by a name handed in is indirect", () => {
    for (const [kind, text] of [
      ["c++", "std::getenv(name)"],
      ["c++", "std::getenv(std::string(kVar).c_str())"],
      ["js", "process.env[name]"],
      ["js", "const env = process.env;\n"],
      ["python", "os.environ[key]"],
    ]) {
      const r = environmentReads(kind, text);
      assert.deepEqual(r.direct, [], text);
      assert.equal(r.indirect.length, 1, text);
    }
  });

  test("an indirect read takes the names its module spells, and one it cannot tell fails", () => {
    const root = tree({
      "core/a/trace.hpp": 'inline constexpr std::string_view kFilterVariable = "ORVANE_LOG";\n',
      "core/a/trace.cpp": "const char* v = std::getenv(std::string(kFilterVariable).c_str());\n",
      "core/b/helper.cpp": "const char* read(const char* n) { return std::getenv(n); }\n",
      "build/test/gen.cpp": 'std::getenv("IN_A_BUILD_TREE");\n',
    });
    const { reads, problems } = readsOfTree(root);
    assert.deepEqual([...reads.keys()], ["ORVANE_LOG"]);
    assert.equal(problems.length, 1);
    assert.match(problems[0], /^core\/b\/helper\.cpp:1: reads an environment variable by a name/);
  });

  test("a read the page lacks, and a row nothing reads, fail", () => {
    const reads = new Map([["ORVANE_LOG", ["core/base/trace.cpp:187"]], ["S3_BUCKET", ["core/dataset/plane.cpp:29"]]]);
    assert.deepEqual(checkVariables(reads, page("`ORVANE_LOG`, `S3_BUCKET`")), []);
    assert.deepEqual(checkVariables(reads, page("`ORVANE_LOG`", "`S3_BUCKET`")), []);
    assert.deepEqual(checkVariables(reads, page("`ORVANE_LOG`")), [
      "core/dataset/plane.cpp:29: reads S3_BUCKET, which docs/configuration.md does not list",
    ]);
    assert.deepEqual(checkVariables(reads, page("`ORVANE_LOG`", "`S3_BUCKET`", "`S3_BUCKETS`")), [
      "docs/configuration.md: lists S3_BUCKETS, which nothing reads",
    ]);
    // A name in a table of another kind, or in prose, lists nothing.
    const prose = `${page("`ORVANE_LOG`")}\nAlso \`S3_BUCKET\`.\n\n| Option | x |\n| --- | --- |\n| \`S3_BUCKET\` | x |\n`;
    assert.equal(checkVariables(reads, prose).length, 1);
  });
});

describe("links", () => {
  test("a relative link to a missing file or heading fails; others pass", () => {
    const root = tree({
      "README.md": [
        "# Orvane",
        "[sync](docs/sync.md#catch-up) [missing](docs/gone.md) ![shot](docs/shot.png)",
        "[web](https://example.org/x.md) [here](#orvane) [nowhere](#no-such-heading)",
        "`[in code](docs/gone.md)`",
        "```",
        "[in a block](docs/gone.md)",
        "```",
        '<img src="docs/missing.png" width="200">',
        "[up](../outside.md)",
        "",
      ].join("\n"),
      "docs/sync.md": "# Sync\n\n## Catch-up\n\n[back](../README.md#orvane) [self](#sync) [bad](#catch-down)\n",
      "docs/shot.png": "",
      "src/notes.md": "[not checked](nowhere.md)\n",
    });
    assert.deepEqual(markdownFiles(root), ["README.md", "docs/sync.md"]);
    assert.deepEqual(checkLinks(root, markdownFiles(root)), [
      "README.md:2: the link docs/gone.md points at docs/gone.md, which does not exist",
      "README.md:3: the link #no-such-heading names a heading README.md does not have",
      'README.md:8: the link docs/missing.png points at docs/missing.png, which does not exist',
      "README.md:9: the link ../outside.md points at ../outside.md, which does not exist",
      "docs/sync.md:5: the link #catch-down names a heading docs/sync.md does not have",
    ]);
  });

  test("heading anchors as the repository host spells them", () => {
    const anchors = headingAnchors("# The `orvane_app` window\n## Sync, catch-up & pairing\n## Sync, catch-up & pairing\n");
    assert.deepEqual([...anchors], ["the-orvane_app-window", "sync-catch-up--pairing", "sync-catch-up--pairing-1"]);
  });
});

describe("orvane_app --help", () => {
  const options = [
    "## Command-line options",
    "### `orvane_app`",
    "| Option | What |",
    "| --- | --- |",
    "| `--data-dir DIR` (or `--data-dir=DIR`) | x |",
    "| `-h`, `--help` | x |",
    "### `test_relay`",
    "| Option | What |",
    "| --- | --- |",
    "| `--port N` | x |",
    "",
  ].join("\n");

  test("the help and the page's table name the same options", () => {
    assert.deepEqual(checkHelp("usage: orvane_app [--data-dir DIR]\n  -h, --help  this\n", options), []);
    assert.deepEqual(checkHelp("  --data-dir DIR\n  --test-page-dir DIR\n  -h, --help\n", options), [
      "orvane_app --help shows --test-page-dir, which docs/configuration.md does not list",
    ]);
    assert.deepEqual(checkHelp("  -h, --help\n", options), [
      "docs/configuration.md lists --data-dir for orvane_app, which its --help does not show",
    ]);
  });
});
