// The URL opener's click handling: a plain left click (not cancelled, no Meta
// or Alt) on a link that opens a new context (target "_blank", or Ctrl or
// Shift held) to a web, mail or telephone address goes to the desktop's
// default handler instead of the webview.
(() => {
  "use strict";
  if (location.origin !== "orvane-app://localhost") return;
  document.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const anchor = e.target instanceof Element ? e.target.closest("a[href]") : null;
    if (!anchor) return;
    if (!(anchor.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(anchor.href, location.href);
    } catch (_) {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    window.__ORVANE_IPC__?.invoke("plugin:opener|open_url", { url: url.href }).catch((err) => console.error(err));
  });
})();
