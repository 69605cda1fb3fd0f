import { installDom, setPageUrl } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock } from "./support/fake-clock";
import {
  detectHostKind,
  getHostClient,
  HostDeferredError,
  isHostDeferredError,
  isHttpHost,
  isShellHost,
  isTextEntryElement,
  setHostClientForTests,
  utPickPhoto,
} from "../src/host/host-client";
import { createHttpClient, type SocketLike } from "../src/host/http-client";
import { SHELL_IPC_MISSING } from "../src/host/shell-client";
import { listenNativeGestures, parseGesturePayload } from "../src/host/gestures";

installDom();

type Invocation = { cmd: string; args: Record<string, unknown> | undefined };

/** A shell bridge that records invocations and answers from a table. */
function installShellBridge(answers: Record<string, (args: Record<string, unknown> | undefined) => unknown> = {}) {
  const calls: Invocation[] = [];
  const callbacks = new Map<number, (message: unknown) => void>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let unlistens = 0;
  let nextId = 1;
  window.__ORVANE_IPC__ = {
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) throw `Command ${cmd} not found`;
      return answer(args);
    },
    listen: async (event: string, handler: (payload: unknown) => void) => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        unlistens += 1;
        set?.delete(handler);
      };
    },
    registerCallback: (fn: (message: unknown) => void) => {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id: number) => {
      callbacks.delete(id);
    },
  };
  return {
    calls,
    callbacks,
    emit: (event: string, payload: unknown) => listeners.get(event)?.forEach((fn) => fn(payload)),
    unlistens: () => unlistens,
  };
}

function resetPage(url = "http://127.0.0.1:17321/") {
  setPageUrl(url);
  delete window.__ORVANE_IPC__;
  delete window.__ORVANE_HTTP_HOST__;
  delete window.__orvaneNative;
  document.head.replaceChildren();
  setHostClientForTests(null);
}

describe("host kind detection", () => {
  afterEach(() => resetPage());

  const cases: { name: string; url: string; shell: boolean; flag?: unknown; isShell: boolean; isHttp: boolean; kind: string }[] = [
    { name: "desktop shell page", url: "orvane-app://localhost/index.html", shell: true, isShell: true, isHttp: false, kind: "shell" },
    { name: "shell bridge over a loopback dev server", url: "http://127.0.0.1:1420/", shell: true, isShell: true, isHttp: false, kind: "shell" },
    { name: "HTTP flag inside the shell", url: "orvane-app://localhost/", shell: true, flag: true, isShell: true, isHttp: true, kind: "http" },
    { name: "plain http from localhost, any port", url: "http://localhost:5173/", shell: false, isShell: false, isHttp: true, kind: "http" },
    { name: "plain http from 127.0.0.1", url: "http://127.0.0.1:17321/", shell: false, isShell: false, isHttp: true, kind: "http" },
    { name: "https from any host", url: "https://example.org/app/", shell: false, isShell: false, isHttp: false, kind: "http" },
    { name: "http from another machine", url: "http://192.168.1.20:8080/", shell: false, isShell: false, isHttp: false, kind: "http" },
    { name: "flag given as an object", url: "https://example.org/", shell: false, flag: { baseUrl: "http://127.0.0.1:9" }, isShell: false, isHttp: true, kind: "http" },
  ];
  for (const c of cases) {
    it(c.name, () => {
      resetPage(c.url);
      if (c.shell) installShellBridge();
      if (c.flag !== undefined) window.__ORVANE_HTTP_HOST__ = c.flag;
      assert.equal(isShellHost(), c.isShell);
      assert.equal(isHttpHost(), c.isHttp);
      assert.equal(detectHostKind(), c.kind);
    });
  }

  it("replaces a cached shell client once the HTTP flag is set, and keeps an HTTP client", () => {
    resetPage("orvane-app://localhost/");
    installShellBridge();
    assert.equal(getHostClient().kind, "shell");
    assert.equal(getHostClient(), getHostClient());
    window.__ORVANE_HTTP_HOST__ = true;
    const http = getHostClient();
    assert.equal(http.kind, "http");
    delete window.__ORVANE_HTTP_HOST__;
    assert.equal(getHostClient(), http, "an HTTP client stays for the life of the page");
  });

  it("drops a shell client whose bridge went away", () => {
    resetPage("http://localhost:1420/");
    installShellBridge();
    assert.equal(getHostClient().kind, "shell");
    delete window.__ORVANE_IPC__;
    assert.equal(getHostClient().kind, "http");
  });
});

describe("shell client", () => {
  beforeEach(() => resetPage("orvane-app://localhost/"));
  afterEach(() => resetPage());

  it("sends records through the two IPC commands and passes the back end's answer and message on", async () => {
    const { calls } = installShellBridge({
      handle_query: () => [{ id: "t1" }],
      handle_command: () => {
        throw "Thing not found: t9";
      },
    });
    const client = getHostClient();
    assert.deepEqual(await client.query({ type: "GetThings", parent_id: "p" }), [{ id: "t1" }]);
    await assert.rejects(client.command({ type: "DeleteThing", thing_id: "t9" }), (reason) => reason === "Thing not found: t9");
    assert.deepEqual(calls, [
      { cmd: "handle_query", args: { query: { type: "GetThings", parent_id: "p" } } },
      { cmd: "handle_command", args: { command: { type: "DeleteThing", thing_id: "t9" } } },
    ]);
  });

  it("explains how to run the UI when the bridge lost its invoke function", async () => {
    installShellBridge();
    const client = getHostClient();
    window.__ORVANE_IPC__ = {};
    await assert.rejects(client.query({ type: "GetThings", parent_id: "" }), { message: SHELL_IPC_MISSING });
    assert.match(SHELL_IPC_MISSING, /17321/);
  });

  it("subscribes to shell events and unsubscribes once", async () => {
    const bridge = installShellBridge();
    const got: unknown[] = [];
    const unlisten = await getHostClient().listen("sync:domain-imported", (p) => got.push(p));
    bridge.emit("sync:domain-imported", { count: 2 });
    bridge.emit("sync:thing-index-ready", {});
    assert.deepEqual(got, [{ count: 2 }]);
    unlisten();
    unlisten();
    bridge.emit("sync:domain-imported", { count: 3 });
    assert.deepEqual(got, [{ count: 2 }]);
    assert.equal(bridge.unlistens(), 1);
  });

  it("passes dialog options as the shell's argument object", async () => {
    const { calls } = installShellBridge({ "plugin:dialog|save": () => "/tmp/photo.png" });
    const path = await getHostClient().pickSaveFile({ defaultPath: "photo.png", filters: [{ name: "Images", extensions: ["png"] }] });
    assert.equal(path, "/tmp/photo.png");
    assert.deepEqual(calls, [
      { cmd: "plugin:dialog|save", args: { defaultPath: "photo.png", filters: [{ name: "Images", extensions: ["png"] }] } },
    ]);
  });

  it("reads dialog, camera and deep-link answers", async () => {
    const answers: Record<string, unknown> = {};
    installShellBridge({
      "plugin:dialog|open": () => answers["open"],
      "plugin:native-camera|take_picture": () => answers["camera"],
    });
    const client = getHostClient();
    for (const [open, expected] of [
      [null, null],
      ["/home/ann/a.png", "/home/ann/a.png"],
      [["/a.png", "/b.png"], null],
    ] as const) {
      answers["open"] = open;
      assert.equal(await client.pickOpenFile({ multiple: false }), expected);
    }
    for (const [camera, expected] of [
      [{ imageData: "AAA" }, "AAA"],
      [{ image_data: "BBB" }, "BBB"],
      [{ imageData: "" }, null],
      [null, null],
    ] as const) {
      answers["camera"] = camera;
      if (expected === null) await assert.rejects(client.takePicture(), { message: "Camera returned no image data" });
      else assert.equal(await client.takePicture(), expected);
    }
    assert.deepEqual(await client.getPendingDeepLinkUrls(), [], "a failing deep-link facility gives an empty list");
  });
});

function response(status: number, body: string, type?: string): Response {
  const headers: Record<string, string> = {};
  if (type) headers["content-type"] = type;
  // Bytes, so the body brings no content type of its own.
  return new Response(new TextEncoder().encode(body), { status, headers });
}

describe("HTTP host client: requests", () => {
  afterEach(() => resetPage());

  function clientWith(reply: (url: string, init: RequestInit) => Promise<Response>) {
    const requests: { url: string; init: RequestInit }[] = [];
    const client = createHttpClient({
      fetch: (url, init) => {
        requests.push({ url, init });
        return reply(url, init);
      },
      socket: () => {
        throw new Error("no socket in this test");
      },
    });
    return { client, requests };
  }

  it("posts the record itself to the page origin with the per-launch token", async () => {
    resetPage("http://localhost:5173/");
    const meta = document.createElement("meta");
    meta.name = "orvane-host-token";
    meta.content = "tok-123";
    document.head.append(meta);
    const { client, requests } = clientWith(async () => response(200, '{"thingId":"t1"}', "application/json; charset=utf-8"));
    assert.deepEqual(await client.command({ type: "RenameThing", thing_id: "t1", label: "x" }), { thingId: "t1" });
    const [req] = requests;
    assert.equal(req?.url, "http://localhost:5173/rpc/command");
    assert.equal(req?.init.method, "POST");
    assert.deepEqual(req?.init.headers, { "content-type": "application/json", "x-orvane-host-token": "tok-123" });
    assert.deepEqual(JSON.parse(String(req?.init.body)), { type: "RenameThing", thing_id: "t1", label: "x" });
  });

  it("takes the token from the URL fragment when no meta element carries one", async () => {
    resetPage("http://127.0.0.1:4000/#host-token=frag-9");
    const { client, requests } = clientWith(async () => response(200, "[]", "application/json"));
    await client.query({ type: "GetThings", parent_id: "" });
    assert.equal((requests[0]?.init.headers as Record<string, string>)["x-orvane-host-token"], "frag-9");
  });

  it("sends to the configured base address, read before every request", async () => {
    resetPage("https://example.org/");
    window.__ORVANE_HTTP_HOST__ = { baseUrl: "http://127.0.0.1:9000" };
    const { client, requests } = clientWith(async () => response(200, "null", "application/json"));
    await client.query({ type: "GetThings", parent_id: "" });
    window.__ORVANE_HTTP_HOST__ = { baseUrl: "http://127.0.0.1:9001" };
    await client.query({ type: "GetThings", parent_id: "" });
    assert.deepEqual(
      requests.map((r) => r.url),
      ["http://127.0.0.1:9000/rpc/query", "http://127.0.0.1:9001/rpc/query"],
    );
  });

  const long = `<html>${"x".repeat(300)}</html>`;
  const outcomes: { name: string; reply: () => Promise<Response>; path: "query" | "command"; error?: string; value?: unknown }[] = [
    {
      name: "unreachable host",
      reply: async () => {
        throw new TypeError("fetch failed");
      },
      path: "command",
      error:
        "Local CQRS host unreachable at http://127.0.0.1:17321/rpc/command (fetch failed). Quit and relaunch Orvane if the UI loaded but RPC stopped (host crash), or start orvane-ut on :17321 for browser/dev.",
    },
    { name: "500 with an empty body", reply: async () => response(500, ""), path: "command", error: "HTTP 500 for /rpc/command" },
    { name: "404 carrying the back end's message", reply: async () => response(404, "Thing not found: t1", "text/plain"), path: "query", error: "Thing not found: t1" },
    {
      name: "200 with an HTML body",
      reply: async () => response(200, long, "text/html"),
      path: "query",
      error: `Expected JSON from /rpc/query, got text/html: ${long.slice(0, 120)}`,
    },
    { name: "200 without a content type", reply: async () => response(200, "ok"), path: "query", error: "Expected JSON from /rpc/query, got unknown: ok" },
    { name: "200 with JSON", reply: async () => response(200, '{"ready":true}', "application/json"), path: "query", value: { ready: true } },
  ];
  for (const o of outcomes) {
    it(o.name, async () => {
      resetPage();
      const { client } = clientWith(o.reply);
      const call =
        o.path === "query"
          ? client.query({ type: "WaitForThingIndexReady", timeout_ms: 100 })
          : client.command({ type: "DeleteThing", thing_id: "t1" });
      if (o.error !== undefined) await assert.rejects(call, { message: o.error });
      else assert.deepEqual(await call, o.value);
    });
  }
});

class FakeSocket implements SocketLike {
  readyState = 0;
  protocol = "";
  protocols: string[] = [];
  readonly sent: string[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  closedByClient = false;
  constructor(readonly url: string) {}
  close(): void {
    this.closedByClient = true;
    this.readyState = 3;
  }
  /** The server side drops the connection. */
  drop(): void {
    this.readyState = 3;
    this.onclose?.({});
  }
  frame(data: unknown): void {
    this.onmessage?.({ data });
  }
  send(data: string): void {
    this.sent.push(data);
  }
}

describe("HTTP host client: events socket", () => {
  let fake: ReturnType<typeof useFakeClock>;
  beforeEach(() => {
    resetPage("http://127.0.0.1:17321/");
    fake = useFakeClock();
  });
  afterEach(() => {
    fake.restore();
    resetPage();
  });

  function eventsClient(agreed = "") {
    const sockets: FakeSocket[] = [];
    const posted: string[] = [];
    const client = createHttpClient({
      fetch: async (url, init) => {
        posted.push(`${url} ${String(init.body)}`);
        return response(200, '"posted"', "application/json");
      },
      socket: (url, protocols) => {
        const s = new FakeSocket(url);
        s.readyState = 1;
        s.protocol = agreed;
        s.protocols = protocols;
        sockets.push(s);
        return s;
      },
    });
    return { client, sockets, posted };
  }

  it("sends calls on the open socket when the host agreed to carry them, and takes their replies from it", async () => {
    const { client, sockets, posted } = eventsClient("orvane.calls");
    const events: unknown[] = [];
    await client.listen("sync:domain-imported", (p) => events.push(p));
    const socket = sockets[0];
    assert.deepEqual(socket?.protocols, ["orvane.calls"]);
    const renamed = client.command({ type: "RenameThing", thing_id: "t1", label: "x" });
    const things = client.query({ type: "GetThings", parent_id: "" });
    const refused = client.command({ type: "DeleteThing", thing_id: "t9" });
    const bare = client.command({ type: "DeleteThing", thing_id: "t8" });
    assert.deepEqual(
      socket?.sent.map((f) => JSON.parse(f)),
      [
        { call: 1, kind: "command", record: { type: "RenameThing", thing_id: "t1", label: "x" } },
        { call: 2, kind: "query", record: { type: "GetThings", parent_id: "" } },
        { call: 3, kind: "command", record: { type: "DeleteThing", thing_id: "t9" } },
        { call: 4, kind: "command", record: { type: "DeleteThing", thing_id: "t8" } },
      ],
    );
    // Replies come in any order, between events; one for no call is ignored.
    socket?.frame(JSON.stringify({ reply: 2, ok: true, value: [{ id: "a" }] }));
    socket?.frame(JSON.stringify({ event: "sync:domain-imported", payload: 1 }));
    socket?.frame(JSON.stringify({ reply: 99, ok: true, value: 1 }));
    socket?.frame(JSON.stringify({ reply: 3, ok: false, error: "Thing not found: t9" }));
    socket?.frame(JSON.stringify({ reply: 1, ok: true, value: { thingId: "t1" } }));
    socket?.frame(JSON.stringify({ reply: 4, ok: false }));
    assert.deepEqual(await things, [{ id: "a" }]);
    assert.deepEqual(await renamed, { thingId: "t1" });
    await assert.rejects(refused, { message: "Thing not found: t9" });
    await assert.rejects(bare, { message: "The host refused /rpc/command" });
    assert.deepEqual(events, [1]);
    assert.deepEqual(posted, []);
  });

  it("posts calls while the socket cannot carry them", async () => {
    const cases: { name: string; agreed: string; setUp: (s: FakeSocket | undefined) => void; listen: boolean }[] = [
      { name: "no subscription, no socket", agreed: "orvane.calls", setUp: () => undefined, listen: false },
      { name: "a host that did not agree", agreed: "", setUp: () => undefined, listen: true },
      { name: "still connecting", agreed: "orvane.calls", setUp: (s) => s && (s.readyState = 0), listen: true },
    ];
    for (const c of cases) {
      const { client, sockets, posted } = eventsClient(c.agreed);
      if (c.listen) await client.listen("x:y", () => undefined);
      c.setUp(sockets[0]);
      assert.equal(await client.command({ type: "DeleteThing", thing_id: "t1" }), "posted", c.name);
      assert.deepEqual(sockets[0]?.sent ?? [], [], c.name);
      assert.deepEqual(posted, ['http://127.0.0.1:17321/rpc/command {"type":"DeleteThing","thing_id":"t1"}'], c.name);
    }
  });

  it("fails the calls out when the socket goes, without sending them again", async () => {
    const { client, sockets, posted } = eventsClient("orvane.calls");
    const unsubscribe = await client.listen("x:y", () => undefined);
    const dropped = client.command({ type: "DeleteThing", thing_id: "t1" });
    sockets[0]?.drop();
    const unreachable =
      "Local CQRS host unreachable at http://127.0.0.1:17321/rpc/command (the connection closed). Quit and relaunch Orvane if the UI loaded but RPC stopped (host crash), or start orvane-ut on :17321 for browser/dev.";
    await assert.rejects(dropped, { message: unreachable });
    // Until the socket is back, calls are posted.
    assert.equal(await client.query({ type: "GetThings", parent_id: "" }), "posted");
    await fake.clock.advance(1000);
    assert.equal(sockets.length, 2);
    const closing = client.query({ type: "GetThings", parent_id: "" });
    assert.equal(sockets[1]?.sent.length, 1);
    unsubscribe();
    await assert.rejects(closing, { message: unreachable.replace("rpc/command", "rpc/query") });
    assert.equal(posted.length, 1);
    assert.equal(sockets[0]?.sent.length, 1);
  });

  it("shares one socket, delivers payloads by name and ignores frames that are not JSON", async () => {
    const { client, sockets } = eventsClient();
    const a: unknown[] = [];
    const b: unknown[] = [];
    await client.listen("sync:domain-imported", (p) => a.push(p));
    await client.listen("sync:thing-index-ready", (p) => b.push(p));
    assert.equal(sockets.length, 1);
    assert.equal(sockets[0]?.url, "ws://127.0.0.1:17321/events");
    sockets[0]?.frame("not json {");
    sockets[0]?.frame(JSON.stringify({ event: "sync:domain-imported", payload: { n: 1 } }));
    sockets[0]?.frame(JSON.stringify({ event: "chat:received", payload: {} }));
    assert.deepEqual(a, [{ n: 1 }]);
    assert.deepEqual(b, []);
  });

  it("keeps the socket while a handler remains and closes it for good with the last one", async () => {
    const { client, sockets } = eventsClient();
    const handler = () => undefined;
    const first = await client.listen("ws:connected", handler);
    const second = await client.listen("ws:connected", handler);
    first();
    assert.equal(sockets[0]?.closedByClient, false);
    second();
    assert.equal(sockets[0]?.closedByClient, true);
    await fake.clock.advance(5000);
    assert.equal(sockets.length, 1, "no reconnect after the last subscription went");
  });

  it("reconnects 1000 ms after every close while subscribed, without backoff", async () => {
    const { client, sockets } = eventsClient();
    await client.listen("ws:connected", () => undefined);
    for (let round = 1; round <= 3; round += 1) {
      sockets.at(-1)?.drop();
      await fake.clock.advance(999);
      assert.equal(sockets.length, round);
      await fake.clock.advance(1);
      assert.equal(sockets.length, round + 1);
    }
  });

  it("carries the token on the events address", async () => {
    const meta = document.createElement("meta");
    meta.name = "orvane-host-token";
    meta.content = "a b";
    document.head.append(meta);
    const { client, sockets } = eventsClient();
    await client.listen("x:y", () => undefined);
    assert.equal(sockets[0]?.url, "ws://127.0.0.1:17321/events?token=a%20b");
  });
});

describe("phone bridge and deferred facilities", () => {
  afterEach(() => resetPage());

  it("turns the bridge's photo results into paths", async () => {
    const cases: [unknown, string | null][] = [
      ["file:///home/phablet/Pictures/My%20Photo.jpg", "/home/phablet/Pictures/My Photo.jpg"],
      ["file://device/share/a.jpg", "/share/a.jpg"],
      ["file://hostonly", null],
      ["/plain/path.jpg", "/plain/path.jpg"],
      ["content://media/12", "content://media/12"],
      ["file:///bad%zzescape.jpg", "/bad%zzescape.jpg"],
      ["", null],
      [null, null],
    ];
    for (const [result, expected] of cases) {
      window.__orvaneNative = { pickPhoto: () => result };
      assert.equal(await utPickPhoto("gallery"), expected, String(result));
    }
  });

  it("raises the deferred features the HTTP host cannot offer", async () => {
    const client = createHttpClient({ fetch: async () => response(200, "null", "application/json"), socket: () => new FakeSocket("") });
    const deferred = async (p: Promise<unknown>, feature: string) =>
      assert.rejects(p, (err: unknown) => isHostDeferredError(err) && err.feature === feature && err.message === `host-deferred:${feature}`);
    await deferred(utPickPhoto("camera"), "camera");
    await deferred(utPickPhoto("gallery"), "contentHub");
    await deferred(client.scanQrCode(), "qr");
    await deferred(client.pickSaveFile({}), "contentHub");
    await deferred(client.invokePlugin("plugin:x|y"), "camera");
    assert.equal(new HostDeferredError("qr").name, "HostDeferredError");
  });

  it("hides the keyboard when focus leaves text entry, not when it moves to another field", async () => {
    const fake = useFakeClock();
    installDom();
    try {
      let hidden = 0;
      window.__orvaneNative = { hideKeyboard: () => (hidden += 1) };
      createHttpClient({ fetch: async () => response(200, "null", "application/json"), socket: () => new FakeSocket("") });
      createHttpClient({ fetch: async () => response(200, "null", "application/json"), socket: () => new FakeSocket("") });
      const a = document.createElement("input");
      const b = document.createElement("textarea");
      const button = document.createElement("button");
      document.body.append(a, b, button);
      a.focus();
      b.focus();
      await fake.clock.advance(0);
      assert.equal(hidden, 0, "moving between fields keeps the keyboard");
      button.focus();
      await fake.clock.advance(0);
      assert.equal(hidden, 1, "listeners are installed once per window");
    } finally {
      fake.restore();
    }
  });

  it("knows which elements take text", () => {
    const make = (html: string) => {
      const holder = document.createElement("div");
      holder.innerHTML = html;
      return holder.firstElementChild;
    };
    const cases: [string, boolean][] = [
      ["<input>", true],
      ['<input type="EMAIL">', true],
      ['<input type="checkbox">', false],
      ['<input type="range">', false],
      ["<textarea></textarea>", true],
      ["<select></select>", true],
      ["<button></button>", false],
      ['<div contenteditable="true"></div>', true],
    ];
    for (const [html, expected] of cases) {
      const el = make(html);
      // jsdom does not compute isContentEditable; the attribute stands in for it.
      if (el?.getAttribute("contenteditable") === "true") Object.defineProperty(el, "isContentEditable", { value: true });
      assert.equal(isTextEntryElement(el), expected, html);
    }
  });
});

describe("native gestures", () => {
  afterEach(() => resetPage());

  it("forwards only known gesture kinds, with numeric coordinates", () => {
    const cases: [unknown, unknown][] = [
      [{ kind: "tap", x: 10, y: 20 }, { kind: "tap", x: 10, y: 20 }],
      [{ kind: "tap", x: "10", y: 5 }, { kind: "tap", y: 5 }],
      [{ kind: "pinch", x: 1, y: 1 }, null],
      [{ kind: "drag_cancel" }, { kind: "drag_cancel" }],
      ["tap", null],
      [null, null],
      [[{ kind: "tap" }], null],
    ];
    for (const [payload, expected] of cases) assert.deepEqual(parseGesturePayload(payload), expected, JSON.stringify(payload));
  });

  it("registers nothing outside the shell, and stays inert when the shell's plugin offers nothing", async () => {
    resetPage("http://localhost:1/");
    const outside = await listenNativeGestures(() => undefined);
    await outside.unregister();
    resetPage("orvane-app://localhost/");
    const { callbacks } = installShellBridge({});
    const inside = await listenNativeGestures(() => undefined);
    await inside.unregister();
    assert.equal(callbacks.size, 0);
  });
});
