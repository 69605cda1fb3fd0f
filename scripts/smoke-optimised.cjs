#!/usr/bin/env node
// A start of the optimised build's core, as scripts/run.sh builds it: the
// browser test host (the application's composition behind the same IPC
// entry, without a window) on a fresh data directory must get ready, apply
// a command and answer a query that sees it, and end with status 0 when its
// input closes, having run all the work it had queued. Faults only the
// optimiser's code has (the sanitizer builds are clang builds at -O0) show
// here as a crash, a hang or a lost shutdown.
//
//   node scripts/smoke-optimised.cjs BUILD_DIR
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const { startChild, firstLine, stopAll } = require("../bench/lib/children.cjs");

const SCRIPT = "smoke-optimised";
const PATIENCE_MS = 120_000;

function fail(message) {
  console.error(`${SCRIPT}: ${message}`);
  process.exit(1);
}

const build = process.argv[2];
if (!build) fail("usage: smoke-optimised.cjs BUILD_DIR");
const hostBin = path.join(path.resolve(build), "testing", "ui_host", "orvane_ui_test_host");
if (!fs.existsSync(hostBin)) fail(`no test host at ${hostBin}`);

async function rpc(host, kind, record) {
  const res = await fetch(`${host.base}rpc/${kind}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Orvane-Host-Token": host.token },
    body: JSON.stringify(record),
  });
  const text = await res.text();
  if (res.status !== 200) throw new Error(`${record.type} failed (${res.status}): ${text}`);
  return JSON.parse(text);
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-smoke-optimised-"));
  const uiDir = path.join(scratch, "ui");
  const dataDir = path.join(scratch, "data");
  fs.mkdirSync(uiDir);
  fs.mkdirSync(dataDir);
  // The host serves the UI's build output; the smoke run needs only a page.
  fs.writeFileSync(path.join(uiDir, "index.html"), "<!doctype html><title>smoke</title>\n");
  // Nothing leaves the machine: relay, registry and model host refuse at once.
  const env = {
    ...process.env,
    ORVANE_REGISTRY_URL: "http://127.0.0.1:1",
    OCR_MODEL_BASE_URL: "http://127.0.0.1:1",
  };
  const started = Date.now();
  const child = startChild(
    SCRIPT,
    "the optimised test host",
    hostBin,
    ["--ui-dir", uiDir, "--data-dir", dataDir, "--relay-url", "ws://127.0.0.1:1/ws"],
    { env, stdio: ["pipe", "pipe", "pipe"] },
  );
  // Its standard error is kept for a failure's report (without the page's
  // token) and read for work a shutdown left.
  const said = [];
  let leftWork = null;
  readline.createInterface({ input: child.stderr }).on("line", (line) => {
    said.push(line.replace(/host-token=[^\s&]+/g, "host-token=(hidden)"));
    if (/queued tasks not run/.test(line)) leftWork = line;
  });
  let passed = false;
  try {
    const [, base, token] = (await firstLine(child, (l) => l.startsWith("ready "), PATIENCE_MS)).split(" ");
    const host = { base, token };
    const readyMs = Date.now() - started;
    const { thingId } = await rpc(host, "command", { type: "CreateThingsCollection", label: "Smoke collection" });
    if (typeof thingId !== "string" || !thingId) throw new Error("CreateThingsCollection answered no thingId");
    const end = Date.now() + PATIENCE_MS;
    for (;;) {
      const things = await rpc(host, "query", { type: "GetThings", parent_id: "" });
      if (Array.isArray(things) && things.some((t) => t.id === thingId)) break;
      if (Date.now() > end) throw new Error(`GetThings never listed the new collection ${thingId}`);
      await new Promise((r) => setTimeout(r, 100));
    }
    const stopping = Date.now();
    if (!(await stopAll(SCRIPT, [child], PATIENCE_MS))) throw new Error("the test host did not end cleanly");
    if (leftWork) throw new Error(`the test host's shutdown left work: ${leftWork}`);
    passed = true;
    console.log(
      `${SCRIPT}: ready in ${(readyMs / 1000).toFixed(1)} s, a command and a query answered, ` +
        `stopped with status 0 in ${((Date.now() - stopping) / 1000).toFixed(1)} s`,
    );
  } finally {
    await stopAll(SCRIPT, [child], PATIENCE_MS);
    if (!passed) for (const line of said) console.error(`  host: ${line}`);
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((err) => fail(err?.stack ?? String(err)));
