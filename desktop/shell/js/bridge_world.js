// Runs in the bridge's own script world, in the top frame of the
// application's pages only, before any page script. It makes the page's
// bridge token: a random value registered with the shell and handed to the
// page's API in this window alone. Every call must carry it, so a frame of
// any other origin (which never sees it) cannot reach the shell.
(() => {
  "use strict";
  const ORIGIN = "orvane-app://localhost";
  if (location.origin !== ORIGIN || window.top !== window) return;
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  const token = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  window.webkit.messageHandlers.orvane_bridge.postMessage({ token, origin: location.origin });
  window.postMessage({ __orvane: "bridge", token }, ORIGIN);
})();
