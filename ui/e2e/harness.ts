// What the browser tests and the start-up benchmark start and stop: the
// browser test host (the real core on a temporary data directory, serving
// the UI's build output on 127.0.0.1) and Debian's headless shell of
// Chromium, driven by playwright-core.
//
// Environment:
//   ORVANE_UI_HOST       the host executable (required)
//   ORVANE_UI_DIST       the UI's build output (required)
//   ORVANE_TEST_RELAY    the test relay executable (for the tests of two devices)
//   ORVANE_CHROMIUM      the browser (default /usr/bin/chromium-headless-shell)
//   ORVANE_UI_ARTIFACTS  where screenshots go (default ui/test-artifacts)

import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import readline from "node:readline";
import { chromium, type Browser } from "playwright-core";

export interface HostOptions {
  seedEvents?: number;
  testEndpoints?: boolean;
  /** The data directory (kept); a temporary one unless given. */
  dataDir?: string;
  /** The relay the page connects to by default; one on loopback that refuses at once unless given. */
  relayUrl?: string;
}

/** A relay address that refuses at once, so a page that connects by itself reaches nothing outside. */
export const REFUSING_RELAY_URL = "ws://127.0.0.1:1/ws";
/** A proxy on loopback that refuses at once. */
const REFUSING_PROXY = "http://127.0.0.1:1";

export interface RunningHost {
  /** "http://127.0.0.1:{port}/" */
  base: string;
  port: number;
  token: string;
  /** The page address with the token in its fragment. */
  pageUrl: string;
  stop(): Promise<void>;
}

function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the test host and the UI build come from the CMake build)`);
  return value;
}

export function artifactsDir(): string {
  const dir = process.env["ORVANE_UI_ARTIFACTS"] ?? path.join(process.env["ORVANE_UI_DIR"] ?? process.cwd(), "test-artifacts");
  mkdirSync(dir, { recursive: true });
  return dir;
}

/** Starts the host; it prints "ready {base} {token}" once the core is composed and the port is open. */
export async function startHost(options: HostOptions = {}): Promise<RunningHost> {
  const args = ["--ui-dir", required("ORVANE_UI_DIST")];
  if (options.seedEvents) args.push("--seed-events", String(options.seedEvents));
  if (options.testEndpoints) args.push("--test-endpoints");
  if (options.dataDir) args.push("--data-dir", options.dataDir);
  args.push("--relay-url", options.relayUrl ?? REFUSING_RELAY_URL);
  // The definition registry and the OCR model download are kept on loopback
  // too: an address that refuses at once.
  const env = {
    ...process.env,
    ORVANE_REGISTRY_URL: process.env["ORVANE_REGISTRY_URL"] ?? "http://127.0.0.1:1",
    OCR_MODEL_BASE_URL: process.env["OCR_MODEL_BASE_URL"] ?? "http://127.0.0.1:1",
  };
  const child: ChildProcess = spawn(required("ORVANE_UI_HOST"), args, { stdio: ["pipe", "pipe", "inherit"], env });
  const lines = readline.createInterface({ input: child.stdout! });
  const ready = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the test host did not get ready in 120 s")), 120_000);
    child.once("exit", (code, signal) => reject(new Error(`the test host exited early (${signal ?? `status ${code}`})`)));
    lines.on("line", (line) => {
      if (line.startsWith("ready ")) {
        clearTimeout(timer);
        resolve(line);
      }
    });
  });
  const [, base = "", token = ""] = ready.split(" ");
  const port = Number(new URL(base).port);
  return {
    base,
    port,
    token,
    pageUrl: `${base}#host-token=${token}`,
    async stop() {
      // One that died (by a signal too) has sent its exit event already.
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
      // Closing its input ends the host; it also ends when this process dies.
      child.stdin?.end();
      const kill = setTimeout(() => child.kill("SIGKILL"), 10_000);
      await exited;
      clearTimeout(kill);
    },
  };
}

export interface RawReply {
  status: number;
  type: string;
  body: string;
}

/** One request with exactly the headers given (Host and Origin included). */
export function rawRequest(
  port: number,
  method: string,
  target: string,
  headers: Record<string, string>,
  body = "",
): Promise<RawReply> {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, method, path: target, headers, setHost: false }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (chunk: string) => (text += chunk));
      res.on("end", () => resolve({ status: res.statusCode ?? 0, type: String(res.headers["content-type"] ?? ""), body: text }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

/** A Command or Query sent the way a client outside the browser sends it. */
export async function rpc(host: RunningHost, kind: "query" | "command", record: unknown): Promise<unknown> {
  const reply = await rawRequest(
    host.port,
    "POST",
    `/rpc/${kind}`,
    { Host: `127.0.0.1:${host.port}`, "Content-Type": "application/json", "X-Orvane-Host-Token": host.token },
    JSON.stringify(record),
  );
  if (reply.status !== 200) throw new Error(`${kind} failed (${reply.status}): ${reply.body}`);
  return JSON.parse(reply.body) as unknown;
}

/** A call to one of the host's test endpoints (the host started with `testEndpoints`). */
export async function testCall(host: RunningHost, path: string, body: unknown): Promise<unknown> {
  const reply = await rawRequest(
    host.port,
    "POST",
    path,
    { Host: `127.0.0.1:${host.port}`, "Content-Type": "application/json", "X-Orvane-Host-Token": host.token },
    JSON.stringify(body),
  );
  if (reply.status !== 200) throw new Error(`${path} failed (${reply.status}): ${reply.body}`);
  return JSON.parse(reply.body) as unknown;
}

export async function emitEvent(host: RunningHost, event: string, payload: unknown): Promise<void> {
  const reply = await rawRequest(
    host.port,
    "POST",
    "/test/emit",
    { Host: `127.0.0.1:${host.port}`, "Content-Type": "application/json", "X-Orvane-Host-Token": host.token },
    JSON.stringify({ event, payload }),
  );
  if (reply.status !== 200) throw new Error(`emit failed (${reply.status}): ${reply.body}`);
}

export interface RunningRelay {
  /** "ws://127.0.0.1:{port}/ws" */
  url: string;
  /** Goes away as a restarting relay does: connections cut, connects refused; what it stores stays. */
  offline(): Promise<void>;
  /** Listens again on the same port. */
  online(): Promise<void>;
  stop(): Promise<void>;
}

/** Starts the test relay as a child process on an ephemeral loopback port. */
export async function startRelay(extraArgs: string[] = []): Promise<RunningRelay> {
  const child: ChildProcess = spawn(required("ORVANE_TEST_RELAY"), ["--watch-stdin", ...extraArgs], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = readline.createInterface({ input: child.stdout! });
  const waiting: ((line: string) => void)[] = [];
  lines.on("line", (line) => waiting.shift()?.(line));
  const nextLine = (what: string) =>
    new Promise<string>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the test relay did not answer ${what} in 30 s`)), 30_000);
      waiting.push((line) => {
        clearTimeout(timer);
        resolve(line);
      });
    });
  const url = await nextLine("its address");
  if (!url.startsWith("ws://127.0.0.1:")) throw new Error(`the test relay printed ${url}`);
  const order = async (word: "offline" | "online") => {
    const answer = nextLine(word);
    child.stdin?.write(`${word}\n`);
    const line = await answer;
    if (line !== word) throw new Error(`the test relay answered ${line} to ${word}`);
  };
  return {
    url,
    offline: () => order("offline"),
    online: () => order("online"),
    async stop() {
      // One that died (by a signal too) has sent its exit event already.
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
      child.stdin?.end();
      const kill = setTimeout(() => child.kill("SIGKILL"), 10_000);
      await exited;
      clearTimeout(kill);
    },
  };
}

export interface BrowserOptions {
  /**
   * Nothing leaves the machine: every request but those to 127.0.0.1 goes to a proxy that refuses at once.
   * Unlike a route that aborts them, it leaves the browser's cache on and the page's own requests uninterrupted
   * (a route makes the driver pass every request of the context on, one by one).
   */
  loopbackOnly?: boolean;
}

/**
 * Chromium's headless shell (the headless browser playwright drives by default): the same engine as the full
 * browser, whose headless mode also runs the browser's own interface and takes about twice the CPU for a test.
 */
const HEADLESS_CHROMIUM = "/usr/bin/chromium-headless-shell";

export async function launchBrowser(options: BrowserOptions = {}): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env["ORVANE_CHROMIUM"] ?? HEADLESS_CHROMIUM,
    headless: true,
    // The sandbox stays on, except for root, where Chromium cannot run with it.
    chromiumSandbox: typeof process.getuid === "function" ? process.getuid() !== 0 : true,
    ...(options.loopbackOnly ? { proxy: { server: REFUSING_PROXY, bypass: "127.0.0.1" } } : {}),
  });
}
