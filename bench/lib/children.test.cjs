"use strict";
// How a benchmark tells a child that died: stand-in processes (bash) that
// end each way a test host can, then the chat benchmark run against a build
// whose test host kills itself with SIGSEGV before it is ready.

const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { startChild, firstLine, stopAll } = require("./children.cjs");

// Each stand-in prints "ready" unless it dies first; closing its input stops
// the polite ones.
const CASES = [
  { name: "stops cleanly", script: "echo ready; cat >/dev/null", ready: true, clean: true, says: null },
  { name: "crashes on start", script: "kill -SEGV $$", ready: false, clean: false, says: /was killed by SIGSEGV/ },
  { name: "exits early", script: "exit 3", ready: false, clean: false, says: /exited with status 3/ },
  { name: "crashes while running", script: "echo ready; sleep 0.2; kill -ABRT $$", ready: true, clean: false, settle: 600, says: /was killed by SIGABRT before it was asked to stop/ },
  { name: "fails when stopped", script: "echo ready; cat >/dev/null; exit 4", ready: true, clean: false, says: /exited with status 4 when stopped/ },
  { name: "crashes when stopped", script: "echo ready; cat >/dev/null; kill -SEGV $$", ready: true, clean: false, says: /was killed by SIGSEGV when stopped/ },
];

for (const c of CASES) {
  test(`a child that ${c.name}`, async () => {
    const saved = process.exitCode;
    const logged = [];
    const error = console.error;
    console.error = (line) => logged.push(String(line));
    try {
      const child = startChild("t", "stand-in", "bash", ["-c", c.script]);
      const ready = await firstLine(child, (l) => l === "ready", 10_000).then(
        () => true,
        (err) => {
          logged.push(err.message);
          return false;
        },
      );
      assert.equal(ready, c.ready);
      if (c.settle) await new Promise((r) => setTimeout(r, c.settle));
      const clean = await stopAll("t", [child]);
      assert.equal(clean, c.clean);
      assert.equal(process.exitCode, c.clean ? saved : 1);
      if (c.says) assert.ok(logged.some((l) => c.says.test(l)), logged.join("\n"));
      else assert.deepEqual(logged, []);
    } finally {
      console.error = error;
      process.exitCode = saved;
    }
  });
}

test("the chat benchmark fails, naming the host, when a host dies of a signal while starting", () => {
  const build = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-bench-children-"));
  try {
    const put = (rel, text) => {
      const file = path.join(build, rel);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, text, { mode: 0o755 });
    };
    put("testing/ui_host/orvane_ui_test_host", "#!/bin/bash\nkill -SEGV $$\n");
    put("testing/relay/test_relay", "#!/bin/bash\necho ws://127.0.0.1:1/ws\ncat >/dev/null\n");
    put("ui/dist/index.html", "");
    const run = spawnSync(process.execPath, [path.join(__dirname, "..", "ui-chat"), "--smoke"], {
      env: { ...process.env, ORVANE_BUILD_DIR: build },
      encoding: "utf8",
      timeout: 60_000,
    });
    assert.notEqual(run.status, 0, run.stderr);
    assert.match(run.stderr, /test host [ab] was killed by SIGSEGV/);
  } finally {
    fs.rmSync(build, { recursive: true, force: true });
  }
});
