// The page's way to the shell, installed before the page's own scripts in
// the top frame of the application's pages:
//   window.__ORVANE_IPC__.invoke(cmd, args) -> Promise of the answer; a
//     failure rejects with the message text.
//   window.__ORVANE_IPC__.listen(event, handler) -> Promise of an unlisten
//     function; handler(payload) runs for every event of that name.
//   registerCallback(fn) -> id, unregisterCallback(id): ids for plugin calls
//     that take a callback.
// Calls made before the bridge token arrives wait for it.
(() => {
  "use strict";
  const ORIGIN = "orvane-app://localhost";
  if (location.origin !== ORIGIN || window.top !== window || window.__ORVANE_IPC__) return;
  const handler = window.webkit.messageHandlers.orvane;
  let token = null;
  let waiting = [];
  let nextId = 1;
  const listeners = new Map();
  const callbacks = new Map();

  window.addEventListener(
    "message",
    (e) => {
      const d = e.data;
      if (token !== null || e.source !== window || e.origin !== ORIGIN) return;
      if (!d || typeof d !== "object" || d.__orvane !== "bridge" || typeof d.token !== "string") return;
      e.stopImmediatePropagation();
      token = d.token;
      const ready = waiting;
      waiting = [];
      for (const go of ready) go();
    },
    true,
  );

  const reason = (err) => (typeof err === "string" ? err : err && "message" in err ? String(err.message) : String(err));

  function send(call) {
    return handler.postMessage({ ...call, token }).then(
      (value) => (typeof value === "string" ? JSON.parse(value) : null),
      (err) => Promise.reject(reason(err)),
    );
  }

  function invoke(cmd, args) {
    const call = { cmd: String(cmd), bytes: false, args: "{}" };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) call.bytes = true;
    else call.args = JSON.stringify(args === undefined ? {} : args);
    if (token !== null) return send(call);
    return new Promise((resolve, reject) => waiting.push(() => send(call).then(resolve, reject)));
  }

  async function listen(event, handlerFn) {
    await invoke("plugin:event|listen", { event });
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handlerFn);
    return () => {
      const m = listeners.get(event);
      if (m) m.delete(id);
    };
  }

  function deliver(event, payload) {
    const m = listeners.get(event);
    if (!m) return;
    for (const fn of [...m.values()]) {
      try {
        fn(payload);
      } catch (err) {
        console.error(err);
      }
    }
  }

  function registerCallback(fn) {
    const id = nextId++;
    callbacks.set(id, fn);
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  Object.defineProperty(window, "__ORVANE_IPC__", {
    value: Object.freeze({ invoke, listen, registerCallback, unregisterCallback, __deliver: deliver }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
