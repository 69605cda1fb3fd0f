// Drives the bridge from a page of the application's own origin and reports
// one "RESULT {json}" console line (console messages go to standard output
// for test pages). Deep links that arrive later are reported as
// "DEEPLINK [...]" lines.
const ipc = window.__ORVANE_IPC__;
const results = {};
const list = document.getElementById("results");

function record(name, value) {
  results[name] = value;
  const li = document.createElement("li");
  li.textContent = `${name}: ${JSON.stringify(value)}`;
  list.append(li);
}

async function outcome(promise) {
  try {
    return { value: await promise };
  } catch (error) {
    return { error: typeof error === "string" ? error : `not a string: ${String(error)}` };
  }
}

const query = (record) => outcome(ipc.invoke("handle_query", { query: record }));
const command = (record) => outcome(ipc.invoke("handle_command", { command: record }));
const within = (ms, promise) =>
  Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve({ timeout: ms }), ms))]);

// Deep links that reach the running window.
ipc.listen("deep-link://new-url", (urls) => console.log(`DEEPLINK ${JSON.stringify(urls)}`));

// Local storage survives restarts.
const previous = localStorage.getItem("orvane.test.launches");
localStorage.setItem("orvane.test.launches", String(Number(previous ?? 0) + 1));
document.getElementById("stored").textContent = `launches before this one: ${previous ?? 0}`;
record("storage_before", previous);
record("secure_context", window.isSecureContext);
record("bridge_frozen", Object.isFrozen(ipc) && !Object.getOwnPropertyDescriptor(window, "__ORVANE_IPC__").writable);

record("version", await query({ type: "GetAppVersion" }));
record("shell_version", await outcome(ipc.invoke("plugin:app|version", {})));
record("deep_link_current", await outcome(ipc.invoke("plugin:deep-link|get_current", {})));

const made = await command({ type: "CreateThingsCollection", label: "Xvfb check" });
record("create", made);
await query({ type: "WaitForThingIndexReady", timeout_ms: 2000 });
const roots = await query({ type: "GetThings", parent_id: "" });
record("roots", roots.value ? roots.value.map((t) => t.label) : roots);

record("unknown_kind", await query({ type: "NoSuchQuery" }));
record("wrong_key", await outcome(ipc.invoke("handle_query", { command: { type: "GetAppVersion" } })));
record("bytes_payload", await outcome(ipc.invoke("handle_command", new Uint8Array([1, 2, 3]))));
record("handler_error", await query({ type: "GetThing", thing_id: "no-such-thing" }));
record("name_case", await outcome(ipc.invoke("Handle_command", {})));
record("name_space", await outcome(ipc.invoke("handle_query ", {})));
record("acl_refused", await outcome(ipc.invoke("plugin:deep-link|register", { schemes: ["x"] })));
record("acl_camera", await outcome(ipc.invoke("plugin:native-camera|take_picture", {})));
record("opener_scope", await outcome(ipc.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" })));
record("not_offered", await outcome(ipc.invoke("plugin:tray|new", {})));

// An event the page emits comes back through the shell.
let echo;
const echoed = new Promise((resolve) => (echo = resolve));
await ipc.listen("test:echo", echo);
await ipc.invoke("plugin:event|emit", { event: "test:echo", payload: { n: 7 } });
record("event_echo", await within(5000, echoed));
record("bad_event_name", await outcome(ipc.listen("bad name", () => {})));

// A frame of another origin has no bridge; its own calls to the shell's
// handler are refused without reaching the back end, with or without a
// made-up token.
const foreign = new Promise((resolve) => {
  window.addEventListener("message", (e) => {
    if (e.data && e.data.__foreign) resolve(e.data.report);
  });
});
document.getElementById("foreign").srcdoc = `<script>
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvane;
  const report = { bridge: typeof window.__ORVANE_IPC__ };
  const call = (token) => handler.postMessage({ cmd: "handle_command", token, bytes: false,
    args: JSON.stringify({ command: { type: "CreateThingsCollection", label: "from a foreign frame" } }) })
    .then((v) => "answered " + v, (e) => String(e && e.message !== undefined ? e.message : e));
  Promise.all([call(undefined), call("0123456789abcdef0123456789abcdef")]).then(([without, guessed]) => {
    report.without = without;
    report.guessed = guessed;
    parent.postMessage({ __foreign: true, report }, "*");
  });
<\/script>`;
record("foreign_frame", await within(5000, foreign));

// Navigation to another origin is refused, in a frame and as a new window.
const elsewhere = document.getElementById("elsewhere");
elsewhere.src = "https://example.invalid/";
await new Promise((resolve) => setTimeout(resolve, 500));
record("frame_navigation", elsewhere.contentWindow.location.href);
record("window_open", window.open("https://example.invalid/popup") === null ? "refused" : "opened");

const after = await query({ type: "GetThings", parent_id: "" });
record("roots_after", after.value ? after.value.map((t) => t.label) : after);

console.log(`RESULT ${JSON.stringify(results)}`);
